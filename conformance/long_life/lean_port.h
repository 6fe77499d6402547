// The port of a long run: no I/O and nothing rendered while the plug-in runs,
// so that a hundred thousand operations cost milliseconds. It answers from
// the model's port replies of the operation in progress (model/session.h)
// and notes every call the plug-in makes, in a list whose room is taken
// once. One operation at a time, on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conformance/model/session.h"
#include "dorvelnix.h"

namespace dorvelnix::long_life {

struct NotedCall {
    model::PortCallKind kind = model::PortCallKind::Open;
    const void *handle = nullptr;
    std::int32_t argument = 0;  // open: the selector; read and write: the count
    std::int32_t timeout = 0;   // read
    std::string bytes;          // write: the first kNotedBytes bytes sent
};

// Bytes of a write that are noted: more than any command has.
constexpr std::int32_t kNotedBytes = 8;

// Calls of one operation that are noted; the plug-in's further calls are
// only counted.
constexpr std::size_t kMostNotedCalls = 4096;

class LeanPort {
public:
    LeanPort();
    ~LeanPort();
    LeanPort(const LeanPort &) = delete;
    LeanPort &operator=(const LeanPort &) = delete;

    // The table every record of the run is given.
    static const PortOps &ops();

    // Before each operation: what the port answers during it.
    void begin(const model::PortReplies &replies);

    // The calls of the operation so far, in order.
    std::size_t noted() const { return used_; }
    const NotedCall &call(std::size_t index) const { return calls_[index]; }
    // Calls made beyond kMostNotedCalls.
    std::size_t unnoted() const { return unnoted_; }

private:
    struct Functions;

    NotedCall *note(model::PortCallKind kind, const void *handle);
    std::int32_t reply(model::PortCallKind kind, std::int32_t count);

    const model::PortReplies *replies_ = nullptr;
    std::size_t counts_[model::kPortCallKinds] = {};
    std::vector<NotedCall> calls_;
    std::size_t used_ = 0;
    std::size_t unnoted_ = 0;
};

}  // namespace dorvelnix::long_life
