// The single-side size detector (DetectSize3.h). In this file, in order:
// the running median; the edge searcher CCalcEdge3 (initialisation, the
// line queue, the per-column comparison in both shadow modes); then
// CDetectSize3: Initialize, the bands, result and its steps up to the
// slant. The corners, the result record and its checks are in
// DetectSize3Corners.cpp.
#include "KezIp/DetectSize3.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "Kez/VectorPaths.h"
#include "KezIp/DetectSize.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/slant_fnc.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#define KEZ_DETECT_SIZE3_SSE 1
#define KEZ_DETECT_SIZE3_VECTOR true
#else
#define KEZ_DETECT_SIZE3_VECTOR false
#endif

using namespace SizeDetector;
using namespace SizeDetector3;

// ---- free functions ----

void revise_median_ex(long* v, long n, long range) {
    assert(range < 1 || range % 2 == 1);
    if (n <= 0) return;
    try {
        revise_median(v, n, range);
    } catch (const std::bad_alloc&) {
        // The window could not be made: the values stay as they are.
    }
}

void edge_remove_from_bottom(long* v, long n, long limit) {
    for (long i = 0; i < n; ++i)
        if (v[i] > limit) v[i] = kUndefined;
}

// ---- CCalcEdge3 ----

namespace {
constexpr std::int32_t kMaxBand = 32766;

#if KEZ_DETECT_SIZE3_SSE

// The comparison of CCalcEdge3::compare (the plain loops there say what
// each column does in either mode) on 8 columns at once, in 16-bit lanes
// that are 0 or -1 where they are masks: the counters v and q are updated
// in the vector, and the lanes whose entries change come back as events.
// `op` holds the per-column flags of entries still unset (bits 0 and 1).
struct LaneLimits {
    __m128i runTh, bandTh, dark, R, R1, C, lowest, one, two;
};

struct LaneEvents {
    __m128i runFalling, runRising, bandBelow, bandAbove;  // E0, E1, E2, E3 to set
};

// The step a - b of each lane: -1 where it rises (neg), its size (ad),
// and the run counter v counted in the step's direction (along).
struct LaneStep {
    __m128i neg, ad, along;
};

inline LaneStep stepOf(__m128i a, __m128i b, __m128i v) {
    const __m128i d = _mm_sub_epi16(a, b);
    const __m128i neg = _mm_srai_epi16(d, 15);
    // x * (1 or -1) as (x ^ neg) - neg.
    return {neg, _mm_sub_epi16(_mm_xor_si128(d, neg), neg), _mm_sub_epi16(_mm_xor_si128(v, neg), neg)};
}

// Leading shadow: the last run of each direction, the first dark band
// (flags: E2, E3 unset).
inline void leadingLanes(const LaneLimits& c, __m128i a, __m128i b, __m128i op, __m128i& v, __m128i& q,
                         LaneEvents& ev) {
    const __m128i zero = _mm_setzero_si128();
    const auto [neg, ad, along] = stepOf(a, b, v);
    // Runs: the counter in the step's direction grows up to R + 1, any
    // other step clears it; past R the entry follows the run.
    const __m128i run = _mm_cmpgt_epi16(ad, c.runTh);
    const __m128i grown = _mm_min_epi16(_mm_add_epi16(_mm_max_epi16(along, zero), c.one), c.R1);
    const __m128i done = _mm_and_si128(run, _mm_cmpgt_epi16(grown, c.R));
    v = _mm_and_si128(run, _mm_sub_epi16(_mm_xor_si128(grown, neg), neg));
    ev.runFalling = _mm_andnot_si128(neg, done);
    ev.runRising = _mm_and_si128(neg, done);
    // Dark bands, the first of each direction.
    const __m128i band = _mm_cmpgt_epi16(ad, c.bandTh);
    const __m128i unsetBelow = _mm_cmpeq_epi16(_mm_and_si128(op, c.one), c.one);
    const __m128i unsetAbove = _mm_cmpeq_epi16(_mm_and_si128(op, c.two), c.two);
    const __m128i qPos = _mm_cmpgt_epi16(q, zero);
    const __m128i qNeg = _mm_cmpgt_epi16(zero, q);
    // Falling: kept while the new sample is dark and the band is the first;
    // counted on up to C + 1, then held.
    const __m128i keepF = _mm_and_si128(_mm_cmpgt_epi16(c.dark, b), _mm_or_si128(qPos, unsetBelow));
    const __m128i growF = _mm_andnot_si128(_mm_cmpgt_epi16(q, c.C), keepF);
    const __m128i qF = _mm_or_si128(_mm_and_si128(growF, _mm_add_epi16(_mm_and_si128(q, qPos), c.one)),
                                    _mm_and_si128(_mm_andnot_si128(growF, keepF), q));
    // Rising: kept while the old sample is dark and the band is the first;
    // counted down to the lowest count.
    const __m128i keepR = _mm_and_si128(_mm_cmpgt_epi16(c.dark, a), _mm_or_si128(qNeg, unsetAbove));
    const __m128i qR = _mm_and_si128(
        keepR, _mm_or_si128(qPos, _mm_andnot_si128(qPos, _mm_max_epi16(_mm_sub_epi16(q, c.one), c.lowest))));
    q = _mm_and_si128(band, _mm_or_si128(_mm_and_si128(neg, qR), _mm_andnot_si128(neg, qF)));
    ev.bandBelow = _mm_and_si128(band, _mm_andnot_si128(neg, growF));
    ev.bandAbove = _mm_and_si128(band, _mm_and_si128(neg, keepR));
}

// Trailing shadow: the first run of each direction (flags: E0, E1 unset),
// the last dark band.
inline void trailingLanes(const LaneLimits& c, __m128i a, __m128i b, __m128i op, __m128i& v, __m128i& q,
                          LaneEvents& ev) {
    const __m128i zero = _mm_setzero_si128();
    const auto [neg, ad, along] = stepOf(a, b, v);
    // Runs count only while the direction's first run is unfound; one
    // past R it is found and the counter cleared.
    const __m128i run = _mm_cmpgt_epi16(ad, c.runTh);
    const __m128i bit = _mm_sub_epi16(c.one, neg);  // 1 falling, 2 rising
    const __m128i active = _mm_and_si128(run, _mm_cmpeq_epi16(_mm_and_si128(op, bit), bit));
    const __m128i grown = _mm_add_epi16(_mm_max_epi16(along, zero), c.one);
    const __m128i done = _mm_and_si128(active, _mm_cmpgt_epi16(grown, c.R));
    v = _mm_or_si128(_mm_and_si128(_mm_andnot_si128(done, active), _mm_sub_epi16(_mm_xor_si128(grown, neg), neg)),
                     _mm_and_si128(_mm_andnot_si128(active, run), v));
    ev.runFalling = _mm_andnot_si128(neg, done);
    ev.runRising = _mm_and_si128(neg, done);
    // Dark bands: counted up to C below, down to -C above.
    const __m128i band = _mm_cmpgt_epi16(ad, c.bandTh);
    ev.bandBelow = _mm_and_si128(_mm_andnot_si128(neg, band), _mm_cmpgt_epi16(c.dark, b));
    ev.bandAbove = _mm_and_si128(_mm_and_si128(neg, band), _mm_cmpgt_epi16(c.dark, a));
    const __m128i below = _mm_min_epi16(_mm_add_epi16(_mm_max_epi16(q, zero), c.one), c.C);
    const __m128i above = _mm_max_epi16(_mm_sub_epi16(_mm_min_epi16(q, zero), c.one), _mm_sub_epi16(zero, c.C));
    q = _mm_or_si128(_mm_and_si128(ev.bandBelow, below), _mm_and_si128(ev.bandAbove, above));
}

inline unsigned laneBits(__m128i lo, __m128i hi) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lo, hi)));
}

