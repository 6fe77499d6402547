// read-pin and step --record: every port call the plug-in makes, with its
// arguments and result, as lines of a recording (recording/recording.h,
// "side": "host"). A port layer like the trace: it sits between the record
// and the port it holds.
//   open   "selector", "result"
//   close  "result"
//   read   "dir": "from-pad", "count", "timeout", "result", and the bytes
//          read ("bytes"), or why it failed ("error", and "interrupted"
//          when an interruption made it fail)
//   write  "dir": "to-pad", "count", "bytes", "result"
//   flush  "result"
#pragma once

#include <functional>
#include <string>

#include "dorvelnix.h"
#include "host/recording/recording.h"

namespace dorvelnix::host {

class PortRecording {
public:
    // Puts the recording between `record` and the port it holds; `why`
    // tells the cause of the port's last failure.
    PortRecording(DeviceRecord &record, Recording &recording, std::function<std::string()> why);
    PortRecording(const PortRecording &) = delete;
    PortRecording &operator=(const PortRecording &) = delete;

    std::int32_t open(std::int32_t selector);
    std::int32_t close();
    std::int32_t read(char *bytes, std::int32_t count, std::int32_t timeout);
    std::int32_t write(const char *bytes, std::int32_t count);
    std::int32_t flush();

private:
    void finish(JsonObject &line, std::int32_t result);

    void *handle_;
    const PortOps *ops_;
    Recording &recording_;
    std::function<std::string()> why_;
};

}  // namespace dorvelnix::host
