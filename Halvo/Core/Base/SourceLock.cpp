/*
 * A process-wide lock that its owning thread may take again, counted by depth. The mutex guards
 * only the owner and depth and is not held while the lock is owned; waiters sleep on m_free until
 * the depth is 0.
 */
#include "Halvo/Core/Base/SourceLock.h"

#include <new>

SourceLock& SourceLock::shared() {
    // Held during exit too: never destroyed (LastingObject.h says why).
    alignas(SourceLock) static unsigned char storage[sizeof(SourceLock)];
    static SourceLock* const lock = ::new (static_cast<void*>(storage)) SourceLock;
    return *lock;
}

void SourceLock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_depth > 0 && m_owner == self) {
        ++m_depth;
        return;
    }
    // The depth is tested again after each wake-up, since notify_all wakes every waiter and just
    // one can take the lock.
    m_free.wait(hold, [&] { return m_depth == 0; });
    m_owner = self;
    m_depth = 1;
}

void SourceLock::unlock() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;  // given up for a call (ReleasedSourceLock)
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        m_free.notify_all();
    }
}

bool SourceLock::heldByThisThread() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_depth > 0 && m_owner == std::this_thread::get_id();
}

int SourceLock::releaseAll() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return 0;
    // Keep this depth for reacquire: a thread two levels deep gets 2 back and must still unlock
    // twice.
    const int depth = m_depth;
    m_depth = 0;
    m_owner = std::thread::id();
    m_free.notify_all();
    return depth;
}

void SourceLock::reacquire(int depth) {
    if (depth <= 0) return;
    std::unique_lock<std::mutex> hold(m_mutex);
    // A thread that still holds the lock would wait here for itself.
    m_free.wait(hold, [&] { return m_depth == 0; });
    m_owner = std::this_thread::get_id();
    m_depth = depth;
}
