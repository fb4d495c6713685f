// halvo-start: starts the source's process for the bundle's entry and ends.
//
// The entry runs this program at OPENDS and reaps it at once; the source's
// process it starts is then nobody's child in the application (it goes to
// init, or to the application's subreaper), so an application's wait() or
// waitpid(-1) never blocks on it, takes it or leaves it a zombie.
//
// It has the descriptors the source starts with (Wire.h: the two channels
// and the shared file, its standard error the entry's pipe) and one more,
// the report socket: on it, before it ends, it tells the entry the source's
// process id and passes a pidfd of it where the kernel gives one (opened
// while the source is still this program's child, so the number cannot
// name another process), or the error of a start that failed.
//
// It links only the C library and does nothing else, so the start costs
// little more than the source's own.
//   halvo-start SOURCE-EXECUTABLE
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Halvo/Process/Wire.h"

extern char** environ;

int main(int argc, char** argv) {
    using namespace HalvoProcess;
    if (argc != 2 || ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) != 0) return 2;
    char name[] = "halvo-source";
    char* sourceArgv[] = {name, nullptr};
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    SetOwnGroupPlainSignals(attributes);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[1], nullptr, &attributes, sourceArgv, environ);
    ::posix_spawnattr_destroy(&attributes);

    StartReport report;
    int pidfd = -1;
    if (spawned != 0) {
        report.error = spawned;
    } else {
        report.pid = pid;
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        report.hasPidfd = pidfd >= 0 ? 1 : 0;
    }
    iovec part{&report, sizeof report};
    msghdr envelope{};
    envelope.msg_iov = &part;
    envelope.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pidfd >= 0) {
        envelope.msg_control = control;
        envelope.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&envelope);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pidfd, sizeof pidfd);
    }
    while (::sendmsg(kReportFd, &envelope, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    return 0;
}
