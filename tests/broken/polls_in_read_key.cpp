// Sound (POSIX): readKey first asks whether anything is ready with a zero
// time-out, with select and with ppoll, which waits for nothing, and then
// reads as ours does. With DORVELNIX_POLL_WAITS the same select waits a
// millisecond: a fault.

#include <poll.h>
#include <sys/select.h>

#include "broken_plugin.h"

namespace {

#if defined(DORVELNIX_POLL_WAITS)
constexpr long kWaitMicroseconds = 1000;
#else
constexpr long kWaitMicroseconds = 0;
#endif

char readKey(DeviceRecord *record) {
    timeval wait{0, kWaitMicroseconds};
    select(0, nullptr, nullptr, nullptr, &wait);
    const timespec none{0, 0};
    ppoll(nullptr, 0, &none, nullptr);
    return dorvelnix::keypad::readKey(record);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readKey = readKey; });
}
