// check's export reader on crafted libraries against ordinary ones of the
// same kind: the time per MiB of file, side by side. A reader whose time
// grows faster than the file shows it as a ratio far above 1; the crafted
// files are the ones that cost a reader that looks each address up among
// all segments or sections: 65 533 loadable segments, 65 535 sections.

#include <string>
#include <vector>

#include "conformance/exports/exports.h"
#include "images/elf_image.h"
#include "images/pe_image.h"
#include "side_by_side.h"

namespace dorvelnix::bench {
namespace {

constexpr bool kWide = sizeof(void *) == 8;
constexpr std::size_t kExports = 1 << 16;
constexpr std::size_t kMostSegments = 65'533;  // with the first loadable and the dynamic one
constexpr std::size_t kMostSections = 65'533;  // with the code and the data section
constexpr double kMiB = 1 << 20;

const std::vector<images::ImageSymbol> &symbols() {
    static const std::vector<images::ImageSymbol> all = [] {
        std::vector<images::ImageSymbol> made;
        for (std::size_t i = 0; i < kExports; ++i) {
            made.push_back({"export" + std::to_string(i)});
        }
        return made;
    }();
    return all;
}

const std::vector<images::ImageExport> &exports() {
    static const std::vector<images::ImageExport> all = [] {
        std::vector<images::ImageExport> made;
        for (std::size_t i = 0; i < kExports; ++i) {
            made.push_back({"export" + std::to_string(i), images::ExportKind::Code});
        }
        return made;
    }();
    return all;
}

// Nanoseconds per MiB of one read of `file`.
double readNsPerMiB(benchmark::State &state, const std::vector<unsigned char> &file) {
    double exported = 0;
    const double ns = nanoseconds([&] {
        const conformance::LibraryExports read = conformance::readLibraryExports(file);
        exported = static_cast<double>(read.exports.size());
    });
    if (exported != kExports) {
        state.SkipWithError("the reader did not list every export");
    }
    return ns * kMiB / static_cast<double>(file.size());
}

void compare(benchmark::State &state, const std::vector<unsigned char> &crafted,
             const std::vector<unsigned char> &ordinary) {
    SideBySide sides;
    for (auto _ : state) {
        sides.runInTurn([&] { sides.pluginNs += readNsPerMiB(state, crafted); },
                        [&] { sides.baselineNs += readNsPerMiB(state, ordinary); });
        sides.units += 1;
    }
    sides.report(state, "MiB", "crafted", "ordinary");
}

void ElfExportsPerMiB(benchmark::State &state) {
    static const images::ElfImage ordinary(kWide, symbols());
    static const images::ElfImage crafted(kWide, symbols(), 1, kMostSegments);
    compare(state, crafted.bytes, ordinary.bytes);
}
BENCHMARK(ElfExportsPerMiB)->Unit(benchmark::kMillisecond);

void DllExportsPerMiB(benchmark::State &state) {
    static const images::PeImage ordinary(kWide, exports());
    static const images::PeImage crafted(kWide, exports(), kMostSections);
    compare(state, crafted.bytes, ordinary.bytes);
}
BENCHMARK(DllExportsPerMiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dorvelnix::bench
