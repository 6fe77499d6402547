// The rows of the host's values, in the order check lists them after the
// scenarios.
#include "conformance/values/values.h"

#include <string>

namespace dorvelnix::conformance::values {

// Built once, on the first call, and the same vector is returned each time, so callers may keep
// the reference while the program runs. A row ties its name and clause to the function that judges
// it, so a new row needs its function declared in values.h. The mode row's description is joined
// at run time because undefinedModeBits() words it for the platform, so its text differs between
// builds.
const std::vector<Scenario> &scenarios() {
    static const std::vector<Scenario> all = {
        {"record/any-port-handle", Clause::AnyHandle,
         "every operation passes any port handle, null, all ones, small, odd or above 4 GiB, to every port "
         "call "
         "unchanged, and refuses none",
         anyPortHandle},
        {"whole-entry/any-buffer-address", Clause::AnyBuffer,
         "readPin stores into a buffer at every alignment, also one that starts or ends at an inaccessible "
         "page, and touches no byte outside its 100",
         anyBufferAddress},
        {"whole-entry/mode-upper-bits", Clause::CallingConvention,
         std::string("readPin judges the mode by its 16 bits alone: ") + undefinedModeBits(), modeUpperBits},
        {"record/host-byte-patterns", Clause::HostSlots,
         "every operation does the same whatever pattern the host's bytes of the record hold, and leaves "
         "them "
         "alone",
         hostBytePatterns},
        {"record/completed-in-any-order", Clause::PortFromRecord,
         "records completed and used in another order than addDevice gave them each use their own port",
         completedInAnyOrder},
    };
    return all;
}

}  // namespace dorvelnix::conformance::values
