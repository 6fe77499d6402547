#include "conformance/observers/crossing.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include "conformance/observers/activity.h"
#include "conformance/observers/call_stack.h"
#include "conformance/observers/kept_entry.h"
#include "conformance/observers/observation.h"
#include "conformance/observers/spin_lock.h"
#include "conformance/observers/watch.h"

#if defined(__x86_64__) || defined(__i386__)
#define DORVELNIX_CROSSING_TRAMPOLINES 1
#endif

#if defined(_WIN32)
#define DORVELNIX_CROSSING_INTERNAL
#else
#define DORVELNIX_CROSSING_INTERNAL __attribute__((visibility("hidden")))
#endif

namespace dorvelnix::observers::crossing {
namespace {

// What the gates hand dorvelnix_port_entered(): the offsets are theirs.
struct PortEntry {
    std::uintptr_t stack;  // the stack pointer at the plug-in's call
    std::uintptr_t flags;
    std::uintptr_t slot;  // which of the five port operations
    std::uintptr_t spare;
    alignas(16) unsigned char state[512];  // fxsave at the call
};

}  // namespace
}  // namespace dorvelnix::observers::crossing

extern "C" {
using dorvelnix::observers::crossing::Frame;
using dorvelnix::observers::crossing::PortEntry;
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
DORVELNIX_CROSSING_INTERNAL void dorvelnix_cross(Frame *frame);
DORVELNIX_CROSSING_INTERNAL std::int32_t DORVELNIX_CALL dorvelnix_port_gate_open(void *, std::int32_t);
DORVELNIX_CROSSING_INTERNAL std::int32_t DORVELNIX_CALL dorvelnix_port_gate_close(void *);
DORVELNIX_CROSSING_INTERNAL std::int32_t DORVELNIX_CALL dorvelnix_port_gate_read(void *, char *, std::int32_t,
                                                                                 std::int32_t);
DORVELNIX_CROSSING_INTERNAL std::int32_t DORVELNIX_CALL dorvelnix_port_gate_write(void *, const char *,
                                                                                  std::int32_t);
DORVELNIX_CROSSING_INTERNAL std::int32_t DORVELNIX_CALL dorvelnix_port_gate_flush(void *);
#endif
DORVELNIX_CROSSING_INTERNAL Frame *dorvelnix_crossing_frame(void);
DORVELNIX_CROSSING_INTERNAL void *dorvelnix_port_entered(const PortEntry *entry);
}

