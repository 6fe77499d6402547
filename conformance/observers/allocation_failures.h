// The library when the allocator fails: each allocation the library asks
// for inside addDevice, and inside each device operation, refused in turn
// (refusal.h), under observation. addDevice must then give null at once,
// keep no block it took, ask the allocator nothing more and never hand out
// a record; an operation must give the result and make the port calls it
// makes when nothing fails.
#pragma once

#include <functional>
#include <string>

#include "conformance/result/result.h"

namespace dorvelnix::observers {

// The row's id and what a sound plug-in does.
constexpr char kAllocationFailureRow[] = "record/allocation-fails";
constexpr char kAllocationFailureDescription[] =
    "when an allocation fails, addDevice gives null at once and keeps nothing, and the operations "
    "give what they give when nothing fails";

// `progress` is told where it is, as observeSession's is.
conformance::Result judgeAllocationFailures(const std::string &path,
                                            const std::function<void(const std::string &)> &progress = {});

}  // namespace dorvelnix::observers
