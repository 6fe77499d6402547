/*
 * Turns each known entry into byte patterns, one for each form it may lie in, and looks for runs
 * of them in memory the plug-in could write. know() fills the patterns; searchReleased() and
 * searchStack() then run where nothing may be allocated, so they only store findings in fixed
 * arrays. searchAfter() empties those arrays into activity notes and, when asked, searches the
 * writable data and the held blocks itself. One spin lock guards the shared state. The ledger
 * calls searchReleased() with its own lock held, so this lock is let go before the ledger is
 * visited.
 */
#include "conformance/observers/kept_entry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "conformance/observers/activity.h"
#include "conformance/observers/call_stack.h"
#include "conformance/observers/ledger.h"
#include "conformance/observers/platform.h"
#include "conformance/observers/rows.h"
#include "conformance/observers/spin_lock.h"

namespace dorvelnix::observers::kept_entry {
namespace {

// The characters in their order that make a finding: four bytes at least
// in every form. Fewer match bytes of pointers in records and blocks by
// chance, as addresses change from run to run.
constexpr std::size_t kLeastCharacters = 4;

enum class Form : std::uint8_t { Typed, Utf16, HexUpper, HexLower, Bcd };
constexpr std::array<Form, 5> kForms = {Form::Typed, Form::Utf16, Form::HexUpper, Form::HexLower, Form::Bcd};

const char *formName(Form form) {
    switch (form) {
        case Form::Typed:
            return "as typed";
        case Form::Utf16:
            return "as UTF-16";
        case Form::HexUpper:
        case Form::HexLower:
            return "as hexadecimal text";
        case Form::Bcd:
            return "as BCD digits";
    }
    return "?";
}

// One entry in one form: its bytes, how many bytes each character takes,
// and how many characters make a finding.
struct Encoded {
    Form form;
    std::size_t entry;  // which known entry
    std::vector<unsigned char> bytes;
    std::size_t perCharacter;  // BCD: 1 byte per 2 characters, written as 0 here
    // Counted in steps of perCharacter bytes, so for BCD it counts bytes: 4 there means eight
    // digits.
    std::size_t least;
};

// Guards the entries, their patterns and the findings waiting in both arrays. It may be taken
// while the ledger's lock is held, not the other way round: calling the ledger under it could
// deadlock.
SpinLock lock;
std::vector<std::string> entries;
std::vector<Encoded> encoded;

bool allDigits(const std::string &text) {
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return !text.empty();
}

// Needs the lock held. "12345678" gives 31 32 ... as typed, 31 00 32 00 ... as UTF-16, the text
// "3132..." twice and the bytes 12 34 56 78 as BCD.
void encode(const std::string &entry, std::size_t index) {
    constexpr char kUpper[] = "0123456789ABCDEF";
    constexpr char kLower[] = "0123456789abcdef";
    for (const Form form : kForms) {
        Encoded one{form, index, {}, 1, kLeastCharacters};
        for (std::size_t i = 0; i < entry.size(); ++i) {
            // Without the cast a byte above 0x7f could be a negative char, and c >> 4 would index
            // before the digits.
            const auto c = static_cast<unsigned char>(entry[i]);
            switch (form) {
                case Form::Typed:
                    one.bytes.push_back(c);
                    break;
                case Form::Utf16:
                    one.bytes.insert(one.bytes.end(), {c, 0});
                    one.perCharacter = 2;
                    break;
                case Form::HexUpper:
                case Form::HexLower: {
                    const char *digits = form == Form::HexUpper ? kUpper : kLower;
                    one.bytes.insert(one.bytes.end(), {static_cast<unsigned char>(digits[c >> 4]),
                                                       static_cast<unsigned char>(digits[c & 0xf])});
                    one.perCharacter = 2;
                    break;
                }
                case Form::Bcd:
                    if (i % 2 == 0) {
                        // An even place opens a byte with its high half, the next digit fills the
                        // low half: "47" gives 0x40, then 0x47. What this makes of an entry with
                        // other characters is dropped below.
                        one.bytes.push_back(static_cast<unsigned char>((c - '0') << 4));
                    } else {
                        one.bytes.back() = static_cast<unsigned char>(one.bytes.back() | (c - '0'));
                    }
                    break;
            }
        }
        // Digits as text are any number the plug-in formats (a time, an
        // address): those forms of an entry of digits need all of it.
        if ((form == Form::Typed || form == Form::Utf16) && allDigits(entry)) {
            // "20250314" is found in these forms only with all eight digits. max keeps the lower
            // bound for shorter ones: "123" still needs four, which it does not have, so it
            // matches nothing.
            one.least = std::max(one.least, entry.size());
        }
        if (form == Form::Bcd) {
            if (!allDigits(entry) || entry.size() % 2 != 0) {
                // Skips this form only. An odd digit count would leave a last byte whose low half
                // is a zero the entry does not hold.
                continue;
            }
            // Two characters a byte: the bytes of twice as many make a
            // finding.
            one.perCharacter = 1;
            one.least = kLeastCharacters;
        }
        encoded.push_back(std::move(one));
    }
}

struct Finding {
    bool found = false;
    Form form = Form::Typed;
    std::size_t entry = 0;
    std::size_t first = 0;       // the first character found (0-based)
    std::size_t characters = 0;  // how many, in their order
    std::size_t offset = 0;      // where in the memory searched
};

// Works for lengths and for positions alike, given whole steps: 8 bytes are 4 characters as
// hexadecimal text and 16 digits as BCD.
std::size_t charactersOf(const Encoded &one, std::size_t bytes) {
    return one.form == Form::Bcd ? bytes * 2 : bytes / one.perCharacter;
}

// The longest run of an entry's characters in their order in `memory`.
// Allocates nothing.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize_address))
#endif
Finding
search(const std::vector<Encoded> &forms, const unsigned char *memory, std::size_t size) {
    Finding best;
    for (const Encoded &one : forms) {
        const std::size_t step = one.perCharacter;
        for (std::size_t at = 0; at < size; ++at) {
            // Patterns are entered at whole characters, memory at any byte. Only starts with
            // `least` characters left are tried: six typed characters allow starts 0 to 2, and a
            // pattern shorter than that allows none.
            for (std::size_t start = 0; start + one.least * step <= one.bytes.size(); start += step) {
                if (memory[at] != one.bytes[start]) {
                    continue;
                }
                std::size_t length = 0;
                while (start + length < one.bytes.size() && at + length < size &&
                       memory[at + length] == one.bytes[start + length]) {
                    ++length;
                }
                // Cuts a character matched in part: 9 matching bytes of UTF-16 count as 8, four
                // characters.
                length -= length % step;
                if (length >= one.least * step) {
                    const std::size_t characters = charactersOf(one, length);
                    // A run found whole also matches from its second character on, one shorter;
                    // only a longer run replaces the best, so the whole one stays. Of equal runs
                    // the form listed first in kForms wins.
                    if (!best.found || characters > best.characters) {
                        best = {true, one.form, one.entry, charactersOf(one, start), characters, at};
                    }
                }
            }
        }
    }
    return best;
}

std::string findingText(const Finding &finding, std::size_t total, const std::string &where) {
    return "(characters " + std::to_string(finding.first + 1) + " to " +
           std::to_string(finding.first + finding.characters) + " of an entry of " + std::to_string(total) +
           ", " + formName(finding.form) + ", " + where + ")";
}

// Findings in blocks given back, noted once the call is over.
struct Released {
    Finding finding;
    std::size_t size;
    // This pointer and `moment` are kept as they came, without a copy of the text, so both must
    // stay valid until searchAfter() reads them.
    const char *function;
    const char *moment;
};
// Once this many wait, further blocks are not searched until searchAfter() or clear() resets the
// count.
constexpr std::size_t kMostReleased = 16;
std::array<Released, kMostReleased> released{};
std::size_t releasedCount = 0;

// Findings on the stack, noted once the call is over; `depth` is how far
// below the caller's frame.
struct OnStack {
    Finding finding;
    std::size_t depth;
    const char *moment;
};
constexpr std::size_t kMostOnStack = 16;
std::array<OnStack, kMostOnStack> onStack{};
std::size_t onStackCount = 0;

// What a search of the blocks found, gathered with the ledger locked.
struct BlockFinding {
    Finding finding;
    ledger::Block block;
};
constexpr std::size_t kMostBlockFindings = 16;
struct BlockSearch {
    const std::vector<Encoded> *forms;
    std::array<BlockFinding, kMostBlockFindings> found;
    std::size_t count = 0;
};

#if defined(__clang__) || defined(__GNUC__)
// Runs inside ledger::visitHeld() with the ledger locked, so findings go into the caller's fixed
// array, block included, as the slot may change once the lock is gone. Blocks after the sixteenth
// finding are passed over.
__attribute__((no_sanitize_address))
#endif
void searchBlock(const ledger::Block &block, void *context) {
    auto &gathered = *static_cast<BlockSearch *>(context);
    if (gathered.count == kMostBlockFindings) {
        return;
    }
    const Finding finding =
        search(*gathered.forms, reinterpret_cast<const unsigned char *>(block.start), block.size);
    if (finding.found) {
        gathered.found[gathered.count++] = {finding, block};
    }
}

}  // namespace

void know(const std::string &entry) {
    const std::lock_guard<SpinLock> hold(lock);
    for (const std::string &known : entries) {
        if (known == entry) {
            return;
        }
    }
    entries.push_back(entry);
    encode(entry, entries.size() - 1);
}

// Findings still waiting go as well: their entry index would point past the emptied list when
// searchAfter() looks up its size.
void clear() {
    const std::lock_guard<SpinLock> hold(lock);
    entries.clear();
    encoded.clear();
    releasedCount = 0;
    onStackCount = 0;
}

void searchAfter(const char *moment, bool held) {
    std::vector<Encoded> forms;
    std::vector<std::size_t> sizes;
    std::vector<Released> given;
    std::vector<OnStack> stacked;
    {
        // Only copies are made under the lock. Each count is reset together with its copy, so a
        // finding stored meanwhile by another thread is neither lost nor noted twice.
        const std::lock_guard<SpinLock> hold(lock);
        if (encoded.empty()) {
            return;
        }
        forms = encoded;
        for (const std::string &entry : entries) {
            sizes.push_back(entry.size());
        }
        given.assign(released.begin(), released.begin() + static_cast<long>(releasedCount));
        releasedCount = 0;
        stacked.assign(onStack.begin(), onStack.begin() + static_cast<long>(onStackCount));
        onStackCount = 0;
    }
    const auto note = [&](const Finding &finding, const std::string &where, const char *when) {
        activity::note(Row::EntryKept, "the entry",
                       " kept " + findingText(finding, sizes[finding.entry], where), when);
    };
    for (const Released &one : given) {
        note(one.finding,
             "in a " + std::to_string(one.size) + "-byte block as " + one.function +
                 " gave it back, offset " + std::to_string(one.finding.offset),
             one.moment);
    }
    for (const OnStack &one : stacked) {
        note(one.finding,
             "on the stack it used, " + std::to_string(one.depth) + " bytes below the caller's frame",
             one.moment);
    }
    if (!held) {
        return;
    }
    for (const platform::Span &span : platform::writableImage()) {
        const Finding finding = search(forms, reinterpret_cast<const unsigned char *>(span.start), span.size);
        if (finding.found) {
            note(finding, "in its writable data, offset " + std::to_string(finding.offset), moment);
        }
    }
    BlockSearch blocks;
    blocks.forms = &forms;
    // Gathered first and noted after: building the text allocates, which a visitor must not do
    // under the ledger's lock.
    ledger::visitHeld(searchBlock, &blocks);
    for (std::size_t i = 0; i < blocks.count; ++i) {
        const BlockFinding &one = blocks.found[i];
        note(one.finding,
             "in a " + std::to_string(one.block.size) + "-byte block from " + one.block.function + " " +
                 activity::when(one.block.moment) + ", offset " + std::to_string(one.finding.offset),
             moment);
    }
}

void searchReleased(const void *block, std::size_t size, const char *function, const char *moment) {
    struct Search {
        const void *block;
        std::size_t size;
        const char *function;
        const char *moment;
    } one{block, size, function, moment};
    // Below the plug-in's frames, on the stack that is searched next: the
    // search's own frames hold pieces of the forms it looks for.
    call_stack::hostBelow(
        [](void *context) {
            const auto &asked = *static_cast<const Search *>(context);
            const std::lock_guard<SpinLock> hold(lock);
            if (encoded.empty() || releasedCount == kMostReleased) {
                return;
            }
            const Finding finding =
                search(encoded, static_cast<const unsigned char *>(asked.block), asked.size);
            if (finding.found) {
                released[releasedCount++] = {finding, asked.size, asked.function, asked.moment};
            }
        },
        &one);
}

bool searchesStack() {
#if defined(DORVELNIX_OBSERVERS_SANITIZED)
    // A sanitizer's frames and fake stacks are its own.
    return false;
#else
    const std::lock_guard<SpinLock> hold(lock);
    return !encoded.empty();
#endif
}

void searchStack(std::uintptr_t low, std::uintptr_t high, const char *moment) {
    // An empty or reversed range is left alone: high - low is unsigned and would wrap to a huge
    // size.
    if (high <= low) {
        return;
    }
    const std::lock_guard<SpinLock> hold(lock);
    if (encoded.empty() || onStackCount == kMostOnStack) {
        return;
    }
    const Finding finding =
        search(encoded, reinterpret_cast<const unsigned char *>(low), static_cast<std::size_t>(high - low));
    if (finding.found) {
        // The offset counts up from `low`, the depth down from `high`: a 1024-byte range with a
        // run at offset 960 gives 64 bytes.
        onStack[onStackCount++] = {finding, static_cast<std::size_t>(high - low) - finding.offset, moment};
    }
}

}  // namespace dorvelnix::observers::kept_entry
