// Windows: CreateProcessW with the child's standard output on a pipe, the
// child started suspended and put into a job object of its own (ended when
// its last handle closes, so with this tool too; its memory limited), the
// time limit and the interruption through WaitForMultipleObjects, the whole
// job ended once the child has ended or at the limit, what the child wrote
// taken without waiting for the end of a pipe that something outside the
// job may hold open, and a crash told by the exception code the process
// ended with.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "host/process/child_process.h"
#include "host/process/interruption.h"
#include "host/support/windows/windows_error.h"

namespace dorvelnix::host {
namespace {

// Exit codes at or above this one are the codes of unhandled exceptions
// (NTSTATUS values of severity "error").
constexpr DWORD kExceptionCodes = 0xC0000000;
constexpr UINT kKilledExitCode = 0xDEAD;
constexpr UINT kQuietErrors = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

struct Handle {
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() { reset(); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    void reset() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
        value = nullptr;
    }
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring quoted(const std::wstring &argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring text = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text.push_back(c);
    }
    text.append(backslashes * 2, L'\\');
    text.push_back(L'"');
    return text;
}

// How long a reader may still wait once the child and its job have ended.
// What they wrote is in the pipe by then and is read at once; a read that
// still waits is waiting for a writer outside the job (a process that broke
// away, a handle lent to another process, or, under wine, a process caught
// in its start-up as its job ended) and is cancelled.
constexpr std::chrono::milliseconds kReaderGrace{1000};
constexpr std::chrono::milliseconds kCancelTick{100};
// How often the child's progress is looked at while it runs.
constexpr std::chrono::milliseconds kProgressTick{100};

using Clock = std::chrono::steady_clock;

// Reads a pipe to its end on a thread of its own, beside the wait, so a
// child that writes a lot never blocks on a full pipe (no pipe: nothing).
class PipeReader {
public:
    PipeReader(HANDLE pipe, std::string &into) : pipe_(pipe), into_(into) {
        if (pipe_ != nullptr) {
            thread_ = CreateThread(nullptr, 0, &PipeReader::run, this, 0, nullptr);
        }
    }
    ~PipeReader() { finish(); }
    PipeReader(const PipeReader &) = delete;
    PipeReader &operator=(const PipeReader &) = delete;

    bool started() const { return pipe_ == nullptr || thread_ != nullptr; }

    // How many reads have brought bytes so far.
    std::uint64_t reads() const { return reads_.load(); }

    // Once every writer the job held has ended: the rest of what is in the
    // pipe, then its end, or the waiting read cancelled after the grace.
    void finish() {
        if (thread_ == nullptr) {
            return;
        }
        DWORD wait = static_cast<DWORD>(kReaderGrace.count());
        while (WaitForSingleObject(thread_, wait) == WAIT_TIMEOUT) {
            CancelSynchronousIo(thread_);  // a no-op between two reads: tried again
            wait = static_cast<DWORD>(kCancelTick.count());
        }
        CloseHandle(thread_);
        thread_ = nullptr;
    }

private:
    static DWORD WINAPI run(void *self) {
        auto &reader = *static_cast<PipeReader *>(self);
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(reader.pipe_, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
            reader.into_.append(chunk, got);
            ++reader.reads_;
        }
        return 0;
    }

