// How a link that simulate --link made is told from every other file, and
// a live one from one left behind: beside the link NAME sits NAME.lock, a
// file of simulate's that holds the link's target, and that simulate holds
// locked (flock) while it runs. A simulate that was killed leaves both; the
// lock is then held by nobody. The next simulate on that name replaces such
// a link, and a host that opens it finds no device instead of whatever
// terminal now has the old pseudo-terminal's name. POSIX only: Windows has
// no such link.
#pragma once

#include <string>

namespace dorvelnix::host {

// NAME.lock for the link NAME.
std::string linkLockPath(const std::string &link);

// Why `device`, about to be opened by a host, is no device: a link of
// simulate's whose simulate has ended. Empty for every other name (a
// device, a link of anyone else's, a live simulate's link).
std::string staleLinkReason(const std::string &device);

}  // namespace dorvelnix::host
