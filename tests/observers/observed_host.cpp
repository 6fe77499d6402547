// A host that drives a plug-in under observation, as check's scenario child
// does, and reports one line per verdict on its standard output:
//   <id> TAB passed|failed|not-observed TAB <detail>
//
//   observed_host [--reveal] [--cycles N] LIBRARY
//
// Each cycle loads the library, takes three records (and more from two
// threads at once), reads a whole entry on each, runs one stepwise entry,
// asks the device type and unloads the library. The port's reads wait a
// moment in the host's own code, which no observer may hold against the
// plug-in.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "check/child_process.h"
#include "observers/observation.h"
#include "plugin/plugin.h"
#include "port/scripted_port.h"

namespace {

using dorvelnix::conformance::Plugin;
using dorvelnix::conformance::PortScript;
using dorvelnix::conformance::ScriptedPort;
using dorvelnix::observers::Observation;
using dorvelnix::observers::Outcome;

constexpr char kEntry[] = "4711";
constexpr int kRecords = 3;
constexpr int kThreads = 2;

const char *outcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Passed:
            return "passed";
        case Outcome::Failed:
            return "failed";
        case Outcome::NotObserved:
            return "not-observed";
    }
    return "?";
}

PortScript entryScript() { return {0, 0, std::string(kEntry) + "\r", 0}; }

// The scripted port as a host's port: each operation marked as the host's
// own code, and each read waiting a moment, as a real port's read waits.
// None of that is the plug-in's.
const PortOps &hostPort() {
    static const PortOps table = {
        [](void *handle, std::int32_t selector) {
            const dorvelnix::observers::HostCall host;
            return ScriptedPort::ops().open(handle, selector);
        },
        [](void *handle) {
            const dorvelnix::observers::HostCall host;
            return ScriptedPort::ops().close(handle);
        },
        [](void *handle, char *byte, std::int32_t count, std::int32_t timeout) {
            const dorvelnix::observers::HostCall host;
            std::this_thread::sleep_for(std::chrono::microseconds(1));
            return ScriptedPort::ops().read(handle, byte, count, timeout);
        },
        [](void *handle, const char *bytes, std::int32_t count) {
            const dorvelnix::observers::HostCall host;
            return ScriptedPort::ops().write(handle, bytes, count);
        },
        [](void *handle) {
            const dorvelnix::observers::HostCall host;
            return ScriptedPort::ops().flush(handle);
        },
    };
    return table;
}

void attach(ScriptedPort &port, DeviceRecord *record) {
    port.attachTo(*record);
    record->portOps = &hostPort();
}

void readWholeEntry(Observation &observation, DeviceRecord *record) {
    ScriptedPort port(entryScript());
    attach(port, record);
    char buffer[100];
    observation.call("readPin", [&] { return record->readPin(record, buffer, 1); });
}

void readStepwise(Observation &observation, DeviceRecord *record) {
    ScriptedPort port(entryScript());
    attach(port, record);
    observation.call("beginEntryMode1", [&] { return record->beginEntryMode1(record); });
    for (std::size_t i = 0; i <= std::strlen(kEntry); ++i) {
        observation.call("readKey", [&] { return record->readKey(record); });
    }
    observation.call("endEntry", [&] { return record->endEntry(record); });
}

// One load, use and unload of the library. Empty when it went through,
// else why the library could not be used.
std::string cycle(Observation &observation, const std::string &path) {
    Plugin plugin;
    observation.load([&] { plugin = Plugin(path); });
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        return "cannot use " + path + ": " + plugin.error();
    }
    std::vector<DeviceRecord *> records;
    for (int i = 0; i < kRecords; ++i) {
        if (DeviceRecord *record = observation.addDevice(addDevice)) {
            records.push_back(record);
        }
    }
    for (DeviceRecord *record : records) {
        readWholeEntry(observation, record);
    }
    if (!records.empty()) {
        readStepwise(observation, records.front());
        observation.call("getDeviceType", [&] { return records.front()->getDeviceType(); });
    }
    // Records taken and used from several threads at once.
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            if (DeviceRecord *record = observation.addDevice(addDevice)) {
                readWholeEntry(observation, record);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    observation.unload([&] { plugin.unload(); });
    return {};
}

}  // namespace

int main(int argc, char **argv) {
    dorvelnix::observers::ObservedLibrary library;
    int cycles = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reveal") == 0) {
            library.revealEntry = true;
        } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
            cycles = std::atoi(argv[++i]);
        } else {
            library.path = argv[i];
        }
    }
    if (library.path.empty()) {
        std::fprintf(stderr, "usage: observed_host [--reveal] [--cycles N] LIBRARY\n");
        return 2;
    }
    auto report = dorvelnix::host::ReportChannel::takeStandardOutput();
    const std::string path = library.path;
    Observation observation(std::move(library));
    observation.knowEntryCharacters(kEntry);
    std::string failure;
    for (int i = 0; i < cycles && failure.empty(); ++i) {
        failure = cycle(observation, path);
    }
    // Whatever this program prints goes to the observation's capture until
    // it ends.
    const std::vector<dorvelnix::observers::Verdict> verdicts = observation.end();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 3;
    }
    std::string lines;
    for (const dorvelnix::observers::Verdict &verdict : verdicts) {
        lines += std::string(verdict.id) + "\t" + outcomeName(verdict.outcome) + "\t" + verdict.detail + "\n";
    }
    report.send(lines);
    return 0;
}
