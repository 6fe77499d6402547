// A minimal ELF image as the loader reads it, in either class: program
// headers with one executable loadable segment over the whole file and a
// dynamic segment naming a SysV hash table, the strings and the symbols. No
// section headers. Optionally many more loadable segments, each a few bytes
// of code at an address of its own, the symbols' values spread over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvelnix::images {

constexpr unsigned kLocal = 0, kGlobal = 1, kWeak = 2;
constexpr unsigned kNoType = 0, kObject = 1, kFunction = 2, kSection = 3;
constexpr std::uint16_t kUndefined = 0, kText = 7;

struct ImageSymbol {
    std::string name;
    unsigned binding = kGlobal;
    unsigned type = kFunction;
    std::uint16_t section = kText;
    std::uint64_t value = 0x10;  // inside the first loadable segment
};

class ElfImage {
public:
    // The symbols `repeat` times over, after the null symbol.
    ElfImage(bool wide, const std::vector<ImageSymbol> &symbols, std::size_t repeat = 1,
             std::size_t moreSegments = 0);

    void put(std::size_t at, std::uint64_t value, std::size_t width);
    std::uint64_t get(std::size_t at, std::size_t width) const;
    std::size_t word() const { return wide_ ? 8 : 4; }
    // The value of the dynamic entry at `index` (0 hash, 1 strings, 2 their size, 3 symbols).
    void setTag(std::size_t index, std::uint64_t value);
    // The SysV table's count of chain entries, which the loader never reads.
    void setChainCount(std::uint32_t count) { put(hashAt_ + 4, count, 4); }
    std::size_t stringsSize() const { return stringsSize_; }
    // File offsets: the SysV hash table; the program header of a segment
    // (0 the first loadable one, then the others, the dynamic one last).
    std::size_t hashAt() const { return hashAt_; }
    std::size_t segmentAt(std::size_t index) const;

    std::vector<unsigned char> bytes;

private:
    void segment(std::size_t at, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                 std::uint64_t address, std::uint64_t size);

    bool wide_;
    std::size_t dynamicAt_ = 0, hashAt_ = 0, stringsSize_ = 0;
};

}  // namespace dorvelnix::images
