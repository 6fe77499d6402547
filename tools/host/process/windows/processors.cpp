// Windows: the active processors of every processor group.

#include <windows.h>

#include "host/process/processors.h"

namespace dorvelnix::host {

unsigned processorCount() {
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return count > 0 ? static_cast<unsigned>(count) : 1u;
}

}  // namespace dorvelnix::host
