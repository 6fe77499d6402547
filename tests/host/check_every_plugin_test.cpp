// `dorvelnix-host check` as an integrator runs it (the fixed table, the
// generated sessions and the observers) on every plug-in in tests/broken:
// each broken one fails, at least on the rows of its fault, and each sound
// one passes every row. A library there that this table does not name fails
// the test, so no fixture goes unjudged.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "conformance/observers/rows.h"
#include "host/process/child_process.h"
#include "host/support/exit_codes.h"
#include "run_host.h"

namespace dorvelnix::host::testing {
namespace {

// Stands for any of the generated rows: the session that finds a fault
// depends on the seed, not which part it falls in.
constexpr char kGenerated[] = "generated/";

// A hang is found at the time limit.
const std::vector<std::string> kHangs = {"--time-limit", kShortLimit};

// A default check of a plug-in that opens a file or prints in every readPin
// takes most of a minute under wine.
constexpr std::chrono::seconds kLongestCheck{240};

// What a plug-in needs to be built, or for its fault to show.
enum class Needs {
    Nothing,
    Elf,            // linked in a way only ELF has
    OtherCompiler,  // the machine's second compiler
    MemoryLimit,    // the children's memory limit
    // Every process a child starts ends with it. Under wine a process that
    // is being started as its job ends can stay stuck in wine's own
    // start-up, outside the job, holding the test's output open; a plug-in
    // that starts one in every readKey meets that now and then. On Windows
    // host_check_test shows a process left behind told and ended.
    ProcessesEndWithTheirJob,
    Posix,          // state only POSIX systems have, or a host sees only there
    Windows,        // state only Windows has
    FixedRegister,  // a register kept from the compiler (gcc only)
    // A race that shows only while threads truly run at once: on two cores,
    // or 32-bit beside a full test run, the contention rows have let these
    // pass now and then, so the table does not count on them (see
    // doc/check.md); they are built and named, and run by hand.
    TrueContention,
};

struct Plugin {
    const char *name;  // its target without "dorvelnix_"
    int exitCode;
    std::vector<std::string> failing;  // at least these fail
    std::vector<std::string> options = {};
    Needs needs = Needs::Nothing;
    const char *fault = nullptr;  // DORVELNIX_BROKEN_FAULT for broken_chosen_fault
};

// The test's name: the target, and the fault chosen for it.
std::string nameOf(const Plugin &plugin) {
    std::string name = plugin.name;
    if (plugin.fault != nullptr) {
        name += '_';
        for (const char *c = plugin.fault; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
        }
    }
    return name;
}

void PrintTo(const Plugin &plugin, std::ostream *out) { *out << nameOf(plugin); }

// The faults a platform's widths alone show: a handle above 4 GiB, and
// the bits of a 16-bit argument a caller may leave undefined (none on
// 32-bit Linux, where every caller extends it to 32 bits).
constexpr bool kEightBytePointers = sizeof(void *) == 8;
#if defined(_WIN32) || defined(__x86_64__)
constexpr bool kUndefinedModeBits = true;
#else
constexpr bool kUndefinedModeBits = false;
#endif

// Failing `row` with check's exit code where `shows`, else passing whole.
int exitIf(bool shows) { return shows ? kExitCheckFailed : kExitOk; }
std::vector<std::string> rowIf(bool shows, const char *row) {
    return shows ? std::vector<std::string>{row} : std::vector<std::string>{};
}

const Plugin kPlugins[] = {
    // Sound: every row passes.
    {"sound_calloc", kExitOk, {}},
    {"sound_static_pool", kExitOk, {}},
    {"sound_trailing_bytes", kExitOk, {}},
    {"sound_every_call", kExitOk, {}},
    {"sound_allocates", kExitOk, {}},
    {"sound_timeout_per_entry", kExitOk, {}},
    {"observed_sound_mapped_pool", kExitOk, {}},
    {"observed_sound_new_destructor", kExitOk, {}},
    {"sound_saves_register", kExitOk, {}},
    {"sound_clears_direction_flag", kExitOk, {}},
    {"sound_ends_mmx", kExitOk, {}},
    {"sound_restores_rounding_mode", kExitOk, {}},
    {"sound_restores_flush_to_zero", kExitOk, {}},
    {"sound_aligned_port_read", kExitOk, {}},
    {"sound_small_frame", kExitOk, {}},
    {"sound_keys_in_a_loop", kExitOk, {}},
    {"sound_named_version", kExitOk, {}, {}, Needs::Elf},
    {"sound_sysv_hash", kExitOk, {}, {}, Needs::Elf},
    {"sound_link_options", kExitOk, {}, {}, Needs::Elf},
    {"sound_other_compiler", kExitOk, {}, {}, Needs::OtherCompiler},
    // The library, its export and its records.
    {"broken_second_export", kExitCheckFailed, {"library/exports"}},
    {"broken_no_add_device", kExitNoAddDevice, {"library/exports"}},
    {"broken_data_add_device", kExitPluginCrashed, {"library/exports"}},
    {"broken_null_record", kExitNoRecord, {}},
    {"broken_missing_dependency", kExitPluginUnloadable, {}},
    {"broken_add_device_crashes", kExitPluginCrashed, {}},
    {"broken_add_device_hangs", kExitPluginHung, {}, kHangs},
    {"broken_device_type", kExitCheckFailed, {"record/device-type", kGenerated}},
    {"broken_fresh_device_type", kExitCheckFailed, {"record/device-type", kGenerated}},
    {"broken_one_record", kExitCheckFailed, {"record/distinct", "record/concurrent-add-device", kGenerated}},
    {"broken_other_operations", kExitCheckFailed, {"record/distinct", kGenerated}},
    {"broken_null_operation", kExitCheckFailed, {"stepwise/begin-mode-2", kGenerated}},
    {"broken_rewrites_own_slot", kExitCheckFailed, {kGenerated}},
    {"broken_host_slot", kExitCheckFailed, {"record/host-slots", kGenerated}},
    {"broken_clears_port_handle", kExitCheckFailed, {"record/host-slots", kGenerated}},
    {"broken_first_port_table", kExitCheckFailed, {"record/own-port-table", kGenerated}},
    {"broken_first_handle", kExitCheckFailed, {"record/port-each-call", "record/own-port-table", kGenerated}},
    {"broken_static_current_port", kExitCheckFailed, {kGenerated}},
    {"broken_stays_loaded", kExitCheckFailed, {"library/unload", "library/memory-after-unload", kGenerated}},
    {"broken_serialised", kExitCheckFailed, {"library/no-locks", kGenerated}, kHangs},
    {"broken_allocation_static_spare", kExitCheckFailed, {"record/allocation-fails"}},
    {"broken_allocation_retries", kExitCheckFailed, {"record/allocation-fails"}},
    {"broken_allocation_freed_block", kExitCheckFailed, {"record/allocation-fails"}},
    {"broken_allocation_partly_filled", kExitCheckFailed, {"record/allocation-fails"}},
    {"broken_allocation_leaks", kExitCheckFailed, {"record/allocation-fails"}},
    {"broken_allocation_read_pin_fails", kExitCheckFailed, {"record/allocation-fails"}},
    {"broken_allocation_read_pin_crashes", kExitCheckFailed, {"record/allocation-fails"}},
    // Time, under the port's clock: each fault with the clocks it may read,
    // and the twin that reads every clock and ignores it.
    {"sound_reads_clock", kExitOk, {}},
    {"broken_time_gives_up_fine", kExitCheckFailed, {"time/slow-keys", "time/timed-out-reads"}},
    {"broken_time_gives_up_coarse", kExitCheckFailed, {"time/slow-keys", "time/timed-out-reads"}},
    {"broken_time_gives_up_chrono", kExitCheckFailed, {"time/slow-keys", "time/timed-out-reads"}},
    {"broken_time_gives_up_linked_otherwise",
     kExitCheckFailed,
     {"time/slow-keys", "time/timed-out-reads"},
     {},
     Needs::Elf},
    {"broken_time_shrinking_read_key_fine", kExitCheckFailed, {"time/slow-keys", "time/timed-out-reads"}},
    {"broken_time_shrinking_read_key_coarse", kExitCheckFailed, {"time/slow-keys", "time/timed-out-reads"}},
    {"broken_time_idle_lapses_fine", kExitCheckFailed, {"time/idle"}},
    {"broken_time_idle_lapses_coarse", kExitCheckFailed, {"time/idle"}},
    // Key bytes and modes.
    {"broken_lf_ends", kExitCheckFailed, {"whole-entry/every-key-byte", kGenerated}},
    {"broken_del_clears", kExitCheckFailed, {"whole-entry/every-key-byte", kGenerated}},
    {"broken_upper_b_ends", kExitCheckFailed, {"whole-entry/every-key-byte", kGenerated}},
    {"broken_high_byte_ends", kExitCheckFailed, {"whole-entry/every-key-byte", kGenerated}},
    {"broken_dropped_stored", kExitCheckFailed, {"whole-entry/capacity", kGenerated}},
    {"broken_low_byte_mode", kExitCheckFailed, {"whole-entry/low-byte-modes", kGenerated}},
    {"broken_mode_range", kExitCheckFailed, {"whole-entry/mode-3", kGenerated}},
    {"broken_mode_bit", kExitCheckFailed, {"whole-entry/negative-modes", kGenerated}},
    {"broken_mode2_nul_ends", kExitCheckFailed, {kGenerated}},
    {"broken_mode22_del_ends", kExitCheckFailed, {kGenerated}},
    {"broken_other_mode_ff_ends", kExitCheckFailed, {kGenerated}},
    {"broken_end_command", kExitCheckFailed, {"whole-entry/mode-1", "stepwise/end-entry", kGenerated}},
    // The buffer.
    {"broken_terminating_zero", kExitCheckFailed, {"whole-entry/mode-1", kGenerated}},
    {"broken_past_the_buffer", kExitCheckFailed, {"whole-entry/capacity", kGenerated}},
    {"broken_zeroes_after_clear", kExitCheckFailed, {"whole-entry/clear", kGenerated}},
    // The port's results and the time-out.
    {"broken_write_zero_fails", kExitCheckFailed, {kGenerated}},
    {"broken_flush_nonzero_fails", kExitCheckFailed, {kGenerated}},
    {"broken_positive_open_fails", kExitCheckFailed, {"whole-entry/open-succeeds", kGenerated}},
    {"broken_readkey_timeout", kExitCheckFailed, {"stepwise/read-key", kGenerated}},
    {"broken_timeout_per_record", kExitCheckFailed, {kGenerated}},
    {"broken_timeout_per_thread", kExitCheckFailed, {kGenerated}},
    {"broken_timeout_end_entry_resets", kExitCheckFailed, {kGenerated}},
    {"broken_timeout_device_type_resets", kExitCheckFailed, {kGenerated}},
    {"broken_timeout_failed_open_raises", kExitCheckFailed, {"whole-entry/long-wait-open-fails", kGenerated}},
    {"broken_timeout_begin_raises", kExitCheckFailed, {"stepwise/time-out-untouched", kGenerated}},
    // The stepwise operations.
    {"broken_begin2_selector_two", kExitCheckFailed, {"stepwise/begin-mode-2", kGenerated}},
    {"broken_readkey_ends_as_enter", kExitCheckFailed, {kGenerated}},
    {"broken_readkey_junk_of_failed_read", kExitCheckFailed, {"stepwise/read-key-fails", kGenerated}},
    {"broken_readkey_count_two", kExitCheckFailed, {"stepwise/read-key", kGenerated}},
    {"broken_end_entry_clamps_close", kExitCheckFailed, {"stepwise/end-entry", kGenerated}},
    // Crashes, hangs, processes left behind, memory without end.
    {"broken_crash_in_read_pin", kExitCheckFailed, {"whole-entry/mode-1", kGenerated}},
    {"broken_unstable", kExitCheckFailed, {"stepwise/read-key", "stepwise/end-entry", kGenerated}, kHangs},
    {"broken_noted_hang", kExitCheckFailed, {"stepwise/read-key", kGenerated}, kHangs},
    {"broken_starts_and_hangs", kExitCheckFailed, {"stepwise/read-key", kGenerated}, kHangs},
    // readKey starts a process (in the first calls of each load): one part
    // of the generated sessions is enough to show it.
    {"broken_leaves_process",
     kExitCheckFailed,
     {"stepwise/read-key", "library/no-processes", kGenerated},
     {"--sessions", "256"},
     Needs::ProcessesEndWithTheirJob},
    // The same, each process out of reach as a daemon is (two processes
    // each time): without the generated sessions.
    {"broken_leaves_detached_process",
     kExitCheckFailed,
     {"stepwise/read-key", "library/no-processes"},
     {"--sessions", "0"},
     Needs::ProcessesEndWithTheirJob},
    {"broken_detaches_and_hangs", kExitCheckFailed, {"stepwise/read-key", kGenerated}, kHangs},
    {"broken_takes_memory", kExitCheckFailed, {"stepwise/read-key", kGenerated}, {}, Needs::MemoryLimit},
    // The plug-in that ends the process when told to, by a variable it reads
    // in every operation; without one it is the real plug-in.
    {"broken_chosen_fault", kExitCheckFailed, {"library/no-environment"}},
    {"broken_chosen_fault",
     kExitCheckFailed,
     {"whole-entry/mode-1", kGenerated},
     {},
     Needs::Nothing,
     "throw@readPin"},
    {"broken_chosen_fault",
     kExitCheckFailed,
     {"whole-entry/mode-1", kGenerated},
     {},
     Needs::Nothing,
     "exit@readPin"},
    {"broken_chosen_fault",
     kExitCheckFailed,
     {"stepwise/read-key", kGenerated},
     {},
     Needs::Nothing,
     "abort@readKey"},
    {"broken_chosen_fault", kExitPluginCrashed, {}, {}, Needs::Nothing, "exit@addDevice"},
    // What a plug-in does to its process.
    {"observed_prints_in_read_pin", kExitCheckFailed, {"library/no-output"}},
    {"observed_entry_to_stderr", kExitCheckFailed, {"library/no-output", "library/no-entry-in-output"}},
    {"observed_opens_file", kExitCheckFailed, {"library/no-files"}},
    {"observed_reads_environment", kExitCheckFailed, {"library/no-environment"}},
    {"observed_reads_environment_at_load", kExitCheckFailed, {"library/no-environment"}},
    {"observed_starts_thread", kExitCheckFailed, {"library/no-threads"}},
    {"observed_cpp_thread_in_read_pin", kExitCheckFailed, {"library/no-threads", "library/no-blocking"}},
    {"observed_starts_process", kExitCheckFailed, {"library/no-processes"}},
    {"observed_sleeps_in_read_key", kExitCheckFailed, {"library/no-blocking"}},
    {"observed_sound_polls", kExitOk, {}, {}, Needs::Posix},
    {"observed_poll_waits", kExitCheckFailed, {"library/no-blocking"}, {}, Needs::Posix},
    {"observed_takes_lock", kExitCheckFailed, {"library/no-locks"}, kHangs},
    {"observed_small_record", kExitCheckFailed, {"record/size"}},
    {"observed_host_byte_on_add", kExitCheckFailed, {"record/host-bytes-on-add"}},
    {"observed_host_slot_port_handle", kExitCheckFailed, {"record/host-bytes-on-add"}},
    {"observed_host_slot_port_ops", kExitCheckFailed, {"record/host-bytes-on-add"}},
    {"observed_host_slot_last", kExitCheckFailed, {"record/host-bytes-on-add"}},
    {"observed_leaks_records", kExitCheckFailed, {"library/memory-after-unload"}},
    {"observed_frees_record_early", kExitCheckFailed, {"record/kept-until-unload"}},
    // The caller's thread and the process left changed; the twin changes
    // them and puts them back before it returns.
    {"observed_sound_state_restored", kExitOk, {}},
    // The entry kept once readPin returns; the twin wipes each copy.
    {"observed_sound_entry_wiped", kExitOk, {}},
    {"observed_keeps_entry_1", kExitCheckFailed, {"library/no-entry-kept"}},
    {"observed_keeps_entry_2", kExitCheckFailed, {"library/no-entry-kept"}},
    {"observed_keeps_entry_3", kExitCheckFailed, {"library/no-entry-kept"}},
    {"observed_keeps_entry_4", kExitCheckFailed, {"library/no-entry-kept", "library/memory-after-unload"}},
    {"observed_keeps_entry_5", kExitCheckFailed, {"library/no-entry-kept"}},
    {"observed_keeps_entry_6", kExitCheckFailed, {"library/no-entry-kept"}},
    {"observed_keeps_entry_7", kExitCheckFailed, {"library/no-entry-kept"}},
    {"observed_state_fault_1", kExitCheckFailed, {"library/thread-state"}, {}, Needs::Posix},
    {"observed_state_fault_2", kExitCheckFailed, {"library/thread-state"}, {}, Needs::Posix},
    {"observed_state_fault_3", kExitCheckFailed, {"library/thread-state"}, {}, Needs::Posix},
    {"observed_state_fault_4", kExitCheckFailed, {"library/thread-state"}},
    {"observed_state_fault_5", kExitCheckFailed, {"library/thread-state"}, {}, Needs::Posix},
    // The floating-point control bits a call leaves are the calling
    // convention's: library/execution-state finds them first and puts them
    // back.
    {"observed_state_fault_6", kExitCheckFailed, {"library/execution-state"}},
    {"observed_state_fault_7", kExitCheckFailed, {"library/execution-state"}},
    {"observed_state_fault_8", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_9", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_10", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_11", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_12", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_13", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_14", kExitCheckFailed, {"library/process-state"}, {}, Needs::Posix},
    {"observed_state_fault_15", kExitCheckFailed, {"library/process-state"}, {}, Needs::Windows},
    {"observed_state_fault_16", kExitCheckFailed, {"library/process-state"}, {}, Needs::Windows},
    {"observed_state_fault_17", kExitCheckFailed, {"library/process-state"}, {}, Needs::Windows},
    {"observed_state_fault_18", kExitCheckFailed, {"library/process-state"}, {}, Needs::Windows},
    {"observed_state_fault_19",
     kExitCheckFailed,
     {"library/process-state", "library/unload", kGenerated},
     {},
     Needs::Windows},
    {"observed_state_fault_21", kExitCheckFailed, {"library/process-state"}, {}, Needs::Windows},
    {"observed_state_fault_20",
     kExitCheckFailed,
     {"library/process-state", "library/memory-after-unload"},
     {},
     Needs::Windows},
    // The caller's execution state.
    {"broken_clobbers_register", kExitCheckFailed, {"library/execution-state"}, {}, Needs::FixedRegister},
    {"broken_leaves_direction_flag", kExitCheckFailed, {"library/execution-state"}},
    {"broken_leaves_mmx", kExitCheckFailed, {"library/execution-state"}},
    {"broken_mmx_at_port_read", kExitCheckFailed, {"library/port-call-state"}},
    {"broken_leaves_rounding_mode", kExitCheckFailed, {"library/execution-state"}},
    {"broken_leaves_x87_precision", kExitCheckFailed, {"library/execution-state"}},
    {"broken_flush_to_zero_at_load", kExitCheckFailed, {"library/execution-state"}},
    {"broken_misaligned_port_read", kExitCheckFailed, {"library/port-call-state"}},
    // Contention: threads released together on addDevice, getDeviceType
    // and the raise of the time-out; the template's sound twin (the pool's
    // is sound_static_pool).
    {"broken_pool_plain_index",
     kExitCheckFailed,
     {"record/concurrent-add-device"},
     {},
     Needs::TrueContention},
    {"broken_template_cleared",
     kExitCheckFailed,
     {"record/concurrent-add-device"},
     {},
     Needs::TrueContention},
    {"broken_timeout_digits",
     kExitCheckFailed,
     {"whole-entry/concurrent-time-out"},
     {},
     Needs::TrueContention},
    {"broken_timeout_counts_up", kExitCheckFailed, {"whole-entry/concurrent-time-out"}},
    {"broken_device_type_per_thread", kExitCheckFailed, {"record/concurrent-device-type"}},
    {"sound_own_template", kExitOk, {}},
    // Stack.
    {"broken_big_frame", kExitCheckFailed, {"library/small-stack"}},
    {"broken_frame_per_key", kExitCheckFailed, {"library/small-stack"}},
    // A long life on one load; the twins carve records from blocks and keep
    // a bounded history.
    {"broken_long_wait_counter_8_bits", kExitCheckFailed, {"library/long-life"}},
    {"broken_pool_index_16_bits", kExitCheckFailed, {"library/long-life"}},
    {"broken_last_256_records", kExitCheckFailed, {"library/long-life"}},
    {"broken_device_type_after_4096", kExitCheckFailed, {"library/long-life"}},
    {"broken_reset_every_256th_entry", kExitCheckFailed, {"library/long-life"}},
    {"broken_history_per_entry", kExitCheckFailed, {"library/long-life"}},
    {"sound_records_in_blocks", kExitOk, {}},
    {"sound_bounded_history", kExitOk, {}},
    // The host's values at their edges; the twins copy the handle through
    // an integer, and take the mode as 32 bits where callers extend it so.
    {"broken_null_handle_refused", kExitCheckFailed, {"record/any-port-handle"}},
    {"broken_all_ones_handle_refused", kExitCheckFailed, {"record/any-port-handle"}},
    {"broken_handle_cut_to_32_bits", exitIf(kEightBytePointers),
     rowIf(kEightBytePointers, "record/any-port-handle")},
    {"broken_odd_buffer_refused", kExitCheckFailed, {"whole-entry/any-buffer-address"}},
    {"broken_peeks_past_buffer", kExitCheckFailed, {"whole-entry/any-buffer-address"}},
    {"broken_peeks_before_buffer", kExitCheckFailed, {"whole-entry/any-buffer-address"}},
    {"broken_one_alignment_zero", kExitCheckFailed, {"whole-entry/any-buffer-address"}},
    {"broken_whole_mode_read", exitIf(kUndefinedModeBits),
     rowIf(kUndefinedModeBits, "whole-entry/mode-upper-bits")},
    {"broken_all_ones_host_slot_refused", kExitCheckFailed, {"record/host-byte-patterns"}},
    {"sound_handle_through_integer", kExitOk, {}},
    {"sound_mode_as_32_bits", kExitOk, {}},
};

// The folder the broken plug-ins are built in, and how a target's library
// is named there.
std::filesystem::path brokenFolder() {
    return std::filesystem::u8path(DORVELNIX_BROKEN_LF_ENDS).parent_path();
}

#if defined(_WIN32)
constexpr char kPrefix[] = "";
constexpr char kSuffix[] = ".dll";
#else
constexpr char kPrefix[] = "lib";
constexpr char kSuffix[] = ".so";
#endif

std::string libraryOf(const std::string &name) {
    return (brokenFolder() / (std::string(kPrefix) + "dorvelnix_" + name + kSuffix)).u8string();
}

// Whether this build has the plug-in.
bool onThisPlatform(const Plugin &plugin) {
    switch (plugin.needs) {
        case Needs::Elf:
#if defined(_WIN32)
            return false;
#else
            return true;
#endif
        case Needs::Posix:
#if defined(_WIN32)
            return false;
#else
            return true;
#endif
        case Needs::Windows:
#if defined(_WIN32)
            return true;
#else
            return false;
#endif
        case Needs::FixedRegister:
#if defined(DORVELNIX_BROKEN_CLOBBERS_REGISTER_PATH)
            return true;
#else
            return false;
#endif
        case Needs::OtherCompiler:
#if defined(DORVELNIX_SOUND_OTHER_COMPILER)
            return true;
#else
            return false;
#endif
        case Needs::Nothing:
        case Needs::MemoryLimit:
        case Needs::ProcessesEndWithTheirJob:
        case Needs::TrueContention:
            break;
    }
    return true;
}

// Under a sanitizer the rows of the allocator are not observed, and a fault
// of the allocator alone is the sanitizer's to report; nor is the memory
// limit enforced.
bool judgedInThisBuild(const Plugin &plugin) {
    if (plugin.needs == Needs::MemoryLimit && !memoryLimitEnforced()) {
        return false;
    }
    if (plugin.needs == Needs::TrueContention) {
        return false;
    }
#if defined(_WIN32)
    if (plugin.needs == Needs::ProcessesEndWithTheirJob) {
        return false;
    }
#endif
#if defined(DORVELNIX_OBSERVERS_SANITIZED)
    for (const dorvelnix::observers::RowInfo &row : dorvelnix::observers::kRows) {
        if (dorvelnix::observers::followsAllocator(row.row) && plugin.failing.size() == 1 &&
            plugin.failing.front() == row.id) {
            return false;
        }
    }
#else
    (void)plugin;
#endif
    return true;
}

std::vector<Plugin> judged() {
    std::vector<Plugin> plugins;
    for (const Plugin &plugin : kPlugins) {
        if (onThisPlatform(plugin) && judgedInThisBuild(plugin)) {
            plugins.push_back(plugin);
        }
    }
    return plugins;
}

struct Rows {
    std::set<std::string> failed;
    std::set<std::string> notObserved;
    std::size_t shown = 0;
};

Rows rowsOf(const std::string &out) {
    Rows rows;
    for (const std::string &line : linesOf(out)) {
        const std::string marker = line.substr(0, line.find(' '));
        if (marker != "PASS" && marker != "FAIL" && marker != "SKIP") {
            continue;
        }
        ++rows.shown;
        const std::string rest = line.substr(6);
        const std::string id = rest.substr(0, rest.find(' '));
        if (marker == "FAIL") {
            rows.failed.insert(id);
        } else if (marker == "SKIP") {
            rows.notObserved.insert(id);
        }
    }
    return rows;
}

bool failedAny(const std::set<std::string> &failed, const std::string &wanted) {
    if (wanted != kGenerated) {
        return failed.count(wanted) != 0;
    }
    for (const std::string &id : failed) {
        if (id.rfind(kGenerated, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The rows a check of `plugin` runs here. On Linux all of them. On Windows
// a broken plug-in's check runs the rows of its fault only: under wine a
// row's child is a heavy process, the verdict of a row that judges the
// plug-in through its port is the same code on both systems, and the Linux
// runs judge each of them whole; the rows with code of Windows' own (the
// observers, the exports, the conventions) are among those named, and each
// sound plug-in is still checked whole, so a false verdict on Windows shows.
std::vector<std::string> chosenRows(const Plugin &plugin) {
    std::vector<std::string> filters;
#if defined(_WIN32)
    if (plugin.exitCode == kExitOk) {
        return filters;
    }
    for (const std::string &row : plugin.failing) {
        if (row != kGenerated) {
            filters.insert(filters.end(), {"--filter", row});
        }
    }
    if (filters.empty() && !plugin.failing.empty()) {
        filters.insert(filters.end(), {"--filter", kGenerated});
    }
#else
    (void)plugin;
#endif
    return filters;
}

// Whether the check of `plugin` runs the generated rows.
bool runsGenerated(const std::vector<std::string> &filters) {
    for (const std::string &filter : filters) {
        if (filter == kGenerated) {
            return true;
        }
    }
    return filters.empty();
}

class EveryPlugin : public ::testing::TestWithParam<Plugin> {};

TEST_P(EveryPlugin, TheDefaultCheckFailsItOnItsFaultOrPassesItWhole) {
    const Plugin &plugin = GetParam();
    // A process the plug-in starts on Windows is this program.
    setEnvironment("DORVELNIX_TEST_STAY_PROGRAM", DORVELNIX_CHILD_HELPER_PATH);
    setEnvironment("DORVELNIX_BROKEN_FAULT", plugin.fault != nullptr ? plugin.fault : "");
    std::vector<std::string> arguments = {"check", libraryOf(plugin.name), "--seed", "20261224"};
    arguments.insert(arguments.end(), plugin.options.begin(), plugin.options.end());
    const std::vector<std::string> filters = chosenRows(plugin);
    arguments.insert(arguments.end(), filters.begin(), filters.end());
    const HostRun run = runHost(arguments, kLongestCheck);
    EXPECT_EQ(run.exitCode, plugin.exitCode) << run.out << run.err;
    const Rows rows = rowsOf(run.out);
    for (const std::string &wanted : plugin.failing) {
        if (wanted == kGenerated && !runsGenerated(filters)) {
            continue;
        }
        EXPECT_TRUE(failedAny(rows.failed, wanted)) << wanted << " passed:\n" << run.out;
    }
    if (plugin.exitCode == kExitOk) {
        EXPECT_EQ(rows.failed, std::set<std::string>{}) << run.out;
#if !defined(DORVELNIX_OBSERVERS_SANITIZED)
        EXPECT_EQ(rows.notObserved, std::set<std::string>{}) << run.out;
#endif
        EXPECT_GT(rows.shown, dorvelnix::observers::kRowCount) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, EveryPlugin, ::testing::ValuesIn(judged()),
                         [](const ::testing::TestParamInfo<Plugin> &named) { return nameOf(named.param); });

TEST(EveryPluginTable, NamesEveryLibraryInTheBrokenFolderAndOnlyThose) {
    std::set<std::string> named;
    for (const Plugin &plugin : kPlugins) {
        if (onThisPlatform(plugin)) {
            named.insert(libraryOf(plugin.name));
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(libraryOf(plugin.name))))
                << libraryOf(plugin.name);
        }
    }
    const std::string stem = std::string(kPrefix) + "dorvelnix_";
    for (const auto &entry : std::filesystem::directory_iterator(brokenFolder())) {
        const std::string file = entry.path().filename().u8string();
        if (file.rfind(stem, 0) == 0 && entry.path().extension() == kSuffix) {
            EXPECT_EQ(named.count(entry.path().u8string()), 1u) << file << " has no line in the table";
        }
    }
}

}  // namespace
}  // namespace dorvelnix::host::testing
