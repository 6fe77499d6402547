#include "conformance/model/verdict.h"

#include "conformance/model/keypad_protocol.h"
#include "conformance/model/session.h"

namespace dorvelnix::model {
namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

// Puts the number seen before the one expected: differ(Comparison::ReadCount, "count", 3, 5) gives
// "count 3, want 5".
Difference differ(Comparison comparison, const std::string &what, std::int64_t got, std::int64_t wanted) {
    return {comparison, what + " " + number(got) + ", want " + number(wanted)};
}

// Handle and table are checked for every call before the fields of its kind. `got.call` is not
// looked at here, because compareEvents has already turned away a different one.
std::optional<Difference> comparePortCall(const Event &wanted, const Event &got) {
    if (got.handle != wanted.handle) {
        return Difference{Comparison::Handle, "another port handle"};
    }
    if (got.table != wanted.table) {
        return Difference{Comparison::Table, "another port table"};
    }
    switch (wanted.call) {
        case PortCallKind::Open:
            if (got.argument != wanted.argument) {
                return differ(Comparison::OpenSelector, "selector", got.argument, wanted.argument);
            }
            break;
        case PortCallKind::Read:
            if (got.argument != wanted.argument) {
                return differ(Comparison::ReadCount, "count", got.argument, wanted.argument);
            }
            // An exact match passes in any case. With `eitherTimeout` set, kShortTimeout and
            // kLongTimeout both pass as well, whichever of them `wanted.timeout` holds.
            if (got.timeout != wanted.timeout &&
                !(wanted.eitherTimeout && (got.timeout == kShortTimeout || got.timeout == kLongTimeout))) {
                return Difference{Comparison::ReadTimeout,
                                  "time-out " + number(got.timeout) + ", want " + number(wanted.timeout) +
                                      (wanted.eitherTimeout ? " or " + number(kShortTimeout) : "")};
            }
            break;
        case PortCallKind::Write:
            if (got.argument != wanted.argument) {
                return differ(Comparison::WriteBytes, "count", got.argument, wanted.argument);
            }
            if (got.bytes != wanted.bytes) {
                return Difference{Comparison::WriteBytes, "other bytes"};
            }
            break;
        // Nothing is compared for these two beyond the handle and table above.
        case PortCallKind::Close:
        case PortCallKind::Flush:
            break;
    }
    return std::nullopt;
}

// A wrong result is reported ahead of wrong bytes, even when both are wrong.
std::optional<Difference> compareReturn(const Event &wanted, const Event &got) {
    if (got.value != wanted.value) {
        return differ(Comparison::Result, "result", got.value, wanted.value);
    }
    if (got.bytes == wanted.bytes) {
        return std::nullopt;
    }
    // Unequal sizes must be settled here, since the search below indexes both sides with one
    // counter.
    if (got.bytes.size() != wanted.bytes.size()) {
        return Difference{Comparison::Buffer, "no buffer"};
    }
    std::size_t at = 0;
    // Needs no bound: the sizes are equal and the contents are not, so a differing byte turns up
    // before the end.
    while (got.bytes[at] == wanted.bytes[at]) {
        ++at;
    }
    // The bytes begin with kGuardBytes guard bytes, so index kGuardBytes becomes position 0, the
    // guard byte just before it -1, and kCapacity is the first position past the buffer. The
    // subtraction is signed because std::size_t would wrap for the front guard.
    const long position = static_cast<long>(at) - static_cast<long>(kGuardBytes);
    const bool inside = position >= 0 && position < kCapacity;
    return Difference{inside ? Comparison::Buffer : Comparison::Guards,
                      "buffer differs at position " + number(position) +
                          (inside         ? ""
                           : position < 0 ? " (before the buffer)"
                                          : " (past the buffer)")};
}

// Compares the records both sides have, in pairs, and the counts only afterwards: with three
// wanted and two given, a changed handle in the second is reported rather than "records held 2,
// want 3".
std::optional<Difference> compareRecords(const Event &wanted, const Event &got) {
    for (std::size_t i = 0; i < wanted.records.size() && i < got.records.size(); ++i) {
        const RecordState &want = wanted.records[i];
        const RecordState &have = got.records[i];
        if (have.handle != want.handle) {
            return Difference{Comparison::PortSlots, "portHandle changed"};
        }
        if (have.table != want.table) {
            return Difference{Comparison::PortSlots, "portOps changed"};
        }
        if (have.operationsKept != want.operationsKept) {
            return Difference{Comparison::OperationSlots, "an operation slot changed"};
        }
        if (have.hostBytes != want.hostBytes) {
            // Looks for the first changed byte so that the text can name its index, counted from 0
            // within this record's host bytes.
            std::size_t at = 0;
            while (at < have.hostBytes.size() && have.hostBytes[at] == want.hostBytes[at]) {
                ++at;
            }
            return Difference{Comparison::HostBytes,
                              "the host's own byte " + number(static_cast<long>(at)) + " changed"};
        }
    }
    if (got.records.size() != wanted.records.size()) {
        return differ(Comparison::RecordGiven, "records held", static_cast<long>(got.records.size()),
                      static_cast<long>(wanted.records.size()));
    }
    return std::nullopt;
}

// Takes the plain number because events carry the problem in `value`. A number that matches no
// case leaves the switch and gives "?".
const char *problemName(std::int32_t problem) {
    switch (static_cast<RecordProblem>(problem)) {
        case RecordProblem::None:
            return "a record";
        case RecordProblem::Null:
            return "a null pointer";
        case RecordProblem::Overlaps:
            return "a record sharing bytes with one handed out before";
        case RecordProblem::NullOperation:
            return "a record with a null operation slot";
        case RecordProblem::OtherOperations:
            return "a record whose operations differ from the first record's";
    }
    return "?";
}

}  // namespace

