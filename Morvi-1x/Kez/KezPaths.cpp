/*
 * Holds the library's root folders and opens, tests and removes files under strict ownership
 * rules. Each root is a string inside a function, read by a getter and replaced by a setter
 * without locking, so the setters belong before other threads start. The open functions first get
 * a descriptor, then check type and owner on that descriptor, and only then change the file or
 * wrap it in a stream; checking the path instead would leave room for the file to be swapped in
 * between.
 */
#include "Kez/KezPaths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Kez::KezPaths {
namespace {

// Getters hand out a reference to this live string, so a later setRoots changes what a holder sees
// and may invalidate a c_str() pointer taken from it.
std::string& tmpRootRef() {
    static std::string root = "/tmp/";
    return root;
}

std::string& etcRootRef() {
    static std::string root = "/usr/local/etc/";
    return root;
}

std::string defaultHome() {
    std::string home;
    const char* env = std::getenv("HOME");
    // A relative or empty HOME is passed over in favour of the password entry of the effective
    // user.
    if (env != nullptr && env[0] == '/') {
        home = env;
    } else if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
        home = entry->pw_dir;
    }
    // Gives "/home/u/" for "/home/u", and "/" when neither source supplied a folder.
    if (home.empty() || home.back() != '/') home += '/';
    return home;
}

// The folder setHomeRoot put in place of $HOME; empty for none.
std::string& homeRootRef() {
    static std::string root;
    return root;
}

std::string& driverRootRef() {
    static std::string root = "/etc/kez/kezdriver/";
    return root;
}

std::string& libRootRef() {
    static std::string root = "/usr/local/lib/";
    return root;
}

std::string& binRootRef() {
    static std::string root = "/usr/local/bin/";
    return root;
}

std::string& lockRootRef() {
    static std::string root = "/run/lock/";
    return root;
}

}  // namespace

const std::string& lockRoot() { return lockRootRef(); }
void setLockRoot(const std::string& root) { lockRootRef() = root.empty() ? "/run/lock/" : root; }

int openLockFolder() {
    // Without the trailing '/', which would have a link followed.
    std::string folder = lockRootRef();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Type, owner and mode are read from the open descriptor, so they describe the very folder the
    // caller will use. A root-owned folder of mode 1777 passes; mode 0777, without the sticky bit,
    // gives -1.
    int fd;
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    const bool trusted = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) &&
                         (st.st_uid == 0 || st.st_uid == ::geteuid()) &&
                         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
    if (!trusted) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returned by value because the default is worked out afresh on each call.
std::string homeRoot() { return homeRootRef().empty() ? defaultHome() : homeRootRef(); }

void setHomeRoot(const std::string& home) { homeRootRef() = home; }

const std::string& tmpRoot() { return tmpRootRef(); }
const std::string& etcRoot() { return etcRootRef(); }

void setRoots(const std::string& tmp, const std::string& etc) {
    tmpRootRef() = tmp.empty() ? "/tmp/" : tmp;
    etcRootRef() = etc.empty() ? "/usr/local/etc/" : etc;
}

const std::string& driverRoot() { return driverRootRef(); }
const std::string& libRoot() { return libRootRef(); }
const std::string& binRoot() { return binRootRef(); }

void setInstallRoots(const std::string& driver, const std::string& lib, const std::string& bin) {
    driverRootRef() = driver.empty() ? "/etc/kez/kezdriver/" : driver;
    libRootRef() = lib.empty() ? "/usr/local/lib/" : lib;
    binRootRef() = bin.empty() ? "/usr/local/bin/" : bin;
}

// A link whose target is missing counts as absent, because stat looks at the target.
bool exists(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0;
}

bool isMarker(const char* path) {
    struct stat st;
    // lstat examines the link itself, so a symbolic link fails the regular-file test even when it
    // points to a regular file.
    if (path == nullptr || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

bool isRegularFile(const char* path) {
    struct stat st;
    return path != nullptr && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::FILE* openForWriting(const char* path, OpenMode mode) {
    if (path == nullptr || *path == '\0') return nullptr;
    // O_TRUNC is left out on purpose: an existing file must keep its contents until the owner
    // check below has passed.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (mode == OpenMode::Append) flags |= O_APPEND;
    int fd;
    do {
        fd = ::open(path, flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;

    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return nullptr;
    }
    // O_NONBLOCK only kept a FIFO planted under the name from blocking open().
    ::fcntl(fd, F_SETFL, flags & ~(O_NONBLOCK | O_CREAT | O_NOFOLLOW | O_CLOEXEC));
    if (mode == OpenMode::Truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    // With fdopen, "w" does not truncate; the ftruncate above did that. On success the stream owns
    // the descriptor and fclose closes both; on failure it must be closed here.
    std::FILE* file = ::fdopen(fd, mode == OpenMode::Append ? "a" : "w");
    if (file == nullptr) ::close(fd);
    return file;
}

std::FILE* openForReading(const char* path) {
    if (path == nullptr || *path == '\0') return nullptr;
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat st;
    // Wider than for writing: files owned by root are accepted as well as the user's own.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0)) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, 0);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

// A missing file gives false, like one that fails the checks. Files owned by root are refused
// unless the process itself runs as root.
bool removeOwnFile(const char* path) {
    struct stat st;
    if (path == nullptr || ::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return ::unlink(path) == 0;
}

}  // namespace Kez::KezPaths
