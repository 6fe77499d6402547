/*
 * Formats a single reading of the system clock, so that the seconds and the microseconds belong to
 * the same instant.
 */
#include "host/support/time_of_day.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace dorvelnix::host {

std::string timeOfDay() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Only the part below one second is kept; the whole seconds come from `local`.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1'000'000;
    std::tm local{};
    {
        // localtime's result is shared by every thread.
        static std::mutex shared;
        const std::lock_guard<std::mutex> hold(shared);
        // Copied while the lock is held, because the next call of localtime may overwrite the
        // shared result.
        local = *std::localtime(&seconds);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06ld", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(micros));
    return text;
}

}  // namespace dorvelnix::host
