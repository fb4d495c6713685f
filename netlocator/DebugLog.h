// Debugging aids for the locator, kept for a developer's use: nothing in
// the program calls them. Each writes only when `level` is 0 or below:
// debugLog and debugLogFd a formatted text as one line, memoryCheck and
// memoryCheckFd a hexadecimal dump, 16 bytes per line. The plain forms
// write to standard error.
#pragma once

#include <cstddef>
#include <cstdint>

namespace netlocator {

void debugLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void debugLogFd(int level, int fd, const char* format, ...) __attribute__((format(printf, 3, 4)));
void memoryCheck(int level, const std::uint8_t* bytes, std::size_t length);
void memoryCheckFd(int level, int fd, const std::uint8_t* bytes, std::size_t length);

}  // namespace netlocator
