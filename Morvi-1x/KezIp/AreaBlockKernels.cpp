#include "KezIp/AreaBlockKernels.h"

#include "Kez/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_AREA_SSSE3 1
#endif

namespace Kez::Morvi::AreaBlocks {

namespace {

// The plain loop for pixels [from, count).
template <int F, int SPP>
void plainBlocks(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t from, std::int64_t count) {
    constexpr int kShift = F == 2 ? 2 : 4;
    for (std::int64_t k = from; k < count; ++k) {
        for (int c = 0; c < SPP; ++c) {
            std::uint32_t a = 0;
            for (int r = 0; r < F; ++r) {
                const std::uint8_t* p = rows[r] + k * F * SPP + c;
                for (int i = 0; i < F; ++i) a += p[i * SPP];
            }
            out[k * SPP + c] = static_cast<std::uint8_t>(a >> kShift);
        }
    }
}

// The plain loop for starts [from, n); the divisor is a constant, so the
// compiler divides by a multiply.
template <int R, int L>
void plainRunMeans(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t from, std::int64_t n,
                   std::int64_t step) {
    for (std::int64_t i = from; i < n; ++i) {
        unsigned a = 0;
        for (int r = 0; r < R; ++r)
            for (int t = 0; t < L; ++t) a += rows[r][i + t * step];
        out[i] = static_cast<std::uint8_t>(a / (R * L));
    }
}

// The plain loop for groups [from, groups) of the 3:2 reduction.
template <int R, int SPP>
void plainThirds(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t from, std::int64_t groups) {
    for (std::int64_t j = from; j < groups; ++j) {
        const std::int64_t a = 3 * j * SPP;
        for (int c = 0; c < SPP; ++c) {
            unsigned one = 0, two = 0;
            for (int r = 0; r < R; ++r) {
                one += rows[r][a + c];
                two += rows[r][a + SPP + c] + rows[r][a + 2 * SPP + c];
            }
            out[2 * j * SPP + c] = static_cast<std::uint8_t>(one / R);
            out[(2 * j + 1) * SPP + c] = static_cast<std::uint8_t>(two / (2 * R));
        }
    }
}

#if KEZ_AREA_SSSE3

// The reciprocal and the shift of the vector run means: a power of two
// divides by a shift, anything else by the high half of a 16-bit multiply.
template <int D>
constexpr int kRunShift = D == 2 ? 1 : D == 4 ? 2 : D == 8 ? 3 : 0;
template <int D>
constexpr int kRunRecip = (D & (D - 1)) == 0 ? 0 : (65536 + D - 1) / D;

template <int R, int L>
__attribute__((target("sse2"))) std::int64_t runMeansSse2(std::uint8_t* out, const std::uint8_t* const* rows,
                                                          std::int64_t n, std::int64_t step) {
    constexpr int D = R * L;
    const __m128i zero = _mm_setzero_si128();
    const __m128i recip = _mm_set1_epi16(static_cast<short>(kRunRecip<D>));
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i lo = zero, hi = zero, v = zero;
        for (int r = 0; r < R; ++r) {
            for (int t = 0; t < L; ++t) {
                v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i + t * step));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
        }
        if constexpr (D == 1) {
            // a copy
        } else if constexpr (kRunRecip<D> == 0) {
            v = _mm_packus_epi16(_mm_srli_epi16(lo, kRunShift<D>), _mm_srli_epi16(hi, kRunShift<D>));
        } else {
            v = _mm_packus_epi16(_mm_mulhi_epu16(lo, recip), _mm_mulhi_epu16(hi, recip));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    }
    return i;
}

template <int R, int L>
__attribute__((target("avx2"))) std::int64_t runMeansAvx2(std::uint8_t* out, const std::uint8_t* const* rows,
                                                          std::int64_t n, std::int64_t step) {
    constexpr int D = R * L;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i recip = _mm256_set1_epi16(static_cast<short>(kRunRecip<D>));
    std::int64_t i = 0;
    // Unpacking and packing within each 128-bit half keeps the byte order.
    for (; i + 32 <= n; i += 32) {
        __m256i lo = zero, hi = zero, v = zero;
        for (int r = 0; r < R; ++r) {
            for (int t = 0; t < L; ++t) {
                v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r] + i + t * step));
                lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(v, zero));
                hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(v, zero));
            }
        }
        if constexpr (D == 1) {
            // a copy
        } else if constexpr (kRunRecip<D> == 0) {
            v = _mm256_packus_epi16(_mm256_srli_epi16(lo, kRunShift<D>), _mm256_srli_epi16(hi, kRunShift<D>));
        } else {
            v = _mm256_packus_epi16(_mm256_mulhi_epu16(lo, recip), _mm256_mulhi_epu16(hi, recip));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    return i;
}

