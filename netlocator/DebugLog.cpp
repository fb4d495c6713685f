/*
 * Turns a printf-style message or a block of bytes into text and passes it to writeAll in one
 * piece, for standard error or a descriptor of the caller's. Levels above 0 return before any
 * formatting; 0 and below are written.
 */
#include "DebugLog.h"

#include "LocatorFiles.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>

namespace netlocator {

namespace {

void logLine(int level, int fd, const char* format, va_list args) {
    if (level > 0)
        return;
    // Measuring uses up an argument list, so it runs on a copy and leaves args for the second
    // pass.
    va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0)
        return;
    // The extra byte takes the terminator, which the newline then replaces: "abc" measures 3 and
    // is written as 4 bytes.
    std::string line(static_cast<std::size_t>(size) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), format, args);
    line.back() = '\n';
    writeAll(fd, line);
}

}  // namespace

void debugLog(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(level, STDERR_FILENO, format, args);
    va_end(args);
}

void debugLogFd(int level, int fd, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine(level, fd, format, args);
    va_end(args);
}

void memoryCheck(int level, const std::uint8_t* bytes, std::size_t length) {
    memoryCheckFd(level, STDERR_FILENO, bytes, length);
}

void memoryCheckFd(int level, int fd, const std::uint8_t* bytes, std::size_t length) {
    if (level > 0)
        return;
    std::string dump;
    for (std::size_t i = 0; i < length; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02hhx", bytes[i]);
        dump += hex;
        // Breaks after 16 bytes and after the last one, so 18 bytes give a row of 16 and a row of
        // 2.
        dump += (i % 16 == 15 || i + 1 == length) ? '\n' : ' ';
    }
    writeAll(fd, dump);
}

}  // namespace netlocator
