// The clauses of the contract that check's rows judge, each with a short
// stable id and its sentence. Every row names the one clause it judges;
// doc/contract.md lists the same ids and sentences, and check --explain ID
// prints a clause with the rows that judge it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorvelnix::conformance {

// Ties each promise a plug-in makes to an enum value, a short id and a sentence, all fixed at
// compile time. The enum value doubles as the index of its row in the table, so clauseInfo goes
// from a clause to its text with one array access, while findClause goes from an id to its row by
// searching. clausesInOrder, evaluated by the compiler, keeps the two lists in step: a clause that
// is added, removed or moved has to change at the same place in both. Nothing here is written at
// run time, so lookups need no set-up and may be made from several threads at once.
enum class Clause : std::uint8_t {
    Export,
    NewRecord,
    RecordSize,
    // Covers writes to the record, where RecordSize covers only the memory it lies in.
    HostSlots,
    PortFromRecord,
    AnyHandle,
    DeviceType,
    AnyThread,
    OutOfMemory,
    RecordLifetime,
    // Ties in with Timeout: a read time-out raised to 999 must be 60 again after an unload and a
    // fresh load.
    Unload,
    // Modes 1 and 11 send the same start byte, as do 2 and 22; what sets 11 and 22 apart is the
    // time-out, judged under Timeout.
    Modes,
    // For example, the keys '1', '2', 0x08, '3', 0x0D leave a count of 1 with '3' at position 0,
    // because 0x08 restarts the count and 0x0D ends the entry unstored.
    KeyBytes,
    // A full buffer does not end the entry: with 105 digits and Enter, the last five digits are
    // still read but dropped, and the count stays 100.
    Capacity,
    AnyBuffer,
    Open,
    // The characters stored so far are not reported, since -2 takes the place of the count. A
    // failed open differs: it gives -1 and sends no 0x83.
    ReadFails,
    IgnoredResults,
    // The change is lasting: after one mode 11 entry, a later mode 1 entry reads with 999 too. A
    // mode 11 call whose open fails leaves the value at 60.
    Timeout,
    // The two begins are not symmetric: the second puts ESC 'E' before its start byte, and the
    // three bytes must reach the port in a single write.
    Begin,
    // A result of 0 is ambiguous to the caller, since a received 0x00 byte and a failed read both
    // give it.
    ReadKey,
    EndEntry,
    // The shared time-out is the one exception, so an entry on one record can change how long
    // reads on another may wait.
    NoHiddenState,
    Silent,
    EntrySecret,
    PortOnly,
    NoConfiguration,
    CallerThread,
    WaitsInPort,
    NoLocks,
    CallerState,
    CallingConvention,
    HostStack,
    PortTime,
};

// One row of the table. Both strings are literals, so the pointers stay valid for the whole run
// and nobody frees them.
struct ClauseInfo {
    Clause clause;
    const char *id;        // "C-TIMEOUT": what reports, --explain and doc/contract.md name it by
    const char *sentence;  // what a sound plug-in does, in one sentence
};

