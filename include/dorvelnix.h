/*
 * dorvelnix: PIN pad device plug-in, host-facing interface.
 *
 * The host loads the plug-in library at run time, looks up the one exported
 * function `addDevice` by name and calls it to obtain a DeviceRecord. The host
 * then writes `portHandle` and `portOps` into that record and from then on
 * calls the device operations through it, passing the record itself as the
 * first argument of every operation but `getDeviceType`.
 *
 * The plug-in does all of its input and output through the host's PortOps
 * table: it never opens a device, a file or a socket of its own, creates no
 * threads, takes no locks and logs nothing.
 *
 * Every function on this boundary, in both directions, uses the platform's
 * default calling convention for plain C functions, in which the caller
 * removes the arguments; DORVELNIX_CALL below names it.
 *
 * Loading the plug-in and taking its record, on Linux (on Windows
 * LoadLibrary and GetProcAddress, whose FARPROC is copied the same way):
 *
 *     void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
 *     void *symbol = library != NULL ? dlsym(library, DORVELNIX_ADD_DEVICE_SYMBOL) : NULL;
 *     DorvelnixAddDevice addDevice = NULL;
 *     if (symbol != NULL) {
 *         memcpy(&addDevice, &symbol, sizeof addDevice);
 *     }
 *     DeviceRecord *record = addDevice != NULL ? addDevice() : NULL;
 *
 * ISO C has no conversion from `void *` to a function pointer, so a cast
 * (DorvelnixAddDevice)symbol draws a warning under -pedantic; copying the
 * pointer's bytes is the clean form, and the bytes are the same on every
 * platform that has dlsym.
 *
 * This header is plain C99 and compiles as C++ as well.
 */
#ifndef DORVELNIX_H
#define DORVELNIX_H

#include <stdint.h>

/*
 * The version of this interface: DORVELNIX_VERSION_NUMBER is major * 10000 +
 * minor * 100 + patch, for comparisons in #if.
 */
#define DORVELNIX_VERSION_MAJOR 1
#define DORVELNIX_VERSION_MINOR 2
#define DORVELNIX_VERSION_PATCH 0
#define DORVELNIX_VERSION_NUMBER \
    (DORVELNIX_VERSION_MAJOR * 10000 + DORVELNIX_VERSION_MINOR * 100 + DORVELNIX_VERSION_PATCH)

/*
 * The calling convention of every function on the boundary: __cdecl on 32-bit
 * Windows, where compilers can be told to make another convention the
 * default (/Gz, -mrtd), and nothing elsewhere, where there is only one. Every
 * function-pointer type below carries it. A host marks its own port
 * functions with it, so that they match the PortOps slots whatever its
 * default:
 *
 *     static int32_t DORVELNIX_CALL myRead(void *portHandle, char *byte, int32_t count, int32_t timeout);
 */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define DORVELNIX_CALL __cdecl
#else
#define DORVELNIX_CALL
#endif

/*
 * For authors of a plug-in of this interface: exports the plug-in's
 * addDevice from its library, __declspec(dllexport) on Windows and default
 * visibility elsewhere (for libraries built with -fvisibility=hidden):
 *
 *     DORVELNIX_EXPORT DeviceRecord *DORVELNIX_CALL addDevice(void) { ... }
 *
 * With DORVELNIX_CALL the export keeps the bare name addDevice on 32-bit
 * Windows too, whatever the compiler's default convention; a __stdcall
 * function would be exported under a decorated name such as addDevice@0,
 * which no host looks up. A plug-in written in C++ defines addDevice as
 * extern "C".
 */
#if defined(_WIN32) || defined(__CYGWIN__)
#define DORVELNIX_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define DORVELNIX_EXPORT __attribute__((visibility("default")))
#else
#define DORVELNIX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The device type string every record reports: "pin". */
#define DORVELNIX_DEVICE_TYPE "pin"

/*
 * The numbers of the contract, for hosts written in C or C++. Each is a
 * plain constant expression; the comment gives the type of the slot or
 * result it goes with.
 */

/* The bytes of the caller's buffer for readPin (char[]): at most this many
 * characters are stored. */
#define DORVELNIX_ENTRY_CAPACITY 100

/* readPin's `mode` (int16_t), written by the host. 1 and 11 start the entry
 * with DORVELNIX_START_MODE_1, 2 and 22 with DORVELNIX_START_MODE_2; 11 and
 * 22 also raise the library-wide read time-out for good. Any other value
 * sends no start command. */
