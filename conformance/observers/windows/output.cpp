// Windows output: the C runtime's ways of writing to a stream or a
// descriptor, and the system's to a handle, the console or a debugger.

#include <io.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

using activity::Channel;

// Told apart by comparing pointers with this runtime's own stdout and stderr; every other stream
// counts as Other.
Channel channelOf(FILE *stream) {
    return stream == stdout   ? Channel::StandardOutput
           : stream == stderr ? Channel::StandardError
                              : Channel::Other;
}

// Descriptors 1 and 2 are the C convention for standard output and standard error.
Channel channelOf(int descriptor) {
    return descriptor == 1   ? Channel::StandardOutput
           : descriptor == 2 ? Channel::StandardError
                             : Channel::Other;
}

// The standard handles are asked for at each call, so a change made with SetStdHandle is followed.
// If both are the same handle, it counts as standard output.
Channel channelOf(HANDLE handle) {
    return handle == GetStdHandle(STD_OUTPUT_HANDLE)  ? Channel::StandardOutput
           : handle == GetStdHandle(STD_ERROR_HANDLE) ? Channel::StandardError
                                                      : Channel::Other;
}

std::string nameOf(FILE *stream) {
    return stream == stdout ? "stdout" : stream == stderr ? "stderr" : "a stream";
}

// Takes at most kMostOutputBytes of the data, which bounds the copy however much is written. Null
// data gives an empty string, since a string cannot be built from a null pointer and a size.
std::string bytes(const void *data, std::size_t size) {
    return data == nullptr
               ? std::string()
               : std::string(static_cast<const char *>(data), std::min(size, activity::kMostOutputBytes));
}

// The observers call this before the original, so it records what the library asked to write,
// whether or not the writing succeeds. The call and its text are noted separately: the first names
// the function and its arguments, the second adds the bytes to a channel.
void wrote(const Slot &slot, std::string arguments, Channel channel, const std::string &written) {
    if (watch::on()) {
        activity::note(Row::Output, slot.name, std::move(arguments));
        activity::noteOutput(channel, written);
    }
}

std::string quotedFormat(const char *format) { return "(" + activity::quoted(format) + ", ...)"; }

// The va_list form beside a variadic original (vprintf beside printf).
template <Slot &slot, typename Function>
Function beside(const char *name) {
    // Each pair of slot and function type has its own static, but the name is not part of that
    // key. One slot must therefore go with one name, or a second name would get the first one's
    // function. A failed search is not remembered and is tried again at the next call.
    static Function found = nullptr;
    if (found == nullptr) {
        // Looked up in the module the original lies in, so that the text goes through the same C
        // runtime, with the same streams and buffers, as the library's own call.
        found = reinterpret_cast<Function>(companion(slot, name));
    }
    return found;
}

Slot printfSlot{"printf", Row::Output};
// Variadic arguments cannot be passed on to another variadic function, so the original printf is
// never called: the va_list goes to vprintf of the same runtime, whose result is returned as
// printf's.
int __cdecl observedPrintf(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    wrote(printfSlot, quotedFormat(format), Channel::StandardOutput, activity::formatted(format, arguments));
    const int result =
        beside<printfSlot, int(__cdecl *)(const char *, va_list)>("vprintf")(format, arguments);
    va_end(arguments);
    return result;
}

Slot vprintfSlot{"vprintf", Row::Output};
int __cdecl observedVprintf(const char *format, va_list arguments) {
    // The arguments already come as a va_list here, so the original itself can be called and no
    // companion is needed.
    wrote(vprintfSlot, quotedFormat(format), Channel::StandardOutput, activity::formatted(format, arguments));
    return original<int(__cdecl *)(const char *, va_list)>(vprintfSlot)(format, arguments);
}

Slot fprintfSlot{"fprintf", Row::Output};
int __cdecl observedFprintf(FILE *stream, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    wrote(fprintfSlot, "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)", channelOf(stream),
          activity::formatted(format, arguments));
    // The same detour as for printf, through vfprintf and with the stream passed along.
    const int result = beside<fprintfSlot, int(__cdecl *)(FILE *, const char *, va_list)>("vfprintf")(
        stream, format, arguments);
    va_end(arguments);
    return result;
}

Slot vfprintfSlot{"vfprintf", Row::Output};
int __cdecl observedVfprintf(FILE *stream, const char *format, va_list arguments) {
    wrote(vfprintfSlot, "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)", channelOf(stream),
          activity::formatted(format, arguments));
    return original<int(__cdecl *)(FILE *, const char *, va_list)>(vfprintfSlot)(stream, format, arguments);
}