// The names are string literals, so a caller may keep the pointer. A new enumerator needs its own
// case here, or it is reported as "?".
const char *comparisonName(Comparison comparison) {
    switch (comparison) {
        case Comparison::CallOrder:
            return "call order";
        case Comparison::Handle:
            return "port handle";
        case Comparison::Table:
            return "port table";
        case Comparison::OpenSelector:
            return "open selector";
        case Comparison::ReadCount:
            return "read count";
        case Comparison::ReadTimeout:
            return "read time-out";
        case Comparison::WriteBytes:
            return "written bytes";
        case Comparison::Result:
            return "result";
        case Comparison::Buffer:
            return "buffer";
        case Comparison::Guards:
            return "guard bytes";
        case Comparison::HostBytes:
            return "host bytes";
        case Comparison::PortSlots:
            return "port slots";
        case Comparison::DeviceTypeText:
            return "device type";
        case Comparison::DeviceTypePointer:
            return "device type pointer";
        case Comparison::RecordGiven:
            return "record";
        case Comparison::OperationSlots:
            return "operation slots";
        case Comparison::Unloaded:
            return "unload";
        case Comparison::Hang:
            return "hang";
    }
    return "?";
}

std::optional<Difference> compareEvents(const Event &wanted, const Event &got) {
    // `call` is compared for port calls only. Past this check both events share kind and action,
    // so the comparers can read the same fields from each.
    if (got.kind != wanted.kind || got.action != wanted.action ||
        (wanted.kind == EventKind::PortCall && got.call != wanted.call)) {
        return Difference{Comparison::CallOrder, "another event"};
    }
    switch (wanted.kind) {
        case EventKind::PortCall:
            return comparePortCall(wanted, got);
        case EventKind::Returned:
            return compareReturn(wanted, got);
        case EventKind::DeviceType:
            // Text goes before pointer, so a new pointer to a wrong string is reported as a wrong
            // string.
            if (got.bytes != wanted.bytes) {
                return Difference{Comparison::DeviceTypeText, "another string"};
            }
            if (got.value != wanted.value) {
                return Difference{Comparison::DeviceTypePointer, "another pointer than the first call's"};
            }
            return std::nullopt;
        case EventKind::RecordAdded:
            if (got.value != wanted.value) {
                const auto problem = static_cast<RecordProblem>(got.value);
                // Null or differing operation slots are filed under the record's operations; every
                // other mismatch, such as a null pointer or an overlap, is filed under
                // RecordGiven.
                const bool slots =
                    problem == RecordProblem::NullOperation || problem == RecordProblem::OtherOperations;
                return Difference{
                    slots ? Comparison::OperationSlots : Comparison::RecordGiven,
                    std::string(problemName(got.value)) + ", want " + problemName(wanted.value)};
            }
            return std::nullopt;
        case EventKind::Records:
            return compareRecords(wanted, got);
        case EventKind::Unloaded:
            // `value` holds a Residence here. Among values that miss the wanted one, StillLoaded
            // has its own text and any other reads as a failed reload.
            if (got.value != wanted.value) {
                return Difference{Comparison::Unloaded,
                                  got.value == static_cast<std::int32_t>(Residence::StillLoaded)
                                      ? "the library stayed loaded"
                                      : "the library could not be loaded again"};
            }
            return std::nullopt;
    }
    // A kind without a case above counts as a match, so a new EventKind goes uncompared until it
    // gets one.
    return std::nullopt;
}

}  // namespace dorvelnix::model
