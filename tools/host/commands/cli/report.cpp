#include "host/commands/cli/report.h"

#include "host/console/console.h"

namespace dorvelnix::host {

int report(const Failure &failure) {
    writeErr("dorvelnix-host: " + failure.message + "\n");
    return failure.code;
}

}  // namespace dorvelnix::host
