// A host that loads the library, takes many records, uses every one of them,
// unloads the library and starts again, many times over. Run under valgrind
// memcheck it shows that nothing leaks; on its own it shows that the memory
// the process holds does not grow with the number of cycles: the heap in use
// and the resident size after 2N cycles are those after N. (The loader's own
// bookkeeping settles during the first few cycles, and the allocator counts
// chunks parked in its per-thread caches as in use, so the figures are
// compared between N and 2N cycles, not against the start.)
//
//   host_cycles LIBRARY [CYCLES [RECORDS]]

#include <cstdio>
#include <cstdlib>
#include <string>

#include "conformance/plugin/plugin.h"
#include "conformance/port/scripted_port.h"
#include "process_memory.h"

namespace {

using dorvelnix::conformance::Plugin;
using dorvelnix::conformance::PortScript;
using dorvelnix::conformance::ScriptedPort;
using dorvelnix::process_memory::measure;
using dorvelnix::process_memory::Memory;
using dorvelnix::process_memory::underValgrind;

constexpr int kDefaultCycles = 50;
constexpr int kDefaultRecords = 600;  // spans blocks of every size the store uses
// Resident pages may move a little with the allocator's own bookkeeping.
constexpr long kResidentSlackKiB = 256;

// Uses one record the way a host does: a whole entry, then a stepwise one.
bool useRecord(DeviceRecord &record) {
    ScriptedPort whole(PortScript{0, 0, "12\b345\r", 0});
    whole.attachTo(record);
    char buffer[100];
    if (record.readPin(&record, buffer, 1) != 3 || std::string(buffer, 3) != "345") {
        return false;
    }
    ScriptedPort stepwise(PortScript{0, 7, "9", 0});
    stepwise.attachTo(record);
    return record.beginEntryMode2(&record) == 0 && record.readKey(&record) == '9' &&
           record.endEntry(&record) == 7;
}

bool cycle(const std::string &path, int records) {
    Plugin plugin(path);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "cannot load: %s\n", plugin.error().c_str());
        return false;
    }
    const DorvelnixAddDevice addDevice = plugin.addDevice();
    if (addDevice == nullptr) {
        std::fprintf(stderr, "no addDevice\n");
        return false;
    }
    for (int i = 0; i < records; ++i) {
        DeviceRecord *record = addDevice();
        if (record == nullptr || !useRecord(*record)) {
            std::fprintf(stderr, "record %d failed\n", i);
            return false;
        }
    }
    if (!plugin.unload() || Plugin::resident(path)) {
        std::fprintf(stderr, "the library stayed loaded\n");
        return false;
    }
    return true;
}

bool cycles(const std::string &path, int count, int records) {
    for (int i = 0; i < count; ++i) {
        if (!cycle(path, records)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s LIBRARY [CYCLES [RECORDS]]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : kDefaultCycles;
    const int records = argc > 3 ? std::atoi(argv[3]) : kDefaultRecords;
    if (count < 1 || records < 1) {
        std::fprintf(stderr, "CYCLES and RECORDS must be positive\n");
        return 2;
    }

    // The first cycle sets up what the loader keeps for good; measure after it.
    if (!cycle(path, records)) {
        return 1;
    }
    const Memory start = measure();
    if (!cycles(path, count, records)) {
        return 1;
    }
    const Memory afterN = measure();
    if (!cycles(path, count, records)) {
        return 1;
    }
    const Memory after2N = measure();

    std::printf("%d records a cycle; heap in use: %zu bytes at start, %zu after %d cycles, %zu after %d\n",
                records, start.heapInUse, afterN.heapInUse, count, after2N.heapInUse, 2 * count);
    if (!underValgrind()) {
        std::printf("resident: %ld KiB at start, %ld KiB after %d cycles, %ld KiB after %d\n",
                    start.residentKiB, afterN.residentKiB, count, after2N.residentKiB, 2 * count);
    }
    bool steady = true;
    if (after2N.heapInUse > afterN.heapInUse) {
        std::printf("FAIL: the heap in use grew with the number of cycles\n");
        steady = false;
    }
    if (!underValgrind() && after2N.residentKiB > afterN.residentKiB + kResidentSlackKiB) {
        std::printf("FAIL: the resident size grew with the number of cycles\n");
        steady = false;
    }
    if (steady) {
        std::printf("memory steady over %d cycles\n", 2 * count + 1);
    }
    return steady ? 0 : 1;
}
