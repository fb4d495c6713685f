/*
 * Computes single output lines of two edge filters: a pixel and its neighbours give a response,
 * the level table turns it into a correction, and pixel plus correction is clamped to a byte.
 * FourNeighbourLine uses the four direct neighbours, WideLine a 3x5 window with special weights at
 * the borders. Inner pixels go through blocks of 32, then 16 bytes where processor and table
 * allow, then singly, each loop starting where the one before stopped; border pixels, and the
 * first and last line of WideLine, are plain code. The plain and vector paths have to give the
 * same bytes.
 */
#include "KezIp/EdgeFuncKernels.h"

#include "Kez/VectorPaths.h"

#if defined(__x86_64__)
#include <immintrin.h>
// On other targets the macro stays undefined, which #if reads as 0, and the plain loops do whole
// lines.
#define KEZ_EDGE_VECTOR 1
#endif

namespace EdgeKernels {

namespace {

// Entry i holds the clamped value of i - 255: 248 gives 0 for -7, 355 gives 100, and 525 gives 255
// for 270.
constexpr std::uint8_t clampAt(int i) { return static_cast<std::uint8_t>(i < 255 ? 0 : (i > 510 ? 255 : i - 255)); }

// Weights of the 3x5 kernel by line kind, column kind (0: column 0, 1:
// column 1, 2: inner, 3: column W-2, 4: column W-1) and row (above, centre,
// below), over the columns x-2 .. x+2; 0 outside the image.
constexpr std::int8_t kWideWeights[3][5][3][5] = {
    // middle line
    {{{0, 0, -1, -1, -2}, {0, 0, 8, 1, -1}, {0, 0, -1, -1, -2}},
     {{0, -1, -1, -1, -2}, {0, 1, 9, 1, -1}, {0, -1, -1, -1, -2}},
     {{-2, -1, -1, -1, -2}, {-1, 2, 12, 2, -1}, {-2, -1, -1, -1, -2}},
     {{-2, -1, -1, -1, 0}, {-1, 1, 9, 1, 0}, {-2, -1, -1, -1, 0}},
     {{-2, -1, -1, 0, 0}, {-1, 1, 8, 0, 0}, {-2, -1, -1, 0, 0}}},
    // first line: no line above
    {{{0, 0, 0, 0, 0}, {0, 0, 4, 1, -1}, {0, 0, -1, -1, -2}},
     {{0, 0, 0, 0, 0}, {0, 1, 4, 1, -1}, {0, -1, -1, -1, -2}},
     {{0, 0, 0, 0, 0}, {-1, 1, 7, 1, -1}, {-2, -1, -1, -1, -2}},
     {{0, 0, 0, 0, 0}, {-1, 1, 4, 1, 0}, {-2, -1, -1, -1, 0}},
     {{0, 0, 0, 0, 0}, {-1, 1, 4, 0, 0}, {-2, -1, -1, 0, 0}}},
    // last line: no line below
    {{{0, 0, -1, -1, -2}, {0, 0, 4, 1, -1}, {0, 0, 0, 0, 0}},
     {{0, -1, -1, -1, -2}, {0, 1, 4, 1, -1}, {0, 0, 0, 0, 0}},
     {{-2, -1, -1, -1, -2}, {-1, 1, 7, 1, -1}, {0, 0, 0, 0, 0}},
     {{-2, -1, -1, -1, 0}, {-1, 1, 4, 1, 0}, {0, 0, 0, 0, 0}},
     {{-2, -1, -1, 0, 0}, {-1, 1, 4, 0, 0}, {0, 0, 0, 0, 0}}},
};


// The sum p + level must stay within -255 .. 768, or the index leaves the 1024 entries; as p is 0
// .. 255, levels from -255 to 513 fit any pixel.
inline std::uint8_t emit(int p, std::int32_t level) { return to0_255_data[p + level + 255]; }

// Bytes [from, to) of a 4-neighbour line, plain.
void fourNeighbourPlain(std::uint8_t* out, const std::uint8_t* up, const std::uint8_t* c, const std::uint8_t* down,
                        std::int64_t from, std::int64_t to, std::int64_t bytes, int step, const std::int32_t* L,
                        bool negate) {
    // With p = 100 and neighbours 90, 100, 100 and 90 the response is 400 - 380 = 20; negated, the
    // table is read at -20. L therefore points at the entry for 0 and must reach 1020 entries to
    // either side.
    const int sign = negate ? -1 : 1;
    for (std::int64_t i = from; i < to; ++i) {
        const int p = c[i];
        // A missing neighbour counts as the pixel itself and so adds nothing to the response. The
        // left byte is read after its output was written, so out must not be the centre line.
        const int left = i >= step ? c[i - step] : p;
        const int right = i + step < bytes ? c[i + step] : p;
        const int r = 4 * p - (left + right + up[i] + down[i]);
        out[i] = emit(p, L[sign * r]);
    }
}

// Pixel x of a 3x5 line by the weight table.
std::uint8_t widePixel(const std::uint8_t* const rows[3], std::int64_t x, std::int64_t width, tagLINEKIND kind,
                       const std::int32_t* L) {
    // The two left columns are tested first, so a line needs at least 4 pixels: in one of 3, pixel
    // 1 would be column kind 1, whose weights reach pixel 3.
    const int col = x == 0 ? 0 : x == 1 ? 1 : x == width - 1 ? 4 : x == width - 2 ? 3 : 2;
    int r = 0;
    for (int row = 0; row < 3; ++row) {
        // The 15 weights of each case add up to 0, so a flat area gives the response 0 at the
        // borders too.
        const std::int8_t* w = kWideWeights[kind][col][row];
        // Skipping zero weights also keeps the reads inside the line: at x = 0 the first two would
        // be pixels -2 and -1.
        for (int k = 0; k < 5; ++k)
            if (w[k] != 0) r += w[k] * rows[row][x + k - 2];
    }
    return emit(rows[1][x], L[r]);
}

// Inner pixels [from, to) of a middle line, plain.
void wideInnerPlain(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* c, const std::uint8_t* b,
                    std::int64_t from, std::int64_t to, const std::int32_t* L) {
    for (std::int64_t x = from; x < to; ++x) {
        // These are the middle-line weights of column kind 2 written out; a change to them has to
        // be made in the table, here and in both vector versions. With every pixel 100 but a
        // centre of 110, r is 1320 + 400 - 200 - 800 - 600 = 120.
        const int outer = a[x - 2] + a[x + 2] + b[x - 2] + b[x + 2];
        const int near = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1];
        const int r = 12 * c[x] + 2 * (c[x - 1] + c[x + 1]) - (c[x - 2] + c[x + 2]) - 2 * outer - near;
        out[x] = emit(c[x], L[r]);
    }
}

#if KEZ_EDGE_VECTOR

// The level bands of a table on 16-bit lanes.
struct VecBands {
    // The arrays below hold three bands, so nBands must not exceed 3.
    int n = 0;
    __m128i above[3], mul[3], shift[3], cap[3];
    explicit VecBands(const EdgeLevels::tagVECBANDS& v) : n(v.nBands) {
        for (int i = 0; i < n; ++i) {
            above[i] = _mm_set1_epi16(v.above[i]);
            // The cast keeps the bit pattern, and _mm_mulhi_epu16 reads it as unsigned, so
            // multipliers above 32767 still work.
            mul[i] = _mm_set1_epi16(static_cast<short>(v.mul[i]));
            shift[i] = _mm_cvtsi32_si128(v.shift[i]);
            cap[i] = _mm_set1_epi16(v.cap[i]);
        }
    }
};

// p + L[r] for eight responses, as 16-bit values (packed with saturation later).
inline __m128i addLevel(__m128i p, __m128i r, const VecBands& v) {
    // The mask is -1 in negative lanes and 0 elsewhere; xor and subtract with it give |r| here and
    // put the sign back on the level at the end, so r and -r get opposite levels.
    const __m128i sgn = _mm_srai_epi16(r, 15);
    const __m128i a = _mm_sub_epi16(_mm_xor_si128(r, sgn), sgn);
    // The wide kernel's positive weights add up to 16, so |r| is at most 16 * 255 = 4080, and 4080
    // * 16 = 65280 just fits an unsigned 16-bit lane. Larger weights would overflow here.
    const __m128i a16 = _mm_slli_epi16(a, 4);
    __m128i g = _mm_setzero_si128();
    for (int i = 0; i < v.n; ++i) {
        // This gives |r| * mul / 2^(12 + shift), rounded down: for |r| = 80, mul = 32768 and shift
        // = 6, the high half of 1280 * 32768 is 640, and 640 >> 6 is 10.
        __m128i h = _mm_srl_epi16(_mm_mulhi_epu16(a16, v.mul[i]), v.shift[i]);
        h = _mm_min_epi16(h, v.cap[i]);
        // The last band whose threshold |r| exceeds wins, so the bands must come in rising order.
        // A |r| equal to the threshold is not yet in the band, and with no band reached the level
        // stays 0.
        const __m128i in = _mm_cmpgt_epi16(a, v.above[i]);
        g = _mm_or_si128(_mm_and_si128(in, h), _mm_andnot_si128(in, g));
    }
    // The sum may leave 0 .. 255; the callers' saturating pack clamps it, as to0_255_data does on
    // the plain path.
    return _mm_add_epi16(p, _mm_sub_epi16(_mm_xor_si128(g, sgn), sgn));
}

// The load is unaligned because neighbour blocks start at any byte.
inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Bytes 0-7 (h = 0) or 8-15 (h = 1) as 16-bit values.
inline __m128i widen(__m128i x, int h) {
    return h == 0 ? _mm_unpacklo_epi8(x, _mm_setzero_si128()) : _mm_unpackhi_epi8(x, _mm_setzero_si128());
}

// Bytes from `from` in blocks of 16 while the block and its right
// neighbours stay before `end`; the first byte not done.
std::int64_t fourNeighbourVector(std::uint8_t* out, const std::uint8_t* up, const std::uint8_t* c,
                                 const std::uint8_t* down, std::int64_t from, std::int64_t end, int step,
                                 const VecBands& v, bool negate) {
    // The left load starts at i - step and the right one ends before i + step + 16, so from must
    // be at least step and end at most bytes - step.
    std::int64_t i = from;
    for (; i + 16 <= end; i += 16) {
        const __m128i p = load(c + i), l = load(c + i - step), r = load(c + i + step);
        const __m128i u = load(up + i), d = load(down + i);
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            const __m128i pp = widen(p, h);
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(widen(l, h), widen(r, h)), _mm_add_epi16(widen(u, h), widen(d, h)));
            // Both terms are at most 1020, so signed 16-bit lanes hold the difference; negating it
            // afterwards matches the L[-r] lookup of the plain loop.
            __m128i resp = _mm_sub_epi16(_mm_slli_epi16(pp, 2), sum);
            if (negate) resp = _mm_sub_epi16(_mm_setzero_si128(), resp);
            half[h] = addLevel(pp, resp, v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(half[0], half[1]));
    }
    return i;
}

