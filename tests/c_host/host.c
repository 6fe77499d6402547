/*
 * A host written in C: loads the plug-in named on the command line, reaches
 * every record through the byte offsets hosts were built against, and runs
 * protocol cases through a port of its own. Prints one line per failed check
 * and exits with 1 if there was any.
 *
 * Usage: host <path of the plug-in library>
 */
#include <stdio.h>
#include <string.h>

#include "dorvelnix.h"
#include "host_port.h"
#include "plugin_loader.h"
#include "record_layout.h"

enum { ENTRY_BUFFER_SIZE = 100, BUFFER_GUARD = 16, BUFFER_FILL = 0x5a, ENTRY_CAPACITY = 100 };

static int failures = 0;

/* Counts the failure and goes on, so one run reports every check that fails; main turns the count
   into the exit code. */
static void check(int holds, const char *caseName, const char *what) {
    if (!holds) {
        fprintf(stderr, "FAIL %s: %s\n", caseName, what);
        ++failures;
    }
}

/* Takes a port that is not const because asking for the trace first writes the pending run of
   calls into it. */
static void checkTrace(const char *caseName, HostPort *port, const char *want) {
    const char *trace = hostPortTrace(port);
    if (strcmp(trace, want) != 0) {
        fprintf(stderr, "FAIL %s: port calls \"%s\", want \"%s\"\n", caseName, trace, want);
        ++failures;
    }
}

static void checkResult(const char *caseName, long result, long want) {
    if (result != want) {
        fprintf(stderr, "FAIL %s: result %ld, want %ld\n", caseName, result, want);
        ++failures;
    }
}

/* --- The record, reached by byte offset only. --- */

typedef struct Operations {
    DorvelnixGetDeviceType getDeviceType;
    DorvelnixReadPin readPin;
    DorvelnixBeginEntry beginEntryMode1;
    DorvelnixBeginEntry beginEntryMode2;
    DorvelnixReadKey readKey;
    DorvelnixEndEntry endEntry;
} Operations;

/* `offset4` is an offset of the 4-byte layout: 52 for readPin stays 52 with 4-byte pointers and
   becomes 104 with 8-byte ones. Copying the bytes avoids reading the slot through a pointer of
   another type. */
static void readSlot(const DeviceRecord *record, size_t offset4, void *value, size_t size) {
    memcpy(value, (const unsigned char *)record + HOST_OFFSET(offset4), size);
}

static Operations operationsOf(const DeviceRecord *record) {
    Operations ops;
    readSlot(record, RECORD_GET_DEVICE_TYPE, &ops.getDeviceType, sizeof ops.getDeviceType);
    readSlot(record, RECORD_READ_PIN, &ops.readPin, sizeof ops.readPin);
    readSlot(record, RECORD_BEGIN_ENTRY_MODE1, &ops.beginEntryMode1, sizeof ops.beginEntryMode1);
    readSlot(record, RECORD_BEGIN_ENTRY_MODE2, &ops.beginEntryMode2, sizeof ops.beginEntryMode2);
    readSlot(record, RECORD_READ_KEY, &ops.readKey, sizeof ops.readKey);
    readSlot(record, RECORD_END_ENTRY, &ops.endEntry, sizeof ops.endEntry);
    return ops;
}

/* What a host does after addDevice: its port handle and table go in. */
static void attachPort(DeviceRecord *record, HostPort *port) {
    /* The slots hold pointer values, so each value first goes into a variable whose address memcpy
       can take. Only the port's address is stored: the port must stay alive for every call made
       through the record, and a new port has to be attached before the old one goes out of scope. */
    void *handle = port;
    const PortOps *table = hostPortOps();
    memcpy((unsigned char *)record + HOST_OFFSET(RECORD_PORT_HANDLE), &handle, sizeof handle);
    memcpy((unsigned char *)record + HOST_OFFSET(RECORD_PORT_OPS), &table, sizeof table);
}

/* --- Cases. --- */

