#include "host/console/console.h"

namespace dorvelnix::host {
namespace {

constexpr char kEndOfLine[] = "\n";
constexpr char kEraseMark[] = "\b \b";

// The standard console once it exists, for handlers.
std::atomic<Console *> standardConsole{nullptr};

const char *streamName(Stream stream) {
    return stream == Stream::Output ? "standard output" : "standard error";
}

}  // namespace

Console &Console::standard() {
    static Console console(ConsoleStream::standard(Stream::Output), ConsoleStream::standard(Stream::Errors));
    standardConsole = &console;
    return console;
}

Console::Console(std::unique_ptr<ConsoleStream> output, std::unique_ptr<ConsoleStream> errors)
    : output_(std::move(output)),
      errors_(std::move(errors)),
      sameTerminal_(output_->sharesTerminalWith(*errors_)) {}

Console::~Console() {
    Console *self = this;
    standardConsole.compare_exchange_strong(self, nullptr);
}

bool Console::put(Stream stream, std::string_view text) {
    std::string error;
    if ((stream == Stream::Output ? *output_ : *errors_).write(text, error)) {
        return true;
    }
    if (failure_.empty()) {
        failure_ = std::string("cannot write ") + streamName(stream) + ": " + error;
    }
    return false;
}

void Console::endLine() {
    if (lineOpen_) {
        put(Stream::Errors, kEndOfLine);
        lineOpen_ = false;
        marks_ = 0;
    }
}

bool Console::write(Stream stream, std::string_view text) {
    if (text.empty()) {
        return true;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    if (stream == Stream::Errors || sameTerminal_) {
        endLine();
    }
    return put(stream, text);
}

void Console::addMark(char mark) {
    const std::lock_guard<std::mutex> hold(lock_);
    put(Stream::Errors, std::string_view(&mark, 1));
    lineOpen_ = true;
    ++marks_;
}

void Console::eraseMarks() {
    const std::lock_guard<std::mutex> hold(lock_);
    std::string erase;
    for (; marks_ > 0; --marks_) {
        erase += kEraseMark;
    }
    put(Stream::Errors, erase);
}

void Console::endMarks() {
    const std::lock_guard<std::mutex> hold(lock_);
    endLine();
}

std::string Console::failure() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return failure_;
}

void Console::sayFromHandler(const HandlerLine &line) {
    if (lineOpen_.exchange(false)) {
        errors_->writeFromHandler(kEndOfLine, 1);
    }
    errors_->writeFromHandler(line.text(), line.length());
}

bool writeOut(std::string_view text) { return Console::standard().write(Stream::Output, text); }

bool writeErr(std::string_view text) { return Console::standard().write(Stream::Errors, text); }

void sayFromHandler(std::initializer_list<const char *> parts) {
    const HandlerLine line(parts);
    if (Console *console = standardConsole.load(); console != nullptr) {
        console->sayFromHandler(line);
    } else {
        ConsoleStream::writeToStandardError(line.text(), line.length());
    }
}

}  // namespace dorvelnix::host
