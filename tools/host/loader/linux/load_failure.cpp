// Linux: the dynamic loader's own message (dlerror), which names a missing
// dependency itself: "libx.so: cannot open shared object file: ...".

#include "host/loader/load_failure.h"

#include <cerrno>
#include <cstring>

#include "conformance/text/escape.h"

namespace dorvelnix::host {
namespace {

constexpr char kNotFound[] = ": cannot open shared object file";

}  // namespace

std::string loadFailure(const std::string &path, const conformance::Plugin &plugin) {
    const std::string &said = plugin.error();
    const std::string start = "cannot load plug-in " + conformance::escapedControls(path) + ": ";
    // The plug-in itself is there: a name of another file is what it needs.
    if (const std::size_t at = said.find(kNotFound); at != std::string::npos && said.substr(0, at) != path) {
        return start + "it needs " + conformance::escapedControls(said.substr(0, at)) +
               ", which the loader cannot find (" + conformance::escapedControls(said) + ")";
    }
    return start + conformance::escapedControls(said);
}

std::string missingFileReason() { return std::strerror(ENOENT); }

}  // namespace dorvelnix::host