std::int64_t wideVector(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* c, const std::uint8_t* b,
                        std::int64_t from, std::int64_t end, const VecBands& v) {
    // A block reads bytes x - 2 to x + 17, so a start of 2 and an end of width - 2 keep it inside
    // the line.
    std::int64_t x = from;
    for (; x + 16 <= end; x += 16) {
        __m128i half[2];
        for (int h = 0; h < 2; ++h) {
            auto at = [&](const std::uint8_t* row, int k) { return widen(load(row + x + k), h); };
            const __m128i p = at(c, 0);
            const __m128i outer =
                _mm_add_epi16(_mm_add_epi16(at(a, -2), at(a, 2)), _mm_add_epi16(at(b, -2), at(b, 2)));
            const __m128i near = _mm_add_epi16(
                _mm_add_epi16(_mm_add_epi16(at(a, -1), at(a, 0)), _mm_add_epi16(at(a, 1), at(b, -1))),
                _mm_add_epi16(at(b, 0), at(b, 1)));
            const __m128i c1 = _mm_add_epi16(at(c, -1), at(c, 1));
            const __m128i c2 = _mm_add_epi16(at(c, -2), at(c, 2));
            // 12 * p is made as 8 * p + 4 * p. The partial sums of the response stay within 4080
            // either way, so their order cannot overflow a lane.
            const __m128i twelve = _mm_add_epi16(_mm_slli_epi16(p, 3), _mm_slli_epi16(p, 2));
            __m128i r = _mm_add_epi16(twelve, _mm_slli_epi16(_mm_sub_epi16(c1, outer), 1));
            r = _mm_sub_epi16(r, _mm_add_epi16(c2, near));
            half[h] = addLevel(p, r, v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(half[0], half[1]));
    }
    return x;
}

// The same on 32 bytes at a time, where the processor has AVX2 (the
// unpack and pack steps work per 128-bit lane, so byte order is kept).
struct VecBands2 {
    int n = 0;
    __m256i above[3], mul[3], cap[3];
    // The counts stay 128 bits wide because _mm256_srl_epi16 takes one count for all lanes from
    // such a register.
    __m128i shift[3];
    // The target attribute lets this compile without AVX2 being switched on for the whole file.
    // Code marked so may run only after the processor check that the line functions make.
    __attribute__((target("avx2"))) explicit VecBands2(const EdgeLevels::tagVECBANDS& v) : n(v.nBands) {
        for (int i = 0; i < n; ++i) {
            above[i] = _mm256_set1_epi16(v.above[i]);
            mul[i] = _mm256_set1_epi16(static_cast<short>(v.mul[i]));
            shift[i] = _mm_cvtsi32_si128(v.shift[i]);
            cap[i] = _mm256_set1_epi16(v.cap[i]);
        }
    }
};

__attribute__((target("avx2"))) inline __m256i addLevel2(__m256i p, __m256i r, const VecBands2& v) {
    const __m256i sgn = _mm256_srai_epi16(r, 15);
    const __m256i a = _mm256_abs_epi16(r);
    const __m256i a16 = _mm256_slli_epi16(a, 4);
    __m256i g = _mm256_setzero_si256();
    for (int i = 0; i < v.n; ++i) {
        __m256i h = _mm256_srl_epi16(_mm256_mulhi_epu16(a16, v.mul[i]), v.shift[i]);
        h = _mm256_min_epi16(h, v.cap[i]);
        // The blend chooses byte by byte, but the comparison sets both bytes of a lane alike, so
        // 16-bit values stay whole.
        g = _mm256_blendv_epi8(g, h, _mm256_cmpgt_epi16(a, v.above[i]));
    }
    return _mm256_add_epi16(p, _mm256_sub_epi16(_mm256_xor_si256(g, sgn), sgn));
}

__attribute__((target("avx2"))) inline __m256i load2(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) std::int64_t fourNeighbourVector2(std::uint8_t* out, const std::uint8_t* up,
                                                                  const std::uint8_t* c, const std::uint8_t* down,
                                                                  std::int64_t from, std::int64_t end, int step,
                                                                  const VecBands2& v, bool negate) {
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t i = from;
    for (; i + 32 <= end; i += 32) {
        const __m256i p = load2(c + i), l = load2(c + i - step), r = load2(c + i + step);
        const __m256i u = load2(up + i), d = load2(down + i);
        __m256i lo, hi;
        {
            // The low unpack takes bytes 0-7 and 16-23, the high one further down 8-15 and 24-31;
            // the pack puts each group back in its place, so no permute is needed.
            const __m256i pp = _mm256_unpacklo_epi8(p, zero);
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpacklo_epi8(l, zero), _mm256_unpacklo_epi8(r, zero)),
                                                 _mm256_add_epi16(_mm256_unpacklo_epi8(u, zero), _mm256_unpacklo_epi8(d, zero)));
            __m256i resp = _mm256_sub_epi16(_mm256_slli_epi16(pp, 2), sum);
            if (negate) resp = _mm256_sub_epi16(zero, resp);
            lo = addLevel2(pp, resp, v);
        }
        {
            const __m256i pp = _mm256_unpackhi_epi8(p, zero);
            const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_unpackhi_epi8(l, zero), _mm256_unpackhi_epi8(r, zero)),
                                                 _mm256_add_epi16(_mm256_unpackhi_epi8(u, zero), _mm256_unpackhi_epi8(d, zero)));
            __m256i resp = _mm256_sub_epi16(_mm256_slli_epi16(pp, 2), sum);
            if (negate) resp = _mm256_sub_epi16(zero, resp);
            hi = addLevel2(pp, resp, v);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
    }
    // Up to 31 bytes before end can be left over, for the 16-byte loop and then the plain one.
    return i;
}

