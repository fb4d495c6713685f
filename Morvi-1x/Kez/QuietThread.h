// Threads that leave the process's signals to the application's threads.
//
// A library's threads live in somebody else's process. A process-directed
// signal goes to any thread that does not block it, and an application
// blocks the signals it takes on its own threads (one waits in sigwait, or
// keeps its handler on its main thread) knowing only its own threads: a
// thread of ours that blocks nothing takes the signal instead, and the
// application's handler then runs on it, in the middle of our work (its
// exit() waiting on our own teardown there). Every thread the scanner
// libraries and the data source start therefore blocks every signal but the
// synchronous ones, which the thread's own faults raise and which go to it
// whatever it blocks (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS).
// The mask is set in the starting thread around the thread's creation, so
// the new thread has it from its first instruction, and the threads it
// starts itself (a toolkit's, made from ours) inherit it. A signal sent with
// tgkill to one of these threads stays pending there.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace Kez {

// For its scope the calling thread blocks every signal but the synchronous
// ones; its own mask comes back after.
class QuietSignals {
public:
    QuietSignals() {
        sigset_t quiet;
        ::sigfillset(&quiet);
        for (int kept : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) ::sigdelset(&quiet, kept);
        ::pthread_sigmask(SIG_BLOCK, &quiet, &m_kept);
    }
    ~QuietSignals() { ::pthread_sigmask(SIG_SETMASK, &m_kept, nullptr); }
    QuietSignals(const QuietSignals&) = delete;
    QuietSignals& operator=(const QuietSignals&) = delete;

private:
    sigset_t m_kept;
};

// A std::thread running `body` with the signals blocked as above; throws
// as std::thread does when the thread cannot be made.
template <class Body>
std::thread quietThread(Body&& body) {
    QuietSignals quiet;
    return std::thread(std::forward<Body>(body));
}

}  // namespace Kez
