// Allocations refused on purpose: the allocator as a host's looks once
// memory runs out, one allocation of the library's at a time. The platform's
// allocation wrappers ask refuseNow() for each allocation the library asks
// for while it is watched; the caller arms it for the n-th from now.
#pragma once

#include <cstdint>

namespace dorvelnix::observers::refusal {

// The `nth` (from 1) allocation the library asks for from now on fails, as
// an exhausted allocator's does; 0: none does. The count starts again.
void refuseAt(std::uint32_t nth);

// Allocations the library asked for since the last refuseAt, the refused
// one included.
std::uint32_t asked();

// For the wrappers: counts one allocation the library asks for, and says
// whether it is the one to refuse.
bool refuseNow();

}  // namespace dorvelnix::observers::refusal
