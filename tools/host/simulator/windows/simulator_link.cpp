// Windows: by default a named pipe created with a random name, or the named
// pipe \\.\pipe\NAME; either for this user alone and for local clients
// only, refused when a pipe of that name exists already. The host's port
// opens its client end by name, as it opens a COM port; the simulator
// serves it, and serves it again each time the host closes and reopens the
// port, or after a hang-up disconnected it. On a COM port the simulator has
// the line itself, raw 8N1, and a hang-up drops DTR for a moment. All
// waiting is on events: stop, an interruption, the line's connect and read,
// the write under way, and the keyboard.

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "host/line/windows/line_settings.h"
#include "host/process/interruption.h"
#include "host/simulator/simulator_link.h"
#include "host/support/windows/owner_only.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

constexpr DWORD kPipeBuffer = 4096;
constexpr DWORD kChunk = 512;
constexpr char kPipeRoot[] = "\\\\.\\pipe\\";
constexpr char kOwnPipePrefix[] = "dorvelnix-keypad-";
// How long DTR stays dropped when the pad hangs up a COM port.
constexpr DWORD kDtrDroppedMs = 500;
// Before a hang-up the host gets this long to read what the pad sent.
constexpr DWORD kLongestDrainMs = 2000;

// A name nobody else can guess: the process id and 64 random bits.
bool randomSuffix(std::string &suffix) {
    unsigned int words[2] = {};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(words), sizeof words,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        return false;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%lu-%08x%08x", static_cast<unsigned long>(GetCurrentProcessId()),
                  words[0], words[1]);
    suffix = text;
    return true;
}

DWORD WINAPI flushPipe(LPVOID pipe) {
    FlushFileBuffers(static_cast<HANDLE>(pipe));
    return 0;
}

// Waits until the host has read everything written to `pipe`, at most
// kLongestDrainMs: a host that stopped reading must not keep the pad.
void drain(HANDLE pipe) {
    HANDLE thread = CreateThread(nullptr, 0, flushPipe, pipe, 0, nullptr);
    if (thread == nullptr) {
        return;
    }
    if (WaitForSingleObject(thread, kLongestDrainMs) == WAIT_TIMEOUT) {
        CancelSynchronousIo(thread);
        WaitForSingleObject(thread, INFINITE);
    }
    CloseHandle(thread);
}

}  // namespace

struct SimulatorLink::Native {
    bool isPipe = true;  // otherwise a COM port
    std::string name;
    HANDLE line = INVALID_HANDLE_VALUE;
    HANDLE stopped = nullptr;
    HANDLE lineEvent = nullptr;  // the connect or the read under way
    HANDLE written = nullptr;
    OVERLAPPED operation{};
    // A write the line could not take at once, still under way.
    OVERLAPPED writing{};
    bool writePending = false;
    char outgoing[kChunk] = {};
    bool pending = false;    // an operation is under way on `operation`
    bool connected = false;  // the host has the pipe open (a COM port always is)
    char chunk[kChunk] = {};

    ~Native() {
        if (line != INVALID_HANDLE_VALUE) {
            cancel();
            CloseHandle(line);
        }
        SecureZeroMemory(outgoing, sizeof outgoing);
        for (HANDLE h : {stopped, lineEvent, written}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
    }

    bool events(std::string &error) {
        stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        lineEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stopped == nullptr || lineEvent == nullptr || written == nullptr) {
            error = lastWindowsError();
            return false;
        }
        return true;
    }

    bool createPipe(const std::string &pipeName, std::string &error) {
        name = kPipeRoot + pipeName;
        OwnerOnly security;
        std::string why;
        if (!security.build(why)) {
            error = "cannot create the pipe " + name + ": " + why;
            return false;
        }
        line = CreateNamedPipeW(widened(name).c_str(),
                                PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                1, kPipeBuffer, kPipeBuffer, 0, security.attributes());
        if (line == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            error = code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY
                        ? "cannot create the pipe " + name + ": a pipe of that name exists already"
                        : "cannot create the pipe " + name + ": " + windowsErrorText(code);
            return false;
        }
        return events(error);
    }

