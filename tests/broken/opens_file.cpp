// Fault: readPin opens a file (the null device) and closes it again.

#include <cstdio>

#include "broken_plugin.h"

namespace {

#if defined(_WIN32)
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

std::int16_t readPin(DeviceRecord *record, char *buffer, std::int16_t mode) {
    if (std::FILE *file = std::fopen(kNullDevice, "r")) {
        std::fclose(file);
    }
    return dorvelnix::keypad::readPin(record, buffer, mode);
}

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    return dorvelnix::broken::realRecordWith([](DeviceRecord &record) { record.readPin = readPin; });
}