__attribute__((target("avx2"))) std::int64_t wideVector2(std::uint8_t* out, const std::uint8_t* a,
                                                         const std::uint8_t* c, const std::uint8_t* b,
                                                         std::int64_t from, std::int64_t end, const VecBands2& v) {
    const __m256i zero = _mm256_setzero_si256();
    std::int64_t x = from;
    for (; x + 32 <= end; x += 32) {
        __m256i half[2];
        for (int h = 0; h < 2; ++h) {
            // A lambda is a function of its own, so it needs the target attribute again to use the
            // AVX2 intrinsics.
            auto at = [&](const std::uint8_t* row, int k) __attribute__((target("avx2"))) {
                const __m256i bytes = load2(row + x + k);
                return h == 0 ? _mm256_unpacklo_epi8(bytes, zero) : _mm256_unpackhi_epi8(bytes, zero);
            };
            const __m256i p = at(c, 0);
            const __m256i outer =
                _mm256_add_epi16(_mm256_add_epi16(at(a, -2), at(a, 2)), _mm256_add_epi16(at(b, -2), at(b, 2)));
            const __m256i near = _mm256_add_epi16(
                _mm256_add_epi16(_mm256_add_epi16(at(a, -1), at(a, 0)), _mm256_add_epi16(at(a, 1), at(b, -1))),
                _mm256_add_epi16(at(b, 0), at(b, 1)));
            const __m256i c1 = _mm256_add_epi16(at(c, -1), at(c, 1));
            const __m256i c2 = _mm256_add_epi16(at(c, -2), at(c, 2));
            const __m256i twelve = _mm256_add_epi16(_mm256_slli_epi16(p, 3), _mm256_slli_epi16(p, 2));
            __m256i r = _mm256_add_epi16(twelve, _mm256_slli_epi16(_mm256_sub_epi16(c1, outer), 1));
            r = _mm256_sub_epi16(r, _mm256_add_epi16(c2, near));
            half[h] = addLevel2(p, r, v);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(half[0], half[1]));
    }
    return x;
}

