// simulate --link PATH: a symbolic link to the simulated pad's device, so a
// host opens it by a name of its own choosing, also after a hang-up has put
// a new device in the old one's place. The link is always made new (a file
// of that name is never replaced, but for a link a killed simulate left,
// which its lock tells: simulator/link_lock.h) and removed on every way out,
// only while it is still the link this tool made. One source file per
// platform (platform/*/device_link.cpp); Windows has no such link.
#pragma once

#include <memory>
#include <string>

namespace dorvelnix::host {

class DeviceLink {
public:
    // Makes `path` a symbolic link to `device`. On failure returns nothing
    // and sets `error` to one line.
    static std::unique_ptr<DeviceLink> create(const std::string &path, const std::string &device,
                                              std::string &error);
    ~DeviceLink();  // removes the link
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Points the link at `device` instead, in one step, for a host that
    // opens it again; false, with `error`, when the link is no longer the
    // one this tool made (it is left alone then) or cannot be moved.
    bool moveTo(const std::string &device, std::string &error);

    const std::string &path() const { return path_; }

private:
    explicit DeviceLink(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace dorvelnix::host
