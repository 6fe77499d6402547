// Bytes in hexadecimal, as every trace, report and message of this project
// writes them: two lowercase digits a byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dorvelnix::conformance {

// "0d", "ff".
std::string hexByte(unsigned char byte);
std::string hexByte(char byte);

// "1b 45 81": every byte, one space between.
std::string hexBytes(std::string_view bytes);

// "0x00000000ffffffff": a pointer-sized value with every digit of its width.
std::string hexPointer(std::uintptr_t value);

}  // namespace dorvelnix::conformance
