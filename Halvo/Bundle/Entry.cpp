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
//  - DAT_STATUS outside a session: the condition of a refused OPENDS, or of
//    a triplet refused outside a session;
//  - every triplet of a session that ended under it (the source's process
//    gone, a forked child's copy, the process's exit): TWRC_FAILURE with
//    TWCC_OPERATIONERROR, DAT_STATUS telling that condition, CLOSEDS
//    succeeding and ending the session.
// OPENDS starts the source's process, CLOSEDS ends it.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Base/SourceIdentity.h"
#include "Halvo/Core/Base/TwainMemory.h"
#include "Halvo/Process/Wire.h"
#include "Kez/EntryGuard.h"

extern char** environ;

namespace {

using namespace HalvoProcess;

// --- the session ----------------------------------------------------------------

// A session's descriptors and what the entry keeps of it. Made by OPENDS,
// ended by CLOSEDS; `broken` once the source's process went, or in a child
// forked while it was open.
struct Session {
    pid_t pid = -1;
    int pidfd = -1;
    int triplets = -1;
    int events = -1;
    Shared shared;
    DSMENTRYPROC network = nullptr;  // the OPENDS network record's function
    std::atomic<bool> broken{false};
    std::atomic<bool> closed{false};  // its CLOSEDS succeeded
    std::atomic<std::uint32_t> sourceSession{0};  // the source's session number, from its replies
    std::atomic<bool> enabled{false};             // between an ENABLEDS with the window the source took and DISABLEDS
    std::atomic<TW_UINT16> refused{TWCC_SUCCESS};  // the condition of its last failed triplet
    TW_IDENTITY application{}, source{};          // as OPENDS gave them
    // The standard error the source's process writes to, as last given.
    dev_t errorDevice = 0;
    ino_t errorInode = 0;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // The channels' descriptors go with the last holder (the session's
    // triplets and its event thread): ending a session only shuts them down.
    ~Session() {
        for (int fd : {triplets, events, pidfd})
            if (fd >= 0) ::close(fd);
    }
};

// The application's standard error, when it is not the one the source's
// process has (the application redirected it since): the descriptor to
// give along with the next triplet, or -1.
int ChangedStandardError(Session& session) {
    struct stat now {};
    if (::fstat(2, &now) != 0) return -1;
    if (now.st_dev == session.errorDevice && now.st_ino == session.errorInode) return -1;
    session.errorDevice = now.st_dev;
    session.errorInode = now.st_ino;
    return 2;
}

std::mutex g_sessionLock;  // guards g_session's replacement (never held across a wait)
// Never destroyed: an application's thread may still send a triplet while
// the exit destroys the module's statics.
union SessionSlot {
    SessionSlot() : session() {}
    ~SessionSlot() {}
    std::shared_ptr<Session> session;
} g_sessionSlot;
std::shared_ptr<Session>& g_session = g_sessionSlot.session;
std::atomic<TW_UINT16> g_condition{TWCC_SUCCESS};  // DAT_STATUS outside a session
std::atomic<Session*> g_live{nullptr};  // g_session, for the exit handler, which takes no lock
DSMENTRYPROC g_managerEntry = nullptr;

// The process's exit: marked by the entry's exit handler; `g_wake` becomes
// readable then and stays so, so every wait of the entry ends.
std::atomic<bool> g_exiting{false};
std::atomic<int> g_wake{-1};

// Under g_sessionLock.
void SetSession(std::shared_ptr<Session> session) {
    g_live = session.get();
    g_session = std::move(session);
}

std::shared_ptr<Session> CurrentSession() {
    std::lock_guard<std::mutex> hold(g_sessionLock);
    return g_session;
}

// --- one triplet at a time --------------------------------------------------------

// Triplets of a session cross one at a time; the thread that waits for one
// may send more from inside a callback the source makes meanwhile. Another
// thread waits, turning on the exit's descriptor, never on a condition.
std::mutex g_tripletLock;
std::atomic<pthread_t> g_tripletOwner{};
std::atomic<bool> g_tripletOwned{false};
int g_tripletDepth = 0;

class TripletTurn {
public:
    TripletTurn() {
        if (g_tripletOwned && pthread_equal(g_tripletOwner.load(), ::pthread_self())) {
            ++g_tripletDepth;
            m_have = true;
            return;
        }
        while (!g_tripletLock.try_lock()) {
            if (g_exiting) return;
            pollfd wake{g_wake.load(), POLLIN, 0};
            ::poll(&wake, wake.fd >= 0 ? 1 : 0, 2);
        }
        g_tripletOwner = ::pthread_self();
        g_tripletOwned = true;
        g_tripletDepth = 1;
        m_have = true;
    }
    ~TripletTurn() {
        if (!m_have || --g_tripletDepth > 0) return;
        g_tripletOwned = false;
        g_tripletLock.unlock();
    }
    bool have() const { return m_have; }

private:
    bool m_have = false;
};

// --- the calls into the application ------------------------------------------------

DSMENTRYPROC ManagerEntry() {
    if (g_managerEntry) return g_managerEntry;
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
    if (!reader.Take(destination)) return TWRC_FAILURE;
    const DSMENTRYPROC entry = ManagerEntry();
    if (!entry) return TWRC_FAILURE;
    return entry(&origin, &destination, DG_CONTROL, DAT_NULL, header.msg, nullptr);
}

// The callbacks the source makes outside a triplet, in order, on a thread
// of the entry's that blocks every asynchronous signal; those of a session
// that ended before they were taken are dropped. It ends with the session's
// event channel.
void ServeEvents(std::shared_ptr<Session> session) {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    Header header;
    std::vector<std::uint8_t> payload;
    while (Receive(session->events, -1, header, payload, nullptr) == Received::Message) {
        if (header.kind != Kind::Callback) break;
        TW_UINT16 answer = TWRC_FAILURE;
        Writer back;
        const bool current = !session->broken && !g_exiting && header.session >= session->sourceSession;
        if (current) answer = MakeCallback(*session, header, payload, back);
        if (header.flags & kWantsAnswer) {
            Header reply;
            reply.kind = Kind::CallbackAnswer;
            reply.rc = answer;
            if (!Send(session->events, reply, back.bytes().data(), back.bytes().size(), nullptr)) break;
        }
    }
    // The source's process ended under a session of the window (killed,
    // crashed, its display gone): the application, which waits for the
    // window's callbacks, is asked to close the source, as the window's
    // close box would. (A headless application hears of it from its next
    // triplet.)
    if (session->broken.exchange(true) || g_exiting || !session->enabled) return;
    if (const DSMENTRYPROC entry = ManagerEntry()) {
        TW_IDENTITY origin = session->source, destination = session->application;
        entry(&origin, &destination, DG_CONTROL, DAT_NULL, MSG_CLOSEDSREQ, nullptr);
    }
}

// --- the source's process ----------------------------------------------------------

// The folder of this module: the source's executable lies beside it.
std::string ModuleFolder() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&ModuleFolder), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string OwnExecutable() {
    std::vector<char> path(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

void CloseQuietly(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits at most `limit` for the source's process to end, then kills it;
// reaps it by its own descriptor (never another child of the
// application's). A wait the application's exit ends at once, and then the
// process is left to end by itself: it has seen its channels shut and
// closes its session (saving what a close saves), within its own few
// seconds.
void EndProcess(Session& session, int limitMs) {
    if (session.pidfd < 0) return;
    pollfd fds[2] = {{session.pidfd, POLLIN, 0}, {g_wake.load(), POLLIN, 0}};
    int n;
    do {
        n = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, limitMs);
    } while (n < 0 && errno == EINTR);
    const bool ended = n > 0 && (fds[0].revents & POLLIN);
    const bool exiting = n > 0 && !ended && (fds[1].revents & POLLIN);
    if (!ended && !exiting) ::syscall(SYS_pidfd_send_signal, session.pidfd, SIGKILL, nullptr, 0);
    if (!(fds[1].revents & POLLIN) || (fds[0].revents & POLLIN)) {
        siginfo_t info{};
        // WNOHANG after a kill may find it not yet gone: a short blocking reap.
        ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(session.pidfd), &info, WEXITED | WNOHANG);
    }
    CloseQuietly(session.pidfd);
}

void EndSession(const std::shared_ptr<Session>& session, int limitMs) {
    if (!session) return;
    session->broken = true;
    if (session->triplets >= 0) ::shutdown(session->triplets, SHUT_RDWR);
    if (session->events >= 0) ::shutdown(session->events, SHUT_RDWR);
    EndProcess(*session, limitMs);
    // The event thread may still read its descriptor: it ends on the
    // shutdown, and its descriptor goes with the session object it holds.
}

void OnExit() {
    g_exiting = true;
    const int wake = g_wake.load();
    if (wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(wake, &one, sizeof one);
    }
    // No lock: this may run in a signal handler's exit. The source's process
    // sees the channels end and runs its own end.
    Session* session = g_live.load();
    if (session && session->triplets >= 0) ::shutdown(session->triplets, SHUT_RDWR);
    if (session && session->events >= 0) ::shutdown(session->events, SHUT_RDWR);
}

// A forked child leaves its parent's session alone: its copies of the
// descriptors go, and its triplets of that session fail.
void InChild() {
    new (&g_tripletLock) std::mutex;
    g_tripletOwned = false;
    g_tripletDepth = 0;
    new (&g_sessionLock) std::mutex;
    if (const int wake = g_wake.exchange(-1); wake >= 0) ::close(wake);
    g_wake = ::eventfd(0, EFD_CLOEXEC);
    if (Session* session = g_live.load()) {
        session->broken = true;
        CloseQuietly(session->triplets);
        CloseQuietly(session->events);
        CloseQuietly(session->pidfd);
        session->shared.Close();
        session->pid = -1;
    }
}

// The module's unload. One that never opened a session (a manager's
// listing loads and unloads it) takes its memory layer's bookkeeping with
// it; one that did stays loaded to the process's end, where a thread of the
// application's may still send a triplet.
struct ModuleEnd {
    ~ModuleEnd() {
        if (g_wake.load() < 0) TwainMemory::Release();
    }
} g_moduleEnd;

void SetUpProcessHooks() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_wake = ::eventfd(0, EFD_CLOEXEC);
        // The module stays loaded from here on: the event thread of a
        // session and the exit handler run its code.
        Dl_info info{};
        if (::dladdr(reinterpret_cast<const void*>(&SetUpProcessHooks), &info) && info.dli_fname)
            ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        ::pthread_atfork(nullptr, nullptr, &InChild);
        std::atexit(&OnExit);
    });
}

