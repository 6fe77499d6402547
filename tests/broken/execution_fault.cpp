// Faults in the caller's execution state, chosen by DORVELNIX_EXECUTION_FAULT,
// each beside a sound twin that changes the same state and puts it back
// before it returns (or before it calls the port):
//   1 readPin leaves a register the caller preserves changed (built with
//     that register kept from the compiler, so nothing saves it)
//   2 (sound) readPin uses it and says so, so that it is saved and restored
//   3 readKey returns with the direction flag set
//   4 (sound) readKey sets it and clears it again
//   5 readPin returns with MMX state left on the x87 stack (no EMMS)
//   6 (sound) readPin uses MMX and ends with EMMS
//   7 readPin calls the port's read with MMX state on the x87 stack
//   8 readPin leaves the rounding mode changed
//   9 (sound) readPin changes the rounding mode and restores it
//  10 the library sets flush-to-zero and denormals-are-zero as it is loaded
//  11 (sound) the library sets them while it is loaded and restores them
//  12 readPin calls the port's read with the stack misaligned
//  13 (sound) readPin calls the port's read through the same kind of thunk,
//     aligned
//  14 readPin leaves the x87 precision changed (its twin is 9's kind)

#include <cfenv>
#include <cstdint>

#include "broken_plugin.h"

#ifndef DORVELNIX_EXECUTION_FAULT
#error "choose a fault with DORVELNIX_EXECUTION_FAULT"
#endif

// Thunks that call a port read with the stack as the convention wants it
// (aligned), or off it by a few bytes (misaligned): a plug-in with
// assembly of its own that gets it wrong.
using PortRead = std::int32_t(DORVELNIX_CALL *)(void *, char *, std::int32_t, std::int32_t);
extern "C" std::int32_t DORVELNIX_CALL dorvelnixAlignedRead(PortRead, void *, char *, std::int32_t,
                                                            std::int32_t);
extern "C" std::int32_t DORVELNIX_CALL dorvelnixMisalignedRead(PortRead, void *, char *, std::int32_t,
                                                               std::int32_t);

#if defined(__x86_64__) && !defined(_WIN32)
asm(R"(
    .macro THUNK name, room
    .text
    .globl \name
    .hidden \name
    .type \name, @function
\name:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movl %ecx, %edx
    movl %r8d, %ecx
    subq $\room, %rsp
    callq *%rax
    addq $\room, %rsp
    ret
    .size \name, .-\name
    .endm
    THUNK dorvelnixAlignedRead, 8
    THUNK dorvelnixMisalignedRead, 16
    .purgem THUNK
)");
#elif defined(__x86_64__)
asm(R"(
    .macro THUNK name, room
    .text
    .globl \name
\name:
    movq %rcx, %rax
    movq %rdx, %rcx
    movq %r8, %rdx
    movl %r9d, %r8d
    movl 40(%rsp), %r9d
    subq $\room, %rsp
    callq *%rax
    addq $\room, %rsp
    ret
    .endm
    THUNK dorvelnixAlignedRead, 40
    THUNK dorvelnixMisalignedRead, 48
    .purgem THUNK
)");
#elif defined(__i386__)
#if defined(_WIN32)
#define DORVELNIX_THUNKS "THUNK _dorvelnixAlignedRead, 12, 32\n THUNK _dorvelnixMisalignedRead, 2, 22\n"
#else
#define DORVELNIX_THUNKS "THUNK dorvelnixAlignedRead, 12, 32\n THUNK dorvelnixMisalignedRead, 4, 24\n"
#endif
// `room` bytes below the return address, then the four arguments: each of
// them lies `from` bytes above the stack pointer in turn.
asm(R"(
    .macro THUNK name, room, from
    .text
    .globl \name
\name:
    subl $\room, %esp
    pushl \from(%esp)
    pushl \from(%esp)
    pushl \from(%esp)
    pushl \from(%esp)
    movl \from(%esp), %eax
    call *%eax
    addl $(16 + \room), %esp
    ret
    .endm
)" DORVELNIX_THUNKS R"(
    .purgem THUNK
)");
#endif

