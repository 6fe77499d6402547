#include "conformance/sessions/session_run.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "conformance/model/keypad_protocol.h"
#include "conformance/model/predict.h"
#include "conformance/model/record_layout.h"
#include "conformance/sessions/host_ports.h"
#include "conformance/sessions/worker.h"

namespace dorvelnix::sessions {
namespace {

using model::ActionKind;
using model::Event;
using model::EventKind;
using model::PortCallKind;

// Port calls a plug-in may still make once the run has stopped, before its
// thread is held for good: enough for any operation to wind up, far too few
// to let one spin forever.
constexpr std::uint64_t kCallsAfterStop = 100000;

// Bytes of a device type string looked at.
constexpr std::size_t kLongestDeviceType = 64;

// Answers once the run has stopped: the port fails, so the plug-in returns.
std::int32_t failing(PortCallKind kind) { return kind == PortCallKind::Open ? -1 : 0; }

std::string hostBytesOf(const DeviceRecord *record) {
    std::string bytes;
    bytes.reserve(model::hostByteCount());
    const auto *base = reinterpret_cast<const char *>(record);
    for (const model::SlotRange range : model::kHostSlotRanges) {
        bytes.append(base + range.first * model::kSlotSize,
                     (range.last - range.first + 1) * model::kSlotSize);
    }
    return bytes;
}

void fillHostBytes(DeviceRecord *record, const std::string &bytes) {
    auto *base = reinterpret_cast<char *>(record);
    std::size_t at = 0;
    for (const model::SlotRange range : model::kHostSlotRanges) {
        const std::size_t size = (range.last - range.first + 1) * model::kSlotSize;
        std::copy_n(bytes.data() + at, size, base + range.first * model::kSlotSize);
        at += size;
    }
}

bool overlaps(const DeviceRecord *a, const DeviceRecord *b) {
    const auto *first = reinterpret_cast<const char *>(a);
    const auto *second = reinterpret_cast<const char *>(b);
    return std::less<const char *>()(first, second + model::kRecordSize) &&
           std::less<const char *>()(second, first + model::kRecordSize);
}

}  // namespace

SessionRun::SessionRun(model::Session session, const std::string &libraryPath)
    : session_(std::move(session)), libraryPath_(libraryPath), plugin_(libraryPath) {
    const std::vector<model::NumberedAction> numbered = model::numberActions(session_);
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        ids_[numbered[i].action] = static_cast<int>(i);
    }
    wanted_ = model::predictSession(session_);
    std::size_t threads = 0;
    for (const model::Action &action : session_.actions) {
        threads = std::max(threads, action.threads.size());
    }
    turnGiven_ = std::vector<std::condition_variable>(threads + 1);
    if (!plugin_.loaded()) {
        loadError_ = plugin_.error();
    } else if (plugin_.symbol(kAddDeviceSymbol) == nullptr) {
        loadError_ = "the library has no addDevice export";
    }
}

