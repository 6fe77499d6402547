// What the plug-in's operations return, as the host reads them: a whole
// entry's character count or a failure, the begin operations' start or
// failure, and the key byte that stands for a failed read; and the read
// time-outs it passes the host's port, as the contract's header names them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dorvelnix.h"

namespace dorvelnix::host {

// The caller's buffer of one whole entry: readPin stores at most this many.
constexpr std::size_t kEntryCapacity = DORVELNIX_ENTRY_CAPACITY;

// readPin and the begin operations: the port could not be opened.
constexpr std::int32_t kOpenFailed = DORVELNIX_OPEN_FAILED;
// readPin: a read did not report exactly one byte.
constexpr std::int32_t kReadFailed = DORVELNIX_READ_FAILED;
// beginEntryMode1 and beginEntryMode2: the entry started.
constexpr std::int32_t kEntryStarted = DORVELNIX_ENTRY_STARTED;
// readKey: the read did not report exactly one byte.
constexpr char kNoKey = DORVELNIX_NO_KEY;

// The read time-outs the plug-in passes, in the port's units: the short
// one until the library's first long-wait entry (modes 11 and 22), the long
// one from then on, and always for readKey.
constexpr std::int32_t kShortReadTimeout = DORVELNIX_SHORT_TIMEOUT;
constexpr std::int32_t kLongReadTimeout = DORVELNIX_LONG_TIMEOUT;

}  // namespace dorvelnix::host
