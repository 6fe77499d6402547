// A file the tool writes for the person (a check report, a recording),
// written so that nobody else's file is ever harmed and no half-written
// file takes an old one's place:
// - a symbolic link at the name is refused, never followed; so is a
//   directory, a FIFO or a device: only a regular file is ever replaced,
//   and only one of the user's own that has no other name (one link);
// - the text goes to a new file beside it, in the same folder, that only
//   the tool has open, created with the access asked for (the owner's alone
//   when it may hold a revealed entry);
// - that file takes the name at once (a rename) when the tool puts it in
//   place: until then the old file is untouched, and a file never put in
//   place is removed.
// One source file per platform (platform/*/output_file.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace dorvelnix::host {

// Who may read what the tool writes.
enum class FileReaders {
    AsUsual,    // as the user's umask says (Windows: as the folder gives)
    OwnerOnly,  // the owner alone: mode 0600 (Windows: an owner-only access list)
};

class OutputFile {
public:
    // Checks that the name may be replaced and creates the new file beside
    // it; nothing at `path` changes. On failure returns null and sets
    // `error` to the reason, e.g. "it is a symbolic link (not followed)".
    static std::unique_ptr<OutputFile> create(const std::string &path, FileReaders readers,
                                              std::string &error);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Appends all of `text`; false, with the reason kept for close(), when
    // it could not.
    bool write(std::string_view text);
    // Gives the file written so far the name, replacing what was there
    // (checked again first); later writes still go to it.
    bool putInPlace(std::string &error);
    // Closes it; false, with `error`, when a write failed or the text did
    // not reach the disk whole.
    bool close(std::string &error);

    struct Native;

private:
    OutputFile(std::string path, std::unique_ptr<Native> native);
    std::string path_;
    std::unique_ptr<Native> native_;
    bool inPlace_ = false;
    std::string writeError_;
};

}  // namespace dorvelnix::host
