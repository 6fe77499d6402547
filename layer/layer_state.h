// The layer's state while it is loaded: its settings, trace and findings,
// the real plug-in, and for every record it handed out the real record
// behind it; the operations running at this moment.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "dorvelnix.h"
#include "layer/findings.h"
#include "layer/settings.h"
#include "layer/spin_lock.h"
#include "layer/trace.h"

namespace dorvelnix::layer {

// What the real record's portHandle points at while the layer's port table
// is its portOps: the host's handle and table, as the host's record held
// them when its operation began.
struct PortShim {
    std::uint32_t record = 0;
    std::atomic<void *> handle{nullptr};
    std::atomic<const PortOps *> ops{nullptr};
    // How many times close was called, to tell a read the port stayed open
    // through.
    std::atomic<std::uint64_t> closes{0};
};

struct RecordState {
    DeviceRecord *visible = nullptr;  // the layer's record, which the host holds
    DeviceRecord *real = nullptr;     // the plug-in's
    PortShim port;
};

// An operation under way, for the rules on concurrency and unloading.
struct Running {
    std::uint64_t serial;
    const RecordState *record;
    void *handle;
    const char *op;
    std::uint64_t thread;
    std::uint64_t line;
    std::string call;  // its call line's fields
};

struct Layer {
    explicit Layer(Settings given);
    ~Layer();
    Layer(const Layer &) = delete;
    Layer &operator=(const Layer &) = delete;

    // The state of `visible`, or null when the layer never handed it out.
    RecordState *find(const DeviceRecord *visible);

    Settings settings;
    Trace trace;
    Findings findings;
    void *library = nullptr;
    DorvelnixAddDevice realAddDevice = nullptr;
    // Whether addDevice can hand out records; `why` says why not.
    bool usable = false;
    std::string why;
    // The real operations, from the first real record: what a record the
    // layer never handed out is passed to.
    DeviceRecord realOperations{};
    std::atomic<bool> haveRealOperations{false};

    SpinLock lock;
    std::unordered_map<const DeviceRecord *, RecordState *> records;
    std::uint32_t recordsHandedOut = 0;
    std::vector<Running> running;
    std::uint64_t nextSerial = 1;
};

// The layer's state, made at the first call of addDevice; null before.
Layer *currentLayer();
Layer &acquireLayer();

// At unload: the operations still running are findings, the verdict ends
// the trace, the real plug-in is unloaded unless an operation still runs in
// it or `processEnding` (the process is ending, other threads are gone).
void layerUnloading(bool processEnding);

// The port table the real records hold.
const PortOps &shimPortOps();

// The operations the layer's records hold.
void fillOperations(DeviceRecord &visible);

}  // namespace dorvelnix::layer
