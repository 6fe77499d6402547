/*
 * The C test host's own port: the keys it hands out are scripted, and every
 * call the plug-in makes is written down in trace notation, for example
 * "open(0) write(82) flush read(1,60)x3 write(83) close" (runs of equal calls
 * folded as "xN", written bytes in hex).
 */
#ifndef DORVELNIX_HOST_PORT_H
#define DORVELNIX_HOST_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "dorvelnix.h"

enum { HOST_TRACE_CAPACITY = 512, HOST_CALL_CAPACITY = 32 };

typedef struct HostPort {
    int32_t openResult;
    int32_t closeResult;
    /* Each read returns 1 with the next key; once they are used up, reads
     * return 0. */
    const char *keys;
    size_t keyCount;
    size_t nextKey;

    char trace[HOST_TRACE_CAPACITY];
    char lastCall[HOST_CALL_CAPACITY];
    unsigned lastCallRun;
} HostPort;

/* A port that opens with `openResult`, closes with `closeResult` and reads
 * the `keyCount` bytes at `keys`. */
void hostPortInit(HostPort *port, const char *keys, size_t keyCount, int32_t openResult, int32_t closeResult);

/* The calls made so far, in trace notation. */
const char *hostPortTrace(HostPort *port);

/* The table whose functions expect a HostPort as the port handle. */
const PortOps *hostPortOps(void);

#endif
