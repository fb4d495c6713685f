#include "KezIp/RotateImageKernels.h"

#include <algorithm>
#include <cstring>

#include "Kez/VectorPaths.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KEZ_ROTATE_SSE41 1
#endif

namespace RotateKernels {

namespace {

// Pixels from the start of the run whose loads of `span` bytes from
// byte (x >> 12) * inc stay inside the row.
long pixelsWithin(long x, long vx, long n, std::int64_t rowBytes, int inc, int span) {
    const std::int64_t lastIx = (rowBytes - span) / inc;  // last ix whose load fits
    if (rowBytes < span || (x >> 12) > lastIx) return 0;
    const std::int64_t limit = (lastIx + 1) * 4096 - 1;  // largest x with ix <= lastIx
    return static_cast<long>(std::min<std::int64_t>(n, (limit - x) / vx + 1));
}

#if KEZ_ROTATE_SSE41

// Positions of four pixels must fit 32-bit lanes.
inline bool lanesFit(long x, long y, long vx, long vy, long n) {
    const std::int64_t lim = std::int64_t{1} << 30;
    const std::int64_t x1 = x + static_cast<std::int64_t>(n) * vx;
    const std::int64_t y1 = y + static_cast<std::int64_t>(n) * vy;
    return x >= 0 && y >= 0 && x1 < lim && y1 < lim && y1 >= -lim;
}

template <int Lane>
__attribute__((target("sse4.1"))) inline __m128i colourPixel(const unsigned char* P, const unsigned char* Q, long ix,
                                                             __m128i wx, __m128i gy, __m128i fy) {
    // Bytes (a, b) of each sample as 16-bit pairs: P[3ix + c], P[3ix + 3 + c].
    const __m128i pairs = _mm_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128);
    constexpr int sel = Lane * 0x55;
    const __m128i w = _mm_shuffle_epi32(wx, sel);
    const __m128i top = _mm_madd_epi16(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(P + 3 * ix)), pairs), w);
    const __m128i bot = _mm_madd_epi16(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Q + 3 * ix)), pairs), w);
    return _mm_srli_epi32(
        _mm_add_epi32(_mm_mullo_epi32(top, _mm_shuffle_epi32(gy, sel)), _mm_mullo_epi32(bot, _mm_shuffle_epi32(fy, sel))),
        24);
}

// Nearest pixels of one source row, ix = x >> 12 for x, x + vx, ...: with
// 0 < vx <= 4096 the pixels of a block lie at most one source pixel apart,
// so a block of 16 gray (4 colour) pixels lies within the 16 bytes from its
// first pixel's column and is picked from one load by a byte shuffle built
// from each pixel's column offset.
__attribute__((target("sse4.1"))) long grayNearestVector(unsigned char* dst, const unsigned char* P, long x, long vx,
                                                          long n) {
    const __m128i stepX = _mm_mullo_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int>(vx)));
    const __m128i vx4 = _mm_set1_epi32(static_cast<int>(4 * vx));
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i base = _mm_set1_epi32(static_cast<int>(x >> 12));
        const __m128i x0 = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(x)), stepX);
        const __m128i x1 = _mm_add_epi32(x0, vx4);
        const __m128i x2 = _mm_add_epi32(x1, vx4);
        const __m128i x3 = _mm_add_epi32(x2, vx4);
        const __m128i d0 = _mm_sub_epi32(_mm_srli_epi32(x0, 12), base);
        const __m128i d1 = _mm_sub_epi32(_mm_srli_epi32(x1, 12), base);
        const __m128i d2 = _mm_sub_epi32(_mm_srli_epi32(x2, 12), base);
        const __m128i d3 = _mm_sub_epi32(_mm_srli_epi32(x3, 12), base);
        const __m128i pick = _mm_packus_epi16(_mm_packs_epi32(d0, d1), _mm_packs_epi32(d2, d3));
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + (x >> 12)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(row, pick));
        x += 16 * vx;
    }
    return i;
}

__attribute__((target("sse4.1"))) long colourNearestVector(unsigned char* dst, const unsigned char* P, long x, long vx,
                                                            long n) {
    const __m128i stepX = _mm_mullo_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(static_cast<int>(vx)));
    // Each pixel's byte offset 3d spread to its three output bytes, plus
    // the sample.
    const __m128i spread = _mm_setr_epi8(0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 12, -128, -128, -128, -128);
    const __m128i sample = _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, -128, -128, -128, -128);
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        const long ix0 = x >> 12;
        const __m128i d = _mm_sub_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(x)), stepX), 12),
                                        _mm_set1_epi32(static_cast<int>(ix0)));
        const __m128i pick = _mm_add_epi8(_mm_shuffle_epi8(_mm_add_epi32(d, _mm_add_epi32(d, d)), spread), sample);
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P + 3 * ix0));
        const __m128i bytes = _mm_shuffle_epi8(row, pick);
        unsigned char* o = dst + 3 * i;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), bytes);
        const std::uint32_t tail = static_cast<std::uint32_t>(_mm_extract_epi32(bytes, 2));
        std::memcpy(o + 8, &tail, 4);
        x += 4 * vx;
    }
    return i;
}

