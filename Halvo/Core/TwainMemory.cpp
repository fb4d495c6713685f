/*
 * Hands out zeroed memory blocks for TWAIN data, from the source manager's memory functions when
 * it has supplied them and from calloc otherwise. SetEntryPoint makes that choice for all later
 * calls, so a block must be freed under the same choice it was allocated with. Requested sizes are
 * remembered until a block is freed or handed over.
 */
#include "Halvo/Core/TwainMemory.h"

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
// Guards only the gState pointer; State::lock guards what it points to.
std::mutex gStateLock;

State& state() {
    std::lock_guard<std::mutex> guard(gStateLock);
    if (!gState) gState = new State;
    return *gState;
}

// All four functions or none: a partial set would mix the two allocators.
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
        // The manager takes a 32-bit size. Zero is refused here, while the calloc path below gives
        // one byte and records size 0.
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
        handle = std::calloc(size ? size : 1, 1);
        if (!handle) return nullptr;
    }
    // Recording the size can itself run out of memory; the block is then given back.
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
    // Without the manager the handle is the block's address.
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

// Forgets the size without freeing the block, which now belongs to the receiver.
void HandOver(TW_HANDLE handle) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sizes.erase(handle);
}

// No other call may be running, since each keeps using the state after gStateLock is released.
// Outstanding blocks are not freed.
void Release() {
    std::lock_guard<std::mutex> guard(gStateLock);
    delete gState;
    gState = nullptr;
}

}  // namespace TwainMemory
