// The simulator's link and the host's serial device, end to end through the
// kernel: what one side writes the other reads, a silent link times out, the
// host may close and reopen its end as often as it likes, and a hang-up
// fails the host's read after what was sent before it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "host/port/serial_device.h"
#include "host/simulator/simulator_link.h"

namespace dorvelnix::host {
namespace {

using namespace std::chrono_literals;
constexpr long kBaud = 9600;
const std::string kCommand =
    "\x1b"
    "E\x81";

// The far side, as the simulator runs it: a thread that serves the link,
// keeps what the host sent and answers each whole command with '7'.
class Responder {
public:
    // `hangUp`: after each answer the far side hangs up.
    explicit Responder(SimulatorLink &link, bool hangUp = false)
        : link_(link), hangUp_(hangUp), device_(link.hostDevice()), thread_([this] { serve(); }) {}
    ~Responder() {
        link_.stop();
        thread_.join();
    }
    std::string received() {
        std::lock_guard<std::mutex> hold(lock_);
        return received_;
    }
    // The device the host opens now: a hang-up may have made a new one.
    std::string device() {
        std::lock_guard<std::mutex> hold(lock_);
        return device_;
    }
    // Waits until the far side has hung up `times` times.
    bool hungUp(int times) {
        std::unique_lock<std::mutex> hold(lock_);
        return hungUpChanged_.wait_for(hold, 10s, [this, times] { return hangUps_ >= times; });
    }

private:
    void serve() {
        for (;;) {
            const LinkEvent event = link_.wait(std::nullopt, nullptr);
            if (event.kind == LinkEvent::Kind::Stopped || event.kind == LinkEvent::Kind::Failed) {
                return;
            }
            if (event.kind != LinkEvent::Kind::FromHost && event.kind != LinkEvent::Kind::HostFlushed) {
                continue;  // nothing
            }
            std::lock_guard<std::mutex> hold(lock_);
            received_ += event.bytes;
            if (received_.size() % kCommand.size() == 0) {
                link_.offer("7", 1);
                std::string error;
                if (hangUp_ && link_.hangUp(error)) {
                    device_ = link_.hostDevice();
                    ++hangUps_;
                    hungUpChanged_.notify_all();
                }
            }
        }
    }
    SimulatorLink &link_;
    bool hangUp_;
    std::mutex lock_;
    std::string received_;
    std::string device_;
    int hangUps_ = 0;
    std::condition_variable hungUpChanged_;
    std::thread thread_;
};

TEST(SimulatorLinkTest, CarriesBytesBothWaysAcrossReopens) {
    std::string error;
    std::unique_ptr<SimulatorLink> link = SimulatorLink::create(error);
    ASSERT_TRUE(link) << error;
    Responder responder(*link);

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("open " + std::to_string(round));
        std::unique_ptr<SerialDevice> port = SerialDevice::open(link->hostDevice(), kBaud, error);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(port->write(kCommand.data(), kCommand.size(), error)) << error;
        char key = 0;
        EXPECT_EQ(port->read(&key, 1, 5s, error), 1) << error;
        EXPECT_EQ(key, '7');

        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(port->read(&key, 1, 200ms, error), 0) << "a silent link times out";
        EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
    }
    std::string expected;
    for (int round = 1; round <= 3; ++round) {
        expected += kCommand;
    }
    EXPECT_EQ(responder.received(), expected);
}

#if !defined(_WIN32)
// What the host wrote before its flush, as the link reports it up to the
// flush; "<no flush>" when none came. (Only a pseudo-terminal tells the
// keypad of the host's flush: on Windows the keypad waits a grace.)
std::string writtenBeforeTheFlush(SimulatorLink &link) {
    std::string bytes;
    for (;;) {
        const LinkEvent event = link.wait(5s, nullptr);
        if (event.kind == LinkEvent::Kind::FromHost || event.kind == LinkEvent::Kind::HostFlushed) {
            bytes += event.bytes;
        }
        if (event.kind == LinkEvent::Kind::HostFlushed) {
            return bytes;
        }
        if (event.kind != LinkEvent::Kind::FromHost) {
            return "<no flush>";
        }
    }
}

TEST(SimulatorLinkTest, AFlushComesAfterWhatTheHostWroteBeforeIt) {
    std::string error;
    std::unique_ptr<SimulatorLink> link = SimulatorLink::create(error);
    ASSERT_TRUE(link) << error;
    std::unique_ptr<SerialDevice> port = SerialDevice::open(link->hostDevice(), kBaud, error);
    ASSERT_TRUE(port) << error;
    // The kernel hands the far side a flush ahead of the bytes still waiting:
    // many rounds, so that every way the two sides are scheduled shows.
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(port->write(kCommand.data(), kCommand.size(), error)) << error;
        ASSERT_TRUE(port->flush(error)) << error;
        ASSERT_EQ(writtenBeforeTheFlush(*link), kCommand);
        ASSERT_TRUE(port->flush(error)) << error;
        ASSERT_EQ(writtenBeforeTheFlush(*link), "") << "a flush with nothing written before it";
    }
}
#endif

