// The port tables the host lends a plug-in during a generated session. Every
// call goes to the session run of the operation the calling thread is in,
// which records it and answers it from the session's script.
#pragma once

#include "conformance/sessions/abi.h"
#include "conformance/sessions/session_run.h"

namespace dorvelnix::sessions {

// Table `index` of model::kHostTables; each has functions of its own, so a
// call tells which table it came through.
const PortTable *hostTable(int index);

// The operation the calling thread is in: innermost last, since a port call
// may run a host action that calls the plug-in again.
void enterOperation(OperationContext *context);
void leaveOperation();

// Where a call from a thread in no operation is recorded.
void setActiveRun(SessionRun *run);

}  // namespace dorvelnix::sessions
