#include "layer/convention.h"

// The trampolines: each saves the callee-saved registers, puts canaries in
// them, calls the function with the four arguments (aligned as the ABI
// asks), and then records which canary changed and whether the stack pointer
// came back, restores both and returns the function's result.
#if defined(__x86_64__) && !defined(_WIN32)
#define DORVELNIX_LAYER_TRAMPOLINE 1
// System V: rbx, rbp, r12-r15 are the callee's to keep. rbp holds the frame.
__asm__(R"(
    .text
    .globl dorvelnix_layer_checked_call
    .hidden dorvelnix_layer_checked_call
    .type dorvelnix_layer_checked_call, @function
dorvelnix_layer_checked_call:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %r9
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %rcx
    movabsq $0x5a5a5a5a5a5a0001, %rbx
    movabsq $0x5a5a5a5a5a5a0002, %r12
    movabsq $0x5a5a5a5a5a5a0003, %r13
    movabsq $0x5a5a5a5a5a5a0004, %r14
    movabsq $0x5a5a5a5a5a5a0005, %r15
    callq *%rax
    xorl %ecx, %ecx
    movabsq $0x5a5a5a5a5a5a0001, %rdx
    cmpq %rdx, %rbx
    je 1f
    orl $1, %ecx
1:  movabsq $0x5a5a5a5a5a5a0002, %rdx
    cmpq %rdx, %r12
    je 2f
    orl $2, %ecx
2:  movabsq $0x5a5a5a5a5a5a0003, %rdx
    cmpq %rdx, %r13
    je 3f
    orl $4, %ecx
3:  movabsq $0x5a5a5a5a5a5a0004, %rdx
    cmpq %rdx, %r14
    je 4f
    orl $8, %ecx
4:  movabsq $0x5a5a5a5a5a5a0005, %rdx
    cmpq %rdx, %r15
    je 5f
    orl $16, %ecx
5:  leaq -48(%rbp), %rdx
    cmpq %rdx, %rsp
    je 6f
    orl $0x80000000, %ecx
    movq %rdx, %rsp
6:  popq %r9
    movl %ecx, (%r9)
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size dorvelnix_layer_checked_call, .-dorvelnix_layer_checked_call
)");
#elif defined(__x86_64__) && defined(_WIN32)
#define DORVELNIX_LAYER_TRAMPOLINE 1
// Windows x64: rbx, rbp, rdi, rsi, r12-r15 are the callee's to keep (and
// xmm6-xmm15, not judged here); the callee gets 32 bytes of shadow space.
__asm__(R"(
    .text
    .globl dorvelnix_layer_checked_call
dorvelnix_layer_checked_call:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rbx
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $40, %rsp
    movq %rcx, %rax
    movq %rdx, %rcx
    movq %r8, %rdx
    movq %r9, %r8
    movq 48(%rbp), %r9
    movabsq $0x5a5a5a5a5a5a0001, %rbx
    movabsq $0x5a5a5a5a5a5a0002, %r12
    movabsq $0x5a5a5a5a5a5a0003, %r13
    movabsq $0x5a5a5a5a5a5a0004, %r14
    movabsq $0x5a5a5a5a5a5a0005, %r15
    movabsq $0x5a5a5a5a5a5a0006, %rsi
    movabsq $0x5a5a5a5a5a5a0007, %rdi
    callq *%rax
    xorl %r10d, %r10d
    movabsq $0x5a5a5a5a5a5a0001, %r11
    cmpq %r11, %rbx
    je 1f
    orl $1, %r10d
1:  movabsq $0x5a5a5a5a5a5a0002, %r11
    cmpq %r11, %r12
    je 2f
    orl $2, %r10d
2:  movabsq $0x5a5a5a5a5a5a0003, %r11
    cmpq %r11, %r13
    je 3f
    orl $4, %r10d
3:  movabsq $0x5a5a5a5a5a5a0004, %r11
    cmpq %r11, %r14
    je 4f
    orl $8, %r10d
4:  movabsq $0x5a5a5a5a5a5a0005, %r11
    cmpq %r11, %r15
    je 5f
    orl $16, %r10d
5:  movabsq $0x5a5a5a5a5a5a0006, %r11
    cmpq %r11, %rsi
    je 6f
    orl $32, %r10d
6:  movabsq $0x5a5a5a5a5a5a0007, %r11
    cmpq %r11, %rdi
    je 7f
    orl $64, %r10d
7:  leaq -96(%rbp), %r11
    cmpq %r11, %rsp
    je 8f
    orl $0x80000000, %r10d
8:  movq 56(%rbp), %r11
    movl %r10d, (%r11)
    leaq -56(%rbp), %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbx
    popq %rbp
    ret
)");
#elif defined(__i386__)
#define DORVELNIX_LAYER_TRAMPOLINE 1
// cdecl: ebx, esi, edi, ebp are the callee's to keep, and the caller takes
// the arguments off the stack (a callee that does, as stdcall's do, moves
// the stack pointer). The call is made with the stack 16-byte aligned.
#if defined(_WIN32)
#define DORVELNIX_LAYER_SYMBOL "_dorvelnix_layer_checked_call"
#define DORVELNIX_LAYER_SYMBOL_TYPE ""
#else
#define DORVELNIX_LAYER_SYMBOL "dorvelnix_layer_checked_call"
#define DORVELNIX_LAYER_SYMBOL_TYPE \
    "    .hidden dorvelnix_layer_checked_call\n    .type dorvelnix_layer_checked_call, @function\n"
