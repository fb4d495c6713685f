// DS_Entry of the loadable bundle: the entry in the application's process.
//
// The source runs in a process of its own (Halvo/Process/SourceMain.cpp);
// this module forwards each triplet of a session to it over the wire
// (Halvo/Process/Wire.h) and makes the calls the source makes into the
// application. Who runs what, and what an exit, a fork, a signal and a
// crash do: Halvo/Process/SourceProcess.h. What the entry answers itself:
//  - DAT_IDENTITY / MSG_GET outside a session (a manager's listing): the
//    source's identity, nothing started;
//  - DAT_ENTRYPOINT: the manager's entry and memory functions, kept here,
//    where the callbacks and the application's handles are made;
//  - DAT_STATUS outside a session, and inside one after a failure the entry
//    made itself (the application's memory refused, a file transfer's
//    folder, a reply that does not fit, a descriptor no longer its own);
//  - an OPENDS while another thread's OPENDS is under way: condition 11;
//  - every triplet of a session that ended under it (the source's process
//    gone, a forked child's copy, the process's exit, a descriptor the
//    application closed): TWRC_FAILURE with TWCC_OPERATIONERROR, CLOSEDS
//    succeeding and ending the session.
// OPENDS starts the source's process through its starter, CLOSEDS ends it.
//
// The entry lives inside applications it cannot know, so it behaves like a
// careful C library:
//  - Descriptors: every one it makes is above 2 and close-on-exec from the
//    call that makes it, and is known by its identity (Owned); before each
//    read, wait, write, shutdown or close the number is checked to be still
//    the entry's. One the application closed or replaced is never touched
//    again: its session has ended.
//  - Children: none that the application's wait() can meet but the starter,
//    which ends at once and is reaped by its pid.
//  - Locks: one short lock (g_short), never held across a wait or a call into
//    the application, taken by the fork handler; the triplet turn, a ticket
//    with a wait on the session's pipe, renewed in a forked child.
//  - Waits: all on descriptors, each with the exit pipe, which the exit
//    handler makes readable; the exit handler takes no lock and reads only
//    the exit record, which lives as long as the process.
//  - Memory: the application's own memory functions for what it is handed,
//    and no record of it kept.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceIdentity.h"
#include "Halvo/Process/Wire.h"
#include "Kez/EntryGuard.h"

extern char** environ;

namespace {

using namespace HalvoProcess;

// --- descriptors known by identity ------------------------------------------------

// A descriptor of the entry's: its number and the device and inode it had
// when made, which tell it from any other descriptor the number may come to
// name (sockets, pipes and memfds each have an inode of their own).
struct Owned {
    int fd = -1;
    std::uint64_t dev = 0, ino = 0;

    // Takes a descriptor just made: moved above 2 (a closed standard stream
    // is never taken), close-on-exec, its identity kept. -1 for a failed one.
    static Owned Take(int made) {
        Owned owned;
        if (made < 0) return owned;
        int fd = made;
        if (made <= 2) {
            fd = ::fcntl(made, F_DUPFD_CLOEXEC, 3);
            ::close(made);
            if (fd < 0) return owned;
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return owned;
        }
        owned.fd = fd;
        owned.dev = st.st_dev;
        owned.ino = st.st_ino;
        return owned;
    }
    bool Valid() const { return fd >= 0; }
    bool Mine() const {
        struct stat st {};
        return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }
    // Closes it when it is still the entry's; forgets it either way.
    void Close() {
        if (Mine()) ::close(fd);
        fd = -1;
    }
};

// The same, readable by the exit handler while another thread changes it:
// a torn read only fails the identity check.
struct PublishedFd {
    std::atomic<int> fd{-1};
    std::atomic<std::uint64_t> dev{0}, ino{0};
    void Set(const Owned& o) {
        fd = -1;
        dev = o.dev;
        ino = o.ino;
        fd = o.fd;
    }
    void Clear() { fd = -1; }
    Owned Get() const {
        Owned o;
        o.dev = dev;
        o.ino = ino;
        o.fd = fd;
        return o;
    }
};

// Whether the pidfd `fd` (already checked as Owned) still names `pid`:
// pidfds before Linux 6.9 share one inode, so its fdinfo tells. False
// where /proc cannot be read.
bool PidfdNames(int fd, pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    const int info = ::open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0) return false;
    char text[512];
    const ssize_t n = ::read(info, text, sizeof text - 1);
    ::close(info);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nPid:");
    if (!line) return false;
    return std::strtol(line + 5, nullptr, 10) == pid;
}