#endif

template <int R, int L>
void runMeansOf(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t n, std::int64_t step) {
    static_assert(R * L <= 12, "the 16-bit reciprocal is exact up to 12 samples");
    std::int64_t done = 0;
#if KEZ_AREA_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) {
        done = runMeansAvx2<R, L>(out, rows, n, step);
    } else if (Kez::vectorPathsAt(Kez::VectorLevel::SSE2)) {
        done = runMeansSse2<R, L>(out, rows, n, step);
    }
#endif
    plainRunMeans<R, L>(out, rows, done, n, step);
}

template <int R>
bool runMeansRows(std::uint8_t* out, const std::uint8_t* const* rows, int len, std::int64_t n, std::int64_t step) {
    switch (len) {
        case 1: runMeansOf<R, 1>(out, rows, n, step); return true;
        case 2: runMeansOf<R, 2>(out, rows, n, step); return true;
        case 3: runMeansOf<R, 3>(out, rows, n, step); return true;
        case 4: runMeansOf<R, 4>(out, rows, n, step); return true;
        default: return false;
    }
}

#if KEZ_AREA_SSSE3

#define KEZ_SSSE3 __attribute__((target("ssse3")))

KEZ_SSSE3 inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// A page larger than the cache is read from memory at the memory's pace:
// with the F rows streamed side by side, the processor's own prefetch
// leaves the loads waiting. Asking this far ahead on each row (clamped to
// the row's last byte read, `end`) keeps the 2 x 2 kernels fed; once in
// every cache line is enough.
constexpr std::int64_t kPrefetchAhead = 1024;

inline void prefetchRows(const std::uint8_t* const* rows, int F, std::int64_t i, std::int64_t end) {
    const std::int64_t at = i + kPrefetchAhead < end ? i + kPrefetchAhead : end;
    for (int r = 0; r < F; ++r) _mm_prefetch(reinterpret_cast<const char*>(rows[r] + at), _MM_HINT_T0);
}

// Gray 2 x 2: 16 outputs from 32 bytes of each row; pixels done.
KEZ_SSSE3 std::int64_t gray2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count) {
    const __m128i ones = _mm_set1_epi8(1);
    const std::uint8_t* r0 = rows[0];
    const std::uint8_t* r1 = rows[1];
    std::int64_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const std::int64_t i = 2 * k;
        if ((k & 16) == 0) prefetchRows(rows, 2, i, 2 * count - 1);  // every 64 bytes
        const __m128i a = _mm_add_epi16(_mm_maddubs_epi16(load(r0 + i), ones), _mm_maddubs_epi16(load(r1 + i), ones));
        const __m128i b =
            _mm_add_epi16(_mm_maddubs_epi16(load(r0 + i + 16), ones), _mm_maddubs_epi16(load(r1 + i + 16), ones));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_packus_epi16(_mm_srli_epi16(a, 2), _mm_srli_epi16(b, 2)));
    }
    return k;
}

