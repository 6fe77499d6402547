/*
 * Builds the JSON line that a read-pin or step run prints, from a plain record of what the run
 * came to. A failure does not replace the run's fields but is added after them, so a script sees
 * how far the run got; only failedRunJson, for a run with nothing to tell, writes the error alone.
 */
#include "host/commands/keypad_entry/entry_json.h"

#include "conformance/text/hex.h"
#include "host/commands/keypad_entry/entry_output.h"
#include "host/support/json_text.h"

namespace dorvelnix::host {
namespace {

void addFailure(JsonObject &object, const std::optional<Failure> &failure) {
    if (failure) {
        object.text("error", failure->message);
    }
}

}  // namespace

std::string readPinJson(const ReadPinRun &run, Reveal reveal, const std::optional<Failure> &failure) {
    JsonObject object = JsonObject::document();
    object.text("command", "read-pin")
        .number("mode", run.mode)
        .number("result", run.result)
        .text("meaning", run.meaning)
        .number("count", static_cast<std::int64_t>(run.count));
    if (reveal == Reveal::Shown) {
        // Asked for: the characters as the text output shows them, and each
        // byte in hexadecimal.
        std::string shown = shownEntry(run.characters, run.count, reveal);
        // The length comes from count, not from a terminator, so a zero byte within the entry is
        // shown too.
        std::string hex = conformance::hexBytes(std::string_view(run.characters, run.count));
        object.text("entry", shown).text("entryHex", hex);
        // Both strings hold the entry in readable form, so they are wiped before they go out of
        // scope; that is why neither is const.
        secureWipe(shown);
        secureWipe(hex);
    }
    addFailure(object, failure);
    return object.str() + "\n";
}

std::string stepJson(const StepRun &run, const std::optional<Failure> &failure) {
    JsonObject object = JsonObject::document();
    object.text("command", "step")
        .number("mode", run.mode)
        .number("begin", run.begun)
        .text("beginMeaning", run.beginMeaning);
    // When the begin result is not 0, "keys", "count" and "endedBy" are left out altogether.
    if (run.begun == 0) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < run.keys.size(); ++i) {
            JsonObject key;
            key.number("number", static_cast<std::int64_t>(i + 1))
                .text("name", run.keys[i].shown)
                .flag("asFailedRead", run.keys[i].asFailedRead);
            keys.push_back(key.str());
        }
        object.raw("keys", jsonArray(keys)).number("count", static_cast<std::int64_t>(run.keys.size()));
        // The test for no keys also guards back(), which must not be called on an empty vector.
        // With keys "*" and "<enter>" and no failed read, this gives "<enter>".
        object.text("endedBy", run.readFailed || run.keys.empty() ? "a failed read" : run.keys.back().shown);
    }
    // Left out when endEntry was not called, so a missing "end" differs from a result of 0.
    if (run.ended) {
        object.number("end", *run.ended);
    }
    addFailure(object, failure);
    return object.str() + "\n";
}

std::string failedRunJson(const char *command, const Failure &failure) {
    JsonObject object = JsonObject::document();
    object.text("command", command).text("error", failure.message);
    return object.str() + "\n";
}

}  // namespace dorvelnix::host