bool WriteByte(const Owned& pipe) {
    const char one = 1;
    if (!pipe.Mine()) return false;
    ssize_t n;
    do {
        n = ::write(pipe.fd, &one, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 || errno == EAGAIN;
}

void Drain(const Owned& pipe) {
    if (!pipe.Mine()) return;
    char bytes[64];
    while (::read(pipe.fd, bytes, sizeof bytes) > 0) {
    }
}

// A pipe of the entry's, both ends non-blocking; false when none could be had.
bool MakePipe(Owned& read, Owned& write) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read = Owned::Take(ends[0]);
    write = Owned::Take(ends[1]);
    if (read.Valid() && write.Valid()) return true;
    read.Close();
    write.Close();
    return false;
}

// --- the process's record, for the exit handler ---------------------------------------

// Lives as long as the process: the exit handler reads it without a lock,
// and never an object another thread may free.
struct ExitRecord {
    PublishedFd wakeRead, wakeWrite;  // the exit pipe: readable once the exit began
    PublishedFd triplets, events;     // the open session's channels
    PublishedFd pidfd;                // its process's pidfd, when it has one
    std::atomic<pid_t> pid{-1};       // its process
};
ExitRecord g_record;
std::atomic<bool> g_exiting{false};

// The exit pipe's read end, for a wait; -1 when there is none (the
// application closed it: waits then end only with their own descriptor).
int ExitFd() {
    const Owned wake = g_record.wakeRead.Get();
    return wake.Mine() ? wake.fd : -1;
}

// --- the application's memory --------------------------------------------------------

// The manager's memory functions from DAT_ENTRYPOINT, or calloc and free.
// Nothing is kept of a handle handed over.
struct ApplicationMemory {
    std::atomic<DSM_MEMALLOCATE> allocate{nullptr};
    std::atomic<DSM_MEMFREE> free{nullptr};
    std::atomic<DSM_MEMLOCK> lock{nullptr};
    std::atomic<DSM_MEMUNLOCK> unlock{nullptr};
} g_memory;
std::atomic<DSMENTRYPROC> g_managerEntry{nullptr};

bool ManagerMemory() { return g_memory.allocate && g_memory.free && g_memory.lock && g_memory.unlock; }

TW_HANDLE AllocateHandle(std::size_t bytes) {
    if (!ManagerMemory()) return std::calloc(bytes ? bytes : 1, 1);
    if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
    return g_memory.allocate.load()(static_cast<TW_UINT32>(bytes));
}
void FreeHandle(TW_HANDLE handle) {
    if (!handle) return;
    if (ManagerMemory())
        g_memory.free.load()(handle);
    else
        std::free(handle);
}
void* LockHandle(TW_HANDLE handle) {
    if (!handle) return nullptr;
    return ManagerMemory() ? g_memory.lock.load()(handle) : handle;
}
void UnlockHandle(TW_HANDLE handle) {
    if (handle && ManagerMemory()) g_memory.unlock.load()(handle);
}

// --- the session -----------------------------------------------------------------------

std::mutex g_short;  // the slot, the descriptors of a session being made; never held across a wait or a call out

// One session: its descriptors, its turn and its event thread. Made by
// OPENDS, ended by CLOSEDS; `broken` once the source's process went, a
// descriptor of it is no longer the entry's, or in a forked child.
struct Session {
    Owned triplets, events, shared, errors, turnRead, turnWrite, pidfd;
    // While the source starts: its ends (the triplet and event channels, the
    // shared file, the standard error's write end, the report socket's far
    // end), then the report socket's near end.
    Owned starting[6];
    pid_t pid = -1;
    Shared map;                      // the shared file's mapping (its descriptor is `shared`)
    DSMENTRYPROC network = nullptr;  // the OPENDS network record's function
    TW_IDENTITY application{}, source{};
    std::atomic<bool> opened{false};   // its OPENDS succeeded
    std::atomic<bool> broken{false};
    std::atomic<bool> closed{false};   // its CLOSEDS succeeded
    std::atomic<bool> enabled{false};  // between an ENABLEDS with the window the source took and DISABLEDS
    std::atomic<std::uint32_t> sourceSession{0};   // the source's session number, from its replies
    std::atomic<TW_UINT16> refused{TWCC_SUCCESS};  // the condition of its last failed triplet
    std::atomic<TW_UINT16> own{TWCC_SUCCESS};      // a failure the entry made itself, for the next DAT_STATUS
    std::mutex relay;                              // one relay of the source's standard error at a time

    // The triplet turn: tickets served in order; a thread whose turn it is
    // may send more from inside a callback it answers.
    std::atomic<std::uint64_t> nextTicket{0}, served{0};
    std::atomic<pthread_t> owner{};
    std::atomic<bool> owned{false};
    int depth = 0;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { CloseAll(); }

    void CloseAll() {
        map.Forget();
        for (Owned* o : {&triplets, &events, &shared, &errors, &turnRead, &turnWrite, &pidfd}) o->Close();
        for (Owned& o : starting) o.Close();
    }
    // A forked child's copy: its descriptors go, untouched by identity
    // (they are the parent's objects, certainly this child's numbers).
    void DropInChild() {
        map.Forget();
        for (Owned* o : {&triplets, &events, &shared, &errors, &turnRead, &turnWrite, &pidfd}) {
            if (o->fd >= 0) ::close(o->fd);
            o->fd = -1;
        }
        for (Owned& o : starting) {
            if (o.fd >= 0) ::close(o.fd);
            o.fd = -1;
        }
        new (&relay) std::mutex;  // a relay of the parent's may have held it
        broken = true;
        pid = -1;
        owned = false;
        depth = 0;
        nextTicket = 0;
        served = 0;
    }
};

// The process's one slot. `opening` while an OPENDS makes its session.
// Never destroyed: an application's thread may still send a triplet, and
// the event thread still serve its session, while the exit destroys the
// module's statics.
union SessionSlot {
    SessionSlot() : session() {}
    ~SessionSlot() {}
    std::shared_ptr<Session> session;
} g_slotStorage;
std::shared_ptr<Session>& g_slot = g_slotStorage.session;
bool g_opening = false;
std::atomic<TW_UINT16> g_condition{TWCC_SUCCESS};  // DAT_STATUS outside a session
std::atomic<std::uint64_t> g_generation{0};        // renewed in each forked child

std::shared_ptr<Session> CurrentSession() {
    std::lock_guard<std::mutex> hold(g_short);
    return g_slot;
}

// Publishes the session's channels and process for the exit handler, or
// clears them (before the descriptors are closed). Under g_short.
void Publish(const Session* session) {
    if (session) {
        g_record.triplets.Set(session->triplets);
        g_record.events.Set(session->events);
        g_record.pidfd.Set(session->pidfd);
        g_record.pid = session->pid;
    } else {
        g_record.triplets.Clear();
        g_record.events.Clear();
        g_record.pidfd.Clear();
        g_record.pid = -1;
    }
}

// Empties the slot when it still holds `session`.
void Vacate(const std::shared_ptr<Session>& session) {
    std::lock_guard<std::mutex> hold(g_short);
    if (g_slot != session) return;
    g_slot.reset();
    Publish(nullptr);
}

// Whether the session's triplet channel is still the entry's; a session
// that lost it has ended. (Each other descriptor is checked where it is
// used: the turn's pipe by a thread that waits, the standard error's by its
// relay, the shared file's before its image is read.)
bool StillOwned(Session& session) {
    if (session.triplets.Mine()) return true;
    session.broken = true;
    return false;
}

// --- one triplet at a time ---------------------------------------------------------------

// Waits for the thread's turn: first come, first served, a wait on the
// session's turn pipe and the exit pipe. A thread whose turn it is has it
// at once (a triplet from inside a callback it answers). No turn when the
// exit began or the session's descriptors are no longer the entry's.
class TripletTurn {
public:
    explicit TripletTurn(Session& session) : m_session(session), m_generation(g_generation) {
        if (session.owned && pthread_equal(session.owner.load(), ::pthread_self())) {
            ++session.depth;
            m_have = true;
            return;
        }
        const std::uint64_t ticket = session.nextTicket++;
        for (bool waited = false;; waited = true) {
            if (session.served == ticket) {
                // The byte of the release that woke this thread.
                if (waited) Drain(session.turnRead);
                session.owner = ::pthread_self();
                session.owned = true;
                session.depth = 1;
                m_have = true;
                return;
            }
            // Given up at the exit, or with the session's end: every later
            // triplet of the session fails, so the tickets behind it no
            // longer matter.
            if (g_exiting || !session.turnRead.Mine()) return;
            pollfd fds[2] = {{session.turnRead.fd, POLLIN, 0}, {ExitFd(), POLLIN, 0}};
            const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
            // The release's byte stays until its new owner drains it.
            if (n > 0 && (fds[0].revents & POLLIN) && session.served != ticket) ::sched_yield();
        }
    }
    ~TripletTurn() {
        if (!m_have || m_generation != g_generation) return;
        if (--m_session.depth > 0) return;
        m_session.owned = false;
        // A byte only for a thread that waits: one that takes its ticket
        // after this finds its turn served at once.
        const std::uint64_t served = ++m_session.served;
        if (m_session.nextTicket > served) WriteByte(m_session.turnWrite);
    }
    bool have() const { return m_have; }

private:
    Session& m_session;
    std::uint64_t m_generation;
    bool m_have = false;
};

// --- the source's standard error ----------------------------------------------------------

// What the source's process wrote to its standard error, to the
// application's current standard error, in order.
void RelayStandardError(Session& session) {
    if (!session.errors.Mine()) return;
    std::lock_guard<std::mutex> hold(session.relay);
    char bytes[4096];
    for (;;) {
        const ssize_t n = ::read(session.errors.fd, bytes, sizeof bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const ssize_t w = ::write(2, bytes + at, static_cast<std::size_t>(n - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;  // a standard error that takes nothing loses the line
            at += w;
        }
    }
}

// --- the calls into the application ------------------------------------------------------

DSMENTRYPROC ManagerEntry() {
    if (const DSMENTRYPROC entry = g_managerEntry) return entry;
    return reinterpret_cast<DSMENTRYPROC>(::dlsym(RTLD_DEFAULT, "DSM_Entry"));
}

// Makes the callback a message of the source's describes; its answer, and
// what goes back with it in `back`.
TW_UINT16 MakeCallback(const Session& session, const Header& header, const std::vector<std::uint8_t>& payload,
                       Writer& back) {
    Reader reader(payload);
    if (header.target == static_cast<std::uint16_t>(Target::AlertLookup) ||
        header.target == static_cast<std::uint16_t>(Target::Alert)) {
        // The application's own alert presenter, by its exported name.
        std::string name;
        if (!reader.TakeText(name)) return TWRC_FAILURE;
        const std::shared_ptr<Kez::Platform::IAlertPresenter> presenter = Kez::Platform::registeredAlertPresenter(name);
        if (header.target == static_cast<std::uint16_t>(Target::AlertLookup)) return presenter ? TWRC_SUCCESS : TWRC_FAILURE;
        Kez::Platform::Alert alert;
        if (!presenter || !TakeAlert(reader, alert)) return TWRC_FAILURE;
        PutAlertAnswer(back, presenter->present(alert));
        return TWRC_SUCCESS;
    }
    TW_IDENTITY origin{}, destination{};
    if (!reader.Take(origin)) return TWRC_FAILURE;
    if (header.target == static_cast<std::uint16_t>(Target::Network)) {
        TW_CALLBACK callback{};
        if (!reader.Take(callback) || !session.network) return TWRC_FAILURE;
        return session.network(&origin, nullptr, DG_CONTROL, DAT_CALLBACK, MSG_INVOKE_CALLBACK, &callback);
    }
    if (header.target != static_cast<std::uint16_t>(Target::Manager) || !reader.Take(destination)) return TWRC_FAILURE;
    const DSMENTRYPROC entry = ManagerEntry();
    if (!entry) return TWRC_FAILURE;
    return entry(&origin, &destination, DG_CONTROL, DAT_NULL, header.msg, nullptr);
}

// The callbacks the source makes outside a triplet, in order, and its
// standard error, on a thread of the entry's that blocks every asynchronous
// signal; the callbacks of a session that ended before they were taken are
// dropped. It ends with the session's event channel.
void ServeEvents(std::shared_ptr<Session> session) {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    Header header;
    std::vector<std::uint8_t> payload;
    bool errorsOpen = true;  // until the source's standard error ends
    for (;;) {
        if (!session->events.Mine() || (errorsOpen && !session->errors.Mine())) {
            session->broken = true;
            break;
        }
        // (poll passes over a negative descriptor)
        pollfd fds[3] = {{session->events.fd, POLLIN, 0}, {ExitFd(), POLLIN, 0},
                         {errorsOpen ? session->errors.fd : -1, POLLIN, 0}};
        const int n = ::poll(fds, 3, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) break;
        if (errorsOpen && fds[2].revents) {
            RelayStandardError(*session);
            if ((fds[2].revents & (POLLHUP | POLLERR)) && !(fds[2].revents & POLLIN)) errorsOpen = false;
        }
        if (!fds[0].revents) continue;
        if (Receive(session->events.fd, -1, header, payload) != Received::Message || header.kind != Kind::Callback) break;
        TW_UINT16 answer = TWRC_FAILURE;
        Writer back;
        const bool current = !session->broken && !g_exiting && header.session >= session->sourceSession;
        if (current) answer = MakeCallback(*session, header, payload, back);
        if (header.flags & kWantsAnswer) {
            Header reply;
            reply.kind = Kind::CallbackAnswer;
            reply.rc = answer;
            if (!session->events.Mine() || !Send(session->events.fd, reply, back.bytes().data(), back.bytes().size()))
                break;
        }
    }
    RelayStandardError(*session);
    // The source's process ended under a session of the window (killed,
    // crashed, its display gone): the application, which waits for the
    // window's callbacks, is asked to close the source, as the window's
    // close box would. (A headless application hears of it from its next
    // triplet.)
    if (session->broken.exchange(true) || g_exiting || !session->enabled || session->closed) return;
    if (const DSMENTRYPROC entry = ManagerEntry()) {
        TW_IDENTITY origin = session->source, destination = session->application;
        entry(&origin, &destination, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
    }
}

// --- the source's process ------------------------------------------------------------

// The folder of this module's real file (a symbolic link to the module is
// followed): the source's executables lie beside it.
std::string ModuleFolder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&ModuleFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (char* real = ::realpath(info.dli_fname, nullptr)) {
        path = real;
        std::free(real);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string OwnExecutable() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

// Whether the source's process still holds its end of the triplet channel.
bool ChannelAlive(const Session& session) {
    if (!session.triplets.Mine()) return false;
    pollfd channel{session.triplets.fd, POLLRDHUP, 0};
    return ::poll(&channel, 1, 0) == 0 || !(channel.revents & (POLLHUP | POLLERR));
}

// Sends the source's process a signal: through its pidfd while that still
// names it, else by its pid while its channel shows it alive (never a pid
// that may have been reused).
void Signal(const Session& session, int signal) {
    if (session.pidfd.Mine() && PidfdNames(session.pidfd.fd, session.pid)) {
        ::syscall(SYS_pidfd_send_signal, session.pidfd.fd, signal, nullptr, 0);
        return;
    }
    if (session.pid > 0 && ChannelAlive(session)) ::kill(session.pid, signal);
}

// Ends the session's channels and waits at most `limitMs` for the source's
// process to end (its end of the channel goes with it), then kills it. A
// wait the application's exit ends at once, and then the process is left
// to end by itself: it has seen its channels end and closes its session
// (saving what a close saves) within its own few seconds.
void EndProcess(Session& session, int limitMs) {
    for (const Owned* channel : {&session.triplets, &session.events})
        if (channel->Mine()) ::shutdown(channel->fd, SHUT_WR);
    if (!session.triplets.Mine()) return;
    pollfd fds[2] = {{session.triplets.fd, POLLRDHUP, 0}, {ExitFd(), POLLIN, 0}};
    bool ended = false;
    for (;;) {
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, limitMs);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0 && (fds[1].revents & POLLIN)) return;  // the exit
        ended = n > 0 && (fds[0].revents & (POLLHUP | POLLERR));
        if (n > 0 && !ended) {
            // Something still to read (a late callback): dropped.
            std::vector<std::uint8_t> dropped(kMessageBytes);
            if (::recv(session.triplets.fd, dropped.data(), dropped.size(), MSG_DONTWAIT) > 0) continue;
        }
        break;
    }
    if (!ended) Signal(session, SIGKILL);
}

void EndSession(const std::shared_ptr<Session>& session, int limitMs) {
    if (!session) return;
    session->broken = true;
    Vacate(session);
    EndProcess(*session, limitMs);
    RelayStandardError(*session);
    // The event thread may still wait on its descriptor: it ends on the
    // channel's end, and the descriptors go with the session object it holds.
}

// The exit: marked, every wait of the entry's woken, a stopped source
// continued and the session's channels ended, so the source's process ends
// its session itself. No lock: this may run in a signal handler's exit.
// Only the exit record is read, and each descriptor's identity is checked
// before it is written to or shut down.
void OnExit() {
    g_exiting = true;
    const Owned wake = g_record.wakeWrite.Get();
    WriteByte(wake);
    const Owned triplets = g_record.triplets.Get(), events = g_record.events.Get(), pidfd = g_record.pidfd.Get();
    const pid_t pid = g_record.pid;
    if (pid > 0) {
        if (pidfd.Mine() && PidfdNames(pidfd.fd, pid)) {
            ::syscall(SYS_pidfd_send_signal, pidfd.fd, SIGCONT, nullptr, 0);
        } else if (triplets.Mine()) {
            pollfd channel{triplets.fd, POLLRDHUP, 0};
            if (::poll(&channel, 1, 0) == 0 || !(channel.revents & (POLLHUP | POLLERR))) ::kill(pid, SIGCONT);
        }
    }
    for (const Owned& channel : {triplets, events})
        if (channel.Mine()) ::shutdown(channel.fd, SHUT_RDWR);
}

// A forked child leaves its parent's session alone: its copies of the
// session's descriptors (a session still being made included) and of the
// exit pipe go, its turn is renewed, and its triplets of that session fail.
void BeforeFork() { g_short.lock(); }
void AfterForkInParent() { g_short.unlock(); }
void AfterForkInChild() {
    ++g_generation;
    for (PublishedFd* pipe : {&g_record.wakeRead, &g_record.wakeWrite}) {
        const int fd = pipe->fd.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
    Publish(nullptr);
    if (g_slot) g_slot->DropInChild();
    g_opening = false;
    g_short.unlock();
}

// The exit pipe, made (again) when there is none the entry still owns.
// Under g_short.
bool EnsureExitPipe() {
    if (g_record.wakeRead.Get().Mine() && g_record.wakeWrite.Get().Mine()) return true;
    Owned read, write;
    if (!MakePipe(read, write)) return false;
    g_record.wakeRead.Set(read);
    g_record.wakeWrite.Set(write);
    return true;
}

void SetUpProcessHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The module stays loaded from here on: the event thread of a
        // session and the exit handler run its code.
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void*>(&SetUpProcessHooks), &info) && info.dli_fname)
            ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
        std::atexit(&OnExit);
    });
}

