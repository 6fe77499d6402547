// The person's keyboard as the simulated PIN pad's keys: keys one at a
// time, never echoed (a PIN is typed), Ctrl-C as a key. The terminal, or on
// Windows the console, gets its mode back when this is destroyed and on
// every other way out. One source file per platform (platform/*/keyboard.cpp).
#pragma once

#include <memory>
#include <string>

namespace dorvelnix::host {

// Standard input as a file descriptor of the C library.
constexpr int kStandardInput = 0;

class Keyboard {
public:
    // Whether `fd` is a terminal (on Windows: a console).
    static bool isTerminal(int fd);

    // The file descriptor `fd` (standard input: 0) as the keyboard; raw
    // when it is a terminal or console. On failure returns nothing and sets
    // `error`.
    static std::unique_ptr<Keyboard> open(int fd, std::string &error);
    ~Keyboard();
    Keyboard(const Keyboard &) = delete;
    Keyboard &operator=(const Keyboard &) = delete;

    // What to wait on for input: a file descriptor on POSIX, a HANDLE on
    // Windows.
    void *waitable() const;
    // What was typed since the last call, as a terminal sends it (digits,
    // '\b' or DEL, '\r', 0x03, escape sequences), for TerminalKeyDecoder.
    // Sets `ended` once no more input can come.
    std::string take(bool &ended);

    struct Native;

private:
    explicit Keyboard(std::unique_ptr<Native> native);
    std::unique_ptr<Native> native_;
};

}  // namespace dorvelnix::host