// Starts the source's process; null with the condition when it cannot.
std::shared_ptr<Session> StartSource(TW_UINT16* condition) {
    *condition = TWCC_LOWMEMORY;
    auto session = std::make_shared<Session>();
    int triplets[2] = {-1, -1}, events[2] = {-1, -1};
    const int shared = Shared::Make();
    if (shared < 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, triplets) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, events) != 0) {
        for (int fd : {shared, triplets[0], triplets[1], events[0], events[1]})
            if (fd >= 0) ::close(fd);
        return nullptr;
    }
    session->triplets = triplets[0];
    session->events = events[0];
    session->shared.~Shared();
    new (&session->shared) Shared(shared);

    const std::string executable = ModuleFolder() + "/" + kSourceExecutable;
    // The application's whole environment, and its executable for the
    // source's host recognition.
    std::vector<std::string> variables;
    for (char** v = environ; v && *v; ++v)
        if (std::strncmp(*v, kHostExecutableVariable, std::strlen(kHostExecutableVariable)) != 0 ||
            (*v)[std::strlen(kHostExecutableVariable)] != '=')
            variables.emplace_back(*v);
    variables.push_back(std::string(kHostExecutableVariable) + "=" + OwnExecutable());
    std::vector<char*> envp;
    for (std::string& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string name = kSourceExecutable;
    char* argv[] = {name.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Each moved above the numbers it goes to first, so that no move
    // overwrites another's source.
    int given[3] = {::fcntl(triplets[1], F_DUPFD_CLOEXEC, 10), ::fcntl(events[1], F_DUPFD_CLOEXEC, 10),
                    ::fcntl(shared, F_DUPFD_CLOEXEC, 10)};
    ::posix_spawn_file_actions_adddup2(&actions, given[0], kTripletFd);
    ::posix_spawn_file_actions_adddup2(&actions, given[1], kEventFd);
    ::posix_spawn_file_actions_adddup2(&actions, given[2], kSharedFd);
    // Nothing else of the application's: a descriptor it made without
    // close-on-exec (a pipe whose reader waits for its end, as D-Bus's start
    // of a session bus does) would live on in the source's process.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, kSharedFd + 1);
    // A group of its own (a terminal's Ctrl-C is the application's), no
    // signal blocked, every handler the default.
    sigset_t none, all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(triplets[1]);
    ::close(events[1]);
    for (int fd : given)
        if (fd >= 0) ::close(fd);
    if (spawned != 0 || given[0] < 0 || given[1] < 0 || given[2] < 0) {
        *condition = TWCC_OPERATIONERROR;
        return nullptr;
    }
    session->pid = pid;
    ChangedStandardError(*session);  // the one it started with
    session->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    try {
        std::thread(&ServeEvents, session).detach();
    } catch (...) {
        EndSession(session, 0);
        return nullptr;
    }
    *condition = TWCC_SUCCESS;
    return session;
}

// --- a triplet's data, both ways ----------------------------------------------------

// What the application's data was, to write the answer back into it.
struct Outgoing {
    TripletShape shape;
    void* data = nullptr;
    TW_HANDLE appContainer = nullptr;  // a MSG_SET capability's container, the application's
};

bool Pack(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data, Outgoing& out, Writer& writer) {
    out.shape = ShapeOf(dg, dat);
    out.data = data;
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
    case Shape::Capability: {
        TW_CAPABILITY cap;
        std::memcpy(&cap, data, sizeof cap);
        writer.Put(cap);
        if (msg != MSG_SET || !cap.hContainer) return true;
        out.appContainer = cap.hContainer;
        const void* container = TwainMemory::Lock(cap.hContainer);
        const std::size_t bytes = container ? ContainerBytes(cap.ConType, container, SIZE_MAX) : 0;
        if (bytes) writer.Put(container, bytes);
        TwainMemory::Unlock(cap.hContainer);
        return true;
    }
    case Shape::PassThrough: {
        TW_PASSTHRU pass;
        std::memcpy(&pass, data, sizeof pass);
        writer.Put(pass);
        if (pass.pCommand && pass.CommandBytes) writer.Put(pass.pCommand, pass.CommandBytes);
        if (pass.pData && pass.DataBytes) writer.Put(pass.pData, pass.DataBytes);
        return true;
    }
    }
    return true;
}

