#include "Halvo/Core/Base/SourceLock.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <new>

// The two objects, made together, with the fork's reset registered once.
struct SourceLocks {
    SourceLock lock;
    TripletGate gate;
    SourceLocks() { ::pthread_atfork(nullptr, nullptr, &ResetInChild); }
    static void ResetInChild();
};

namespace {

SourceLocks& TheLocks() {
    // Held during exit too: never destroyed (LastingObject.h says why).
    alignas(SourceLocks) static unsigned char storage[sizeof(SourceLocks)];
    static SourceLocks* const locks = ::new (static_cast<void*>(storage)) SourceLocks;
    return *locks;
}

}  // namespace

void SourceLocks::ResetInChild() {
    TheLocks().lock.resetInChild();
    TheLocks().gate.resetInChild();
}

SourceLock& SourceLock::shared() { return TheLocks().lock; }

TripletGate& TripletGate::shared() { return TheLocks().gate; }

// The child has only the thread that forked: what another thread held is
// free in it, and the mutexes are made afresh (one may have been held at
// the fork).
void SourceLock::resetInChild() {
    ::new (static_cast<void*>(&m_mutex)) std::mutex;
    ::new (static_cast<void*>(&m_free)) std::condition_variable;
    if (m_owner != std::this_thread::get_id()) {
        m_owner = std::thread::id();
        m_depth = 0;
    }
}

void SourceLock::lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_depth > 0 && m_owner == self) {
        ++m_depth;
        return;
    }
    while (!m_free.wait_for(hold, kRecheck, [&] { return m_depth == 0; })) {
    }
    m_owner = self;
    m_depth = 1;
}

bool SourceLock::tryLockFree() {
    std::unique_lock<std::mutex> hold(m_mutex, std::try_to_lock);
    if (!hold.owns_lock() || m_depth > 0) return false;
    m_owner = std::this_thread::get_id();
    m_depth = 1;
    return true;
}

void SourceLock::unlock() {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_depth == 0 || m_owner != std::this_thread::get_id()) return;  // given up for a wait (ReleasedSourceLock)
    if (--m_depth == 0) {
        m_owner = std::thread::id();
        m_free.notify_all();
    }
}

void SourceLock::unlockAtExit() {
    std::unique_lock<std::mutex> hold(m_mutex, std::try_to_lock);
    if (!hold.owns_lock() || m_owner != std::this_thread::get_id()) return;
    m_depth = 0;
    m_owner = std::thread::id();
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
    while (!m_free.wait_for(hold, kRecheck, [&] { return m_depth == 0; })) {
    }
    m_owner = std::this_thread::get_id();
    m_depth = depth;
}

bool TripletGate::enter() {
    const std::thread::id self = std::this_thread::get_id();
    if (m_owner.load() == self) {
        ++m_depth;
        return true;
    }
    std::unique_lock<std::mutex> hold(m_mutex);
    while (!m_free.wait_for(hold, kRecheck, [&] {
        std::thread::id none;
        return m_owner.compare_exchange_strong(none, self);
    })) {
    }
    m_depth = 1;
    return false;
}

bool TripletGate::tryEnter() {
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id none;
    if (m_owner.load() == self) {
        ++m_depth;
        return true;
    }
    if (!m_owner.compare_exchange_strong(none, self)) return false;
    m_depth = 1;
    return true;
}

void TripletGate::leave() {
    if (!heldByThisThread()) {
        std::fputs("halvo: the triplet gate left by a thread that does not hold it\n", stderr);
        std::abort();
    }
    if (--m_depth > 0) return;
    m_owner.store(std::thread::id());
    // A waiter checks the gate and waits under the mutex: taken here after
    // the gate is free, its wake-up cannot fall between the two.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_free.notify_all();
}

void TripletGate::leaveAtExit() {
    if (!heldByThisThread()) return;
    m_depth = 0;
    m_owner.store(std::thread::id());
}

bool TripletGate::heldByThisThread() const { return m_owner.load() == std::this_thread::get_id(); }

void TripletGate::resetInChild() {
    ::new (static_cast<void*>(&m_mutex)) std::mutex;
    ::new (static_cast<void*>(&m_free)) std::condition_variable;
    if (m_owner.load() != std::this_thread::get_id()) {
        m_owner.store(std::thread::id());
        m_depth = 0;
    }
}
