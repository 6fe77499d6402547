// The trampolines of the i386 System V calling convention (crossing.h): a
// callee preserves ebx, esi, edi and ebp, the stack pointer (the caller
// removes the arguments), MXCSR's and the x87 unit's control bits, and
// returns with the direction flag clear and the x87 stack empty; a call is
// made with the stack 16-byte aligned. How the trampolines work is told in
// crossing_x86_64.cpp; here the arguments go on the stack.
#if defined(__i386__) && !defined(_WIN32)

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
    .endm
    .text
    .globl dorvelnix_cross
    .hidden dorvelnix_cross
    .type dorvelnix_cross, @function
    .p2align 4
dorvelnix_cross:
    .cfi_startproc
    pushl %ebp
    .cfi_def_cfa_offset 8
    .cfi_offset %ebp, -8
    pushl %ebx
    .cfi_def_cfa_offset 12
    .cfi_offset %ebx, -12
    pushl %esi
    .cfi_def_cfa_offset 16
    .cfi_offset %esi, -16
    pushl %edi
    .cfi_def_cfa_offset 20
    .cfi_offset %edi, -20
    movl 20(%esp), %eax
    subl $28, %esp
    .cfi_def_cfa_offset 48
    fxsave 368(%eax)
    clear_vector_registers
    xorl %edx, %edx
    movl 8(%eax), %ecx
    movl %ecx, 0(%esp)
    movl 16(%eax), %ecx
    movl %ecx, 4(%esp)
    movl 24(%eax), %ecx
    movl %ecx, 8(%esp)
    movl 32(%eax), %ecx
    movl %ecx, 12(%esp)
    movl %esp, 176(%eax)
    movl 48(%eax), %ebx
    movl 56(%eax), %esi
    movl 64(%eax), %edi
    movl 72(%eax), %ebp
    movl 0(%eax), %eax
    call *%eax
    pushl %eax
    pushfl
    pushl %ebp
    pushl %edi
    pushl %esi
    pushl %ebx
    cld
    movl %esp, %ebx
    andl $-16, %esp
    call dorvelnix_crossing_frame
    movl 0(%ebx), %ecx
    movl %ecx, 112(%eax)
    movl 4(%ebx), %ecx
    movl %ecx, 120(%eax)
    movl 8(%ebx), %ecx
    movl %ecx, 128(%eax)
    movl 12(%ebx), %ecx
    movl %ecx, 136(%eax)
    movl 16(%ebx), %ecx
    movl %ecx, 192(%eax)
    movl 20(%ebx), %ecx
    movl %ecx, 40(%eax)
    leal 24(%ebx), %ecx
    movl %ecx, 184(%eax)
    fxsave 880(%eax)
    fxrstor 368(%eax)
    movl 176(%eax), %esp
    addl $28, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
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
    pushl %ebp
    .cfi_def_cfa_offset 8
    .cfi_offset %ebp, -8
    movl %esp, %ebp
    .cfi_def_cfa_register %ebp
    andl $-16, %esp
    subl $544, %esp
    leal 8(%ebp), %eax
    movl %eax, 16(%esp)
    pushfl
    popl %eax
    movl %eax, 20(%esp)
    movl $\index, 24(%esp)
    fxsave 32(%esp)
    cld
    emms
    leal 16(%esp), %eax
    movl %eax, 0(%esp)
    call dorvelnix_port_entered
    movl 8(%ebp), %ecx
    movl %ecx, 0(%esp)
    movl 12(%ebp), %ecx
    movl %ecx, 4(%esp)
    movl 16(%ebp), %ecx
    movl %ecx, 8(%esp)
    movl 20(%ebp), %ecx
    movl %ecx, 12(%esp)
    call *%eax
    clear_vector_registers
    xorl %ecx, %ecx
    xorl %edx, %edx
    movl %ebp, %esp
    popl %ebp
    .cfi_def_cfa %esp, 4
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
