// The port's clock: the time a plug-in sees while check judges it by time.
// Only the host's port moves it: a read that answers after a delay moves it
// on by that delay, a read that times out by its whole time-out (in the
// host's units, kTimeoutUnit each). Nothing waits for it, so an entry that
// lasts an hour on this clock takes microseconds. While it runs, the
// observers' clock wrappers (observers/linux/clock.cpp,
// observers/windows/clock.cpp) answer the plug-in's reads of the system's
// clocks from it; everyone else keeps the real clocks.
#pragma once

#include <cstdint>
#include <string>

namespace dorvelnix::conformance::port_clock {

// One unit of a read's time-out: a tenth of a second, as the host's serial
// port counts them (60 units: 6 s; 999: 99.9 s).
constexpr std::int64_t kTimeoutUnit = 100'000'000;  // nanoseconds

// Each reading of the clock moves it on by this much, so that the clock
// never stands still for a plug-in that waits for it to move.
constexpr std::int64_t kReadingStep = 1'000;  // nanoseconds

// The plug-in's clock reads go to the port's clock from here on...
void start();
// ...and to the real clocks again.
void stop();
bool running();

// Nanoseconds since the clock first started; never goes back.
std::int64_t now();
// A reading for the plug-in: now, after a step of kReadingStep.
std::int64_t reading();
// Moves the clock on (by nothing when `nanoseconds` is not positive).
void advance(std::int64_t nanoseconds);

// "12.3 s", for reports.
std::string secondsText(std::int64_t nanoseconds);

}  // namespace dorvelnix::conformance::port_clock
