/*
 * Builds minimal ELF and PE headers in memory and writes byte vectors to files. ownTemporaryPath
 * puts the process id into the name, so test processes sharing the temporary folder do not
 * overwrite each other's files. writtenFile returns the path it used, and removing the file is
 * left to the caller.
 */
#include "library_files.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace dorvelnix::host::testing {

std::string ownTemporaryPath(const std::string &name) {
    return ::testing::TempDir() + "dorvelnix_host_" + std::to_string(getpid()) + "_" + name;
}

std::string writtenFile(const std::string &name, const std::vector<unsigned char> &bytes) {
    const std::string path = ownTemporaryPath(name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes it,
    // so the file can be opened as soon as the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<unsigned char> libraryHeader(LibraryFormat format) {
    const bool wide = format == LibraryFormat::Elf64 || format == LibraryFormat::Pe32Plus;
    if (format == LibraryFormat::Pe32 || format == LibraryFormat::Pe32Plus) {
        // The optional header follows a 4-byte signature and a 20-byte file header: 0x40 + 24 =
        // 0x58, and the vector ends at 0x148.
        constexpr std::size_t kPeAt = 0x40, kOptionalAt = kPeAt + 24, kOptionalSize = 0xf0;
        std::vector<unsigned char> header(kOptionalAt + kOptionalSize, 0);
        const auto put16 = [&header](std::size_t at, unsigned value) {
            header[at] = static_cast<unsigned char>(value & 0xff);
            header[at + 1] = static_cast<unsigned char>(value >> 8);
        };
        header[0] = 'M';
        header[1] = 'Z';
        header[0x3c] = kPeAt;
        std::copy_n("PE\0\0", 4, header.begin() + kPeAt);
        put16(kPeAt + 4, wide ? 0x8664 : 0x14c);  // the machine
        put16(kPeAt + 20, kOptionalSize);
        put16(kOptionalAt, wide ? 0x20b : 0x10b);  // PE32+ or PE32
        return header;
    }
    std::vector<unsigned char> header(64, 0);
    // Split because a hex escape takes in following hex digits, and E is one.
    std::copy_n(
        "\x7f"
        "ELF",
        4, header.begin());
    header[4] = wide ? 2 : 1;
    header[5] = 1;
    header[0x10] = 3;
    header[0x12] = wide ? 62 : 3;
    return header;
}

}  // namespace dorvelnix::host::testing
