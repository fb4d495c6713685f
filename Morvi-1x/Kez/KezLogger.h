// The image library's debug logger.
//
// Logging is off unless a marker file ("Morvi.log" in the etc root) or the
// logger's own file exists, so a shipped system writes nothing. The
// process-wide logger `Instance` is created by the filter driver; every
// part of the library writes to it through the static writeLog, which also
// appends a time-stamped copy to a per-process, per-thread file.
#pragma once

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

    static KezLogger* Instance;

private:
    std::FILE* m_file = nullptr;
};

// Debug helpers for pixel dumps: the value at `index` as "%d\n".
void dumpBytePixel(KezLogger* logger, const void* data, long index);
void dumpShortPixel(KezLogger* logger, const void* data, long index);

}  // namespace Kez
