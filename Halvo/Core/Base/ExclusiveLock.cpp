#include "Halvo/Core/Base/ExclusiveLock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Kez/EntryGuard.h"
#include "Kez/KezPaths.h"

struct ExclusiveLock {
    int fd = -1;
    bool writable = false;
    bool held = false;      // this object holds the flock
    std::mutex threads;     // the guard among this object's threads
};

namespace {

constexpr char kScannerGroup[] = "scanner";

// The group of users allowed to scan, when the system has one.
bool scannerGroup(gid_t* gid) {
    std::vector<char> buffer(4096);
    group entry{};
    group* found = nullptr;
    while (::getgrnam_r(kScannerGroup, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr) return false;
    *gid = found->gr_gid;
    return true;
}

int openAt(int folder, const char* name, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The lock file: an existing one read-write, else read-only; a missing one
// made and given its group and mode through the descriptor.
int openLockFile(int folder, const char* name, bool* writable) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = openAt(folder, name, O_RDWR);
        if (fd >= 0) {
            *writable = true;
            return fd;
        }
        if (errno == EACCES || errno == EROFS) {
            *writable = false;
            return openAt(folder, name, O_RDONLY);
        }
        if (errno != ENOENT) return -1;
        fd = openAt(folder, name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            gid_t gid;
            const bool shared = scannerGroup(&gid) && ::fchown(fd, static_cast<uid_t>(-1), gid) == 0;
            if (::fchmod(fd, shared ? 0664 : 0644) != 0) {
                ::close(fd);
                return -1;
            }
            *writable = true;
            return fd;
        }
        if (errno != EEXIST) return -1;  // made by another process meanwhile: open it
    }
    return -1;
}

bool validName(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    const std::size_t length = ::strnlen(name, HalvoLock::kMaxNameBytes + 1);
    return length <= HalvoLock::kMaxNameBytes && std::memchr(name, '/', length) == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// The guard of the record among processes: a lock of its bytes that the
// kernel drops with its holder.
bool guardRecord(int fd, bool wait, short type) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = HalvoLock::kRecordBytes;
    int result;
    do {
        result = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (result != 0 && errno == EINTR && wait);
    return result == 0;
}

struct Record {
    std::uint8_t locked = 0;
    std::int32_t owner = 0;
    std::int32_t yield = 0;
};

Record readRecord(int fd) {
    std::uint8_t bytes[HalvoLock::kRecordBytes] = {};
    Record r;
    if (::pread(fd, bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return r;
    r.locked = bytes[0];
    std::memcpy(&r.owner, bytes + 4, 4);
    std::memcpy(&r.yield, bytes + 8, 4);
    return r;
}

void writeRecord(int fd, const Record& r) {
    std::uint8_t bytes[HalvoLock::kRecordBytes] = {r.locked};
    std::memcpy(bytes + 4, &r.owner, 4);
    std::memcpy(bytes + 8, &r.yield, 4);
    // Advice only: a write that fails leaves the lock itself as it is.
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, bytes, sizeof bytes, 0);
}

// Holds the guard: this object's threads, then the record among processes
// (only a writer takes it; a reader never touches the record).
class Guard {
public:
    Guard(ExclusiveLock& lock, bool wait) : m_lock(lock) {
        if (wait) {
            m_lock.threads.lock();
        } else if (!m_lock.threads.try_lock()) {
            return;
        }
        if (m_lock.writable && !guardRecord(m_lock.fd, wait, F_WRLCK)) {
            m_lock.threads.unlock();
            return;
        }
        m_held = true;
    }
    ~Guard() {
        if (!m_held) return;
        if (m_lock.writable) guardRecord(m_lock.fd, false, F_UNLCK);
        m_lock.threads.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool held() const { return m_held; }

private:
    ExclusiveLock& m_lock;
    bool m_held = false;
};

ExclusiveLock* createLock(const char* name);
bool lockObject(ExclusiveLock* lock, bool wait, int yieldMilliseconds);
void unlockObject(ExclusiveLock* lock);

}  // namespace

extern "C" {

ExclusiveLock* CreateExclusiveLockObject(const char* name) {
    static const Kez::EntryFaults<ExclusiveLock*> faults{{nullptr}, {nullptr}};
    return Kez::guardEntry(faults, [&] { return createLock(name); });
}

void DestroyExclusiveLockObject(ExclusiveLock* lock) {
    if (lock == nullptr) return;
    ::close(lock->fd);  // drops the flock and the guard with the descriptor
    delete lock;
}

bool LockObject(ExclusiveLock* lock, bool wait, int yieldMilliseconds) {
    static const Kez::EntryFaults<bool> faults{{false}, {false}};
    return Kez::guardEntry(faults, [&] { return lockObject(lock, wait, yieldMilliseconds); });
}

void UnlockObject(ExclusiveLock* lock) {
    Kez::guardVoidEntry([&] { unlockObject(lock); }, [] {});
}

}  // extern "C"

namespace {

ExclusiveLock* createLock(const char* name) {
    if (!validName(name)) return nullptr;
    const int folder = Kez::KezPaths::openLockFolder();
    if (folder < 0) return nullptr;
    bool writable = false;
    const int fd = openLockFile(folder, name, &writable);
    ::close(folder);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto* lock = new (std::nothrow) ExclusiveLock;
    if (lock == nullptr) {
        ::close(fd);
        return nullptr;
    }
    lock->fd = fd;
    lock->writable = writable;
    return lock;
}

bool lockObject(ExclusiveLock* lock, bool wait, int yieldMilliseconds) {
    if (lock == nullptr) return false;
    Guard guard(*lock, wait);
    if (!guard.held()) return false;
    if (lock->held) return false;
    if (::flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
        if (lock->writable) {
            Record r = readRecord(lock->fd);
            r.yield = std::max(yieldMilliseconds, 0);
            writeRecord(lock->fd, r);
        }
        return false;
    }
    lock->held = true;
    if (lock->writable) writeRecord(lock->fd, Record{1, static_cast<std::int32_t>(::getpid()), 0});
    return true;
}

void unlockObject(ExclusiveLock* lock) {
    if (lock == nullptr) return;
    int yield = 0;
    {
        Guard guard(*lock, true);
        if (!guard.held() || !lock->held) return;
        if (lock->writable) {
            const Record r = readRecord(lock->fd);
            // The record names this process only if nobody else wrote it.
            if (r.locked != 0 && r.owner == static_cast<std::int32_t>(::getpid()))
                yield = std::clamp(r.yield, 0, HalvoLock::kMaxYieldMilliseconds);
            writeRecord(lock->fd, Record{});
        }
        ::flock(lock->fd, LOCK_UN);
        lock->held = false;
    }
    // The waiter gets the scanner before this process can take it again.
    if (yield > 0) std::this_thread::sleep_for(std::chrono::milliseconds(yield));
}

}  // namespace
