// The source's lock and its triplet gate (the threads they serve:
// SourceThreads.h).
//
// The lock: a triplet from the host and an action from the source's window
// never run the source at once. DS_Entry holds it for every triplet it
// runs, and the window's toolkit for every event it delivers. It is
// recursive: a triplet sent from inside a callback the source made, or a
// window action inside a triplet's wait for the scanner, runs on a thread
// that holds it already. A thread that waits for another thread which may
// want the lock (a transfer's wait for the scanner, the hand-off of a
// triplet to the window's thread) gives up its holds for the wait with
// ReleasedSourceLock, so the two never wait for each other.
//
// The gate: one triplet at a time, whole. An application thread's triplet
// waits at it while another thread's runs, the waits that give the lock up
// included. The thread that holds it passes again (a triplet sent from
// inside a callback on that thread, the one re-entry TWAIN allows); only
// its holder leaves it. Whether a thread holds it, and a try to take it,
// never wait for anything, so the process's exit may ask them from a
// signal handler that interrupted any of the gate's own code.
//
// The exit gives both up again without waking anyone (a wake-up could meet
// the very wait it interrupted): every wait for them looks again at least
// every kRecheck, and so takes them within that while.
//
// A child forked while either was held by another thread has not that
// thread: both are free in the child (a hold of the forking thread stays).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

inline constexpr std::chrono::milliseconds kRecheck{100};

class SourceLock {
public:
    static SourceLock& shared();

    void lock();
    // Takes it only when no thread holds it, this one included; never
    // waits, not even for the lock's own mutex.
    bool tryLockFree();
    void unlock();
    // Gives up a hold taken with tryLockFree without waking anyone, if
    // its mutex is free; for the process's exit.
    void unlockAtExit();
    bool heldByThisThread();

private:
    friend class ReleasedSourceLock;
    friend struct SourceLocks;
    // Gives up every hold of this thread, answering how many there were;
    // reacquire takes that many back.
    int releaseAll();
    void reacquire(int depth);
    void resetInChild();

    std::mutex m_mutex;
    std::condition_variable m_free;
    std::thread::id m_owner;
    int m_depth = 0;
};

class TripletGate {
public:
    static TripletGate& shared();

    // Waits until the gate is free or this thread's, and takes it; whether
    // this thread held it already.
    bool enter();
    // Takes it when it is free or this thread's; never waits.
    bool tryEnter();
    // Leaves one hold of this thread's; a thread that holds it not is a
    // fault of the source's own code, and ends the process.
    void leave();
    // Gives up every hold of this thread's without waking anyone; for the
    // process's exit.
    void leaveAtExit();
    // Never waits.
    bool heldByThisThread() const;

private:
    friend struct SourceLocks;
    void resetInChild();

    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // the holder's alone
    std::mutex m_mutex;  // for the waits of the threads that do not hold it
    std::condition_variable m_free;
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
    TripletGateHold() : m_reentered(TripletGate::shared().enter()) {}
    ~TripletGateHold() { TripletGate::shared().leave(); }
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
