/*
 * Looks up the user of the current process, builds an access list for that user, and chains it
 * into the descriptor and attributes that creation calls take.
 */
#include "host/support/windows/owner_only.h"

#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {

bool OwnerOnly::build(std::string &error) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        error = lastWindowsError();
        return false;
    }
    DWORD size = 0;
    // Expected to fail: it only asks for the size of the buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    const bool gotUser = GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
    CloseHandle(token);
    if (!gotUser) {
        error = lastWindowsError();
        return false;
    }
    PSID sid = reinterpret_cast<TOKEN_USER *>(user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already includes the first DWORD of the SID, so this is slightly more
    // than needed.
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto *acl = reinterpret_cast<ACL *>(acl_.data());
    if (InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == 0 ||
        AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) == 0 ||
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0) {
        error = lastWindowsError();
        return false;
    }
    // `attributes_` points to `descriptor_`, which points into `acl_`: the object must stay in
    // place while they are used.
    attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
    return true;
}

}  // namespace dorvelnix::host