// Why a start failed, on the application's standard error: the source's
// executable, and the starter's where it was the starter that failed.
void SayStartFailed(const char* what, int error) {
    if (std::strcmp(what, kSourceExecutable) == 0)
        std::fprintf(stderr, "[source] cannot start %s: %s\n", kSourceExecutable, std::strerror(error));
    else
        std::fprintf(stderr, "[source] cannot start %s: %s: %s\n", kSourceExecutable, what, std::strerror(error));
}

// What a failed system call's error answers: no descriptors or processes
// to be had are low memory, anything else an operation error.
TW_UINT16 ConditionOf(int error) {
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EAGAIN:
        return TWCC_LOWMEMORY;
    default:
        return TWCC_OPERATIONERROR;
    }
}

// Reads the starter's report on `report`; the source's pid, and its pidfd
// when one came. False when the starter ended without one.
bool TakeReport(const Owned& report, StartReport& got, Owned& pidfd) {
    // (The pidfd is taken under the short lock, so no fork copies it unseen.)
    for (;;) {
        if (!report.Mine()) return false;
        pollfd fds[2] = {{report.fd, POLLIN, 0}, {ExitFd(), POLLIN, 0}};
        const int n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return false;
        if (fds[0].revents) break;
    }
    std::lock_guard<std::mutex> hold(g_short);
    int passed = -1;
    const ssize_t n = ReceiveMessage(report.fd, &got, sizeof got, MSG_DONTWAIT, &passed);
    pidfd = Owned::Take(passed);
    return n == static_cast<ssize_t>(sizeof got);
}