// A slanted output row reads each source row it crosses for a few dozen
// pixels, and the next output row reads the same source rows a little
// further along: to the right when the rows go up along the output row
// (vy < 0), to the left otherwise. Fetching the next output row's bytes
// ahead while this one is drawn keeps the first lean from waiting on
// memory at each row. A colour row moves about 90 bytes along each source
// row per output row: in the first lean its bytes are fetched `kAhead`
// bytes (two to three output rows) ahead, which hides the wait better than
// the 128 that serve a gray row (and the other lean).
template <long kAhead = 128>
inline void fetchAhead(const unsigned char* p, const unsigned char* q, long offset, long vy) {
    const long ahead = vy < 0 ? kAhead : -128;
    const auto at = [&](const unsigned char* row) {
        return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(row) + offset + ahead);
    };
    _mm_prefetch(at(p), _MM_HINT_T0);
    _mm_prefetch(at(q), _MM_HINT_T0);
}

constexpr long kColourAhead = 256;

// Colour pixels each from its own row pair: four at a time, the rows of
// each looked up from its y.
__attribute__((target("sse4.1"))) long colourSpanVector(unsigned char* dst, const unsigned char* const* rows, long x,
                                                         long y, long vx, long vy, long n) {
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i mask12 = _mm_set1_epi32(4095);
    const __m128i one = _mm_set1_epi32(4096);
    const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m128i stepX = _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(vx)));
    const __m128i stepY = _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(vy)));
    long i = 0;
    for (; i + 4 <= n; i += 4) {
        // Only the low 12 bits of the lanes are used: 32 bits hold them exactly.
        const __m128i fx = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(x)), stepX), mask12);
        const __m128i wx = _mm_or_si128(_mm_sub_epi32(one, fx), _mm_slli_epi32(fx, 16));
        const __m128i fy = _mm_and_si128(_mm_add_epi32(_mm_set1_epi32(static_cast<int>(y)), stepY), mask12);
        const __m128i gy = _mm_sub_epi32(one, fy);
        fetchAhead<kColourAhead>(rows[y >> 12], rows[(y >> 12) + 1], 3 * (x >> 12), vy);
        const long y1 = (y + vy) >> 12, y2 = (y + 2 * vy) >> 12, y3 = (y + 3 * vy) >> 12;
        const __m128i r0 = colourPixel<0>(rows[y >> 12], rows[(y >> 12) + 1], x >> 12, wx, gy, fy);
        const __m128i r1 = colourPixel<1>(rows[y1], rows[y1 + 1], (x + vx) >> 12, wx, gy, fy);
        const __m128i r2 = colourPixel<2>(rows[y2], rows[y2 + 1], (x + 2 * vx) >> 12, wx, gy, fy);
        const __m128i r3 = colourPixel<3>(rows[y3], rows[y3 + 1], (x + 3 * vx) >> 12, wx, gy, fy);
        const __m128i bytes = _mm_shuffle_epi8(_mm_packus_epi16(_mm_packus_epi32(r0, r1), _mm_packus_epi32(r2, r3)), compact);
        unsigned char* d = dst + 3 * i;
        if (i + 6 <= n) {
            // Four bytes past the block, inside the run: its next pixels,
            // drawn after this one, overwrite them.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), bytes);
            const std::uint32_t tail = static_cast<std::uint32_t>(_mm_extract_epi32(bytes, 2));
            std::memcpy(d + 8, &tail, 4);
        }
        x += 4 * vx;
        y += 4 * vy;
    }
    return i;
}

// 8 bytes from a in the low half, 8 from b in the high half.
__attribute__((target("avx2"))) inline __m256i load2(const unsigned char* a, const unsigned char* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)), 1);
}

