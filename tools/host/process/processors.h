// How many children check runs at once by default. One source file per
// platform (platform/*/processors.cpp).
#pragma once

namespace dorvelnix::host {

// The processors this process may run on (at least 1).
unsigned processorCount();

}  // namespace dorvelnix::host
