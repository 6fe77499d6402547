// Windows: no error dialog and no report. The crash handlers
// (plugin_crash.cpp) end the process themselves from the filter of
// unhandled exceptions, the tool's own crashes too, so Windows Error
// Reporting never sees them; what no filter sees (__fastfail, a corrupted
// stack cookie) goes to Windows Error Reporting, which keeps a dump with
// memory only where LocalDumps is set up in the registry.

#include <windows.h>

#include "host/process/core_files.h"

namespace dorvelnix::host {

void keepEntriesOutOfCoreFiles() {
    SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace dorvelnix::host
