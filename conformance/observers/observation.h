// Watching what a plug-in does to the process that loads it: the output it
// writes, the files, environment, threads, processes, sleeps and locks it
// uses, the memory its records lie in and what it still holds once it is
// unloaded. Each of these is a verdict with a stable id (rows.h).
//
// One observation at a time per process, and it should have the process to
// itself: a child that loads the library, drives it and reports, doing
// nothing else meanwhile. The calls are told apart by their caller: what the
// plug-in's own code calls is the plug-in's, and so is whatever runs while
// the host is inside a call of the library (load(), addDevice(), call(),
// unload()) and not called back (HostCall); what the host calls itself is
// not. How that is done is the platform's (linux/, windows/).
//
// Use, in this order:
//   Observation observation({path});           // before the library is loaded
//   observation.knowEntryCharacters("4711");   // the entries the port will type
//   observation.load([&] { plugin = Plugin(path); });
//   DeviceRecord *record = observation.addDevice(plugin.addDevice());
//   observation.call("readPin", [&] { return record->readPin(record, buffer, 1); });
//   observation.unload([&] { plugin.unload(); });  // then load again, ...
//   std::vector<Verdict> verdicts = observation.end();
// and in each of the host's port operations: HostCall host; (see below).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conformance/observers/crossing.h"
#include "conformance/observers/rows.h"
#include "conformance/observers/state.h"
#include "conformance/observers/watch.h"
#include "conformance/result/result.h"
#include "dorvelnix.h"

namespace dorvelnix::observers {

struct Verdict {
    Row row;
    const char *id;           // "library/no-output"
    const char *description;  // what a sound plug-in does
    // A finding says what the plug-in did; not observed: this build or
    // platform cannot watch it, and why.
    conformance::Result result;
};

struct ObservedLibrary {
    std::string path;  // as it is given to the loader
    // Failure texts show the entry's characters as '*' unless this is set.
    bool revealEntry = false;
};

// Marks the host's own code that the library calls back while an operation
// runs (a port operation's body): what it does is the host's, a read that
// waits included. Without it, on Linux, whatever is called on the thread of
// an operation counts as the library's (so that what a library does for it,
// or its tail calls, are seen); the host's callbacks then must do nothing
// an observer judges. Costs nothing when nothing is observed.
class HostCall {
public:
    HostCall();
    ~HostCall();
    HostCall(const HostCall &) = delete;
    HostCall &operator=(const HostCall &) = delete;

private:
    watch::ThreadTask outer_;
};

class Observation {
public:
    // Starts watching. The library must not be loaded yet.
    explicit Observation(ObservedLibrary library);
    ~Observation();
    Observation(const Observation &) = delete;
    Observation &operator=(const Observation &) = delete;

    // Whether this process can watch at all; when not, every verdict is
    // NotObserved and `why` says why.
    static bool available(std::string *why = nullptr);

    // Characters the scripted port will type as an entry: output that holds
    // them fails library/no-entry-in-output as well.
    void knowEntryCharacters(std::string_view characters);

    // Runs the loader call (dlopen, LoadLibrary) as the loading of the
    // library, so that what its initialisation does is named as such.
    template <typename Load>
    decltype(auto) load(Load &&loadLibrary) {
        loading();
        const Scope scope(watch::Doing::Loading, "while loading");
        const crossing::LoaderCrossing crossing;
        return std::forward<Load>(loadLibrary)();
    }

    // Calls addDevice and judges the record it returns (size, host's bytes).
    DeviceRecord *addDevice(DorvelnixAddDevice add);

    // Runs one device operation (or anything else the host asks of the
    // plug-in); `operation` names it in failure texts and must outlive the
    // observation (a string literal).
    template <typename Operation>
    decltype(auto) call(const char *operation, Operation &&run) {
        const Scope scope(watch::Doing::Operation, operation);
        return std::forward<Operation>(run)();
    }

    // Runs the unloading (dlclose, FreeLibrary) and then takes stock of the
    // memory the plug-in still holds.
    template <typename Unload>
    void unload(Unload &&unloadLibrary) {
        {
            const Scope scope(watch::Doing::Unloading, "while unloading");
            const crossing::LoaderCrossing crossing;
            std::forward<Unload>(unloadLibrary)();
        }
        unloaded();
    }

    // Stops watching; one verdict per row, in the order of kRows (rows.h).
    // Called again, it gives the same verdicts.
    std::vector<Verdict> end();

private:
    class Scope {
    public:
        Scope(watch::Doing doing, const char *name);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        watch::ThreadTask outer_;
        // The thread's and the process's state before the call, when it
        // is the host's outermost one on this thread.
        state::Taken taken_;
    };

    void loading();
    void unloaded();

    ObservedLibrary library_;
    std::vector<std::string> entries_;
    std::vector<Verdict> verdicts_;
    unsigned cycle_ = 1;
    bool ended_ = false;
    bool rejected_ = false;
};

}  // namespace dorvelnix::observers
