// Windows: a security descriptor whose only entry gives the current user
// full access, for what the tool creates that others must not open: the
// simulator's pipe, a recording that may hold a revealed entry.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace dorvelnix::host {

class OwnerOnly {
public:
    // False, with `error` set, when the descriptor cannot be made.
    bool build(std::string &error);
    SECURITY_ATTRIBUTES *attributes() { return &attributes_; }
    // The access list alone, for what exists already.
    ACL *accessList() { return reinterpret_cast<ACL *>(acl_.data()); }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace dorvelnix::host