static void checkRecords(const HostPlugin *plugin) {
    const char *name = "two records, one device type";
    DeviceRecord *first = plugin->addDevice();
    DeviceRecord *second = plugin->addDevice();
    Operations a;
    Operations b;
    check(first != NULL && second != NULL, name, "addDevice returned a null pointer");
    if (first == NULL || second == NULL) {
        /* The checks below read through both records, so a null one ends the case here. */
        return;
    }
    check(first != second, name, "addDevice returned the same record twice");
    a = operationsOf(first);
    b = operationsOf(second);
    check(a.getDeviceType != NULL && a.readPin != NULL && a.beginEntryMode1 != NULL &&
              a.beginEntryMode2 != NULL && a.readKey != NULL && a.endEntry != NULL,
          name, "an operation slot is empty");
    /* A bytewise comparison is enough because the struct holds nothing but six function pointers
       of the same width, with no padding between them. */
    check(memcmp(&a, &b, sizeof a) == 0, name, "the records carry different operations");
    if (a.getDeviceType != NULL && b.getDeviceType != NULL) {
        const char *type = a.getDeviceType();
        check(type != NULL && strcmp(type, DORVELNIX_DEVICE_TYPE) == 0, name,
              "the device type is not \"pin\"");
        /* Compares addresses, not text: both records must return the very same string, so an equal
           copy would fail. */
        check(type == b.getDeviceType(), name, "the device type is not one pointer");
    }
}

typedef struct EntryCase {
    const char *name;
    int16_t mode;
    const char *keys;
    size_t keyCount;
    int32_t openResult;
    int16_t result;
    const char *entry; /* NULL: the buffer is not checked */
    const char *trace;
} EntryCase;

/* In the mode 2 row the seven reads take STX, '1', '2', backspace, 'a', '5' and ETX. Backspace
   drops "12", 'a' is skipped, and so "5" with result 1 is left. In the last row two keys are
   scripted and the third read returns 0, which gives -2, yet the end command and close must still
   follow. */
static const EntryCase entryCases[] = {
    {"mode 1 starts with 0x82 and reads until Enter", 1, "1234\r", 5, 0, 4, "1234",
     "open(0) write(82) flush read(1,60)x5 write(83) close"},
    {"mode 2 starts with 0x81; STX and 'a' are skipped, backspace clears", 2,
     "\x02"
     "12\b"
     "a5\x03",
     7, 0, 1, "5", "open(0) write(81) flush read(1,60)x7 write(83) close"},
    {"mode 0 sends no start command; 'b' ends the entry", 0, "9b", 2, 0, 1, "9",
     "open(0) flush read(1,60)x2 write(83) close"},
    {"a failed open stops at once", 1, "1\r", 2, -1, -1, NULL, "open(0)"},
    {"a failed read ends the entry with -2", 2, "12", 2, 0, -2, NULL,
     "open(0) write(81) flush read(1,60)x3 write(83) close"},
};

static void checkEntry(const char *name, const char *buffer, const char *entry, size_t length) {
    size_t i;
    int guardKept = 1;
    /* Only `length` bytes are compared, so nothing is asked of the byte after the entry; the
       length itself is checked through readPin's result. */
    check(memcmp(buffer, entry, length) == 0, name, "the buffer does not hold the entry");
    for (i = ENTRY_BUFFER_SIZE; i < ENTRY_BUFFER_SIZE + BUFFER_GUARD; ++i) {
        guardKept = guardKept && (unsigned char)buffer[i] == BUFFER_FILL;
    }
    check(guardKept, name, "bytes past the 100-byte buffer were written");
}

static void runEntryCase(DeviceRecord *record, const EntryCase *entryCase) {
    char buffer[ENTRY_BUFFER_SIZE + BUFFER_GUARD];
    HostPort port;
    int16_t result;
    /* Fills the guard along with the buffer, so that checkEntry can tell afterwards whether
       readPin wrote past the first 100 bytes. */
    memset(buffer, BUFFER_FILL, sizeof buffer);
    /* Each case gets a fresh port with an empty trace, while the record is shared by all cases. An
       entry must therefore not depend on what the one before it left in the record. */
    hostPortInit(&port, entryCase->keys, entryCase->keyCount, entryCase->openResult, 0);
    attachPort(record, &port);
    result = operationsOf(record).readPin(record, buffer, entryCase->mode);
    checkResult(entryCase->name, result, entryCase->result);
    checkTrace(entryCase->name, &port, entryCase->trace);
    if (entryCase->entry != NULL) {
        checkEntry(entryCase->name, buffer, entryCase->entry, strlen(entryCase->entry));
    }
}