// The universal C runtime's one formatted output function.
Slot commonVfprintfSlot{"__stdio_common_vfprintf", Row::Output};
// With the universal runtime, printf and fprintf are inline wrappers in its headers, so this is
// the name a library imports for them. The options and the locale go on to the original untouched;
// the recorded text is made from the format and arguments alone.
int __cdecl observedCommonVfprintf(unsigned long long options, FILE *stream, const char *format,
                                   _locale_t locale, va_list arguments) {
    wrote(commonVfprintfSlot, "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)",
          channelOf(stream), activity::formatted(format, arguments));
    return original<int(__cdecl *)(unsigned long long, FILE *, const char *, _locale_t, va_list)>(
        commonVfprintfSlot)(options, stream, format, locale, arguments);
}

Slot putsSlot{"puts", Row::Output};
int __cdecl observedPuts(const char *text) {
    // Unlike fputs, puts ends the line itself, so "done" is recorded as "done" and a newline. The
    // null check comes first because a string cannot be built from a null pointer.
    wrote(putsSlot, "(" + activity::quoted(text) + ")", Channel::StandardOutput,
          text == nullptr ? std::string() : std::string(text) + "\n");
    return original<int(__cdecl *)(const char *)>(putsSlot)(text);
}

Slot fputsSlot{"fputs", Row::Output};
int __cdecl observedFputs(const char *text, FILE *stream) {
    // No newline is added here: fputs writes the text just as it is.
    wrote(fputsSlot, "(" + activity::quoted(text) + ", " + nameOf(stream) + ")", channelOf(stream),
          text == nullptr ? std::string() : std::string(text));
    return original<int(__cdecl *)(const char *, FILE *)>(fputsSlot)(text, stream);
}

Slot fwriteSlot{"fwrite", Row::Output};
size_t __cdecl observedFwrite(const void *data, size_t size, size_t count, FILE *stream) {
    // The arguments tell the full amount, 10 items of 4 bytes as 40 bytes, even where the recorded
    // data is cut short by bytes.
    wrote(fwriteSlot, "(" + std::to_string(size * count) + " bytes, " + nameOf(stream) + ")",
          channelOf(stream), bytes(data, size * count));
    return original<size_t(__cdecl *)(const void *, size_t, size_t, FILE *)>(fwriteSlot)(data, size, count,
                                                                                         stream);
}

// fputc and putc: one character to a stream (which character, the bytes
// written tell).
template <Slot &slot>
int __cdecl observedPutOne(int character, FILE *stream) {
    // The runtime writes the character as one byte, so the recorded value is narrowed in the same
    // way: 0x141 is written as 0x41, the letter A.
    wrote(slot, "(" + nameOf(stream) + ")", channelOf(stream), std::string(1, static_cast<char>(character)));
    return original<int(__cdecl *)(int, FILE *)>(slot)(character, stream);
}
// Two slots, and so two instances of the observer: each calls its own original and is noted under
// its own name.
Slot fputcSlot{"fputc", Row::Output};
Slot putcSlot{"putc", Row::Output};

Slot putcharSlot{"putchar", Row::Output};
int __cdecl observedPutchar(int character) {
    // The character is left out of the arguments, as for fputc: the recorded output holds it.
    wrote(putcharSlot, "()", Channel::StandardOutput, std::string(1, static_cast<char>(character)));
    return original<int(__cdecl *)(int)>(putcharSlot)(character);
}

Slot writeSlot{"_write", Row::Output};
int __cdecl observedWrite(int descriptor, const void *data, unsigned size) {
    // Here the first argument is a descriptor number, so the overload of channelOf for integers
    // picks the channel.
    wrote(writeSlot, "(" + std::to_string(descriptor) + ", " + std::to_string(size) + " bytes)",
          channelOf(descriptor), bytes(data, size));
    return original<int(__cdecl *)(int, const void *, unsigned)>(writeSlot)(descriptor, data, size);
}

Slot perrorSlot{"perror", Row::Output};
void __cdecl observedPerror(const char *text) {
    // Records the caller's own text; the runtime adds the message for the current error when it
    // prints.
    wrote(perrorSlot, "(" + activity::quoted(text) + ")", Channel::StandardError,
          text == nullptr ? std::string() : std::string(text));
    original<void(__cdecl *)(const char *)>(perrorSlot)(text);
}