void SessionRun::runActions(const std::vector<Worker *> &workers) {
    workers_ = workers;
    for (const model::Action &action : session_.actions) {
        if (stopped()) {
            break;
        }
        runAction(action, 0);
    }
    if (!stopped()) {
        Event unloaded;
        unloaded.kind = EventKind::Unloaded;
        unloaded.action = static_cast<int>(ids_.size());
        unloaded.value = static_cast<std::int32_t>(closeLibrary());
        const std::lock_guard<std::mutex> lock(mutex_);
        observe(unloaded);
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    finishedChanged_.notify_all();
}

void SessionRun::runAction(const model::Action &action, int thread) {
    if (stopped()) {
        return;
    }
    switch (action.kind) {
        case ActionKind::AddDevice:
            addDevice(action, thread);
            break;
        case ActionKind::Attach:
            attach(action);
            break;
        case ActionKind::GetDeviceType:
            deviceType(action, thread);
            break;
        case ActionKind::Reload:
            reload(action);
            break;
        case ActionKind::Parallel:
            parallel(action);
            break;
        default:
            deviceOperation(action, thread, false);
            break;
    }
}

model::RecordProblem SessionRun::problemOf(DeviceRecord *record) {
    if (record == nullptr) {
        return model::RecordProblem::Null;
    }
    for (const HeldRecord &other : records_) {
        if (overlaps(record, other.address)) {
            return model::RecordProblem::Overlaps;
        }
    }
    const void *operations[model::kOperationSlotCount];
    for (std::size_t i = 0; i < model::kOperationSlotCount; ++i) {
        operations[i] = slotOf<const void *>(record, model::kOperationSlots[i]);
        if (operations[i] == nullptr) {
            return model::RecordProblem::NullOperation;
        }
    }
    if (!haveFirstOperations_) {
        std::copy_n(operations, model::kOperationSlotCount, firstOperations_);
        haveFirstOperations_ = true;
    } else if (!std::equal(operations, operations + model::kOperationSlotCount, firstOperations_)) {
        return model::RecordProblem::OtherOperations;
    }
    return model::RecordProblem::None;
}

void SessionRun::addDevice(const model::Action &action, int thread) {
    OperationContext context{this, ids_.at(&action), &action, thread, false};
    enterOperation(&context);
    DeviceRecord *record = reinterpret_cast<AddDeviceFunction>(plugin_.symbol(kAddDeviceSymbol))();
    leaveOperation();
    Event added = eventOf(EventKind::RecordAdded, action);
    const model::RecordProblem problem = problemOf(record);
    added.value = static_cast<std::int32_t>(problem);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        observe(added);
    }
    if (problem != model::RecordProblem::None) {
        return;  // the run has stopped: the model wants a record
    }
    // The host completes the record: its own bytes, a port handle and table.
    fillHostBytes(record, model::filled(action.fill, model::hostByteCount()));
    setSlot(record, model::kPortHandleSlot, handle(action.handle));
    setSlot(record, model::kPortOpsSlot, static_cast<const void *>(hostTable(action.table)));
    HeldRecord held{action.record, record, action.handle, action.table, {}};
    for (std::size_t i = 0; i < model::kOperationSlotCount; ++i) {
        held.operations[i] = slotOf<const void *>(record, model::kOperationSlots[i]);
    }
    records_.push_back(held);
    const Event records = recordsEvent(added.action);
    const std::lock_guard<std::mutex> lock(mutex_);
    observe(records);
}

void SessionRun::attach(const model::Action &action) {
    if (HeldRecord *record = held(action.record)) {
        setSlot(record->address, model::kPortHandleSlot, handle(action.handle));
        setSlot(record->address, model::kPortOpsSlot, static_cast<const void *>(hostTable(action.table)));
        record->handle = action.handle;
        record->table = action.table;
    }
    const Event records = recordsEvent(ids_.at(&action));
    const std::lock_guard<std::mutex> lock(mutex_);
    observe(records);
}

void SessionRun::deviceType(const model::Action &action, int thread) {
    HeldRecord *record = held(action.record);
    if (record == nullptr) {
        return;
    }
    const auto getDeviceType = slotOf<GetDeviceTypeFunction>(record->address, model::kGetDeviceTypeSlot);
    OperationContext context{this, ids_.at(&action), &action, thread, false};
    enterOperation(&context);
    const char *type = getDeviceType();
    leaveOperation();
    Event event = eventOf(EventKind::DeviceType, action);
    if (type == nullptr) {
        event.value = -1;
    } else {
        for (std::size_t i = 0; i < kLongestDeviceType && type[i] != '\0'; ++i) {
            event.bytes += type[i];
        }
        const auto seen = std::find(deviceTypes_.begin(), deviceTypes_.end(), type);
        event.value = static_cast<std::int32_t>(seen - deviceTypes_.begin());
        if (seen == deviceTypes_.end()) {
            deviceTypes_.push_back(type);
        }
    }
    const Event records = recordsEvent(event.action);
    const std::lock_guard<std::mutex> lock(mutex_);
    observe(event);
    observe(records);
}

std::int32_t SessionRun::callOperation(const model::Action &action, DeviceRecord *record,
                                       std::string &buffer) {
    switch (action.kind) {
        case ActionKind::ReadPin:
            return slotOf<ReadPinFunction>(record, model::kReadPinSlot)(record, &buffer[model::kGuardBytes],
                                                                        action.mode);
        case ActionKind::BeginEntryMode1:
            return slotOf<BeginEntryFunction>(record, model::kBeginEntryMode1Slot)(record);
        case ActionKind::BeginEntryMode2:
            return slotOf<BeginEntryFunction>(record, model::kBeginEntryMode2Slot)(record);
        case ActionKind::ReadKey:
            return static_cast<unsigned char>(slotOf<ReadKeyFunction>(record, model::kReadKeySlot)(record));
        case ActionKind::EndEntry:
            return slotOf<EndEntryFunction>(record, model::kEndEntrySlot)(record);
        default:
            return 0;
    }
}

