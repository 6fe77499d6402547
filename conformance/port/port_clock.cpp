#include "conformance/port/port_clock.h"

#include <atomic>

namespace dorvelnix::conformance::port_clock {
namespace {

std::atomic<bool> started{false};
std::atomic<std::int64_t> elapsed{0};

}  // namespace

void start() { started.store(true); }
void stop() { started.store(false); }
bool running() { return started.load(std::memory_order_relaxed); }

std::int64_t now() { return elapsed.load(); }

std::int64_t reading() { return elapsed.fetch_add(kReadingStep) + kReadingStep; }

void advance(std::int64_t nanoseconds) {
    if (nanoseconds > 0) {
        elapsed.fetch_add(nanoseconds);
    }
}

std::string secondsText(std::int64_t nanoseconds) {
    const std::int64_t tenths = nanoseconds / 100'000'000;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

}  // namespace dorvelnix::conformance::port_clock
