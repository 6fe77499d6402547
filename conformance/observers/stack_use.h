// How much stack a plug-in's operations use. Each operation runs on a fresh
// thread whose stack is far larger than the budget, painted with a pattern
// before the call; the lowest word the call changed is its high-water mark.
// A plug-in runs on its host's threads, whose stacks may be small: each
// operation, with the host's port calls it makes, must fit in the budget,
// and no operation may use more stack for a longer entry.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace dorvelnix::observers::stack {

// What an operation may use, the host's port calls it makes included.
constexpr std::size_t kBudget = 64 * 1024;
// The stack of a measuring thread: room to measure a plug-in far over the
// budget (a frame of a few hundred KiB, a frame per key of a long entry)
// instead of crashing.
constexpr std::size_t kThreadStack = 4 * 1024 * 1024;

// Runs `work` on a fresh thread with a painted stack of kThreadStack bytes;
// the bytes of it the work used, or nothing (with `why`) when the thread
// could not be made.
std::optional<std::size_t> measure(const std::function<void()> &work, std::string &why);

// The entry lengths, in keys, a whole entry and a stepwise one are read at,
// shortest first: far longer than any buffer.
constexpr std::size_t kEntryLengths[] = {1000, 10000, 100000};

// The row's verdict on the plug-in at `path`: empty when every operation
// kept within the budget at every length and used no more for a longer
// entry, else what did not. `progress` is told each step (so that a crash
// can be placed).
std::string judgeStack(const std::string &path, const std::function<void(const std::string &)> &progress);

}  // namespace dorvelnix::observers::stack
