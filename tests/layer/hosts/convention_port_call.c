/* Breaks convention/port-call: a read that leaves a register changed which
 * the calling convention has it keep for its caller (rbx on x86-64, edi on
 * 32-bit x86), behind the compiler's back. */
#include "layer_host.h"

static int32_t DORVELNIX_CALL readAndClobber(void *handle, char *byte, int32_t count, int32_t timeout) {
    const int32_t result = soundRead(handle, byte, count, timeout);
#if defined(__x86_64__)
    __asm__ volatile("movq $7, %%rbx" ::: "memory");
#elif defined(__i386__)
    __asm__ volatile("movl $7, %%edi" ::: "memory");
#endif
    return result;
}

int main(int argc, char **argv) {
    LoadedLibrary loaded = loadLibraryOf(argc, argv);
    const PortOps ops = {soundOpen, soundClose, readAndClobber, soundWrite, soundFlush};
    SoundPort sound = {"12\r", 0};
    SoundPort broken = {"12\r", 0};
    readEntry(completedRecord(&loaded, &sound, &soundPortOps), 2);
    readEntry(completedRecord(&loaded, &broken, &ops), 2);
    unloadLibrary(&loaded);
    return 0;
}