// Eight gray pixels at a time, each from the row pair of its own y. The
// row bytes around the block's first pixel are loaded once per row and
// each pixel's pair (P[ix], P[ix + 1]) picked by a byte shuffle built from
// its column offset; near the row's end the 16 bytes are its last ones
// (from `lastLoad`, the row's length less 16), so that the block's pairs
// still lie within them. A block
// that crosses into the next row pair (at most one change with |vy| below
// 585) loads the third row too and takes each lane's pairs by its row. A
// block crossing more goes pixel by pixel.
__attribute__((target("sse4.1"))) long graySpanVector(unsigned char* dst, const unsigned char* const* rows, long x,
                                                       long y, long vx, long vy, long n, long lastLoad) {
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i stepX = _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(vx)));
    const __m128i stepY = _mm_mullo_epi32(lane, _mm_set1_epi32(static_cast<int>(vy)));
    const __m128i vx4 = _mm_set1_epi32(static_cast<int>(vx * 4));
    const __m128i vy4 = _mm_set1_epi32(static_cast<int>(vy * 4));
    const __m128i mask12 = _mm_set1_epi32(4095);
    const __m128i one = _mm_set1_epi32(4096);
    const __m128i pairBase = _mm_set1_epi32(static_cast<int>(0x80018000u));
    const __m128i pairStep = _mm_set1_epi32(0x10001);
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        const long first = y >> 12, last = (y + 7 * vy) >> 12;
        const long lo = std::min(first, last);
        if (std::max(first, last) - lo > 1) {
            for (int k = 0; k < 8; ++k) {
                const long iy = (y + k * vy) >> 12;
                BilinearPixel<1>(dst + i + k, rows[iy], rows[iy + 1], x + k * vx, y + k * vy);
            }
            x += 8 * vx;
            y += 8 * vy;
            continue;
        }
        const long ix0 = std::min(x >> 12, lastLoad);
        fetchAhead(rows[lo], rows[lo + 1], ix0, vy);
        const __m128i base = _mm_set1_epi32(static_cast<int>(ix0));
        const __m128i xa = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(x)), stepX);
        const __m128i xb = _mm_add_epi32(xa, vx4);
        const __m128i ya = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(y)), stepY);
        const __m128i yb = _mm_add_epi32(ya, vy4);
        const __m128i ma = _mm_add_epi32(pairBase, _mm_mullo_epi32(_mm_sub_epi32(_mm_srli_epi32(xa, 12), base), pairStep));
        const __m128i mb = _mm_add_epi32(pairBase, _mm_mullo_epi32(_mm_sub_epi32(_mm_srli_epi32(xb, 12), base), pairStep));
        const __m128i fxa = _mm_and_si128(xa, mask12);
        const __m128i fxb = _mm_and_si128(xb, mask12);
        const __m128i wxa = _mm_or_si128(_mm_sub_epi32(one, fxa), _mm_slli_epi32(fxa, 16));
        const __m128i wxb = _mm_or_si128(_mm_sub_epi32(one, fxb), _mm_slli_epi32(fxb, 16));
        const __m128i fya = _mm_and_si128(ya, mask12);
        const __m128i fyb = _mm_and_si128(yb, mask12);
        const __m128i gya = _mm_sub_epi32(one, fya);
        const __m128i gyb = _mm_sub_epi32(one, fyb);

        const __m128i row0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[lo] + ix0));
        const __m128i row1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[lo + 1] + ix0));
        __m128i topA = _mm_shuffle_epi8(row0, ma), topB = _mm_shuffle_epi8(row0, mb);
        __m128i botA = _mm_shuffle_epi8(row1, ma), botB = _mm_shuffle_epi8(row1, mb);
        if (first != last) {
            const __m128i row2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[lo + 2] + ix0));
            const __m128i next = _mm_set1_epi32(static_cast<int>(lo + 1));
            const __m128i inA = _mm_cmpeq_epi32(_mm_srli_epi32(ya, 12), next);
            const __m128i inB = _mm_cmpeq_epi32(_mm_srli_epi32(yb, 12), next);
            topA = _mm_blendv_epi8(topA, botA, inA);
            topB = _mm_blendv_epi8(topB, botB, inB);
            botA = _mm_blendv_epi8(botA, _mm_shuffle_epi8(row2, ma), inA);
            botB = _mm_blendv_epi8(botB, _mm_shuffle_epi8(row2, mb), inB);
        }
        topA = _mm_madd_epi16(topA, wxa);
        topB = _mm_madd_epi16(topB, wxb);
        botA = _mm_madd_epi16(botA, wxa);
        botB = _mm_madd_epi16(botB, wxb);
        const __m128i ra = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(topA, gya), _mm_mullo_epi32(botA, fya)), 24);
        const __m128i rb = _mm_srli_epi32(_mm_add_epi32(_mm_mullo_epi32(topB, gyb), _mm_mullo_epi32(botB, fyb)), 24);
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(ra, rb), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), packed);
        x += 8 * vx;
        y += 8 * vy;
    }
    return i;
}

// (top (4096 - fy) + bottom fy) >> 24 for rows already weighted across,
// taken as (top 4096 + (bottom - top) fy) >> 24: one product instead of
// two. The true sum lies in [0, 2^32), so its low 32 bits, which the
// wrapping lane arithmetic gives whatever the sign of bottom - top, are the
// sum itself, whose top byte is the sample: downSum gives the sum, downRows
// the sample.
__attribute__((target("avx2"))) inline __m256i downSum(__m256i top, __m256i bottom, __m256i fy) {
    return _mm256_add_epi32(_mm256_slli_epi32(top, 12), _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), fy));
}

__attribute__((target("avx2"))) inline __m256i downRows(__m256i top, __m256i bottom, __m256i fy) {
    return _mm256_srli_epi32(downSum(top, bottom, fy), 24);
}