// Gray 4 x 4: 16 outputs from 64 bytes of each row.
KEZ_SSSE3 std::int64_t gray4(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count) {
    const __m128i ones = _mm_set1_epi8(1);
    std::int64_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const std::int64_t i = 4 * k;
        __m128i s[4];
        for (int q = 0; q < 4; ++q) {
            __m128i v = _mm_maddubs_epi16(load(rows[0] + i + 16 * q), ones);
            for (int r = 1; r < 4; ++r) v = _mm_add_epi16(v, _mm_maddubs_epi16(load(rows[r] + i + 16 * q), ones));
            s[q] = v;  // pair sums over four rows, at most 2040
        }
        const __m128i lo = _mm_srli_epi16(_mm_hadd_epi16(s[0], s[1]), 4);
        const __m128i hi = _mm_srli_epi16(_mm_hadd_epi16(s[2], s[3]), 4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(lo, hi));
    }
    return k;
}

// Colour 2 x 2: two pairs of pixels (12 bytes) per load, the samples of
// each pair put side by side and summed in 16 bits; four output pixels
// (12 bytes) a step. Loads reach 4 bytes past the pairs, so the loop stops
// while that stays inside the rows.
KEZ_SSSE3 inline __m128i colour2Sums(const std::uint8_t* r0, const std::uint8_t* r1, __m128i pairs) {
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(load(r0), pairs), ones);
    const __m128i b = _mm_maddubs_epi16(_mm_shuffle_epi8(load(r1), pairs), ones);
    return _mm_srli_epi16(_mm_add_epi16(a, b), 2);
}

KEZ_SSSE3 std::int64_t colour2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count) {
    const __m128i pairs = _mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, -1, -1, -1, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    const std::uint8_t* r0 = rows[0];
    const std::uint8_t* r1 = rows[1];
    std::int64_t k = 0;
    // Pixels 4k .. 4k + 3 read input bytes 6 (4k) .. 6 (4k) + 23 + 4.
    for (; k + 4 <= count && (k + 4) * 6 + 4 <= count * 6; k += 4) {
        const std::int64_t i = 6 * k;
        if ((k & 4) == 0) prefetchRows(rows, 2, i, 6 * count - 1);  // every 48 bytes
        const __m128i v = _mm_shuffle_epi8(_mm_packus_epi16(colour2Sums(r0 + i, r1 + i, pairs), colour2Sums(r0 + i + 12, r1 + i + 12, pairs)), pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * k), v);
        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
        __builtin_memcpy(out + 3 * k + 8, &tail, 4);
    }
    return k;
}

// Colour 4 x 4: one output pixel's 12 bytes per load and row, put in
// channel order and summed in pair sums over four rows, then in quads by a
// horizontal add; four output pixels a step.
KEZ_SSSE3 inline __m128i colour4Pixel(const std::uint8_t* const* rows, std::int64_t i, __m128i channels) {
    const __m128i ones = _mm_set1_epi8(1);
    __m128i v = _mm_maddubs_epi16(_mm_shuffle_epi8(load(rows[0] + i), channels), ones);
    for (int r = 1; r < 4; ++r)
        v = _mm_add_epi16(v, _mm_maddubs_epi16(_mm_shuffle_epi8(load(rows[r] + i), channels), ones));
    return v;  // r01 r23 g01 g23 b01 b23 0 0, each at most 2040
}

KEZ_SSSE3 std::int64_t colour4(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count) {
    const __m128i channels = _mm_setr_epi8(0, 3, 6, 9, 1, 4, 7, 10, 2, 5, 8, 11, -1, -1, -1, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::int64_t k = 0;
    // Pixel k reads input bytes 12 k .. 12 k + 15.
    for (; k + 4 <= count && (k + 3) * 12 + 16 <= count * 12; k += 4) {
        const std::int64_t i = 12 * k;
        const __m128i lo = _mm_srli_epi16(_mm_hadd_epi16(colour4Pixel(rows, i, channels), colour4Pixel(rows, i + 12, channels)), 4);
        const __m128i hi = _mm_srli_epi16(_mm_hadd_epi16(colour4Pixel(rows, i + 24, channels), colour4Pixel(rows, i + 36, channels)), 4);
        const __m128i v = _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * k), v);
        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
        __builtin_memcpy(out + 3 * k + 8, &tail, 4);
    }
    return k;
}

