/*
 * pin_host: a minimal host for a PIN pad plug-in, written from dorvelnix.h
 * alone. It loads the plug-in by its path, lends it a serial port, reads
 * one PIN in mode 1 and prints how many characters it has; never the PIN.
 *
 *   pin_host PLUGIN DEVICE
 *   pin_host ./libdorvelnix.so /dev/ttyUSB0
 *   pin_host dorvelnix.dll COM3            (or \\.\pipe\NAME, see simulate --pipe)
 *
 * The port's read time-out is in tenths of a second: the plug-in's 60 waits
 * 6 s, 999 waits 99.9 s. The port operations are DORVELNIX_CALL, the
 * boundary's calling convention, whatever this program's default is. Exit
 * status 0 when an entry was read, 1 otherwise.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* CRTSCTS, where the C library has it */
#endif

#include <stdio.h>
#include <string.h>

#include "dorvelnix.h"

#if defined(_WIN32)
#include <windows.h>
typedef HANDLE Line;
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
typedef int Line;
#endif

/* The port the host lends the plug-in: its record's portHandle. */
typedef struct {
    const char *device;
    Line line;
} Port;

#if defined(_WIN32)
static int32_t DORVELNIX_CALL portOpen(void *handle, int32_t selector) {
    Port *port = handle;
    DCB line;
    (void)selector;
    port->line = CreateFileA(port->device, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (port->line == INVALID_HANDLE_VALUE) {
        return -1;
    }
    memset(&line, 0, sizeof line);
    line.DCBlength = sizeof line;
    /* A COM port runs raw 8N1 at 9600 baud; a pipe has no line to set. */
    if (GetCommState(port->line, &line)) {
        line.BaudRate = CBR_9600;
        line.ByteSize = 8;
        line.Parity = NOPARITY;
        line.StopBits = ONESTOPBIT;
        line.fBinary = TRUE;
        line.fOutxCtsFlow = line.fOutxDsrFlow = line.fOutX = line.fInX = FALSE;
        line.fDtrControl = DTR_CONTROL_ENABLE;
        line.fRtsControl = RTS_CONTROL_ENABLE;
        SetCommState(port->line, &line);
    }
    return 0;
}

static int32_t DORVELNIX_CALL portClose(void *handle) { return CloseHandle(((Port *)handle)->line) ? 0 : -1; }

static int32_t DORVELNIX_CALL portRead(void *handle, char *byte, int32_t count, int32_t timeout) {
    HANDLE port = ((Port *)handle)->line;
    DWORD got = 0, waiting = 0, waited;
    COMMTIMEOUTS timeouts;
    memset(&timeouts, 0, sizeof timeouts);
    timeouts.ReadTotalTimeoutConstant = (DWORD)timeout * 100;
    if (!SetCommTimeouts(port, &timeouts)) {
        /* A pipe: wait for a byte to be there, as a COM port's time-out does. */
        for (waited = 0; PeekNamedPipe(port, NULL, 0, NULL, &waiting, NULL) && waiting == 0; waited += 10) {
            if (waited >= (DWORD)timeout * 100) {
                return 0;
            }
            Sleep(10);
        }
    }
    return ReadFile(port, byte, (DWORD)count, &got, NULL) ? (int32_t)got : -1;
}

static int32_t DORVELNIX_CALL portWrite(void *handle, const char *bytes, int32_t count) {
    DWORD put = 0;
    return WriteFile(((Port *)handle)->line, bytes, (DWORD)count, &put, NULL) ? (int32_t)put : -1;
}

static int32_t DORVELNIX_CALL portFlush(void *handle) {
    HANDLE port = ((Port *)handle)->line;
    FlushFileBuffers(port);
    PurgeComm(port, PURGE_RXCLEAR); /* a pipe has no input to purge */
    return 0;
}

static void *loadAddDevice(const char *path, DorvelnixAddDevice *addDevice) {
    HMODULE library = LoadLibraryA(path);
    FARPROC symbol = library != NULL ? GetProcAddress(library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
    /* One function pointer type into another, without a cast ISO C warns about. */
    memcpy(addDevice, &symbol, sizeof *addDevice);
    return library;
}

#else
static int32_t DORVELNIX_CALL portOpen(void *handle, int32_t selector) {
    Port *port = handle;
    struct termios line;
    (void)selector;
    port->line = open(port->device, O_RDWR | O_NOCTTY);
    if (port->line < 0 || tcgetattr(port->line, &line) != 0) {
        return -1;
    }
    /* Raw 8N1 at 9600 baud, no flow control, no byte with a meaning. */
    line.c_iflag = 0;
    line.c_oflag = 0;
    line.c_lflag = 0;
    line.c_cflag &= (tcflag_t) ~(CSIZE | PARENB | CSTOPB);
#if defined(CRTSCTS)
    line.c_cflag &= (tcflag_t)~CRTSCTS;
#endif
    line.c_cflag |= CS8 | CLOCAL | CREAD;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    return tcsetattr(port->line, TCSANOW, &line) == 0 ? 0 : -1;
}

static int32_t DORVELNIX_CALL portClose(void *handle) { return close(((Port *)handle)->line) == 0 ? 0 : -1; }

static int32_t DORVELNIX_CALL portRead(void *handle, char *byte, int32_t count, int32_t timeout) {
    struct pollfd ready;
    ready.fd = ((Port *)handle)->line;
    ready.events = POLLIN;
    if (poll(&ready, 1, timeout * 100) != 1) {
        return 0; /* silent past the time-out, or a failure: the plug-in tells no difference */
    }
    return (int32_t)read(ready.fd, byte, (size_t)count);
}

static int32_t DORVELNIX_CALL portWrite(void *handle, const char *bytes, int32_t count) {
    return (int32_t)write(((Port *)handle)->line, bytes, (size_t)count);
}

static int32_t DORVELNIX_CALL portFlush(void *handle) {
    /* Let the start command go out, then drop keys typed before it. */
    tcdrain(((Port *)handle)->line);
    return tcflush(((Port *)handle)->line, TCIFLUSH);
}

static void *loadAddDevice(const char *path, DorvelnixAddDevice *addDevice) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    void *symbol = library != NULL ? dlsym(library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
    /* ISO C has no conversion from an object pointer to a function pointer;
     * copying the bytes is clean with -pedantic and right where dlsym is. */
    memcpy(addDevice, &symbol, sizeof *addDevice);
    return library;
}
#endif

/* Overwrites the entry in a way the compiler may not leave out. */
static void wipe(char *bytes, size_t size) {
    volatile char *cursor = bytes;
    while (size-- > 0) {
        *cursor++ = 0;
    }
}

int main(int argc, char **argv) {
    static const PortOps ops = {portOpen, portClose, portRead, portWrite, portFlush};
    Port port;
    DorvelnixAddDevice addDevice = NULL;
    DeviceRecord *record;
    char entry[DORVELNIX_ENTRY_CAPACITY];
    int16_t result;

    if (argc != 3) {
        fprintf(stderr, "usage: %s PLUGIN DEVICE\n", argv[0]);
        return 2;
    }
    if (loadAddDevice(argv[1], &addDevice) == NULL || addDevice == NULL) {
        fprintf(stderr, "%s: cannot load %s or find %s in it\n", argv[0], argv[1],
                DORVELNIX_ADD_DEVICE_SYMBOL);
        return 1;
    }
    record = addDevice();
    if (record == NULL || strcmp(record->getDeviceType(), DORVELNIX_DEVICE_TYPE) != 0) {
        fprintf(stderr, "%s: no PIN pad record from %s\n", argv[0], argv[1]);
        return 1;
    }
    port.device = argv[2];
    record->portHandle = &port;
    record->portOps = &ops;

    result = record->readPin(record, entry, DORVELNIX_MODE_1);
    /* The PIN would go to whoever needs it, here to nobody; then it is wiped. */
    wipe(entry, sizeof entry);
    if (result < 0) {
        printf("readPin failed: %d\n", result);
        return 1;
    }
    printf("readPin: %d characters\n", result);
    return 0;
}
