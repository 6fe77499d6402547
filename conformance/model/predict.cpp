#include "conformance/model/predict.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "conformance/model/keypad_protocol.h"
#include "conformance/model/operations.h"
#include "conformance/model/record_layout.h"
#include "conformance/model/turn_order.h"

namespace dorvelnix::model {
namespace {

struct HeldRecord {
    int record;
    int handle;
    int table;
    std::string hostBytes;
};

// One device operation while it runs: what it will do, and how far it got.
struct RunningOperation {
    int id = 0;
    const Action *action = nullptr;
    OperationTrace trace;
    int handle = 0;
    int table = 0;
    std::size_t next = 0;  // the next of trace.calls to make
    std::size_t kindCounts[kPortCallKinds] = {};
    std::vector<std::size_t> kindIndex;  // per call: its index among the calls of its kind
    bool overlapped = false;             // another call raised the time-out while this one ran
};

class Interpreter {
public:
    explicit Interpreter(const Session &session) {
        const std::vector<NumberedAction> numbered = numberActions(session);
        // Actions are known by address, so run() must get the very session object numbered here; a
        // copy would make ids_.at throw.
        for (std::size_t i = 0; i < numbered.size(); ++i) {
            ids_[numbered[i].action] = static_cast<int>(i);
        }
    }

    void run(const Session &session) {
        for (const Action &action : session.actions) {
            runAction(action);
        }
        // The host closes the library when it is done with it.
        Event unloaded;
        unloaded.kind = EventKind::Unloaded;
        unloaded.action = static_cast<int>(ids_.size());
        unloaded.value = static_cast<std::int32_t>(Residence::Gone);
        events_.push_back(std::move(unloaded));
    }

    std::vector<Event> take() { return std::move(events_); }

private:
    void runAction(const Action &action) {
        if (isDeviceOperation(action.kind)) {
            RunningOperation operation;
            start(operation, action);
            // An operation with n port calls takes n + 1 turns: readKey makes its read in the
            // first and returns in the second.
            while (!turn(operation)) {
            }
            return;
        }
        switch (action.kind) {
            case ActionKind::AddDevice:
                addDevice(action);
                break;
            case ActionKind::Attach:
                attach(action);
                break;
            case ActionKind::GetDeviceType: {
                Event event = eventOf(EventKind::DeviceType, action);
                event.bytes = std::string(kDeviceType);
                event.value = 0;  // the same pointer every time
                events_.push_back(std::move(event));
                noteRecords(action);
                break;
            }
            case ActionKind::Reload: {
                Event event = eventOf(EventKind::Unloaded, action);
                event.value = static_cast<std::int32_t>(Residence::Gone);
                events_.push_back(std::move(event));
                // A fresh load knows no records and starts with the short time-out again. Unlike
                // the other host actions, a Reload adds no Records event.
                records_.clear();
                timeout_ = kShortTimeout;
                break;
            }
            case ActionKind::Parallel:
                parallel(action);
                break;
            default:
                break;
        }
    }

    void addDevice(const Action &action) {
        Event event = eventOf(EventKind::RecordAdded, action);
        event.value = static_cast<std::int32_t>(RecordProblem::None);
        events_.push_back(std::move(event));
        // The host's bytes come from the fill alone; with 4-byte pointers there are 40 of them.
        // Nothing changes them later, so each Records event expects them intact.
        records_.push_back(
            {action.record, action.handle, action.table, filled(action.fill, hostByteCount())});
        noteRecords(action);
    }

    void attach(const Action &action) {
        for (HeldRecord &held : records_) {
            if (held.record == action.record) {
                held.handle = action.handle;
                held.table = action.table;
            }
        }
        noteRecords(action);
    }

    void parallel(const Action &action) {
        const std::size_t threads = action.threads.size();
        if (threads == 0) {
            return;
        }
        std::vector<std::unique_ptr<RunningOperation>> operations(threads);
        std::vector<bool> finished(threads, false);
        TurnOrder order(action.turns, threads);
        for (int thread = order.next(finished); thread >= 0; thread = order.next(finished)) {
            std::unique_ptr<RunningOperation> &operation = operations[static_cast<std::size_t>(thread)];
            // Started only at its thread's first turn, so it finds the time-out and the record's
            // handle and table as the turns before left them. The unique_ptr gives it a fixed
            // address, which running_ relies on.
            if (!operation) {
                operation = std::make_unique<RunningOperation>();
                start(*operation, action.threads[static_cast<std::size_t>(thread)]);
            }
            finished[static_cast<std::size_t>(thread)] = turn(*operation);
        }
    }

