#include "conformance/exports/exports.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "conformance/exports/elf_exports.h"
#include "conformance/exports/pe_exports.h"
#include "conformance/text/wide.h"

namespace dorvelnix::conformance {
namespace {

constexpr unsigned char kElfMagic[] = {0x7f, 'E', 'L', 'F'};
constexpr unsigned char kDosMagic[] = {'M', 'Z'};

// N comes from the array itself, so a magic must be spelled as a list of characters: a string
// literal would bring its closing zero into the comparison. An image shorter than the magic does
// not match.
template <std::size_t N>
bool startsWith(const std::vector<unsigned char> &image, const unsigned char (&magic)[N]) {
    return image.size() >= N && std::memcmp(image.data(), magic, N) == 0;
}

LibraryExports problem(ReadProblem kind, std::string why) {
    LibraryExports exports;
    exports.problem = kind;
    exports.error = std::move(why);
    return exports;
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// A UTF-8 path opened for reading; on Windows by its wide name, so that any
// name works whatever the code page.
std::FILE *openForReading(const std::string &path) {
#if defined(_WIN32)
    return _wfopen(widened(path).c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

}  // namespace

std::vector<std::string> LibraryExports::names() const {
    std::vector<std::string> all;
    all.reserve(exports.size());
    for (const Export &each : exports) {
        all.push_back(each.name);
    }
    return all;
}

LibraryExports readLibraryExports(const std::vector<unsigned char> &image) {
    if (startsWith(image, kElfMagic)) {
        return readElfExports(image);
    }
    if (startsWith(image, kDosMagic)) {
        return readPeExports(image);
    }
    return problem(ReadProblem::BadFile, "neither an ELF file nor a DLL");
}

LibraryExports readLibraryExportsFromFile(const std::string &path) {
    const std::unique_ptr<std::FILE, FileCloser> file(openForReading(path));
    if (!file) {
        return problem(ReadProblem::Unreadable, "cannot open " + path + ": " + std::strerror(errno));
    }
    // Read at most one byte more than the largest file taken: enough to tell
    // that a file is too large without reading all of it.
    std::vector<unsigned char> image;
    try {
        constexpr std::size_t kChunk = 1 << 16;
        while (image.size() <= kLargestLibraryFile) {
            const std::size_t had = image.size();
            image.resize(had + kChunk);
            const std::size_t got = std::fread(image.data() + had, 1, kChunk, file.get());
            image.resize(had + got);
            if (got < kChunk) {
                break;
            }
        }
    } catch (const std::bad_alloc &) {
        return problem(ReadProblem::ToolFailed, "out of memory reading " + path);
    }
    if (std::ferror(file.get()) != 0) {
        return problem(ReadProblem::Unreadable, "cannot read " + path + ": " + std::strerror(errno));
    }
    if (image.size() > kLargestLibraryFile) {
        return problem(ReadProblem::BadFile, "larger than any plug-in (over 64 MiB); not read");
    }
    return readLibraryExports(image);
}

std::string machineName(const std::string &format, unsigned machine) {
    struct Known {
        bool pe;
        unsigned machine;
        const char *name;
    };
    static constexpr Known kKnown[] = {
        {false, 3, "i386"},    {false, 62, "x86-64"},    {false, 40, "ARM"},      {false, 183, "AArch64"},
        {true, 0x14c, "i386"}, {true, 0x8664, "x86-64"}, {true, 0xaa64, "ARM64"},
    };
    // The two formats number machines differently, so the format picks the half of the table: 62
    // is x86-64 for "ELF64" but gives "machine 62" for "PE32+".
    const bool pe = format.rfind("PE", 0) == 0;
    for (const Known &known : kKnown) {
        if (known.pe == pe && known.machine == machine) {
            return known.name;
        }
    }
    return "machine " + std::to_string(machine);
}

}  // namespace dorvelnix::conformance
