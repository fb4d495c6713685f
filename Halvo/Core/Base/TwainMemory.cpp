/*
 * Makes, locks, reads and frees container memory through the manager's four functions or the C
 * heap, chosen at each call from the stored entry point. Allocate records the size of a block, the
 * reads of handles check against that record, and Free and HandOver drop it. The entry point and
 * the sizes share one mutex that is not recursive, so a function that calls others here, such as
 * Read, must not hold it. Reads of host data ask the remote reader first when one is set.
 */
#include "Halvo/Core/Base/TwainMemory.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace TwainMemory {
namespace {

struct State {
    std::mutex lock;
    TW_ENTRYPOINT entry{};  // all null: calloc and free
    std::unordered_map<TW_HANDLE, std::size_t> sizes;
};

// Made on first use and kept (hosts may free handles at exit) until the
// module that holds it is unloaded.
State* gState = nullptr;
// Guards only the pointer. A reference from state() outlives this lock, so Release may run only
// when no other call is under way.
std::mutex gStateLock;

State& state() {
    std::lock_guard<std::mutex> guard(gStateLock);
    if (!gState) gState = new State;
    return *gState;
}

// All four or none: a block from one allocator must never meet the other's lock or free.
bool managerMemory(const TW_ENTRYPOINT& e) {
    return e.DSM_MemAllocate && e.DSM_MemFree && e.DSM_MemLock && e.DSM_MemUnlock;
}

}  // namespace

void SetEntryPoint(const TW_ENTRYPOINT* entry) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.entry = entry && managerMemory(*entry) ? *entry : TW_ENTRYPOINT{};
}

TW_HANDLE Allocate(std::size_t size) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    TW_HANDLE handle = nullptr;
    if (managerMemory(s.entry)) {
        // The manager takes a 32-bit size; a larger one would be cut by the cast, 4294967312 to
        // 16, and yield a block far too small.
        if (size == 0 || size > UINT32_MAX) return nullptr;
        handle = s.entry.DSM_MemAllocate(static_cast<TW_UINT32>(size));
        if (!handle) return nullptr;
        // The manager's allocator is not promised to clear the block.
        if (void* p = s.entry.DSM_MemLock(handle)) {
            std::memset(p, 0, size);
            s.entry.DSM_MemUnlock(handle);
        } else {
            s.entry.DSM_MemFree(handle);
            return nullptr;
        }
    } else {
        // calloc may answer null for zero bytes, which would look like a lack of memory.
        handle = std::calloc(size ? size : 1, 1);
        if (!handle) return nullptr;
    }
    // Growing the table can throw. The block is then given back, so no handle leaves without a
    // recorded size.
    try {
        s.sizes[handle] = size;
    } catch (...) {
        managerMemory(s.entry) ? s.entry.DSM_MemFree(handle) : std::free(handle);
        return nullptr;
    }
    return handle;
}

void Free(TW_HANDLE handle) {
    if (!handle) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Dropped before the block is freed and under the same lock, as the allocator may hand out
    // this address again at once.
    s.sizes.erase(handle);
    if (managerMemory(s.entry))
        s.entry.DSM_MemFree(handle);
    else
        std::free(handle);
}

void* Lock(TW_HANDLE handle) {
    if (!handle) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // With the C heap the handle is the address itself.
    return managerMemory(s.entry) ? s.entry.DSM_MemLock(handle) : handle;
}

void Unlock(TW_HANDLE handle) {
    if (!handle) return;
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (managerMemory(s.entry)) s.entry.DSM_MemUnlock(handle);
}

std::size_t KnownSize(TW_HANDLE handle) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.sizes.find(handle);
    return it == s.sizes.end() ? 0 : it->second;
}

namespace {
// Outside State, so Release leaves it set and reads reach it without a lock.
std::atomic<RemoteReader> gRemoteReader{nullptr};
}  // namespace

void SetRemoteReader(RemoteReader reader) { gRemoteReader = reader; }

bool Read(TW_HANDLE handle, std::size_t offset, void* out, std::size_t bytes) {
    if (!handle) return false;
    if (const RemoteReader remote = gRemoteReader.load()) {
        const Remote read = remote(handle, offset, out, bytes);
        // A failed remote read ends here: such a handle is no address in this process and must not
        // be tried locally.
        if (read != Remote::NotRemote) return read == Remote::Read;
    }
    const std::size_t known = KnownSize(handle);
    // Written as a subtraction so that a huge offset plus bytes cannot wrap. With 6 known bytes, 4
    // at offset 2 pass and 4 at offset 3 do not.
    if (known != 0 && (offset > known || bytes > known - offset)) return false;
    const Locked in(handle);
    if (!in.data()) return false;
    if (bytes) std::memcpy(out, in.data() + offset, bytes);
    return true;
}

bool ReadHostBytes(const void* place, std::size_t offset, void* out, std::size_t bytes) {
    if (!place) return false;
    if (const RemoteReader remote = gRemoteReader.load()) {
        const Remote read = remote(const_cast<void*>(place), offset, out, bytes);
        if (read != Remote::NotRemote) return read == Remote::Read;
    }
    if (bytes) std::memcpy(out, static_cast<const std::uint8_t*>(place) + offset, bytes);
    return true;
}

void HandOver(TW_HANDLE handle) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sizes.erase(handle);
}

void Release() {
    std::lock_guard<std::mutex> guard(gStateLock);
    delete gState;
    gState = nullptr;
}

bool ReadOneValue(TW_UINT16 conType, TW_HANDLE handle, TW_UINT16 itemType, void* item, std::size_t bytes) {
    constexpr std::size_t kItem = offsetof(TW_ONEVALUE, Item);
    if (conType != TWON_ONEVALUE || !handle) return false;
    const std::size_t known = KnownSize(handle);
    if (known != 0 && known < kItem + bytes) return false;
    TW_UINT16 type;
    if (!Read(handle, 0, &type, sizeof type) || type != itemType) return false;
    return Read(handle, kItem, item, bytes);
}

TW_HANDLE NewOneValue(TW_UINT16 itemType, const void* item, std::size_t bytes) {
    constexpr std::size_t kItem = offsetof(TW_ONEVALUE, Item);
    // At least four item bytes, to fill the declared record: a TW_UINT16 gets 2 + 4 = 6 bytes, the
    // last two left zero by Allocate.
    TW_HANDLE handle = Allocate(kItem + std::max<std::size_t>(bytes, 4));
    if (!handle) return nullptr;
    const Locked out(handle);
    std::memcpy(out.data(), &itemType, 2);
    std::memcpy(out.data() + kItem, item, bytes);
    return handle;
}

}  // namespace TwainMemory
