// The local time of day as traces print it, to the microsecond:
// "14:01:15.808365".
#pragma once

#include <string>

namespace dorvelnix::host {

// Callable from any thread.
std::string timeOfDay();

}  // namespace dorvelnix::host
