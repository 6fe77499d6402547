#include "host/commands/cli/report.h"

#include "conformance/text/escape.h"
#include "host/console/console.h"

namespace dorvelnix::host {

int report(const Failure &failure) {
    // A message may quote a file, an option or a device: whatever escaped
    // the wording that built it, no control byte reaches the terminal.
    writeErr("dorvelnix-host: " + conformance::escapedControls(failure.message) + "\n");
    return failure.code;
}

}  // namespace dorvelnix::host
