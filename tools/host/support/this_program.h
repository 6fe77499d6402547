// The path of the running program, so that it can find what lies beside it
// and start itself again. One source file per platform
// (platform/*/this_program.cpp).
#pragma once

#include <string>

namespace dorvelnix::host {

// Empty when the system cannot tell.
std::string thisProgram();

}  // namespace dorvelnix::host
