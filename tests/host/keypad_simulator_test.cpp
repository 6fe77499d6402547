// The keypad simulator obeys the keypad byte protocol, seen from the host's
// side of the pseudo-terminal through the host's own serial port.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "host/line/linux/line_settings.h"
#include "host/port/serial_port.h"
#include "host/simulator/keypad_simulator.h"
#include "run_host.h"

namespace dorvelnix::host {
namespace {

using testing::linesOf;

using std::chrono::milliseconds;

// The port counts its read timeouts in this unit, so the two waits below are numbers of 10 ms
// steps.
constexpr milliseconds kUnit{10};
constexpr std::int32_t kQuiet = 10;     // 100 ms: long enough to see that nothing comes
constexpr std::int32_t kPatient = 500;  // 5 s: a key that should come does

// Runs a simulator and opens the host's serial port on its device, with the console output caught
// in a temporary file. The simulator gets a plain pointer to console_, so console_ must outlive
// it. Members are destroyed in reverse order, console_ first, which is why stop() takes them down
// by hand.
class KeypadSimulatorTest : public ::testing::Test {
protected:
    void start(const std::string &script, bool interactive = false, int keyboard = -1,
               milliseconds keyDelay = milliseconds(0)) {
        SimulatorSettings settings;
        settings.keys = parseKeyScript(script).keys;
        settings.keyDelay = keyDelay;
        settings.interactive = interactive;
        settings.keyboardFd = keyboard;
        feedback_ = std::tmpfile();
        // Both console streams go to the one file, so feedback() sees whatever is written to
        // either.
        console_ = std::make_unique<Console>(ConsoleStream::onDescriptor(fileno(feedback_)),
                                             ConsoleStream::onDescriptor(fileno(feedback_)));
        settings.console = console_.get();
        std::string error;
        simulator_ = KeypadSimulator::start(std::move(settings), error);
        ASSERT_TRUE(simulator_) << error;
        port_ = std::make_unique<SerialPort>(simulator_->devicePath(), 9600, kUnit);
        ASSERT_EQ(port_->open(), 0) << port_->lastError();
    }

    void TearDown() override { stop(); }

    // Goes from the user to the used: port, simulator, console, file. It may run twice, as it does
    // when a test calls it in a loop and TearDown follows, because each step leaves a null behind.
    void stop() {
        port_.reset();
        simulator_.reset();
        console_.reset();
        if (feedback_ != nullptr) {
            std::fclose(std::exchange(feedback_, nullptr));
        }
    }

    void send(const std::string &command) {
        ASSERT_EQ(port_->write(command.data(), static_cast<std::int32_t>(command.size())),
                  static_cast<std::int32_t>(command.size()));
        // A flush throws away input not yet read, so keys left over from an earlier entry do not
        // reach the next read.
        ASSERT_EQ(port_->flush(), 0) << port_->lastError();
    }

    // The keys that arrive until the keypad is quiet for kQuiet units.
    std::string keysUntilQuiet(std::int32_t firstWait = kPatient) {
        std::string keys;
        char key = 0;
        // Only the first key gets the long wait; after it a gap of 100 ms ends the loop, so a
        // script with longer pauses would be cut short. Tests that expect nothing pass kQuiet to
        // spare the 5 s.
        for (std::int32_t wait = firstWait; port_->read(&key, 1, wait) == 1; wait = kQuiet) {
            keys += key;
        }
        return keys;
    }

