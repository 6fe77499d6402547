// Output: the C library's ways of writing to a descriptor, a stream or the
// system log. (What reaches standard output and standard error by any other
// way, a direct system call say, the output capture sees.)

#include <stdarg.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "conformance/observers/linux/attribution.h"
#include "conformance/observers/linux/next.h"

namespace {

using dorvelnix::observers::Row;
using dorvelnix::observers::activity::Channel;
using dorvelnix::observers::activity::kMostOutputBytes;
using dorvelnix::observers::interposed::forPlugin;
using dorvelnix::observers::next::Next;
namespace activity = dorvelnix::observers::activity;

// The match is on the descriptor's number alone: 1 gives StandardOutput, 2 gives StandardError,
// and 7 gives Other, even if 7 is a duplicate of 1. Nothing is asked of the system, so a closed or
// invalid descriptor gets an answer as well.
Channel channelOf(int descriptor) {
    return descriptor == STDOUT_FILENO   ? Channel::StandardOutput
           : descriptor == STDERR_FILENO ? Channel::StandardError
                                         : Channel::Other;
}

// Streams are told apart by pointer, so a stream made with fdopen on descriptor 1 counts as Other
// although it writes to the same place. The stream is not dereferenced, which lets a null one
// through as Other.
Channel channelOf(FILE *stream) {
    return stream == stdout   ? Channel::StandardOutput
           : stream == stderr ? Channel::StandardError
                              : Channel::Other;
}

// Follows the same pointer comparison as channelOf, so the name in the row and the channel of the
// bytes agree.
std::string nameOf(FILE *stream) {
    return stream == stdout ? "stdout" : stream == stderr ? "stderr" : "a stream";
}

// Copies at most kMostOutputBytes, so a huge write does not cost a huge copy. The null test comes
// first because building a std::string from a null pointer and a size above zero is undefined,
// while the wrapped call may report such a pointer as an ordinary error.
std::string bytes(const void *data, std::size_t size) {
    return data == nullptr ? std::string()
                           : std::string(static_cast<const char *>(data), std::min(size, kMostOutputBytes));
}

// Joins scattered pieces in the order the call would write them: pieces of 3 and 4 bytes give one
// string of 7.
std::string bytes(const iovec *pieces, int count) {
    std::string gathered;
    // The cap is tested before a piece is added, and the piece is itself cut to kMostOutputBytes,
    // so the result stays below twice that limit. A null array or a count of zero or less skips
    // the loop and gives an empty string.
    for (int i = 0; pieces != nullptr && i < count && gathered.size() < kMostOutputBytes; ++i) {
        gathered += bytes(pieces[i].iov_base, pieces[i].iov_len);
    }
    return gathered;
}

// The common end of the recording path: one observed call leaves a row with its name and
// arguments, then its bytes on a channel. The wrappers call this before they forward, so what is
// noted is what the caller asked to write; a short or failed write is noted in the same way.
void wrote(const char *function, std::string arguments, Channel channel, const std::string &written) {
    activity::note(Row::Output, function, std::move(arguments));
    activity::noteOutput(channel, written);
}

// For write(1, "hello", 5) this gives "(1, 5 bytes)". The content stays out of the row because
// wrote passes it on separately.
std::string described(int descriptor, std::size_t size) {
    return "(" + std::to_string(descriptor) + ", " + std::to_string(size) + " bytes)";
}

// The variable arguments appear as a literal "...", since their values are already worked into the
// formatted text that goes to noteOutput.
std::string described(const char *format) { return "(" + activity::quoted(format) + ", ...)"; }

}  // namespace

