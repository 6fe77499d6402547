// Not broken: the device operations written once more from the contract,
// taking the port's handle and table from the record at every port call
// rather than once per operation, as the contract also allows. With
// DORVELNIX_TIMEOUT_PER_ENTRY, readPin takes the module's time-out once,
// when its entry starts, rather than at every read: a readPin already
// running when another raises the time-out goes on with the short one.

#include <atomic>

#include "broken_plugin.h"

namespace {

std::atomic<std::int32_t> readTimeout{60};

std::int32_t open(DeviceRecord *r) { return r->portOps->open(r->portHandle, 0); }
void write(DeviceRecord *r, const char *bytes, std::int32_t count) {
    r->portOps->write(r->portHandle, bytes, count);
}
void flush(DeviceRecord *r) { r->portOps->flush(r->portHandle); }
std::int32_t close(DeviceRecord *r) { return r->portOps->close(r->portHandle); }
bool read(DeviceRecord *r, char &byte, std::int32_t timeout) {
    return r->portOps->read(r->portHandle, &byte, 1, timeout) == 1;
}

#if defined(DORVELNIX_TIMEOUT_PER_ENTRY)
std::int32_t timeoutNow(std::int32_t atStart) { return atStart; }
#else
std::int32_t timeoutNow(std::int32_t) { return readTimeout.load(); }
#endif

std::int16_t collect(DeviceRecord *r, char *buffer) {
    const std::int32_t atStart = readTimeout.load();
    std::int16_t count = 0;
    for (;;) {
        char byte = 0;
        if (!read(r, byte, timeoutNow(atStart))) {
            return -2;
        }
        switch (static_cast<unsigned char>(byte)) {
            case 0x02:
            case 'a':
                break;
            case 0x08:
                count = 0;
                break;
            case 0x03:
            case 0x0d:
            case 'b':
                return count;
            default:
                if (count < 100) {
                    buffer[count++] = byte;
                }
                break;
        }
    }
}

std::int16_t readPin(DeviceRecord *r, char *buffer, std::int16_t mode) {
    if (open(r) < 0) {
        return -1;
    }
    if (mode == 11 || mode == 22) {
        readTimeout.store(999);
    }
    if (mode == 1 || mode == 11) {
        write(r, "\x82", 1);
    } else if (mode == 2 || mode == 22) {
        write(r, "\x81", 1);
    }
    flush(r);
    const std::int16_t count = collect(r, buffer);
    write(r, "\x83", 1);
    close(r);
    return count;
}

std::int32_t begin(DeviceRecord *r, const char *command, std::int32_t count) {
    if (open(r) < 0) {
        return -1;
    }
    write(r, command, count);
    flush(r);
    return 0;
}

std::int32_t beginEntryMode1(DeviceRecord *r) { return begin(r, "\x82", 1); }
std::int32_t beginEntryMode2(DeviceRecord *r) { return begin(r, "\x1b\x45\x81", 3); }

char readKey(DeviceRecord *r) {
    char byte = 0;
    return read(r, byte, 999) ? byte : '\0';
}

std::int32_t endEntry(DeviceRecord *r) {
    write(r, "\x83", 1);
    return close(r);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWithOperations(readPin, beginEntryMode1, beginEntryMode2, readKey,
                                                       endEntry);
}
