#include "KezIp/TurnBits.h"

#include <algorithm>

namespace Kez::Morvi {

namespace {

// Transposes an 8 x 8 bit block held as eight bytes, byte k (most
// significant first) being row k and bit 7 - j of it column j. Afterwards
// byte j holds column j, row 0 in its most significant bit.
inline std::uint64_t transpose8(std::uint64_t x) {
    std::uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    return x;
}

}  // namespace

void turnBits(std::uint8_t* d, std::int64_t dS, const std::uint8_t* s, std::int64_t sS, std::int64_t W,
              std::int64_t H, bool clockwise) {
    const std::int64_t pageBytes = (W + 7) >> 3;
    for (std::int64_t b = 0; b * 8 < H; ++b) {
        // Result pixels 8b .. 8b + 7 of every result row come from these
        // page rows; rows past the page read as 0.
        const std::uint8_t* rows[8];
        for (int k = 0; k < 8; ++k) {
            const std::int64_t x = 8 * b + k;
            rows[k] = x < H ? s + (clockwise ? H - 1 - x : x) * sS : nullptr;
        }
        for (std::int64_t j = 0; j < pageBytes; ++j) {
            std::uint64_t block = 0;
            for (int k = 0; k < 8; ++k)
                if (rows[k] != nullptr) block |= static_cast<std::uint64_t>(rows[k][j]) << (56 - 8 * k);
            if (block == 0) continue;  // the destination is zero already
            block = transpose8(block);
            const int columns = static_cast<int>(std::min<std::int64_t>(8, W - 8 * j));
            for (int i = 0; i < columns; ++i) {
                const std::int64_t c = 8 * j + i;  // page column
                d[(clockwise ? c : W - 1 - c) * dS + b] = static_cast<std::uint8_t>(block >> (56 - 8 * i));
            }
        }
    }
}

}  // namespace Kez::Morvi
