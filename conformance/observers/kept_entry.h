// The entry kept nowhere: after each call from the host, the memory the
// plug-in can write is searched for the entries the port typed in the
// session: its own writable data, every block it holds from the allocator
// (and each block at the moment it gives it back). An entry may lie there
// as typed, as UTF-16, as hexadecimal text (either case) or as packed BCD
// digits. Four or more of its characters in their order are a finding
// (eight BCD digits); fewer bytes than four match pointers' bytes by
// chance. An entry of digits as typed or as UTF-16 is a finding only whole:
// any number the plug-in formats as text (a time, an address) holds digits
// in every order. What a finding says names where and which characters,
// never the characters themselves.
//
// The stack an operation used below its caller's frame is searched as well,
// right after the call, for what the plug-in wrote there itself
// (call_stack.h says how the host's frames are kept out of it).
//
// Not seen: an entry
// changed otherwise (masked, encrypted, reversed, spread out), in
// registers, in memory the plug-in maps itself or that another library
// holds for it, in a block once the allocator reused it; BCD starting in
// the middle of a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dorvelnix::observers::kept_entry {

// An entry the port will type.
void know(const std::string &entry);
void clear();

// After a call from the host (`moment` names it): the blocks given back
// meanwhile, and when `held`, its data and the blocks it holds.
void searchAfter(const char *moment, bool held);

// A block the plug-in gives back, before the allocator has it. Allocates
// nothing: what it finds is noted after the call.
void searchReleased(const void *block, std::size_t size, const char *function, const char *moment);

// Whether an operation's stack is to be painted and searched: entries are
// known and this build can look at it.
bool searchesStack();

// The stack [low, high) an operation (`moment`) wrote below its caller's
// frame, right after it returned. Allocates nothing and calls nothing
// deep: what it finds is noted after the call.
void searchStack(std::uintptr_t low, std::uintptr_t high, const char *moment);

}  // namespace dorvelnix::observers::kept_entry