void SessionRun::deviceOperation(const model::Action &action, int thread, bool parks) {
    HeldRecord *record = held(action.record);
    OperationContext context{this, ids_.at(&action), &action, thread, parks};
    if (parks) {
        std::unique_lock<std::mutex> lock(mutex_);
        awaitTurn(lock, thread);
        if (stopped_) {
            return;
        }
    }
    if (record == nullptr) {
        return;  // not a record the host holds: the model wants its events, so the run fails
    }
    std::string buffer;
    if (action.kind == ActionKind::ReadPin) {
        buffer = model::filled(action.fill, model::kGuardedBufferSize);
    }
    enterOperation(&context);
    const std::int32_t result = callOperation(action, record->address, buffer);
    leaveOperation();
    Event returned = eventOf(EventKind::Returned, action);
    returned.value = result;
    returned.bytes = std::move(buffer);
    const Event records = recordsEvent(returned.action);
    const std::lock_guard<std::mutex> lock(mutex_);
    observe(returned);
    observe(records);
    if (parks) {
        returned_[static_cast<std::size_t>(thread - 1)] = true;
        passTurn();
    }
}

void SessionRun::reload(const model::Action &action) {
    records_.clear();
    deviceTypes_.clear();
    haveFirstOperations_ = false;
    Event unloaded = eventOf(EventKind::Unloaded, action);
    model::Residence residence = closeLibrary();
    if (residence == model::Residence::Gone) {
        plugin_ = conformance::Plugin(libraryPath_);
        if (!plugin_.loaded() || plugin_.symbol(kAddDeviceSymbol) == nullptr) {
            residence = model::Residence::CannotReload;
        }
    }
    unloaded.value = static_cast<std::int32_t>(residence);
    const std::lock_guard<std::mutex> lock(mutex_);
    observe(unloaded);
}

model::Residence SessionRun::closeLibrary() {
    plugin_.unload();
    return conformance::Plugin::resident(libraryPath_) ? model::Residence::StillLoaded
                                                       : model::Residence::Gone;
}

