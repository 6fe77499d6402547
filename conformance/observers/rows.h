// The verdicts an observation gives, one row each, with the stable ids that
// reports, filters and tests use.
#pragma once

#include <array>
#include <cstddef>

#include "conformance/clauses/clauses.h"

namespace dorvelnix::observers {

// Names a row in code, while reports use the id from kRows. Verdicts are made by walking kRows, so
// a value added here gets none until it has an entry there.
enum class Row {
    // Judged from the recorded calls and from the captured bytes together, so output that no
    // recorded call explains still shows.
    Output,
    // Looks for the entries listed in the evidence, so with none listed it finds nothing.
    EntryInOutput,
    Files,
    Environment,
    Threads,
    Processes,
    Blocking,
    Locks,
    // This row and RecordHostBytes come from the record check and are not observed when no record
    // was judged.
    RecordSize,
    RecordHostBytes,
    // Unlike the two rows before it, judged from recorded acts and not from the record check's
    // findings.
    RecordKept,
    // Needs at least one unload under observation, else it is not observed.
    MemoryAfterUnload,
    ThreadState,
    ProcessState,
    EntryKept,
    // This row and PortCallState also depend on crossing::available, which can give a reason for
    // not observing them.
    ExecutionState,
    PortCallState,
};

// The texts are plain pointers, so they must outlive every use of the row; the string literals in
// kRows last as long as the program.
struct RowInfo {
    Row row;
    const char *id;
    conformance::Clause clause;  // the clause of the contract it judges
    const char *description;
};

// The order here is the order of the verdicts. Change the 17 along with the entries: one entry too
// many does not compile, but one too few does, and leaves a last row with null texts that passes
// for Row::Output.
inline constexpr std::array<RowInfo, 17> kRows = {{
    {Row::Output, "library/no-output", conformance::Clause::Silent,
     "writes nothing to standard output, standard error or any other stream or descriptor"},
    {Row::EntryInOutput, "library/no-entry-in-output", conformance::Clause::EntrySecret,
     "never writes the characters of an entry out"},
    {Row::Files, "library/no-files", conformance::Clause::PortOnly,
     "opens, creates or removes no file, socket, pipe, device or library"},
    {Row::Environment, "library/no-environment", conformance::Clause::NoConfiguration,
     "reads and changes no environment variable (nor registry key)"},
    {Row::Threads, "library/no-threads", conformance::Clause::CallerThread,
     "starts no thread and arms no timer"},
    {Row::Processes, "library/no-processes", conformance::Clause::CallerThread,
     "starts no process and runs no command"},
    {Row::Blocking, "library/no-blocking", conformance::Clause::WaitsInPort,
     "waits nowhere but inside the host's port operations"},
    {Row::Locks, "library/no-locks", conformance::Clause::NoLocks, "takes no lock"},
    {Row::RecordSize, "record/size", conformance::Clause::RecordSize,
     "each record lies in memory that holds all its 18 slots: an allocated block or the library's own"},
    {Row::RecordHostBytes, "record/host-bytes-on-add", conformance::Clause::HostSlots,
     "addDevice leaves the host's bytes, portHandle and portOps as the allocator gave them"},
    {Row::RecordKept, "record/kept-until-unload", conformance::Clause::RecordLifetime,
     "no record's memory is given back while the library is loaded"},
    {Row::MemoryAfterUnload, "library/memory-after-unload", conformance::Clause::RecordLifetime,
     "holds no memory once unloaded, over several load, use and unload cycles"},
    {Row::ThreadState, "library/thread-state", conformance::Clause::CallerState,
     "leaves the calling thread as it found it: signal mask, cancellation, name, priority, locale, "
     "floating-point environment"},
    {Row::ProcessState, "library/process-state", conformance::Clause::CallerState,
     "leaves the process as it found it, also once unloaded: signal dispositions, resource limits, "
     "dumpable flag, locked memory, locale, handlers run later, descriptors and mappings"},
    {Row::EntryKept, "library/no-entry-kept", conformance::Clause::EntrySecret,
     "keeps no part of an entry once a call returns: not in its data, its blocks (nor those it gives back) "
     "or the stack it used"},
    {Row::ExecutionState, "library/execution-state", conformance::Clause::CallingConvention,
     "loading, addDevice, every operation and unloading return with what the calling convention makes a "
     "callee preserve as the caller had it: its registers, the stack pointer, the x87 and MXCSR control "
     "bits, a clear direction flag and an empty x87 stack"},
    {Row::PortCallState, "library/port-call-state", conformance::Clause::CallingConvention,
     "calls the host's port operations with the stack aligned as the calling convention requires, the "
     "direction flag clear and the x87 stack empty"},
}};

constexpr std::size_t kRowCount = kRows.size();

// The rows judged from the blocks the plug-in takes from the allocator.
constexpr bool followsAllocator(Row row) {
    // Once the ledger has overflowed, these four rows are reported as not observed, while the
    // other thirteen can still be judged. A new row that relies on the ledger's blocks belongs
    // here, or it would be judged from an incomplete list.
    return row == Row::RecordSize || row == Row::RecordHostBytes || row == Row::RecordKept ||
           row == Row::MemoryAfterUnload;
}

}  // namespace dorvelnix::observers
