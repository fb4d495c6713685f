/*
 * Writes printf-style debug lines to a logger's own file and, for the process-wide logger, also to
 * one file per thread. A logger settles at construction whether it gets a file, and the
 * process-wide one is published in an atomic pointer only once its file is open, so a null pointer
 * means logging is off. A mutex guards making, freeing and the share count. Writers take no part
 * in that mutex and just load the pointer, so they rely on a share being held while they write.
 */
#include "Kez/KezLogger.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

#include "Kez/KezPaths.h"

namespace Kez {

std::atomic<KezLogger*> KezLogger::Instance{nullptr};

namespace {

// Serialises making and freeing the process-wide logger, and its count.
std::mutex& lifetimeLock() {
    // Built on first use, so a static object in another source file can take a share during its
    // own start-up.
    static std::mutex lock;
    return lock;
}
int g_shares = 0;

// Call with lifetimeLock held. An existing logger wins, and the new dir and name are then ignored.
// A logger that got no file is deleted again, which leaves Instance null.
void createLocked(const char* dir, const char* name) {
    if (KezLogger::Instance.load(std::memory_order_acquire) != nullptr) return;
    KezLogger* logger = KezLogger::createLogger(dir, name, false);
    if (logger == nullptr) return;
    if (logger->hasFile())
        KezLogger::Instance.store(logger, std::memory_order_release);
    else
        delete logger;
}

// Call with lifetimeLock held. The pointer becomes null before the destructor closes the file, so
// a later load finds logging off; with no logger this deletes null, which does nothing.
void releaseLocked() { delete KezLogger::Instance.exchange(nullptr, std::memory_order_acq_rel); }

constexpr const char* kMarkerName = "Morvi.log";
constexpr int kPathBuffer = 2048;

bool markerExists() {
    const std::string marker = KezPaths::etcRoot() + kMarkerName;
    return KezPaths::isMarker(marker.c_str());
}

// The kernel's thread id, which on Linux equals the process id in the main thread: process 1234
// logs that thread to Morvi1234_1234.log.
int threadNumber() {
    return static_cast<int>(static_cast<std::uint32_t>(::syscall(SYS_gettid)));
}

// Formats into a kMaxMessage + 1 buffer; longer messages are cut.
void formatMessage(char (&buffer)[KezLogger::kMaxMessage + 1], const char* format, va_list args) {
    if (format == nullptr) {
        buffer[0] = '\0';
        return;
    }
    // The result is the untruncated length, so a 6000-character message returns 6000 while the
    // buffer holds its first 5119. Only a negative result, a formatting error, needs handling.
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) buffer[0] = '\0';
}

void appendThreadLine(const char* message) {
    char path[kPathBuffer];
    std::snprintf(path, sizeof path, "%sMorvi%d_%d.log", KezPaths::tmpRoot().c_str(),
                  static_cast<int>(::getpid()), threadNumber());
    // Opened and closed for each line, so no handle has to be kept or freed per thread.
    std::FILE* file = KezPaths::openForWriting(path, KezPaths::OpenMode::Append);
    if (file == nullptr) return;

    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%a %b %e %H:%M:%S %Y", &local);

    // "%s [%d]%s\r\n", the message cut so that the line keeps its CR LF
    // within the limit.
    char line[KezLogger::kMaxMessage + 1];
    int head = std::snprintf(line, sizeof line, "%s [%d]", stamp, threadNumber());
    if (head < 0) head = 0;
    // Reserves the terminator and CR LF. With a 24-character stamp and thread id 1234, head is 31
    // and room is 5120 - 1 - 31 - 2 = 5086; 31 + 5086 + 2 gives the 5119 characters allowed.
    const std::size_t room = sizeof line - 1 - static_cast<std::size_t>(head) - 2;
    std::size_t length = std::strlen(message);
    if (length > room) length = room;
    std::memcpy(line + head, message, length);
    // Three bytes: CR, LF and the terminator that fputs needs.
    std::memcpy(line + head + length, "\r\n", 3);
    std::fputs(line, file);
    std::fclose(file);
}

}  // namespace

KezLogger::KezLogger(const char* dir, const char* name, bool force) {
    char path[kPathBuffer];
    makeSavePath(dir, name, path, sizeof path);
    // Returning here leaves m_file null, as a failed open below does; log() then drops its
    // messages.
    if (!force && !KezPaths::exists(path) && !markerExists()) return;
    m_file = KezPaths::openForWriting(path, KezPaths::OpenMode::Truncate);
}

