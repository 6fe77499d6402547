// libFuzzer target for the export reader: any bytes as a library file. The
// reader must stay bounded and agree with an independent model of the
// format: the same exports when both read the file, and no exports at all
// when the reader refuses it. Seeded with real system libraries.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "conformance/exports/exports.h"
#include "elf_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using namespace dorvelnix;
    const std::vector<unsigned char> file(data, data + size);
    const conformance::LibraryExports read = conformance::readLibraryExports(file);
    if (read.problem != conformance::ReadProblem::None && !read.exports.empty()) {
        std::abort();  // a refused file lists nothing
    }
    std::size_t bytes = 0;
    for (const conformance::Export &each : read.exports) {
        bytes += each.name.size();
    }
    if (read.exports.size() > conformance::kMostExports || bytes > conformance::kMostNameBytes) {
        std::abort();
    }
    if (read.format.rfind("ELF", 0) != 0) {
        return 0;
    }
    const auto model = fuzz::modelElfExports(file);
    if (model.has_value() != (read.problem == conformance::ReadProblem::None)) {
        std::abort();  // one read the file, the other refused it
    }
    if (model) {
        if (model->size() != read.exports.size()) {
            std::abort();
        }
        for (std::size_t i = 0; i < model->size(); ++i) {
            const auto &want = (*model)[i];
            const auto &got = read.exports[i];
            if (want.name != got.name || want.function != got.function || want.executable != got.executable ||
                want.addressless != got.addressless) {
                std::abort();
            }
        }
    }
    return 0;
}