#define DORVELNIX_MODE_1 1
#define DORVELNIX_MODE_2 2
#define DORVELNIX_MODE_1_LONG_WAIT 11
#define DORVELNIX_MODE_2_LONG_WAIT 22

/* Results written by the plug-in: readPin's (int16_t) and the begin
 * operations' (int32_t) when `open` failed; readPin's when a read did not
 * report exactly one byte; the begin operations' when the entry started;
 * readKey's (char) when its read did not report exactly one byte. */
#define DORVELNIX_OPEN_FAILED (-1)
#define DORVELNIX_READ_FAILED (-2)
#define DORVELNIX_ENTRY_STARTED 0
#define DORVELNIX_NO_KEY 0

/* The `timeout` (int32_t) the plug-in passes to the host's read: the short
 * one until the library's first long-wait entry whose port opened, the long
 * one from then on, and always for readKey. In the host's unit. */
#define DORVELNIX_SHORT_TIMEOUT 60
#define DORVELNIX_LONG_TIMEOUT 999

/* Commands the plug-in writes to the PIN pad (char), each in one write: the
 * start of mode 1 and of mode 2, the end of an entry, and the start of a
 * stepwise mode 2 entry, ESC 'E' 0x81 (three bytes, in octal, without the
 * string's terminating zero). */
#define DORVELNIX_START_MODE_1 '\x82'
#define DORVELNIX_START_MODE_2 '\x81'
#define DORVELNIX_END_ENTRY '\x83'
#define DORVELNIX_START_STEPWISE_MODE_2 "\033E\201"

/* Key bytes the PIN pad sends (char), by what readPin does with them: ENTER
 * (0x0D), ETX (0x03) and 'b' end the entry and are not stored; 0x08 clears
 * it; STX (0x02) and 'a' are skipped. The stepwise readKey gives every byte
 * back as it came. */
#define DORVELNIX_KEY_ENTER '\x0d'
#define DORVELNIX_KEY_ETX '\x03'
#define DORVELNIX_KEY_B 'b'
#define DORVELNIX_KEY_CLEAR '\x08'
#define DORVELNIX_KEY_STX '\x02'
#define DORVELNIX_KEY_A 'a'

/*
 * Host port operations.
 *
 * Written by: the host, which owns the table and keeps it alive for as long as
 * any record points at it. Called by: the plug-in, from inside a device
 * operation, on the thread of that operation, one call at a time and holding
 * no lock. The first argument is always the record's `portHandle`, unchanged.
 *
 * Slot i lies at byte offset i * sizeof(void *).
 */
typedef struct PortOps {
    /* Slot 0. Takes the port for use; `selector` is always 0.
     * A negative result means the port cannot be used: the calling operation
     * stops at once and calls nothing else (no close follows). Zero or
     * positive: go on. */
    int32_t(DORVELNIX_CALL *open)(void *portHandle, int32_t selector);

    /* Slot 1. Ends the use begun by `open`. readPin ignores the result;
     * endEntry returns it unchanged. */
    int32_t(DORVELNIX_CALL *close)(void *portHandle);

    /* Slot 2. Reads one byte into `byte`; `count` is always 1. `timeout` is
     * 60 or 999 (see readPin and readKey) and carries no unit: the plug-in
     * attaches none, the host chooses what one unit waits. The reference
     * host dorvelnix-host counts it in tenths of a second by default (60
     * waits 6 s, 999 waits 99.9 s); its --timeout-unit-ms N makes a unit N
     * milliseconds. A result of exactly 1 means one byte was stored; any
     * other result is a failure, whatever the buffer holds, time-out and
     * error alike. */
    int32_t(DORVELNIX_CALL *read)(void *portHandle, char *byte, int32_t count, int32_t timeout);

    /* Slot 3. Sends `count` bytes (1 or 3) to the PIN pad, in order.
     * The result is ignored. */
    int32_t(DORVELNIX_CALL *write)(void *portHandle, const char *bytes, int32_t count);

    /* Slot 4. Called once after each successful `open`, right after the start
     * command (or right after `open` when no command is sent). The result is
     * ignored. */
    int32_t(DORVELNIX_CALL *flush)(void *portHandle);
} PortOps;

typedef struct DeviceRecord DeviceRecord;

/*
 * Device operations, reached through the record. Each runs to completion on
 * the caller's thread and blocks only inside the host's port operations.
 * None serialises calls: keeping concurrent use of one record or port apart
 * is the host's business.
 */

/* Returns "pin": the same constant string on every call, valid while the
 * library is loaded. The caller must not modify or free it. May be called at
 * any time after addDevice. */
