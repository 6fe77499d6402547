// What each platform does for an observation: one implementation per
// platform (linux/platform.cpp, windows/platform.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "conformance/observers/rows.h"

namespace dorvelnix::observers::platform {

// Empty when this process can watch `row`, else why not.
std::string unobservable(Row row);

// Whether this process can watch at all; if not, why.
bool ready(std::string &why);

// Starts watching the library at `path` (not yet loaded), before the
// wrappers are switched on. False, with the reason, when it cannot.
bool start(const std::string &path, std::string &why);
// After the wrappers were switched off.
void stop();

// The library's own writable memory (its data and zero-filled sections)
// while it is loaded.
struct Span {
    std::uintptr_t start;
    std::size_t size;
};
std::vector<Span> writableImage();

// The library is loaded and `inside` lies in it (its addDevice): find it
// by that, should its name not have told.
void findImage(const void *inside);

// The library was unloaded: its address range means nothing any more.
void forgetImage();

// Gives a block the ledger kept back to its allocator.
void giveBack(void *memory);

// Standard output or standard error goes elsewhere from here on (once the
// caller has flushed the C library's streams), so that nothing the library
// writes reaches the host's output and every byte of it is seen...
enum class Stream { Output, Error };
void redirect(Stream stream);

// ...and back (flushed again first): the bytes that reached it, however
// they got there, up to kMostCapturedBytes. The same on every platform
// (captured_output.cpp), by the platform's part below.
constexpr std::size_t kMostCapturedBytes = 64 * 1024;
std::string restore(Stream stream);

// The platform's part of it: points `stream` at a fresh file of its own,
// for every way of writing to it there is; false, with nothing changed,
// when it cannot...
bool divert(Stream stream);
// ...points it back where it was and rewinds the file...
void undivert(Stream stream);
// ...reads the file on, at most `most` bytes into `bytes`: 0 at its end...
std::size_t readDiverted(Stream stream, char *bytes, std::size_t most);
// ...and closes it.
void closeDiverted(Stream stream);

struct Captured {
    std::string standardOutput;
    std::string standardError;
};

}  // namespace dorvelnix::observers::platform