extern "C" {

// --- Descriptors ---

ssize_t observedWrite(int descriptor, const void *data, size_t size) __asm__("write");
// The assembler label on the declaration gives this function the symbol name write, so calls bound
// to that name arrive here, while the C++ name avoids a clash with the declaration in unistd.h.
// The label needs a declaration of its own because GCC does not accept one on a definition.
ssize_t observedWrite(int descriptor, const void *data, size_t size) {
    // Next has a constexpr constructor, so this static is constant-initialised and the wrapper
    // does not depend on other initialisers having run. Threads that race on the first call may
    // both do the lookup, but they store the same pointer.
    static Next<ssize_t (*)(int, const void *, size_t)> next{"write"};
    // The return address points into the code that called write, and forPlugin decides by it. It
    // has to be read in the wrapper itself: one call deeper it would point into this file.
    if (forPlugin(__builtin_return_address(0))) {
        wrote("write", described(descriptor, size), channelOf(descriptor), bytes(data, size));
    }
    // Forwarding happens whether or not the call was noted, with the arguments untouched, so the
    // caller gets the real result. Calling write by name here would come straight back to this
    // wrapper.
    return next.get()(descriptor, data, size);
}

// The pieces are gathered once and serve twice, for the size in the row and for the output. That
// size is the gathered length, which stops growing when the cap in bytes is reached, while the
// forwarded call still gets the whole array.
ssize_t observedWritev(int descriptor, const iovec *pieces, int count) __asm__("writev");
ssize_t observedWritev(int descriptor, const iovec *pieces, int count) {
    static Next<ssize_t (*)(int, const iovec *, int)> next{"writev"};
    if (forPlugin(__builtin_return_address(0))) {
        const std::string gathered = bytes(pieces, count);
        wrote("writev", described(descriptor, gathered.size()), channelOf(descriptor), gathered);
    }
    return next.get()(descriptor, pieces, count);
}

// The offset goes to the real function but not into the row, so two pwrite calls that differ only
// in position leave equal records.
ssize_t observedPwrite(int descriptor, const void *data, size_t size, off_t offset) __asm__("pwrite");
ssize_t observedPwrite(int descriptor, const void *data, size_t size, off_t offset) {
    static Next<ssize_t (*)(int, const void *, size_t, off_t)> next{"pwrite"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("pwrite", described(descriptor, size), channelOf(descriptor), bytes(data, size));
    }
    return next.get()(descriptor, data, size, offset);
}

// A separate symbol needs a separate wrapper: glibc's headers direct pwrite to pwrite64 in code
// built with _FILE_OFFSET_BITS=64, and such a call would pass the wrapper above by.
ssize_t observedPwrite64(int descriptor, const void *data, size_t size, off64_t offset) __asm__("pwrite64");
ssize_t observedPwrite64(int descriptor, const void *data, size_t size, off64_t offset) {
    static Next<ssize_t (*)(int, const void *, size_t, off64_t)> next{"pwrite64"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("pwrite64", described(descriptor, size), channelOf(descriptor), bytes(data, size));
    }
    return next.get()(descriptor, data, size, offset);
}

// Combines the two cases above: the bytes are gathered as for writev, and the offset is forwarded
// without being noted.
ssize_t observedPwritev(int descriptor, const iovec *pieces, int count, off_t offset) __asm__("pwritev");
ssize_t observedPwritev(int descriptor, const iovec *pieces, int count, off_t offset) {
    static Next<ssize_t (*)(int, const iovec *, int, off_t)> next{"pwritev"};
    if (forPlugin(__builtin_return_address(0))) {
        const std::string gathered = bytes(pieces, count);
        wrote("pwritev", described(descriptor, gathered.size()), channelOf(descriptor), gathered);
    }
    return next.get()(descriptor, pieces, count, offset);
}

// Socket calls are filed under Other whatever the number, so send on descriptor 1 is not counted
// as standard output, unlike write on the same descriptor.
ssize_t observedSend(int socket, const void *data, size_t size, int flags) __asm__("send");
ssize_t observedSend(int socket, const void *data, size_t size, int flags) {
    static Next<ssize_t (*)(int, const void *, size_t, int)> next{"send"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("send", described(socket, size), Channel::Other, bytes(data, size));
    }
    return next.get()(socket, data, size, flags);
}

// The destination address and its length are passed on but not recorded; in the row a sendto
// differs from a send by its function name alone.
ssize_t observedSendto(int socket, const void *data, size_t size, int flags, const sockaddr *to,
                       socklen_t length) __asm__("sendto");
ssize_t observedSendto(int socket, const void *data, size_t size, int flags, const sockaddr *to,
                       socklen_t length) {
    static Next<ssize_t (*)(int, const void *, size_t, int, const sockaddr *, socklen_t)> next{"sendto"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("sendto", described(socket, size), Channel::Other, bytes(data, size));
    }
    return next.get()(socket, data, size, flags, to, length);
}

// The data hangs off the message header, so the header must be tested for null before msg_iov is
// read. A null message is noted as 0 bytes and still forwarded. Control data and the address in
// the header are not recorded.
ssize_t observedSendmsg(int socket, const msghdr *message, int flags) __asm__("sendmsg");
ssize_t observedSendmsg(int socket, const msghdr *message, int flags) {
    static Next<ssize_t (*)(int, const msghdr *, int)> next{"sendmsg"};
    if (forPlugin(__builtin_return_address(0))) {
        // msg_iovlen is a size_t in glibc's header, while bytes counts with an int, hence the
        // cast.
        const std::string gathered = message == nullptr
                                         ? std::string()
                                         : bytes(message->msg_iov, static_cast<int>(message->msg_iovlen));
        wrote("sendmsg", described(socket, gathered.size()), Channel::Other, gathered);
    }
    return next.get()(socket, message, flags);
}

// --- Formatted ---

int observedVprintf(const char *format, va_list arguments) __asm__("vprintf");
// There is no descriptor or stream argument to inspect, so the channel is fixed to StandardOutput.
int observedVprintf(const char *format, va_list arguments) {
    static Next<int (*)(const char *, va_list)> next{"vprintf"};
    if (forPlugin(__builtin_return_address(0))) {
        // The same va_list is used again by the forwarded call below. Where va_list is an array
        // type, as on x86-64, a callee that advances it advances it for this function too, so the
        // forwarding relies on formatted leaving it where it was.
        wrote("vprintf", described(format), Channel::StandardOutput, activity::formatted(format, arguments));
    }
    return next.get()(format, arguments);
}

// A variadic function cannot hand its "..." to another one, so this wrapper collects the arguments
// in a va_list and forwards to vprintf, as the other variadic wrappers below do with their v
// forms. The row still says printf, the name the caller used.
int observedPrintf(const char *format, ...) __asm__("printf");
int observedPrintf(const char *format, ...) {
    // The lookup starts after the program's own definitions and so finds the library's vprintf,
    // not observedVprintf. Otherwise one printf would pass through two wrappers.
    static Next<int (*)(const char *, va_list)> next{"vprintf"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("printf", described(format), Channel::StandardOutput, activity::formatted(format, arguments));
    }
    // The result is kept in a variable because va_end has to run after the forwarded call has read
    // the arguments and before the return.
    const int result = next.get()(format, arguments);
    va_end(arguments);
    return result;
}

// The row is put together here because described(format) has no place for a destination.
// vfprintf(stderr, "x") is noted with stderr in its arguments and StandardError as its channel.
int observedVfprintf(FILE *stream, const char *format, va_list arguments) __asm__("vfprintf");
int observedVfprintf(FILE *stream, const char *format, va_list arguments) {
    static Next<int (*)(FILE *, const char *, va_list)> next{"vfprintf"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vfprintf", "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)",
              channelOf(stream), activity::formatted(format, arguments));
    }
    return next.get()(stream, format, arguments);
}