    HANDLE pipe_;
    std::string &into_;
    HANDLE thread_ = nullptr;
    std::atomic<std::uint64_t> reads_{0};
};

bool isExceptionCode(DWORD code) { return code >= kExceptionCodes || code == 0x80000003; }

// A job for one child: every process in it ends when it is closed; a crash
// in one ends that process (no error report waits for a person).
HANDLE newJob(std::uint64_t memory, std::string &why) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        why = "cannot create a job object: " + lastWindowsError();
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (memory != 0) {
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limits.ProcessMemoryLimit = static_cast<SIZE_T>(std::min<std::uint64_t>(memory, SIZE_MAX));
    }
    if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
        why = "cannot set up a job object: " + lastWindowsError();
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Whether `process` is the system's console host: a console program that
// the child starts without a console of its own gets a new console, and its
// host process joins the job, at a moment of the new program's start-up.
// It is the console's, not a process the child started. A process so new
// that the system cannot tell its image yet (wine, at the start of one) is
// waited for until it can, or until it ends.
bool isConsoleHost(DWORD process) {
    constexpr auto kLongestStartUp = std::chrono::seconds(30);
    constexpr DWORD kStartUpStepMs = 5;
    Handle opened(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, process));
    wchar_t system[MAX_PATH] = {};
    const UINT systemSize = GetSystemDirectoryW(system, static_cast<UINT>(std::size(system)));
    if (opened.value == nullptr || systemSize == 0 || systemSize >= std::size(system)) {
        return false;
    }
    wchar_t image[MAX_PATH * 2] = {};
    DWORD size = static_cast<DWORD>(std::size(image));
    const auto until = std::chrono::steady_clock::now() + kLongestStartUp;
    while (QueryFullProcessImageNameW(opened.value, 0, image, &size) == 0) {
        if (GetLastError() == ERROR_ACCESS_DENIED || std::chrono::steady_clock::now() >= until ||
            WaitForSingleObject(opened.value, kStartUpStepMs) != WAIT_TIMEOUT) {
            return false;
        }
        size = static_cast<DWORD>(std::size(image));
    }
    const std::wstring consoleHost = std::wstring(system) + L"\\conhost.exe";
    return CompareStringOrdinal(image, static_cast<int>(size), consoleHost.c_str(),
                                static_cast<int>(consoleHost.size()), TRUE) == CSTR_EQUAL;
}

// The processes still in the job, but for console hosts and the child that
// has ended (listed still while the system tells of its end).
DWORD processesIn(HANDLE job, DWORD child) {
    constexpr DWORD kMostListed = 1024;
    std::vector<unsigned char> memory(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                      kMostListed * sizeof(ULONG_PTR));
    auto *list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(memory.data());
    list->NumberOfAssignedProcesses = kMostListed;
    if (QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, static_cast<DWORD>(memory.size()),
                                  nullptr) == 0) {
        // More than the list holds: counted as they are.
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr) != 0
                   ? accounting.ActiveProcesses
                   : 0;
    }
    DWORD count = 0;
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
        const auto process = static_cast<DWORD>(list->ProcessIdList[i]);
        count += process == child || isConsoleHost(process) ? 0 : 1;
    }
    return count;
}

LONG WINAPI endAtOnce(EXCEPTION_POINTERS *exception) {
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_CONTINUE_SEARCH;
}

// The names to start a program by, in turn: its name as given; then, as
// CreateProcessW takes no name longer than MAX_PATH (and wine none above
// that in any form), the file's short (8.3) name where the volume keeps
// them, in the long form "\\?\C:\..." and without it, and the long form of
// its full name.
std::vector<std::wstring> startableNames(const std::wstring &program) {
    constexpr wchar_t kLongForm[] = L"\\\\?\\";
    std::wstring full = program;
    if (full.rfind(kLongForm, 0) != 0) {
        const DWORD size = GetFullPathNameW(program.c_str(), 0, nullptr, nullptr);
        full.assign(size, L'\0');
        full.resize(GetFullPathNameW(program.c_str(), size, full.data(), nullptr));
        full = kLongForm + full;
    }
    const DWORD size = GetShortPathNameW(full.c_str(), nullptr, 0);
    std::wstring shortName(size, L'\0');
    shortName.resize(GetShortPathNameW(full.c_str(), shortName.data(), size));
    std::vector<std::wstring> names{program};
    for (const std::wstring &name :
         {shortName, shortName.substr(std::min(shortName.size(), std::size(kLongForm) - 1)), full}) {
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace

// The error mode the child inherits (runChild) does this on Windows; wine
// ignores it and starts its debugger, which can take longer than the
// child's time limit.
void endAtOnceOnCrash() {
    SetErrorMode(GetErrorMode() | kQuietErrors);
    SetUnhandledExceptionFilter(endAtOnce);
}

bool memoryLimitEnforced() {
    // Wine accepts a job's memory limit and does not enforce it.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

std::string shellWord(const std::string &argument) { return narrowed(quoted(widened(argument))); }

ReportChannel ReportChannel::takeStandardOutput() {
    std::fflush(stdout);
    // A handle of its own: the C runtime's standard output, pointed
    // elsewhere below, closes the one it had.
    HANDLE channel = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE), GetCurrentProcess(), &channel, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    const HANDLE nothing = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    if (nothing != INVALID_HANDLE_VALUE) {
        SetStdHandle(STD_OUTPUT_HANDLE, nothing);
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(nothing), _O_WRONLY);
        if (fd >= 0) {
            _dup2(fd, _fileno(stdout));
        }
    }
    return ReportChannel(channel);
}

void ReportChannel::send(const std::string &report) {
    std::size_t sent = 0;
    while (native_ != nullptr && native_ != INVALID_HANDLE_VALUE && sent < report.size()) {
        DWORD put = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(report.size() - sent, 1 << 16));
        if (WriteFile(native_, report.data() + sent, chunk, &put, nullptr) == 0 || put == 0) {
            return;
        }
        sent += put;
    }
}

