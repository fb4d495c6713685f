/*
 * Reads whole files, replaces them in one step and creates missing folders. Both readers share
 * readRegular and differ only in the ownership check. A write goes to a temporary file beside the
 * target, is flushed, and then takes the target's name by rename; a failed one leaves the reason
 * in errno.
 */
#include "Platform/Files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kez::Platform::Files {
namespace {

int openRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool isUsersRegularFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// write may take only part of the data, so the loop goes on from where it stopped. A zero return
// sets no errno, so one is supplied for the caller.
bool writeAll(int fd, const std::uint8_t* p, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace {

// A regular file, no link followed, at most kMaxReadSize; the user's own
// when `ownedOnly`.
std::optional<Bytes> readRegular(const std::string& path, bool ownedOnly) {
    // O_NONBLOCK keeps a FIFO planted under the name from blocking open().
    int fd = openRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<Bytes> result;
    // The checks use the open descriptor, so they hold for the very file being read, whatever
    // happens to the name. An empty file yields empty bytes, not nullopt.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!ownedOnly || isUsersRegularFile(st)) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= kMaxReadSize) {
        Bytes bytes(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        bool ok = true;
        while (got < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;  // a file that shrank meanwhile: keep what was there
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (ok) {
            bytes.resize(got);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

}  // namespace

std::optional<Bytes> read(const std::string& path) { return readRegular(path, true); }

std::optional<Bytes> readResource(const std::string& path) { return readRegular(path, false); }

bool writeAtomically(const std::string& path, const void* data, std::size_t size, Mode mode) {
    if (path.empty() || (data == nullptr && size != 0)) {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    // A missing target or a link passes: rename replaces the link itself, not the file it points
    // to.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && !isUsersRegularFile(st)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
        return false;
    }

    // Beside the target, since rename works only within one file system.
    const std::string temporary = path + ".tmp";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t created = mode == Mode::Private ? 0600 : 0666;  // less the umask
    int fd = openRetrying(temporary.c_str(), flags, created);
    if (fd < 0 && errno == EEXIST) {
        // Left over from an interrupted write, or planted: unlink removes a
        // link itself, never what it points to. O_EXCL refuses anything
        // planted again in between.
        ::unlink(temporary.c_str());
        fd = openRetrying(temporary.c_str(), flags, created);
    }
    if (fd < 0) return false;
    // The mode given to open is cut by the umask, so fchmod sets exactly 0600 before data goes in.
    // fsync comes before the rename, so that after a crash the name does not lead to half-written
    // contents.
    bool ok = (mode != Mode::Private || ::fchmod(fd, 0600) == 0) &&
              writeAll(fd, static_cast<const std::uint8_t*>(data), size) && ::fsync(fd) == 0;
    // Saved now, as close and unlink may change errno.
    int reason = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        reason = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        reason = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = reason;
        return false;
    }
    // The rename itself reaches the disk with the folder.
    std::string::size_type slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    // Best effort: the new file is already in place, so a failure here is not reported.
    int dir = openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool makeFolders(const std::string& path) {
    if (path.empty()) return false;
    for (std::size_t pos = 1; pos <= path.size(); ++pos) {
        // Stops at each slash and at the end: "/a/b" makes "/a", then "/a/b". Starting at 1 skips
        // the root.
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST above also comes from a plain file, so the result is checked to be a folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Kez::Platform::Files