// The comparison, 16 columns a step; steps with nothing above either
// threshold and no run or band in progress change nothing and are passed
// over, and only the columns whose entries change are visited one by one.
// Returns the first column left to the plain loop.
template <bool kLeading>
long compareSse2(const unsigned char* upper, const unsigned char* lower, long width, long k, long runEntry,
                 int runTh, int bandTh, int dark, long R, long C, std::int16_t* v, std::int16_t* q,
                 unsigned char* open, long** E) {
    const auto lanes = [](long value) { return _mm_set1_epi16(static_cast<short>(value)); };
    const LaneLimits c{lanes(runTh), lanes(bandTh), lanes(dark), lanes(R), lanes(R + 1), lanes(C),
                       lanes(-kMaxBand), lanes(1), lanes(2)};
    const __m128i zero = _mm_setzero_si128();
    const __m128i quiet = _mm_set1_epi8(static_cast<char>(std::min(runTh, bandTh)));
    long x0 = 0;
    for (; x0 + 16 <= width; x0 += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + x0));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + x0));
        __m128i* vp = reinterpret_cast<__m128i*>(v + x0);
        __m128i* qp = reinterpret_cast<__m128i*>(q + x0);
        __m128i vLo = _mm_loadu_si128(vp), vHi = _mm_loadu_si128(vp + 1);
        __m128i qLo = _mm_loadu_si128(qp), qHi = _mm_loadu_si128(qp + 1);
        const __m128i steps = _mm_subs_epu8(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), quiet);
        const __m128i counting = _mm_or_si128(_mm_or_si128(vLo, vHi), _mm_or_si128(qLo, qHi));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(steps, counting), zero)) == 0xFFFF) continue;
        const __m128i op = _mm_loadu_si128(reinterpret_cast<const __m128i*>(open + x0));
        const auto work = kLeading ? leadingLanes : trailingLanes;
        LaneEvents lo, hi;
        work(c, _mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(op, zero), vLo, qLo, lo);
        work(c, _mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(op, zero), vHi, qHi, hi);
        _mm_storeu_si128(vp, vLo);
        _mm_storeu_si128(vp + 1, vHi);
        _mm_storeu_si128(qp, qLo);
        _mm_storeu_si128(qp + 1, qHi);
        const __m128i anyLo =
            _mm_or_si128(_mm_or_si128(lo.runFalling, lo.runRising), _mm_or_si128(lo.bandBelow, lo.bandAbove));
        const __m128i anyHi =
            _mm_or_si128(_mm_or_si128(hi.runFalling, hi.runRising), _mm_or_si128(hi.bandBelow, hi.bandAbove));
        if (laneBits(anyLo, anyHi) == 0) continue;
        // Leading: runs enter their line, the first bands close their flag.
        // Trailing: the first runs enter where they began and close their
        // flag, bands their first line.
        const long runAt = kLeading ? k : runEntry;
        for (unsigned m = laneBits(lo.runFalling, hi.runFalling); m != 0; m &= m - 1) {
            const long x = x0 + __builtin_ctz(m);
            E[0][x] = runAt;
            if (!kLeading) open[x] &= static_cast<unsigned char>(~1u);
        }
        for (unsigned m = laneBits(lo.runRising, hi.runRising); m != 0; m &= m - 1) {
            const long x = x0 + __builtin_ctz(m);
            E[1][x] = runAt;
            if (!kLeading) open[x] &= static_cast<unsigned char>(~2u);
        }
        for (unsigned m = laneBits(lo.bandBelow, hi.bandBelow); m != 0; m &= m - 1) {
            const long x = x0 + __builtin_ctz(m);
            E[2][x] = kLeading ? k - q[x] + std::min<long>(q[x], C) : k - 1 - q[x];
            if (kLeading) open[x] &= static_cast<unsigned char>(~1u);
        }
        for (unsigned m = laneBits(lo.bandAbove, hi.bandAbove); m != 0; m &= m - 1) {
            const long x = x0 + __builtin_ctz(m);
            E[3][x] = kLeading ? k : k + 1 + q[x];
            if (kLeading) open[x] &= static_cast<unsigned char>(~2u);
        }
    }
    return x0;
}

