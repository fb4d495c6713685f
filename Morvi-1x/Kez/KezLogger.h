// The image library's debug logger.
//
// Logging is off unless a marker file ("Morvi.log" in the etc root) or the
// logger's own file exists, so a shipped system writes nothing. The
// process-wide logger `Instance` is created by the filter driver; every
// part of the library writes to it through the static writeLog, which also
// appends a time-stamped copy to a per-process, per-thread file.
//
// Lifetime: filter objects share the process-wide logger by a count
// (holdGlobalLogger / dropGlobalLogger): each holder may create it when
// there is none, and only the last holder's drop frees it. The pointer is
// published and read atomically, so a thread that logs sees either no
// logger or a whole one, and while any filter lives (the Brenik static
// filter holds one share for the whole process) it is never freed under a
// writer. createGlobalLogger and releaseGlobalLogger are the plain forms,
// for a process's owner when no other thread logs (tools, tests).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace Kez {

class KezLogger {
public:
    // Longest formatted message, and longest per-thread line, in characters.
    static constexpr int kMaxMessage = 5119;

    // Unless `force`, the logger gets a file only when dir+name or the
    // marker exists. The file is truncated.
    KezLogger(const char* dir, const char* name, bool force);
    virtual ~KezLogger();

    KezLogger(const KezLogger&) = delete;
    KezLogger& operator=(const KezLogger&) = delete;

    static void createGlobalLogger(const char* dir, const char* name);
    static void createGlobalLogger(const char* name);
    static void releaseGlobalLogger();

    // One more share of the process-wide logger on `name` in the tmp root
    // (made when there is none and logging is on), and one share less (the
    // last one frees it).
    static void holdGlobalLogger(const char* name);
    static void dropGlobalLogger();
    static int globalLoggerShares();

    static KezLogger* createLogger(const char* dir, const char* name, bool force);
    static KezLogger* createLogger(const char* name, bool force);
    static void releaseLogger(KezLogger* logger);

    static bool isEnabled(const char* name);
    static bool isEnabled(const char* dir, const char* name);

    // dir followed by name, cut to `size` bytes with the terminator; returns
    // the length the formatting reports.
    static int makeSavePath(const char* dir, const char* name, char* buffer, int size);

    static bool isLogOn();
    static void writeLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

    void log(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void log(const char* format, ...) __attribute__((format(printf, 2, 3)));

    bool hasFile() const { return m_file != nullptr; }

    static std::atomic<KezLogger*> Instance;

private:
    std::FILE* m_file = nullptr;
};

// Debug helpers for pixel dumps: the value at `index` as "%d\n".
void dumpBytePixel(KezLogger* logger, const void* data, long index);
void dumpShortPixel(KezLogger* logger, const void* data, long index);

}  // namespace Kez