// Reaps the starter by its pid: it ends as soon as it has reported. One the
// application's own wait() took first is gone already.
void ReapStarter(pid_t starter) {
    int status = 0;
    while (::waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
}

// Makes the session's descriptors under the short lock, so a fork handler
// finds each one as soon as it exists; the source's ends in `given` (the
// triplet and event channels, the shared file, the standard error's write
// end, the report socket's far end) and the report socket's near end.
bool MakeDescriptors(Session& session) {
    Owned* given = session.starting;
    Owned& report = session.starting[5];
    int triplets[2] = {-1, -1}, events[2] = {-1, -1}, reports[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, triplets) != 0) return false;
    session.triplets = Owned::Take(triplets[0]);
    given[0] = Owned::Take(triplets[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0) return false;
    session.events = Owned::Take(events[0]);
    given[1] = Owned::Take(events[1]);
    session.shared = Owned::Take(Shared::Make());
    if (!session.shared.Valid()) return false;
    given[2] = Owned::Take(::fcntl(session.shared.fd, F_DUPFD_CLOEXEC, 3));
    int errors[2] = {-1, -1};
    if (::pipe2(errors, O_CLOEXEC) != 0) return false;
    session.errors = Owned::Take(errors[0]);
    given[3] = Owned::Take(errors[1]);
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reports) != 0) return false;
    report = Owned::Take(reports[0]);
    given[4] = Owned::Take(reports[1]);
    if (!MakePipe(session.turnRead, session.turnWrite)) return false;
    for (int i = 0; i < 5; ++i)
        if (!given[i].Valid()) return false;
    if (!session.triplets.Valid() || !session.events.Valid() || !session.errors.Valid() || !report.Valid()) return false;
    ::fcntl(session.errors.fd, F_SETFL, O_NONBLOCK);
    session.map.~Shared();
    new (&session.map) Shared(session.shared.fd);
    return true;
}