// Stream, format and result are handled as in observedVfprintf, but with a va_list opened and
// closed here. Forwarding to vfprintf leaves the buffering and the return value to the library.
int observedFprintf(FILE *stream, const char *format, ...) __asm__("fprintf");
int observedFprintf(FILE *stream, const char *format, ...) {
    static Next<int (*)(FILE *, const char *, va_list)> next{"vfprintf"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("fprintf", "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)", channelOf(stream),
              activity::formatted(format, arguments));
    }
    const int result = next.get()(stream, format, arguments);
    va_end(arguments);
    return result;
}

// The target is a descriptor, so the channel comes from its number: 2 is StandardError, while a
// log file open on 5 is Other and shows up in the row as 5.
int observedVdprintf(int descriptor, const char *format, va_list arguments) __asm__("vdprintf");
int observedVdprintf(int descriptor, const char *format, va_list arguments) {
    static Next<int (*)(int, const char *, va_list)> next{"vdprintf"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vdprintf", "(" + std::to_string(descriptor) + ", " + activity::quoted(format) + ", ...)",
              channelOf(descriptor), activity::formatted(format, arguments));
    }
    return next.get()(descriptor, format, arguments);
}

// Relies on vdprintf for the real work; the va_list lives from va_start to va_end around both the
// noting and the forwarding.
int observedDprintf(int descriptor, const char *format, ...) __asm__("dprintf");
int observedDprintf(int descriptor, const char *format, ...) {
    static Next<int (*)(int, const char *, va_list)> next{"vdprintf"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("dprintf", "(" + std::to_string(descriptor) + ", " + activity::quoted(format) + ", ...)",
              channelOf(descriptor), activity::formatted(format, arguments));
    }
    const int result = next.get()(descriptor, format, arguments);
    va_end(arguments);
    return result;
}