#endif

}  // namespace

int CCalcEdge3::initialize(CImg::tagIMGSET& set, const unsigned char* thresholds, long D, long darkLevel, bool mode,
                           long runCap) {
    m_T0 = thresholds[0];
    m_T1 = thresholds[1];
    m_D = D;
    m_dark = static_cast<int>(std::clamp(darkLevel, 0L, 255L));
    m_bLeading = mode;
    // The counters are 16 bits wide: a dark band counts at most kMaxBand
    // lines (2.7 m at 300 dpi), however large the cap.
    m_runCap = std::clamp(runCap, 0L, long{kMaxBand});
    m_k = 0;
    m_fed = 0;
    m_buffer = set;
    m_buffer.pImg = 0;
    if (set.bpp == 24 && set.pixelorder == 1) {
        m_buffer.bpp = 8;
        m_buffer.sync = set.sync / 3;
    }
    m_buffer.height = D;
    long length = m_buffer.sync;
    if (length == 0) length = m_buffer.bpp == 24 ? m_buffer.width * 3 : m_buffer.width;
    if (length <= 0 || D < 1 || set.width <= 0 || set.width > kMaxWidth || D > kMaxDistance) return kErrParam;
    // The ring keeps the sampled channel of each line: one byte a column.
    m_lineLength = set.width;
    m_run = std::max(1L, set.ydpi * 250 / 25400);
    try {
        m_ring.assign(static_cast<std::size_t>(D * m_lineLength), 0);
        m_queue.assign(static_cast<std::size_t>(D), nullptr);
        m_v.assign(static_cast<std::size_t>(set.width), 0);
        m_q.assign(static_cast<std::size_t>(set.width), 0);
        m_open.assign(static_cast<std::size_t>(set.width), 0);
        m_openFor[0] = m_openFor[1] = nullptr;
    } catch (const std::bad_alloc&) {
        return kErrNoMem;
    } catch (const std::length_error&) {
        return kErrNoMem;
    }
    return 0;
}