// 16 bytes from a in the low half, 16 from b in the high half.
__attribute__((target("avx2"))) inline __m256i load2x16(const unsigned char* a, const unsigned char* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

// Sixteen gray pixels at a time: pixels 0-3 and 8-11 in the halves of one
// register, 4-7 and 12-15 in those of another, so that the low halves pick
// their pairs from the 16 row bytes at pixel 0's column and the high halves
// from those at pixel 8's (with 0 < vx <= 4096 eight pixels and their right
// neighbours lie within 16 bytes; near the row's end the last 16, as in
// the blocks of eight). A block that crosses into the next row
// pair (once at most) loads the third row too and takes each lane's pairs by
// its row; at a block crossing more the run stops there and the caller goes
// on with the blocks of eight.
__attribute__((target("avx2"))) long graySpanAvx2(unsigned char* dst, const unsigned char* const* rows, long x,
                                                   long y, long vx, long vy, long n, long lastLoad) {
    const __m256i laneA = _mm256_setr_epi32(0, 1, 2, 3, 8, 9, 10, 11);
    const __m256i laneB = _mm256_setr_epi32(4, 5, 6, 7, 12, 13, 14, 15);
    const __m256i stepXA = _mm256_mullo_epi32(laneA, _mm256_set1_epi32(static_cast<int>(vx)));
    const __m256i stepXB = _mm256_mullo_epi32(laneB, _mm256_set1_epi32(static_cast<int>(vx)));
    const __m256i stepYA = _mm256_mullo_epi32(laneA, _mm256_set1_epi32(static_cast<int>(vy)));
    const __m256i stepYB = _mm256_mullo_epi32(laneB, _mm256_set1_epi32(static_cast<int>(vy)));
    const __m256i mask12 = _mm256_set1_epi32(4095);
    const __m256i one = _mm256_set1_epi32(4096);
    const __m256i pairBase = _mm256_set1_epi32(static_cast<int>(0x80018000u));
    long i = 0;
    for (; i + 16 <= n; i += 16) {
        const long first = y >> 12, last = (y + 15 * vy) >> 12;
        const long lo = std::min(first, last);
        if (std::max(first, last) - lo > 1) break;
        const int ix0 = static_cast<int>(std::min(x >> 12, lastLoad));
        const int ix8 = static_cast<int>(std::min((x + 8 * vx) >> 12, lastLoad));
        fetchAhead(rows[lo], rows[lo + 1], ix0, vy);
        const __m256i base = _mm256_setr_epi32(ix0, ix0, ix0, ix0, ix8, ix8, ix8, ix8);
        const __m256i xa = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)), stepXA);
        const __m256i xb = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)), stepXB);
        const __m256i ya = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(y)), stepYA);
        const __m256i yb = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(y)), stepYB);
        // Each lane's shuffle bytes (d, -, d + 1, -) for its column offset d.
        const __m256i da = _mm256_sub_epi32(_mm256_srli_epi32(xa, 12), base);
        const __m256i db = _mm256_sub_epi32(_mm256_srli_epi32(xb, 12), base);
        const __m256i ma = _mm256_add_epi32(pairBase, _mm256_or_si256(da, _mm256_slli_epi32(da, 16)));
        const __m256i mb = _mm256_add_epi32(pairBase, _mm256_or_si256(db, _mm256_slli_epi32(db, 16)));
        const __m256i fxa = _mm256_and_si256(xa, mask12);
        const __m256i fxb = _mm256_and_si256(xb, mask12);
        const __m256i wxa = _mm256_or_si256(_mm256_sub_epi32(one, fxa), _mm256_slli_epi32(fxa, 16));
        const __m256i wxb = _mm256_or_si256(_mm256_sub_epi32(one, fxb), _mm256_slli_epi32(fxb, 16));
        const __m256i fya = _mm256_and_si256(ya, mask12);
        const __m256i fyb = _mm256_and_si256(yb, mask12);

        const __m256i row0 = load2x16(rows[lo] + ix0, rows[lo] + ix8);
        const __m256i row1 = load2x16(rows[lo + 1] + ix0, rows[lo + 1] + ix8);
        __m256i topA = _mm256_shuffle_epi8(row0, ma), topB = _mm256_shuffle_epi8(row0, mb);
        __m256i botA = _mm256_shuffle_epi8(row1, ma), botB = _mm256_shuffle_epi8(row1, mb);
        if (first != last) {
            const __m256i row2 = load2x16(rows[lo + 2] + ix0, rows[lo + 2] + ix8);
            const __m256i next = _mm256_set1_epi32(static_cast<int>(lo + 1));
            const __m256i inA = _mm256_cmpeq_epi32(_mm256_srli_epi32(ya, 12), next);
            const __m256i inB = _mm256_cmpeq_epi32(_mm256_srli_epi32(yb, 12), next);
            topA = _mm256_blendv_epi8(topA, botA, inA);
            topB = _mm256_blendv_epi8(topB, botB, inB);
            botA = _mm256_blendv_epi8(botA, _mm256_shuffle_epi8(row2, ma), inA);
            botB = _mm256_blendv_epi8(botB, _mm256_shuffle_epi8(row2, mb), inB);
        }
        topA = _mm256_madd_epi16(topA, wxa);
        topB = _mm256_madd_epi16(topB, wxb);
        botA = _mm256_madd_epi16(botA, wxa);
        botB = _mm256_madd_epi16(botB, wxb);
        const __m256i ra = downRows(topA, botA, fya);
        const __m256i rb = downRows(topB, botB, fyb);
        // Per half: pixels 0-7 (8-15) as words, then as bytes; the two
        // halves' low quadwords brought together.
        const __m256i words = _mm256_packus_epi32(ra, rb);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(bytes));
        x += 16 * vx;
        y += 16 * vy;
    }
    return i;
}

// Two colour pixels, k in the low half and k + 4 in the high half, from
// their own row pairs (8-byte loads at 3 ix), weights taken from lane k of
// each half.
template <int Lane>
__attribute__((target("avx2"))) inline __m256i colourPixelPair(const unsigned char* const* rows, long xa, long ya,
                                                                long xb, long yb, __m256i wx, __m256i fy) {
    const __m256i pairs = _mm256_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128,
                                           0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, -128, -128, -128, -128);
    constexpr int sel = Lane * 0x55;
    const long ia = ya >> 12, ib = yb >> 12;
    const long oa = 3 * (xa >> 12), ob = 3 * (xb >> 12);
    const __m256i w = _mm256_shuffle_epi32(wx, sel);
    const __m256i top = _mm256_madd_epi16(_mm256_shuffle_epi8(load2(rows[ia] + oa, rows[ib] + ob), pairs), w);
    const __m256i bot = _mm256_madd_epi16(_mm256_shuffle_epi8(load2(rows[ia + 1] + oa, rows[ib + 1] + ob), pairs), w);
    return downRows(top, bot, _mm256_shuffle_epi32(fy, sel));
}