void SessionRun::parallel(const model::Action &action) {
    const std::size_t threads = action.threads.size();
    if (threads == 0) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        order_.emplace(action.turns, threads);
        returned_.assign(threads, false);
        running_ = order_->next(returned_) + 1;
        threadsLeft_ = threads;
    }
    for (std::size_t i = 0; i < threads; ++i) {
        const int thread = static_cast<int>(i) + 1;
        const model::Action *operation = &action.threads[i];
        workers_[i + 1]->post([this, operation, thread] {
            deviceOperation(*operation, thread, true);
            const std::lock_guard<std::mutex> lock(mutex_);
            --threadsLeft_;
            threadsDone_.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    threadsDone_.wait(lock, [&] { return threadsLeft_ == 0; });
    order_.reset();
    running_ = -1;
}

std::int32_t SessionRun::portCall(OperationContext *context, PortCallKind kind, int table, void *handle,
                                  std::int32_t argument, std::int32_t timeout, char *byte,
                                  const char *bytes) {
    Event call;
    call.kind = EventKind::PortCall;
    call.action = context != nullptr ? context->action : model::kNoAction;
    call.call = kind;
    call.handle = handleIndex(handle);
    call.table = table;
    call.argument = argument;
    call.timeout = timeout;
    if (kind == PortCallKind::Write && bytes != nullptr && argument > 0 && argument <= 16) {
        call.bytes.assign(bytes, static_cast<std::size_t>(argument));
    }
    const std::size_t index = context != nullptr ? context->counts[static_cast<int>(kind)]++ : 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++progress_;
        if (!stopped_) {
            observe(call);
        }
        if (!stopped_ && context != nullptr && context->parks) {
            passTurn();
            awaitTurn(lock, context->thread);
        }
        if (stopped_) {
            if (++callsAfterStop_ > kCallsAfterStop) {
                // It will not stop calling: hold the thread, so the watchdog
                // sees the run stand still and gives it up.
                never_.wait(lock, [] { return false; });
            }
            return failing(kind);
        }
    }
    if (context == nullptr) {
        return failing(kind);
    }
    for (const model::Nested &nested : context->script->nested) {
        if (nested.call == kind && nested.index == index) {
            runAction(nested.action, context->thread);
        }
    }
    if (stopped()) {
        return failing(kind);
    }
    if (kind == PortCallKind::Read) {
        const model::ReadReply reply = model::readReply(context->script->port, index);
        if (reply.stores() && byte != nullptr) {
            *byte = static_cast<char>(reply.byte);
        }
        return reply.result;
    }
    return model::replyTo(context->script->port, kind, index, argument);
}

void SessionRun::observe(const Event &event) {
    ++progress_;
    if (stopped_) {
        return;
    }
    std::optional<model::Difference> difference;
    if (cursor_ >= wanted_.size()) {
        difference = model::Difference{model::Comparison::CallOrder, "an event after the last one wanted"};
    } else {
        difference = model::compareEvents(wanted_[cursor_], event);
    }
    if (!difference) {
        ++cursor_;
        return;
    }
    Mismatch mismatch;
    mismatch.comparison = difference->comparison;
    mismatch.detail = std::move(difference->detail);
    mismatch.index = cursor_;
    if (cursor_ < wanted_.size()) {
        mismatch.wanted = wanted_[cursor_];
    }
    mismatch.got = event;
    mismatch_ = std::move(mismatch);
    stopped_ = true;
    wakeEveryThread();
}

void SessionRun::passTurn() {
    running_ = order_->next(returned_) + 1;
    if (running_ > 0) {
        turnGiven_[static_cast<std::size_t>(running_)].notify_one();
    }
}

void SessionRun::awaitTurn(std::unique_lock<std::mutex> &lock, int thread) {
    turnGiven_[static_cast<std::size_t>(thread)].wait(lock, [&] { return stopped_ || running_ == thread; });
}

void SessionRun::wakeEveryThread() {
    for (std::condition_variable &turn : turnGiven_) {
        turn.notify_all();
    }
}

bool SessionRun::awaitFinish(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finishedChanged_.wait_for(lock, limit, [&] { return finished_; });
}

std::uint64_t SessionRun::progress() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

void SessionRun::stopAsHung() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!mismatch_) {
        Mismatch mismatch;
        mismatch.comparison = model::Comparison::Hang;
        mismatch.detail = "no port call and no return within the hang limit";
        mismatch.index = cursor_;
        if (cursor_ < wanted_.size()) {
            mismatch.wanted = wanted_[cursor_];
        }
        mismatch_ = std::move(mismatch);
    }
    stopped_ = true;
    wakeEveryThread();
}

std::optional<Mismatch> SessionRun::mismatch() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!mismatch_ && cursor_ < wanted_.size()) {
        Mismatch missing;
        missing.detail = "the session ended before every event wanted";
        missing.index = cursor_;
        missing.wanted = wanted_[cursor_];
        return missing;
    }
    return mismatch_;
}

bool SessionRun::stopped() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

SessionRun::HeldRecord *SessionRun::held(int record) {
    for (HeldRecord &held : records_) {
        if (held.record == record) {
            return &held;
        }
    }
    return nullptr;
}

Event SessionRun::recordsEvent(int action) {
    Event event;
    event.kind = EventKind::Records;
    event.action = action;
    for (const HeldRecord &held : records_) {
        model::RecordState state;
        state.record = held.record;
        state.handle = handleIndex(slotOf<const void *>(held.address, model::kPortHandleSlot));
        const void *table = slotOf<const void *>(held.address, model::kPortOpsSlot);
        state.table = model::kUnknown;
        for (int i = 0; i < model::kHostTables; ++i) {
            if (table == hostTable(i)) {
                state.table = i;
            }
        }
        state.hostBytes = hostBytesOf(held.address);
        for (std::size_t i = 0; i < model::kOperationSlotCount; ++i) {
            state.operationsKept =
                state.operationsKept &&
                slotOf<const void *>(held.address, model::kOperationSlots[i]) == held.operations[i];
        }
        event.records.push_back(std::move(state));
    }
    return event;
}

Event SessionRun::eventOf(EventKind kind, const model::Action &action) const {
    Event event;
    event.kind = kind;
    event.action = ids_.at(&action);
    return event;
}

int SessionRun::handleIndex(const void *handle) const {
    for (int i = 0; i < model::kHostHandles; ++i) {
        if (handle == &handles_[i]) {
            return i;
        }
    }
    return model::kUnknown;
}

}  // namespace dorvelnix::sessions