void CCalcEdge3::search(CImg::tagIMGSET& line, long** arrays) {
    if (arrays == nullptr || line.pImg == 0 || line.width == 0 || line.width != m_buffer.width) return;
    if (line.bpp != 24) {
        searchSamples(line.pImg, arrays);
        return;
    }
    unsigned char* slot = nextSlot();
    for (long x = 0; x < line.width; ++x) slot[x] = line.pImg[3 * x];
    searchSamples(slot, arrays);
}

void CCalcEdge3::searchSamples(const unsigned char* samples, long** arrays) {
    m_queue[static_cast<std::size_t>(m_fed % m_D)] = samples;
    ++m_fed;
    if (m_fed < m_D) return;
    // Lines m_fed - D (upper, number k) .. m_fed - 1 (lower) are queued.
    const unsigned char* upper = m_queue[static_cast<std::size_t>(m_fed % m_D)];
    if (m_bLeading)
        compare<true>(upper, samples, arrays);
    else
        compare<false>(upper, samples, arrays);
    ++m_k;
}

int CCalcEdge3::end() {
    for (long j = std::max(0L, m_fed - (m_D - 1)); j < m_fed; ++j) {
        const std::size_t at = static_cast<std::size_t>(j % m_D);
        unsigned char* slot = m_ring.data() + static_cast<long>(at) * m_lineLength;
        if (m_queue[at] != slot) std::memcpy(slot, m_queue[at], static_cast<std::size_t>(m_lineLength));
        m_queue[at] = slot;
    }
    return 0;
}