// The 3:2 reduction. Each line's samples are paired by a byte shuffle, a
// beside itself and b beside c, and the pairs summed by a multiply-add with
// ones; the lines' sums are added and the 2R samples of each shifted out.
template <int R>
KEZ_SSSE3 inline __m128i thirdsSums(const std::uint8_t* const* rows, std::int64_t i, __m128i pairs) {
    const __m128i ones = _mm_set1_epi8(1);
    __m128i v = _mm_maddubs_epi16(_mm_shuffle_epi8(load(rows[0] + i), pairs), ones);
    if constexpr (R == 2) v = _mm_add_epi16(v, _mm_maddubs_epi16(_mm_shuffle_epi8(load(rows[1] + i), pairs), ones));
    return _mm_srli_epi16(v, R);
}

// Gray: four groups (12 bytes) a load, eight groups (16 outputs) a step.
// A step reads bytes 3j .. 3j + 27.
template <int R>
KEZ_SSSE3 std::int64_t grayThirds(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t from,
                                  std::int64_t groups) {
    const __m128i pairs = _mm_setr_epi8(0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11);
    std::int64_t j = from;
    for (; j + 10 <= groups; j += 8) {
        const std::int64_t i = 3 * j;
        prefetchRows(rows, R, i, 3 * groups - 1);
        const __m128i v = _mm_packus_epi16(thirdsSums<R>(rows, i, pairs), thirdsSums<R>(rows, i + 12, pairs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), v);
    }
    return j;
}

// Colour: one group (9 bytes) a load, two groups (12 output bytes) a step.
// A step reads bytes 9j .. 9j + 24.
template <int R>
KEZ_SSSE3 std::int64_t colourThirds(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t from,
                                    std::int64_t groups) {
    const __m128i pairs = _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 6, 4, 7, 5, 8, -1, -1, -1, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    std::int64_t j = from;
    for (; j + 3 <= groups; j += 2) {
        const std::int64_t i = 9 * j;
        if ((j & 2) == 0) prefetchRows(rows, R, i, 9 * groups - 1);  // every 36 bytes
        const __m128i v = _mm_shuffle_epi8(
            _mm_packus_epi16(thirdsSums<R>(rows, i, pairs), thirdsSums<R>(rows, i + 9, pairs)), pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6 * j), v);
        const int tail = _mm_cvtsi128_si32(_mm_srli_si128(v, 8));
        __builtin_memcpy(out + 6 * j + 8, &tail, 4);
    }
    return j;
}

#define KEZ_AVX2 __attribute__((target("avx2")))

// Two 16-byte loads, at p and p + apart, as the two halves of a register.
KEZ_AVX2 inline __m256i load2(const std::uint8_t* p, std::int64_t apart) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(load(p)), load(p + apart), 1);
}

template <int R>
KEZ_AVX2 inline __m256i thirdsSums2(const std::uint8_t* const* rows, std::int64_t i, std::int64_t apart,
                                    __m256i pairs) {
    const __m256i ones = _mm256_set1_epi8(1);
    __m256i v = _mm256_maddubs_epi16(_mm256_shuffle_epi8(load2(rows[0] + i, apart), pairs), ones);
    if constexpr (R == 2)
        v = _mm256_add_epi16(v, _mm256_maddubs_epi16(_mm256_shuffle_epi8(load2(rows[1] + i, apart), pairs), ones));
    return _mm256_srli_epi16(v, R);
}

