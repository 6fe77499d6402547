#include "conformance/exports/elf_lookup.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace dorvelnix::conformance {
namespace {

// More buckets, or more symbols within reach of the chains, than this (or
// than the file could hold, as a linker writes them): the file is refused.
constexpr std::size_t kMostChainEntries = std::size_t{1} << 20;

// Where a symbol's fields lie in the two classes.
struct SymbolFields {
    std::uint64_t size, nameAt, valueAt, infoAt, otherAt, sectionAt;
    std::size_t word;
};
constexpr SymbolFields kSymbol32 = {16, 0, 4, 12, 13, 14, 4};
constexpr SymbolFields kSymbol64 = {24, 0, 8, 4, 5, 6, 8};

constexpr unsigned kBindGlobal = 1, kBindWeak = 2, kBindUnique = 10;
constexpr unsigned kTypeNone = 0, kTypeObject = 1, kTypeFunction = 2, kTypeCommon = 5, kTypeTls = 6,
                   kTypeIndirect = 10;
constexpr unsigned kVisibilityInternal = 1, kVisibilityHidden = 2;
constexpr std::uint64_t kSectionAbsolute = 0xfff1;

// A version index with this bit is hidden: a lookup by name alone never
// takes it. Indexes from this one up name a version; a lookup by name
// alone takes such a symbol only when it is the one versioned candidate.
constexpr std::uint64_t kVersionHidden = 0x8000;
constexpr std::uint64_t kVersionIndex = 0x7fff;
constexpr std::uint64_t kFirstNamedVersion = 2;

constexpr std::uint64_t kGnuHeaderSize = 16, kSysvHeaderSize = 8;
constexpr std::uint64_t kHashWord = 4;
constexpr std::uint64_t kHashBits = 32;
constexpr std::uint64_t kLastSymbolIndex = 0xffffffff;
constexpr std::uint32_t kGnuChainEnd = 1;  // the low bit of a GNU chain's last hash

std::uint32_t sysvHash(std::string_view name) {
    std::uint32_t hash = 0;
    for (const char c : name) {
        hash = (hash << 4) + static_cast<unsigned char>(c);
        const std::uint32_t high = hash & 0xf0000000u;
        hash ^= high >> 24;
        hash &= ~high;
    }
    return hash;
}

std::uint32_t gnuHash(std::string_view name) {
    std::uint32_t hash = 5381;
    for (const char c : name) {
        hash = hash * 33 + static_cast<unsigned char>(c);
    }
    return hash;
}

std::optional<std::uint64_t> sum(std::uint64_t a, std::uint64_t b) {
    return a <= ~std::uint64_t{0} - b ? std::optional<std::uint64_t>(a + b) : std::nullopt;
}

// A symbol a chain reaches, and where its chain goes on.
struct Node {
    std::uint64_t index;
    std::size_t next;        // the next node on the chain, or kChainEnd
    std::uint32_t hashWord;  // GNU: the hash kept in the chain
};
constexpr std::size_t kChainEnd = ~std::size_t{0};

// A symbol a lookup of its own name would come to.
struct Candidate {
    std::size_t node;
    std::uint32_t depth;  // from the end of its chain: a lookup meets deeper ones first
    std::uint32_t hash;
    std::string_view name;
    std::uint64_t value, section;
    unsigned binding, type, visibility;
};

class Lookup {
public:
    Lookup(const MappedImage &memory, const ElfSymbolTables &tables, std::vector<Export> &out)
        : memory_(memory), tables_(tables), fields_(tables.wide ? kSymbol64 : kSymbol32), out_(out) {}

    std::string run() {
        if (std::string why = readHeader(); !why.empty() || buckets_.empty()) {
            return why;
        }
        if (std::string why = followChains(); !why.empty()) {
            return why;
        }
        orderChains();
        std::vector<Candidate> candidates;
        if (std::string why = findCandidates(candidates); !why.empty()) {
            return why;
        }
        return resolve(candidates);
    }

private:
    std::optional<std::uint64_t> u32(std::uint64_t address) const { return memory_.unsignedAt(address, 4); }