// The checked forms a fortified build calls instead.

int observedVprintfChk(int flag, const char *format, va_list arguments) __asm__("__vprintf_chk");
// Fortified code carries an extra flag that switches on the library's format checks. The flag is
// forwarded to the checked function, not dropped in favour of plain vprintf, so those checks stay
// in force.
int observedVprintfChk(int flag, const char *format, va_list arguments) {
    static Next<int (*)(int, const char *, va_list)> next{"__vprintf_chk"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("__vprintf_chk", described(format), Channel::StandardOutput,
              activity::formatted(format, arguments));
    }
    return next.get()(flag, format, arguments);
}

// Noted as printf, the name written in the caller's source, so a fortified and an ordinary build
// of the same call give the same row.
int observedPrintfChk(int flag, const char *format, ...) __asm__("__printf_chk");
int observedPrintfChk(int flag, const char *format, ...) {
    static Next<int (*)(int, const char *, va_list)> next{"__vprintf_chk"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("printf", described(format), Channel::StandardOutput, activity::formatted(format, arguments));
    }
    const int result = next.get()(flag, format, arguments);
    va_end(arguments);
    return result;
}

// The flag stands between the stream and the format. The function type given to Next must repeat
// this order exactly, because the pointer from dlsym is cast to it with no check by the compiler.
int observedVfprintfChk(FILE *stream, int flag, const char *format,
                        va_list arguments) __asm__("__vfprintf_chk");
int observedVfprintfChk(FILE *stream, int flag, const char *format, va_list arguments) {
    static Next<int (*)(FILE *, int, const char *, va_list)> next{"__vfprintf_chk"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vfprintf", "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)",
              channelOf(stream), activity::formatted(format, arguments));
    }
    return next.get()(stream, flag, format, arguments);
}

// Forwards to the checked v form with the caller's flag, and notes the call under its plain name
// fprintf.
int observedFprintfChk(FILE *stream, int flag, const char *format, ...) __asm__("__fprintf_chk");
int observedFprintfChk(FILE *stream, int flag, const char *format, ...) {
    static Next<int (*)(FILE *, int, const char *, va_list)> next{"__vfprintf_chk"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("fprintf", "(" + nameOf(stream) + ", " + activity::quoted(format) + ", ...)", channelOf(stream),
              activity::formatted(format, arguments));
    }
    const int result = next.get()(stream, flag, format, arguments);
    va_end(arguments);
    return result;
}

// Same position for the flag as in the stream version, after the destination. Here the destination
// is a descriptor, and the two neighbouring ints could be swapped without a compile error.
int observedVdprintfChk(int descriptor, int flag, const char *format,
                        va_list arguments) __asm__("__vdprintf_chk");
int observedVdprintfChk(int descriptor, int flag, const char *format, va_list arguments) {
    static Next<int (*)(int, int, const char *, va_list)> next{"__vdprintf_chk"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vdprintf", "(" + std::to_string(descriptor) + ", " + activity::quoted(format) + ", ...)",
              channelOf(descriptor), activity::formatted(format, arguments));
    }
    return next.get()(descriptor, flag, format, arguments);
}

// The flag does not appear in the row, which reads exactly as one from observedDprintf would.
int observedDprintfChk(int descriptor, int flag, const char *format, ...) __asm__("__dprintf_chk");
int observedDprintfChk(int descriptor, int flag, const char *format, ...) {
    static Next<int (*)(int, int, const char *, va_list)> next{"__vdprintf_chk"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("dprintf", "(" + std::to_string(descriptor) + ", " + activity::quoted(format) + ", ...)",
              channelOf(descriptor), activity::formatted(format, arguments));
    }
    const int result = next.get()(descriptor, flag, format, arguments);
    va_end(arguments);
    return result;
}