namespace dorvelnix::observers::crossing {
namespace {

// Where in an fxsave image the state lies.
constexpr std::size_t kX87Control = 0;
constexpr std::size_t kX87Tags = 4;
constexpr std::size_t kMxcsr = 24;
constexpr std::size_t kFirstVector = 160;

// MXCSR's control bits: denormals-are-zero, the exception masks, the
// rounding mode and flush-to-zero. The six below them are status.
constexpr std::uint32_t kMxcsrControl = 0xffc0;
constexpr std::uint32_t kFlushToZero = 0x8000;
constexpr std::uint32_t kDenormalsAreZero = 0x0040;
constexpr std::uint32_t kRounding = 0x6000;
constexpr std::uint16_t kX87Rounding = 0x0c00;
constexpr std::uint16_t kX87Precision = 0x0300;
constexpr std::uintptr_t kDirectionFlag = 0x400;

// The registers a callee preserves, in the order the trampolines load them,
// the stack alignment a call is made with, and how many vector registers
// a callee preserves (xmm6 on).
#if defined(_WIN64)
constexpr const char *kPreserved[] = {"rbx", "rbp", "rdi", "rsi", "r12", "r13", "r14", "r15"};
constexpr std::uintptr_t kCallAlignment = 16;
constexpr std::size_t kPreservedVectors = 10;
#elif defined(__x86_64__)
constexpr const char *kPreserved[] = {"rbx", "rbp", "r12", "r13", "r14", "r15"};
constexpr std::uintptr_t kCallAlignment = 16;
constexpr std::size_t kPreservedVectors = 0;
#elif defined(_WIN32)
constexpr const char *kPreserved[] = {"ebx", "esi", "edi", "ebp"};
constexpr std::uintptr_t kCallAlignment = 4;
constexpr std::size_t kPreservedVectors = 0;
#else
constexpr const char *kPreserved[] = {"ebx", "esi", "edi", "ebp"};
constexpr std::uintptr_t kCallAlignment = 16;
constexpr std::size_t kPreservedVectors = 0;
#endif
constexpr std::size_t kPreservedCount = sizeof kPreserved / sizeof kPreserved[0];

constexpr const char *kVectorNames[] = {"xmm6",  "xmm7",  "xmm8",  "xmm9",  "xmm10",
                                        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"};
constexpr const char *kPortSlots[] = {"the port's open", "the port's close", "the port's read",
                                      "the port's write", "the port's flush"};

thread_local Frame *current = nullptr;
std::atomic<const PortOps *> gatedHost{nullptr};

template <typename Value>
Value at(const unsigned char *state, std::size_t offset) {
    Value value;
    std::memcpy(&value, state + offset, sizeof value);
    return value;
}

std::string hex(std::uint64_t value, int digits = 0) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

// The marked value of a preserved register: nothing a callee computes by
// chance, and different in each.
std::uint64_t mark(std::size_t slot) {
    const std::uint64_t pattern = sizeof(void *) == 8 ? 0x5eed0000c0de0000ULL : 0x5eed0000ULL;
    return pattern + 0x1111 * (slot + 1);
}

// How many of the x87 unit's eight registers the abridged tag byte says
// are in use.
int registersInUse(std::uint8_t tags) {
    int count = 0;
    for (; tags != 0; tags &= static_cast<std::uint8_t>(tags - 1)) {
        ++count;
    }
    return count;
}

// "flush-to-zero and denormals-are-zero set", for the bits that changed.
std::string mxcsrWords(std::uint32_t from, std::uint32_t to) {
    std::string words;
    const auto add = [&words](const std::string &word) { words += (words.empty() ? "" : ", ") + word; };
    const std::uint32_t changed = (from ^ to) & kMxcsrControl;
    if ((changed & kFlushToZero) != 0) {
        add(std::string("flush-to-zero ") + ((to & kFlushToZero) != 0 ? "set" : "cleared"));
    }
    if ((changed & kDenormalsAreZero) != 0) {
        add(std::string("denormals-are-zero ") + ((to & kDenormalsAreZero) != 0 ? "set" : "cleared"));
    }
    if ((changed & kRounding) != 0) {
        add("the rounding mode changed");
    }
    if ((changed & ~(kFlushToZero | kDenormalsAreZero | kRounding)) != 0) {
        add("the exception masks changed");
    }
    return words;
}

std::string x87Words(std::uint16_t from, std::uint16_t to) {
    const std::uint16_t changed = static_cast<std::uint16_t>(from ^ to);
    if ((changed & kX87Rounding) != 0) {
        return "the rounding mode changed";
    }
    if ((changed & kX87Precision) != 0) {
        return "the precision changed";
    }
    return "the exception masks changed";
}

// Each kind of change is told once per moment with the values it first
// had, and counted after that: a register a plug-in leaves changed holds
// another value at every call.
SpinLock toldLock;
std::map<std::pair<std::string, const char *>, std::string> &told() {
    static auto *const texts = new std::map<std::pair<std::string, const char *>, std::string>;
    return *texts;
}

void noteChange(Row row, const char *what, const std::string &text, const char *moment) {
    std::string first;
    {
        const std::lock_guard<SpinLock> hold(toldLock);
        first = told().emplace(std::make_pair(std::string(what), moment), text).first->second;
    }
    activity::note(row, what, first, moment);
}

// What the floating-point state of an fxsave image says against the
// caller's: the control bits changed, and an x87 stack left in use.
void judgeState(Row row, const unsigned char *before, const unsigned char *after, const char *moment,
                const char *toWhom) {
    const auto mxcsrBefore = at<std::uint32_t>(before, kMxcsr);
    const auto mxcsrAfter = at<std::uint32_t>(after, kMxcsr);
    if (((mxcsrBefore ^ mxcsrAfter) & kMxcsrControl) != 0) {
        noteChange(row, "MXCSR",
                   std::string(" left ") + hex(mxcsrAfter & kMxcsrControl, 4) + " where " + toWhom + " had " +
                       hex(mxcsrBefore & kMxcsrControl, 4) + " (" + mxcsrWords(mxcsrBefore, mxcsrAfter) + ")",
                   moment);
    }
    const auto controlBefore = at<std::uint16_t>(before, kX87Control);
    const auto controlAfter = at<std::uint16_t>(after, kX87Control);
    if (controlBefore != controlAfter) {
        noteChange(row, "the x87 control word",
                   std::string(" left ") + hex(controlAfter, 4) + " where " + toWhom + " had " +
                       hex(controlBefore, 4) + " (" + x87Words(controlBefore, controlAfter) + ")",
                   moment);
    }
    const int inUse = registersInUse(at<std::uint8_t>(after, kX87Tags));
    if (inUse != 0) {
        noteChange(row, "the x87 stack",
                   " left with " + std::to_string(inUse) +
                       " of its 8 registers in use, where it must be empty (MMX code that did not end with "
                       "EMMS, or a value left on it)",
                   moment);
    }
}

void judgeFrame(const Frame &frame, const char *moment) {
    for (std::size_t slot = 0; slot < kPreservedCount; ++slot) {
        if (frame.returned[slot] != frame.marked[slot]) {
            const int digits = static_cast<int>(2 * sizeof(void *));
            noteChange(Row::ExecutionState, kPreserved[slot],
                       " not preserved: it held " + hex(frame.marked[slot], digits) + " at the call and " +
                           hex(frame.returned[slot], digits) + " after it",
                       moment);
        }
    }
    for (std::size_t vector = 0; vector < kPreservedVectors; ++vector) {
        if (std::memcmp(frame.stateAfter + kFirstVector + 16 * (vector + 6), frame.markedVector + 16 * vector,
                        16) != 0) {
            noteChange(Row::ExecutionState, kVectorNames[vector], " not preserved", moment);
        }
    }
    if (frame.stackAfter != frame.stackBefore) {
        const auto moved = static_cast<long long>(frame.stackAfter - frame.stackBefore);
        noteChange(
            Row::ExecutionState, "the stack pointer",
            " came back " + std::to_string(moved < 0 ? -moved : moved) + " bytes " +
                (moved > 0 ? "higher (the callee removed arguments, which the caller removes)" : "lower"),
            moment);
    }
    if ((frame.flagsAfter & kDirectionFlag) != 0) {
        noteChange(Row::ExecutionState, "the direction flag", " left set", moment);
    }
    judgeState(Row::ExecutionState, frame.stateBefore, frame.stateAfter, moment, "the caller");
}

#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
// The state components beyond the x87 unit and SSE that the system enables
// (the upper halves of the AVX registers, AVX-512's masks and registers),
// from XCR0; 0 where there is none.
std::uint64_t extendedComponents() {
    static const std::uint64_t components = [] {
        std::uint32_t eax = 1;
        std::uint32_t ebx = 0;
        std::uint32_t ecx = 0;
        std::uint32_t edx = 0;
        asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "=c"(ecx), "=d"(edx));
        constexpr std::uint32_t kOsXsave = 1U << 27;
        if ((ecx & kOsXsave) == 0) {
            return std::uint64_t{0};
        }
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        constexpr std::uint64_t kX87AndSse = 3;
        return ((static_cast<std::uint64_t>(high) << 32) | low) & ~kX87AndSse;
    }();
    return components;
}

// Sets those components to their initial state (zero), MXCSR kept: the
// host's C library copies with them (an entry it compared, the keys its
// port copied) and leaves its data there, which anything that saves the
// whole vector state on the plug-in's stack (the loader, a signal) would
// write below the plug-in's frames. Called with nothing of the compiler's
// own held in a vector register.
void clearExtendedVectors() {
    const std::uint64_t components = extendedComponents();
    if (components == 0) {
        return;
    }
    // An XSAVE area whose header asks for every component's initial state.
    alignas(64) unsigned char area[512 + 64] = {};
    std::uint32_t mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    std::memcpy(area + kMxcsr, &mxcsr, sizeof mxcsr);
    asm volatile("xrstor %0"
                 :
                 : "m"(area), "a"(static_cast<std::uint32_t>(components)),
                   "d"(static_cast<std::uint32_t>(components >> 32))
                 : "memory");
}

void crossBelow(void *frame) {
    clearExtendedVectors();
    dorvelnix_cross(static_cast<Frame *>(frame));
}

// A port operation run a gap below its gate, its frames painted over once
// it returns: what the scripted port copied of the keys is the host's.
template <std::size_t Slot, typename... Args>
std::int32_t DORVELNIX_CALL belowGate(Args... args) {
    using Function = std::int32_t(DORVELNIX_CALL *)(Args...);
    struct Call {
        Function function;
        std::tuple<Args...> args;
        std::int32_t result = 0;
    };
    const PortOps &host = *gatedHost.load();
    Function function = nullptr;
    std::memcpy(&function, reinterpret_cast<const unsigned char *>(&host) + Slot * sizeof(void *),
                sizeof function);
    Call call{function, {args...}};
    call_stack::hostBelow(
        [](void *context) {
            auto &one = *static_cast<Call *>(context);
            one.result = std::apply(one.function, one.args);
        },
        &call);
    clearExtendedVectors();
    return call.result;
}

void *const kBelowGate[] = {
    reinterpret_cast<void *>(&belowGate<0, void *, std::int32_t>),
    reinterpret_cast<void *>(&belowGate<1, void *>),
    reinterpret_cast<void *>(&belowGate<2, void *, char *, std::int32_t, std::int32_t>),
    reinterpret_cast<void *>(&belowGate<3, void *, const char *, std::int32_t>),
    reinterpret_cast<void *>(&belowGate<4, void *>),
};

// The trampolines put back the caller's whole floating-point state; the
// control bits (rounding, precision, flush-to-zero, the exception masks)
// are then set again as the callee left them. They are the thread's state
// too, which the host lives with after the call and which the thread's own
// row judges as such; the registers, the flags and the x87 stack are
// the call's alone.
void keepControlBits(const unsigned char *state) {
    const auto mxcsr = at<std::uint32_t>(state, kMxcsr);
    const auto control = at<std::uint16_t>(state, kX87Control);
    asm volatile("ldmxcsr %0\n\tfldcw %1" : : "m"(mxcsr), "m"(control) : "memory");
}

// The caller's flags, for the direction flag (below the x86-64 red zone).
std::uintptr_t flags() {
    std::uintptr_t value = 0;
#if defined(__x86_64__)
    asm volatile("subq $128, %%rsp\n\tpushfq\n\tpopq %0\n\taddq $128, %%rsp" : "=r"(value) : : "memory");
#else
    asm volatile("pushfl\n\tpopl %0" : "=r"(value) : : "memory");
#endif
    return value;
}
#endif

}  // namespace

bool available(std::string *why) {
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
    (void)why;
    return true;
#else
    if (why != nullptr) {
        *why = "this processor has no trampolines of the checking child's own";
    }
    return false;
#endif
}

void cross(Frame &frame, unsigned argumentCount) {
    (void)argumentCount;
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
    for (std::size_t slot = 0; slot < kPreservedCount; ++slot) {
        frame.marked[slot] = mark(slot);
    }
    for (std::size_t byte = 0; byte < sizeof frame.markedVector; ++byte) {
        frame.markedVector[byte] = static_cast<unsigned char>(0xa5 ^ byte);
    }
    // Put back also when an exception leaves the callee.
    struct Current {
        Frame *outer = current;
        explicit Current(Frame *frame) { current = frame; }
        ~Current() { current = outer; }
        Current(const Current &) = delete;
        Current &operator=(const Current &) = delete;
    };
    // The stack below is painted for the entry's search, and the call made
    // a gap further down.
    struct Painting {
        call_stack::Painted outer = call_stack::current();
        explicit Painting(const call_stack::Painted &painted) { call_stack::current() = painted; }
        ~Painting() { call_stack::current() = outer; }
        Painting(const Painting &) = delete;
        Painting &operator=(const Painting &) = delete;
    };
    const bool searching = watch::on() && !call_stack::current() && kept_entry::searchesStack();
    const call_stack::Painted painted = searching ? call_stack::paintBelowCaller() : call_stack::Painted{};
    {
        const Current inside(&frame);
        const Painting painting(painted);
        if (painted) {
            call_stack::callBelow(crossBelow, &frame);
        } else {
            dorvelnix_cross(&frame);
        }
    }
    if (painted && frame.stackBefore > painted.low && frame.stackBefore <= painted.high) {
        kept_entry::searchStack(call_stack::lowestWritten(painted),
                                static_cast<std::uintptr_t>(frame.stackBefore), watch::moment());
    }
    keepControlBits(frame.stateAfter);
    if (!watch::on()) {
        return;
    }
    const char *moment = watch::moment();
    const HostCall host;
    judgeFrame(frame, moment);
#else
    // No trampoline: a plain call, judged by nothing here.
    using Any = std::uintptr_t (*)(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t);
    Any function;
    const auto address = static_cast<std::uintptr_t>(frame.function);
    std::memcpy(&function, &address, sizeof function);
    frame.result = function(frame.arguments[0], frame.arguments[1], frame.arguments[2], frame.arguments[3]);
#endif
}

Environment environment() {
    Environment now;
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
    asm volatile("fxsave %0" : "=m"(now.state));
    now.direction = (flags() & kDirectionFlag) != 0;
#endif
    return now;
}

void judgeEnvironment(const Environment &before) {
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
    Environment after = environment();
    asm volatile("cld\n\tfxrstor %0" : : "m"(before.state) : "memory");
    keepControlBits(after.state);
    if (!watch::on()) {
        return;
    }
    const char *moment = watch::moment();
    const HostCall host;
    if (after.direction) {
        noteChange(Row::ExecutionState, "the direction flag", " left set", moment);
    }
    judgeState(Row::ExecutionState, before.state, after.state, moment, "the host");
#else
    (void)before;
#endif
}

void forget() {
    const std::lock_guard<SpinLock> hold(toldLock);
    told().clear();
}

const PortOps &gatedPort(const PortOps &host) {
    gatedHost.store(&host);
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
    static const PortOps gates = {dorvelnix_port_gate_open, dorvelnix_port_gate_close,
                                  dorvelnix_port_gate_read, dorvelnix_port_gate_write,
                                  dorvelnix_port_gate_flush};
    return gates;
#else
    return host;
#endif
}

}  // namespace dorvelnix::observers::crossing