namespace {

// A started child: its job, its process and the read ends of the pipes it
// writes (no error pipe unless its standard error is kept).
struct Started {
    Handle job;
    Handle process;
    Handle output;
    Handle errors;
};

// Starts `program` suspended, puts it into a job of its own and lets it
// run. False, with `why` saying why, when it could not be started.
bool start(const std::string &program, const std::vector<std::string> &arguments, const ChildLimits &limits,
           bool keepErrors, Started &started, std::string &why) {
    started.job.value = newJob(limits.memory, why);
    if (started.job.value == nullptr) {
        return false;
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (CreatePipe(&readEnd, &writeEnd, &inheritable, 0) == 0) {
        why = "cannot create a pipe: " + lastWindowsError();
        return false;
    }
    started.output.value = readEnd;
    Handle childOutput(writeEnd);
    SetHandleInformation(started.output.value, HANDLE_FLAG_INHERIT,
                         0);  // only the write end goes to the child
    Handle childErrors;
    if (keepErrors) {
        if (CreatePipe(&readEnd, &writeEnd, &inheritable, 0) == 0) {
            why = "cannot create a pipe: " + lastWindowsError();
            return false;
        }
        started.errors.value = readEnd;
        childErrors.value = writeEnd;
        SetHandleInformation(started.errors.value, HANDLE_FLAG_INHERIT, 0);
    }
    Handle nothing(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inheritable, OPEN_EXISTING, 0, nullptr));

    std::wstring commandLine = quoted(widened(program));
    for (const std::string &argument : arguments) {
        commandLine += L" " + quoted(widened(argument));
    }
    // The child inherits these two handles and no other, even while other
    // threads start children of their own.
    HANDLE inherited[] = {nothing.value, childOutput.value, keepErrors ? childErrors.value : nothing.value};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<unsigned char> listMemory(listSize);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &listSize) == 0 ||
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                  (keepErrors ? 3 : 2) * sizeof(HANDLE), nullptr, nullptr) == 0) {
        why = "cannot prepare the child's handles: " + lastWindowsError();
        return false;
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing.value;
    startup.StartupInfo.hStdOutput = childOutput.value;
    startup.StartupInfo.hStdError = keepErrors ? childErrors.value : nothing.value;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION child{};
    // The child inherits the error mode: a crash then ends it at once with
    // its exception code, with no error report or debugger started first.
    // It starts suspended, so that it runs nothing outside its job, and
    // without a console (a hidden one would bring a console host process
    // into the job that outlives the child for a moment).
    const UINT errorMode = SetErrorMode(kQuietErrors);
    bool created = false;
    DWORD code = ERROR_FILE_NOT_FOUND;
    for (const std::wstring &application : startableNames(widened(program))) {
        created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 DETACHED_PROCESS | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                 nullptr, &startup.StartupInfo, &child) != 0;
        code = created ? ERROR_SUCCESS : GetLastError();
        if (created || (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND &&
                        code != ERROR_FILENAME_EXCED_RANGE && code != ERROR_INVALID_NAME)) {
            break;
        }
    }
    SetLastError(code);
    SetErrorMode(errorMode);
    DeleteProcThreadAttributeList(list);
    childOutput.reset();
    childErrors.reset();
    if (!created) {
        why = "cannot start " + program + ": " + lastWindowsError();
        return false;
    }
    started.process.value = child.hProcess;
    Handle thread(child.hThread);
    if (AssignProcessToJobObject(started.job.value, started.process.value) == 0) {
        why = "cannot put " + program + " into a job object: " + lastWindowsError();
        TerminateProcess(started.process.value, kKilledExitCode);
        return false;
    }
    ResumeThread(thread.value);
    return true;
}

