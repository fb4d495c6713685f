#include "Halvo/Core/Base/SourceLock.h"

#include <pthread.h>

#include <new>

namespace {

// The two objects, made together, with the fork's reset registered once.
struct Locks {
    SourceLock lock, gate;
    explicit Locks(void (*resetInChild)()) { ::pthread_atfork(nullptr, nullptr, resetInChild); }
};

Locks& TheLocks(void (*resetInChild)()) {
    // Held during exit too: never destroyed (LastingObject.h says why).
    alignas(Locks) static unsigned char storage[sizeof(Locks)];
    static Locks* const locks = ::new (static_cast<void*>(storage)) Locks(resetInChild);
    return *locks;
}

}  // namespace

SourceLock& SourceLock::shared() { return TheLocks(&ResetInChild).lock; }

SourceLock& SourceLock::gate() { return TheLocks(&ResetInChild).gate; }

// The child has only the thread that forked: whatever other threads held
// is free in it, and the mutexes are made afresh (one may have been held
// at the fork).
void SourceLock::ResetInChild() {
    for (SourceLock* lock : {&shared(), &gate()}) {
        ::new (static_cast<void*>(&lock->m_mutex)) std::mutex;
        ::new (static_cast<void*>(&lock->m_free)) std::condition_variable;
        lock->m_owner = std::thread::id();
        lock->m_depth = 0;
    }
}

void SourceLock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_depth > 0 && m_owner == self) {
        ++m_depth;
        return;
    }
    m_free.wait(hold, [&] { return m_depth == 0; });
    m_owner = self;
    m_depth = 1;
}

bool SourceLock::tryLock() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth > 0 && m_owner != self) return false;
    m_owner = self;
    ++m_depth;
    return true;
}

void SourceLock::unlock() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;  // not this thread's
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
    const int depth = m_depth;
    m_depth = 0;
    m_owner = std::thread::id();
    m_free.notify_all();
    return depth;
}

void SourceLock::reacquire(int depth) {
    if (depth <= 0) return;
    std::unique_lock<std::mutex> hold(m_mutex);
    m_free.wait(hold, [&] { return m_depth == 0; });
    m_owner = std::this_thread::get_id();
    m_depth = depth;
}