// One line pair, column by column. Most columns of a page see no change:
// a block is skipped when no difference exceeds the smaller threshold and
// no run or band is in progress, which leaves every counter and entry as
// it is in both modes. The smaller threshold is one that sensor noise
// passes all over the page: the vector path (compareSse2) takes 16 columns
// a step without a branch per column, and the plain loops below, its twins,
// the columns past its last whole step.
template <bool kLeading>
void CCalcEdge3::compare(const unsigned char* upper, const unsigned char* lower, long** E) {
    long* E0 = E[0];
    long* E1 = E[1];
    long* E2 = E[2];
    long* E3 = E[3];
    std::int16_t* v = m_v.data();
    std::int16_t* q = m_q.data();
    const long width = m_buffer.width;
    // Which entries are still unset per column, read from the arrays once
    // (and again should other arrays come): the first runs (bit 0: E0,
    // bit 1: E1) for the trailing shadow, the first bands (bit 0: E2,
    // bit 1: E3) for the vector path of the leading shadow. The leading
    // shadow's plain loop reads the arrays themselves and leaves the flags
    // to be read again.
    const bool vector = KEZ_DETECT_SIZE3_VECTOR && Kez::vectorPathsAt(Kez::VectorLevel::SSE2);
    long* const watched[2] = {kLeading ? E2 : E0, kLeading ? E3 : E1};
    if (kLeading && !vector) {
        m_openFor[0] = m_openFor[1] = nullptr;
    } else if (watched[0] != m_openFor[0] || watched[1] != m_openFor[1]) {
        for (long x = 0; x < width; ++x)
            m_open[x] = static_cast<unsigned char>((watched[0][x] == kUndefined ? 1 : 0) |
                                                   (watched[1][x] == kUndefined ? 2 : 0));
        m_openFor[0] = watched[0];
        m_openFor[1] = watched[1];
    }
    unsigned char* open = m_open.data();
    const long k = m_k;
    const std::int32_t R = static_cast<std::int32_t>(m_run);
    const std::int32_t C = static_cast<std::int32_t>(m_runCap);
    const int Dk = m_dark;
    // Runs count above the run threshold, dark bands above the band one.
    const int runTh = kLeading ? m_T1 : m_T0;
    const int bandTh = kLeading ? m_T0 : m_T1;
    const unsigned char quiet = std::min(m_T0, m_T1);
    const long runEntry = std::max(0L, k - R);
    long begin = 0;
#if KEZ_DETECT_SIZE3_SSE
    if (vector) begin = compareSse2<kLeading>(upper, lower, width, k, runEntry, runTh, bandTh, Dk, R, C, v, q, open, E);
#endif
    constexpr long kBlock = 64;
    for (long x0 = begin; x0 < width; x0 += kBlock) {
        const long n = std::min(kBlock, width - x0);
        if (n == kBlock) {
            const unsigned char* a = upper + x0;
            const unsigned char* b = lower + x0;
            const std::int16_t* vv = v + x0;
            const std::int16_t* qq = q + x0;
            std::int16_t busy = 0;
            for (long i = 0; i < kBlock; ++i) {
                const unsigned char hi = std::max(a[i], b[i]), lo = std::min(a[i], b[i]);
                busy = static_cast<std::int16_t>(busy | (static_cast<unsigned char>(hi - lo) > quiet) | vv[i] | qq[i]);
            }
            if (busy == 0) continue;
        }
        if constexpr (!kLeading) {
            // On print the steps change direction from column to column:
            // the block is worked by selects on 16-bit lanes, which the
            // compiler vectorises, and only a completed run, which is
            // rare, takes a branch.
            const unsigned char* ua = upper + x0;
            const unsigned char* lb = lower + x0;
            std::int16_t* vv = v + x0;
            std::int16_t* qq = q + x0;
            const unsigned char* op = open + x0;
            std::int16_t doneAt[kBlock];
            std::int16_t below[kBlock], above[kBlock], cBelow[kBlock], cAbove[kBlock];
            const std::int16_t R16 = static_cast<std::int16_t>(R), C16 = static_cast<std::int16_t>(C);
            const std::int16_t runTh16 = static_cast<std::int16_t>(runTh);
            const std::int16_t bandTh16 = static_cast<std::int16_t>(bandTh);
            const std::int16_t Dk16 = static_cast<std::int16_t>(Dk);
            std::int16_t anyDone = 0;
            for (long i = 0; i < n; ++i) {
                // Masks are 0 or -1.
                const std::int16_t a = ua[i], b = lb[i];
                const std::int16_t d = static_cast<std::int16_t>(a - b);
                const std::int16_t neg = static_cast<std::int16_t>(d >> 15);  // a rising step
                const std::int16_t ad = static_cast<std::int16_t>((d ^ neg) - neg);
                const std::int16_t sign = static_cast<std::int16_t>(1 + 2 * neg);
                // Runs: the first run of each direction is kept (op: bit 0
                // while E0 is unset, bit 1 while E1 is).
                const std::int16_t run = static_cast<std::int16_t>(-(ad > runTh16));
                const std::int16_t openBit = static_cast<std::int16_t>(op[i] & (1 - neg));
                const std::int16_t active = static_cast<std::int16_t>(run & -(openBit != 0));
                const std::int16_t vx = vv[i];
                const std::int16_t vs = static_cast<std::int16_t>(vx * sign);
                const std::int16_t grown = static_cast<std::int16_t>((vs > 0 ? vs : 0) + 1);
                const std::int16_t done = static_cast<std::int16_t>(active & -(grown > R16));
                const std::int16_t newV =
                    static_cast<std::int16_t>((active & ~done & (grown * sign)) | (run & ~active & vx));
                doneAt[i] = static_cast<std::int16_t>(done & sign);
                anyDone = static_cast<std::int16_t>(anyDone | done);
                // Dark bands: the last one of the page is kept.
                const std::int16_t band = static_cast<std::int16_t>(-(ad > bandTh16));
                const std::int16_t bl = static_cast<std::int16_t>(band & ~neg & -(b < Dk16));
                const std::int16_t ab = static_cast<std::int16_t>(band & neg & -(a < Dk16));
                const std::int16_t qx = qq[i];
                const std::int16_t cb = std::min(static_cast<std::int16_t>((qx > 0 ? qx : 0) + 1), C16);
                const std::int16_t ca = std::max(static_cast<std::int16_t>((qx < 0 ? qx : 0) - 1),
                                                 static_cast<std::int16_t>(-C16));
                below[i] = bl;
                above[i] = ab;
                cBelow[i] = cb;
                cAbove[i] = ca;
                vv[i] = newV;
                qq[i] = static_cast<std::int16_t>((bl & cb) | (ab & ca));
            }
            long* e2 = E2 + x0;
            long* e3 = E3 + x0;
            for (long i = 0; i < n; ++i) {
                e2[i] = below[i] != 0 ? k - 1 - cBelow[i] : e2[i];
                e3[i] = above[i] != 0 ? k + 1 + cAbove[i] : e3[i];
            }
            if (anyDone != 0) {
                for (long i = 0; i < n; ++i) {
                    if (doneAt[i] == 0) continue;
                    (doneAt[i] > 0 ? E0 : E1)[x0 + i] = runEntry;  // doneAt: the run's sign
                    open[x0 + i] &= doneAt[i] > 0 ? 2 : 1;
                }
            }
            continue;
        }
        for (long x = x0; x < x0 + n; ++x) {
            const int a = upper[x], b = lower[x];
            const int d = a - b;
            const bool falling = d >= 0;
            const int ad = falling ? d : -d;
            // Runs: entries follow every run, so the last one stays. The
            // counter stops one past R, which keeps it past R.
            if (ad > runTh) {
                if (falling) {
                    v[x] = static_cast<std::int16_t>(v[x] > 0 ? std::min(v[x] + 1, R + 1) : 1);
                    if (v[x] > R) E0[x] = k;
                } else {
                    v[x] = static_cast<std::int16_t>(v[x] < 0 ? std::max(v[x] - 1, -R - 1) : -1);
                    if (v[x] < -R) E1[x] = k;
                }
            } else {
                v[x] = 0;
            }
            // Dark bands: only the first band of each direction. Past the
            // cap C the entry of a falling band no longer moves (k - q + C
            // stays), so the counter stops there; a rising band's counter
            // is only ever tested for its sign.
            if (ad > bandTh) {
                if (falling) {
                    if (b >= Dk || (q[x] <= 0 && E2[x] != kUndefined)) {
                        q[x] = 0;
                    } else if (q[x] <= C) {
                        q[x] = static_cast<std::int16_t>(q[x] > 0 ? q[x] + 1 : 1);
                        E2[x] = k - q[x] + std::min<long>(q[x], C);
                    }
                } else {
                    if (a >= Dk || (q[x] >= 0 && E3[x] != kUndefined)) {
                        q[x] = 0;
                    } else {
                        q[x] = static_cast<std::int16_t>(q[x] <= 0 ? std::max(q[x] - 1, -kMaxBand) : -1);
                        E3[x] = k;
                    }
                }
            } else {
                q[x] = 0;
            }
        }
    }
}

