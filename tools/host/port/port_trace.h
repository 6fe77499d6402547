// --trace: every port call the plug-in makes, on standard error, with a
// timestamp, its arguments, its result and the bytes in hexadecimal, for
// bringing up a real PIN pad. Entry characters show as "**" unless the
// person asked for them with --reveal; the commands and control bytes of
// the keypad protocol always show.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dorvelnix.h"
#include "host/support/secret.h"

namespace dorvelnix::host {

class PortTrace {
public:
    // Puts the trace between `record` and the port it holds; `why` tells
    // the cause of the port's last failure.
    PortTrace(DeviceRecord &record, Reveal reveal, std::function<std::string()> why);
    PortTrace(const PortTrace &) = delete;
    PortTrace &operator=(const PortTrace &) = delete;

    std::int32_t open(std::int32_t selector);
    std::int32_t close();
    std::int32_t read(char *bytes, std::int32_t count, std::int32_t timeout);
    std::int32_t write(const char *bytes, std::int32_t count);
    std::int32_t flush();

private:
    void line(const std::string &call, std::int32_t result);

    void *handle_;
    const PortOps *ops_;
    Reveal reveal_;
    std::function<std::string()> why_;
};

}  // namespace dorvelnix::host
