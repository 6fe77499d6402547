// What must not outlive the tool however it ends, such as simulate's link
// to its device: its owner undoes it on the normal way out, and the ways
// out that skip the owner (a second interruption, a crash) run it from
// their handlers. While one is registered, a broken pipe on standard output
// or error does not end the tool: the write fails instead, and the tool
// goes out the normal way. One source file per platform
// (platform/*/exit_cleanup.cpp).
#pragma once

namespace dorvelnix::host {

// An async-signal-safe function that undoes what must not stay.
using ExitCleanup = void (*)();

// Registers `cleanup`, the only one (a later one takes its place).
void cleanUpOnEveryExit(ExitCleanup cleanup);
// The owner undid it itself: nothing left to do.
void cleanUpNoLonger();
// Runs the registered clean-up, once. Async-signal-safe.
void cleanUpNow();

// The platform's part: whether a broken pipe ends the tool (the default)
// or makes the write fail.
void brokenPipesEndTheTool(bool end);

}  // namespace dorvelnix::host
