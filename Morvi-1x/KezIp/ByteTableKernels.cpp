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

// Sixteen bytes looked up through the rows (see the header).
__attribute__((target("ssse3"))) inline __m128i lookup16(__m128i v, const __m128i* rows) {
    const __m128i sixteen = _mm_set1_epi8(16);
    __m128i x = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    __m128i lo = _mm_shuffle_epi8(rows[0], x);
    __m128i hi = _mm_shuffle_epi8(rows[8], x);
    for (int k = 1; k < 8; ++k) {
        x = _mm_sub_epi8(x, sixteen);
        lo = _mm_xor_si128(lo, _mm_shuffle_epi8(rows[k], x));
        hi = _mm_xor_si128(hi, _mm_shuffle_epi8(rows[8 + k], x));
    }
    const __m128i upper = _mm_cmplt_epi8(v, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(upper, hi), _mm_andnot_si128(upper, lo));
}

__attribute__((target("ssse3"))) std::int64_t mapSsse3(std::uint8_t* p, std::int64_t n,
                                                         const std::uint8_t (*table)[16]) {
    __m128i rows[16];
    for (int k = 0; k < 16; ++k) rows[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(table[k]));
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        auto* at = reinterpret_cast<__m128i*>(p + i);
        _mm_storeu_si128(at, lookup16(_mm_loadu_si128(at), rows));
    }
    return i;
}

__attribute__((target("avx2"))) std::int64_t mapAvx2(std::uint8_t* p, std::int64_t n,
                                                       const std::uint8_t (*table)[16]) {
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
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) done += mapSsse3(p + done, n - done, m_rows);
#endif
    mapRowPlain(p + done, n - done);
}

bool VectorPathAvailable() {
#if KEZ_BYTE_TABLE_VECTOR
    return Kez::processorLevel() >= Kez::VectorLevel::SSSE3;
#else
    return false;
#endif
}

}  // namespace Kez::Morvi::ByteTables
