// A heap buffer of an exact size followed by a guard zone, for handing
// hostile lengths to code under test. Under the address sanitizer the
// guard is poisoned, so any read or write past the size is reported where
// it happens; without it, a write past the size shows as a changed guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KezFuzz {

class GuardedBuffer {
public:
    static constexpr std::size_t kGuardBytes = 32;
    static constexpr std::uint8_t kGuardByte = 0xA5;

    // `size` bytes holding `init` (zero past its end) and the guard.
    explicit GuardedBuffer(std::size_t size, const std::uint8_t* init = nullptr, std::size_t initSize = 0);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    unsigned char* data() { return m_bytes; }
    const unsigned char* data() const { return m_bytes; }
    std::size_t size() const { return m_size; }
    // True while no byte of the guard has changed.
    bool intact() const;

private:
    void poison(bool on) const;

    unsigned char* m_bytes;
    std::size_t m_size;
};

}  // namespace KezFuzz