// Waits for the child to end, or until this tool is interrupted, or until
// the child has written nothing for `limit` (each report it writes is
// progress: the limit runs from the last): WAIT_OBJECT_0 once it has ended.
DWORD watch(const Started &child, const PipeReader &reader, std::chrono::milliseconds limit) {
    HANDLE waited[2] = {child.process.value, static_cast<HANDLE>(interruptionWaitable())};
    std::uint64_t seen = reader.reads();
    for (auto deadline = Clock::now() + limit;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return WAIT_TIMEOUT;
        }
        const DWORD woke = WaitForMultipleObjects(waited[1] != nullptr ? 2 : 1, waited, FALSE,
                                                  static_cast<DWORD>(std::min(left, kProgressTick).count()));
        if (woke != WAIT_TIMEOUT) {
            return woke;
        }
        if (const std::uint64_t now = reader.reads(); now != seen) {
            seen = now;
            deadline = Clock::now() + limit;
        }
    }
}

// Ends what is left of the child's job, lets the readers take the rest of
// what it wrote and says how it ended.
void collect(const Started &child, DWORD woke, PipeReader &reader, PipeReader &errorReader, ChildRun &run) {
    const bool exited = woke == WAIT_OBJECT_0;
    const std::string waitError = woke == WAIT_FAILED ? lastWindowsError() : std::string();
    run.leftProcesses =
        exited ? static_cast<std::uint32_t>(processesIn(child.job.value, GetProcessId(child.process.value)))
               : 0;
    // Whatever is still in the job goes now, and with it every holder of
    // the pipe's write end in the job: the readers take the rest and see
    // its end (or, for a holder outside the job, stop after the grace).
    TerminateJobObject(child.job.value, kKilledExitCode);
    WaitForSingleObject(child.process.value, INFINITE);
    reader.finish();
    errorReader.finish();

    DWORD code = 0;
    GetExitCodeProcess(child.process.value, &code);
    if (woke == WAIT_FAILED) {
        run.outcome.ending = Ending::ToolFailed;
        run.outcome.why = "cannot wait for the child: " + waitError;
    } else if (!exited) {
        run.outcome.ending = woke == WAIT_TIMEOUT ? Ending::Hung : Ending::Interrupted;
    } else if (isExceptionCode(code)) {
        run.outcome.ending = Ending::Crashed;
        run.crashCode = code;
        char what[96];
        describeException(code, what, sizeof what);
        run.outcome.why = what;
    } else {
        run.outcome.ending = Ending::Exited;
        run.exitCode = static_cast<int>(code);
    }
}

}  // namespace

ChildRun runChild(const std::string &program, const std::vector<std::string> &arguments,
                  const ChildLimits &limits, bool keepErrors) {
    ChildRun run;
    Started child;
    if (!start(program, arguments, limits, keepErrors, child, run.outcome.why)) {
        return run;
    }
    std::string collected;
    PipeReader reader(child.output.value, collected);
    PipeReader errorReader(child.errors.value, run.errors);
    if (!reader.started() || !errorReader.started()) {
        run.outcome.why = "cannot start a thread to read the child's output: " + lastWindowsError();
        TerminateJobObject(child.job.value, kKilledExitCode);
        return run;
    }
    collect(child, watch(child, reader, limits.time), reader, errorReader, run);
    run.output = std::move(collected);
    return run;
}

}  // namespace dorvelnix::host
