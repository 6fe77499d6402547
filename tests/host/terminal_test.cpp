// dorvelnix-host at a person's terminal: the test holds the far side of the
// terminal it runs on (a pseudo-terminal of its own) and, where it plays the
// PIN pad itself, of the serial port too. Every way an entry is interrupted
// must leave the terminal as it was and the PIN pad sent the end command.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace dorvelnix::host {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kPatience{10'000};

// Reads what arrives on `fd` into `seen` until it holds `text`, or until
// the patience runs out.
bool waitFor(int fd, std::string &seen, const std::string &text, milliseconds patience = kPatience) {
    const auto until = Clock::now() + patience;
    while (seen.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left)) <= 0) {
            continue;
        }
        char bytes[256];
        const ssize_t got = ::read(fd, bytes, sizeof bytes);
        if (got <= 0) {
            return seen.find(text) != std::string::npos;
        }
        seen.append(bytes, static_cast<std::size_t>(got));
    }
    return true;
}

void writeAll(int fd, const std::string &bytes) {
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

bool sameSettings(const termios &a, const termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// dorvelnix-host on a pseudo-terminal whose both sides the test holds.
class HostOnTerminal {
public:
    // `outputFd`: where standard output and error go instead of the
    // terminal (a pipe's end, say), or -1.
    explicit HostOnTerminal(const std::vector<std::string> &arguments, int outputFd = -1) {
        // The terminal is set up, and its settings taken, before the host
        // starts, so that "before" is never the host's raw mode.
        int terminal = -1;
        if (openpty(&master_, &terminal, nullptr, nullptr, nullptr) != 0) {
            return;
        }
        tcgetattr(terminal, &before_);
        pid_ = fork();
        if (pid_ == 0) {
            ::close(master_);
            if (login_tty(terminal) != 0) {
                _exit(126);
            }
            if (outputFd >= 0) {
                dup2(outputFd, STDOUT_FILENO);
                dup2(outputFd, STDERR_FILENO);
            }
            std::vector<char *> argv = {const_cast<char *>(DORVELNIX_HOST_PATH)};
            for (const std::string &argument : arguments) {
                argv.push_back(const_cast<char *>(argument.c_str()));
            }
            argv.push_back(nullptr);
            execv(DORVELNIX_HOST_PATH, argv.data());
            _exit(127);
        }
        // The terminal's own side stays open here, so its settings can be
        // read after the host has gone.
        terminal_ = terminal;
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    }
    ~HostOnTerminal() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {master_, terminal_}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    HostOnTerminal(const HostOnTerminal &) = delete;
    HostOnTerminal &operator=(const HostOnTerminal &) = delete;

    bool started() const { return pid_ > 0 && terminal_ >= 0; }
    const termios &before() const { return before_; }
    pid_t pid() const { return pid_; }
    int keyboard() const { return master_; }
    termios settings() const {
        termios now{};
        tcgetattr(terminal_, &now);
        return now;
    }
    bool waitForOutput(const std::string &text) { return waitFor(master_, output_, text); }
    const std::string &output() const { return output_; }

    // The exit code, or -1 when it did not exit of itself within the patience.
    int exitCode() {
        wait();
        return status_ >= 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }
    // The signal that ended it, or 0.
    int killedBy() {
        wait();
        return status_ >= 0 && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
    }

private:
    // Waits for the host to end, within the patience.
    void wait() {
        const auto until = Clock::now() + kPatience;
        while (status_ < 0 && Clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                break;
            }
            waitFor(master_, output_, "\x01<never>", milliseconds(20));
        }
        waitFor(master_, output_, "\x01<never>", milliseconds(50));
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int terminal_ = -1;
    int status_ = -1;
    termios before_{};
    std::string output_;
};

struct Interruption {
    const char *name;
    int signal;         // sent with kill()
    std::string typed;  // or typed on the keyboard
    int endsBy;         // the signal the tool ends by, after its clean-up
};

const Interruption kInterruptions[] = {
    {"SIGINT", SIGINT, "", SIGINT},    {"SIGTERM", SIGTERM, "", SIGTERM}, {"SIGHUP", SIGHUP, "", SIGHUP},
    {"SIGQUIT", SIGQUIT, "", SIGQUIT}, {"SIGALRM", SIGALRM, "", SIGALRM}, {"SIGUSR1", SIGUSR1, "", SIGUSR1},
    {"Ctrl-C", 0, "\x03", SIGINT},     {"Ctrl-\\", 0, "\x1c", SIGQUIT},
};

const char *signalName(int signal) {
    for (const Interruption &how : kInterruptions) {
        if (how.signal == signal) {
            return how.name;
        }
    }
    return "signal";
}

void interrupt(const Interruption &how, const HostOnTerminal &host) {
    if (how.signal != 0) {
        ASSERT_EQ(kill(host.pid(), how.signal), 0);
    } else {
        writeAll(host.keyboard(), how.typed);
    }
}

TEST(TerminalTest, AnInterruptedInteractiveEntryRestoresTheTerminalAndEndsTheEntry) {
    for (const char *command : {"read-pin", "step"}) {
        for (const Interruption &how : kInterruptions) {
            SCOPED_TRACE(std::string(command) + ", " + how.name);
            HostOnTerminal host({command, "--interactive", "--trace"});
            ASSERT_TRUE(host.started());
            const termios before = host.before();
            ASSERT_TRUE(host.waitForOutput("PIN pad")) << host.output();
            writeAll(host.keyboard(), "12");
            ASSERT_TRUE(host.waitForOutput("**")) << host.output();
            EXPECT_FALSE(sameSettings(before, host.settings())) << "the keyboard should be raw mid-entry";
            interrupt(how, host);
            EXPECT_EQ(host.killedBy(), how.endsBy) << host.output();
            EXPECT_TRUE(sameSettings(before, host.settings()));
            const std::string &out = host.output();
            // The plug-in ended the entry: the end command went out, the port closed.
            const std::size_t failedRead = out.find(") -> -1 (read ");
            EXPECT_NE(failedRead, std::string::npos) << out;
            EXPECT_NE(out.find("write(83, count 1) -> 1", failedRead), std::string::npos) << out;
            EXPECT_NE(out.find("close() -> 0", failedRead), std::string::npos) << out;
            EXPECT_NE(out.find(std::string("interrupted by ") + signalName(how.endsBy)), std::string::npos)
                << out;
            for (const char *digit : {"-> 1: 31", "-> 1: 32", "*12", "12\r"}) {
                EXPECT_EQ(out.find(digit), std::string::npos) << "a typed digit shows: " << out;
            }
        }
    }
}

// A PIN pad the test plays itself, on a pseudo-terminal the host opens as
// its serial port. Like a keypad on a line, it types only after the host has
// dropped its stale input: in packet mode the pseudo-terminal tells it when
// the host flushed.
class PinPad {
public:
    PinPad() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128] = {};
        int packetMode = 1;
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
            ptsname_r(master_, name, sizeof name) == 0 && ioctl(master_, TIOCPKT, &packetMode) == 0) {
            device_ = name;
        }
    }
    ~PinPad() { hangUp(); }
    PinPad(const PinPad &) = delete;
    PinPad &operator=(const PinPad &) = delete;

    const std::string &device() const { return device_; }
    // Waits until the host has sent `bytes`.
    bool receives(const std::string &bytes) {
        return waitUntil([&] { return received_.find(bytes) != std::string::npos; });
    }
    // Waits until the host has sent `bytes` and flushed after them.
    bool receivesThenAFlush(const std::string &bytes) {
        return waitUntil([&] {
            const std::size_t at = received_.find(bytes);
            return at != std::string::npos && flushedAfter_ >= at + bytes.size();
        });
    }
    void types(const std::string &keys) { writeAll(master_, keys); }
    void hangUp() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    template <typename Done>
    bool waitUntil(Done done) {
        const auto until = Clock::now() + kPatience;
        while (!done()) {
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            pollfd ready{master_, POLLIN, 0};
            if (left <= 0 || (poll(&ready, 1, static_cast<int>(left)) > 0 && !takePacket())) {
                return done();
            }
        }
        return true;
    }

    // Takes what the host wrote, or the news that it flushed. False when
    // the line is gone.
    bool takePacket() {
        char packet[257];
        ssize_t got = ::read(master_, packet, sizeof packet);
        if (got > 0 && (packet[0] & TIOCPKT_FLUSHREAD) != 0) {
            // The flush is read ahead of the bytes still waiting, which the
            // host wrote before it.
            do {
                got = ::read(master_, packet, sizeof packet);
            } while (got > 0 && packet[0] != TIOCPKT_DATA);
            if (got > 0) {
                received_.append(packet + 1, static_cast<std::size_t>(got - 1));
            }
            flushedAfter_ = received_.size();
            return true;
        }
        if (got > 0 && packet[0] == TIOCPKT_DATA) {
            received_.append(packet + 1, static_cast<std::size_t>(got - 1));
        }
        return got > 0 || errno == EAGAIN;
    }

    int master_ = -1;
    std::string device_;
    std::string received_;
    std::size_t flushedAfter_ = 0;  // how much of `received_` came before the last flush
};

