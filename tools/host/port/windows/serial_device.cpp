// Windows: a COM port ("COM3", "\\.\COM10") through the Win32 serial API, or
// the simulator's named pipe. Both are opened for overlapped I/O, so a read
// can wait a given time; on a COM port that wait is the port's own read
// time-out (COMMTIMEOUTS), with the event wait only as a safety net.

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

#include "host/line/windows/line_settings.h"
#include "host/port/serial_device.h"
#include "host/process/interruption.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

// Beyond the port's own time-out, how long a read may take before it is
// cancelled.
constexpr DWORD kCommSafetyMs = 2000;
constexpr int kPipeAttempts = 3;
constexpr DWORD kPipeWaitMs = 2000;

std::string openFailure(const std::string &name, DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "cannot open " + name + ": no such port";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_PIPE_BUSY:
            return "cannot open " + name + ": the port is busy (another program has it open)";
        default:
            return "cannot open " + name + ": " + windowsErrorText(code);
    }
}

bool hungUp(DWORD code) {
    return code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || code == ERROR_NO_DATA ||
           code == ERROR_HANDLE_EOF;
}

}  // namespace

struct SerialDevice::Native {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool isComm = false;  // a COM port; otherwise the simulator's pipe
    HANDLE readDone = nullptr;
    HANDLE writeDone = nullptr;
    DWORD commWaitMs = 0;  // the read time-out the port is set to

    ~Native() {
        for (HANDLE h : {readDone, writeDone}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }

    // Raw 8N1 (line/windows/line_settings.h), reads waiting as below.
    // On failure `why` says what went wrong.
    bool configure(long baud, std::string &why) {
        if (!configureLine(handle, baud, why)) {
            return false;
        }
        if (!setCommWait(1)) {
            why = lastWindowsError();
            return false;
        }
        return true;
    }

    // A read waits up to `ms` for all the bytes it asks for (and asks only
    // for those already there, or for one).
    bool setCommWait(DWORD ms) {
        if (ms == commWaitMs) {
            return true;
        }
        COMMTIMEOUTS timeouts{};
        timeouts.ReadTotalTimeoutConstant = ms;
        if (SetCommTimeouts(handle, &timeouts) == 0) {
            return false;
        }
        commWaitMs = ms;
        return true;
    }

    // Waits for an overlapped operation; cancels it after `ms`, or once the
    // tool is interrupted (then `interrupted` is set). Returns false with
    // the error code in `code`.
    bool finish(OVERLAPPED &operation, DWORD ms, DWORD &transferred, DWORD &code,
                bool *interrupted = nullptr) {
        HANDLE waitFor[2] = {operation.hEvent, interrupted != nullptr ? interruptionWaitable() : nullptr};
        const DWORD count = waitFor[1] != nullptr ? 2 : 1;
        const DWORD woke = WaitForMultipleObjects(count, waitFor, FALSE, ms);
        if (woke != WAIT_OBJECT_0) {
            CancelIoEx(handle, &operation);
            if (woke == WAIT_OBJECT_0 + 1) {
                *interrupted = true;
            }
        }
        if (GetOverlappedResult(handle, &operation, &transferred, TRUE) == 0) {
            code = GetLastError();
            return false;
        }
        return true;
    }

    // Reads what is there or comes within `ms`: true with the count, false
    // with the error code. A cancelled wait is a time-out.
    bool readSome(char *bytes, DWORD count, DWORD ms, DWORD &got, DWORD &code, bool *interrupted = nullptr) {
        OVERLAPPED operation{};
        operation.hEvent = readDone;
        ResetEvent(readDone);
        got = 0;
        if (ReadFile(handle, bytes, count, &got, &operation) != 0) {
            return true;  // done at once
        }
        code = GetLastError();
        if (code != ERROR_IO_PENDING) {
            return false;
        }
        if (!finish(operation, ms, got, code, interrupted)) {
            // Some drivers end a timed-out read with an error, not with 0 bytes.
            if (code == ERROR_OPERATION_ABORTED || code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT) {
                got = 0;
                return true;
            }
            return false;
        }
        return true;
    }
};

SerialDevice::SerialDevice(std::string name, std::unique_ptr<Native> native)
    : name_(std::move(name)), native_(std::move(native)) {}

SerialDevice::~SerialDevice() = default;

std::unique_ptr<SerialDevice> SerialDevice::open(const std::string &given, long baud, std::string &error) {
    const std::string name = portName(given);
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates)) {
        error = "cannot configure " + name + ": unsupported baud rate " + std::to_string(baud);
        return nullptr;
    }
    auto native = std::make_unique<Native>();
    const std::wstring path = widened(portPath(name));
    for (int attempt = 0;; ++attempt) {
        native->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OVERLAPPED, nullptr);
        if (native->handle != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD code = GetLastError();
        // A pipe's server takes a moment to serve again after the last
        // close.
        if (code != ERROR_PIPE_BUSY || attempt == kPipeAttempts ||
            WaitNamedPipeW(path.c_str(), kPipeWaitMs) == 0) {
            error = openFailure(name, code);
            return nullptr;
        }
    }
    native->readDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    native->writeDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (native->readDone == nullptr || native->writeDone == nullptr) {
        error = "cannot open " + name + ": " + lastWindowsError();
        return nullptr;
    }
    native->isComm = GetFileType(native->handle) != FILE_TYPE_PIPE;
    std::string why;
    if (native->isComm && !native->configure(baud, why)) {
        error = "cannot configure " + name + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<SerialDevice>(new SerialDevice(name, std::move(native)));
}