// Starts the source's process for the reserved `session`; the condition
// when it cannot (nothing then left running: the source's process, if it
// was started, sees its channels end and ends).
TW_UINT16 StartSource(const std::shared_ptr<Session>& session) {
    Owned* given = session->starting;
    const Owned& report = session->starting[5];
    bool made;
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(g_short);
        made = EnsureExitPipe() && MakeDescriptors(*session);
        if (!made) error = errno;
    }
    struct CloseStarting {
        Session& session;
        ~CloseStarting() {
            std::lock_guard<std::mutex> hold(g_short);
            for (Owned& o : session.starting) o.Close();
        }
    } closeStarting{*session};
    if (!made) {
        SayStartFailed(kSourceExecutable, error ? error : EMFILE);
        return ConditionOf(error ? error : EMFILE);
    }

    const std::string folder = ModuleFolder();
    const std::string starter = folder + "/" + kStarterExecutable;
    const std::string executable = folder + "/" + kSourceExecutable;
    if (::access(executable.c_str(), X_OK) != 0) {
        const int why = errno;
        SayStartFailed(kSourceExecutable, why);
        return ConditionOf(why);
    }
    // The application's whole environment, and its executable for the
    // source's host recognition.
    std::vector<std::string> variables;
    const auto named = [](const char* variable, const char* name) {
        const std::size_t length = std::strlen(name);
        return std::strncmp(variable, name, length) == 0 && variable[length] == '=';
    };
    for (char** v = environ; v && *v; ++v)
        if (!named(*v, kHostExecutableVariable) && !named(*v, kHostProcessVariable)) variables.emplace_back(*v);
    variables.push_back(std::string(kHostExecutableVariable) + "=" + OwnExecutable());
    variables.push_back(std::string(kHostProcessVariable) + "=" + std::to_string(::getpid()));
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string name = kStarterExecutable, path = executable;
    char* argv[] = {name.data(), path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Each moved above the numbers it goes to first, so that no move
    // overwrites another's source; under the short lock, so that no fork
    // copies the moved ones.
    std::unique_lock<std::mutex> hold(g_short);
    int moved[5];
    bool allMoved = true;
    for (int i = 0; i < 5; ++i) {
        moved[i] = given[i].Mine() ? ::fcntl(given[i].fd, F_DUPFD_CLOEXEC, 10) : -1;
        allMoved = allMoved && moved[i] >= 0;
    }
    ::posix_spawn_file_actions_adddup2(&actions, moved[3], 2);
    ::posix_spawn_file_actions_adddup2(&actions, moved[0], kTripletFd);
    ::posix_spawn_file_actions_adddup2(&actions, moved[1], kEventFd);
    ::posix_spawn_file_actions_adddup2(&actions, moved[2], kSharedFd);
    ::posix_spawn_file_actions_adddup2(&actions, moved[4], kReportFd);
    // Nothing else of the application's: a descriptor it made without
    // close-on-exec (a pipe whose reader waits for its end, as D-Bus's start
    // of a session bus does) would live on in the source's process.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
    SetOwnGroupPlainSignals(attributes);
    pid_t starterPid = -1;
    const int spawned =
        allMoved ? ::posix_spawn(&starterPid, starter.c_str(), &actions, &attributes, argv, envp.data()) : EMFILE;
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    for (int fd : moved)
        if (fd >= 0) ::close(fd);
    // The source's ends are its own now.
    for (int i = 0; i < 5; ++i) given[i].Close();
    hold.unlock();
    if (spawned != 0) {
        SayStartFailed(kStarterExecutable, spawned);
        return ConditionOf(spawned);
    }
    StartReport got;
    const bool reported = TakeReport(report, got, session->pidfd);
    ReapStarter(starterPid);
    if (!reported || got.pid <= 0) {
        const int why = reported ? got.error : ECHILD;
        SayStartFailed(kSourceExecutable, why);
        return ConditionOf(why);
    }
    {
        std::lock_guard<std::mutex> hold(g_short);
        session->pid = got.pid;
        if (g_slot == session) Publish(session.get());
    }
    try {
        std::thread(&ServeEvents, session).detach();
    } catch (...) {
        EndProcess(*session, 0);
        return TWCC_LOWMEMORY;
    }
    return TWCC_SUCCESS;
}

// --- a triplet's data, both ways -----------------------------------------------------

// What the application's data was, to answer the source's requests for its
// bytes and to write the answer back into it.
struct Outgoing {
    TripletShape shape;
    void* data = nullptr;
    TW_UINT16 msg = 0;
    TW_CAPABILITY cap{};
    TW_PASSTHRU pass{};
};

