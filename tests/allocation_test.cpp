// The library takes its records from the standard allocator. This test
// process replaces malloc, so the allocator can fail for real and can hand
// out memory with a known pattern in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "plugin.h"
#include "scripted_port.h"

extern "C" void *__libc_malloc(std::size_t size);

namespace {

std::atomic<bool> mallocFails{false};
constexpr unsigned char kAllocatorPattern = 0xa5;

}  // namespace

// Every malloc of the process, the library's included, comes through here.
extern "C" void *malloc(std::size_t size) {
    if (mallocFails.load(std::memory_order_relaxed)) {
        errno = ENOMEM;
        return nullptr;
    }
    void *memory = __libc_malloc(size);
    if (memory != nullptr) {
        std::memset(memory, kAllocatorPattern, size);
    }
    return memory;
}

namespace dorvelnix::conformance {
namespace {

class AllocationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        addDevice = plugin.addDevice();
        ASSERT_NE(addDevice, nullptr);
    }
    void TearDown() override { mallocFails = false; }

    // With the allocator failing, records until addDevice reports
    // exhaustion, within a generous bound.
    std::vector<DeviceRecord *> takeUntilNull() {
        std::vector<DeviceRecord *> records;
        records.reserve(kBound);
        mallocFails = true;
        for (std::size_t i = 0; i < kBound; ++i) {
            DeviceRecord *record = addDevice();
            if (record == nullptr) {
                EXPECT_EQ(addDevice(), nullptr) << "stays exhausted while the allocator fails";
                mallocFails = false;
                return records;
            }
            records.push_back(record);
        }
        mallocFails = false;
        ADD_FAILURE() << "addDevice never returned a null pointer while the allocator failed";
        return records;
    }

    static constexpr std::size_t kBound = 100000;
    Plugin plugin{DORVELNIX_PLUGIN_PATH};
    DorvelnixAddDevice addDevice = nullptr;
};

TEST_F(AllocationTest, ExhaustedAllocatorGivesNullThenRecoveryGivesWorkingRecords) {
    mallocFails = true;
    EXPECT_EQ(addDevice(), nullptr) << "a fresh library has no memory to hand out";
    mallocFails = false;

    DeviceRecord *record = addDevice();
    ASSERT_NE(record, nullptr);
    ScriptedPort port({0, 0, "12\r", 0});
    port.attachTo(*record);
    char buffer[100];
    EXPECT_EQ(record->readPin(record, buffer, 1), 2);
}

TEST_F(AllocationTest, FailureAfterRecordsWereTakenStillEndsInNull) {
    std::vector<DeviceRecord *> before;
    for (int i = 0; i < 10; ++i) {
        before.push_back(addDevice());
        ASSERT_NE(before.back(), nullptr);
    }
    std::vector<DeviceRecord *> during = takeUntilNull();

    // Every record handed out, before and during the failure, is whole and
    // distinct, and new ones come again once memory is back.
    before.insert(before.end(), during.begin(), during.end());
    for (DeviceRecord *record : before) {
        EXPECT_NE(record->readPin, nullptr);
        EXPECT_NE(record->endEntry, nullptr);
    }
    std::sort(before.begin(), before.end());
    EXPECT_EQ(std::adjacent_find(before.begin(), before.end()), before.end());
    EXPECT_NE(addDevice(), nullptr);
}

TEST_F(AllocationTest, AddDeviceWritesOnlyItsOwnSlots) {
    DeviceRecord *record = addDevice();
    ASSERT_NE(record, nullptr);
    // The allocator filled the memory with its pattern; every slot addDevice
    // does not own must still hold it.
    const auto untouched = [](const void *slot, std::size_t size) {
        const auto *bytes = static_cast<const unsigned char *>(slot);
        return std::all_of(bytes, bytes + size, [](unsigned char b) { return b == kAllocatorPattern; });
    };
    EXPECT_TRUE(untouched(&record->hostSlot0, sizeof record->hostSlot0));
    EXPECT_TRUE(untouched(&record->portHandle, sizeof record->portHandle));
    EXPECT_TRUE(untouched(&record->hostSlots2To6, sizeof record->hostSlots2To6));
    EXPECT_TRUE(untouched(&record->portOps, sizeof record->portOps));
    EXPECT_TRUE(untouched(&record->hostSlots9To12, sizeof record->hostSlots9To12));
}

}  // namespace
}  // namespace dorvelnix::conformance
