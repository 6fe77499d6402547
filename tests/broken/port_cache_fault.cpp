// Faults in where the port comes from, chosen by DORVELNIX_PORT_FAULT: every
// operation passes the port handle of the first operation ever made; or the
// port of the readPin begun last is kept in one static place that every
// readPin's port calls go through, so two entries at once mix their ports.

#include "broken_plugin.h"

namespace dorvelnix::broken {
namespace {

enum Fault { kFirstHandle = 1, kStaticCurrentPort = 2 };

void *firstHandle = nullptr;

template <typename Result, typename... Args>
Result withFirstHandle(DeviceRecord *record, Result (*operation)(DeviceRecord *, Args...), Args... args) {
    if (firstHandle == nullptr) {
        firstHandle = record->portHandle;
    }
    return onShadow(record, firstHandle, record->portOps, operation, args...);
}

std::int16_t readPinFirst(DeviceRecord *r, char *buffer, std::int16_t mode) {
    return withFirstHandle(r, keypad::readPin, buffer, mode);
}
std::int32_t beginEntryMode1(DeviceRecord *r) { return withFirstHandle(r, keypad::beginEntryMode1); }
std::int32_t beginEntryMode2(DeviceRecord *r) { return withFirstHandle(r, keypad::beginEntryMode2); }
char readKey(DeviceRecord *r) { return withFirstHandle(r, keypad::readKey); }
std::int32_t endEntry(DeviceRecord *r) { return withFirstHandle(r, keypad::endEntry); }

Relay currentPort{nullptr, nullptr};

std::int16_t readPinStatic(DeviceRecord *record, char *buffer, std::int16_t mode) {
    currentPort = Relay{record->portHandle, record->portOps, record, mode};
    return onShadow(record, static_cast<void *>(&currentPort), &kRelayOps, keypad::readPin, buffer, mode);
}

}  // namespace
}  // namespace dorvelnix::broken

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) {
    using namespace dorvelnix::broken;
    if (DORVELNIX_PORT_FAULT == kStaticCurrentPort) {
        return realRecordWith([](DeviceRecord &record) { record.readPin = readPinStatic; });
    }
    return realRecordWithOperations(readPinFirst, beginEntryMode1, beginEntryMode2, readKey, endEntry);
}