// --- Streams, unformatted ---

int observedPuts(const char *text) __asm__("puts");
int observedPuts(const char *text) {
    static Next<int (*)(const char *)> next{"puts"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("puts", "(" + activity::quoted(text) + ")", Channel::StandardOutput,
              text == nullptr ? std::string() : std::string(text) + "\n");
    }
    return next.get()(text);
}

// Unlike puts, fputs writes the text as it stands, so no newline is added to the noted bytes.
int observedFputs(const char *text, FILE *stream) __asm__("fputs");
int observedFputs(const char *text, FILE *stream) {
    static Next<int (*)(const char *, FILE *)> next{"fputs"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("fputs", "(" + activity::quoted(text) + ", " + nameOf(stream) + ")", channelOf(stream),
              text == nullptr ? std::string() : std::string(text));
    }
    return next.get()(text, stream);
}

// The lookup waits for the first call. If the C library lacks this GNU extension, lookUp aborts
// when somebody calls it, not at program start.
int observedFputsUnlocked(const char *text, FILE *stream) __asm__("fputs_unlocked");
int observedFputsUnlocked(const char *text, FILE *stream) {
    static Next<int (*)(const char *, FILE *)> next{"fputs_unlocked"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("fputs_unlocked", "(" + activity::quoted(text) + ", " + nameOf(stream) + ")", channelOf(stream),
              text == nullptr ? std::string() : std::string(text));
    }
    return next.get()(text, stream);
}

// The arguments are elements, the record is bytes: fwrite(data, 4, 3, stream) is noted as 12
// bytes, while the value returned to the caller stays the library's count of elements, 3 on
// success.
size_t observedFwrite(const void *data, size_t size, size_t count, FILE *stream) __asm__("fwrite");
size_t observedFwrite(const void *data, size_t size, size_t count, FILE *stream) {
    static Next<size_t (*)(const void *, size_t, size_t, FILE *)> next{"fwrite"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("fwrite", "(" + std::to_string(size * count) + " bytes, " + nameOf(stream) + ")",
              channelOf(stream), bytes(data, size * count));
    }
    return next.get()(data, size, count, stream);
}

// The caller of the unlocked form is responsible for locking the stream, so the call must be
// forwarded to fwrite_unlocked itself to keep that behaviour.
size_t observedFwriteUnlocked(const void *data, size_t size, size_t count,
                              FILE *stream) __asm__("fwrite_unlocked");
size_t observedFwriteUnlocked(const void *data, size_t size, size_t count, FILE *stream) {
    static Next<size_t (*)(const void *, size_t, size_t, FILE *)> next{"fwrite_unlocked"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("fwrite_unlocked", "(" + std::to_string(size * count) + " bytes, " + nameOf(stream) + ")",
              channelOf(stream), bytes(data, size * count));
    }
    return next.get()(data, size, count, stream);
}

}  // extern "C"

namespace {

// putchar and its kin: one character to a stream (which character, the
// bytes written tell).
template <typename Function>
int putOne(Next<Function> &next, const char *function, const void *caller, int character, FILE *stream) {
    if (forPlugin(caller)) {
        // The cast keeps the low byte, which is what the stdio functions write as well: 321 is 256
        // + 65 and is noted as the single byte 65, "A". Building the string with a length of 1
        // also keeps a zero byte, which a C string would lose.
        wrote(function, "(" + nameOf(stream) + ")", channelOf(stream),
              std::string(1, static_cast<char>(character)));
    }
    // The choice is made at compile time from the type of the forwarded function. An ordinary if
    // would not compile, because each instantiation would also contain a call with the wrong
    // number of arguments.
    if constexpr (std::is_same_v<Function, int (*)(int)>) {
        return next.get()(character);
    } else {
        return next.get()(character, stream);
    }
}

}  // namespace