// Gray: sixteen groups (32 outputs) a step, the halves of one register
// 24 bytes apart and the other's between them, so that the pack within
// each half leaves the outputs in order. A step reads bytes 3j .. 3j + 51.
template <int R>
KEZ_AVX2 std::int64_t grayThirdsAvx2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t groups) {
    const __m256i pairs = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11));
    std::int64_t j = 0;
    for (; j + 18 <= groups; j += 16) {
        const std::int64_t i = 3 * j;
        prefetchRows(rows, R, i, 3 * groups - 1);
        const __m256i v =
            _mm256_packus_epi16(thirdsSums2<R>(rows, i, 24, pairs), thirdsSums2<R>(rows, i + 12, 24, pairs));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * j), v);
    }
    return j;
}

// Colour: four groups (24 output bytes) a step, groups j and j + 2 in one
// register, j + 1 and j + 3 in the other; packed, each half holds two
// groups in order, which a shuffle and a move of 32-bit words close up. A
// step reads bytes 9j .. 9j + 42.
template <int R>
KEZ_AVX2 std::int64_t colourThirdsAvx2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t groups) {
    const __m256i pairs = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 6, 4, 7, 5, 8, -1, -1, -1, -1));
    const __m256i pack =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1));
    const __m256i words = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::int64_t j = 0;
    for (; j + 5 <= groups; j += 4) {
        const std::int64_t i = 9 * j;
        prefetchRows(rows, R, i, 9 * groups - 1);
        const __m256i v = _mm256_permutevar8x32_epi32(
            _mm256_shuffle_epi8(
                _mm256_packus_epi16(thirdsSums2<R>(rows, i, 18, pairs), thirdsSums2<R>(rows, i + 9, 18, pairs)), pack),
            words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6 * j), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6 * j + 16), _mm256_extracti128_si256(v, 1));
    }
    return j;
}

#endif

}  // namespace

bool VectorPathAvailable() {
#if KEZ_AREA_SSSE3
    return Kez::processorLevel() >= Kez::VectorLevel::SSSE3;
#else
    return false;
#endif
}

bool runMeans(std::uint8_t* out, const std::uint8_t* const* rows, int nRows, int len, std::int64_t n,
              std::int64_t step) {
    switch (nRows) {
        case 1: return runMeansRows<1>(out, rows, len, n, step);
        case 2: return runMeansRows<2>(out, rows, len, n, step);
        case 3: return runMeansRows<3>(out, rows, len, n, step);
        default: return false;
    }
}

template <int R, int SPP>
void thirdsOf(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t groups) {
    std::int64_t done = 0;
#if KEZ_AREA_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2))
        done = SPP == 3 ? colourThirdsAvx2<R>(out, rows, groups) : grayThirdsAvx2<R>(out, rows, groups);
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3))
        done = SPP == 3 ? colourThirds<R>(out, rows, done, groups) : grayThirds<R>(out, rows, done, groups);
#endif
    plainThirds<R, SPP>(out, rows, done, groups);
}

bool reduce3to2(std::uint8_t* out, const std::uint8_t* const* rows, int nRows, std::int64_t groups, int spp) {
    if (nRows == 1) {
        spp == 3 ? thirdsOf<1, 3>(out, rows, groups) : thirdsOf<1, 1>(out, rows, groups);
    } else if (nRows == 2) {
        spp == 3 ? thirdsOf<2, 3>(out, rows, groups) : thirdsOf<2, 1>(out, rows, groups);
    } else {
        return false;
    }
    return true;
}

void reduce2(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count, int spp) {
    std::int64_t done = 0;
#if KEZ_AREA_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) done = spp == 3 ? colour2(out, rows, count) : gray2(out, rows, count);
#endif
    spp == 3 ? plainBlocks<2, 3>(out, rows, done, count) : plainBlocks<2, 1>(out, rows, done, count);
}

void reduce4(std::uint8_t* out, const std::uint8_t* const* rows, std::int64_t count, int spp) {
    std::int64_t done = 0;
#if KEZ_AREA_SSSE3
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) done = spp == 3 ? colour4(out, rows, count) : gray4(out, rows, count);
#endif
    spp == 3 ? plainBlocks<4, 3>(out, rows, done, count) : plainBlocks<4, 1>(out, rows, done, count);
}

}  // namespace Kez::Morvi::AreaBlocks
