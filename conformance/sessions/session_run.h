// One session run against a loaded plug-in: the host's side of every action,
// each event the plug-in causes compared at once with the one the model
// wants, and the turns of the threads of a Parallel action.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "conformance/model/event.h"
#include "conformance/model/session.h"
#include "conformance/model/turn_order.h"
#include "conformance/model/verdict.h"
#include "conformance/plugin/plugin.h"
#include "conformance/sessions/abi.h"

namespace dorvelnix::sessions {

// The first event that differs from the model's, with what led up to it.
struct Mismatch {
    model::Comparison comparison = model::Comparison::CallOrder;
    std::string detail;
    std::size_t index = 0;               // of the event among the session's events
    std::optional<model::Event> wanted;  // none past the last event the model wants
    std::optional<model::Event> got;     // none when the plug-in stopped (a hang)
};

class Worker;
class SessionRun;

// The operation a thread is in, so that a port call knows whose it is.
struct OperationContext {
    SessionRun *run = nullptr;
    int action = 0;
    const model::Action *script = nullptr;
    int thread = 0;
    bool parks = false;  // the thread waits for its turn at each port call
    std::size_t counts[model::kPortCallKinds] = {};
};

class SessionRun {
public:
    // Loads the library; the session is copied, since a plug-in that never
    // returns may keep a thread in this run for good.
    SessionRun(model::Session session, const std::string &libraryPath);
    SessionRun(const SessionRun &) = delete;
    SessionRun &operator=(const SessionRun &) = delete;

    // Empty when the library could be loaded with its addDevice.
    const std::string &loadError() const { return loadError_; }

    // Runs every action on the calling thread; the threads of a Parallel
    // action run on workers[1], workers[2], ..., as many as it has. Marks
    // the run finished.
    void runActions(const std::vector<Worker *> &workers);

    // From the port's tables.
    std::int32_t portCall(OperationContext *context, model::PortCallKind kind, int table, void *handle,
                          std::int32_t argument, std::int32_t timeout, char *byte, const char *bytes);

    // The watchdog's side: waits up to `limit` for the run to finish, and
    // tells whether it did.
    bool awaitFinish(std::chrono::milliseconds limit);
    std::uint64_t progress();
    void stopAsHung();
    std::optional<Mismatch> mismatch();

private:
    struct HeldRecord {
        int record;
        DeviceRecord *address;
        int handle;
        int table;
        const void *operations[model::kOperationSlotCount];
    };

    void runAction(const model::Action &action, int thread);
    void addDevice(const model::Action &action, int thread);
    void attach(const model::Action &action);
    void deviceType(const model::Action &action, int thread);
    void deviceOperation(const model::Action &action, int thread, bool parks);
    void reload(const model::Action &action);
    model::Residence closeLibrary();
    void parallel(const model::Action &action);

    std::int32_t callOperation(const model::Action &action, DeviceRecord *record, std::string &buffer);
    model::RecordProblem problemOf(DeviceRecord *record);
    HeldRecord *held(int record);
    model::Event recordsEvent(int action);
    model::Event eventOf(model::EventKind kind, const model::Action &action) const;
    int handleIndex(const void *handle) const;
    void *handle(int index) { return &handles_[index]; }
    bool stopped();

    // Under the lock.
    void observe(const model::Event &event);
    void passTurn();
    void awaitTurn(std::unique_lock<std::mutex> &lock, int thread);
    void wakeEveryThread();

    model::Session session_;
    std::string libraryPath_;
    std::string loadError_;
    conformance::Plugin plugin_;
    std::unordered_map<const model::Action *, int> ids_;
    std::vector<model::Event> wanted_;
    std::vector<Worker *> workers_;
    char handles_[model::kHostHandles] = {};

    std::mutex mutex_;
    // One per thread of a Parallel action (from 1), so that passing the turn
    // wakes the one thread whose turn it is.
    std::vector<std::condition_variable> turnGiven_;
    std::condition_variable threadsDone_;
    std::condition_variable finishedChanged_;
    std::condition_variable never_;
    std::size_t cursor_ = 0;
    std::uint64_t progress_ = 0;
    std::uint64_t callsAfterStop_ = 0;
    bool stopped_ = false;
    bool finished_ = false;
    std::optional<Mismatch> mismatch_;

    // A Parallel action in progress: its turns, which of its threads have
    // returned, the thread whose turn it is (from 1) and the threads still
    // inside their task.
    std::optional<model::TurnOrder> order_;
    std::vector<bool> returned_;
    int running_ = -1;
    std::size_t threadsLeft_ = 0;

    // The host's view of what the library handed out since it was loaded.
    std::vector<HeldRecord> records_;
    std::vector<const char *> deviceTypes_;
    const void *firstOperations_[model::kOperationSlotCount] = {};
    bool haveFirstOperations_ = false;
};

}  // namespace dorvelnix::sessions