// The 24 bytes of eight colour pixels, the first 12 bytes of each half of
// `bytes`, to d. With room for 32 (at least 11 pixels of the run from d)
// they go as one store, after a move of the high half's 12 bytes next to
// the low half's; the 8 bytes past them are the run's next pixels, drawn
// after these and overwriting them. Otherwise 16 + 8 + 4 bytes, the first
// 16 ending in pixel 4's bytes written next: nothing past the 24.
__attribute__((target("avx2"))) inline void storeEight(unsigned char* d, __m256i bytes, bool room) {
    if (room) {
        const __m256i together = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), together);
        return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(bytes));
    const __m128i high = _mm256_extracti128_si256(bytes, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), high);
    const std::uint32_t tail = static_cast<std::uint32_t>(_mm_extract_epi32(high, 2));
    std::memcpy(d + 20, &tail, 4);
}

// Eight colour pixels at a time: pixels 0-3 in the low halves, 4-7 in the
// high halves of the registers. With 0 < vx <= 4096 the four pixels of a
// half and their right neighbours lie within the 16 bytes from the half's
// first pixel, so each row is loaded once per half, and the byte pairs
// (a, b) of each sample are picked by shuffles built from the pixels'
// offsets: the 12 samples of a half in output order, four to a register
// (A: samples 0-3, B: 4-7, C: 8-11; sample m is pixel m / 3, channel
// m % 3), each pixel's weights spread to its samples. A block whose pixels
// cross into the next row pair (once at most) loads the third row too and
// takes each sample's rows by its pixel's row; a block crossing more goes
// pixel by pixel.
__attribute__((target("avx2"))) long colourSpanAvx2(unsigned char* dst, const unsigned char* const* rows, long x,
                                                     long y, long vx, long vy, long n) {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask12 = _mm256_set1_epi32(4095);
    const __m256i one = _mm256_set1_epi32(4096);
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m256i pairsA = _mm256_setr_epi8(0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, 0, -128, 3, -128,
                                            0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128, 0, -128, 3, -128);
    const __m256i pairsB = _mm256_setr_epi8(1, -128, 4, -128, 2, -128, 5, -128, 0, -128, 3, -128, 1, -128, 4, -128,
                                            1, -128, 4, -128, 2, -128, 5, -128, 0, -128, 3, -128, 1, -128, 4, -128);
    const __m256i pairsC = _mm256_setr_epi8(2, -128, 5, -128, 0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128,
                                            2, -128, 5, -128, 0, -128, 3, -128, 1, -128, 4, -128, 2, -128, 5, -128);
    // Each pixel's byte offset (the low byte of its lane) spread to both
    // bytes a and b of A's, B's and C's samples.
    const __m256i spreadA = _mm256_setr_epi8(0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 4, -128, 4, -128,
                                             0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 0, -128, 4, -128, 4, -128);
    const __m256i spreadB = _mm256_setr_epi8(4, -128, 4, -128, 4, -128, 4, -128, 8, -128, 8, -128, 8, -128, 8, -128,
                                             4, -128, 4, -128, 4, -128, 4, -128, 8, -128, 8, -128, 8, -128, 8, -128);
    const __m256i spreadC = _mm256_setr_epi8(8, -128, 8, -128, 12, -128, 12, -128, 12, -128, 12, -128, 12, -128, 12,
                                             -128, 8, -128, 8, -128, 12, -128, 12, -128, 12, -128, 12, -128, 12, -128,
                                             12, -128);
    // The top bytes of four sums to bytes 0-3, 4-7 and 8-11 of each half.
    constexpr char z = -128;
    const __m256i topA = _mm256_setr_epi8(3, 7, 11, 15, z, z, z, z, z, z, z, z, z, z, z, z,  //
                                          3, 7, 11, 15, z, z, z, z, z, z, z, z, z, z, z, z);
    const __m256i topB = _mm256_setr_epi8(z, z, z, z, 3, 7, 11, 15, z, z, z, z, z, z, z, z,  //
                                          z, z, z, z, 3, 7, 11, 15, z, z, z, z, z, z, z, z);
    const __m256i topC = _mm256_setr_epi8(z, z, z, z, z, z, z, z, 3, 7, 11, 15, z, z, z, z,  //
                                          z, z, z, z, z, z, z, z, 3, 7, 11, 15, z, z, z, z);
    // The pixels of A's, B's and C's samples within a half.
    constexpr int kA = _MM_SHUFFLE(1, 0, 0, 0), kB = _MM_SHUFFLE(2, 2, 1, 1), kC = _MM_SHUFFLE(3, 3, 3, 2);
    // The block's positions, moved on by eight pixels a block (the lanes
    // wrap as the positions' low 32 bits do).
    __m256i xs = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(x)),
                                  _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(vx))));
    __m256i ys = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(y)),
                                  _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int>(vy))));
    const __m256i blockX = _mm256_set1_epi32(static_cast<int>(8 * vx));
    const __m256i blockY = _mm256_set1_epi32(static_cast<int>(8 * vy));
    long i = 0;
    for (; i + 8 <= n; i += 8, x += 8 * vx, y += 8 * vy, xs = _mm256_add_epi32(xs, blockX),
                       ys = _mm256_add_epi32(ys, blockY)) {
        const __m256i fx = _mm256_and_si256(xs, mask12);
        const __m256i wx = _mm256_or_si256(_mm256_sub_epi32(one, fx), _mm256_slli_epi32(fx, 16));
        const __m256i fy = _mm256_and_si256(ys, mask12);
        const long first = y >> 12, last = (y + 7 * vy) >> 12;
        const long lo = std::min(first, last);
        if (std::max(first, last) - lo > 1) {
            const __m256i r0 = colourPixelPair<0>(rows, x, y, x + 4 * vx, y + 4 * vy, wx, fy);
            const __m256i r1 = colourPixelPair<1>(rows, x + vx, y + vy, x + 5 * vx, y + 5 * vy, wx, fy);
            const __m256i r2 = colourPixelPair<2>(rows, x + 2 * vx, y + 2 * vy, x + 6 * vx, y + 6 * vy, wx, fy);
            const __m256i r3 = colourPixelPair<3>(rows, x + 3 * vx, y + 3 * vy, x + 7 * vx, y + 7 * vy, wx, fy);
            const __m256i bytes = _mm256_shuffle_epi8(
                _mm256_packus_epi16(_mm256_packus_epi32(r0, r1), _mm256_packus_epi32(r2, r3)), compact);
            storeEight(dst + 3 * i, bytes, i + 11 <= n);
            continue;
        }
        // Each pixel's byte offset from its half's first pixel, 3 (ix - ix0).
        const __m256i ix = _mm256_srli_epi32(xs, 12);
        const __m256i col = _mm256_sub_epi32(ix, _mm256_shuffle_epi32(ix, 0));
        const __m256i off = _mm256_add_epi32(col, _mm256_add_epi32(col, col));
        const long o0 = 3 * (x >> 12), o4 = 3 * ((x + 4 * vx) >> 12);
        fetchAhead<kColourAhead>(rows[lo], rows[lo + 1], o0, vy);
        const __m256i mA = _mm256_add_epi8(pairsA, _mm256_shuffle_epi8(off, spreadA));
        const __m256i mB = _mm256_add_epi8(pairsB, _mm256_shuffle_epi8(off, spreadB));
        const __m256i mC = _mm256_add_epi8(pairsC, _mm256_shuffle_epi8(off, spreadC));
        const __m256i p = load2x16(rows[lo] + o0, rows[lo] + o4);
        const __m256i q = load2x16(rows[lo + 1] + o0, rows[lo + 1] + o4);
        __m256i tA = _mm256_shuffle_epi8(p, mA), tB = _mm256_shuffle_epi8(p, mB), tC = _mm256_shuffle_epi8(p, mC);
        __m256i bA = _mm256_shuffle_epi8(q, mA), bB = _mm256_shuffle_epi8(q, mB), bC = _mm256_shuffle_epi8(q, mC);
        if (first != last) {
            // The pixels in the second row pair: y at or past its first row.
            const __m256i r = load2x16(rows[lo + 2] + o0, rows[lo + 2] + o4);
            const __m256i in = _mm256_cmpgt_epi32(ys, _mm256_set1_epi32(static_cast<int>(((lo + 1) << 12) - 1)));
            const __m256i inA = _mm256_shuffle_epi32(in, kA), inB = _mm256_shuffle_epi32(in, kB),
                          inC = _mm256_shuffle_epi32(in, kC);
            tA = _mm256_blendv_epi8(tA, bA, inA);
            tB = _mm256_blendv_epi8(tB, bB, inB);
            tC = _mm256_blendv_epi8(tC, bC, inC);
            bA = _mm256_blendv_epi8(bA, _mm256_shuffle_epi8(r, mA), inA);
            bB = _mm256_blendv_epi8(bB, _mm256_shuffle_epi8(r, mB), inB);
            bC = _mm256_blendv_epi8(bC, _mm256_shuffle_epi8(r, mC), inC);
        }
        const __m256i wA = _mm256_shuffle_epi32(wx, kA), wB = _mm256_shuffle_epi32(wx, kB),
                      wC = _mm256_shuffle_epi32(wx, kC);
        const __m256i sA = downSum(_mm256_madd_epi16(tA, wA), _mm256_madd_epi16(bA, wA), _mm256_shuffle_epi32(fy, kA));
        const __m256i sB = downSum(_mm256_madd_epi16(tB, wB), _mm256_madd_epi16(bB, wB), _mm256_shuffle_epi32(fy, kB));
        const __m256i sC = downSum(_mm256_madd_epi16(tC, wC), _mm256_madd_epi16(bC, wC), _mm256_shuffle_epi32(fy, kC));
        // Each half: samples 0-11 as bytes in output order (each sum's top
        // byte), then four spare.
        const __m256i ab = _mm256_or_si256(_mm256_shuffle_epi8(sA, topA), _mm256_shuffle_epi8(sB, topB));
        const __m256i bytes = _mm256_or_si256(ab, _mm256_shuffle_epi8(sC, topC));
        storeEight(dst + 3 * i, bytes, i + 11 <= n);
    }
    return i;
}


