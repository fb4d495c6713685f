/*
 * Replaces a file by way of a temporary one that is written, synced and renamed over it, and reads
 * whole files. The writeWhole that is given bytes wraps them in a writer and calls the one that
 * takes a callback, so both share the same steps. While a write runs, its temporary name stands in
 * one global buffer for the signal handler, so writes must not overlap or nest.
 */
#include "WholeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace KezTools {

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_batch = 0;
// The temporary file being written, for the handler of a tool that is not
// a batch tool: a fixed buffer, as a handler may read nothing else.
char g_writing[PATH_MAX] = {};

// In a batch tool the first signal is only noted. Otherwise the temporary file is removed, the
// default action put back and the signal raised again; it stays blocked while its handler runs, so
// it ends the process on return, and the parent sees a death by that signal.
void onStop(int signal) {
    if (g_batch && g_stop == 0) {
        g_stop = signal;
        return;
    }
    if (g_writing[0] != '\0') ::unlink(g_writing);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

bool fail(std::string& why, const std::string& text) {
    why = text;
    return false;
}

std::string reason(int error) { return error != 0 ? std::strerror(error) : "the writer failed"; }

bool writeAll(int fd, const unsigned char* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so one is supplied for the message.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        // write may take fewer bytes than asked: 4096 of 10000 leaves 5904 for the next round.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Keeps the temporary name in g_writing for one scope; a name too long for the buffer is left out.
// Once the rename is done the name no longer exists, so a handler's unlink then finds nothing.
struct Writing {
    explicit Writing(const std::string& path) {
        if (path.size() < sizeof g_writing) std::memcpy(g_writing, path.c_str(), path.size() + 1);
    }
    ~Writing() { g_writing[0] = '\0'; }
};

}  // namespace

bool writeWhole(const std::string& path, const std::function<bool(const std::string& temporary, std::string& why)>& write,
                std::string& why) {
    why.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(why, "it is a folder");
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return fail(why, "no file name");
    // Process 4711 writes out/page.png as out/.page.png.part-4711.
    const std::string temporary = folder + "/." + name + ".part-" + std::to_string(::getpid());

    const Writing writing(temporary);
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), flags, 0666);
    if (fd < 0 && errno == EEXIST) {  // left by an earlier run of this process id
        ::unlink(temporary.c_str());
        fd = ::open(temporary.c_str(), flags, 0666);
    }
    if (fd < 0) return fail(why, errno == ENOENT ? "no such folder" : reason(errno));
    ::close(fd);

    // Cleared so that a writer failing without a system error is not given an older error's text;
    // reason has its own words for 0.
    errno = 0;
    bool ok = write(temporary, why);
    int error = errno;
    if (ok) {
        // The writer used a descriptor of its own, but fsync acts on the file, so a new one
        // serves. Syncing before the rename keeps a crash from leaving the final name on data that
        // never reached the disk.
        fd = ::open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0;
        error = errno;
        if (fd >= 0 && ::close(fd) != 0 && ok) ok = false, error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        ::unlink(temporary.c_str());
        if (why.empty()) why = reason(error);
        return false;
    }
    // The rename reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool writeWhole(const std::string& path, const void* data, std::size_t size, std::string& why) {
    return writeWhole(
        path,
        [&](const std::string& temporary, std::string&) {
            const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return false;
            const bool ok = writeAll(fd, static_cast<const unsigned char*>(data), size);
            // close may change errno, from which the calling writeWhole takes its reason.
            const int error = errno;
            ::close(fd);
            errno = error;
            return ok;
        },
        why);
}

void catchStopSignals(bool batch) {
    g_batch = batch;
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the scanner's transfers go on to the page's end
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int stopAsked() { return g_stop; }

bool readWhole(const std::string& path, std::vector<unsigned char>& bytes, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(why, errno == ENOENT ? "no such file" : std::string("cannot open it: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return fail(why, "it is a directory, not an image file");
    if (!S_ISREG(st.st_mode)) return fail(why, "it is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(why, std::string("cannot open it: ") + std::strerror(errno));
    // In one read of the size the file has (byte by byte through a stream
    // iterator took a quarter of a second for an A4 page).
    bytes.resize(static_cast<std::size_t>(st.st_size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return fail(why, "cannot read it");
    // A file that shrank after the stat gives fewer bytes, and the zeros left over from the resize
    // are cut off here; one that grew is read only to its earlier size.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.empty()) return fail(why, "the file is empty");
    return true;
}

}  // namespace KezTools