extern "C" {

// putchar takes no stream, so stdout is passed to putOne for the record; the one-argument branch
// there leaves it out of the forwarded call.
int observedPutchar(int character) __asm__("putchar");
int observedPutchar(int character) {
    static Next<int (*)(int)> next{"putchar"};
    return putOne(next, "putchar", __builtin_return_address(0), character, stdout);
}

// Has a Next of its own, so a call without locking is not turned into the locking putchar.
int observedPutcharUnlocked(int character) __asm__("putchar_unlocked");
int observedPutcharUnlocked(int character) {
    static Next<int (*)(int)> next{"putchar_unlocked"};
    return putOne(next, "putchar_unlocked", __builtin_return_address(0), character, stdout);
}

// The two-argument type of Next selects the branch of putOne that forwards the stream, and that
// stream also decides the channel.
int observedFputc(int character, FILE *stream) __asm__("fputc");
int observedFputc(int character, FILE *stream) {
    static Next<int (*)(int, FILE *)> next{"fputc"};
    return putOne(next, "fputc", __builtin_return_address(0), character, stream);
}

int observedFputcUnlocked(int character, FILE *stream) __asm__("fputc_unlocked");
int observedFputcUnlocked(int character, FILE *stream) {
    static Next<int (*)(int, FILE *)> next{"fputc_unlocked"};
    return putOne(next, "fputc_unlocked", __builtin_return_address(0), character, stream);
}

// putc may be a macro in stdio.h. The wrapper's own C++ name with the label keeps the definition
// clear of that, and the string "putc" is not subject to macro expansion.
int observedPutc(int character, FILE *stream) __asm__("putc");
int observedPutc(int character, FILE *stream) {
    static Next<int (*)(int, FILE *)> next{"putc"};
    return putOne(next, "putc", __builtin_return_address(0), character, stream);
}

int observedPutcUnlocked(int character, FILE *stream) __asm__("putc_unlocked");
int observedPutcUnlocked(int character, FILE *stream) {
    static Next<int (*)(int, FILE *)> next{"putc_unlocked"};
    return putOne(next, "putc_unlocked", __builtin_return_address(0), character, stream);
}

// Older glibc headers define putc as a macro for _IO_putc, so code built with them arrives under
// this symbol. It is noted as putc, the name in the source, but forwarded to the symbol that was
// called.
int observedIoPutc(int character, FILE *stream) __asm__("_IO_putc");
int observedIoPutc(int character, FILE *stream) {
    static Next<int (*)(int, FILE *)> next{"_IO_putc"};
    return putOne(next, "putc", __builtin_return_address(0), character, stream);
}

// The noted bytes are the caller's prefix alone. The separator, the text for errno and the newline
// are added by the library when it prints, and do not pass through here.
void observedPerror(const char *text) __asm__("perror");
void observedPerror(const char *text) {
    static Next<void (*)(const char *)> next{"perror"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("perror", "(" + activity::quoted(text) + ")", Channel::StandardError,
              text == nullptr ? std::string() : std::string(text));
    }
    next.get()(text);
}

// --- Messages: the system log, warn and err ---

void observedVsyslog(int priority, const char *format, va_list arguments) __asm__("vsyslog");
void observedVsyslog(int priority, const char *format, va_list arguments) {
    static Next<void (*)(int, const char *, va_list)> next{"vsyslog"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vsyslog", described(format), Channel::Other, activity::formatted(format, arguments));
    }
    next.get()(priority, format, arguments);
}

// Forwards to vsyslog for the same reason that printf forwards to vprintf. There is no result to
// keep, so va_end simply follows the call.
void observedSyslog(int priority, const char *format, ...) __asm__("syslog");
void observedSyslog(int priority, const char *format, ...) {
    static Next<void (*)(int, const char *, va_list)> next{"vsyslog"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("syslog", described(format), Channel::Other, activity::formatted(format, arguments));
    }
    next.get()(priority, format, arguments);
    va_end(arguments);
}

// Here the flag comes second, after the priority. Both are ints, so the compiler would not notice
// if they changed places in the forwarded call.
void observedVsyslogChk(int priority, int flag, const char *format,
                        va_list arguments) __asm__("__vsyslog_chk");
void observedVsyslogChk(int priority, int flag, const char *format, va_list arguments) {
    static Next<void (*)(int, int, const char *, va_list)> next{"__vsyslog_chk"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vsyslog", described(format), Channel::Other, activity::formatted(format, arguments));
    }
    next.get()(priority, flag, format, arguments);
}

// Recorded as syslog without the flag, while the flag itself travels on to __vsyslog_chk.
void observedSyslogChk(int priority, int flag, const char *format, ...) __asm__("__syslog_chk");
void observedSyslogChk(int priority, int flag, const char *format, ...) {
    static Next<void (*)(int, int, const char *, va_list)> next{"__vsyslog_chk"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("syslog", described(format), Channel::Other, activity::formatted(format, arguments));
    }
    next.get()(priority, flag, format, arguments);
    va_end(arguments);
}

// The warn family writes to standard error, so the channel is fixed. The formatter sees just the
// format and its arguments; the program name and the errno text that vwarn prints around the
// message are added by the library.
void observedVwarn(const char *format, va_list arguments) __asm__("vwarn");
void observedVwarn(const char *format, va_list arguments) {
    static Next<void (*)(const char *, va_list)> next{"vwarn"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vwarn", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(format, arguments);
}

// Must forward to vwarn and not to vwarnx: the two differ in whether the text for errno is
// appended.
void observedWarn(const char *format, ...) __asm__("warn");
void observedWarn(const char *format, ...) {
    static Next<void (*)(const char *, va_list)> next{"vwarn"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("warn", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(format, arguments);
    va_end(arguments);
}

// The x form prints no errno text, but still puts the program name in front of the message and a
// newline after it.
void observedVwarnx(const char *format, va_list arguments) __asm__("vwarnx");
void observedVwarnx(const char *format, va_list arguments) {
    static Next<void (*)(const char *, va_list)> next{"vwarnx"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("vwarnx", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(format, arguments);
}

// Pairs with vwarnx as warn pairs with vwarn, and is noted under its own name.
void observedWarnx(const char *format, ...) __asm__("warnx");
void observedWarnx(const char *format, ...) {
    static Next<void (*)(const char *, va_list)> next{"vwarnx"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("warnx", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(format, arguments);
    va_end(arguments);
}

// The real verr ends the process, so the call has to be noted before it is forwarded; nothing
// placed after the forwarding would run.
[[noreturn]] void observedVerr(int status, const char *format, va_list arguments) __asm__("verr");
[[noreturn]] void observedVerr(int status, const char *format, va_list arguments) {
    static Next<void (*)(int, const char *, va_list)> next{"verr"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("verr", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(status, format, arguments);
    // The function type held by Next does not say noreturn, so to the compiler the call above
    // could come back. Ending in _exit keeps this function's own noreturn promise, since returning
    // from such a function is undefined.
    _exit(status);  // not reached: verr does not return
}

// There is no va_end, unlike in warn: control does not come back from verr to reach one.
[[noreturn]] void observedErr(int status, const char *format, ...) __asm__("err");
[[noreturn]] void observedErr(int status, const char *format, ...) {
    static Next<void (*)(int, const char *, va_list)> next{"verr"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("err", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(status, format, arguments);
    _exit(status);  // not reached: verr does not return
}

// Differs from observedVerr in the function it forwards to, and with it in the errno text, which
// verrx does not print. The status is handed on unchanged and becomes the exit status of the
// process.
[[noreturn]] void observedVerrx(int status, const char *format, va_list arguments) __asm__("verrx");
[[noreturn]] void observedVerrx(int status, const char *format, va_list arguments) {
    static Next<void (*)(int, const char *, va_list)> next{"verrx"};
    if (forPlugin(__builtin_return_address(0))) {
        wrote("verrx", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(status, format, arguments);
    _exit(status);  // not reached: verrx does not return
}

// The last of the variadic forms: it opens a va_list, notes the message as errx, and lets verrx
// print it and exit with the caller's status.
[[noreturn]] void observedErrx(int status, const char *format, ...) __asm__("errx");
[[noreturn]] void observedErrx(int status, const char *format, ...) {
    static Next<void (*)(int, const char *, va_list)> next{"verrx"};
    va_list arguments;
    va_start(arguments, format);
    if (forPlugin(__builtin_return_address(0))) {
        wrote("errx", described(format), Channel::StandardError, activity::formatted(format, arguments));
    }
    next.get()(status, format, arguments);
    _exit(status);  // not reached: verrx does not return
}

}  // extern "C"
