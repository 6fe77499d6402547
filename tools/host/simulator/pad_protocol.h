// The PIN pad's side of the keypad byte protocol, on its own: no thread, no
// link, no terminal. Bytes from the host go in; the scripted keys to send
// come out, with when the next thing is due; the clock is injected.
//
// The pad is idle until a start command (0x82, 0x81, or ESC 'E' 0x81, also
// split across writes). Then it waits for the host to drop stale input (its
// flush, where the link reports it) or for a grace to pass, and types. Once
// an ending key went out the entry is over for the pad: the rest waits for
// the next start command. 0x83 makes it idle again. When the script runs
// out the pad simply goes silent.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "simulator/key_script.h"

namespace dorvelnix::host {

class PadProtocol {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // A host that does not flush, or a link that cannot tell, gets the keys
    // this long after the start command.
    static constexpr std::chrono::milliseconds kFlushGrace{250};

    // `keys` are the script (none for keys typed by a person), each with
    // `keyDelay` before it.
    explicit PadProtocol(std::vector<ScriptedKey> keys = {},
                         std::chrono::milliseconds keyDelay = std::chrono::milliseconds(0),
                         Now now = Clock::now);
    ~PadProtocol();  // wipes the script
    PadProtocol(const PadProtocol &) = delete;
    PadProtocol &operator=(const PadProtocol &) = delete;

    // What the host wrote. Returns the start commands among it that began
    // an entry, by name ("start 0x82", "start 0x81", "start ESC E 0x81").
    std::vector<const char *> fromHost(const char *bytes, std::size_t count);
    // The host dropped its stale input. Only a flush after the start
    // command lets the pad type: one while idle counts for nothing.
    void hostFlushed();

    // In an entry: after a start command, before 0x83.
    bool active() const { return active_; }
    // Whether the pad types now: in an entry, before its ending key, once
    // the host flushed or the grace passed.
    bool mayType() const;

    // When the next thing is due: the next scripted key, or the end of the
    // grace after a start. Nothing while the pad waits for the host (idle,
    // or after the ending key) or has no keys left.
    std::optional<Clock::time_point> nextDue();
    // Whether a scripted key is due now.
    bool keyDue() const;
    // The keys to hand the line at once: the one due, and every following
    // key with no pause before it, up to the first ending key; at most
    // `most`. Returns how many it put into `keys`.
    std::size_t dueKeys(char *keys, std::size_t most) const;
    // The line took the first `count` (1 or more) of the due keys.
    void sentScripted(std::size_t count);
    // A key typed at the keyboard went out.
    void sentTyped(char key);

private:
    void startEntry();
    void scheduleNextKey();

    std::vector<ScriptedKey> keys_;
    std::chrono::milliseconds keyDelay_;
    Now now_;

    bool active_ = false;
    bool flushSeen_ = false;
    bool keyedOff_ = false;      // an ending key went out: hold the rest until the next start
    char previous_[2] = {0, 0};  // the two bytes before the current one, for ESC 'E' 0x81
    Clock::time_point activeSince_{};
    std::size_t nextKey_ = 0;
    std::optional<Clock::time_point> nextKeyAt_;
};

}  // namespace dorvelnix::host
