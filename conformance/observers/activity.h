// What the wrappers saw the plug-in do, kept until the observation ends:
// each distinct call once, with a count, and the bytes it wrote out.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conformance/observers/rows.h"

namespace dorvelnix::observers::activity {

// One distinct call: the function, its arguments as text (already escaped),
// the moment it came (watch::moment()), and how often it came.
struct Act {
    Row row;
    const char *function;
    std::string arguments;
    const char *moment;
    std::uint32_t count;
};

// Where written bytes went.
enum class Channel { StandardOutput, StandardError, Other };
constexpr std::size_t kChannels = 3;

// Notes a call. `arguments` is rendered text, e.g. "(\"HOME\")"; the
// moment is this thread's unless given.
void note(Row row, const char *function, std::string arguments);
void note(Row row, const char *function, std::string arguments, const char *moment);

// Notes bytes the plug-in wrote, as far as a wrapper saw them.
void noteOutput(Channel channel, std::string_view bytes);

// A moment as failure texts say it: "in readPin", "while loading".
std::string when(const char *moment);

// What a printf format makes of its arguments, cut at 1 KiB (for the bytes
// a formatted write put out).
std::string formatted(const char *format, va_list arguments);

// The argument text of a string, quoted and escaped ("(null)" for none).
std::string quoted(const char *text);

// Forgets everything (a new observation).
void clear();

std::vector<Act> acts(Row row);
std::string output(Channel channel);

// Calls beyond this many distinct ones are only counted, by row.
constexpr std::size_t kMostActs = 256;
std::size_t uncountedActs(Row row);

// The bytes kept per channel; more are counted only.
constexpr std::size_t kMostOutputBytes = 16 * 1024;

}  // namespace dorvelnix::observers::activity
