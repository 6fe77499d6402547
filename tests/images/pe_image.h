// A minimal DLL, PE32 or PE32+: a code section, a data section holding the
// export directory, and optionally many small executable sections between
// them. The exports are code, data or forwarded to another DLL, and their
// fields can be changed afterwards through the offsets given here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvelnix::images {

enum class ExportKind { Code, Data, Forwarded };

struct ImageExport {
    std::string name;
    ExportKind kind;
};

class PeImage {
public:
    static constexpr std::uint32_t kCodeAddress = 0x1000;
    static constexpr std::size_t kSectionSize = 0x200;     // in the file and in memory
    static constexpr std::size_t kDirectoryRange = 0x100;  // the export data directory's size

    // addDevice (code), table (data), forwarded.
    explicit PeImage(bool wide);
    // With `moreSections` sections of a few bytes of code each, where the
    // code exports lie, one after another.
    PeImage(bool wide, const std::vector<ImageExport> &exports, std::size_t moreSections = 0);

    void put(std::size_t at, std::uint64_t value, std::size_t width);

    // File offsets of the fields tests change.
    std::size_t magicAt() const { return optionalAt_; }
    std::size_t sectionAt(std::size_t index) const { return sectionsAt_ + 40 * index; }  // 0 code, last data
    std::size_t dataSection() const { return sections_ - 1; }
    std::size_t directoryRangeAt() const { return exportEntryAt_; }  // address, then size
    std::size_t addressAt(std::size_t index) const { return dataAt + 0x40 + 4 * index; }
    std::size_t namePointerAt(std::size_t index) const { return namesAt_ + 4 * index; }
    std::size_t ordinalAt(std::size_t index) const { return ordinalsAt_ + 2 * index; }
    std::size_t directoryAt() const { return dataAt; }  // counts at +20 and +24

    std::size_t codeAt = 0, dataAt = 0;  // in the file
    std::uint32_t dataAddress = 0;
    std::vector<unsigned char> bytes;

private:
    std::size_t sections_ = 0, sectionsAt_ = 0, optionalAt_ = 0, exportEntryAt_ = 0;
    std::size_t namesAt_ = 0, ordinalsAt_ = 0;
};

}  // namespace dorvelnix::images