// Writes the source's answer into the application's data; false when the
// answer does not fit what was sent (then the triplet fails).
bool Unpack(const Outgoing& out, Session& session, const std::vector<std::uint8_t>& payload, TW_UINT16 rc,
            TW_UINT16* condition) {
    if (!out.data) return true;
    Reader reader(payload);
    switch (out.shape.shape) {
    case Shape::None:
    case Shape::FileTransfer:
        return true;
    case Shape::Record: {
        const std::uint8_t* record = reader.Skip(out.shape.recordBytes);
        if (!record) return payload.empty();
        std::memcpy(out.data, record, out.shape.recordBytes);
        return true;
    }
    case Shape::Capability: {
        TW_CAPABILITY cap;
        if (!reader.Take(cap)) return payload.empty();
        TW_CAPABILITY mine;
        std::memcpy(&mine, out.data, sizeof mine);
        if (out.appContainer || !reader.left()) {
            cap.hContainer = mine.hContainer;
        } else {
            const std::size_t bytes = reader.left();
            TW_HANDLE handle = TwainMemory::Allocate(bytes);
            void* place = handle ? TwainMemory::Lock(handle) : nullptr;
            if (!place) {
                if (handle) TwainMemory::Free(handle);
                *condition = TWCC_LOWMEMORY;
                return false;
            }
            reader.Take(place, bytes);
            TwainMemory::Unlock(handle);
            cap.hContainer = handle;
        }
        std::memcpy(out.data, &cap, sizeof cap);
        return true;
    }
    case Shape::MemoryTransfer: {
        TW_IMAGEMEMXFER answer, mine;
        if (!reader.Take(answer)) return payload.empty();
        std::memcpy(&mine, out.data, sizeof mine);
        answer.Memory = mine.Memory;
        const std::size_t written = std::min<std::size_t>(answer.BytesWritten, mine.Memory.Length);
        if (written && (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE)) {
            const std::uint8_t* strip = session.shared.View(written);
            void* place = (mine.Memory.Flags & TWMF_HANDLE) ? TwainMemory::Lock(mine.Memory.TheMem) : mine.Memory.TheMem;
            if (!strip || !place) {
                if (mine.Memory.Flags & TWMF_HANDLE) TwainMemory::Unlock(mine.Memory.TheMem);
                *condition = TWCC_LOWMEMORY;
                return false;
            }
            std::memcpy(place, strip, written);
            if (mine.Memory.Flags & TWMF_HANDLE) TwainMemory::Unlock(mine.Memory.TheMem);
        }
        std::memcpy(out.data, &answer, sizeof answer);
        return true;
    }
    case Shape::NativeTransfer: {
        std::uint64_t bytes = 0;
        if (!reader.Take(bytes) || bytes == 0) return true;  // no image made
        const std::uint8_t* image = session.shared.View(static_cast<std::size_t>(bytes));
        TW_HANDLE handle = image ? TwainMemory::Allocate(static_cast<std::size_t>(bytes)) : nullptr;
        void* place = handle ? TwainMemory::Lock(handle) : nullptr;
        if (!place) {
            if (handle) TwainMemory::Free(handle);
            *condition = TWCC_LOWMEMORY;
            return false;
        }
        std::memcpy(place, image, static_cast<std::size_t>(bytes));
        TwainMemory::Unlock(handle);
        std::memcpy(out.data, &handle, sizeof handle);
        return true;
    }
    case Shape::PassThrough: {
        TW_PASSTHRU answer, mine;
        if (!reader.Take(answer)) return payload.empty();
        std::memcpy(&mine, out.data, sizeof mine);
        if (mine.pData && mine.DataBytes && reader.left() >= mine.DataBytes) reader.Take(mine.pData, mine.DataBytes);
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
        {
            std::lock_guard<std::mutex> hold(g_sessionLock);
            if (g_session == session) SetSession(nullptr);
        }
        EndSession(session, 1000);
        g_condition = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    if (Is(dg, dat, msg, DG_CONTROL, DAT_STATUS, MSG_GET)) return StatusOf(TWCC_OPERATIONERROR, data);
    session->refused = TWCC_OPERATIONERROR;
    return Fail(TWCC_OPERATIONERROR);
}

TW_UINT16 AnswerOutside(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data);

// Sends a triplet to the source's process and waits for its answer,
// making the callbacks it makes meanwhile. One that waited for its turn
// behind the session's CLOSEDS is answered as the closed source answers.
TW_UINT16 Forward(const std::shared_ptr<Session>& session, TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat,
                  TW_UINT16 msg, void* data) {
    TripletTurn turn;
    if (turn.have() && session->closed && !g_exiting) return AnswerOutside(origin, dg, dat, msg, data);
    if (!turn.have() || g_exiting || session->broken) return AnswerEnded(session, dg, dat, msg, data);
    Outgoing out;
    Writer writer;
    TW_IDENTITY application{};
    if (origin) application = *origin;
    writer.Put(application);
    if (!Pack(dg, dat, msg, data, out, writer)) return Fail(TWCC_OPERATIONERROR);
    Header header;
    header.kind = Kind::Triplet;
    header.dg = dg;
    header.dat = dat;
    header.msg = msg;
    header.flags = data ? kHasData : 0;
    if (!Send(session->triplets, header, writer.bytes().data(), writer.bytes().size(), &session->shared,
              ChangedStandardError(*session))) {
        session->broken = true;
        return AnswerEnded(session, dg, dat, msg, data);
    }
    std::vector<std::uint8_t> payload;
    for (;;) {
        Header got;
        const Received received = Receive(session->triplets, g_wake.load(), got, payload, &session->shared);
        if (received != Received::Message) {
            if (received != Received::Interrupted) session->broken = true;
            return AnswerEnded(session, dg, dat, msg, data);
        }
        if (got.kind == Kind::Callback) {
            Header answer;
            Writer back;
            answer.kind = Kind::CallbackAnswer;
            answer.rc = MakeCallback(*session, got, payload, back);
            if (!Send(session->triplets, answer, back.bytes().data(), back.bytes().size(), nullptr)) {
                session->broken = true;
                return AnswerEnded(session, dg, dat, msg, data);
            }
            continue;
        }
        if (got.kind != Kind::Reply) {
            session->broken = true;
            return AnswerEnded(session, dg, dat, msg, data);
        }
        session->sourceSession = got.session;
        if (got.rc == TWRC_SUCCESS && Is(dg, dat, msg, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS)) session->closed = true;
        TW_UINT16 condition = got.condition;
        if (!Unpack(out, *session, payload, got.rc, &condition)) {
            session->refused = condition;
            return Fail(condition);
        }
        // A session of the window: the application waits for its callbacks.
        if (dg == DG_CONTROL && dat == DAT_USERINTERFACE && got.rc == TWRC_SUCCESS) {
            TW_BOOL show = 0;
            if (data && msg == MSG_ENABLEDS) std::memcpy(&show, data, sizeof show);
            session->enabled = msg == MSG_ENABLEDSUIONLY || (msg == MSG_ENABLEDS && show != 0);
        }
        if (dg == DG_CONTROL && dat == DAT_IDENTITY && msg == MSG_OPENDS && got.rc == TWRC_SUCCESS && data) {
            session->application = application;
            std::memcpy(&session->source, data, sizeof session->source);
        }
        g_condition = got.rc == TWRC_FAILURE ? condition : TWCC_SUCCESS;
        if (got.rc == TWRC_FAILURE) session->refused = condition;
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
    TwainMemory::SetEntryPoint(&entry);
    g_condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
}

TW_UINT16 OpenSource(TW_IDENTITY* origin, void* data) {
    if (g_exiting) return Fail(TWCC_OPERATIONERROR);
    SetUpProcessHooks();
    TW_UINT16 condition = TWCC_SUCCESS;
    std::shared_ptr<Session> session = StartSource(&condition);
    if (!session) return Fail(condition);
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
    {
        std::lock_guard<std::mutex> hold(g_sessionLock);
        SetSession(session);
    }
    const TW_UINT16 rc = Forward(session, origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, data);
    if (rc == TWRC_SUCCESS) return rc;
    // The reply's own condition: a source that refused ends at once, and
    // the event thread may take that end for a break before this reads it.
    const TW_UINT16 refused = session->refused.load();
    {
        std::lock_guard<std::mutex> hold(g_sessionLock);
        if (g_session == session) SetSession(nullptr);
    }
    EndSession(session, 2000);
    return Fail(refused == TWCC_SUCCESS ? TWCC_OPERATIONERROR : refused);
}

TW_UINT16 CloseSource(const std::shared_ptr<Session>& session, TW_IDENTITY* origin, void* data) {
    const TW_UINT16 rc = Forward(session, origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, data);
    if (rc != TWRC_SUCCESS) return rc;
    bool ours = false;
    {
        std::lock_guard<std::mutex> hold(g_sessionLock);
        ours = g_session == session;
        if (ours) SetSession(nullptr);
    }
    if (ours) EndSession(session, 5000);
    return rc;
}

TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    if (Is(dg, dat, msg, DG_CONTROL, DAT_ENTRYPOINT, MSG_SET)) return SetEntryPoint(data);
    const std::shared_ptr<Session> session = CurrentSession();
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
