// The source's one lock: a triplet from the host and an action from the
// source's window never run the source at once.
//
// DS_Entry holds it for every triplet it runs, and the window's toolkit
// holds it for every event it delivers. It is recursive: a triplet the
// application sends from inside a callback the source made, or a window
// action inside a triplet's wait for the scanner, run on a thread that
// holds it already. A thread that must wait for another thread which may
// want the lock (the host's thread handing work to the window's) gives up
// its holds for the wait with ReleasedSourceLock, so the two never wait for
// each other.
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