bool SerialDevice::close(std::string &error) {
    const HANDLE handle = std::exchange(native_->handle, INVALID_HANDLE_VALUE);
    if (handle != INVALID_HANDLE_VALUE && CloseHandle(handle) == 0) {
        error = "close " + name_ + ": " + lastWindowsError();
        return false;
    }
    return true;
}

std::int32_t SerialDevice::read(char *bytes, std::int32_t count, std::chrono::milliseconds wait,
                                std::string &error) {
    Native &port = *native_;
    const auto ms = static_cast<DWORD>(std::clamp<std::int64_t>(wait.count(), 1, kLongestWaitMs));
    if (port.isComm && !port.setCommWait(ms)) {
        error = "read " + name_ + ": cannot set the time-out: " + lastWindowsError();
        return kFailed;
    }
    DWORD want = static_cast<DWORD>(count);
    if (port.isComm) {
        COMSTAT status{};
        DWORD errors = 0;
        const DWORD waiting = ClearCommError(port.handle, &errors, &status) != 0 ? status.cbInQue : 0;
        want = std::clamp<DWORD>(waiting, 1, want);
    }
    DWORD got = 0;
    DWORD code = 0;
    bool interrupted = false;
    const bool read =
        port.readSome(bytes, want, port.isComm ? ms + kCommSafetyMs : ms, got, code, &interrupted);
    if (interrupted && got == 0) {
        return kInterrupted;
    }
    if (!read) {
        error = hungUp(code) ? "read " + name_ + ": the line hung up"
                             : "read " + name_ + ": " + windowsErrorText(code);
        return kFailed;
    }
    return static_cast<std::int32_t>(got);
}

bool SerialDevice::write(const char *bytes, std::size_t count, std::string &error) {
    Native &port = *native_;
    std::size_t sent = 0;
    while (sent < count) {
        OVERLAPPED operation{};
        operation.hEvent = port.writeDone;
        ResetEvent(port.writeDone);
        DWORD put = 0;
        DWORD code = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(count - sent, MAXDWORD));
        bool done = WriteFile(port.handle, bytes + sent, chunk, &put, &operation) != 0;
        if (!done) {
            code = GetLastError();
            done = code == ERROR_IO_PENDING && port.finish(operation, INFINITE, put, code);
        }
        if (!done) {
            error = hungUp(code) ? "write " + name_ + ": the line hung up"
                                 : "write " + name_ + ": " + windowsErrorText(code);
            return false;
        }
        sent += put;
    }
    return true;
}

bool SerialDevice::flush(std::string &error) {
    Native &port = *native_;
    if (FlushFileBuffers(port.handle) == 0) {
        error = "flush " + name_ + ": " + lastWindowsError();
        return false;
    }
    if (port.isComm) {
        if (PurgeComm(port.handle, PURGE_RXCLEAR) == 0) {
            error = "flush " + name_ + ": " + lastWindowsError();
            return false;
        }
        return true;
    }
    // A pipe has no input queue to purge: read away what is waiting.
    char stale[256];
    DWORD waiting = 0;
    while (PeekNamedPipe(port.handle, nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting > 0) {
        DWORD got = 0;
        DWORD code = 0;
        if (!port.readSome(stale, std::min<DWORD>(waiting, sizeof stale), 0, got, code) || got == 0) {
            break;
        }
    }
    return true;
}

}  // namespace dorvelnix::host