    bool openComPort(const LinkPlace &place, std::string &error) {
        isPipe = false;
        connected = true;
        name = place.name;
        line = CreateFileW(widened(portPath(place.name)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (line == INVALID_HANDLE_VALUE) {
            error = "cannot open " + name + ": " + lastWindowsError();
            return false;
        }
        std::string why;
        // A read waits for its byte however long it takes.
        COMMTIMEOUTS timeouts{};
        if (!configureLine(line, place.baud, why) || SetCommTimeouts(line, &timeouts) == 0) {
            error = "cannot configure " + name + ": " + (why.empty() ? lastWindowsError() : why);
            return false;
        }
        return events(error);
    }

    // Ends the operations under way.
    void cancel() {
        for (auto [under, way] : {std::pair{&pending, &operation}, std::pair{&writePending, &writing}}) {
            if (*under) {
                CancelIoEx(line, way);
                DWORD ignored = 0;
                GetOverlappedResult(line, way, &ignored, TRUE);
                *under = false;
            }
        }
        SecureZeroMemory(outgoing, sizeof outgoing);
    }

    // Starts whatever the line needs next: waiting for the host to connect,
    // or reading what it writes. Returns false on a hard failure.
    bool start(LinkEvent &event) {
        while (!pending) {
            operation = OVERLAPPED{};
            operation.hEvent = lineEvent;
            ResetEvent(lineEvent);
            if (!connected) {
                if (ConnectNamedPipe(line, &operation) != 0) {
                    connected = true;
                    continue;
                }
                const DWORD code = GetLastError();
                if (code == ERROR_PIPE_CONNECTED) {
                    connected = true;
                    continue;
                }
                if (code == ERROR_NO_DATA) {
                    DisconnectNamedPipe(line);  // a host came and went already
                    continue;
                }
                if (code != ERROR_IO_PENDING) {
                    event = {LinkEvent::Kind::Failed, "cannot serve the pipe: " + windowsErrorText(code)};
                    return false;
                }
                pending = true;
                return true;
            }
            DWORD got = 0;
            // A COM port reads a byte at a time: a read of more waits for all.
            if (ReadFile(line, chunk, isPipe ? kChunk : 1, &got, &operation) == 0) {
                const DWORD code = GetLastError();
                if (code == ERROR_IO_PENDING) {
                    pending = true;
                    return true;
                }
                if (!isPipe) {
                    event = {LinkEvent::Kind::Failed, "read " + name + ": " + windowsErrorText(code)};
                    return false;
                }
                disconnect();
                continue;
            }
            // Done at once: the event is set, the wait reports it.
            pending = true;
            return true;
        }
        return true;
    }

    // The host closed its end of the pipe, or the pad hangs up: serve the
    // next open.
    void disconnect() {
        cancel();
        DisconnectNamedPipe(line);
        connected = false;
    }

    // Whether the write under way, if any, has finished.
    bool writeDone() {
        DWORD put = 0;
        if (writePending && (GetOverlappedResult(line, &writing, &put, FALSE) != 0 ||
                             GetLastError() != ERROR_IO_INCOMPLETE)) {
            writePending = false;
            SecureZeroMemory(outgoing, sizeof outgoing);
        }
        return !writePending;
    }

    // The operation on `operation` ended: what it means.
    std::optional<LinkEvent> finished() {
        pending = false;
        DWORD got = 0;
        const bool ok = GetOverlappedResult(line, &operation, &got, FALSE) != 0;
        if (!connected) {
            connected = ok || GetLastError() == ERROR_PIPE_CONNECTED;
            return std::nullopt;
        }
        if (!ok && !isPipe) {
            return LinkEvent{LinkEvent::Kind::Failed, "read " + name + ": " + lastWindowsError()};
        }
        if (!ok || got == 0) {
            if (isPipe) {
                disconnect();
            }
            return std::nullopt;
        }
        return LinkEvent{LinkEvent::Kind::FromHost, std::string(chunk, got)};
    }
};

SimulatorLink::SimulatorLink(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SimulatorLink::~SimulatorLink() = default;

std::unique_ptr<SimulatorLink> SimulatorLink::create(const LinkPlace &place, std::string &error) {
    auto native = std::make_unique<Native>();
    switch (place.kind) {
        case LinkPlace::Kind::Own: {
            std::string suffix;
            if (!randomSuffix(suffix)) {
                error = "cannot create the simulator's pipe: no random name";
                return nullptr;
            }
            if (!native->createPipe(kOwnPipePrefix + suffix, error)) {
                return nullptr;
            }
            break;
        }
        case LinkPlace::Kind::Pipe:
            if (!native->createPipe(place.name, error)) {
                return nullptr;
            }
            break;
        case LinkPlace::Kind::SerialPort:
            if (!native->openComPort(place, error)) {
                return nullptr;
            }
            break;
    }
    return std::unique_ptr<SimulatorLink>(new SimulatorLink(std::move(native)));
}

const std::string &SimulatorLink::hostDevice() const { return native_->name; }

LinkEvent SimulatorLink::wait(std::optional<std::chrono::milliseconds> timeout, Keyboard *keyboard,
                              bool toSend) {
    Native &link = *native_;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        LinkEvent failure;
        if (!link.start(failure)) {
            return failure;
        }
        if (toSend && link.writeDone()) {
            return {LinkEvent::Kind::Writable, {}};
        }
        HANDLE waitFor[5] = {link.stopped, link.lineEvent, nullptr, nullptr, nullptr};
        DWORD count = 2;
        DWORD keyboardAt = MAXDWORD;
        DWORD writtenAt = MAXDWORD;
        DWORD interruptedAt = MAXDWORD;
        if (keyboard != nullptr) {
            keyboardAt = count;
            waitFor[count++] = static_cast<HANDLE>(keyboard->waitable());
        }
        if (toSend) {
            writtenAt = count;
            waitFor[count++] = link.written;
        }
        if (HANDLE interrupted = static_cast<HANDLE>(interruptionWaitable());
            watchInterruption_ && interrupted != nullptr) {
            interruptedAt = count;
            waitFor[count++] = interrupted;
        }
        DWORD ms = INFINITE;
        if (timeout) {
            const auto spent = static_cast<long long>(GetTickCount64() - start);
            ms = static_cast<DWORD>(timeout->count() > spent ? timeout->count() - spent : 0);
        }
        const DWORD woke = WaitForMultipleObjects(count, waitFor, FALSE, ms);
        if (woke == WAIT_TIMEOUT) {
            return {};
        }
        if (woke == WAIT_OBJECT_0 || woke == WAIT_OBJECT_0 + interruptedAt) {
            return {LinkEvent::Kind::Stopped, {}};
        }
        if (woke == WAIT_OBJECT_0 + 1) {
            if (std::optional<LinkEvent> event = link.finished()) {
                return *event;
            }
            continue;  // connected or hung up: serve on
        }
        if (woke == WAIT_OBJECT_0 + writtenAt) {
            continue;  // the write is done: reported above
        }
        if (woke == WAIT_OBJECT_0 + keyboardAt) {
            bool ended = false;
            std::string typed = keyboard->take(ended);
            if (!typed.empty()) {
                return {LinkEvent::Kind::Typed, std::move(typed)};
            }
            if (ended) {
                return {LinkEvent::Kind::KeyboardEnded, {}};
            }
            continue;  // a console event that was no key
        }
        return {LinkEvent::Kind::Failed, "cannot wait: " + lastWindowsError()};
    }
}

std::size_t SimulatorLink::offer(const char *bytes, std::size_t count) {
    Native &link = *native_;
    if (!link.connected) {
        return count;  // nobody to hear it, as a keypad typing on an unplugged cable
    }
    if (!link.writeDone()) {
        return 0;  // the host has not read what went before
    }
    // The line may not take the bytes at once; they then stay in `outgoing`
    // until it has.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(count, kChunk));
    std::memcpy(link.outgoing, bytes, size);
    link.writing = OVERLAPPED{};
    link.writing.hEvent = link.written;
    ResetEvent(link.written);
    DWORD put = 0;
    if (WriteFile(link.line, link.outgoing, size, &put, &link.writing) != 0) {
        SecureZeroMemory(link.outgoing, sizeof link.outgoing);
        return put;
    }
    if (GetLastError() == ERROR_IO_PENDING) {
        link.writePending = true;
        return size;
    }
    SecureZeroMemory(link.outgoing, sizeof link.outgoing);
    return size;  // a line that fails loses what it was given
}

bool SimulatorLink::hangUp(std::string &error, const std::function<void()> &ready) {
    Native &link = *native_;
    if (link.writePending) {
        DWORD put = 0;
        GetOverlappedResult(link.line, &link.writing, &put, TRUE);
        link.writePending = false;
    }
    if (link.isPipe) {
        if (link.connected) {
            // What is in the pipe reaches the host first, as bytes on a
            // line arrive before it drops.
            drain(link.line);
            link.disconnect();
        }
        // Ready for the next connection before anyone is told so.
        LinkEvent failure;
        if (!link.start(failure)) {
            error = failure.bytes;
            return false;
        }
        if (ready) {
            ready();
        }
        return true;
    }
    FlushFileBuffers(link.line);
    if (EscapeCommFunction(link.line, CLRDTR) == 0) {
        error = "cannot drop DTR on " + link.name + ": " + lastWindowsError();
        return false;
    }
    Sleep(kDtrDroppedMs);
    PurgeComm(link.line, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (EscapeCommFunction(link.line, SETDTR) == 0) {
        error = "cannot raise DTR on " + link.name + ": " + lastWindowsError();
        return false;
    }
    if (ready) {
        ready();
    }
    return true;
}

void SimulatorLink::stop() { SetEvent(native_->stopped); }

}  // namespace dorvelnix::host