// The size is written out on purpose: a row too many does not compile, and a missing row leaves a
// zeroed one at the end, whose clause reads as Export and so fails the order check.
inline constexpr std::array<ClauseInfo, 34> kClauses = {{
    {Clause::Export, "C-EXPORT",
     "The library exports one symbol, addDevice, a function the loader finds by its bare name."},
    {Clause::NewRecord, "C-NEW-RECORD",
     "Each call of addDevice returns a record of its own, distinct from every other, whose six operation "
     "slots hold the same six operations."},
    {Clause::RecordSize, "C-RECORD-SIZE",
     "A record lies in memory the plug-in owns that holds all 18 slots of the layout."},
    {Clause::HostSlots, "C-HOST-SLOTS",
     "The plug-in writes only its six operation slots, and only in addDevice: portHandle, portOps and the "
     "host's bytes keep what the allocator or the host put there."},
    {Clause::PortFromRecord, "C-PORT-FROM-RECORD",
     "Every operation reads portHandle and portOps from its own record on each call and keeps no copy of "
     "them."},
    {Clause::AnyHandle, "C-ANY-HANDLE",
     "portHandle is the host's opaque value: every port call gets it unchanged, whatever it holds, null, all "
     "ones and values above 4 GiB included, and no operation refuses one."},
    {Clause::DeviceType, "C-DEVICE-TYPE",
     "getDeviceType returns \"pin\", zero-terminated, through the same pointer on every call and through "
     "every record, valid while the library is loaded."},
    {Clause::AnyThread, "C-ANY-THREAD",
     "addDevice and getDeviceType may be called from any thread, also from several at once, and still give "
     "distinct, whole records and the one device type."},
    {Clause::OutOfMemory, "C-OUT-OF-MEMORY",
     "When the allocator fails, addDevice returns a null pointer at once, with no retry, nothing kept and no "
     "partly filled record, and the operations keep their results."},
    {Clause::RecordLifetime, "C-RECORD-LIFETIME",
     "Every record stays usable until the library is unloaded; the plug-in never gives one back before, and "
     "unloading gives the memory of all of them back."},
    {Clause::Unload, "C-UNLOAD",
     "Loading and unloading run none of the plug-in's logic: after an unload the library is gone, and a "
     "fresh load starts as the first one did, with the read time-out at 60."},
    {Clause::Modes, "C-MODES",
     "readPin sends 0x82 in modes 1 and 11 and 0x81 in modes 2 and 22, and no start command in any other "
     "mode of the signed 16-bit range; the flush, the reads, 0x83 and close follow in every mode."},
    {Clause::KeyBytes, "C-KEY-BYTES",
     "readPin skips 0x02 and 'a', sets the count back to 0 at 0x08, ends the entry at 0x03, 0x0D or 'b' "
     "(none of them stored), and stores every other byte, 0x00 included."},
    {Clause::Capacity, "C-CAPACITY",
     "readPin stores at most 100 characters, at positions 0 to 99 of the caller's buffer, reads and drops "
     "the rest, writes no terminating zero and leaves every other byte of the buffer as it was."},
    {Clause::AnyBuffer, "C-ANY-BUFFER",
     "readPin takes the caller's buffer at any address, any alignment and right against memory it may not "
     "touch, and reads and writes no byte outside its 100."},
    {Clause::Open, "C-OPEN",
     "A negative result of open makes readPin and both begins return -1 at once with no other port call; "
     "0 or more is success."},
    {Clause::ReadFails, "C-READ-FAILS",
     "A read of readPin's that does not return exactly 1 ends the entry with -2, after 0x83 is still sent "
     "and the port closed."},
    {Clause::IgnoredResults, "C-IGNORED-RESULTS",
     "readPin looks at neither the result of close nor those of write and flush."},
    {Clause::Timeout, "C-TIMEOUT",
     "readPin reads with one time-out for the whole library: 60 once loaded, 999 from the first readPin in "
     "mode 11 or 22 whose open succeeded until the library is unloaded; nothing else changes it."},
    {Clause::Begin, "C-BEGIN",
     "beginEntryMode1 opens the port, writes 0x82 and flushes; beginEntryMode2 opens it, writes ESC 'E' "
     "0x81 in one write of three bytes and flushes; both return 0 and leave the port open."},
    {Clause::ReadKey, "C-READ-KEY",
     "readKey makes one read of one byte with the time-out 999 and returns that byte unchanged, or 0 when "
     "the read did not return exactly 1."},
    {Clause::EndEntry, "C-END-ENTRY",
     "endEntry writes 0x83 and closes the port, whatever came before it, and returns close's result "
     "unchanged."},
    {Clause::NoHiddenState, "C-NO-HIDDEN-STATE",
     "Records share nothing but the read time-out and the operations remember nothing between calls: in any "
     "order, on any record, from any thread, each call does what it does alone."},
    {Clause::Silent, "C-SILENT",
     "The plug-in logs, shows and writes nothing: failures are told only through results."},
    {Clause::EntrySecret, "C-ENTRY-SECRET",
     "The characters of an entry go only into the caller's buffer: never written out, never kept once a "
     "call returns."},
    {Clause::PortOnly, "C-PORT-ONLY",
     "All input and output goes through the host's port operations: the plug-in opens no file, socket, "
     "pipe, device or library of its own."},
    {Clause::NoConfiguration, "C-NO-CONFIGURATION",
     "There is no configuration: the plug-in reads and changes no environment variable and no registry "
     "key."},
    {Clause::CallerThread, "C-CALLER-THREAD",
     "The plug-in starts no thread, timer or process: every call runs to its end on the caller's thread."},
    {Clause::WaitsInPort, "C-WAITS-IN-PORT",
     "An operation waits nowhere but inside the host's port operations."},
    {Clause::NoLocks, "C-NO-LOCKS", "The plug-in takes no lock."},
    {Clause::CallerState, "C-CALLER-STATE",
     "A call leaves the calling thread and the process as it found them, also once the library is "
     "unloaded."},
    {Clause::CallingConvention, "C-CALLING-CONVENTION",
     "Every function at the boundary, the export, the operations and the host's port operations alike, "
     "keeps the platform's default calling convention for plain functions."},
    {Clause::HostStack, "C-HOST-STACK",
     "The plug-in runs on the host's threads, whose stacks may be small: a call takes little stack, and no "
     "more for a longer entry."},
    {Clause::PortTime, "C-PORT-TIME",
     "readPin and readKey wait in the host's read for as long as it lets them: how long a read or a whole "
     "entry took changes nothing an operation does."},
}};

// The table holds each clause once, at its own place.
constexpr bool clausesInOrder() {
    for (std::size_t i = 0; i < kClauses.size(); ++i) {
        // Equality with the index rules out gaps, swaps and duplicates at once: Timeout has the
        // value 18, so only row 18 may carry it.
        if (static_cast<std::size_t>(kClauses[i].clause) != i) {
            return false;
        }
    }
    // Catches a table shorter than the enum, which the loop alone would accept: PortTime is 33,
    // and 33 + 1 equals the 34 rows. This relies on PortTime being the last enumerator, so a
    // clause appended after it must be named here instead.
    return static_cast<std::size_t>(Clause::PortTime) + 1 == kClauses.size();
}
static_assert(clausesInOrder(), "kClauses lists every Clause once, in the enum's order");

// The index is not checked at run time, so the argument must be one of the named enumerators.
inline const ClauseInfo &clauseInfo(Clause clause) { return kClauses[static_cast<std::size_t>(clause)]; }

// The clause with this id ("C-TIMEOUT"), or null.
inline const ClauseInfo *findClause(std::string_view id) {
    for (const ClauseInfo &info : kClauses) {
        // Compares the whole text, case included: "C-TIME" or "c-timeout" finds nothing. The order
        // check does not look at ids, so a repeated id would always give its first row.
        if (id == info.id) {
            return &info;
        }
    }
    return nullptr;
}

}  // namespace dorvelnix::conformance
