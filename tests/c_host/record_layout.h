/*
 * The record and port table as hosts were built against them: byte offsets
 * for 4-byte pointers, every one of them doubled with 8-byte pointers. The
 * header's structs are checked against this table when the host compiles;
 * at run time the host reaches the record through these offsets alone.
 */
#ifndef DORVELNIX_RECORD_LAYOUT_H
#define DORVELNIX_RECORD_LAYOUT_H

#include <stddef.h>

#include "dorvelnix.h"

enum RecordOffset {
    RECORD_PORT_HANDLE = 4,
    RECORD_GET_DEVICE_TYPE = 28,
    RECORD_PORT_OPS = 32,
    RECORD_READ_PIN = 52,
    RECORD_BEGIN_ENTRY_MODE1 = 56,
    RECORD_BEGIN_ENTRY_MODE2 = 60,
    RECORD_READ_KEY = 64,
    RECORD_END_ENTRY = 68,
    RECORD_SIZE = 72
};

enum PortOpsOffset {
    PORT_OPS_OPEN = 0,
    PORT_OPS_CLOSE = 4,
    PORT_OPS_READ = 8,
    PORT_OPS_WRITE = 12,
    PORT_OPS_FLUSH = 16,
    PORT_OPS_SIZE = 20
};

/* An offset of the 4-byte table at this host's pointer width. */
#define HOST_OFFSET(offset4) ((size_t)(offset4) / 4 * sizeof(void *))

#if defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define HOST_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define HOST_STATIC_ASSERT(condition, name) typedef char host_static_assert_##name[(condition) ? 1 : -1]
#endif

HOST_STATIC_ASSERT(sizeof(void *) == 4 || sizeof(void *) == 8, pointers_are_4_or_8_bytes);
HOST_STATIC_ASSERT(sizeof(DorvelnixReadPin) == sizeof(void *), operations_are_pointer_wide);
HOST_STATIC_ASSERT(sizeof(void *) != 4 || sizeof(DeviceRecord) == 72, record_is_72_bytes);
HOST_STATIC_ASSERT(sizeof(void *) != 8 || sizeof(DeviceRecord) == 144, record_is_144_bytes);

HOST_STATIC_ASSERT(sizeof(DeviceRecord) == HOST_OFFSET(RECORD_SIZE), record_size);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, portHandle) == HOST_OFFSET(RECORD_PORT_HANDLE), port_handle);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, getDeviceType) == HOST_OFFSET(RECORD_GET_DEVICE_TYPE),
                   get_device_type);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, portOps) == HOST_OFFSET(RECORD_PORT_OPS), port_ops);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, readPin) == HOST_OFFSET(RECORD_READ_PIN), read_pin);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, beginEntryMode1) == HOST_OFFSET(RECORD_BEGIN_ENTRY_MODE1),
                   begin_mode1);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, beginEntryMode2) == HOST_OFFSET(RECORD_BEGIN_ENTRY_MODE2),
                   begin_mode2);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, readKey) == HOST_OFFSET(RECORD_READ_KEY), read_key);
HOST_STATIC_ASSERT(offsetof(DeviceRecord, endEntry) == HOST_OFFSET(RECORD_END_ENTRY), end_entry);

HOST_STATIC_ASSERT(sizeof(PortOps) == HOST_OFFSET(PORT_OPS_SIZE), port_ops_size);
HOST_STATIC_ASSERT(offsetof(PortOps, open) == HOST_OFFSET(PORT_OPS_OPEN), port_open);
HOST_STATIC_ASSERT(offsetof(PortOps, close) == HOST_OFFSET(PORT_OPS_CLOSE), port_close);
HOST_STATIC_ASSERT(offsetof(PortOps, read) == HOST_OFFSET(PORT_OPS_READ), port_read);
HOST_STATIC_ASSERT(offsetof(PortOps, write) == HOST_OFFSET(PORT_OPS_WRITE), port_write);
HOST_STATIC_ASSERT(offsetof(PortOps, flush) == HOST_OFFSET(PORT_OPS_FLUSH), port_flush);

#endif
