// Linux: the processors of this process's affinity mask.

#include <sched.h>
#include <unistd.h>

#include "host/process/processors.h"

namespace dorvelnix::host {

unsigned processorCount() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        return count > 0 ? static_cast<unsigned>(count) : 1u;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

}  // namespace dorvelnix::host
