// The one writer of the tool's text: its own lines on standard output and
// standard error, the simulated PIN pad's prompt and the marks of typed
// keys, whichever thread writes them. Each piece goes out whole, in one
// system call, under one lock, so that nothing interleaves on a terminal or
// console. The marks leave their line open; the next text of the tool's
// that shows on the same terminal ends that line first, so every line of
// the tool's stands on its own.
//
// A write that fails (a full disk, a closed pipe, a stream a plug-in closed)
// is remembered, and the tool then ends with exit code 12.
#pragma once

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/console/console_stream.h"
#include "host/console/handler_line.h"

namespace dorvelnix::host {

class Console {
public:
    // Standard output and error as the tool found them when this was first
    // called (at the start of main): copies of them, so that a plug-in that
    // closes or reopens descriptors 1 and 2 changes nothing here.
    static Console &standard();

    Console(std::unique_ptr<ConsoleStream> output, std::unique_ptr<ConsoleStream> errors);
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    // Writes `text` whole on one stream, after ending an open line of marks
    // where the two show on the same terminal; false when it did not go out.
    bool write(Stream stream, std::string_view text);

    // The marks of typed keys, on standard error: one more on the open line;
    // every mark of the open line erased; the open line ended.
    void addMark(char mark);
    void eraseMarks();
    void endMarks();

    // The first failed write, e.g. "cannot write standard output: No space
    // left on device"; empty while every write went out.
    std::string failure() const;

    // Writes `line` on standard error from a signal or crash handler, in
    // one write: without the lock, after ending an open line.
    // Async-signal-safe.
    void sayFromHandler(const HandlerLine &line);

private:
    // With the lock held.
    bool put(Stream stream, std::string_view text);
    void endLine();

    std::unique_ptr<ConsoleStream> output_;
    std::unique_ptr<ConsoleStream> errors_;
    const bool sameTerminal_;
    mutable std::mutex lock_;
    std::atomic<bool> lineOpen_{false};
    std::size_t marks_ = 0;  // marks on the open line
    std::string failure_;
};

// The standard console's streams; false when the text did not go out.
bool writeOut(std::string_view text);
bool writeErr(std::string_view text);

// Writes `parts` as one line (support/handler_line.h) with
// Console::standard().sayFromHandler once the standard console exists, else
// straight to standard error. Async-signal-safe.
void sayFromHandler(std::initializer_list<const char *> parts);

}  // namespace dorvelnix::host