TEST(SimulatorLinkTest, AHangUpFailsTheHostsReadAfterWhatCameBeforeAndServesAgain) {
    std::string error;
    std::unique_ptr<SimulatorLink> link = SimulatorLink::create(error);
    ASSERT_TRUE(link) << error;
    Responder responder(*link, true);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        std::unique_ptr<SerialDevice> port = SerialDevice::open(responder.device(), kBaud, error);
        ASSERT_TRUE(port) << error;
        ASSERT_TRUE(port->write(kCommand.data(), kCommand.size(), error)) << error;
        char key = 0;
        EXPECT_EQ(port->read(&key, 1, 5s, error), 1) << error;
        EXPECT_EQ(key, '7') << "what the far side sent before it hung up arrives";
        error.clear();
        EXPECT_EQ(port->read(&key, 1, 5s, error), SerialDevice::kFailed);
        EXPECT_NE(error.find("hung up"), std::string::npos) << error;
        // The host closes its end; the link has a device for the next open.
        port.reset();
        ASSERT_TRUE(responder.hungUp(round));
    }
}

#if !defined(_WIN32)
// A host that opens the device again as soon as its read failed must find the
// new pseudo-terminal: it is there, and told, while the old one is still up.
TEST(SimulatorLinkTest, TheNewDeviceIsToldBeforeTheHostsReadFails) {
    std::string error;
    std::unique_ptr<SimulatorLink> link = SimulatorLink::create(error);
    ASSERT_TRUE(link) << error;
    const std::string old = link->hostDevice();
    std::unique_ptr<SerialDevice> port = SerialDevice::open(old, kBaud, error);
    ASSERT_TRUE(port) << error;

    std::string told;
    std::int32_t readWhenTold = 99;
    ASSERT_TRUE(link->hangUp(error, [&] {
        told = link->hostDevice();
        char key = 0;
        std::string why;
        readWhenTold = port->read(&key, 1, 0ms, why);
    })) << error;
    EXPECT_EQ(readWhenTold, 0) << "the old line was still up when the new one was told";
    EXPECT_NE(told, old);
    EXPECT_EQ(told, link->hostDevice());

    char key = 0;
    EXPECT_EQ(port->read(&key, 1, 5s, error), SerialDevice::kFailed) << "the old line hung up after";
    port.reset();
    EXPECT_TRUE(SerialDevice::open(told, kBaud, error)) << error;
}
#endif

TEST(SimulatorLinkTest, StopEndsAWaitFromAnotherThread) {
    std::string error;
    std::unique_ptr<SimulatorLink> link = SimulatorLink::create(error);
    ASSERT_TRUE(link) << error;
    std::thread stopper([&link] {
        std::this_thread::sleep_for(50ms);
        link->stop();
    });
    LinkEvent event;
    do {
        event = link->wait(std::nullopt, nullptr);
    } while (event.kind == LinkEvent::Kind::Timeout);  // a packet of no interest
    EXPECT_EQ(event.kind, LinkEvent::Kind::Stopped);
    stopper.join();
}

}  // namespace
}  // namespace dorvelnix::host