bool Pack(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data, Outgoing& out, Writer& writer) {
    out.shape = ShapeOf(dg, dat);
    out.data = data;
    out.msg = msg;
    if (out.shape.shape == Shape::FileTransfer) {
        // The file is named in the application's current folder: the
        // folder, then the request and its length-byte name.
        std::vector<char> folder(PATH_MAX + 1);
        if (!::getcwd(folder.data(), folder.size())) return false;
        const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(folder.data()));
        writer.Put(length);
        writer.Put(folder.data(), length);
        if (!data) return true;
        SImageFileXferRequest request;
        std::memcpy(&request, data, sizeof request);
        writer.Put(request);
        if (const auto* name = static_cast<const std::uint8_t*>(request.FileName)) writer.Put(name, 1u + name[0]);
        return true;
    }
    if (!data) return true;
    switch (out.shape.shape) {
    case Shape::None:
    case Shape::NativeTransfer:
    case Shape::FileTransfer:
        return true;
    case Shape::Record:
    case Shape::MemoryTransfer:
        writer.Put(data, out.shape.recordBytes);
        return true;
    case Shape::Capability:
        // A set container's bytes are asked for as the source reads them.
        std::memcpy(&out.cap, data, sizeof out.cap);
        writer.Put(out.cap);
        return true;
    case Shape::PassThrough:
        // The command when it is one (four bytes); the data as the command
        // reads it.
        std::memcpy(&out.pass, data, sizeof out.pass);
        writer.Put(out.pass);
        if (out.pass.pCommand && out.pass.CommandBytes == 4) writer.Put(out.pass.pCommand, 4);
        return true;
    }
    return true;
}

// Answers the source's request for bytes of the application's data.
TW_UINT16 GiveBytes(const Outgoing& out, const Header& header, const std::vector<std::uint8_t>& payload, Writer& back) {
    Reader reader(payload);
    Span span;
    if (!reader.Take(span) || span.bytes > kMostSpanBytes || span.offset > kMostPayloadBytes) return TWRC_FAILURE;
    const std::size_t offset = static_cast<std::size_t>(span.offset), bytes = static_cast<std::size_t>(span.bytes);
    std::vector<std::uint8_t> copy(bytes);
    if (header.target == static_cast<std::uint16_t>(Target::ContainerBytes)) {
        if (out.shape.shape != Shape::Capability || out.msg != MSG_SET || !out.cap.hContainer) return TWRC_FAILURE;
        const void* container = LockHandle(out.cap.hContainer);
        if (!container) return TWRC_FAILURE;
        if (bytes) std::memcpy(copy.data(), static_cast<const std::uint8_t*>(container) + offset, bytes);
        UnlockHandle(out.cap.hContainer);
    } else {
        if (out.shape.shape != Shape::PassThrough || !out.pass.pData || offset > out.pass.DataBytes ||
            bytes > out.pass.DataBytes - offset)
            return TWRC_FAILURE;
        if (bytes) std::memcpy(copy.data(), static_cast<const std::uint8_t*>(out.pass.pData) + offset, bytes);
    }
    back.Put(copy.data(), copy.size());
    return TWRC_SUCCESS;
}

// The image bytes of a transfer's reply: in the shared file or after the
// record. Null when they are not all there.
const std::uint8_t* ImageBytes(Session& session, Reader& reader, std::size_t bytes) {
    std::uint8_t placed = 0;
    if (!reader.Take(placed)) return nullptr;
    if (placed == static_cast<std::uint8_t>(Placed::Inline)) return reader.left() == bytes ? reader.Skip(bytes) : nullptr;
    if (placed != static_cast<std::uint8_t>(Placed::SharedFile) || !session.shared.Mine()) return nullptr;
    return session.map.View(bytes);
}

// Writes the source's answer into the application's data. False with the
// condition when it cannot: a reply that does not fit what the application
// gave (TWCC_OPERATIONERROR, nothing copied), memory the application's
// functions refused (TWCC_LOWMEMORY).
bool Unpack(const Outgoing& out, Session& session, const std::vector<std::uint8_t>& payload, TW_UINT16 rc,
            TW_UINT16* failure) {
    if (!out.data) return true;
    Reader reader(payload);
    // What a false answers: a reply that does not fit, unless said otherwise.
    *failure = TWCC_OPERATIONERROR;
    TW_UINT16* condition = failure;
    switch (out.shape.shape) {
    case Shape::None:
    case Shape::FileTransfer:
        return true;
    case Shape::Record: {
        if (payload.empty()) return true;
        const std::uint8_t* record = reader.Skip(out.shape.recordBytes);
        if (!record || reader.left()) return false;
        std::memcpy(out.data, record, out.shape.recordBytes);
        return true;
    }
    case Shape::Capability: {
        if (payload.empty()) return true;
        TW_CAPABILITY cap;
        if (!reader.Take(cap)) return false;
        if (out.msg == MSG_SET || !reader.left()) {
            cap.hContainer = out.cap.hContainer;
        } else {
            const std::size_t bytes = reader.left();
            TW_HANDLE handle = AllocateHandle(bytes);
            void* place = handle ? LockHandle(handle) : nullptr;
            if (!place) {
                FreeHandle(handle);
                *condition = TWCC_LOWMEMORY;
                return false;
            }
            reader.Take(place, bytes);
            UnlockHandle(handle);
            cap.hContainer = handle;
        }
        std::memcpy(out.data, &cap, sizeof cap);
        return true;
    }
    case Shape::MemoryTransfer: {
        if (payload.empty()) return true;
        TW_IMAGEMEMXFER answer, mine;
        if (!reader.Take(answer)) return false;
        std::memcpy(&mine, out.data, sizeof mine);
        if (answer.BytesWritten > mine.Memory.Length) return false;
        answer.Memory = mine.Memory;
        const std::size_t written = answer.BytesWritten;
        if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
            const std::uint8_t* strip = ImageBytes(session, reader, written);
            if (!strip) return false;
            const bool handle = (mine.Memory.Flags & TWMF_HANDLE) != 0;
            void* place = handle ? LockHandle(mine.Memory.TheMem) : mine.Memory.TheMem;
            if (!place) {
                *condition = TWCC_LOWMEMORY;
                return false;
            }
            if (written) std::memcpy(place, strip, written);
            if (handle) UnlockHandle(mine.Memory.TheMem);
        }
        std::memcpy(out.data, &answer, sizeof answer);
        return true;
    }
    case Shape::NativeTransfer: {
        if (payload.empty()) return true;
        std::uint64_t bytes = 0;
        if (!reader.Take(bytes)) return false;
        if (bytes == 0) return true;  // no image made
        if (bytes > kMostPayloadBytes) return false;
        const std::uint8_t* image = ImageBytes(session, reader, static_cast<std::size_t>(bytes));
        if (!image) return false;
        TW_HANDLE handle = AllocateHandle(static_cast<std::size_t>(bytes));
        void* place = handle ? LockHandle(handle) : nullptr;
        if (!place) {
            FreeHandle(handle);
            *condition = TWCC_LOWMEMORY;
            return false;
        }
        std::memcpy(place, image, static_cast<std::size_t>(bytes));
        UnlockHandle(handle);
        std::memcpy(out.data, &handle, sizeof handle);
        return true;
    }
    case Shape::PassThrough: {
        if (payload.empty()) return true;
        TW_PASSTHRU answer, mine;
        if (!reader.Take(answer)) return false;
        std::memcpy(&mine, out.data, sizeof mine);
        const std::size_t written = reader.left();
        if (written && (!mine.pData || written > mine.DataBytes)) return false;
        if (written) reader.Take(mine.pData, written);
        mine.DataBytesXfered = answer.DataBytesXfered;
        std::memcpy(out.data, &mine, sizeof mine);
        return true;
    }
    }
    return true;
}

