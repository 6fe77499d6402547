// An entry typed on the PIN pad lives in the tool's memory while the tool
// runs: no core file or crash dump may carry it away. On Linux the process
// is made non-dumpable for its whole run (no core file, no ptrace attach by
// other processes of the user, /proc/PID/mem closed to them); on Windows
// every crash ends in the tool's own filter of unhandled exceptions, which
// ends the process before Windows Error Reporting could take a dump. One
// source file per platform (platform/*/core_files.cpp).
#pragma once

namespace dorvelnix::host {

// From now on, for the rest of the run, no crash writes the process's
// memory anywhere. A debugger that started the tool stays attached.
void keepEntriesOutOfCoreFiles();

}  // namespace dorvelnix::host