// The shuffle tables of colourSpanAvx512, sample s (0-47) of a block being
// lane s % 16 of register s / 16, pixel s / 3, channel s % 3.
struct Avx512Tables {
    alignas(64) unsigned char spread[3][64];  // bytes 0 and 2 of a lane: its pixel's offset byte, 4 p
    alignas(64) unsigned char pairs[3][64];   // bytes 0 and 2 of a lane: c and c + 3
    alignas(64) std::int32_t pixel[3][16];    // a lane's pixel
    alignas(64) unsigned char topAB[64];      // bytes 0-31: the top bytes of A's then B's lanes
    alignas(64) unsigned char topC[64];       // bytes 32-47: the top bytes of C's lanes
};

constexpr Avx512Tables makeAvx512Tables() {
    Avx512Tables t{};
    for (int s = 0; s < 48; ++s) {
        const int r = s / 16, l = s % 16, p = s / 3, c = s % 3;
        t.spread[r][4 * l] = t.spread[r][4 * l + 2] = static_cast<unsigned char>(4 * p);
        t.pairs[r][4 * l] = static_cast<unsigned char>(c);
        t.pairs[r][4 * l + 2] = static_cast<unsigned char>(c + 3);
        t.pixel[r][l] = p;
    }
    for (int j = 0; j < 32; ++j) t.topAB[j] = static_cast<unsigned char>((j < 16 ? 0 : 64) + 4 * (j % 16) + 3);
    for (int j = 32; j < 48; ++j) t.topC[j] = static_cast<unsigned char>(4 * (j - 32) + 3);
    return t;
}