// --- the triplets --------------------------------------------------------------------

TW_UINT16 Fail(TW_UINT16 condition) {
    g_condition = condition;
    return TWRC_FAILURE;
}

// A failure the entry made itself inside a session: the session's
// condition, which the next DAT_STATUS answers.
TW_UINT16 FailOwn(Session& session, TW_UINT16 condition) {
    session.own = condition;
    session.refused = condition;
    return Fail(condition);
}

TW_UINT16 StatusOf(TW_UINT16 condition, void* data) {
    if (!data) return TWRC_FAILURE;
    const TW_STATUS status{condition, 0};
    std::memcpy(data, &status, sizeof status);
    return TWRC_SUCCESS;
}

bool Is(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT32 wantDg, TW_UINT16 wantDat, TW_UINT16 wantMsg) {
    return dg == wantDg && dat == wantDat && msg == wantMsg;
}

// A triplet of a session that ended under it.
TW_UINT16 AnswerEnded(const std::shared_ptr<Session>& session, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    if (Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS)) {
        EndSession(session, 1000);
        if (const TW_UINT16 own = session->own.exchange(TWCC_SUCCESS); own != TWCC_SUCCESS) g_condition = own;
        return TWRC_SUCCESS;
    }
    if (Is(dg, dat, msg, DG_CONTROL, DAT_STATUS, MSG_GET)) {
        const TW_UINT16 own = session->own.exchange(TWCC_SUCCESS);
        return StatusOf(own != TWCC_SUCCESS ? own : TWCC_OPERATIONERROR, data);
    }
    return FailOwn(*session, TWCC_OPERATIONERROR);
}

TW_UINT16 AnswerOutside(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);

// Sends a triplet to the source's process and waits for its answer,
// making the callbacks it makes meanwhile. One that waited for its turn
// behind the session's CLOSEDS is answered as the closed source answers.
TW_UINT16 Forward(const std::shared_ptr<Session>& session, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, void* data) {
    TripletTurn turn(*session);
    if (turn.have() && session->closed && !g_exiting) return AnswerOutside(origin, dg, dat, msg, data);
    if (!turn.have() || g_exiting || session->broken || !StillOwned(*session))
        return AnswerEnded(session, dg, dat, msg, data);
    // A failure of the entry's own is answered by the next DAT_STATUS, as the
    // source answers its own.
    if (Is(dg, dat, msg, DG_CONTROL, DAT_STATUS, MSG_GET) && session->own != TWCC_SUCCESS) {
        if (!data) return Fail(TWCC_BADVALUE);
        return StatusOf(session->own.exchange(TWCC_SUCCESS), data);
    }
    Outgoing out;
    Writer writer;
    TW_IDENTITY application{};
    if (origin) application = *origin;
    writer.Put(application);
    if (!Pack(dg, dat, msg, data, out, writer)) return FailOwn(*session, TWCC_OPERATIONERROR);
    Header header;
    header.kind = Kind::Triplet;
    header.dg = dg;
    header.dat = dat;
    header.msg = msg;
    header.flags = data ? kHasData : 0;
    if (!Send(session->triplets.fd, header, writer.bytes().data(), writer.bytes().size())) {
        session->broken = true;
        return AnswerEnded(session, dg, dat, msg, data);
    }
    const bool enables = Is(dg, dat, msg, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS);
    std::vector<std::uint8_t> payload;
    for (;;) {
        Header got;
        if (!session->triplets.Mine()) {
            session->broken = true;
            return AnswerEnded(session, dg, dat, msg, data);
        }
        const Received received = Receive(session->triplets.fd, ExitFd(), got, payload);
        if (received != Received::Message) {
            if (received != Received::Interrupted) session->broken = true;
            RelayStandardError(*session);
            return AnswerEnded(session, dg, dat, msg, data);
        }
        if (got.kind == Kind::Callback) {
            Header answer;
            Writer back;
            answer.kind = Kind::CallbackAnswer;
            const bool bytes = got.target == static_cast<std::uint16_t>(Target::ContainerBytes) ||
                               got.target == static_cast<std::uint16_t>(Target::PassThroughBytes);
            answer.rc = bytes ? GiveBytes(out, got, payload, back) : MakeCallback(*session, got, payload, back);
            if (session->closed && !bytes) {
                // The application closed the source from inside the
                // callback. An ENABLEDS answers what the callback answered
                // (the source's object, gone with the close, cannot).
                if (enables && !g_exiting) {
                    g_condition = TWCC_SUCCESS;
                    return answer.rc;
                }
                return AnswerOutside(origin, dg, dat, msg, data);
            }
            if (!session->triplets.Mine() ||
                !Send(session->triplets.fd, answer, back.bytes().data(), back.bytes().size())) {
                session->broken = true;
                return AnswerEnded(session, dg, dat, msg, data);
            }
            continue;
        }
        if (got.kind != Kind::Reply) {
            session->broken = true;
            return AnswerEnded(session, dg, dat, msg, data);
        }
        // What the source wrote to its standard error while this ran comes
        // before the triplet's return.
        RelayStandardError(*session);
        session->sourceSession = got.session;
        if (got.rc == TWRC_SUCCESS && Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS)) session->closed = true;
        const TW_UINT16 condition = got.condition;
        if (TW_UINT16 failure = TWCC_SUCCESS; !Unpack(out, *session, payload, got.rc, &failure))
            return FailOwn(*session, failure);
        // A session of the window: the application waits for its callbacks.
        if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && got.rc == TWRC_SUCCESS) {
            TW_BOOL show = 0;
            if (data && msg == MSG_ENABLEDS) std::memcpy(&show, data, sizeof show);
            session->enabled = msg == MSG_ENABLEDSUIONLY || (msg == MSG_ENABLEDS && show != 0);
        }
        if (Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS) && got.rc == TWRC_SUCCESS && data) {
            session->application = application;
            std::memcpy(&session->source, data, sizeof session->source);
        }
        g_condition = got.rc == TWRC_FAILURE ? condition : TWCC_SUCCESS;
        if (got.rc == TWRC_FAILURE) session->refused = condition;
        // A triplet the source took resets a failure of the entry's, as it
        // resets its own condition.
        if (got.rc != TWRC_FAILURE && got.rc != TWRC_CHECKSTATUS) session->own = TWCC_SUCCESS;
        return got.rc;
    }
}

