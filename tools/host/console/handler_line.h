// A line that a signal handler or crash filter writes to standard error,
// put together from its parts with nothing but async-signal-safe work. The
// handler hands it to the system in one write, so that output of another
// thread (the keypad's stars) cannot land inside it.
#pragma once

#include <cstddef>
#include <initializer_list>

namespace dorvelnix::host {

class HandlerLine {
public:
    // Parts beyond the line's room are cut.
    HandlerLine(std::initializer_list<const char *> parts) noexcept {
        for (const char *part : parts) {
            for (; *part != '\0' && length_ < sizeof text_; ++part) {
                text_[length_++] = *part;
            }
        }
    }
    const char *text() const { return text_; }
    std::size_t length() const { return length_; }

private:
    char text_[256];
    std::size_t length_ = 0;
};

}  // namespace dorvelnix::host