constexpr Avx512Tables kAvx512Tables = makeAvx512Tables();

#define KEZ_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// Shifts and a permute of all 16 lanes, as their zero-masked forms: the
// compiler's plain forms start from an undefined register, which its check
// of uninitialised uses reports.
constexpr __mmask16 kAllLanes = 0xFFFF;
KEZ_AVX512_TARGET inline __m512i shiftLeft(__m512i a, unsigned n) { return _mm512_maskz_slli_epi32(kAllLanes, a, n); }
KEZ_AVX512_TARGET inline __m512i shiftRight(__m512i a, unsigned n) { return _mm512_maskz_srli_epi32(kAllLanes, a, n); }
KEZ_AVX512_TARGET inline __m512i pickLanes(__m512i index, __m512i a) {
    return _mm512_maskz_permutexvar_epi32(kAllLanes, index, a);
}

// Sixteen colour pixels at a time (the 48 bytes of a block as three
// registers of 16 samples, in output order), each sample from the 64 bytes
// of its rows at the block's first pixel (with 0 < vx <= 4096 the 16 pixels and
// their right neighbours lie within 51 bytes of it). Each row pair is
// picked by a two-table byte permute: a block that crosses into the next
// row pair (once at most) loads the third row and sends the samples of
// the pixels past the crossing to the second table (index bit 6), so that
// every block takes the same steps. At a block crossing more the run stops
// there and the caller goes on with the AVX2 blocks.
KEZ_AVX512_TARGET long colourSpanAvx512(unsigned char* dst, const unsigned char* const* rows, long x, long y, long vx,
                                        long vy, long n) {
    const Avx512Tables& t = kAvx512Tables;
    const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i mask12 = _mm512_set1_epi32(4095);
    const __m512i one = _mm512_set1_epi32(4096);
    const __m512i second = _mm512_set1_epi32(64);
    constexpr __mmask64 kEven = 0x5555555555555555ULL;
    constexpr __mmask64 kBytesC = 0xFFFFULL << 32;
    constexpr __mmask64 kBlock = (1ULL << 48) - 1;
    __m512i xs = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(x)),
                                  _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>(vx))));
    __m512i ys = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(y)),
                                  _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>(vy))));
    const __m512i blockX = _mm512_set1_epi32(static_cast<int>(16 * vx));
    const __m512i blockY = _mm512_set1_epi32(static_cast<int>(16 * vy));
    long i = 0;
    for (; i + 16 <= n; i += 16, x += 16 * vx, y += 16 * vy, xs = _mm512_add_epi32(xs, blockX),
                        ys = _mm512_add_epi32(ys, blockY)) {
        const long first = y >> 12, last = (y + 15 * vy) >> 12;
        const long lo = std::min(first, last), hi = std::max(first, last);
        if (hi - lo > 1) break;
        const long ix0 = x >> 12;
        const long o0 = 3 * ix0;
        fetchAhead<kColourAhead>(rows[lo], rows[lo + 1], o0, vy);
        const __m512i p = _mm512_loadu_si512(rows[lo] + o0);
        const __m512i q = _mm512_loadu_si512(rows[lo + 1] + o0);
        const __m512i r = _mm512_loadu_si512(rows[hi + 1] + o0);  // q again when the block stays in its pair
        const __m512i fx = _mm512_and_si512(xs, mask12);
        const __m512i wx = _mm512_or_si512(_mm512_sub_epi32(one, fx), shiftLeft(fx, 16));
        const __m512i fy = _mm512_and_si512(ys, mask12);
        // Each pixel's byte offset 3 (ix - ix0), plus 64 past the crossing.
        const __m512i col = _mm512_sub_epi32(shiftRight(xs, 12), _mm512_set1_epi32(static_cast<int>(ix0)));
        const __mmask16 in = _mm512_cmpgt_epi32_mask(ys, _mm512_set1_epi32(static_cast<int>(((lo + 1) << 12) - 1)));
        const __m512i off3 = _mm512_add_epi32(col, _mm512_add_epi32(col, col));
        const __m512i off = _mm512_mask_add_epi32(off3, in, off3, second);
        __m512i sums[3];
        for (int k = 0; k < 3; ++k) {
            // The byte pairs (a, b) of the register's samples, then their
            // weights across, and each sample as downRows takes it.
            const __m512i spread = _mm512_maskz_permutexvar_epi8(kEven, _mm512_load_si512(t.spread[k]), off);
            const __m512i m = _mm512_add_epi8(_mm512_load_si512(t.pairs[k]), spread);
            const __m512i pixel = _mm512_load_si512(t.pixel[k]);
            const __m512i w = pickLanes(pixel, wx);
            const __m512i top = _mm512_madd_epi16(_mm512_maskz_permutex2var_epi8(kEven, p, m, q), w);
            const __m512i bottom = _mm512_madd_epi16(_mm512_maskz_permutex2var_epi8(kEven, q, m, r), w);
            sums[k] = _mm512_add_epi32(shiftLeft(top, 12),
                                       _mm512_mullo_epi32(_mm512_sub_epi32(bottom, top), pickLanes(pixel, fy)));
        }
        // The top byte of each sum, A's, B's and C's in turn.
        const __m512i ab = _mm512_permutex2var_epi8(sums[0], _mm512_load_si512(t.topAB), sums[1]);
        const __m512i bytes = _mm512_mask_permutexvar_epi8(ab, kBytesC, _mm512_load_si512(t.topC), sums[2]);
        _mm512_mask_storeu_epi8(dst + 3 * i, kBlock, bytes);
    }
    return i;
}