    // The operation begins: what it does is fixed by the time-out it finds.
    void start(RunningOperation &operation, const Action &action) {
        operation.id = ids_.at(&action);
        operation.action = &action;
        operation.trace = predictOperation(action, timeout_);
        // Copied once: an Attach from inside one of the operation's calls does not change the
        // handle and table its later calls are expected to use.
        for (const HeldRecord &held : records_) {
            if (held.record == action.record) {
                operation.handle = held.handle;
                operation.table = held.table;
            }
        }
        // Nested actions name a call by kind and index. For mode 1 with two reads the calls are
        // open, write, flush, read, read, write, close and their indexes 0, 0, 0, 0, 1, 1, 0, so
        // the end command is write 1.
        operation.kindIndex.reserve(operation.trace.calls.size());
        for (const Event &call : operation.trace.calls) {
            operation.kindIndex.push_back(operation.kindCounts[static_cast<int>(call.call)]++);
        }
        running_.push_back(&operation);
    }

    // Runs the operation up to its next port call, or to its return. Returns
    // whether it returned.
    bool turn(RunningOperation &operation) {
        // A turn stops right after noting a call, so what happens inside that call waits until the
        // next turn. In a Parallel action, other threads' turns can come in between.
        if (operation.next > 0) {
            // Back from the port call made last: first what the host does
            // inside it, then the rest of the operation.
            const Event &previous = operation.trace.calls[operation.next - 1];
            for (const Nested &nested : operation.action->nested) {
                if (nested.call == previous.call && nested.index == operation.kindIndex[operation.next - 1]) {
                    // May recurse into a whole further operation, which runs to its return before
                    // this one goes on.
                    runAction(nested.action);
                }
            }
            // `next` is 1 just after the open, the first call of a readPin. The rise comes after
            // the actions nested in that open, so they still find the old time-out, while the
            // raiser's own reads were predicted long from the start.
            if (operation.next == 1 && operation.trace.raises) {
                raise(operation);
            }
        }
        if (operation.next < operation.trace.calls.size()) {
            Event call = operation.trace.calls[operation.next++];
            call.action = operation.id;
            call.handle = operation.handle;
            call.table = operation.table;
            // Marks only reads predicted with 60 and noted after the rise; reads noted earlier
            // keep the short time-out as the sole sound one.
            call.eitherTimeout =
                call.call == PortCallKind::Read && operation.overlapped && call.timeout == kShortTimeout;
            events_.push_back(std::move(call));
            return false;
        }
        Event returned = eventOf(EventKind::Returned, *operation.action);
        returned.value = operation.trace.result;
        returned.bytes = std::move(operation.trace.buffer);
        events_.push_back(std::move(returned));
        // running_ holds plain pointers, so the operation must leave the list before its owner
        // destroys it. start() put it there, so the search finds it.
        running_.erase(std::find(running_.begin(), running_.end(), &operation));
        noteRecords(*operation.action);
        return true;
    }

    // The module-wide time-out becomes long. A readPin already running may
    // have taken the short one before, or may take the long one from now.
    void raise(const RunningOperation &raiser) {
        timeout_ = kLongTimeout;
        // Reaches operations on other threads as well as an outer readPin whose port call this one
        // runs inside. Other kinds are passed over, as their predicted reads do not depend on the
        // module-wide time-out.
        for (RunningOperation *other : running_) {
            if (other != &raiser && other->action->kind == ActionKind::ReadPin) {
                other->overlapped = true;
            }
        }
    }

    void noteRecords(const Action &action) {
        Event event = eventOf(EventKind::Records, action);
        for (const HeldRecord &held : records_) {
            // operationsKept stays at its default of true: a sound plug-in leaves the operation
            // slots as addDevice set them.
            event.records.push_back({held.record, held.handle, held.table, held.hostBytes});
        }
        events_.push_back(std::move(event));
    }

    Event eventOf(EventKind kind, const Action &action) const {
        Event event;
        event.kind = kind;
        event.action = ids_.at(&action);
        return event;
    }

    std::unordered_map<const Action *, int> ids_;
    std::vector<Event> events_;
    std::vector<HeldRecord> records_;
    std::vector<RunningOperation *> running_;
    std::int32_t timeout_ = kShortTimeout;
};

}  // namespace

std::vector<Event> predictSession(const Session &session) {
    Interpreter interpreter(session);
    interpreter.run(session);
    return interpreter.take();
}

}  // namespace dorvelnix::model