namespace {

constexpr int kFault = DORVELNIX_EXECUTION_FAULT;

std::uint32_t mxcsr() {
    std::uint32_t value = 0;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value;
}

void setMxcsr(std::uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value)); }

constexpr std::uint32_t kFlushToZeroAndDenormalsAreZero = 0x8040;
// The x87 control word's bit between double and extended precision.
constexpr std::uint16_t kX87DoublePrecision = 0x0100;

// Runs as the library is loaded.
struct AtLoad {
    AtLoad() {
        if (kFault == 10) {
            setMxcsr(mxcsr() | kFlushToZeroAndDenormalsAreZero);
        } else if (kFault == 11) {
            const std::uint32_t before = mxcsr();
            setMxcsr(before | kFlushToZeroAndDenormalsAreZero);
            setMxcsr(before);
        }
    }
} atLoad;

// No compiler here keeps a value in an MMX register, nor is told to.
void useMmx() { asm volatile("pxor %mm0, %mm0"); }
void endMmx() { asm volatile("emms"); }

// The port's read through a thunk: the other operations go straight on.
std::int32_t DORVELNIX_CALL thunkRead(void *h, char *byte, std::int32_t count, std::int32_t timeout) {
    const dorvelnix::broken::Relay &relay = dorvelnix::broken::relayOf(h);
    return (kFault == 12 ? dorvelnixMisalignedRead : dorvelnixAlignedRead)(relay.ops->read, relay.handle,
                                                                           byte, count, timeout);
}
const PortOps kThunkPort = {dorvelnix::broken::RelayPort::open, dorvelnix::broken::RelayPort::close,
                            thunkRead, dorvelnix::broken::RelayPort::write,
                            dorvelnix::broken::RelayPort::flush};

// Before each read of the port.
void beforeRead(std::int32_t) {
    if (kFault == 7) {
        useMmx();
    }
}

std::int16_t DORVELNIX_CALL readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    if (kFault == 7) {
        dorvelnix::broken::noteReadTimeout = beforeRead;
    }
    std::int16_t read = 0;
    if (kFault == 7) {
        read = dorvelnix::broken::readPinThroughRelay(record, buffer, mode);
    } else if (kFault == 12 || kFault == 13) {
        dorvelnix::broken::Relay relay{record->portHandle, record->portOps, record, mode};
        read = dorvelnix::broken::onShadow(record, &relay, &kThunkPort, dorvelnix::keypad::readPin, buffer,
                                           mode);
    } else {
        read = dorvelnix::keypad::readPin(record, buffer, mode);
    }
    switch (kFault) {
        case 1:
#if defined(__x86_64__)
            asm volatile("xorl %%ebx, %%ebx" : : : "memory");
#else
            asm volatile("xorl %%esi, %%esi" : : : "memory");
#endif
            break;
        case 2:
#if defined(__x86_64__)
            asm volatile("xorl %%ebx, %%ebx" : : : "rbx", "memory");
#else
            asm volatile("xorl %%esi, %%esi" : : : "esi", "memory");
#endif
            break;
        case 5:
            useMmx();
            break;
        case 6:
            useMmx();
            endMmx();
            break;
        case 8:
            std::fesetround(FE_UPWARD);
            break;
        case 9: {
            const int before = std::fegetround();
            std::fesetround(FE_UPWARD);
            std::fesetround(before);
            break;
        }
        case 14: {
            std::uint16_t control = 0;
            asm volatile("fnstcw %0" : "=m"(control));
            control = static_cast<std::uint16_t>(control ^ kX87DoublePrecision);
            asm volatile("fldcw %0" : : "m"(control));
            break;
        }
        default:
            break;
    }
    return read;
}

char DORVELNIX_CALL readKey(DeviceRecord *record) {
    const char key = dorvelnix::keypad::readKey(record);
    if (kFault == 3) {
        asm volatile("std" : : : "memory");
    } else if (kFault == 4) {
        asm volatile("std\n\tcld" : : : "memory");
    }
    return key;
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) {
        record.readPin = readPin;
        record.readKey = readKey;
    });
}
