// While a row makes thousands of calls, the processes a plug-in starts and
// that end are reaped by the system at once, so a plug-in that forks in
// every addDevice leaves no zombie per call: tens of thousands of them
// would take the machine's process table from every other program. Only
// for rows that judge something else (the observers judge the processes a
// plug-in starts, and the signal dispositions it leaves, in a child of
// their own). Processes that go on running are the keeper's to end, with
// the child. On Windows an ended process leaves no such entry: nothing to
// do.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace dorvelnix::conformance {

class ReapedChildren {
public:
    ReapedChildren() {
#if !defined(_WIN32)
        struct sigaction reaped {};
        reaped.sa_handler = SIG_IGN;
        sigemptyset(&reaped.sa_mask);
        kept_ = sigaction(SIGCHLD, &reaped, &before_) == 0;
#endif
    }
    ~ReapedChildren() {
#if !defined(_WIN32)
        if (kept_) {
            sigaction(SIGCHLD, &before_, nullptr);
        }
#endif
    }
    ReapedChildren(const ReapedChildren &) = delete;
    ReapedChildren &operator=(const ReapedChildren &) = delete;

private:
#if !defined(_WIN32)
    struct sigaction before_ {};
    bool kept_ = false;
#endif
};

}  // namespace dorvelnix::conformance
