// How a long run's findings show a port call, an operation and what the port
// answered during it.
#pragma once

#include <cstdint>
#include <string>

#include "conformance/model/session.h"

namespace dorvelnix::long_life {

// "open(0)", "read(1,60)", "write(1b 45 81)".
std::string renderCall(model::PortCallKind kind, std::int32_t argument, std::int32_t timeout,
                       const std::string &bytes);
// "readPin(mode 22)".
std::string operationName(const model::Action &action);
// "the port answering open -> 0, reads 31 32 0d, then every read fails".
std::string portAnswers(const model::Action &action);

}  // namespace dorvelnix::long_life
