// The source's lock: a triplet and the timers and actions the source's own
// loop fires never run the source at once (the threads:
// Halvo/Process/SourceProcess.h).
//
// DS_Entry holds it for every triplet it runs, and the host loop's timer
// watch for every timer it fires. It is recursive: a triplet sent from
// inside a callback the source made runs on a thread that holds it
// already. A callback made outside a triplet gives the holds up for the
// call with ReleasedSourceLock, so the application's answer never waits
// for a lock of the source's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class SourceLock {
public:
    static SourceLock& shared();

    void lock();
    void unlock();
    bool heldByThisThread();

private:
    friend class ReleasedSourceLock;
    // Gives up every hold of this thread, answering how many there were;
    // reacquire takes that many back.
    int releaseAll();
    void reacquire(int depth);

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

// Holds the source's lock for its scope.
class SourceLockHold {
public:
    SourceLockHold() { SourceLock::shared().lock(); }
    ~SourceLockHold() { SourceLock::shared().unlock(); }
    SourceLockHold(const SourceLockHold&) = delete;
    SourceLockHold& operator=(const SourceLockHold&) = delete;
};

// Gives up this thread's holds of the lock for its scope (none: nothing).
class ReleasedSourceLock {
public:
    ReleasedSourceLock() : m_depth(SourceLock::shared().releaseAll()) {}
    ~ReleasedSourceLock() { SourceLock::shared().reacquire(m_depth); }
    ReleasedSourceLock(const ReleasedSourceLock&) = delete;
    ReleasedSourceLock& operator=(const ReleasedSourceLock&) = delete;

private:
    int m_depth;
};
