// The five operations of the host's port table, in table order.
#pragma once

#include <cstdint>

namespace dorvelnix::model {

enum class PortCallKind : std::uint8_t { Open, Close, Read, Write, Flush };

inline constexpr int kPortCallKinds = 5;

const char *portCallName(PortCallKind kind);

}  // namespace dorvelnix::model
