// The trampolines of the 64-bit Windows calling convention (crossing.h): a
// callee preserves rbx, rbp, rdi, rsi, r12-r15 and xmm6-xmm15, the stack
// pointer, MXCSR's and the x87 unit's control bits, and returns with the
// direction flag clear and the x87 stack empty; a call is made with the
// stack 16-byte aligned and 32 bytes of home space above the return
// address. How the trampolines work is told in ../linux/crossing_x86_64.cpp;
// here the unwind data is the system's, so that an exception or a crash in
// the plug-in can be dispatched through them.
// dorvelnix_crossing_frame() reads a thread-local variable through the C
// runtime's emulation, whose calls reach a few hundred bytes deep: it is
// called 2 KiB below where the callee returned, less than a page (so that
// the guard page is met in turn), to leave the callee's last frames as it
// wrote them for the search of the entry (call_stack.h).
#if defined(__x86_64__) && defined(_WIN32)

asm(R"(
    # The vector registers the convention lets a call change, cleared.
    .macro clear_vector_registers
    xorps %xmm0, %xmm0
    xorps %xmm1, %xmm1
    xorps %xmm2, %xmm2
    xorps %xmm3, %xmm3
    xorps %xmm4, %xmm4
    xorps %xmm5, %xmm5
    .endm
    .text
    .globl dorvelnix_cross
    .def dorvelnix_cross; .scl 2; .type 32; .endef
    .p2align 4
    .seh_proc dorvelnix_cross
dorvelnix_cross:
    pushq %rbp
    .seh_pushreg %rbp
    pushq %rbx
    .seh_pushreg %rbx
    pushq %rdi
    .seh_pushreg %rdi
    pushq %rsi
    .seh_pushreg %rsi
    pushq %r12
    .seh_pushreg %r12
    pushq %r13
    .seh_pushreg %r13
    pushq %r14
    .seh_pushreg %r14
    pushq %r15
    .seh_pushreg %r15
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    fxsave 368(%rcx)
    clear_vector_registers
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    movq %rsp, 176(%rcx)
    movdqu 208(%rcx), %xmm6
    movdqu 224(%rcx), %xmm7
    movdqu 240(%rcx), %xmm8
    movdqu 256(%rcx), %xmm9
    movdqu 272(%rcx), %xmm10
    movdqu 288(%rcx), %xmm11
    movdqu 304(%rcx), %xmm12
    movdqu 320(%rcx), %xmm13
    movdqu 336(%rcx), %xmm14
    movdqu 352(%rcx), %xmm15
    movq 48(%rcx), %rbx
    movq 56(%rcx), %rbp
    movq 64(%rcx), %rdi
    movq 72(%rcx), %rsi
    movq 80(%rcx), %r12
    movq 88(%rcx), %r13
    movq 96(%rcx), %r14
    movq 104(%rcx), %r15
    movq 0(%rcx), %rax
    movq 16(%rcx), %rdx
    movq 24(%rcx), %r8
    movq 32(%rcx), %r9
    movq 8(%rcx), %rcx
    callq *%rax
    pushq %rax
    pushfq
    pushq %r15
    pushq %r14
    pushq %r13
    pushq %r12
    pushq %rsi
    pushq %rdi
    pushq %rbp
    pushq %rbx
    cld
    movq %rsp, %rbx
    andq $-16, %rsp
    subq $2048, %rsp
    subq $32, %rsp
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
    movq %rcx, 160(%rax)
    movq 56(%rbx), %rcx
    movq %rcx, 168(%rax)
    movq 64(%rbx), %rcx
    movq %rcx, 192(%rax)
    movq 72(%rbx), %rcx
    movq %rcx, 40(%rax)
    leaq 80(%rbx), %rcx
    movq %rcx, 184(%rax)
    fxsave 880(%rax)
    fxrstor 368(%rax)
    movq 176(%rax), %rsp
    addq $40, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rsi
    popq %rdi
    popq %rbx
    popq %rbp
    ret
    .seh_endproc

    .macro DORVELNIX_GATE name, index
    .globl \name
    .def \name; .scl 2; .type 32; .endef
    .p2align 4
    .seh_proc \name
\name:
    pushq %rbp
    .seh_pushreg %rbp
    movq %rsp, %rbp
    .seh_setframe %rbp, 0
    .seh_endprologue
    movq %rcx, 16(%rbp)
    movq %rdx, 24(%rbp)
    movq %r8, 32(%rbp)
    movq %r9, 40(%rbp)
    andq $-16, %rsp
    subq $576, %rsp
    leaq 16(%rbp), %rax
    movq %rax, 32(%rsp)
    pushfq
    popq %rax
    movq %rax, 40(%rsp)
    movq $\index, 48(%rsp)
    fxsave 64(%rsp)
    cld
    emms
    leaq 32(%rsp), %rcx
    callq dorvelnix_port_entered
    movq 16(%rbp), %rcx
    movq 24(%rbp), %rdx
    movq 32(%rbp), %r8
    movq 40(%rbp), %r9
    movq %rbp, %rsp
    andq $-16, %rsp
    subq $32, %rsp
    callq *%rax
    clear_vector_registers
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    movq %rbp, %rsp
    popq %rbp
    ret
    .seh_endproc
    .endm

    DORVELNIX_GATE dorvelnix_port_gate_open, 0
    DORVELNIX_GATE dorvelnix_port_gate_close, 1
    DORVELNIX_GATE dorvelnix_port_gate_read, 2
    DORVELNIX_GATE dorvelnix_port_gate_write, 3
    DORVELNIX_GATE dorvelnix_port_gate_flush, 4
    .purgem DORVELNIX_GATE
)");

#endif