// ---- CDetectSize3 ----

CDetectSize3::~CDetectSize3() = default;

int CDetectSize3::Initialize(CImg::tagIMGSET& set, tagOPTION& option) {
    m_bInitialized = false;
    if (option.cbSize != sizeof(tagOPTION) || set.xdpi < 1 || set.ydpi < 1) return kErrParam;
    if (!optionInRange(option) || option.lDistance > kMaxDistance || set.xdpi > kMaxWidth || set.ydpi > kMaxWidth || set.width <= 0 ||
        set.width > kMaxWidth || set.height >= kMaxLength || (set.bpp != 8 && set.bpp != 24))
        return kErrParam;

    m_slant = m_slantTop = m_slantBottom = {1, 0};
    m_lLeft = m_lRight = m_lTop = m_lBottom = 0;
    std::fill(std::begin(m_ptCorner), std::end(m_ptCorner), Kez::tagPOINT{});
    std::fill(std::begin(m_ptDocLine), std::end(m_ptDocLine), Kez::tagPOINT{});
    m_bSlantConfirmed = false;
    m_bTopReference = true;
    try {
        for (auto& e : m_EdgePoints) e.assign(static_cast<std::size_t>(set.width), kUndefined);
    } catch (const std::bad_alloc&) {
        return kErrNoMem;
    }
    for (int i = 0; i < kArrays; ++i) m_pEdgePoints[i] = m_EdgePoints[i].data();

    m_option = option;
    m_lLen10mm = set.xdpi * 100 / 254;
    m_lCornerMargin = option.lCornerMargin >= 0 ? option.lCornerMargin : set.xdpi * 10 / 254;
    if (m_option.lRunCap < 1) m_option.lRunCap = set.ydpi * 15 / 254;
    if (m_option.lDarkLevel < 1) m_option.lDarkLevel = 100;
    if (m_option.lDistance < 1) m_option.lDistance = set.ydpi * 15 / 254;
    unsigned char thresholds[2] = {10, 50};
    if (option.iEdgeTh0 >= 0) thresholds[0] = static_cast<unsigned char>(option.iEdgeTh0 & 0xFF);
    if (option.iEdgeTh1 >= 0) thresholds[1] = static_cast<unsigned char>(option.iEdgeTh1 & 0xFF);
    // Below 17 dpi 1.5 mm is no line at all: a window of one line compares
    // a line with itself and finds no edge rather than failing.
    const long D = std::max(1L, static_cast<long>(m_option.lDistance));
    if (int rc = m_calc.initialize(set, thresholds, D, m_option.lDarkLevel, m_option.bLeadingShadow != 0,
                                   m_option.lRunCap);
        rc != 0)
        return rc;

    m_geoIn = set;
    m_geoIn.pImg = 0;
    m_geoWork = m_geoIn;
    m_bInitialized = true;
    m_bResultDone = false;
    return 0;
}

int CDetectSize3::last(CImg::tagIMGSET& band) {
    if (band.pImg == 0 || band.height <= 0) return 0;
    return piece(band);
}