#endif
__asm__(
    "    .text\n"
    "    .globl " DORVELNIX_LAYER_SYMBOL "\n" DORVELNIX_LAYER_SYMBOL_TYPE DORVELNIX_LAYER_SYMBOL
    ":\n"
    R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $4, %esp
    andl $-16, %esp
    subl $16, %esp
    movl 12(%ebp), %eax
    movl %eax, 0(%esp)
    movl 16(%ebp), %eax
    movl %eax, 4(%esp)
    movl 20(%ebp), %eax
    movl %eax, 8(%esp)
    movl 24(%ebp), %eax
    movl %eax, 12(%esp)
    movl %esp, -16(%ebp)
    movl 8(%ebp), %eax
    movl $0x5a5a0001, %ebx
    movl $0x5a5a0002, %esi
    movl $0x5a5a0003, %edi
    call *%eax
    xorl %ecx, %ecx
    cmpl $0x5a5a0001, %ebx
    je 1f
    orl $1, %ecx
1:  cmpl $0x5a5a0002, %esi
    je 2f
    orl $2, %ecx
2:  cmpl $0x5a5a0003, %edi
    je 3f
    orl $4, %ecx
3:  cmpl -16(%ebp), %esp
    je 4f
    orl $0x80000000, %ecx
4:  movl 28(%ebp), %edx
    movl %ecx, (%edx)
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");
#endif

#ifdef DORVELNIX_LAYER_TRAMPOLINE
extern "C" std::intptr_t dorvelnix_layer_checked_call(const void *function, std::uintptr_t a0,
                                                      std::uintptr_t a1, std::uintptr_t a2, std::uintptr_t a3,
                                                      std::uint32_t *broken);
#endif

namespace dorvelnix::layer {
namespace {

#if defined(__x86_64__) && !defined(_WIN32)
constexpr const char *kRegisters[] = {"rbx", "r12", "r13", "r14", "r15"};
#elif defined(__x86_64__)
constexpr const char *kRegisters[] = {"rbx", "r12", "r13", "r14", "r15", "rsi", "rdi"};
#elif defined(__i386__)
constexpr const char *kRegisters[] = {"ebx", "esi", "edi"};
#else
constexpr const char *kRegisters[] = {""};
#endif

}  // namespace

bool conventionChecked() {
#ifdef DORVELNIX_LAYER_TRAMPOLINE
    return true;
#else
    return false;
#endif
}

std::int32_t conventionCheckedCall(const void *function, std::uintptr_t a0, std::uintptr_t a1,
                                   std::uintptr_t a2, std::uintptr_t a3, std::uint32_t &broken) {
    broken = 0;
#ifdef DORVELNIX_LAYER_TRAMPOLINE
    return static_cast<std::int32_t>(dorvelnix_layer_checked_call(function, a0, a1, a2, a3, &broken));
#else
    (void)function, (void)a0, (void)a1, (void)a2, (void)a3;
    return 0;
#endif
}

std::size_t callAlignment() {
#if defined(__i386__) && defined(_WIN32)
    return 4;
#else
    return 16;
#endif
}

std::size_t callMisalignment(const void *callFrame) {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(callFrame) % callAlignment());
}

std::string brokenRegisters(std::uint32_t broken) {
    std::string names;
    for (std::size_t i = 0; i < sizeof kRegisters / sizeof kRegisters[0]; ++i) {
        if ((broken & (1u << i)) != 0) {
            names += (names.empty() ? "" : ", ") + std::string(kRegisters[i]);
        }
    }
    if ((broken & kStackMoved) != 0) {
        names += (names.empty() ? "" : ", ") + std::string("the stack pointer");
    }
    return names;
}

}  // namespace dorvelnix::layer
