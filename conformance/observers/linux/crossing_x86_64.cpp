// The trampolines of the x86-64 System V calling convention (crossing.h):
// a callee preserves rbx, rbp and r12-r15, the stack pointer, MXCSR's and
// the x87 unit's control bits, and returns with the direction flag clear
// and the x87 stack empty; a call is made with the stack 16-byte aligned.
//
// dorvelnix_cross(Frame *) pushes the host's preserved registers (the
// unwind table says where, so that an exception can pass), records the
// floating-point state and the stack pointer, loads the marked values,
// calls, and pushes what came back wherever the stack then is; the frame
// is found again through dorvelnix_crossing_frame(), which preserves the
// callee's registers as any function does. The host's floating-point state
// and registers are put back from the frame and the pushes.
//
// A gate (dorvelnix_port_gate_*) is a port slot the plug-in calls: it
// records the stack pointer at the call, the flags and the floating-point
// state for dorvelnix_port_entered(), which judges them and names the
// host's function, and runs that on a stack aligned for it.
#if defined(__x86_64__) && !defined(_WIN32)

asm(R"(
    # The vector registers the convention lets a call change, cleared.
    .macro clear_vector_registers
    xorps %xmm0, %xmm0
    xorps %xmm1, %xmm1
    xorps %xmm2, %xmm2
    xorps %xmm3, %xmm3
    xorps %xmm4, %xmm4
    xorps %xmm5, %xmm5
    xorps %xmm6, %xmm6
    xorps %xmm7, %xmm7
    xorps %xmm8, %xmm8
    xorps %xmm9, %xmm9
    xorps %xmm10, %xmm10
    xorps %xmm11, %xmm11
    xorps %xmm12, %xmm12
    xorps %xmm13, %xmm13
    xorps %xmm14, %xmm14
    xorps %xmm15, %xmm15
    .endm
    .text
    .globl dorvelnix_cross
    .hidden dorvelnix_cross
    .type dorvelnix_cross, @function
    .p2align 4
dorvelnix_cross:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    pushq %rbx
    .cfi_def_cfa_offset 24
    .cfi_offset %rbx, -24
    pushq %r12
    .cfi_def_cfa_offset 32
    .cfi_offset %r12, -32
    pushq %r13
    .cfi_def_cfa_offset 40
    .cfi_offset %r13, -40
    pushq %r14
    .cfi_def_cfa_offset 48
    .cfi_offset %r14, -48
    pushq %r15
    .cfi_def_cfa_offset 56
    .cfi_offset %r15, -56
    subq $8, %rsp
    .cfi_def_cfa_offset 64
    fxsave 368(%rdi)
    clear_vector_registers
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    movq %rsp, 176(%rdi)
    movq 48(%rdi), %rbx
    movq 56(%rdi), %rbp
    movq 64(%rdi), %r12
    movq 72(%rdi), %r13
    movq 80(%rdi), %r14
    movq 88(%rdi), %r15
    movq 0(%rdi), %rax
    movq 16(%rdi), %rsi
    movq 24(%rdi), %rdx
    movq 32(%rdi), %rcx
    movq 8(%rdi), %rdi
    callq *%rax
    pushq %rax
    pushfq
    pushq %r15
    pushq %r14
    pushq %r13
    pushq %r12
    pushq %rbp
    pushq %rbx
    cld
    movq %rsp, %rbx
    andq $-16, %rsp
    callq dorvelnix_crossing_frame
    movq 0(%rbx), %rcx
    movq %rcx, 112(%rax)
    movq 8(%rbx), %rcx
    movq %rcx, 120(%rax)
    movq 16(%rbx), %rcx
    movq %rcx, 128(%rax)
    movq 24(%rbx), %rcx
    movq %rcx, 136(%rax)
    movq 32(%rbx), %rcx
    movq %rcx, 144(%rax)
    movq 40(%rbx), %rcx
    movq %rcx, 152(%rax)
    movq 48(%rbx), %rcx
    movq %rcx, 192(%rax)
    movq 56(%rbx), %rcx
    movq %rcx, 40(%rax)
    leaq 64(%rbx), %rcx
    movq %rcx, 184(%rax)
    fxsave 880(%rax)
    fxrstor 368(%rax)
    movq 176(%rax), %rsp
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size dorvelnix_cross, .-dorvelnix_cross

    .macro DORVELNIX_GATE name, index
    .globl \name
    .hidden \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    andq $-16, %rsp
    subq $544, %rsp
    leaq 16(%rbp), %rax
    movq %rax, 0(%rsp)
    pushfq
    popq %rax
    movq %rax, 8(%rsp)
    movq $\index, 16(%rsp)
    fxsave 32(%rsp)
    cld
    emms
    movq %rsp, %rdi
    callq dorvelnix_port_entered
    movq %rax, %r11
    leaq -32(%rbp), %rsp
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    andq $-16, %rsp
    callq *%r11
    clear_vector_registers
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %esi, %esi
    xorl %edi, %edi
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size \name, .-\name
    .endm

    DORVELNIX_GATE dorvelnix_port_gate_open, 0
    DORVELNIX_GATE dorvelnix_port_gate_close, 1
    DORVELNIX_GATE dorvelnix_port_gate_read, 2
    DORVELNIX_GATE dorvelnix_port_gate_write, 3
    DORVELNIX_GATE dorvelnix_port_gate_flush, 4
    .purgem DORVELNIX_GATE
)");

#endif
