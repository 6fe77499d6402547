// How the tool words numbers in its messages: a count with its noun in the
// singular or the plural, a duration in seconds, a size in bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace dorvelnix::host {

// "1 unit", "60 units".
std::string counted(long long count, const char *singular, const char *plural);

// "1 s", "0.25 s", "99.9 s".
std::string seconds(std::chrono::milliseconds duration);

// "64 MiB", "16 KiB", "100 bytes": whole mebibytes or kibibytes where the
// size is one, else bytes.
std::string sizeText(std::size_t bytes);

}  // namespace dorvelnix::host