    std::string readHeader() {
        const std::uint64_t header = tables_.hash;
        if (!memory_.has(header, tables_.gnuHash ? kGnuHeaderSize : kSysvHeaderSize)) {
            return "the hash table lies outside the loaded part of the file";
        }
        const std::uint64_t buckets = *u32(header);
        if (buckets == 0) {
            return {};  // the loader skips a library with no buckets
        }
        if (buckets > kMostChainEntries || buckets > memory_.fileSize() / kHashWord) {
            return "more hash buckets than any plug-in has (refused, not read)";
        }
        std::uint64_t bucketsAt = header + kSysvHeaderSize;
        if (tables_.gnuHash) {
            symbolOffset_ = *u32(header + 4);
            bloomWords_ = *u32(header + 8);
            bloomShift_ = *u32(header + 12);
            bloomAt_ = header + kGnuHeaderSize;
            // The loader masks the word index with one less than the count.
            if (bloomWords_ == 0 || (bloomWords_ & (bloomWords_ - 1)) != 0) {
                return "the GNU hash table's bloom filter is not a power of two words long";
            }
            if (!memory_.hasArray(bloomAt_, bloomWords_, fields_.word)) {
                return "the GNU hash table's bloom filter lies outside the loaded part of the file";
            }
            bucketsAt = bloomAt_ + bloomWords_ * fields_.word;
        }
        if (!memory_.hasArray(bucketsAt, buckets, kHashWord)) {
            return "the hash buckets lie outside the loaded part of the file";
        }
        chainsAt_ = bucketsAt + buckets * kHashWord;
        buckets_.reserve(static_cast<std::size_t>(buckets));
        for (std::uint64_t i = 0; i < buckets; ++i) {
            buckets_.push_back(static_cast<std::uint32_t>(*u32(bucketsAt + kHashWord * i)));
        }
        return {};
    }

    // Where the chain keeps its word for symbol `index`: the GNU chain
    // starts at the table's first hashed symbol, and a bucket below it reads
    // the words before the chain, as the loader's arithmetic does.
    std::optional<std::uint64_t> chainWordAt(std::uint64_t index) const {
        if (!tables_.gnuHash) {
            return sum(chainsAt_, kHashWord * index);
        }
        if (index >= symbolOffset_) {
            return sum(chainsAt_, kHashWord * (index - symbolOffset_));
        }
        const std::uint64_t before = kHashWord * (symbolOffset_ - index);
        return before <= chainsAt_ ? std::optional<std::uint64_t>(chainsAt_ - before) : std::nullopt;
    }

    // Every symbol some bucket's chain reaches, each once.
    std::string followChains() {
        std::unordered_map<std::uint64_t, std::size_t> nodeOf;  // by symbol index
        for (const std::uint32_t start : buckets_) {
            if (start == 0 || nodeOf.count(start) != 0) {
                continue;
            }
            const std::size_t walkBegins = nodes_.size();
            std::size_t last = kChainEnd;  // the node before, whose next this is
            for (std::uint64_t index = start;;) {
                const auto [known, fresh] = nodeOf.emplace(index, nodes_.size());
                if (last != kChainEnd) {
                    nodes_[last].next = known->second;
                }
                if (!fresh) {
                    if (known->second >= walkBegins) {
                        return "a hash chain runs in a circle: the loader would never end some lookups";
                    }
                    break;  // joins a chain already followed
                }
                if (nodes_.size() == kMostChainEntries ||
                    nodes_.size() == memory_.fileSize() / fields_.size) {
                    return "more symbols in the hash chains than any plug-in has (refused, not read to the "
                           "end)";
                }
                const auto at = chainWordAt(index);
                const auto word = at ? u32(*at) : std::nullopt;
                if (!word) {
                    return "a hash chain runs outside the loaded part of the file";
                }
                std::uint64_t next = 0;  // none
                if (tables_.gnuHash && (*word & kGnuChainEnd) == 0) {
                    if (index == kLastSymbolIndex) {
                        return "a GNU hash chain runs past the last symbol index";
                    }
                    next = index + 1;
                } else if (!tables_.gnuHash) {
                    next = *word;
                }
                nodes_.push_back({index, kChainEnd, static_cast<std::uint32_t>(*word)});
                if (next == 0) {
                    break;
                }
                last = nodes_.size() - 1;
                index = next;
            }
        }
        for (const std::uint32_t start : buckets_) {
            startNode_.push_back(start == 0 ? kChainEnd : nodeOf.at(start));
        }
        return {};
    }

