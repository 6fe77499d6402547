/*
 * Routes plain C function calls, which carry no context of their own, back to the session run they
 * belong to. Each port function adds its table number to its arguments and hands them to one
 * shared routine. That routine takes the run from the innermost operation on the calling thread,
 * or the active run when the thread is in none. The operation stack is separate for each thread,
 * so entering and leaving must pair up on the same thread, while the active run is shared by the
 * whole process.
 */
#include "conformance/sessions/host_ports.h"

#include <atomic>
#include <vector>

namespace dorvelnix::sessions {
namespace {

using model::PortCallKind;

thread_local std::vector<OperationContext *> operations;
std::atomic<SessionRun *> activeRun{nullptr};

std::int32_t call(int table, PortCallKind kind, void *handle, std::int32_t argument, std::int32_t timeout,
                  char *byte, const char *bytes) {
    OperationContext *context = operations.empty() ? nullptr : operations.back();
    // With no operation the run still gets the call, with a null context to show it.
    SessionRun *run = context != nullptr ? context->run : activeRun.load();
    if (run == nullptr) {
        return -1;  // no session at all: nothing to record it in
    }
    return run->portCall(context, kind, table, handle, argument, timeout, byte, bytes);
}

// Each table's functions, in the boundary's calling convention.
template <int Table>
struct TableFunctions {
    static std::int32_t DORVELNIX_BOUNDARY_CALL open(void *h, std::int32_t selector) {
        return call(Table, PortCallKind::Open, h, selector, 0, nullptr, nullptr);
    }
    static std::int32_t DORVELNIX_BOUNDARY_CALL close(void *h) {
        return call(Table, PortCallKind::Close, h, 0, 0, nullptr, nullptr);
    }
    static std::int32_t DORVELNIX_BOUNDARY_CALL read(void *h, char *byte, std::int32_t count,
                                                     std::int32_t timeout) {
        return call(Table, PortCallKind::Read, h, count, timeout, byte, nullptr);
    }
    static std::int32_t DORVELNIX_BOUNDARY_CALL write(void *h, const char *bytes, std::int32_t count) {
        return call(Table, PortCallKind::Write, h, count, 0, nullptr, bytes);
    }
    static std::int32_t DORVELNIX_BOUNDARY_CALL flush(void *h) {
        return call(Table, PortCallKind::Flush, h, 0, 0, nullptr, nullptr);
    }
};

template <int Table>
const PortTable kTable = {TableFunctions<Table>::open, TableFunctions<Table>::close,
                          TableFunctions<Table>::read, TableFunctions<Table>::write,
                          TableFunctions<Table>::flush};

// The list below is written by hand: a larger kHostTables would otherwise leave null entries at
// its end.
static_assert(model::kHostTables == 3);
const PortTable *const kTables[model::kHostTables] = {&kTable<0>, &kTable<1>, &kTable<2>};

}  // namespace

const PortTable *hostTable(int index) { return kTables[index]; }

void enterOperation(OperationContext *context) { operations.push_back(context); }
// Needs an enterOperation still open on this thread, as popping an empty vector is undefined.
void leaveOperation() { operations.pop_back(); }

void setActiveRun(SessionRun *run) { activeRun.store(run); }

}  // namespace dorvelnix::sessions