#endif

}  // namespace

// The macros spell out indices 0 .. 1023, which are the sums -255 .. 768; entry 255 is the sum 0.
const std::uint8_t to0_255_data[1024] = {
#define KEZ_C4(i) clampAt(i), clampAt(i + 1), clampAt(i + 2), clampAt(i + 3)
#define KEZ_C16(i) KEZ_C4(i), KEZ_C4(i + 4), KEZ_C4(i + 8), KEZ_C4(i + 12)
#define KEZ_C64(i) KEZ_C16(i), KEZ_C16(i + 16), KEZ_C16(i + 32), KEZ_C16(i + 48)
#define KEZ_C256(i) KEZ_C64(i), KEZ_C64(i + 64), KEZ_C64(i + 128), KEZ_C64(i + 192)
    KEZ_C256(0), KEZ_C256(256), KEZ_C256(512), KEZ_C256(768)
#undef KEZ_C256
#undef KEZ_C64
#undef KEZ_C16
#undef KEZ_C4
};

void FourNeighbourLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                       const std::uint8_t* below, std::int64_t bytes, int step, const EdgeLevels::CLevelTable& levels,
                       bool negate) {
    const std::int32_t* L = levels.Level();
    // The first and last pixel lack a horizontal neighbour.
    fourNeighbourPlain(out, above, centre, below, 0, step, bytes, step, L, negate);
    // The call above wrote step bytes whatever the length, so a line must hold at least one pixel.
    // With exactly one, innerEnd is 0 and none of the loops below has work.
    std::int64_t i = step;
    const std::int64_t innerEnd = bytes - step;
#if KEZ_EDGE_VECTOR
    // Without bands from Vector() the plain loop does all inner bytes through the level table.
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSE2) && levels.Vector() != nullptr) {
        // For a gray line of 120 bytes innerEnd is 119: this loop takes i from 1 to 97, the
        // 16-byte one to 113, and the plain one does 113 to 119.
        if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2))
            i = fourNeighbourVector2(out, above, centre, below, i, innerEnd, step, VecBands2(*levels.Vector()), negate);
        i = fourNeighbourVector(out, above, centre, below, i, innerEnd, step, VecBands(*levels.Vector()), negate);
    }