    // The chains as a forest whose roots are their ends: a symbol is on the
    // walk from a bucket's start when it is that start or an ancestor of
    // it. One depth-first pass numbers each subtree's span.
    void orderChains() {
        const std::size_t count = nodes_.size(), root = count;
        std::vector<std::size_t> parent(count), firstChild(count + 2, 0);
        for (std::size_t i = 0; i < count; ++i) {
            parent[i] = nodes_[i].next == kChainEnd ? root : nodes_[i].next;
            ++firstChild[parent[i] + 1];
        }
        for (std::size_t i = 1; i < firstChild.size(); ++i) {
            firstChild[i] += firstChild[i - 1];
        }
        std::vector<std::size_t> children(count), filled(firstChild.begin(), firstChild.end() - 1);
        for (std::size_t i = 0; i < count; ++i) {
            children[filled[parent[i]]++] = i;
        }
        enter_.assign(count + 1, 0);
        leave_.assign(count + 1, 0);
        depth_.assign(count + 1, 0);
        std::vector<std::size_t> stack{root}, nextChild(firstChild.begin(), firstChild.end() - 1);
        std::uint32_t clock = 0;
        enter_[root] = clock++;
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            if (nextChild[at] == firstChild[at + 1]) {
                leave_[at] = clock++;
                stack.pop_back();
                continue;
            }
            const std::size_t child = children[nextChild[at]++];
            depth_[child] = depth_[at] + 1;
            enter_[child] = clock++;
            stack.push_back(child);
        }
    }

    bool onWalkFrom(std::size_t node, std::size_t start) const {
        return enter_[node] <= enter_[start] && leave_[start] <= leave_[node];
    }

    bool bloomPasses(std::uint32_t hash) const {
        const std::uint64_t bits = 8 * fields_.word;
        const std::uint64_t word =
            *memory_.unsignedAt(bloomAt_ + fields_.word * ((hash / bits) & (bloomWords_ - 1)), fields_.word);
        const std::uint64_t first = hash % bits;
        // The loader shifts the 32-bit hash as the processor does: by the
        // shift's low five bits.
        const std::uint64_t second = (hash >> (bloomShift_ % kHashBits)) % bits;
        return ((word >> first) & (word >> second) & 1) != 0;
    }

    // The symbols a lookup of their own name passes through, on the chain
    // of the bucket that name hashes to.
    std::string findCandidates(std::vector<Candidate> &candidates) {
        std::size_t nameBytes = 0;
        for (std::size_t node = 0; node < nodes_.size(); ++node) {
            const auto at = sum(tables_.symbols, nodes_[node].index * fields_.size);
            unsigned char symbol[kSymbol64.size];
            if (!at || !memory_.copy(*at, fields_.size, symbol)) {
                return "a symbol the hash table reaches lies outside the loaded part of the file";
            }
            const auto field = [&symbol](std::uint64_t offset, std::size_t width) {
                std::uint64_t value = 0;
                for (std::size_t i = width; i-- > 0;) {
                    value = value << 8 | symbol[offset + i];
                }
                return value;
            };
            const unsigned info = static_cast<unsigned>(field(fields_.infoAt, 1));
            const unsigned type = info & 0xf;
            const std::uint64_t section = field(fields_.sectionAt, 2);
            const std::uint64_t value = field(fields_.valueAt, fields_.word);
            // What the loader's match takes before it looks at the name.
            const bool definition = type == kTypeNone || type == kTypeObject || type == kTypeFunction ||
                                    type == kTypeCommon || type == kTypeTls || type == kTypeIndirect;
            if (!definition || (value == 0 && section != kSectionAbsolute && type != kTypeTls)) {
                continue;
            }
            const std::uint64_t nameOffset = field(fields_.nameAt, 4);
            const auto name =
                nameOffset < tables_.stringsSize
                    ? memory_.stringAt(tables_.strings + nameOffset, tables_.strings + tables_.stringsSize)
                    : std::nullopt;
            if (!name) {
                return "a symbol name lies outside the string table";
            }
            nameBytes += name->size();
            if (nameBytes > kMostNameBytes) {
                return "more exported names than any plug-in has (refused, not read to the end)";
            }
            const std::uint32_t hash = tables_.gnuHash ? gnuHash(*name) : sysvHash(*name);
            const std::size_t start = startNode_[hash % startNode_.size()];
            if (start == kChainEnd || !onWalkFrom(node, start)) {
                continue;
            }
            if (tables_.gnuHash && (((nodes_[node].hashWord ^ hash) >> 1) != 0 || !bloomPasses(hash))) {
                continue;
            }
            const unsigned other = static_cast<unsigned>(field(fields_.otherAt, 1));
            candidates.push_back(
                {node, depth_[node], hash, *name, value, section, info >> 4, type, other & 3});
        }
        return {};
    }