TEST(TerminalTest, ASignalMidEntryOnARealPortSendsTheEndCommand) {
    for (const Interruption &how : kInterruptions) {
        if (how.signal == 0) {
            continue;  // nothing is typed on a terminal with --port
        }
        SCOPED_TRACE(how.name);
        PinPad pad;
        ASSERT_FALSE(pad.device().empty());
        HostOnTerminal host({"step", "--mode", "1", "--port", pad.device()});
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(pad.receivesThenAFlush("\x82"));
        pad.types("12");
        ASSERT_TRUE(host.waitForOutput("key 2: *")) << host.output();
        ASSERT_EQ(kill(host.pid(), how.signal), 0);
        EXPECT_TRUE(pad.receives("\x82\x83")) << "no end command";
        EXPECT_EQ(host.killedBy(), how.endsBy) << host.output();
        EXPECT_NE(host.output().find(std::string("interrupted by ") + how.name), std::string::npos)
            << host.output();
    }
}

TEST(TerminalTest, AHangUpMidEntryNamesTheFailedRead) {
    PinPad pad;
    ASSERT_FALSE(pad.device().empty());
    HostOnTerminal host({"read-pin", "--port", pad.device()});
    ASSERT_TRUE(host.started());
    ASSERT_TRUE(pad.receivesThenAFlush("\x82"));
    pad.types("12");
    // Give the plug-in time to take the two keys, then hang up.
    usleep(200'000);
    pad.hangUp();
    EXPECT_EQ(host.exitCode(), 8) << host.output();
    const std::string &out = host.output();
    EXPECT_NE(out.find("no entry: read " + pad.device() + ": the line hung up"), std::string::npos) << out;
    EXPECT_EQ(out.find("write"), std::string::npos) << out;
}

// dorvelnix-host read-pin 2>&1 | head -c 20: the reader goes away after the
// prompt, and the tool neither dies of SIGPIPE with the terminal raw nor
// claims a success it could not report.
TEST(TerminalTest, OutputToAReaderThatWentAwayRestoresTheTerminal) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    HostOnTerminal host({"read-pin", "--interactive"}, pipeEnds[1]);
    ::close(pipeEnds[1]);
    ASSERT_TRUE(host.started());
    const termios before = host.before();
    std::string read;
    ASSERT_TRUE(waitFor(pipeEnds[0], read, "PIN pad")) << read;
    ::close(pipeEnds[0]);
    writeAll(host.keyboard(), "1\r");
    EXPECT_EQ(host.exitCode(), 12);
    EXPECT_TRUE(sameSettings(before, host.settings()));
}