int CDetectSize3::piece(CImg::tagIMGSET& band) {
    long offset = 0, step = 1, sync = 0;
    if (!m_bInitialized || !bandFits(band, m_geoIn, offset, step, sync)) return kErrParam;
    if (band.height == 0) return 0;
    const unsigned char* row = band.pImg + offset;
    if (step == 1) {
        for (long y = 0; y < band.height; ++y, row += sync) m_calc.searchSamples(row, m_pEdgePoints);
    } else {
        for (long y = 0; y < band.height; ++y, row += sync) {
            unsigned char* slot = m_calc.nextSlot();
            for (long x = 0; x < band.width; ++x) slot[x] = row[3 * x];
            m_calc.searchSamples(slot, m_pEdgePoints);
        }
    }
    return m_calc.end();
}

bool CDetectSize3::IsTooLongPaper() const {
    return m_option.lPaperLength > 0 && m_option.lPaperLength >= m_geoIn.ydpi * 9000 / 254;
}

int CDetectSize3::result(CImg::tagIMGSET& set, tagDETECTSIZEINFO& info, tagOPTION& option) {
    if (info.cbSize != sizeof(tagDETECTSIZEINFO)) return kErrParam;
    if (int rc = Initialize(set, option); rc < 0) return rc;
    if (int rc = piece(set); rc < 0) return rc;
    return result(info, option);
}

int CDetectSize3::result(tagDETECTSIZEINFO& info, tagOPTION& option) {
    if (!m_bInitialized || !optionInRange(option)) return kErrParam;
    // The steps rework the edge arrays in place; a repeated request gets
    // the result already made.
    if (m_bResultDone) {
        info = m_lastResult;
        return 0;
    }
    takePageFields(m_option, option);
    return Kez::guardEntry(kDetectorFaults, [&] {
        revise_edge_data();
        calc_slant_and_rect();
        calc_points();
        make_result(info);
        m_lastResult = info;
        m_bResultDone = true;
        return 0;
    });
}

void CDetectSize3::revise_resolution() {
    const long xdpi = m_geoWork.xdpi, ydpi = m_geoWork.ydpi;
    if (xdpi == 0 || ydpi == 0 || xdpi == ydpi) return;
    if (xdpi > ydpi) {
        const long n = m_geoWork.width * ydpi / xdpi;
        for (auto& e : m_EdgePoints) {
            for (long j = 0; j < n; ++j) e[j] = e[j * xdpi / ydpi];
            e.resize(static_cast<std::size_t>(n));
        }
        m_lLen10mm = m_lLen10mm * ydpi / xdpi;
        m_lCornerMargin = m_lCornerMargin * ydpi / xdpi;
        m_geoWork.width = n;
        m_geoWork.xdpi = ydpi;
    } else {
        for (auto& e : m_EdgePoints)
            for (long& value : e)
                if (value != kUndefined) value = value * xdpi / ydpi;
        m_geoWork.ydpi = xdpi;
        m_geoWork.height = m_geoWork.height * xdpi / ydpi;
    }
    for (int i = 0; i < kArrays; ++i) m_pEdgePoints[i] = m_EdgePoints[i].data();
}

void CDetectSize3::revise_edge_data() {
    revise_resolution();
    revise_shadow_edge_data();
    revise_border_edge_data();
    remove_noize();
}

void CDetectSize3::revise_shadow_edge_data() {
    auto& below = m_EdgePoints[kBandBelow];
    auto& above = m_EdgePoints[kBandAbove];
    auto& shadow = m_EdgePoints[kShadow];
    const long D = m_calc.distance();
    for (std::size_t i = 0; i < shadow.size(); ++i) {
        if (!m_option.bLeadingShadow) {
            shadow[i] = above[i] == kUndefined ? below[i] : std::max(below[i], above[i]);
            continue;
        }
        if (below[i] != kUndefined) below[i] += D;
        if (above[i] != kUndefined) above[i] += D;
        if (below[i] == kUndefined) shadow[i] = above[i];
        else if (above[i] == kUndefined) shadow[i] = below[i];
        else shadow[i] = std::min(below[i], above[i]);
    }
}

