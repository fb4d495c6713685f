#include "Kez/PageMemory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define KEZ_POISON_TAIL(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KEZ_POISON_TAIL(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#endif
#endif
#ifndef KEZ_POISON_TAIL
#define KEZ_POISON_TAIL(p, n) ((void)0)
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KEZ_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KEZ_PLAIN_ALLOCATION 1
#endif
#endif

namespace Kez::PageMemory {
namespace {

// Every buffer is preceded by this header, so it can be released without
// trusting a descriptor's size field, which callers may have changed.
struct alignas(64) Header {
    std::size_t capacity;  // usable bytes after the header
    std::size_t mapped;    // bytes mapped, 0 for heap blocks
    std::uint64_t magic;
};
static_assert(sizeof(Header) == 64);

constexpr std::uint64_t kMagic = 0x4B657A5061676531ull;
[[maybe_unused]] constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Buffers from this size on are mapped and recycled.
[[maybe_unused]] constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
[[maybe_unused]] constexpr std::size_t kPoolLimitBytes = std::size_t{512} << 20;
// A page taken in bands holds a buffer a band until they are joined (an A4
// colour side in 256-line bands: 14), and all of them come back at once;
// with fewer slots than that the bands fill the pool and the page-sized
// buffers after them are unmapped, to be faulted in afresh for the next
// page. The byte limit above still bounds what is kept.
[[maybe_unused]] constexpr int kPoolSlots = 64;

Header* headerOf(const void* buffer) {
    return reinterpret_cast<Header*>(const_cast<char*>(static_cast<const char*>(buffer)) - sizeof(Header));
}

#ifndef KEZ_PLAIN_ALLOCATION
struct Pool {
    std::mutex lock;
    Header* slots[kPoolSlots] = {};
    std::size_t bytes = 0;
};

Pool& pool() {
    static Pool* instance = new Pool;  // never destroyed: buffers may be released at exit
    return *instance;
}

Header* takeFromPool(std::size_t mapped) {
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    int best = -1;
    for (int i = 0; i < kPoolSlots; ++i) {
        Header* h = p.slots[i];
        // A block of up to twice the size is reused; larger ones would waste memory.
        if (h != nullptr && h->mapped >= mapped && h->mapped <= 2 * mapped &&
            (best < 0 || h->mapped < p.slots[best]->mapped))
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
        ::munmap(p.slots[largest], p.slots[largest]->mapped);
        p.slots[largest] = nullptr;
    }
    for (int i = 0; i < kPoolSlots; ++i) {
        if (p.slots[i] == nullptr) {
            p.slots[i] = h;
            p.bytes += h->mapped;
            return true;
        }
    }
    return false;
}

void* allocLarge(std::size_t size, bool zero) {
    const std::size_t mapped = (size + sizeof(Header) + kHugePage - 1) / kHugePage * kHugePage;
    if (Header* h = takeFromPool(mapped)) {
        // Only the part the caller asked for needs clearing; the rest is
        // never handed out, so it may hold old data.
        h->capacity = size;
        if (zero) std::memset(h + 1, 0, size);
        return h + 1;
    }
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, mapped, MADV_HUGEPAGE);
    Header* h = static_cast<Header*>(p);
    h->capacity = size;
    h->mapped = mapped;
    h->magic = kMagic;
    return h + 1;  // fresh mappings are already zero
}
#endif

}  // namespace

namespace {

std::atomic<RequestCheck> g_check{nullptr};

void* allocate(std::size_t size, bool zero) noexcept {
    if (const RequestCheck check = g_check.load(std::memory_order_relaxed); check != nullptr && !check(size))
        return nullptr;
    if (size == 0) size = 1;
    if (size > (SIZE_MAX >> 2)) return nullptr;
#ifndef KEZ_PLAIN_ALLOCATION
    if (size >= kLargeBuffer) return allocLarge(size, zero);
#endif
    const std::size_t total = (size + sizeof(Header) + 63) & ~std::size_t{63};
    void* p = std::aligned_alloc(64, total);
    if (p == nullptr) return nullptr;
#ifdef KEZ_PLAIN_ALLOCATION
    std::memset(p, zero ? 0 : 0xA5, total);
#else
    if (zero) std::memset(p, 0, total);
#endif
    Header* h = static_cast<Header*>(p);
    h->capacity = size;
    h->mapped = 0;
    h->magic = kMagic;
    // Under the address checker the rounding after the requested size is
    // unreadable, so an access past a descriptor's buffer is reported.
    KEZ_POISON_TAIL(reinterpret_cast<char*>(h + 1) + size, total - sizeof(Header) - size);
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
#ifndef KEZ_PLAIN_ALLOCATION
    if (!giveToPool(h)) ::munmap(h, h->mapped);
#endif
}

std::size_t capacity(const void* buffer) noexcept {
    return buffer == nullptr ? 0 : headerOf(buffer)->capacity;
}

void trimPool() noexcept {
#ifndef KEZ_PLAIN_ALLOCATION
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    for (Header*& h : p.slots) {
        if (h != nullptr) {
            ::munmap(h, h->mapped);
            h = nullptr;
        }
    }
    p.bytes = 0;
#endif
}

std::size_t pooledBytes() noexcept {
#ifndef KEZ_PLAIN_ALLOCATION
    Pool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return p.bytes;
#else
    return 0;
#endif
}

}  // namespace Kez::PageMemory
