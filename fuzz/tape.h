// The fuzz input as a tape of decisions, read front to back: which operation
// the host calls next, with which mode, and what each port call returns.
//
//   operation  1 byte: value % 5 picks readPin, beginEntryMode1,
//              beginEntryMode2, readKey, endEntry
//   mode       readPin only. 1 byte below 0xf0 picks from a table of modes
//              (1, 2, 11, 22 and odd ones); 0xf0 and above is followed by
//              2 bytes, a raw little-endian mode
//   open       1 byte, a result (see `result`)
//   read       2 bytes: a status (below 0xf8: the read returns 1; else one
//              of eight failures: 0, -1, 2, -2, 100, 256, INT32_MIN,
//              INT32_MAX) and the byte stored, even by a failing read
//   write, flush, close
//              1 byte each, a result
//
// A result byte is a signed 8-bit value, but 0x80 stands for INT32_MIN and
// 0x7f for INT32_MAX. Once the tape runs out, every read fails (returns 0)
// and every other call returns 0, so each input ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace dorvelnix::fuzz {

class Tape {
public:
    Tape(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return position_ >= size_; }
    std::size_t position() const { return position_; }
    Tape from(std::size_t position) const {
        Tape copy = *this;
        copy.position_ = position;
        return copy;
    }

    bool next(std::uint8_t &byte) {
        if (empty()) {
            return false;
        }
        byte = data_[position_++];
        return true;
    }
    std::uint8_t nextOr(std::uint8_t fallback) {
        std::uint8_t byte = fallback;
        next(byte);
        return byte;
    }

    std::int32_t result() { return decodeResult(nextOr(0)); }

    static std::int32_t decodeResult(std::uint8_t byte) {
        switch (byte) {
            case 0x80:
                return std::numeric_limits<std::int32_t>::min();
            case 0x7f:
                return std::numeric_limits<std::int32_t>::max();
            default:
                return static_cast<std::int8_t>(byte);
        }
    }

    struct ReadOutcome {
        std::int32_t result;
        char byte;
    };
    ReadOutcome read() {
        std::uint8_t status = 0;
        if (!next(status)) {
            return {0, '\0'};
        }
        const char byte = static_cast<char>(nextOr(0));
        if (status < kFirstFailureStatus) {
            return {1, byte};
        }
        return {kReadFailures[status - kFirstFailureStatus], byte};
    }

    static constexpr std::uint8_t kFirstFailureStatus = 0xf8;
    static constexpr std::int32_t kReadFailures[8] = {0,
                                                      -1,
                                                      2,
                                                      -2,
                                                      100,
                                                      256,
                                                      std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()};

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

}  // namespace dorvelnix::fuzz
