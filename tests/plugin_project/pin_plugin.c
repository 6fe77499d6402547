/*
 * A PIN pad plug-in as another author would write one, from dorvelnix.h
 * alone: the whole device contract in one small C file, its records from a
 * pool the library owns. Its project runs dorvelnix-host check on it as a
 * CTest test, through the installed package's dorvelnix_add_check.
 */
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>

#include "dorvelnix.h"

enum { kCapacity = 100, kPoolRecords = 4096, kShortWait = 60, kLongWait = 999 };

/* Records come from here; the memory goes with the library when it is
 * unloaded. */
static DeviceRecord pool[kPoolRecords];
static atomic_uint taken;
static atomic_int readTimeout = kShortWait;

static const char *DORVELNIX_CALL deviceType(void) { return DORVELNIX_DEVICE_TYPE; }

static void sendByte(DeviceRecord *record, char byte) {
    record->portOps->write(record->portHandle, &byte, 1);
}

static int16_t DORVELNIX_CALL readPin(DeviceRecord *record, char *buffer, int16_t mode) {
    void *port = record->portHandle;
    const PortOps *ops = record->portOps;
    if (ops->open(port, 0) < 0) {
        return -1;
    }
    if (mode == 11 || mode == 22) {
        atomic_store(&readTimeout, kLongWait);
    }
    if (mode == 1 || mode == 11) {
        sendByte(record, (char)0x82);
    } else if (mode == 2 || mode == 22) {
        sendByte(record, (char)0x81);
    }
    ops->flush(port);
    int16_t count = 0;
    for (;;) {
        char byte = 0;
        if (ops->read(port, &byte, 1, atomic_load(&readTimeout)) != 1) {
            count = -2;
            break;
        }
        if (byte == 0x02 || byte == 'a') {
            continue;
        }
        if (byte == 0x08) {
            count = 0;
        } else if (byte == 0x03 || byte == 0x0d || byte == 'b') {
            break;
        } else if (count < kCapacity) {
            buffer[count++] = byte;
        }
    }
    sendByte(record, (char)0x83);
    ops->close(port);
    return count;
}

static int32_t begin(DeviceRecord *record, const char *command, int32_t length) {
    if (record->portOps->open(record->portHandle, 0) < 0) {
        return -1;
    }
    record->portOps->write(record->portHandle, command, length);
    record->portOps->flush(record->portHandle);
    return 0;
}

static int32_t DORVELNIX_CALL beginMode1(DeviceRecord *record) { return begin(record, "\x82", 1); }

static int32_t DORVELNIX_CALL beginMode2(DeviceRecord *record) { return begin(record, "\x1b\x45\x81", 3); }

static char DORVELNIX_CALL readKey(DeviceRecord *record) {
    char byte = 0;
    return record->portOps->read(record->portHandle, &byte, 1, kLongWait) == 1 ? byte : 0;
}

static int32_t DORVELNIX_CALL endEntry(DeviceRecord *record) {
    sendByte(record, (char)0x83);
    return record->portOps->close(record->portHandle);
}

DORVELNIX_EXPORT DeviceRecord *DORVELNIX_CALL addDevice(void) {
    const unsigned index = atomic_fetch_add(&taken, 1u);
    if (index >= kPoolRecords) {
        return NULL;
    }
    DeviceRecord *record = &pool[index];
    record->getDeviceType = deviceType;
    record->readPin = readPin;
    record->beginEntryMode1 = beginMode1;
    record->beginEntryMode2 = beginMode2;
    record->readKey = readKey;
    record->endEntry = endEntry;
    return record;
}
