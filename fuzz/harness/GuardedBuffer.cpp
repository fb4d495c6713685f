/*
 * Allocates the bytes and their guard as one block, so the guard begins right after the last byte,
 * and lifts the poison only while the guard is compared or the block is freed.
 */
#include "harness/GuardedBuffer.h"

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above; Clang can be asked through __has_feature.
#define KEZ_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEZ_FUZZ_ASAN 1
#endif
#endif
#ifdef KEZ_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace KezFuzz {

GuardedBuffer::GuardedBuffer(std::size_t size, const std::uint8_t* init, std::size_t initSize)
    : m_bytes(new unsigned char[size + kGuardBytes]), m_size(size) {
    std::memset(m_bytes, 0, size);
    if (init != nullptr) std::memcpy(m_bytes, init, initSize < size ? initSize : size);
    std::memset(m_bytes + size, kGuardByte, kGuardBytes);
    poison(true);
}

GuardedBuffer::~GuardedBuffer() {
    poison(false);
    delete[] m_bytes;
}

void GuardedBuffer::poison(bool on) const {
#ifdef KEZ_FUZZ_ASAN
    if (on)
        ASAN_POISON_MEMORY_REGION(m_bytes + m_size, kGuardBytes);
    else
        ASAN_UNPOISON_MEMORY_REGION(m_bytes + m_size, kGuardBytes);
#else
    (void)on;
#endif
}

bool GuardedBuffer::intact() const {
    // Lifted first, or reading the guard here would itself be reported.
    poison(false);
    bool same = true;
    for (std::size_t i = 0; i < kGuardBytes; ++i) same = same && m_bytes[m_size + i] == kGuardByte;
    poison(true);
    return same;
}

}  // namespace KezFuzz