#endif

}  // namespace

bool VectorPathAvailable() { return Kez::processorLevel() >= Kez::VectorLevel::SSE41; }

long NearestRunVector(unsigned char* dst, const unsigned char* P, long x, long vx, long n, std::int64_t rowBytes,
                      int inc) {
#if KEZ_ROTATE_SSE41
    const long block = inc == 3 ? 4 : 16;
    if (!Kez::vectorPathsAt(Kez::VectorLevel::SSE41) || n < block || vx <= 0 || vx > 4096 || !lanesFit(x, 0, vx, 0, n))
        return 0;
    const long safe = pixelsWithin(x, vx, n, rowBytes, inc, 16);
    return inc == 3 ? colourNearestVector(dst, P, x, vx, safe) : grayNearestVector(dst, P, x, vx, safe);
#else
    (void)dst, (void)P, (void)x, (void)vx, (void)n, (void)rowBytes, (void)inc;
    return 0;
#endif
}

void BilinearSpanColor(unsigned char* dst, const unsigned char* const* rows, long x, long y, long vx, long vy, long n,
                       std::int64_t rowBytes) {
    long done = 0;
#if KEZ_ROTATE_SSE41
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSE41) && n >= 4) {
        // The AVX-512 blocks read 64 bytes from their first pixel (3 ix),
        // the AVX2 blocks 16 bytes from each half's first pixel, and both
        // need their positions in 32-bit lanes; the SSE4.1 blocks read 8
        // bytes from each pixel's 3 ix.
        if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2) && lanesFit(x, y, vx, vy, n)) {
            if (Kez::vectorPathsAt(Kez::VectorLevel::AVX512))
                done = colourSpanAvx512(dst, rows, x, y, vx, vy, pixelsWithin(x, vx, n, rowBytes, 3, 64));
            done += colourSpanAvx2(dst + 3 * done, rows, x + done * vx, y + done * vy, vx, vy,
                                   pixelsWithin(x + done * vx, vx, n - done, rowBytes, 3, 16));
        }
        const long safe = pixelsWithin(x, vx, n, rowBytes, 3, 8);
        if (safe > done) {
            done += colourSpanVector(dst + 3 * done, rows, x + done * vx, y + done * vy, vx, vy, safe - done);
        }
        if (safe >= 4 && safe > done) {
            // The last few go as the block of four ending at them, as gray.
            const long back = safe - 4;
            done = back + colourSpanVector(dst + 3 * back, rows, x + back * vx, y + back * vy, vx, vy, 4);
        }
        x += done * vx;
        y += done * vy;
    }
#endif
    for (long i = done; i < n; ++i) {
        const long iy = y >> 12;
        BilinearPixel<3>(dst + 3 * i, rows[iy], rows[iy + 1], x, y);
        x += vx;
        y += vy;
    }
}

void BilinearSpanGray(unsigned char* dst, const unsigned char* const* rows, long x, long y, long vx, long vy, long n,
                      std::int64_t rowBytes) {
    long done = 0;
#if KEZ_ROTATE_SSE41
    // Blocks of eight (of sixteen, at AVX2) read 16 bytes of a row of at
    // least 16 from the column of their first pixel (of each half's), or
    // its last 16: every pixel whose pair (ix, ix + 1) lies in the row.
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSE41) && n >= 8 && rowBytes >= 16 && lanesFit(x, y, vx, vy, n)) {
        const long safe = pixelsWithin(x, vx, n, rowBytes, 1, 2);
        const long lastLoad = static_cast<long>(rowBytes - 16);
        if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) done = graySpanAvx2(dst, rows, x, y, vx, vy, safe, lastLoad);
        if (safe > done) {
            done += graySpanVector(dst + done, rows, x + done * vx, y + done * vy, vx, vy, safe - done, lastLoad);
        }
        if (safe >= 8 && safe > done) {
            // The last few go as the block of eight ending at them: the
            // pixels it draws again get the same bytes.
            const long back = safe - 8;
            done = back + graySpanVector(dst + back, rows, x + back * vx, y + back * vy, vx, vy, 8, lastLoad);
        }
        x += done * vx;
        y += done * vy;
    }
#endif
    for (long i = done; i < n; ++i) {
        const long iy = y >> 12;
        BilinearPixel<1>(dst + i, rows[iy], rows[iy + 1], x, y);
        x += vx;
        y += vy;
    }
}

}  // namespace RotateKernels
