// The port's clock as the scripted port moves it: a key by its delay, a read
// that times out by its whole time-out, nothing else; every call noted with
// its moment.

#include <gtest/gtest.h>

#include <cstdint>

#include "conformance/port/port_clock.h"
#include "conformance/port/scripted_port.h"

namespace dorvelnix::conformance {
namespace {

constexpr std::int64_t kTenth = 100'000'000;  // nanoseconds

std::int64_t movedBy(ScriptedPort &port, std::int32_t timeout) {
    char byte = 0;
    const std::int64_t before = port_clock::now();
    port.ops().read(&port, &byte, 1, timeout);
    return port_clock::now() - before;
}

TEST(PortClockTest, ReadsMoveItByTheirDelayOrTheirWholeTimeout) {
    PortScript slow{0, 0, "12", 0};
    slow.keyDelay = 59 * kTenth;
    ScriptedPort port(slow);
    EXPECT_EQ(movedBy(port, 60), 59 * kTenth);   // a key, 5.9 s late
    EXPECT_EQ(movedBy(port, 999), 59 * kTenth);  // its time-out is not waited
    EXPECT_EQ(movedBy(port, 60), 60 * kTenth);   // timed out: 6 s
    EXPECT_EQ(movedBy(port, 999), 999 * kTenth);
    EXPECT_EQ(movedBy(port, -5), 0);

    ScriptedPort failing({0, 0, "", -1});
    EXPECT_EQ(movedBy(failing, 60), 0);  // an error is no wait
    const std::int64_t before = port_clock::now();
    failing.ops().open(&failing, 0);
    failing.ops().write(&failing, "\x83", 1);
    failing.ops().flush(&failing);
    failing.ops().close(&failing);
    EXPECT_EQ(port_clock::now(), before);  // nor are the other calls
}

TEST(PortClockTest, EachCallIsNotedAtItsMomentAndReadingsNeverStandStill) {
    PortScript slow{0, 0, "1", 0};
    slow.keyDelay = 5 * kTenth;
    ScriptedPort port(slow);
    char byte = 0;
    const std::int64_t start = port_clock::now();
    port.ops().read(&port, &byte, 1, 60);
    port.ops().read(&port, &byte, 1, 60);
    port.ops().close(&port);
    ASSERT_EQ(port.calls().size(), 3u);
    EXPECT_EQ(port.calls()[0].at, start);
    EXPECT_EQ(port.calls()[1].at, start + 5 * kTenth);
    EXPECT_EQ(port.calls()[2].at, start + 65 * kTenth);

    const std::int64_t first = port_clock::reading();
    EXPECT_EQ(port_clock::reading(), first + port_clock::kReadingStep);
    EXPECT_EQ(port_clock::secondsText(65 * kTenth), "6.5 s");
    EXPECT_EQ(describeScript(slow),
              "open -> 0, keys \"1\" each 0.5 s late then every read -> 0 (storing 0x58), close -> 0");
}

}  // namespace
}  // namespace dorvelnix::conformance
