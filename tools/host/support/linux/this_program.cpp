// Linux: the link /proc/self/exe.

#include <unistd.h>

#include <climits>

#include "host/support/this_program.h"

namespace dorvelnix::host {

std::string thisProgram() {
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

}  // namespace dorvelnix::host
