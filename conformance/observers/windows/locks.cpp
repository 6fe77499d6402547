// Windows locks: critical sections and slim reader-writer locks. Inside the
// loader (a DllMain, a TLS callback) the library's C runtime takes locks of
// its own for its start-up and thread set-up: those are not the plug-in's.

#include "conformance/observers/windows/loader.h"
#include "conformance/observers/windows/replacements.h"

namespace dorvelnix::observers::replaced {
namespace {

template <Slot &slot, typename Result, typename Lock>
Result WINAPI observedLock(Lock lock) {
    if (watch::on() && !loader::insideLoader()) {
        activity::note(Row::Locks, slot.name, "()");
    }
    return original<Result(WINAPI *)(Lock)>(slot)(lock);
}

Slot enterSlot{"EnterCriticalSection", Row::Locks};
Slot tryEnterSlot{"TryEnterCriticalSection", Row::Locks};
Slot exclusiveSlot{"AcquireSRWLockExclusive", Row::Locks};
Slot sharedSlot{"AcquireSRWLockShared", Row::Locks};
Slot tryExclusiveSlot{"TryAcquireSRWLockExclusive", Row::Locks};
Slot trySharedSlot{"TryAcquireSRWLockShared", Row::Locks};

template <Slot &slot, typename Result, typename Lock>
Replacement lockReplacement() {
    return {&slot, reinterpret_cast<void *>(&observedLock<slot, Result, Lock>)};
}

}  // namespace

std::vector<Replacement> locks() {
    return {
        lockReplacement<enterSlot, void, LPCRITICAL_SECTION>(),
        lockReplacement<tryEnterSlot, BOOL, LPCRITICAL_SECTION>(),
        lockReplacement<exclusiveSlot, void, PSRWLOCK>(),
        lockReplacement<sharedSlot, void, PSRWLOCK>(),
        lockReplacement<tryExclusiveSlot, BOOLEAN, PSRWLOCK>(),
        lockReplacement<trySharedSlot, BOOLEAN, PSRWLOCK>(),
    };
}

}  // namespace dorvelnix::observers::replaced
