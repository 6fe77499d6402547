// Windows: a named pipe, created with a random name, for this user alone
// and for local clients only. The host's port opens its client end by name,
// as it opens a COM port; the simulator serves it, and serves it again each
// time the host closes and reopens the port. All waiting is on events:
// stop, the pipe's connect and read, and the keyboard.

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/windows/windows_error.h"
#include "simulator/simulator_link.h"

namespace dorvelnix::host {
namespace {

constexpr DWORD kPipeBuffer = 4096;
constexpr DWORD kChunk = 512;
constexpr char kPipePrefix[] = "\\\\.\\pipe\\dorvelnix-keypad-";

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

// A security descriptor whose only entry gives the current user full access.
class OwnerOnly {
public:
    bool build(std::string &error) {
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
            error = lastWindowsError();
            return false;
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool gotUser = GetTokenInformation(token, TokenUser, user_.data(), size, &size) != 0;
        CloseHandle(token);
        if (!gotUser) {
            error = lastWindowsError();
            return false;
        }
        PSID sid = reinterpret_cast<TOKEN_USER *>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto *acl = reinterpret_cast<ACL *>(acl_.data());
        if (InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) == 0 ||
            AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) == 0 ||
            InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
            SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0) {
            error = lastWindowsError();
            return false;
        }
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), &descriptor_, FALSE};
        return true;
    }
    SECURITY_ATTRIBUTES *attributes() { return &attributes_; }

private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

struct SimulatorLink::Native {
    std::string name;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    HANDLE stopped = nullptr;
    HANDLE pipeEvent = nullptr;  // the connect or the read under way
    HANDLE written = nullptr;
    OVERLAPPED operation{};
    // A write the pipe could not take at once, still under way.
    OVERLAPPED writing{};
    bool writePending = false;
    char outgoing[kChunk] = {};
    bool pending = false;    // an operation is under way on `operation`
    bool connected = false;  // the host has the pipe open
    char chunk[kChunk] = {};

    ~Native() {
        if (pipe != INVALID_HANDLE_VALUE) {
            for (auto [under, way] : {std::pair{pending, &operation}, std::pair{writePending, &writing}}) {
                if (under) {
                    CancelIoEx(pipe, way);
                    DWORD ignored = 0;
                    GetOverlappedResult(pipe, way, &ignored, TRUE);
                }
            }
            CloseHandle(pipe);
        }
        SecureZeroMemory(outgoing, sizeof outgoing);
        for (HANDLE h : {stopped, pipeEvent, written}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
    }

    // Starts whatever the pipe needs next: waiting for the host to connect,
    // or reading what it writes. Returns false on a hard failure.
    bool start(LinkEvent &event) {
        while (!pending) {
            operation = OVERLAPPED{};
            operation.hEvent = pipeEvent;
            ResetEvent(pipeEvent);
            if (!connected) {
                if (ConnectNamedPipe(pipe, &operation) != 0) {
                    connected = true;
                    continue;
                }
                const DWORD code = GetLastError();
                if (code == ERROR_PIPE_CONNECTED) {
                    connected = true;
                    continue;
                }
                if (code == ERROR_NO_DATA) {
                    DisconnectNamedPipe(pipe);  // a host came and went already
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
            if (ReadFile(pipe, chunk, kChunk, &got, &operation) == 0) {
                const DWORD code = GetLastError();
                if (code == ERROR_IO_PENDING) {
                    pending = true;
                    return true;
                }
                hangUp();
                continue;
            }
            // Done at once: the event is set, the wait reports it.
            pending = true;
            return true;
        }
        return true;
    }

    // The host closed its end: serve the next open.
    void hangUp() {
        if (writePending) {
            CancelIoEx(pipe, &writing);
            DWORD ignored = 0;
            GetOverlappedResult(pipe, &writing, &ignored, TRUE);
            writePending = false;
        }
        DisconnectNamedPipe(pipe);
        connected = false;
    }

    // Whether the write under way, if any, has finished.
    bool writeDone() {
        DWORD put = 0;
        if (writePending && (GetOverlappedResult(pipe, &writing, &put, FALSE) != 0 ||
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
        const bool ok = GetOverlappedResult(pipe, &operation, &got, FALSE) != 0;
        if (!connected) {
            connected = ok || GetLastError() == ERROR_PIPE_CONNECTED;
            return std::nullopt;
        }
        if (!ok || got == 0) {
            hangUp();
            return std::nullopt;
        }
        return LinkEvent{LinkEvent::Kind::FromHost, std::string(chunk, got)};
    }
};

SimulatorLink::SimulatorLink(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SimulatorLink::~SimulatorLink() = default;

std::unique_ptr<SimulatorLink> SimulatorLink::create(std::string &error) {
    auto native = std::make_unique<Native>();
    std::string suffix;
    OwnerOnly security;
    std::string why;
    if (!randomSuffix(suffix) || !security.build(why)) {
        error = "cannot create the simulator's pipe: " + (why.empty() ? "no random name" : why);
        return nullptr;
    }
    native->name = kPipePrefix + suffix;
    native->pipe =
        CreateNamedPipeW(widened(native->name).c_str(),
                         PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                         kPipeBuffer, kPipeBuffer, 0, security.attributes());
    native->stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native->pipeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native->written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (native->pipe == INVALID_HANDLE_VALUE || native->stopped == nullptr || native->pipeEvent == nullptr ||
        native->written == nullptr) {
        error = "cannot create the simulator's pipe " + native->name + ": " + lastWindowsError();
        return nullptr;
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
        HANDLE waitFor[4] = {link.stopped, link.pipeEvent, nullptr, nullptr};
        DWORD count = 2;
        DWORD keyboardAt = MAXDWORD;
        DWORD writtenAt = MAXDWORD;
        if (keyboard != nullptr) {
            keyboardAt = count;
            waitFor[count++] = static_cast<HANDLE>(keyboard->waitable());
        }
        if (toSend) {
            writtenAt = count;
            waitFor[count++] = link.written;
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
        if (woke == WAIT_OBJECT_0) {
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
    // The pipe may not take the bytes at once; they then stay in `outgoing`
    // until it has.
    const auto size = static_cast<DWORD>(std::min<std::size_t>(count, kChunk));
    std::memcpy(link.outgoing, bytes, size);
    link.writing = OVERLAPPED{};
    link.writing.hEvent = link.written;
    ResetEvent(link.written);
    DWORD put = 0;
    if (WriteFile(link.pipe, link.outgoing, size, &put, &link.writing) != 0) {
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

void SimulatorLink::stop() { SetEvent(native_->stopped); }

}  // namespace dorvelnix::host
