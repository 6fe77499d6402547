/*
 * Starts the built tool, or a copy of it, as a child process and turns what it did into a HostRun
 * of exit code, output and errors. Ordinary runs go through runChild, which applies the time
 * limit, and the result is then tidied for comparison. Runs whose standard output must fail are
 * started directly on the system's own process calls, once for Windows and once for POSIX, and
 * collect only standard error. In both, the parent closes its write end of the error pipe and
 * reads to the end before it waits for the child.
 */
#include "run_host.h"

#include <chrono>
#include <cstdlib>

#include "host/process/child_process.h"

#if defined(_WIN32)
#include <windows.h>

#include "host/support/windows/windows_error.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace dorvelnix::host::testing {
namespace {

// Windows programs end their lines with CR LF on a pipe too; the tests
// compare lines.
std::string withPlainLines(std::string text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a CR only when an LF follows, so "a\r\nb\rc" becomes "a\nb\rc" and a CR at the
        // very end stays.
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            plain += text[i];
        }
    }
    return plain;
}

std::string endingWord(Ending ending) {
    switch (ending) {
        case Ending::Crashed:
            return "crashed";
        case Ending::Hung:
            return "silent past its time limit";
        case Ending::Interrupted:
            return "interrupted";
        case Ending::ToolFailed:
            return "not started";
        default:
            return "ended";
    }
}

}  // namespace

HostRun runHost(const std::vector<std::string> &arguments, std::chrono::seconds longest) {
    return runProgram(DORVELNIX_HOST_PATH, arguments, longest);
}

HostRun runProgram(const std::string &program, const std::vector<std::string> &arguments,
                   std::chrono::seconds longest) {
    const ChildRun child = runChild(program, arguments, ChildLimits{longest}, true);
    HostRun run;
    // The child's exit code is used only after a normal exit; any other ending gives -1.
    run.exitCode = child.outcome.ending == Ending::Exited ? child.exitCode : -1;
    run.out = withPlainLines(child.output);
    run.err = withPlainLines(child.errors);
    // A test that compares `err` for a run that crashed or hung will find this extra line at its
    // end.
    if (child.outcome.ending != Ending::Exited) {
        // Said where a failed expectation shows what the tool printed.
        run.err += "\n[the tool did not exit: " + endingWord(child.outcome.ending) +
                   (child.outcome.why.empty() ? "" : ", " + child.outcome.why) + "]\n";
    }
    return run;
}

#if defined(_WIN32)
HostRun runHostWithOutputGone(const std::vector<std::string> &arguments) {
    HostRun run;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (CreatePipe(&outRead, &outWrite, &inheritable, 0) == 0 ||
        CreatePipe(&errRead, &errWrite, &inheritable, 0) == 0) {
        return run;
    }
    // Closed before the child is created: the handle is inheritable, and a copy in the child would
    // keep the read end open.
    CloseHandle(outRead);  // nobody reads: every write fails
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = L"\"" + widened(DORVELNIX_HOST_PATH) + L"\"";
    for (const std::string &argument : arguments) {
        commandLine += L" \"" + widened(argument) + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant one. Handle inheritance is on so that the child receives the two write ends.
    const bool started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, nullptr, &startup, &child) != 0;
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (started) {
        char chunk[4096];
        DWORD got = 0;
        // Read to the end before waiting: a child blocked on a full pipe would never exit.
        while (ReadFile(errRead, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
            run.err.append(chunk, got);
        }
        WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(child.hProcess, &code);
        run.exitCode = static_cast<int>(code);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    CloseHandle(errRead);
    run.err = withPlainLines(run.err);
    return run;
}
#else
// The pointers are taken only once `all_` is complete, as adding strings could move the earlier
// ones. The null pointer at the end is what exec needs to find the end of the list.
HostArgv::HostArgv(const std::vector<std::string> &arguments) : all_{DORVELNIX_HOST_PATH} {
    all_.insert(all_.end(), arguments.begin(), arguments.end());
    for (std::string &argument : all_) {
        pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
}

HostRun runHostWithOutputGone(const std::vector<std::string> &arguments) {
    HostRun run;
    int errors[2];
    // Close-on-exec drops both pipe ends in the tool, while the copy that dup2 makes as standard
    // error stays open.
    if (pipe2(errors, O_CLOEXEC) != 0) {
        return run;
    }
    // Built before the fork, so the child has nothing to allocate between fork and exec.
    HostArgv argv(arguments);
    const pid_t child = fork();
    if (child == 0) {
        dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
        // Each write to /dev/full fails as if the disk were full.
        dup2(open("/dev/full", O_WRONLY), STDOUT_FILENO);
        dup2(errors[1], STDERR_FILENO);
        execv(DORVELNIX_HOST_PATH, argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    // Without this the read loop would wait forever, as the parent itself would still hold a write
    // end.
    close(errors[1]);
    char chunk[4096];
    for (ssize_t got = 0; (got = read(errors[0], chunk, sizeof chunk)) > 0;) {
        run.err.append(chunk, static_cast<std::size_t>(got));
    }
    close(errors[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
#endif

void setEnvironment(const char *name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// A newline ends a line and does not begin another: "a\n\nb\n" gives "a", "" and "b", and an empty
// text gives no lines. A last line without a newline still counts.
std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

}  // namespace dorvelnix::host::testing