static void checkEntryCapacity(DeviceRecord *record) {
    enum { TYPED = 150 };
    static char keys[TYPED + 1];
    static char stored[ENTRY_CAPACITY + 1];
    char trace[HOST_TRACE_CAPACITY];
    /* The case points at arrays that are filled in below, which works because runEntryCase reads
       them only at the end. */
    EntryCase entryCase = {
        "an entry stores at most 100 characters", 1, keys, sizeof keys, 0, ENTRY_CAPACITY, stored, trace};
    memset(keys, '7', TYPED);
    /* Enter takes the place of a terminator, so `keys` is no C string and its length is passed as
       sizeof. `stored` keeps its last byte zero from static initialisation, so strlen finds 100
       there. */
    keys[TYPED] = '\r';
    memset(stored, '7', ENTRY_CAPACITY);
    /* All 151 keys must be read, 150 digits and Enter, although only 100 digits are stored: the
       surplus is consumed, and the entry does not end when the buffer is full. */
    sprintf(trace, "open(0) write(82) flush read(1,60)x%d write(83) close", TYPED + 1);
    runEntryCase(record, &entryCase);
}

static void checkStepwise(DeviceRecord *record) {
    const char *name = "stepwise entry in mode 2";
    const Operations ops = operationsOf(record);
    HostPort port;

    /* Close returns 7 here, a value no other step yields, so endEntry can only match by passing on
       the result of close. */
    hostPortInit(&port, "\b", 1, 0, 7);
    attachPort(record, &port);
    checkResult(name, ops.beginEntryMode2(record), 0);
    checkResult(name, (unsigned char)ops.readKey(record), '\b');
    /* The script is used up: the port's read returns 0 but still leaves 'X' in the byte. readKey
       must answer 0 and not hand out that 'X'. */
    checkResult(name, ops.readKey(record), 0);
    checkResult(name, ops.endEntry(record), 7);
    /* Beginning mode 2 stepwise writes the three bytes 1b 45 81, whereas readPin in mode 2 writes
       81 alone. The reads wait 999 here even though the whole-entry time-out is still 60. */
    checkTrace(name, &port, "open(0) write(1b4581) flush read(1,999)x2 write(83) close");

    name = "stepwise entry in mode 1 whose open fails";
    hostPortInit(&port, "", 0, -1, 0);
    attachPort(record, &port);
    checkResult(name, ops.beginEntryMode1(record), -1);
    /* After a failed open nothing else may reach the port, not even a close. */
    checkTrace(name, &port, "open(0)");
}

/* Last: the long wait stays for as long as the library is loaded. */
static void checkLongWait(DeviceRecord *record) {
    const char *name = "mode 22 raises the read time-out to 999 for good";
    HostPort port;
    char buffer[ENTRY_BUFFER_SIZE];
    hostPortInit(&port, "\r", 1, 0, 0);
    attachPort(record, &port);
    checkResult(name, operationsOf(record).readPin(record, buffer, 22), 0);
    checkTrace(name, &port, "open(0) write(81) flush read(1,999) write(83) close");

    /* Mode 1 read with 60 in the earlier cases. Seeing 999 now, on a new port, shows that the
       raised time-out outlasts the call that raised it. */
    hostPortInit(&port, "\r", 1, 0, 0);
    attachPort(record, &port);
    checkResult(name, operationsOf(record).readPin(record, buffer, 1), 0);
    checkTrace(name, &port, "open(0) write(82) flush read(1,999) write(83) close");
}

/* The C runtime calls main in the platform's plain C convention, as the
 * plug-in calls the port: a host whose default is another marks it too. */
int DORVELNIX_CALL main(int argc, char **argv) {
    HostPlugin plugin;
    DeviceRecord *record;
    size_t i;
    if (argc != 2) {
        fprintf(stderr, "usage: %s <plug-in library>\n", argv[0]);
        return 2;
    }
    if (hostPluginLoad(&plugin, argv[1]) != 0) {
        return 1;
    }
    /* The version and sizes come from the header this host was compiled with, not from the loaded
       plug-in. */
    printf("dorvelnix.h %d.%d.%d: record of %u bytes, %u-byte pointers\n", DORVELNIX_VERSION_MAJOR,
           DORVELNIX_VERSION_MINOR, DORVELNIX_VERSION_PATCH, (unsigned)sizeof(DeviceRecord),
           (unsigned)sizeof(void *));

    checkRecords(&plugin);
    record = plugin.addDevice();
    if (record != NULL) {
        for (i = 0; i < sizeof entryCases / sizeof entryCases[0]; ++i) {
            runEntryCase(record, &entryCases[i]);
        }
        checkEntryCapacity(record);
        checkStepwise(record);
        /* Must stay behind the entry cases, whose traces expect reads with 60. */
        checkLongWait(record);
    }
    /* The operations are code inside the library, so no record may be used from here on. */
    hostPluginUnload(&plugin);

    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