KezLogger::~KezLogger() {
    if (m_file != nullptr) std::fclose(m_file);
}

void KezLogger::createGlobalLogger(const char* dir, const char* name) {
    std::lock_guard<std::mutex> hold(lifetimeLock());
    createLocked(dir, name);
}

void KezLogger::createGlobalLogger(const char* name) {
    createGlobalLogger(KezPaths::tmpRoot().c_str(), name);
}

// Frees the logger whatever the share count is, and leaves that count as it was.
void KezLogger::releaseGlobalLogger() {
    std::lock_guard<std::mutex> hold(lifetimeLock());
    releaseLocked();
}

void KezLogger::holdGlobalLogger(const char* name) {
    std::lock_guard<std::mutex> hold(lifetimeLock());
    // Counted even if no logger results, so each hold pairs with one drop. A later hold tries
    // again, and succeeds if the marker has appeared since.
    ++g_shares;
    createLocked(KezPaths::tmpRoot().c_str(), name);
}

void KezLogger::dropGlobalLogger() {
    std::lock_guard<std::mutex> hold(lifetimeLock());
    // A drop without a matching hold is ignored, which keeps the count from going negative.
    if (g_shares == 0) return;
    if (--g_shares == 0) releaseLocked();
}

int KezLogger::globalLoggerShares() {
    std::lock_guard<std::mutex> hold(lifetimeLock());
    return g_shares;
}

KezLogger* KezLogger::createLogger(const char* dir, const char* name, bool force) {
    return new (std::nothrow) KezLogger(dir, name, force);
}

KezLogger* KezLogger::createLogger(const char* name, bool force) {
    return createLogger(KezPaths::tmpRoot().c_str(), name, force);
}

void KezLogger::releaseLogger(KezLogger* logger) { delete logger; }

bool KezLogger::isEnabled(const char* name) { return isEnabled(KezPaths::tmpRoot().c_str(), name); }

// Applies the constructor's test for an unforced logger without opening or creating anything.
bool KezLogger::isEnabled(const char* dir, const char* name) {
    char path[1024];
    makeSavePath(dir, name, path, sizeof path);
    return KezPaths::exists(path) || markerExists();
}

int KezLogger::makeSavePath(const char* dir, const char* name, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    // No separator is added, so dir must end with '/'. "/tmp/" and "a.log" return 10; with a size
    // of 8 the buffer holds "/tmp/a." and the result is still 10.
    return std::snprintf(buffer, static_cast<std::size_t>(size), "%s%s",
                         dir != nullptr ? dir : KezPaths::tmpRoot().c_str(), name != nullptr ? name : "");
}

bool KezLogger::isLogOn() { return Instance.load(std::memory_order_acquire) != nullptr; }

void KezLogger::writeLog(const char* format, ...) {
    KezLogger* logger = Instance.load(std::memory_order_acquire);
    if (logger == nullptr) return;
    char message[kMaxMessage + 1];
    va_list args;
    va_start(args, format);
    formatMessage(message, format, args);
    va_end(args);
    if (logger->m_file != nullptr) {
        // One locked write per line, so lines of threads do not mix.
        ::flockfile(logger->m_file);
        std::fputs(message, logger->m_file);
        std::fputc('\n', logger->m_file);
        // Flushed per line, so lines already logged survive a crash of the process.
        std::fflush(logger->m_file);
        ::funlockfile(logger->m_file);
    }
    appendThreadLine(message);
}

void KezLogger::log(const char* format, va_list args) {
    if (m_file == nullptr) return;
    char message[kMaxMessage + 1];
    formatMessage(message, format, args);
    std::fputs(message, m_file);
    std::fputc('\n', m_file);
    std::fflush(m_file);
}

void KezLogger::log(const char* format, ...) {
    if (m_file == nullptr) return;
    va_list args;
    va_start(args, format);
    // Picks the va_list overload, since an exact parameter is preferred to an ellipsis; it does
    // not call itself.
    log(format, args);
    va_end(args);
}

void dumpBytePixel(KezLogger* logger, const void* data, long index) {
    if (logger == nullptr || data == nullptr) return;
    logger->log("%d", static_cast<const std::uint8_t*>(data)[index]);
}

// The index counts 16-bit elements, not bytes: index 3 reads bytes 6 and 7. It is not checked, so
// the caller must keep it inside the data.
void dumpShortPixel(KezLogger* logger, const void* data, long index) {
    if (logger == nullptr || data == nullptr) return;
    logger->log("%d", static_cast<const std::uint16_t*>(data)[index]);
}

}  // namespace Kez
