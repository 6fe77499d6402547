/*
 * Predicts an operation by taking results from the tape in the order of the port calls it expects.
 * Results that change nothing are drawn too, because skipping one would shift all later ones.
 * Between operations the model keeps just the long-wait flag.
 */
#include "keypad_model.h"

namespace dorvelnix::fuzz {
namespace {

// What the keypad's bytes mean to a whole-entry read.
bool skipped(unsigned char byte) { return byte == 0x02 || byte == 'a'; }
bool clears(unsigned char byte) { return byte == 0x08; }
bool ends(unsigned char byte) { return byte == 0x03 || byte == 0x0d || byte == 'b'; }

PortCall write(const std::string &bytes) {
    return {PortCall::Write, static_cast<std::int32_t>(bytes.size()), 0, bytes};
}

const std::string kEnd = "\x83";

}  // namespace

Prediction KeypadModel::run(Operation operation, std::int16_t mode, Tape &tape, Buffer &buffer) {
    switch (operation) {
        case Operation::ReadPin:
            return readPin(mode, tape, buffer);
        case Operation::BeginEntryMode1:
            return begin("\x82", tape);
        case Operation::BeginEntryMode2:
            // Split because a hex escape takes all hex digits that follow, and E is one. The bytes
            // sent are 1b 45 81.
            return begin(
                "\x1b"
                "E\x81",
                tape);
        case Operation::ReadKey:
            return readKey(tape);
        case Operation::EndEntry:
            return endEntry(tape);
    }
    return {};
}

Prediction KeypadModel::readPin(std::int16_t mode, Tape &tape, Buffer &buffer) {
    Prediction p;
    p.calls.push_back({PortCall::Open, 0, 0, {}});
    // Any negative result ends the entry here, with no close and the long-wait flag unchanged;
    // zero and positive results count as opened.
    if (tape.result() < 0) {
        p.result = -1;
        return p;
    }
    std::string start;
    if (mode == 1 || mode == 11) {
        start = "\x82";
    } else if (mode == 2 || mode == 22) {
        start = "\x81";
    }
    // Set before the first read, so this entry already waits 999.
    if (mode == 11 || mode == 22) {
        longWaitSeen_ = true;
    }
    if (!start.empty()) {
        p.calls.push_back(write(start));
        tape.result();
    }
    p.calls.push_back({PortCall::Flush, 0, 0, {}});
    tape.result();

    std::size_t stored = 0;
    bool failed = false;
    for (;;) {
        p.calls.push_back({PortCall::Read, 1, readTimeout(), {}});
        const Tape::ReadOutcome outcome = tape.read();
        // Counts such as 2 or 100 fail as well. An exhausted tape returns 0, which ends the loop.
        if (outcome.result != 1) {
            failed = true;
            break;
        }
        const auto byte = static_cast<unsigned char>(outcome.byte);
        if (skipped(byte)) {
            continue;
        }
        if (clears(byte)) {
            // Only the count restarts; old bytes stay. Keys 1, 2, 0x08, 3, 0x0d leave "32" in the
            // buffer and return 1.
            stored = 0;
            continue;
        }
        if (ends(byte)) {
            break;
        }
        // Further characters are dropped but reading goes on, so 105 digits and an end key return
        // 100.
        if (stored < kBufferSize) {
            buffer[stored++] = outcome.byte;
        }
    }
    p.calls.push_back(write(kEnd));
    tape.result();
    p.calls.push_back({PortCall::Close, 0, 0, {}});
    tape.result();
    p.result = failed ? -2 : static_cast<std::int32_t>(stored);
    return p;
}

Prediction KeypadModel::begin(const std::string &command, Tape &tape) {
    Prediction p;
    p.calls.push_back({PortCall::Open, 0, 0, {}});
    if (tape.result() < 0) {
        p.result = -1;
        return p;
    }
    p.calls.push_back(write(command));
    tape.result();
    p.calls.push_back({PortCall::Flush, 0, 0, {}});
    tape.result();
    p.result = 0;
    return p;
}

Prediction KeypadModel::readKey(Tape &tape) {
    Prediction p;
    p.calls.push_back({PortCall::Read, 1, 999, {}});
    const Tape::ReadOutcome outcome = tape.read();
    // The cast keeps 0x82 as 130, not -126. A failed read and a zero byte both give 0.
    p.result = outcome.result == 1 ? static_cast<unsigned char>(outcome.byte) : 0;
    return p;
}

Prediction KeypadModel::endEntry(Tape &tape) {
    Prediction p;
    p.calls.push_back(write(kEnd));
    tape.result();
    p.calls.push_back({PortCall::Close, 0, 0, {}});
    p.result = tape.result();
    return p;
}

}  // namespace dorvelnix::fuzz