Slot writeFileSlot{"WriteFile", Row::Output};
BOOL WINAPI observedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                              LPOVERLAPPED overlapped) {
    // Any handle may come here, a file or a pipe as well as a standard one; those that are not
    // standard output or error are recorded as Other.
    wrote(writeFileSlot, "(" + std::to_string(size) + " bytes)", channelOf(file), bytes(data, size));
    return original<BOOL(WINAPI *)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)>(writeFileSlot)(
        file, data, size, written, overlapped);
}

Slot writeConsoleASlot{"WriteConsoleA", Row::Output};
BOOL WINAPI observedWriteConsoleA(HANDLE console, const VOID *text, DWORD count, LPDWORD written,
                                  LPVOID reserved) {
    // The count is in characters, which in this form of the call are single bytes, so it also
    // serves as the size to copy.
    wrote(writeConsoleASlot, "(" + std::to_string(count) + " characters)", channelOf(console),
          bytes(text, count));
    return original<BOOL(WINAPI *)(HANDLE, const VOID *, DWORD, LPDWORD, LPVOID)>(writeConsoleASlot)(
        console, text, count, written, reserved);
}

Slot writeConsoleWSlot{"WriteConsoleW", Row::Output};
BOOL WINAPI observedWriteConsoleW(HANDLE console, const VOID *text, DWORD count, LPDWORD written,
                                  LPVOID reserved) {
    // The console call takes a count and needs no terminator, whereas narrowed reads up to one.
    // Copying exactly that many characters into a wstring supplies it.
    wrote(writeConsoleWSlot, "(" + std::to_string(count) + " characters)", channelOf(console),
          narrowed(std::wstring(static_cast<const wchar_t *>(text), count).c_str()));
    return original<BOOL(WINAPI *)(HANDLE, const VOID *, DWORD, LPDWORD, LPVOID)>(writeConsoleWSlot)(
        console, text, count, written, reserved);
}

Slot debugStringASlot{"OutputDebugStringA", Row::Output};
void WINAPI observedOutputDebugStringA(LPCSTR text) {
    // Text for a debugger reaches neither standard stream, hence Other.
    wrote(debugStringASlot, "(" + activity::quoted(text) + ")", Channel::Other,
          text == nullptr ? std::string() : std::string(text));
    original<void(WINAPI *)(LPCSTR)>(debugStringASlot)(text);
}

Slot debugStringWSlot{"OutputDebugStringW", Row::Output};
void WINAPI observedOutputDebugStringW(LPCWSTR text) {
    // The recorded output is turned into UTF-8 by narrowed, so that wide and narrow text end up in
    // the same form.
    wrote(debugStringWSlot, "(" + described(text) + ")", Channel::Other,
          text == nullptr ? std::string() : narrowed(text));
    original<void(WINAPI *)(LPCWSTR)>(debugStringWSlot)(text);
}

}  // namespace

// The list serves more than one C runtime: a name that the library neither imports nor looks up is
// simply never matched, and its slot stays without an original. As in memory, the casts hide any
// mismatch between an observer's signature and that of the function it stands in for.
std::vector<Replacement> output() {
    return {
        {&printfSlot, reinterpret_cast<void *>(&observedPrintf)},
        {&vprintfSlot, reinterpret_cast<void *>(&observedVprintf)},
        {&fprintfSlot, reinterpret_cast<void *>(&observedFprintf)},
        {&vfprintfSlot, reinterpret_cast<void *>(&observedVfprintf)},
        {&commonVfprintfSlot, reinterpret_cast<void *>(&observedCommonVfprintf)},
        {&putsSlot, reinterpret_cast<void *>(&observedPuts)},
        {&fputsSlot, reinterpret_cast<void *>(&observedFputs)},
        {&fwriteSlot, reinterpret_cast<void *>(&observedFwrite)},
        {&fputcSlot, reinterpret_cast<void *>(&observedPutOne<fputcSlot>)},
        {&putcSlot, reinterpret_cast<void *>(&observedPutOne<putcSlot>)},
        {&putcharSlot, reinterpret_cast<void *>(&observedPutchar)},
        {&writeSlot, reinterpret_cast<void *>(&observedWrite)},
        {&perrorSlot, reinterpret_cast<void *>(&observedPerror)},
        {&writeFileSlot, reinterpret_cast<void *>(&observedWriteFile)},
        {&writeConsoleASlot, reinterpret_cast<void *>(&observedWriteConsoleA)},
        {&writeConsoleWSlot, reinterpret_cast<void *>(&observedWriteConsoleW)},
        {&debugStringASlot, reinterpret_cast<void *>(&observedOutputDebugStringA)},
        {&debugStringWSlot, reinterpret_cast<void *>(&observedOutputDebugStringW)},
    };
}

}  // namespace dorvelnix::observers::replaced