void CDetectSize3::revise_border_edge_data() {
    auto& falling = m_EdgePoints[kFalling];
    auto& rising = m_EdgePoints[kRising];
    auto& border = m_EdgePoints[kBorder];
    const long D = m_calc.distance();
    const long halfMm = m_geoWork.ydpi * 5 / 254;
    for (std::size_t i = 0; i < border.size(); ++i) {
        if (!m_option.bLeadingShadow) {
            if (falling[i] != kUndefined) falling[i] += D;
            if (rising[i] != kUndefined) rising[i] += D * 9 / 5;
        } else if (falling[i] != kUndefined) {
            falling[i] -= D;
        }
        if (falling[i] == kUndefined || rising[i] == kUndefined) {
            border[i] = kUndefined;
        } else if (!m_option.bLeadingShadow) {
            border[i] = falling[i] <= rising[i] + halfMm ? falling[i] : rising[i];
        } else {
            border[i] = std::max(falling[i], rising[i]);
        }
    }
}

void CDetectSize3::remove_noize() {
    const long len = m_geoIn.xdpi * 100 / 254;
    for (int index : {int{kShadow}, int{kBorder}})
        filtering_edge_data(m_EdgePoints[index].data(), static_cast<long>(m_EdgePoints[index].size()), len);
}

void CDetectSize3::calc_slant_and_rect() {
    m_bSlantConfirmed = false;
    m_bTopReference = true;
    Kez::tagPOINT slantTop{1, 0}, slantBottom{1, 0};
    long firstTop = 0, lastTop = -1, firstBottom = 0, lastBottom = -1;
    const bool topOk = calc_slant_and_width_core(topArray(), true, slantTop, firstTop, lastTop);
    const bool bottomOk = calc_slant_and_width_core(bottomArray(), false, slantBottom, firstBottom, lastBottom);
    if (slantBottom.y != 0) std::swap(slantBottom.x, slantBottom.y);

    const bool shadowIsTop = topArray() == kShadow;
    const bool shadowOk = shadowIsTop ? topOk : bottomOk;
    const bool borderOk = shadowIsTop ? bottomOk : topOk;
    if (!shadowOk || IsTooLongPaper()) {
        m_slant = {1, 0};
        calc_rect();
        return;
    }
    const bool bothFound = borderOk;
    if (!borderOk) (shadowIsTop ? slantBottom : slantTop) = shadowIsTop ? slantTop : slantBottom;

    m_slantTop = slantTop;
    m_slantBottom = slantBottom;
    if (!m_option.bIsBaseBack) {
        m_slant = slantTop;
        m_bTopReference = topOk;
    } else {
        m_slant = slantBottom;
        m_bTopReference = !bottomOk;
    }

    m_lLeft = std::min(firstTop, firstBottom);
    m_lRight = std::max(lastTop, lastBottom);
    smallestEntry(m_EdgePoints[topArray()], m_lTop);
    largestEntry(m_EdgePoints[bottomArray()], m_lBottom);

    const Kez::tagPOINT a = normalisedSlant(slantTop), b = normalisedSlant(slantBottom);
    const Wide cross = absWide(Wide{a.x} * b.y - Wide{a.y} * b.x);
    const Wide dot = absWide(Wide{a.x} * b.x + Wide{a.y} * b.y);
    if (cross * 1024 <= dot * 18)
        m_bSlantConfirmed = bothFound;
    else if (cross * 1024 >= dot * 108)
        m_slant = {1, 0};
}

void CDetectSize3::calc_rect() {
    const auto& shadow = m_EdgePoints[kShadow];
    const auto& border = m_EdgePoints[kBorder];
    if (const long f = firstDefined(shadow); f >= 0) m_lLeft = f;
    if (const long l = lastDefined(shadow); l >= 0) m_lRight = l;
    if (const long f = firstDefined(border); f >= 0) m_lLeft = std::min(m_lLeft, f);
    if (const long l = lastDefined(border); l >= 0) m_lRight = std::max(m_lRight, l);
    smallestEntry(m_EdgePoints[topArray()], m_lTop);
    largestEntry(m_EdgePoints[bottomArray()], m_lBottom);
}

bool CDetectSize3::calc_slant_and_width_core(int index, bool top, Kez::tagPOINT& slant, long& first, long& last) {
    std::vector<long>& edge = m_EdgePoints[index];
    long* E = edge.data();
    const long n = static_cast<long>(edge.size());
    first = firstDefined(edge);
    if (first < 0) first = n;
    last = lastDefined(edge);
    if (first >= last) return false;

    const long xdpiW = m_geoWork.xdpi;
    revise_median_ex(E + first, last - first, oddWindow(xdpiW * 100 < 10160 ? 3 : xdpiW * 100 / 2540));
    const long D = m_calc.distance(), k = m_calc.count();
    if (top)
        removeNearTop(E + first, last - first, D * 180 / 100);
    else
        edge_remove_from_bottom(E + first, last - first, k);
    return slantFromOutline(E, first, last, top, m_lLen10mm, FlatPart::kFlatSlant, slant);
}
