// The source's lock and its triplet gate.
//
// The lock: a triplet from the host and an action from the source's window
// never run the source at once.
//
// DS_Entry holds it for every triplet it runs, and the window's toolkit
// holds it for every event it delivers. It is recursive: a triplet the
// application sends from inside a callback the source made, or a window
// action inside a triplet's wait for the scanner, run on a thread that
// holds it already. A thread that must wait for another thread which may
// want the lock (the host's thread handing work to the window's) gives up
// its holds for the wait with ReleasedSourceLock, so the two never wait for
// each other.
//
// The gate: one triplet at a time, whole. A triplet from an application
// thread waits at it while another thread's triplet runs, its waits for
// the scanner included (the lock is given up for those waits, the gate is
// not). The thread that holds it passes again: a triplet sent from inside
// a callback the source makes on that thread is the one re-entry TWAIN
// allows. The source's toolkit thread never waits at it: what it runs for
// an application thread, that thread holds the gate for.
//
// A child forked while either was held has not the thread that held them:
// both are reset in the child.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class SourceLock {
public:
    static SourceLock& shared();
    static SourceLock& gate();

    void lock();
    // Takes it when it is free or this thread's; never waits.
    bool tryLock();
    void unlock();
    bool heldByThisThread();

private:
    static void ResetInChild();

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

// Holds the triplet gate for its scope; whether this thread held it
// already (a triplet from inside a callback on the thread).
class TripletGateHold {
public:
    TripletGateHold() : m_reentered(SourceLock::gate().heldByThisThread()) { SourceLock::gate().lock(); }
    ~TripletGateHold() { SourceLock::gate().unlock(); }
    TripletGateHold(const TripletGateHold&) = delete;
    TripletGateHold& operator=(const TripletGateHold&) = delete;
    bool reentered() const { return m_reentered; }

private:
    bool m_reentered;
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
