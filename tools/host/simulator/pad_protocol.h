// The PIN pad's side of the keypad byte protocol, on its own: no thread, no
// link, no terminal. Bytes from the host go in; the scripted keys to send
// come out, with when the next thing is due; the clock is injected.
//
// The pad is idle until a start command (0x82, 0x81, or ESC 'E' 0x81, also
// split across writes). Then it settles before it types: by default until
// the host drops stale input (its flush, where the link reports it) or a
// grace passes; with a settle of its own, for exactly that long, as a pad on
// a line that cannot see the host's flush. Once an ending key went out the
// entry is over for the pad: the rest waits for the next start command.
// 0x83 makes it idle again, as does a hang-up. When the script runs out the
// pad simply goes silent.
//
// One script runs on from entry to entry; or, with a script per entry, each
// start command takes the next one from its top (and a start command in the
// middle of an entry begins the next entry, as a host that restarted sends
// it).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "host/simulator/key_script.h"

namespace dorvelnix::host {

class PadProtocol {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    using Script = std::vector<ScriptedKey>;

    // A host that does not flush, or a link that cannot tell, gets the keys
    // this long after the start command.
    static constexpr std::chrono::milliseconds kFlushGrace{250};

    // `keys` are the script (none for keys typed by a person), each with
    // `keyDelay` before it.
    explicit PadProtocol(Script keys = {}, std::chrono::milliseconds keyDelay = std::chrono::milliseconds(0),
                         Now now = Clock::now);
    ~PadProtocol();  // wipes the scripts
    PadProtocol(const PadProtocol &) = delete;
    PadProtocol &operator=(const PadProtocol &) = delete;

    // After each start command the pad waits `settle`, whatever the host
    // does, instead of watching for its flush.
    void settleFor(std::chrono::milliseconds settle);
    // Each start command takes the next of `scripts` from its top, in turn,
    // the first again after the last.
    void scriptPerEntry(std::vector<Script> scripts);

    // What the host wrote. Returns the start commands among it that began
    // an entry, by name ("start 0x82", "start 0x81", "start ESC E 0x81").
    std::vector<const char *> fromHost(const char *bytes, std::size_t count);
    // The host dropped its stale input. Only a flush after the start
    // command lets the pad type: one while idle counts for nothing.
    void hostFlushed();

    // In an entry: after a start command, before 0x83 or a hang-up.
    bool active() const { return active_; }
    // Whether the pad types now: in an entry, before its ending key, once
    // it settled.
    bool mayType() const;
    // Entries begun, and entries over (by 0x83, a hang-up, or a start
    // command that began the next).
    std::size_t entriesStarted() const { return started_; }
    std::size_t entriesEnded() const { return ended_; }

    // When the next thing is due: the next scripted key, or the end of the
    // settle after a start. Nothing while the pad waits for the host (idle,
    // or after the ending key) or has no keys left.
    std::optional<Clock::time_point> nextDue();
    // Whether a scripted key (or hang-up) is due now.
    bool keyDue() const;
    // Whether what is due now is a hang-up rather than keys.
    bool hangUpDue() const;
    // The keys to hand the line at once: the one due, and every following
    // key with no pause before it, up to the first ending key or hang-up; at
    // most `most`. Returns how many it put into `keys`.
    std::size_t dueKeys(char *keys, std::size_t most) const;
    // The line took the first `count` (1 or more) of the due keys.
    void sentScripted(std::size_t count);
    // A key typed at the keyboard went out.
    void sentTyped(char key);
    // The line is down: the entry is over for the pad (a scripted hang-up
    // that was due is taken).
    void hungUp();

private:
    void startEntry();
    void endEntry();
    void scheduleNextKey();
    std::chrono::milliseconds settle() const;

    Script keys_;
    std::vector<Script> perEntry_;
    std::chrono::milliseconds keyDelay_;
    Now now_;
    std::optional<std::chrono::milliseconds> settle_;

    bool active_ = false;
    bool flushSeen_ = false;
    bool keyedOff_ = false;      // an ending key went out: hold the rest until the next start
    char previous_[2] = {0, 0};  // the two bytes before the current one, for ESC 'E' 0x81
    Clock::time_point activeSince_{};
    std::size_t nextKey_ = 0;
    std::optional<Clock::time_point> nextKeyAt_;
    std::size_t started_ = 0;
    std::size_t ended_ = 0;
};

}  // namespace dorvelnix::host