    // For each name, the first candidate a lookup of it accepts, as the
    // loader's match does: an unversioned symbol at once; a symbol of a
    // named, not hidden version only when it is the one such symbol.
    std::string resolve(const std::vector<Candidate> &candidates) {
        // Sorted by name, each name's candidates in the order a lookup meets them.
        std::vector<const Candidate *> byName;
        byName.reserve(candidates.size());
        for (const Candidate &each : candidates) {
            byName.push_back(&each);
        }
        std::sort(byName.begin(), byName.end(), [](const Candidate *a, const Candidate *b) {
            if (a->hash != b->hash) {
                return a->hash < b->hash;
            }
            if (a->name != b->name) {
                return a->name < b->name;
            }
            return a->depth > b->depth;
        });
        std::vector<std::pair<std::uint64_t, const Candidate *>> found;  // by symbol index
        for (std::size_t first = 0; first < byName.size();) {
            std::size_t end = first;
            while (end < byName.size() && byName[end]->name == byName[first]->name) {
                ++end;
            }
            const Candidate *taken = nullptr;
            const Candidate *versioned = nullptr;
            std::size_t versionedCount = 0;
            for (std::size_t i = first; i < end && taken == nullptr; ++i) {
                const std::uint64_t index = nodes_[byName[i]->node].index;
                std::uint64_t version = 0;
                if (tables_.versions) {
                    const auto at = sum(*tables_.versions, 2 * index);
                    const auto read = at ? memory_.unsignedAt(*at, 2) : std::nullopt;
                    if (!read) {
                        return "the symbol version table lies outside the loaded part of the file";
                    }
                    version = *read;
                }
                if ((version & kVersionIndex) < kFirstNamedVersion) {
                    taken = byName[i];
                } else if ((version & kVersionHidden) == 0 && versionedCount++ == 0) {
                    versioned = byName[i];
                }
            }
            if (taken == nullptr && versionedCount == 1) {
                taken = versioned;
            }
            first = end;
            if (taken == nullptr || taken->visibility == kVisibilityInternal ||
                taken->visibility == kVisibilityHidden ||
                (taken->binding != kBindGlobal && taken->binding != kBindWeak &&
                 taken->binding != kBindUnique)) {
                continue;
            }
            if (found.size() == kMostExports) {
                return "more exported names than any plug-in has (refused, not read to the end)";
            }
            found.emplace_back(nodes_[taken->node].index, taken);
        }
        std::sort(found.begin(), found.end());
        out_.reserve(out_.size() + found.size());
        for (const auto &[index, taken] : found) {
            const bool absolute = taken->section == kSectionAbsolute;
            out_.push_back({std::string(taken->name), taken->type == kTypeFunction,
                            taken->type != kTypeTls && !absolute && memory_.executable(taken->value),
                            absolute && taken->value == 0});
        }
        return {};
    }

    const MappedImage &memory_;
    const ElfSymbolTables &tables_;
    const SymbolFields &fields_;
    std::vector<Export> &out_;
    std::vector<std::uint32_t> buckets_;
    std::uint64_t chainsAt_ = 0, symbolOffset_ = 0, bloomAt_ = 0, bloomWords_ = 0, bloomShift_ = 0;
    std::vector<Node> nodes_;
    std::vector<std::size_t> startNode_;  // of each bucket's chain, or kChainEnd
    std::vector<std::uint32_t> enter_, leave_, depth_;
};

}  // namespace

std::string findElfExports(const MappedImage &memory, const ElfSymbolTables &tables,
                           std::vector<Export> &out) {
    return Lookup(memory, tables, out).run();
}

}  // namespace dorvelnix::conformance
