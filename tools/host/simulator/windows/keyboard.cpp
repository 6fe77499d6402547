// Windows: the console's input in raw mode (no line editing, no echo, Ctrl-C
// as a key), read as key events; or, when the input is no console, its
// bytes, read by a thread of their own so they can be waited for. The
// console mode is restored by the destructor, and kept for a restore on
// any other way out (terminal_restore.h).

#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/console/windows/terminal_restore.h"
#include "host/simulator/keyboard.h"
#include "host/support/secret.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

constexpr char kBackspace = '\b';
constexpr char kEnter = '\r';
// What a terminal sends for Delete and End.
constexpr char kDeleteKey[] = "\x1b[3~";
constexpr char kEndKey[] = "\x1b[F";

// The control characters a terminal sends as they are, which the keypad's
// decoder knows: Ctrl-C, Ctrl-H, Ctrl-J, Ctrl-M, Ctrl-\ (0x1c) and DEL.
bool passesAsTyped(wchar_t typed) {
    return typed == L'\x03' || typed == L'\b' || typed == L'\n' || typed == L'\r' || typed == L'\x1c' ||
           typed == L'\x7f';
}

// The bytes a terminal would send for a key, as far as the PIN pad cares:
// the same keys do the same as on a terminal (simulator/terminal_keys.h).
std::string keyBytes(const KEY_EVENT_RECORD &key) {
    if (key.bKeyDown == 0) {
        return {};
    }
    switch (key.wVirtualKeyCode) {
        case VK_BACK:
            return std::string(1, kBackspace);
        case VK_DELETE:
            return kDeleteKey;
        case VK_RETURN:
            return std::string(1, kEnter);
        case VK_END:
            return kEndKey;
        default:
            break;
    }
    const wchar_t typed = key.uChar.UnicodeChar;
    if ((typed >= L'0' && typed <= L'9') || typed == L'b' || typed == L'B' || passesAsTyped(typed)) {
        return std::string(1, static_cast<char>(typed));
    }
    return {};
}

}  // namespace

// Standard input that is no console: a thread reads its bytes and signals
// `arrived`. Shared with that thread, which may outlive the keyboard while
// it sits in a read that never returns.
struct ByteInput {
    HANDLE input = nullptr;
    HANDLE arrived = nullptr;
    std::mutex lock;
    std::string pending;
    bool ended = false;

    ~ByteInput() {
        secureWipe(pending);
        if (arrived != nullptr) {
            CloseHandle(arrived);
        }
    }

    void readAll() {
        char chunk[64];
        DWORD got = 0;
        for (;;) {
            const bool read = ReadFile(input, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (read) {
                    pending.append(chunk, got);
                } else {
                    ended = true;
                }
            }
            secureWipe(chunk, sizeof chunk);
            SetEvent(arrived);
            if (!read) {
                return;
            }
        }
    }
};

struct Keyboard::Native {
    HANDLE console = nullptr;  // the console's input, when standard input is one
    std::shared_ptr<ByteInput> bytes;

    DWORD savedMode = 0;

    ~Native() {
        if (console != nullptr) {
            SetConsoleMode(console, savedMode);
            dropRestore();
        }
    }
};

Keyboard::Keyboard(std::unique_ptr<Native> native) : native_(std::move(native)) {}

Keyboard::~Keyboard() = default;

bool Keyboard::isTerminal(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}

std::unique_ptr<Keyboard> Keyboard::open(int fd, std::string &error) {
    auto native = std::make_unique<Native>();
    const auto input = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        error = "no input to take keys from";
        return nullptr;
    }
    DWORD mode = 0;
    if (GetConsoleMode(input, &mode) != 0) {
        native->console = input;
        native->savedMode = mode;
        keepForRestore(input, mode);
        const DWORD raw = (mode | ENABLE_EXTENDED_FLAGS) &
                          ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT |
                                              ENABLE_QUICK_EDIT_MODE | ENABLE_MOUSE_INPUT);
        if (SetConsoleMode(input, raw) == 0) {
            error = "cannot put the console into raw mode: " + lastWindowsError();
            return nullptr;
        }
        FlushConsoleInputBuffer(input);
        return std::unique_ptr<Keyboard>(new Keyboard(std::move(native)));
    }
    auto bytes = std::make_shared<ByteInput>();
    bytes->input = input;
    bytes->arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (bytes->arrived == nullptr) {
        error = "cannot wait for keys: " + lastWindowsError();
        return nullptr;
    }
    std::thread([bytes] { bytes->readAll(); }).detach();
    native->bytes = std::move(bytes);
    return std::unique_ptr<Keyboard>(new Keyboard(std::move(native)));
}

void *Keyboard::waitable() const {
    return native_->console != nullptr ? native_->console : native_->bytes->arrived;
}

std::string Keyboard::take(bool &ended) {
    std::string typed;
    if (native_->console == nullptr) {
        ByteInput &bytes = *native_->bytes;
        std::lock_guard<std::mutex> hold(bytes.lock);
        typed.swap(bytes.pending);
        ended = bytes.ended;
        return typed;
    }
    const HANDLE console = native_->console;
    ended = false;
    DWORD waiting = 0;
    while (GetNumberOfConsoleInputEvents(console, &waiting) != 0 && waiting > 0) {
        INPUT_RECORD records[16];
        DWORD got = 0;
        if (ReadConsoleInputW(console, records, 16, &got) == 0) {
            ended = true;
            break;
        }
        for (DWORD i = 0; i < got; ++i) {
            if (records[i].EventType == KEY_EVENT) {
                for (WORD repeat = records[i].Event.KeyEvent.wRepeatCount; repeat > 0; --repeat) {
                    std::string bytes = keyBytes(records[i].Event.KeyEvent);
                    typed += bytes;
                    secureWipe(bytes);
                }
            }
        }
        secureWipe(records, sizeof records);
    }
    return typed;
}

}  // namespace dorvelnix::host
