/*
 * Plays a scripted port and keeps a compact text log of the calls it receives. Each function in
 * the port table turns its handle back into a HostPort, renders the call as text and passes it to
 * a recorder, which holds back the latest call while equal ones follow. A run reaches the trace
 * once a different call arrives or the trace is asked for. The handle must point to a port set up
 * by hostPortInit.
 */
#include "host_port.h"

#include <stdio.h>
#include <string.h>

static HostPort *portOf(void *portHandle) { return (HostPort *)portHandle; }

static void appendText(HostPort *port, const char *text) {
    const size_t used = strlen(port->trace);
    /* Text that does not fit together with its terminator is dropped whole. */
    if (used + strlen(text) < sizeof port->trace) {
        strcat(port->trace, text);
    }
}

/* Writes the pending run of equal calls into the trace. */
static void flushRun(HostPort *port) {
    char count[16];
    if (port->lastCallRun == 0) {
        return;
    }
    if (port->trace[0] != '\0') {
        appendText(port, " ");
    }
    appendText(port, port->lastCall);
    if (port->lastCallRun > 1) {
        sprintf(count, "x%u", port->lastCallRun);
        appendText(port, count);
    }
    /* Makes a second flush do nothing, so the trace can be asked for repeatedly. */
    port->lastCallRun = 0;
}

static void record(HostPort *port, const char *call) {
    if (port->lastCallRun > 0 && strcmp(port->lastCall, call) == 0) {
        ++port->lastCallRun;
        return;
    }
    flushRun(port);
    /* Not strncpy: mingw-w64 declares it without __cdecl, so a host built
     * with stdcall as its default would call it wrongly. */
    snprintf(port->lastCall, sizeof port->lastCall, "%s", call);
    port->lastCallRun = 1;
}

static int32_t DORVELNIX_CALL portOpen(void *portHandle, int32_t selector) {
    char call[HOST_CALL_CAPACITY];
    sprintf(call, "open(%ld)", (long)selector);
    record(portOf(portHandle), call);
    return portOf(portHandle)->openResult;
}

static int32_t DORVELNIX_CALL portClose(void *portHandle) {
    record(portOf(portHandle), "close");
    return portOf(portHandle)->closeResult;
}

static int32_t DORVELNIX_CALL portRead(void *portHandle, char *byte, int32_t count, int32_t timeout) {
    HostPort *port = portOf(portHandle);
    char call[HOST_CALL_CAPACITY];
    sprintf(call, "read(%ld,%ld)", (long)count, (long)timeout);
    record(port, call);
    if (port->nextKey < port->keyCount) {
        *byte = port->keys[port->nextKey++];
        return 1;
    }
    *byte = 'X';
    /* The byte is set although no key was read, which exposes a caller that ignores the result. */
    return 0;
}

static int32_t DORVELNIX_CALL portWrite(void *portHandle, const char *bytes, int32_t count) {
    char call[HOST_CALL_CAPACITY] = "write(";
    int32_t i;
    /* The 4 leaves room for two hex digits, the bracket and the terminator. */
    for (i = 0; i < count && strlen(call) + 4 < sizeof call; ++i) {
        /* Without the unsigned char cast, 0x83 could be sign-extended and print as ffffff83. */
        sprintf(call + strlen(call), "%02x", (unsigned)(unsigned char)bytes[i]);
    }
    strcat(call, ")");
    record(portOf(portHandle), call);
    return count;
}

static int32_t DORVELNIX_CALL portFlush(void *portHandle) {
    record(portOf(portHandle), "flush");
    return 0;
}

void hostPortInit(HostPort *port, const char *keys, size_t keyCount, int32_t openResult,
                  int32_t closeResult) {
    memset(port, 0, sizeof *port);
    port->openResult = openResult;
    port->closeResult = closeResult;
    /* The keys are not copied and must outlive the port's use. */
    port->keys = keys;
    port->keyCount = keyCount;
}

const char *hostPortTrace(HostPort *port) {
    flushRun(port);
    return port->trace;
}

const PortOps *hostPortOps(void) {
    static const PortOps ops = {portOpen, portClose, portRead, portWrite, portFlush};
    return &ops;
}
