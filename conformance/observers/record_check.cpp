/*
 * Judges where a record lies in memory and whether the host's slots in it still hold what they
 * held before. The caller takes a snapshot of the library's writable memory before addDevice runs;
 * afterwards judge looks for the record in the ledger's blocks, then in those copies, and appends
 * what it finds to the caller's Findings. Slots are compared by one routine for both cases, which
 * differ only in how they tell it the earlier bytes. At the end described folds the findings into
 * one text.
 */
#include "conformance/observers/record_check.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "conformance/observers/activity.h"
#include "conformance/observers/ledger.h"
#include "conformance/text/hex.h"

namespace dorvelnix::observers::records {
namespace {

constexpr std::size_t kSlotBytes = sizeof(void *);

// The slots the plug-in writes in addDevice; every other slot is the host's
// (portHandle is slot 1, portOps slot 8).
constexpr std::array<std::size_t, 6> kPluginSlots = {7, 13, 14, 15, 16, 17};
constexpr std::size_t kPortHandleSlot = 1;
constexpr std::size_t kPortOpsSlot = 8;

bool pluginSlot(std::size_t slot) {
    for (std::size_t own : kPluginSlots) {
        if (own == slot) {
            return true;
        }
    }
    return false;
}

// The byte range is counted from the record's start with its last byte included: with 8-byte
// pointers slot 8 reads "portOps (bytes 64-71)".
std::string slotName(std::size_t slot) {
    const std::string bytes = " (bytes " + std::to_string(slot * kSlotBytes) + "-" +
                              std::to_string(slot * kSlotBytes + kSlotBytes - 1) + ")";
    if (slot == kPortHandleSlot) {
        return "portHandle" + bytes;
    }
    if (slot == kPortOpsSlot) {
        return "portOps" + bytes;
    }
    return "host slot " + std::to_string(slot) + bytes;
}

std::string named(Which which) {
    return "record " + std::to_string(which.index) + " of load " + std::to_string(which.cycle);
}

std::string recordSize() {
    return std::to_string(ledger::kRecordBytes) + " bytes (" + std::to_string(ledger::kRecordSlots) +
           " slots of " + std::to_string(kSlotBytes) + ")";
}

// Compares the host's slots of the record at `record` with what the memory
// held before addDevice: `expected(offset)` gives the byte at an offset from
// the record's start, or -1 where nothing is known.
template <typename Expected>
void compareHostSlots(const unsigned char *record, Which which, Expected expected,
                      std::vector<Finding> &found) {
    std::string changed;
    for (std::size_t slot = 0; slot < ledger::kRecordSlots; ++slot) {
        if (pluginSlot(slot)) {
            continue;
        }
        std::string got;
        std::string want;
        bool differs = false;
        for (std::size_t i = 0; i < kSlotBytes; ++i) {
            const std::size_t offset = slot * kSlotBytes + i;
            const int before = expected(offset);
            // An unknown byte (-1) never counts as a change, so a slot of which nothing is known
            // cannot give a finding.
            differs = differs || (before >= 0 && record[offset] != before);
            got.push_back(static_cast<char>(record[offset]));
            // Where the earlier byte is unknown the record's own byte stands in, so the two hex
            // texts differ only at bytes known to have changed.
            want.push_back(static_cast<char>(before >= 0 ? before : record[offset]));
        }
        if (differs) {
            changed += (changed.empty() ? "" : "; ") + slotName(slot) + " holds " +
                       conformance::hexBytes(got) + " where the allocator left " +
                       conformance::hexBytes(want);
        }
    }
    // One finding per record, however many slots changed; the slots are listed inside its text.
    if (!changed.empty()) {
        found.push_back({which, "got its host's bytes written by addDevice: " + changed});
    }
}

}  // namespace

std::vector<Snapshot> snapshot(const std::vector<platform::Span> &spans) {
    std::vector<Snapshot> copies;
    for (const platform::Span &span : spans) {
        // The bytes are copied now because the library may change them in addDevice; the span
        // alone would later show only the new contents.
        copies.push_back({span, std::string(reinterpret_cast<const char *>(span.start), span.size)});
    }
    return copies;
}

void judge(const DeviceRecord *record, Which which, const std::vector<Snapshot> &before, Findings &findings) {
    const auto address = reinterpret_cast<std::uintptr_t>(record);
    const auto *bytes = reinterpret_cast<const unsigned char *>(record);
    ledger::Block block;
    if (ledger::blockHolding(address, block)) {
        // Counted before the size is judged, so a record that does not fit its block is counted
        // there too.
        ledger::recordIn(block.start);
        const std::size_t offset = address - block.start;
        const std::string from = "a " + std::to_string(block.size) + "-byte block from " + block.function +
                                 " " + activity::when(block.moment);
        // Tested first because the subtraction in the next branch is unsigned and would wrap. A
        // record at offset 160 of a 144-byte block "starts 16 bytes past the end".
        if (offset >= block.size) {
            findings.size.push_back({which, "starts " + std::to_string(offset - block.size) +
                                                " bytes past the end of " + from + "; a record takes " +
                                                recordSize()});
        } else if (block.size - offset < ledger::kRecordBytes) {
            // With 18 slots of 8 bytes a record takes 144 bytes: at offset 32 of a 160-byte block
            // only 128 are left, and that number is reported.
            findings.size.push_back({which, "starts " + std::to_string(block.size - offset) +
                                                " bytes before the end of " + from + "; a record takes " +
                                                recordSize()});
        }
        const unsigned char given = block.given == ledger::Given::Zeros ? 0 : ledger::kPatternByte;
        // The comparison counts from the record and the ledger from the block, hence the added
        // offset. With givenFrom 64 and the record at offset 16, the record's first 48 bytes are
        // unknown.
        compareHostSlots(
            bytes, which,
            [&](std::size_t at) { return offset + at < block.givenFrom ? -1 : static_cast<int>(given); },
            findings.hostBytes);
        return;
    }
    for (const Snapshot &own : before) {
        // The lower bound comes first, since the unsigned difference would wrap for an address
        // below the span. Comparing that difference with the size also avoids adding start and
        // size, which could overflow.
        if (address < own.span.start || address - own.span.start >= own.span.size) {
            continue;
        }
        const std::size_t offset = address - own.span.start;
        if (own.span.size - offset < ledger::kRecordBytes) {
            findings.size.push_back(
                {which, "starts " + std::to_string(own.span.size - offset) +
                            " bytes before the end of the library's own writable memory; a "
                            "record takes " +
                            recordSize()});
            return;  // the rest lies beyond what was copied
        }
        compareHostSlots(
            bytes, which,
            [&](std::size_t at) {
                // Through unsigned char a stored 0xFF becomes 255; as a negative char it could
                // become -1, which means unknown, and a change there would be missed.
                return static_cast<int>(static_cast<unsigned char>(own.bytes[offset + at]));
            },
            findings.hostBytes);
        return;
    }
    // Reached when neither a block nor a copied span holds the address. Host bytes are not
    // compared, as nothing tells what they were.
    findings.size.push_back({which,
                             "lies in no memory the plug-in was given or owns: not in a block it allocated "
                             "while watched, nor in the library's own writable memory"});
}

std::string described(const std::vector<Finding> &findings) {
    // Pointers into `findings` suffice, since it is not changed while they are in use. Groups keep
    // the order in which their texts first appeared.
    std::vector<std::pair<const Finding *, unsigned>>
        groups;  // the first of each text, and how many share it
    for (const Finding &finding : findings) {
        bool known = false;
        for (auto &[first, count] : groups) {
            if (first->text == finding.text) {
                ++count;
                known = true;
                break;
            }
        }
        if (!known) {
            groups.push_back({&finding, 1});
        }
    }
    std::string text;
    for (const auto &[first, count] : groups) {
        text += (text.empty() ? "" : "; ") + named(first->which) +
                (count > 1 ? " (and " + std::to_string(count - 1) +
                                 (count == 2 ? " more record)" : " more records)")
                           : "") +
                " " + first->text;
    }
    return text;
}

}  // namespace dorvelnix::observers::records
