// Every block of memory the plug-in holds from the allocator while it is
// watched: where it starts, how much it asked for, what it was given (a
// pattern or zeros), by which function and at which moment. The platform's
// allocation wrappers keep it; the record and memory verdicts read it.
//
// Each block the plug-in asks for comes with spare bytes behind it, filled
// like the block, so that a record too large for its block runs into them
// instead of into the allocator's own data: the plug-in gets a verdict, not
// a corrupted heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvelnix::observers::ledger {

// A record is 18 pointer-wide slots.
constexpr std::size_t kRecordSlots = 18;
constexpr std::size_t kRecordBytes = kRecordSlots * sizeof(void *);

// Bytes added behind each block: room for a whole record that starts at
// the block's last byte.
constexpr std::size_t kSpareBytes = kRecordBytes;

// What a fresh block holds, so that bytes the plug-in did not write can be
// told from bytes it did.
constexpr unsigned char kPatternByte = 0xa5;

enum class Given : std::uint8_t {
    Pattern,  // malloc, realloc's new bytes, operator new, ...
    Zeros,    // calloc and the like
};

// How a block goes back to its allocator, for blocks the observers keep
// back (see release()).
enum class Returner : std::uint8_t {
    CFree,  // free
    Other,  // any other (never kept back)
};

struct Block {
    std::uintptr_t start = 0;
    std::size_t size = 0;       // as asked for, without the spare bytes
    std::size_t givenFrom = 0;  // bytes before this (realloc's old ones) were not filled
    Given given = Given::Pattern;
    Returner returner = Returner::CFree;
    const char *function = nullptr;         // "malloc"
    const char *moment = nullptr;           // watch::moment() when it was taken
    unsigned cycle = 0;                     // which load of the library took it
    unsigned records = 0;                   // records handed out in it
    bool keptBack = false;                  // given back by the plug-in, kept by us
    const char *givenBackBy = nullptr;      // the function that gave it back
    const char *givenBackMoment = nullptr;  // and when
    bool reported = false;                  // by recordsGivenBack()
};

// Fills a fresh block (the bytes from `from` up to `size` plus the spare
// bytes) with what `given` says.
void fill(void *memory, std::size_t from, std::size_t size, Given given);

// Notes a block the plug-in was given. False when the ledger is full (the
// block is then not followed, and the memory verdicts say so).
bool taken(void *memory, std::size_t size, std::size_t givenFrom, Given given, Returner returner,
           const char *function);

enum class Release {
    GoAhead,   // hand it to the allocator
    KeepBack,  // it holds a record: keep it until the library is unloaded
};

// A block is being given back by `function`, whoever called it. Blocks the
// ledger does not know always go ahead. A block that holds a record is kept
// back while the library is loaded (not while it is being unloaded), and
// `kept` gets a copy of it. While addDevice runs, any block is kept back
// until the record it returns is known (see settle()), since it may be that
// record: `kept->records` is then 0.
Release released(void *memory, const char *function, Block *kept = nullptr);

// Around each addDevice the host calls; ended() says whether no other is
// still running.
void addDeviceStarted();
bool addDeviceEnded();

// Once no addDevice runs: the blocks kept back only because one ran and that
// hold no record, out of the ledger, to be given back for real.
std::vector<Block> settle();

// Blocks holding records that were given back since the last call.
std::vector<Block> recordsGivenBack();

// The block that holds `address` (within its size and spare bytes), if any.
bool blockHolding(std::uintptr_t address, Block &found);

// Counts a record handed out in the block that starts at `start`.
void recordIn(std::uintptr_t start);

// The load cycle new blocks belong to.
void setCycle(unsigned cycle);

// Blocks still held (kept-back ones excluded).
std::vector<Block> held();
// Visits each of them with the ledger locked: `visit` may read the block
// but must not allocate or free.
void visitHeld(void (*visit)(const Block &block, void *context), void *context);

// Blocks kept back; the caller gives each back to its allocator and then
// calls forgetKeptBack().
std::vector<Block> keptBack();
void forgetKeptBack();

bool overflowed();
void clear();

// The size of a block the ledger knows, or 0.
std::size_t sizeOf(const void *memory);

}  // namespace dorvelnix::observers::ledger
