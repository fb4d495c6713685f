#include "Kez/PageMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

// Under the address checker the buffers come from the heap it watches
// (leaks, overruns and late accesses are reported), and what the caller may
// not touch (the rounding after the requested size, a buffer in the pool)
// is poisoned.
#if defined(__SANITIZE_ADDRESS__)
#define KEZ_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_ADDRESS_CHECKER 1
#endif
#endif
#ifdef KEZ_ADDRESS_CHECKER
#include <sanitizer/asan_interface.h>
#define KEZ_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KEZ_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KEZ_POISON(p, n) ((void)0)
#define KEZ_UNPOISON(p, n) ((void)0)
#endif

// Under a memory checker (address or initialisation) every buffer is
// allocated from the heap and filled, so the checker sees it and a byte a
// caller never wrote shows as 0xA5.
#if defined(KEZ_ADDRESS_CHECKER)
#define KEZ_CHECKED_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(memory_sanitizer)
#define KEZ_CHECKED_ALLOCATION 1
#endif
#endif

namespace Kez::PageMemory {
namespace {

// Every buffer is preceded by this header, so it can be released without
// trusting a descriptor's size field, which callers may have changed.
struct alignas(64) Header {
    std::size_t capacity;   // usable bytes after the header
    std::size_t mapped;     // bytes of a large (pooled) block, 0 for a small one
    std::uint64_t magic;
    std::uint64_t released; // when a large block last went into the pool
};
static_assert(sizeof(Header) == 64);

constexpr std::uint64_t kMagic = 0x4B657A5061676531ull;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Buffers from this size on are large: whole huge pages, recycled.
constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
constexpr std::size_t kPoolLimitBytes = std::size_t{512} << 20;
// A page taken in bands holds a buffer a band until they are joined (an A4
// colour side in 256-line bands: 14), and all of them come back at once;
// with fewer slots than that the bands fill the pool and the page-sized
// buffers after them are unmapped, to be faulted in afresh for the next
// page. The byte limit above still bounds what is kept.
constexpr int kPoolSlots = 64;

#ifdef KEZ_CHECKED_ALLOCATION
constexpr bool kChecked = true;
#else
constexpr bool kChecked = false;
#endif

Header* headerOf(const void* buffer) {
    return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(buffer)) - sizeof(Header));
}

// The memory of a large block: mapped, or under a memory checker the
// heap's, which the checker watches (a leaked page is reported as any
// leaked allocation is; the heap maps a block this large on its own, and
// has touched only its first bytes when the advice is given).
Header* newLargeBlock(std::size_t mapped) {
#ifdef KEZ_CHECKED_ALLOCATION
    void* p = std::aligned_alloc(64, mapped);
    if (p == nullptr) return nullptr;
#else
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#endif
    adviseHugePages(p, mapped);
    Header* h = static_cast<Header*>(p);
    h->mapped = mapped;
    h->magic = kMagic;
    return h;
}

void dropLargeBlock(Header* h) {
#ifdef KEZ_CHECKED_ALLOCATION
    KEZ_UNPOISON(h + 1, h->mapped - sizeof(Header));
    h->magic = 0;
    std::free(h);
#else
    ::munmap(h, h->mapped);
#endif
}

struct Pool {
    std::mutex lock;
    Header* slots[kPoolSlots] = {};
    std::size_t bytes = 0;
    std::uint64_t releases = 0;
};

Pool& pool() {
    // Never destroyed: buffers may be released at exit. Under the checkers
    // the pool is emptied at exit, before the leak check, which would
    // otherwise read every pooled page for pointers.
    static Pool* instance = [] {
        if (kChecked) std::atexit(trimPool);
        return new Pool;
    }();
    return *instance;
}

// The smallest block that fits. Under the checkers, of blocks of one size
// the one released longest ago, so that a late access through a released
// buffer stays reported for as long as the pool allows.
Header* takeFromPool(std::size_t mapped) {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    int best = -1;
    for (int i = 0; i < kPoolSlots; ++i) {
        Header* h = p.slots[i];
        // A block of up to twice the size is reused; larger ones would waste memory.
        if (h == nullptr || h->mapped < mapped || h->mapped > 2 * mapped) continue;
        if (best < 0 || h->mapped < p.slots[best]->mapped ||
            (kChecked && h->mapped == p.slots[best]->mapped && h->released < p.slots[best]->released))
            best = i;
    }
    if (best < 0) return nullptr;
    Header* h = p.slots[best];
    p.slots[best] = nullptr;
    p.bytes -= h->mapped;
    return h;
}

