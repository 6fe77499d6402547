#include "conformance/observers/activity.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "conformance/observers/spin_lock.h"
#include "conformance/observers/watch.h"
#include "conformance/text/escape.h"

namespace dorvelnix::observers::activity {
namespace {

constexpr std::size_t kLongestArgument = 120;

struct Log {
    SpinLock lock;
    std::vector<Act> acts;
    std::array<std::size_t, kRowCount> uncounted{};
    std::array<std::string, kChannels> output;
};

Log &log() {
    static Log *const instance = new Log;  // never destroyed: wrappers may run at exit
    return *instance;
}

}  // namespace

void note(Row row, const char *function, std::string arguments) {
    note(row, function, std::move(arguments), watch::moment());
}

// Function names are compared by content but moments by address, so equal moment texts at two
// addresses make two entries. Both pointers are stored as given and must outlive the entry.
void note(Row row, const char *function, std::string arguments, const char *moment) {
    Log &shared = log();
    const std::lock_guard<SpinLock> hold(shared.lock);
    for (Act &act : shared.acts) {
        if (act.row == row && std::strcmp(act.function, function) == 0 && act.moment == moment &&
            act.arguments == arguments) {
            ++act.count;
            return;
        }
    }
    // The search comes first, so a call already listed is still counted when the list is full. An
    // unlisted one adds to its row's number each time it comes.
    if (shared.acts.size() == kMostActs) {
        ++shared.uncounted[static_cast<std::size_t>(row)];
        return;
    }
    shared.acts.push_back({row, function, std::move(arguments), moment, 1});
}

void noteOutput(Channel channel, std::string_view bytes) {
    Log &shared = log();
    const std::lock_guard<SpinLock> hold(shared.lock);
    std::string &kept = shared.output[static_cast<std::size_t>(channel)];
    // Keeps the earliest bytes: with 16380 held, 16384 - 16380 leaves room for 4, and the rest is
    // dropped.
    kept.append(bytes.substr(0, kMostOutputBytes - std::min(kMostOutputBytes, kept.size())));
}

std::string formatted(const char *format, va_list arguments) {
    constexpr std::size_t kLongest = 1024;
    if (format == nullptr) {
        return {};
    }
    char text[kLongest];
    va_list copy;
    // Works on a copy, since vsnprintf leaves the list it reads unusable for the caller.
    va_copy(copy, arguments);
    const int length = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    // vsnprintf returns the length of the uncut text, so 3000 is lowered to the 1023 characters
    // that fit before the terminator; an error is negative and gives an empty string.
    return length <= 0
               ? std::string()
               : std::string(text, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof text - 1));
}

std::string when(const char *moment) {
    const std::string text = moment;
    if (text.rfind("while ", 0) == 0 || text.rfind("outside ", 0) == 0 || text.rfind("once ", 0) == 0) {
        return text;
    }
    return "in " + text;
}

std::string quoted(const char *text) {
    // No quotes here, so a null pointer can be told from the string "(null)".
    if (text == nullptr) {
        return "(null)";
    }
    return "\"" + conformance::escaped(text, kLongestArgument) + "\"";
}

void clear() {
    Log &shared = log();
    const std::lock_guard<SpinLock> hold(shared.lock);
    shared.acts.clear();
    shared.uncounted.fill(0);
    for (std::string &bytes : shared.output) {
        bytes.clear();
    }
}

std::vector<Act> acts(Row row) {
    Log &shared = log();
    const std::lock_guard<SpinLock> hold(shared.lock);
    std::vector<Act> found;
    for (const Act &act : shared.acts) {
        if (act.row == row) {
            found.push_back(act);
        }
    }
    return found;
}

std::string output(Channel channel) {
    Log &shared = log();
    const std::lock_guard<SpinLock> hold(shared.lock);
    return shared.output[static_cast<std::size_t>(channel)];
}

std::size_t uncountedActs(Row row) {
    Log &shared = log();
    const std::lock_guard<SpinLock> hold(shared.lock);
    return shared.uncounted[static_cast<std::size_t>(row)];
}

}  // namespace dorvelnix::observers::activity
