// Numbers in the tool's messages: counts with their noun, durations, and
// the read time-out in the port's units.

#include <gtest/gtest.h>

#include "host/port/serial_port.h"
#include "host/support/wording.h"

namespace dorvelnix::host {
namespace {

using std::chrono::milliseconds;

TEST(WordingTest, CountsDurationsAndTimeouts) {
    EXPECT_EQ(counted(1, "unit", "units"), "1 unit");
    EXPECT_EQ(counted(0, "unit", "units"), "0 units");
    EXPECT_EQ(counted(60, "unit", "units"), "60 units");
    EXPECT_EQ(seconds(milliseconds(6000)), "6 s");
    EXPECT_EQ(seconds(milliseconds(99'900)), "99.9 s");
    EXPECT_EQ(seconds(milliseconds(250)), "0.25 s");
    EXPECT_EQ(seconds(milliseconds(999)), "0.999 s");
    EXPECT_EQ(timeoutText(60, milliseconds(100)), "60 units of 100 ms = 6 s");
    EXPECT_EQ(timeoutText(1, milliseconds(100)), "1 unit of 100 ms = 0.1 s");
    EXPECT_EQ(timeoutText(999, milliseconds(5)), "999 units of 5 ms = 4.995 s");
}

}  // namespace
}  // namespace dorvelnix::host