#endif
    // Running to bytes and not innerEnd includes the last pixel, whose right neighbour is replaced
    // there by the pixel itself.
    fourNeighbourPlain(out, above, centre, below, i, bytes, bytes, step, L, negate);
}

void WideLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre, const std::uint8_t* below,
              std::int64_t width, tagLINEKIND kind, const EdgeLevels::CLevelTable& levels) {
    const std::int32_t* L = levels.Level();
    // Rows the weight table reads; a missing line has all-zero weights.
    const std::uint8_t* const rows[3] = {kind == LINE_FIRST ? centre : above, centre,
                                         kind == LINE_LAST ? centre : below};
    // Only the middle-line weights exist as written-out formulas, so the first and last line take
    // every pixel through the weight table.
    if (kind != LINE_MIDDLE) {
        for (std::int64_t x = 0; x < width; ++x) out[x] = widePixel(rows, x, width, kind, L);
        return;
    }
    // Columns 0 and 1 have no full window to their left. As later pixels still read columns x - 2
    // and up of all three rows, out must be none of them.
    for (std::int64_t x = 0; x < 2; ++x) out[x] = widePixel(rows, x, width, kind, L);
    std::int64_t x = 2;
    const std::int64_t innerEnd = width - 2;
#if KEZ_EDGE_VECTOR
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSE2) && levels.Vector() != nullptr) {
        // For a width of 40 innerEnd is 38: this loop does pixels 2 to 33, the 16-byte loop finds
        // no room, the plain one does 34 to 37, and the table 38 and 39.
        if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) x = wideVector2(out, above, centre, below, x, innerEnd, VecBands2(*levels.Vector()));
        x = wideVector(out, above, centre, below, x, innerEnd, VecBands(*levels.Vector()));
    }
#endif
    wideInnerPlain(out, above, centre, below, x, innerEnd, L);
    // With the least width of 4, innerEnd is 2, the inner loops do nothing and the table does all
    // four pixels, each once.
    for (x = innerEnd; x < width; ++x) out[x] = widePixel(rows, x, width, kind, L);
}

// The answer tells what was compiled in, not what the processor can do; the line functions ask
// vectorPathsAt for that on each call.
bool VectorPathAvailable() {
#if KEZ_EDGE_VECTOR
    return true;
#else
    return false;
#endif
}

}  // namespace EdgeKernels
