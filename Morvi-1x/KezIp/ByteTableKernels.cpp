/*
 * Maps bytes in place through a 256-entry table. The constructor precomputes the XOR rows that the
 * AVX2 routine needs; mapRow lets that routine take whole 32-byte blocks where enabled and passes
 * the remainder to the plain loop. Mapping leaves the object unchanged.
 */
#include "KezIp/ByteTableKernels.h"

#include <cstring>

#include "Kez/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_BYTE_TABLE_VECTOR 1
#endif

namespace Kez::Morvi::ByteTables {

namespace {

#if KEZ_BYTE_TABLE_VECTOR

// Thirty-two bytes a step, looked up through the rows (see the header).
__attribute__((target("avx2"))) std::int64_t mapAvx2(std::uint8_t* p, std::int64_t n,
                                                       const std::uint8_t (*table)[16]) {
    // Each row fills both 128-bit lanes because the byte shuffle looks up within its own lane; the
    // aligned load relies on the alignment of m_rows.
    __m256i rows[16];
    for (int k = 0; k < 16; ++k)
        rows[k] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table[k])));
    const __m256i sixteen = _mm256_set1_epi8(16), low7 = _mm256_set1_epi8(0x7F);
    std::int64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        auto* at = reinterpret_cast<__m256i*>(p + i);
        const __m256i v = _mm256_loadu_si256(at);
        __m256i x = _mm256_and_si256(v, low7);
        __m256i lo = _mm256_shuffle_epi8(rows[0], x);
        __m256i hi = _mm256_shuffle_epi8(rows[8], x);
        // For v = 0x95, x is 21: row 8 gives R_8[5], row 9 at x = 5 gives R_9[5] ^ R_8[5], and
        // later rows give 0, leaving R_9[5] = T[0x95].
        for (int k = 1; k < 8; ++k) {
            x = _mm256_sub_epi8(x, sixteen);
            lo = _mm256_xor_si256(lo, _mm256_shuffle_epi8(rows[k], x));
            hi = _mm256_xor_si256(hi, _mm256_shuffle_epi8(rows[8 + k], x));
        }
        _mm256_storeu_si256(at, _mm256_blendv_epi8(lo, hi, v));
    }
    return i;
}

#endif

}  // namespace

ByteTable::ByteTable(const std::uint8_t* table) {
    std::memcpy(m_table, table, sizeof m_table);
    m_identity = true;
    for (int v = 0; v < 256; ++v) m_identity = m_identity && m_table[v] == v;
    for (int k = 0; k < 16; ++k)
        for (int j = 0; j < 16; ++j) {
            // Restarting at rows 0 and 8 keeps the halves independent and avoids indexing before
            // the table at k = 0.
            const std::uint8_t below = (k & 7) == 0 ? 0 : m_table[16 * (k - 1) + j];
            m_rows[k][j] = static_cast<std::uint8_t>(m_table[16 * k + j] ^ below);
        }
}

void ByteTable::mapRowPlain(std::uint8_t* p, std::int64_t n) const {
    for (std::int64_t i = 0; i < n; ++i) p[i] = m_table[p[i]];
}

void ByteTable::mapRow(std::uint8_t* p, std::int64_t n) const {
    std::int64_t done = 0;
#if KEZ_BYTE_TABLE_VECTOR
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) done = mapAvx2(p, n, m_rows);
#endif
    // With n = 70 the vector path does 64 bytes and this loop the last 6.
    mapRowPlain(p + done, n - done);
}

bool VectorPathAvailable() {
#if KEZ_BYTE_TABLE_VECTOR
    return Kez::processorLevel() >= Kez::VectorLevel::AVX2;
#else
    return false;
#endif
}

}  // namespace Kez::Morvi::ByteTables