    std::string feedback() {
        std::fflush(feedback_);
        // The descriptor given to the console shares this file position, so the rewind moves it as
        // well; reading on to the end puts it back where the next output belongs.
        std::rewind(feedback_);
        std::string text;
        for (int c = 0; (c = std::fgetc(feedback_)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

    std::unique_ptr<KeypadSimulator> simulator_;
    std::unique_ptr<SerialPort> port_;
    std::FILE *feedback_ = nullptr;
    std::unique_ptr<Console> console_;
};

TEST_F(KeypadSimulatorTest, StaysIdleUntilAStartCommandAndAfterTheEndCommand) {
    start("12<enter>9<enter>5<enter>");
    EXPECT_EQ(keysUntilQuiet(kQuiet), "");
    send("\x83\x05");  // an end command or other bytes while idle start nothing
    EXPECT_EQ(keysUntilQuiet(kQuiet), "");
    send("\x82");
    // Enter ends the entry for the keypad too: the rest waits.
    EXPECT_EQ(keysUntilQuiet(), "12\r");
}

TEST_F(KeypadSimulatorTest, EachStartCommandReleasesKeysUntil0x83) {
    start("12<enter>9<enter>5<enter>");
    // "\x1b" stands apart from "E\x81" because E is a hex digit and would be taken into the
    // escape.
    const std::string starts[] = {"\x82",
                                  "\x1b"
                                  "E\x81",
                                  "\x81"};
    const std::string expected[] = {"12\r", "9\r", "5\r"};
    for (int entry = 0; entry < 3; ++entry) {
        send(starts[entry]);
        char key = 0;
        std::string keys;
        // Reads exactly as many keys as the entry has instead of waiting for quiet, so 0x83
        // follows the last key at once. Each start then goes on in the script where the entry
        // before stopped: 12, 9, 5.
        while (keys.size() < expected[entry].size() && port_->read(&key, 1, kPatient) == 1) {
            keys += key;
        }
        EXPECT_EQ(keys, expected[entry]) << "entry " << entry;
        send("\x83");
        EXPECT_EQ(keysUntilQuiet(kQuiet), "") << "after entry " << entry;
        // The host closes its port between entries; the keypad stays.
        ASSERT_EQ(port_->close(), 0);
        ASSERT_EQ(port_->open(), 0) << port_->lastError();
    }
}

TEST_F(KeypadSimulatorTest, PausesOnlyWhereTheScriptOrTheKeyDelaySays) {
    constexpr milliseconds kPause{150};
    struct Case {
        const char *script;
        milliseconds keyDelay;
    };
    // Both cases put 150 ms before the 2, one by a wait in the script, the other by the delay
    // between keys.
    for (const Case &pacing : {Case{"1<wait:150>23<enter>", milliseconds(0)}, Case{"123<enter>", kPause}}) {
        SCOPED_TRACE(pacing.script);
        start(pacing.script, false, -1, pacing.keyDelay);
        send("\x82");
        char key = 0;
        ASSERT_EQ(port_->read(&key, 1, kPatient), 1);
        const auto first = std::chrono::steady_clock::now();
        ASSERT_EQ(port_->read(&key, 1, kPatient), 1);
        EXPECT_EQ(key, '2');
        // The pause runs from when the keypad sent the first key, a little
        // before the host had it; without it the second would come at once.
        EXPECT_GE(std::chrono::steady_clock::now() - first, kPause / 2);
        stop();
    }
}

TEST_F(KeypadSimulatorTest, GoesSilentWhenTheScriptRunsOut) {
    start("4");
    send("\x82");
    EXPECT_EQ(keysUntilQuiet(), "4");
    char key = 0;
    // 0 is a time-out; a failed read would give -1. The port thus stays usable though the script
    // has no more keys.
    EXPECT_EQ(port_->read(&key, 1, kQuiet), 0);
}

TEST_F(KeypadSimulatorTest, TakesKeysFromTheKeyboardAndShowsOnlyStars) {
    int keyboard[2];
    ASSERT_EQ(pipe(keyboard), 0);
    const std::string typed =
        "1\x7f"
        "2\x1b[A3\r";
    // The pipe holds these bytes until the simulator reads them, so they can be typed before it
    // starts.
    ASSERT_EQ(write(keyboard[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    start("", true, keyboard[0]);
    send("\x82");
    EXPECT_EQ(keysUntilQuiet(), "1\b23\r");
    send("\x83");
    // A lone Esc types nothing.
    send("\x81");
    ASSERT_EQ(write(keyboard[1], "\x1b", 1), 1);
    // Nothing comes, so this waits the full 5 s of kPatient.
    EXPECT_EQ(keysUntilQuiet(), "");
    const std::string shown = feedback();
    EXPECT_NE(shown.find("PIN pad"), std::string::npos) << shown;
    EXPECT_NE(shown.find("**"), std::string::npos) << shown;
    for (const std::string &line : linesOf(shown)) {
        // The "PIN pad" line is left out of the search for digits; no other line may show a 1, 2
        // or 3, the digits typed.
        if (line.rfind("PIN pad", 0) != 0) {
            EXPECT_EQ(line.find_first_of("123"), std::string::npos) << shown;
        }
    }
    // The simulator reads from keyboard[0], so it must be gone before the pipe is closed.
    port_.reset();
    simulator_.reset();
    close(keyboard[0]);
    close(keyboard[1]);
}

TEST_F(KeypadSimulatorTest, FlushAndCloseDropTheKeysTheHostHasNotTaken) {
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "close and open" : "flush");
        start("123<enter>");
        send("\x82");
        char key = 0;
        // Having the first key proves that the entry has begun; "23\r" is what remains to be
        // dropped.
        ASSERT_EQ(port_->read(&key, 1, kPatient), 1);
        EXPECT_EQ(key, '1');
        // Give the rest of the entry time to arrive before it is dropped.
        std::this_thread::sleep_for(milliseconds(50));
        if (reopen) {
            ASSERT_EQ(port_->close(), 0);
            ASSERT_EQ(port_->open(), 0) << port_->lastError();
        } else {
            ASSERT_EQ(port_->flush(), 0) << port_->lastError();
        }
        EXPECT_EQ(keysUntilQuiet(kQuiet), "");
        stop();
    }
}

TEST(SerialPortTest, ReadWaitsTheTimeoutInUnits) {
    SimulatorSettings settings;
    std::string error;
    const auto simulator = KeypadSimulator::start(std::move(settings), error);
    ASSERT_TRUE(simulator) << error;
    SerialPort port(simulator->devicePath(), 9600, milliseconds(5));
    ASSERT_EQ(port.open(), 0) << port.lastError();
    char key = 0;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(&key, 1, 60), 0);
    // 60 units of 5 ms make 300 ms; the bound leaves 5 ms for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(295));
}

TEST(SerialPortTest, OpenLeavesACookedPortRaw8N1WithoutFlowControl) {
    // The test plays the keypad on this end of a pseudo-terminal. A second descriptor on the other
    // end, held, sets and reads the line settings, which belong to the terminal and not to one
    // descriptor.
    const int pad = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    ASSERT_TRUE(pad >= 0 && grantpt(pad) == 0 && unlockpt(pad) == 0 &&
                ptsname_r(pad, name, sizeof name) == 0);
    const int held = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // Left cooked by whatever used the device before: 7E2, hardware and
    // software flow control both ways, echo, line editing, CR/NL mapping. (A
    // pseudo-terminal always keeps 8 bits without parity, so 7E is checked
    // on the settings alone below.)
    termios cooked{};
    ASSERT_EQ(tcgetattr(held, &cooked), 0);
    // The character size is a field of several bits, so CSIZE is cleared before CS7 goes in.
    // CLOCAL is cleared so that its presence later shows that open() set it.
    cooked.c_cflag = static_cast<tcflag_t>((cooked.c_cflag & ~(CSIZE | PARODD | CLOCAL)) | CS7 | PARENB |
                                           CSTOPB | CRTSCTS);
    cooked.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP | INPCK | IMAXBEL;
    cooked.c_oflag |= OPOST | ONLCR | OCRNL;
    cooked.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
    // Copied before the terminal sees the settings, so 7E2 survives here for makeRaw8N1.
    termios sevenEvenTwo = cooked;
    ASSERT_EQ(tcsetattr(held, TCSANOW, &cooked), 0);
    termios check{};
    // tcsetattr succeeds if it could make even one of the changes, so the settings are read back
    // to be sure the port really starts out cooked.
    ASSERT_EQ(tcgetattr(held, &check), 0);
    ASSERT_EQ(check.c_cflag & (CSTOPB | CRTSCTS), static_cast<tcflag_t>(CSTOPB | CRTSCTS));
    ASSERT_NE(check.c_iflag & IXOFF, 0u);
    makeRaw8N1(sevenEvenTwo);
    EXPECT_EQ(sevenEvenTwo.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS),
              static_cast<tcflag_t>(CS8));
    // The three words joined are 0 only if each of them is 0.
    EXPECT_EQ(sevenEvenTwo.c_iflag | sevenEvenTwo.c_oflag | sevenEvenTwo.c_lflag, 0u);

    SerialPort port(name, 19200, milliseconds(10));
    ASSERT_EQ(port.open(), 0) << port.lastError();
    termios raw{};
    ASSERT_EQ(tcgetattr(held, &raw), 0);
    EXPECT_EQ(raw.c_iflag, 0u) << "input mapping or flow control left on";
    EXPECT_EQ(raw.c_oflag, 0u) << "output mapping left on";
    EXPECT_EQ(raw.c_lflag, 0u) << "echo or line editing left on";
    EXPECT_EQ(raw.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
    // CLOCAL makes the line ignore the modem signals, and CREAD turns the receiver on.
    EXPECT_EQ(raw.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(cfgetospeed(&raw), static_cast<speed_t>(B19200));

    // Every byte passes as it is, XON and XOFF included, both ways.
    const std::string bytes = "\r\n\x11\x13\xff";
    ASSERT_EQ(::write(pad, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    std::string got;
    char byte = 0;
    while (got.size() < bytes.size() && port.read(&byte, 1, 100) == 1) {
        got += byte;
    }
    EXPECT_EQ(got, bytes);
    ASSERT_EQ(port.write(bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    // The buffer is larger than the five bytes sent, so a byte added on the way, such as a CR
    // before the NL, would show in the count.
    std::string sent(16, '\0');
    EXPECT_EQ(::read(pad, sent.data(), sent.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(sent.substr(0, bytes.size()), bytes);
    EXPECT_EQ(port.close(), 0);
    ::close(held);
    ::close(pad);
}

TEST(SerialPortTest, OperationsOnAClosedPortFail) {
    SerialPort port("/nonexistent/tty", 9600, milliseconds(1));
    char key = 0;
    // The path does not exist, so the port never opens. Each call after it must then give -1 and
    // not 0, which from read() would look like a time-out.
    EXPECT_EQ(port.open(), -1);
    EXPECT_NE(port.lastError().find("cannot open /nonexistent/tty"), std::string::npos);
    EXPECT_EQ(port.read(&key, 1, 1), -1);
    EXPECT_EQ(port.write("\x83", 1), -1);
    EXPECT_EQ(port.flush(), -1);
    EXPECT_EQ(port.close(), -1);
}

}  // namespace
}  // namespace dorvelnix::host