TEST(TerminalTest, APluginThatCrashesOrEndsTheProcessRestoresTheTerminal) {
    struct Case {
        const char *fault;  // of the process fault plug-in; none: the crashing one
        int exitCode;
        std::string says;
    };
    const Case cases[] = {
        {nullptr, 10, "the plug-in crashed in readPin: SIGSEGV"},
        {"exit@readPin", 13, "the plug-in ended the process in readPin: it called exit"},
        {"abort@readPin", 13, "the plug-in ended the process in readPin: it aborted (SIGABRT)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        setenv("DORVELNIX_BROKEN_FAULT", c.fault != nullptr ? c.fault : "", 1);
        HostOnTerminal host(
            {"read-pin", "--interactive", "--plugin",
             c.fault != nullptr ? DORVELNIX_BROKEN_CHOSEN_FAULT : DORVELNIX_BROKEN_CRASH_IN_READ_PIN});
        unsetenv("DORVELNIX_BROKEN_FAULT");
        ASSERT_TRUE(host.started());
        const termios before = host.before();
        if (c.fault == nullptr) {
            // It crashes on the first key; the others end the process as
            // readPin starts, the keyboard raw by then.
            ASSERT_TRUE(host.waitForOutput("PIN pad")) << host.output();
            writeAll(host.keyboard(), "7");
        }
        EXPECT_EQ(host.exitCode(), c.exitCode) << host.output();
        EXPECT_TRUE(sameSettings(before, host.settings()));
        EXPECT_NE(host.output().find(c.says), std::string::npos) << host.output();
    }
}

}  // namespace
}  // namespace dorvelnix::host