bool giveToPool(Header* h) {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    if (h->mapped > kPoolLimitBytes) return false;
    // Make room by dropping the largest blocks first.
    while (p.bytes + h->mapped > kPoolLimitBytes) {
        int largest = -1;
        for (int i = 0; i < kPoolSlots; ++i)
            if (p.slots[i] != nullptr && (largest < 0 || p.slots[i]->mapped > p.slots[largest]->mapped)) largest = i;
        if (largest < 0) break;
        p.bytes -= p.slots[largest]->mapped;
        dropLargeBlock(p.slots[largest]);
        p.slots[largest] = nullptr;
    }
    for (int i = 0; i < kPoolSlots; ++i) {
        if (p.slots[i] == nullptr) {
            h->released = ++p.releases;
            p.slots[i] = h;
            p.bytes += h->mapped;
            return true;
        }
    }
    return false;
}

void* allocLarge(std::size_t size, bool zero) {
    const std::size_t mapped = (size + sizeof(Header) + kHugePage - 1) / kHugePage * kHugePage;
    Header* h = takeFromPool(mapped);
    const bool recycled = h != nullptr;
    if (h == nullptr && (h = newLargeBlock(mapped)) == nullptr) return nullptr;
    h->capacity = size;
    unsigned char* user = reinterpret_cast<unsigned char*>(h + 1);
    KEZ_UNPOISON(user, size);
    if (kChecked) {
        std::memset(user, zero ? 0 : 0xA5, size);
        // The rest of the block is never handed out: an access to it is an overrun.
        KEZ_POISON(user + size, mapped - sizeof(Header) - size);
    } else if (zero && recycled) {
        // Only the part the caller asked for needs clearing; the rest is
        // never handed out, so it may hold old data. Fresh mappings are
        // already zero.
        std::memset(user, 0, size);
    }
    return user;
}

}  // namespace

namespace {

std::atomic<RequestCheck> g_check{nullptr};

void* allocate(std::size_t size, bool zero) noexcept {
    if (const RequestCheck check = g_check.load(std::memory_order_relaxed); check != nullptr && !check(size))
        return nullptr;
    if (size == 0) size = 1;
    if (size > (SIZE_MAX >> 2)) return nullptr;
    if (size >= kLargeBuffer) return allocLarge(size, zero);
    const std::size_t total = (size + sizeof(Header) + 63) & ~std::size_t{63};
    void* p = std::aligned_alloc(64, total);
    if (p == nullptr) return nullptr;
    if (kChecked)
        std::memset(p, zero ? 0 : 0xA5, total);
    else if (zero)
        std::memset(p, 0, total);
    Header* h = static_cast<Header*>(p);
    h->capacity = size;
    h->mapped = 0;
    h->magic = kMagic;
    // Under the address checker the rounding after the requested size is
    // unreadable, so an access past a descriptor's buffer is reported.
    KEZ_POISON(reinterpret_cast<char*>(h + 1) + size, total - sizeof(Header) - size);
    return h + 1;
}

}  // namespace

namespace {
std::atomic<long> g_live{0};

void* counted(void* buffer) noexcept {
    if (buffer != nullptr) g_live.fetch_add(1, std::memory_order_relaxed);
    return buffer;
}
}  // namespace

void* allocZeroed(std::size_t size) noexcept { return counted(allocate(size, true)); }

void* allocUninitialised(std::size_t size) noexcept { return counted(allocate(size, false)); }

long liveBuffers() noexcept { return g_live.load(std::memory_order_relaxed); }

void setRequestCheck(RequestCheck check) noexcept { g_check.store(check, std::memory_order_relaxed); }

void release(void* buffer) noexcept {
    if (buffer == nullptr) return;
    Header* h = headerOf(buffer);
    if (h->magic != kMagic) std::abort();  // not ours: never free foreign memory
    g_live.fetch_sub(1, std::memory_order_relaxed);
    if (h->mapped == 0) {
        h->magic = 0;
        std::free(h);
        return;
    }
    // A pooled block is the pool's: under the address checker any access
    // through the released buffer is reported until the block is handed out
    // again.
    KEZ_POISON(h + 1, h->mapped - sizeof(Header));
    if (!giveToPool(h)) dropLargeBlock(h);
}

void adviseHugePages(void* p, std::size_t n) noexcept {
    constexpr std::uintptr_t kPage = 4096;
    if (p == nullptr) return;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::size_t capacity(const void* buffer) noexcept {
    return buffer == nullptr ? 0 : headerOf(buffer)->capacity;
}

void trimPool() noexcept {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    for (Header*& h : p.slots) {
        if (h != nullptr) {
            dropLargeBlock(h);
            h = nullptr;
        }
    }
    p.bytes = 0;
}

std::size_t pooledBytes() noexcept {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.bytes;
}

}  // namespace Kez::PageMemory
