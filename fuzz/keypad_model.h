// An independent model of the PIN pad plug-in as a host sees it: given the
// same tape of port results, it says which port calls each operation makes,
// what it returns and what the caller's 100-byte buffer holds afterwards.
// Written from the host's contract alone; it shares no code with the plug-in.
#pragma once

#include <array>
#include <cstdint>

#include "port_call.h"
#include "tape.h"

namespace dorvelnix::fuzz {

enum class Operation { ReadPin, BeginEntryMode1, BeginEntryMode2, ReadKey, EndEntry };

struct Prediction {
    std::int32_t result = 0;  // readKey: the byte as 0 to 255
    PortCalls calls;
};

class KeypadModel {
public:
    static constexpr std::size_t kBufferSize = 100;
    using Buffer = std::array<char, kBufferSize>;

    // `buffer` is the model's copy of the caller's buffer; readPin updates it.
    Prediction run(Operation operation, std::int16_t mode, Tape &tape, Buffer &buffer);

    // The read time-out the library uses now: 60 until a long-wait entry
    // whose port opened, 999 from then on for as long as it stays loaded.
    std::int32_t readTimeout() const { return longWaitSeen_ ? 999 : 60; }

private:
    Prediction readPin(std::int16_t mode, Tape &tape, Buffer &buffer);
    Prediction begin(const std::string &command, Tape &tape);
    Prediction readKey(Tape &tape);
    Prediction endEntry(Tape &tape);

    bool longWaitSeen_ = false;
};

}  // namespace dorvelnix::fuzz
