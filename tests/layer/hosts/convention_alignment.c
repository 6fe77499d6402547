/* Breaks convention/stack-alignment: readKey called with the stack 8 bytes
 * (x86-64) or 4 bytes (32-bit Linux) past the 16-byte boundary the calling
 * convention promises, by a call of the host's own in assembly. */
#include "layer_host.h"

/* callMisaligned(function, record): calls function(record) with the stack
 * off its boundary, and returns its result. */
char callMisaligned(DorvelnixReadKey function, DeviceRecord *record);

#if defined(__x86_64__) && !defined(_WIN32)
__asm__(
    ".text\n"
    ".globl callMisaligned\n"
    "callMisaligned:\n"
    "    pushq %rbx\n"
    "    subq $8, %rsp\n"
    "    movq %rdi, %rax\n"
    "    movq %rsi, %rdi\n"
    "    callq *%rax\n"
    "    addq $8, %rsp\n"
    "    popq %rbx\n"
    "    ret\n");
#elif defined(__x86_64__) && defined(_WIN32)
__asm__(
    ".text\n"
    ".globl callMisaligned\n"
    "callMisaligned:\n"
    "    pushq %rbx\n"
    "    subq $40, %rsp\n"
    "    movq %rcx, %rax\n"
    "    movq %rdx, %rcx\n"
    "    callq *%rax\n"
    "    addq $40, %rsp\n"
    "    popq %rbx\n"
    "    ret\n");
#elif defined(__i386__) && !defined(_WIN32)
__asm__(
    ".text\n"
    ".globl callMisaligned\n"
    "callMisaligned:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    andl $-16, %esp\n"
    "    subl $8, %esp\n"
    "    pushl 12(%ebp)\n"
    "    call *8(%ebp)\n"
    "    movl %ebp, %esp\n"
    "    popl %ebp\n"
    "    ret\n");
#endif

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    SoundPort port = {"12\r", 0};
    DeviceRecord *record = completedRecord(&loaded, &port, &soundPortOps);
    readEntry(record, 2);
    if (callMisaligned(record->readKey, record) != '1') {
        return 3;
    }
    unloadLibrary(&loaded);
    return 0;
}
