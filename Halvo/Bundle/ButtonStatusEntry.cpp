// GetQZButtonStatus of the loadable bundle: the panel button's query asks
// the scanner through its bundles and the scanner's command layer, which
// the entry does not carry into the application's process. It runs the
// source's executable once with the caller's status word and device text
// and takes back the answer: the return code, the status word and the 8
// bytes of the device text the query writes. The run is the caller's child
// for as long as the query takes, in a process group of its own (a
// terminal's Ctrl-C is the caller's), with nothing of the caller's but its
// answer's pipe, reaped by its own process id (an application's wait() that
// takes it first only ends the read early).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Halvo/Process/Wire.h"
#include "Kez/EntryGuard.h"

namespace {

constexpr int kCommunication = -3;  // what the query answers when the scanner cannot be asked
constexpr std::size_t kMostTextBytes = 256;

// A descriptor above the standard streams (an application may have closed
// them), close-on-exec.
int AboveStandardStreams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

std::string ExecutableBesideModule() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<const void*>(&ExecutableBesideModule), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    if (char* real = ::realpath(info.dli_fname, nullptr)) {
        path = real;
        std::free(real);
    }
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + HalvoProcess::kSourceExecutable;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetQZButtonStatus(std::uint64_t* status, char* device) {
    static const Kez::EntryFaults<int> faults{{kCommunication}, {kCommunication}};
    return Kez::guardEntry(faults, [&]() -> int {
        if (!status || !device) return kCommunication;
        // The query reads at most a network address and port of the text.
        const std::string text(device, ::strnlen(device, kMostTextBytes));
        char word[32];
        std::snprintf(word, sizeof word, "%" PRIx64, *status);
        const std::string executable = ExecutableBesideModule();
        std::string mode = HalvoProcess::kButtonStatusMode;
        std::string name = HalvoProcess::kSourceExecutable;
        std::string textArgument = text;
        char* argv[] = {name.data(), mode.data(), word, textArgument.data(), nullptr};
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return kCommunication;
        out[0] = AboveStandardStreams(out[0]);
        out[1] = AboveStandardStreams(out[1]);
        if (out[0] < 0 || out[1] < 0) {
            for (int fd : out)
                if (fd >= 0) ::close(fd);
            return kCommunication;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        ::posix_spawnattr_init(&attributes);
        ::posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        extern char** environ;
        const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        ::close(out[1]);
        std::string answer;
        if (spawned == 0) {
            char buffer[256];
            for (;;) {
                const ssize_t n = ::read(out[0], buffer, sizeof buffer);
                if (n > 0 && answer.size() < 4096) answer.append(buffer, static_cast<std::size_t>(n));
                if (n == 0 || (n < 0 && errno != EINTR)) break;
            }
            int ignored = 0;
            while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
            }
        }
        ::close(out[0]);
        int rc = kCommunication;
        std::uint64_t word2 = 0;
        char written[2 * 8 + 1] = {};
        if (std::sscanf(answer.c_str(), "%d %" SCNx64 " %16s", &rc, &word2, written) != 3 || std::strlen(written) != 16)
            return kCommunication;
        *status = word2;
        // The query writes the text's first 8 bytes, never past its end.
        const std::size_t room = std::min<std::size_t>(8, text.size() + 1);
        for (std::size_t i = 0; i < room; ++i) {
            unsigned byte = 0;
            std::sscanf(written + 2 * i, "%2x", &byte);
            device[i] = static_cast<char>(byte);
        }
        return rc;
    });
}
