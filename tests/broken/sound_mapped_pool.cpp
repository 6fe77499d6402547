// Not broken: records from a pool of pages the library maps for itself when
// it is loaded and unmaps when it is unloaded; when the pool is used up,
// addDevice reports exhaustion.

#include "broken_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace {

constexpr std::size_t kPoolBytes = dorvelnix::broken::kPoolRecords * sizeof(DeviceRecord);

class MappedPool {
public:
    MappedPool() {
#if defined(_WIN32)
        pages_ = VirtualAlloc(nullptr, kPoolBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
#else
        pages_ = mmap(nullptr, kPoolBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages_ == MAP_FAILED) {
            pages_ = nullptr;
        }
#endif
    }
    ~MappedPool() {
        if (pages_ != nullptr) {
#if defined(_WIN32)
            VirtualFree(pages_, 0, MEM_RELEASE);
#else
            munmap(pages_, kPoolBytes);
#endif
        }
    }
    MappedPool(const MappedPool &) = delete;
    MappedPool &operator=(const MappedPool &) = delete;

    void *take() {
        const std::size_t slot = used_.fetch_add(1);
        if (pages_ == nullptr || (slot + 1) * sizeof(DeviceRecord) > kPoolBytes) {
            return nullptr;
        }
        return static_cast<unsigned char *>(pages_) + slot * sizeof(DeviceRecord);
    }

private:
    void *pages_ = nullptr;
    std::atomic<std::size_t> used_{0};
};

MappedPool pool;

}  // namespace

DORVELNIX_BROKEN_EXPORT DeviceRecord *addDevice(void) { return dorvelnix::broken::recordIn(pool.take()); }
