// Linux: the dumpable flag cleared, so the kernel writes no core file of the
// process (with fs.suid_dumpable at 2 a core goes only to a collector that
// root set up with a pipe in core_pattern), and the core file size limit
// set to 0 for good measure.

#include <sys/prctl.h>
#include <sys/resource.h>

#include "host/process/core_files.h"

namespace dorvelnix::host {

void keepEntriesOutOfCoreFiles() {
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    rlimit core{};
    if (getrlimit(RLIMIT_CORE, &core) == 0) {
        core.rlim_cur = 0;
        setrlimit(RLIMIT_CORE, &core);
    }
}

}  // namespace dorvelnix::host