TW_UINT16 SetEntryPoint(void* data) {
    if (CurrentSession()) return Fail(TWCC_SEQERROR);
    if (!data) return Fail(TWCC_BADVALUE);
    TW_UINT32 size = 0;
    std::memcpy(&size, data, sizeof size);
    if (size < sizeof(TW_ENTRYPOINT)) return Fail(TWCC_BADVALUE);
    TW_ENTRYPOINT entry;
    std::memcpy(&entry, data, sizeof entry);
    g_managerEntry = entry.DSM_Entry;
    const bool all = entry.DSM_MemAllocate && entry.DSM_MemFree && entry.DSM_MemLock && entry.DSM_MemUnlock;
    g_memory.allocate = all ? entry.DSM_MemAllocate : nullptr;
    g_memory.free = all ? entry.DSM_MemFree : nullptr;
    g_memory.lock = all ? entry.DSM_MemLock : nullptr;
    g_memory.unlock = all ? entry.DSM_MemUnlock : nullptr;
    g_condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 OpenSource(TW_IDENTITY* origin, void* data) {
    if (g_exiting) return Fail(TWCC_OPERATIONERROR);
    SetUpProcessHooks();
    // The process's one slot, reserved before anything of the session is
    // made: of two OPENDS at once, one starts a source and the other is a
    // second OPENDS of the same process.
    auto session = std::make_shared<Session>();
    {
        std::lock_guard<std::mutex> hold(g_short);
        if (g_slot || g_opening) return Fail(TWCC_SEQERROR);
        g_opening = true;
        g_slot = session;
    }
    struct Opened {
        ~Opened() {
            std::lock_guard<std::mutex> hold(g_short);
            g_opening = false;
        }
    } opened;
    // The network record's function is the application's; the source's
    // process calls it through the entry.
    if (data) {
        TW_IDENTITY identity;
        std::memcpy(&identity, data, sizeof identity);
        if (static_cast<std::uint8_t>(identity.Manufacturer[0]) == 32) {
            std::memcpy(&session->network, reinterpret_cast<const std::uint8_t*>(identity.ProductFamily) + 56,
                        sizeof session->network);
        }
    }
    if (const TW_UINT16 condition = StartSource(session); condition != TWCC_SUCCESS) {
        Vacate(session);
        std::lock_guard<std::mutex> hold(g_short);
        session->CloseAll();
        return Fail(condition);
    }
    const TW_UINT16 rc = Forward(session, origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, data);
    if (rc == TWRC_SUCCESS) {
        session->opened = true;
        return rc;
    }
    // The reply's own condition: a source that refused ends at once, and
    // the event thread may take that end for a break before this reads it.
    const TW_UINT16 refused = session->refused.load();
    EndSession(session, 2000);
    return Fail(refused == TWCC_SUCCESS ? TWCC_OPERATIONERROR : refused);
}

TW_UINT16 CloseSource(const std::shared_ptr<Session>& session, TW_IDENTITY* origin, void* data) {
    const TW_UINT16 rc = Forward(session, origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, data);
    if (rc != TWRC_SUCCESS || !session->closed) return rc;
    // A CLOSEDS never resets the session's condition: a failure of the
    // entry's own stays for the next DAT_STATUS, as does one another thread
    // met meanwhile.
    if (const TW_UINT16 own = session->own.exchange(TWCC_SUCCESS); own != TWCC_SUCCESS) g_condition = own;
    EndSession(session, 5000);
    return rc;
}

TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    if (Is(dg, dat, msg, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET)) return SetEntryPoint(data);
    std::shared_ptr<Session> session;
    bool opening = false;
    {
        std::lock_guard<std::mutex> hold(g_short);
        session = g_slot;
        opening = g_opening;
    }
    if (session && opening) {
        // Another thread's OPENDS is under way.
        if (Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS)) return Fail(TWCC_SEQERROR);
        if (!session->opened) return AnswerOutside(origin, dg, dat, msg, data);
    }
    if (session) {
        if (session->closed && !g_exiting) return AnswerOutside(origin, dg, dat, msg, data);
        if (g_exiting || session->broken) return AnswerEnded(session, dg, dat, msg, data);
        if (Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS)) return CloseSource(session, origin, data);
        return Forward(session, origin, dg, dat, msg, data);
    }
    return AnswerOutside(origin, dg, dat, msg, data);
}

// A triplet outside a session: none is open, or the one it was sent for
// was closed meanwhile.
TW_UINT16 AnswerOutside(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    if (Is(dg, dat, msg, DG_CONTROL, DAT_STATUS, MSG_GET)) {
        if (!data) return Fail(TWCC_BADVALUE);
        StatusOf(g_condition.exchange(TWCC_SUCCESS), data);
        return TWRC_SUCCESS;
    }
    if (Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_GET)) {
        if (!data) return Fail(TWCC_BADVALUE);
        TW_IDENTITY identity = HalvoSourceIdentity();
        std::memcpy(&identity.Id, data, sizeof identity.Id);
        std::memcpy(data, &identity, sizeof identity);
        g_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS)) return OpenSource(origin, data);
    if (g_exiting) return Fail(TWCC_OPERATIONERROR);
    // Outside a session the source is closed: what it knows is out of
    // order, what it does not know is refused as such.
    return Fail(ShapeOf(dg, dat).shape == Shape::None ? TWCC_BADPROTOCOL : TWCC_SEQERROR);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                                                                     TW_UINT16 msg, TW_MEMREF data) {
    static const Kez::EntryFaults<TW_UINT16> faults{{TWRC_FAILURE}, {TWRC_FAILURE}};
    return Kez::guardEntry(faults, [&]() -> TW_UINT16 { return Entry(origin, dg, dat, msg, data); });
}
