// Complementing a run of bytes in place (every bit flipped): the one loop
// behind the inversion of 1-bit scanner data into the library's polarity,
// wherever a layer above needs it.
//
// Whole 32-byte blocks go as four 64-bit words (the compiler widens them to
// vector instructions), the remaining bytes one by one; the result is the
// byte-wise complement whatever the alignment.
#pragma once

#include <cstdint>
#include <cstring>

namespace Kez {

// Nothing for a null buffer or a length of 0 or less.
inline void invertBytes(void* data, std::int64_t length) noexcept {
    if (data == nullptr || length <= 0) return;
    auto* p = static_cast<unsigned char*>(data);
    constexpr std::int64_t kBlock = 32;
    std::int64_t i = 0;
    for (; i + kBlock <= length; i += kBlock) {
        std::uint64_t w[kBlock / 8];
        std::memcpy(w, p + i, sizeof w);
        for (std::uint64_t& v : w) v = ~v;
        std::memcpy(p + i, w, sizeof w);
    }
    for (; i < length; ++i) p[i] = static_cast<unsigned char>(~p[i]);
}

}  // namespace Kez
