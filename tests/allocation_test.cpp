// The library takes its records from the standard allocator. This test puts
// an allocator of its own between the library and the C library's (how
// depends on the platform, see allocation_hook.h), so the allocator can fail
// for real, at any chosen allocation, can hand out memory with a known
// pattern in it, and can tell whether what addDevice took was given back.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_hook.h"
#include "conformance/plugin/plugin.h"
#include "conformance/port/scripted_port.h"

namespace {

std::atomic<bool> mallocFails{false};
constexpr unsigned char kAllocatorPattern = 0xa5;

// While `tracking` is set (around addDevice calls only, so every allocation
// then is the library's), allocations are numbered from 1; number
// `failingAllocation` fails, and the memory of the others is kept in
// `tracked` until it is freed.
std::atomic<bool> tracking{false};
std::atomic<unsigned> allocations{0};
std::atomic<unsigned> failingAllocation{0};
constexpr std::size_t kTrackedSlots = 64;
std::atomic<void *> tracked[kTrackedSlots];
std::atomic<bool> trackedOverflow{false};

void track(void *memory) {
    for (std::atomic<void *> &slot : tracked) {
        void *empty = nullptr;
        if (slot.compare_exchange_strong(empty, memory)) {
            return;
        }
    }
    trackedOverflow = true;
}

void untrack(void *memory) {
    for (std::atomic<void *> &slot : tracked) {
        void *expected = memory;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            return;
        }
    }
}

std::size_t stillTracked() {
    std::size_t count = 0;
    for (const std::atomic<void *> &slot : tracked) {
        count += slot.load() != nullptr ? 1 : 0;
    }
    return count;
}

}  // namespace

namespace dorvelnix::allocator_hook {

// Every allocation of the library comes through here.
void *countedAllocate(std::size_t size) {
    const bool tracked = tracking.load(std::memory_order_relaxed);
    if (mallocFails.load(std::memory_order_relaxed) ||
        (tracked && allocations.fetch_add(1) + 1 == failingAllocation.load())) {
        errno = ENOMEM;
        return nullptr;
    }
    void *memory = systemAllocate(size);
    if (memory != nullptr) {
        std::memset(memory, kAllocatorPattern, size);
        if (tracked) {
            track(memory);
        }
    }
    return memory;
}

void countedRelease(void *memory) {
    if (memory != nullptr) {
        untrack(memory);
    }
    systemRelease(memory);
}

}  // namespace dorvelnix::allocator_hook

namespace dorvelnix::conformance {
namespace {

class AllocationTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        std::string why;
        ASSERT_TRUE(allocator_hook::routeAllocations(plugin, why)) << why;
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

// Fails the library's first, second, ... allocation in turn, each on a fresh
// load: the call that hit it returns a null pointer, every other call a
// working record, and unloading gives back every byte addDevice took.
TEST(AllocationFailure, AtEveryAllocationNullThenRecoveryAndNothingLeaks) {
    constexpr unsigned kRecords = 200;  // needs several blocks of growing size
    for (unsigned failing = 1;; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
        Plugin plugin(DORVELNIX_PLUGIN_PATH);
        ASSERT_TRUE(plugin.loaded()) << plugin.error();
        std::string why;
        ASSERT_TRUE(allocator_hook::routeAllocations(plugin, why)) << why;
        const DorvelnixAddDevice addDevice = plugin.addDevice();
        ASSERT_NE(addDevice, nullptr);

        allocations = 0;
        failingAllocation = failing;
        std::vector<DeviceRecord *> records;
        unsigned nulls = 0;
        for (unsigned i = 0; i < kRecords; ++i) {
            tracking = true;
            DeviceRecord *record = addDevice();
            tracking = false;
            if (record == nullptr) {
                ++nulls;
            } else {
                records.push_back(record);
            }
        }
        failingAllocation = 0;
        const unsigned made = allocations.load();
        const bool failureHappened = failing <= made;
        EXPECT_EQ(nulls, failureHappened ? 1U : 0U);
        ASSERT_FALSE(trackedOverflow.load());

        for (DeviceRecord *record : records) {
            ScriptedPort port({0, 0, "7\r", 0});
            port.attachTo(*record);
            char buffer[100];
            ASSERT_EQ(record->readPin(record, buffer, 2), 1);
        }
        std::sort(records.begin(), records.end());
        EXPECT_EQ(std::adjacent_find(records.begin(), records.end()), records.end());

        EXPECT_TRUE(plugin.unload());
        EXPECT_EQ(stillTracked(), 0U) << "memory addDevice took was not given back at unload";
        if (!failureHappened) {
            break;  // every allocation point has had its turn
        }
    }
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