typedef const char *(DORVELNIX_CALL *DorvelnixGetDeviceType)(void);

/* Reads one whole entry into `buffer`, which must hold 100 bytes. `mode` 1 or
 * 11 starts the entry with 0x82, 2 or 22 with 0x81, any other mode sends no
 * start command; 11 and 22 also raise the library-wide read time-out from 60
 * to 999 for good. Result: the number of characters stored at the start of
 * the buffer (0 to 100, no terminating zero), -1 when `open` failed, -2 when a
 * read did not report exactly one byte.
 *
 * Key bytes: 0x0D, 0x03 and 'b' (0x62) end the entry and are not stored; all
 * three report the same success, so the result cannot tell which ended it,
 * and none of them cancels: the characters typed before it are the entry.
 * 0x08 clears the entry (the count goes back to 0). 0x02 and 'a' (0x61) are
 * skipped. Every other byte is stored. A host that needs to tell keys apart
 * (a cancel key, say) runs the entry with the stepwise operations below and
 * interprets each byte itself. */
typedef int16_t(DORVELNIX_CALL *DorvelnixReadPin)(DeviceRecord *record, char *buffer, int16_t mode);

/* Opens the port, sends the start command and flushes; the port is left open.
 * Result: 0 when the entry was started, -1 when `open` failed. Mode 1 sends
 * 0x82, mode 2 sends ESC 'E' 0x81. */
typedef int32_t(DORVELNIX_CALL *DorvelnixBeginEntry)(DeviceRecord *record);

/* Reads one key byte with the time-out 999. Returns the byte, or 0 when the
 * read did not report exactly one byte. No byte has a special meaning here:
 * the ending, clearing and skipped bytes of readPin come back like any other,
 * for the host to interpret. */
typedef char(DORVELNIX_CALL *DorvelnixReadKey)(DeviceRecord *record);

/* Sends the end command 0x83 and closes the port; returns the result of the
 * host's `close` unchanged. */
typedef int32_t(DORVELNIX_CALL *DorvelnixEndEntry)(DeviceRecord *record);

/*
 * The record shared by host and plug-in: 18 pointer-wide slots, slot i at
 * byte offset i * sizeof(void *). With 4-byte pointers it is 72 bytes; with
 * 8-byte pointers 144 bytes.
 *
 * The plug-in writes its six operation slots in addDevice and never again.
 * The host writes `portHandle` and `portOps` before it calls any operation
 * but getDeviceType. The `host*` slots belong to the host alone: the plug-in
 * neither reads nor writes them. After addDevice returns, every slot the
 * plug-in did not write holds indeterminate bytes.
 *
 * The record comes from the plug-in's allocator and stays valid until the
 * library is unloaded; the host must not free it.
 */
struct DeviceRecord {
    void *hostSlot0;                      /* slot 0: host's own */
    void *portHandle;                     /* slot 1: host writes; passed to every port operation */
    void *hostSlots2To6[5];               /* slots 2 to 6: host's own */
    DorvelnixGetDeviceType getDeviceType; /* slot 7: plug-in writes */
    const PortOps *portOps;               /* slot 8: host writes */
    void *hostSlots9To12[4];              /* slots 9 to 12: host's own */
    DorvelnixReadPin readPin;             /* slot 13: plug-in writes */
    DorvelnixBeginEntry beginEntryMode1;  /* slot 14: plug-in writes */
    DorvelnixBeginEntry beginEntryMode2;  /* slot 15: plug-in writes */
    DorvelnixReadKey readKey;             /* slot 16: plug-in writes */
    DorvelnixEndEntry endEntry;           /* slot 17: plug-in writes */
};

/*
 * The library's only export. Allocates a fresh record, fills its six
 * operation slots and returns it; returns a null pointer when memory is
 * exhausted. Safe to call from any thread, also from several at once.
 */
typedef DeviceRecord *(DORVELNIX_CALL *DorvelnixAddDevice)(void);

/* Name under which a host looks the export up. */
#define DORVELNIX_ADD_DEVICE_SYMBOL "addDevice"

/* Declared with the export macro, so that a plug-in's definition, with or
 * without DORVELNIX_EXPORT of its own, agrees with this declaration. A host
 * never calls it by name: it looks it up at run time. */
DORVELNIX_EXPORT DeviceRecord *DORVELNIX_CALL addDevice(void);

#ifdef __cplusplus
}
#endif

#endif /* DORVELNIX_H */