using namespace dorvelnix::observers;

extern "C" Frame *dorvelnix_crossing_frame(void) { return crossing::current; }

extern "C" void *dorvelnix_port_entered(const PortEntry *entry) {
    const PortOps &host = *crossing::gatedHost.load();
    const std::size_t slot = entry->slot < 5 ? entry->slot : 0;
    if (watch::on()) {
        const char *moment = watch::moment();
        const HostCall hostCode;
        const char *what = crossing::kPortSlots[slot];
        if (const std::uintptr_t off = entry->stack % crossing::kCallAlignment; off != 0) {
            crossing::noteChange(Row::PortCallState, what,
                                 " called with the stack " + std::to_string(off) + " bytes off the " +
                                     std::to_string(crossing::kCallAlignment) + "-byte alignment of a call",
                                 moment);
        }
        if ((entry->flags & crossing::kDirectionFlag) != 0) {
            crossing::noteChange(Row::PortCallState, what, " called with the direction flag set", moment);
        }
        const int inUse =
            crossing::registersInUse(crossing::at<std::uint8_t>(entry->state, crossing::kX87Tags));
        if (inUse != 0) {
            crossing::noteChange(
                Row::PortCallState, what,
                " called with " + std::to_string(inUse) +
                    " of the x87 stack's 8 registers in use, where it must be empty (MMX code "
                    "that did not end with EMMS)",
                moment);
        }
    }
    // The plug-in's vector registers, saved by the gate: they may hold what
    // it copied of the entry.
    auto *saved = const_cast<volatile unsigned char *>(entry->state);
    for (std::size_t byte = 0; byte < sizeof entry->state; ++byte) {
        saved[byte] = 0;
    }
#if defined(DORVELNIX_CROSSING_TRAMPOLINES)
    if (call_stack::current()) {
        return crossing::kBelowGate[slot];
    }
#endif
    // Slot i of the table lies at byte offset i * sizeof(void *).
    void *function = nullptr;
    std::memcpy(&function, reinterpret_cast<const unsigned char *>(&host) + slot * sizeof(void *),
                sizeof function);
    return function;
}
