// The size detector (DetectSize.h). In this file, in order:
// - helpers: option ranges, defined-value search, the sampled channel of
//   a colour line, the line comparison that finds edge runs (its vector
//   steps in DetectSizeColumns.h), the expected line between two points;
// - CCalcEdge: the edge search of one line;
// - the free functions (is_artful_image*, get_sep_xvec_ex, get_pvec);
// - CDetectSize: Initialize, the band calls (piece, last) and result, then
//   the steps of result in order (resolution, edge data, noise, slant,
//   rectangle, corner points, revision, the result record and its revision
//   and roll-back);
// - CDetectSize2: the result of the second detector.
#include "KezIp/DetectSize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "Kez/KezResult.h"
#include "Kez/VectorPaths.h"
#include "KezIp/DetectSize3Detail.h"
#include "KezIp/Hist.h"
#include "KezIp/TargetBlocks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KEZ_DETECT_SIZE_SSE 1
#endif

namespace {

constexpr int kErrNoMem = static_cast<int>(Kez::IPERR_NOMEM);
constexpr int kErrParam = static_cast<int>(Kez::IPERR_PARAM);

using SizeDetector::firstDefined;
using SizeDetector::inRange;
using SizeDetector::kMaxLength;
using SizeDetector::kMaxWidth;
using SizeDetector::lastDefined;
using SizeDetector::sampledChannel;

bool optionInRange(const CDetectSize::tagOPTION& o) {
    return inRange(o.lPaperWidth) && inRange(o.lPaperLength) && inRange(o.lBottomMargin) && inRange(o.lTopMargin) &&
           inRange(o.lLeftMargin) && inRange(o.lRightMargin) && inRange(o.lCornerMargin) && inRange(o.lDistance) &&
           inRange(o.sensorPos[0].x) && inRange(o.sensorPos[0].y) && inRange(o.sensorPos[1].x) &&
           inRange(o.sensorPos[1].y);
}
constexpr long kUndefined = -1;

// Compares one line pair, each column on its own:
// - a step |old - new| above the run threshold (T0 when T0 <= T1, else T1)
//   counts on the column's run counter, any other step clears it; when the
//   counter passes `run` it is cleared and the run is recorded as starting
//   at line k - run, rising (new brighter) or falling, the first run kept
//   (T0 <= T1) or the last (T1 < T0);
// - the first step above T0 is kept as the column's first step;
// - the last step above T1 onto a new sample other than 255 as its last.
// The plain loop below; compareLinesSteps gives the same arrays. Each line
// is read in place, a sample every kOldStep or kNewStep bytes (1, or 3 for
// the green of pixel-order colour). The new line's samples are kept at
// `keep` when it is not null.
//
// Most columns of a page see no change: they are skipped a block at a time
// when no difference exceeds the smaller threshold and no run is in
// progress.
template <bool kRunsFirstSeen, int kOldStep = 1, int kNewStep = 1>
void compareLines(const unsigned char* oldLine, const unsigned char* newLine, long width, unsigned char t0,
                  unsigned char t1, long run, long k, unsigned char* counter, long** arrays, unsigned char* keep) {
    long* rising = arrays[0];
    long* falling = arrays[1];
    long* firstStep = arrays[2];
    long* lastStep = arrays[3];
    const unsigned char quiet = std::min(t0, t1);
    // T0 <= T1: runs of steps above T0, first run wins; T1 < T0: runs of
    // steps above T1, last run wins.
    const unsigned char runTh = kRunsFirstSeen ? t0 : t1;
    const long runStart = std::max(0L, k - run);
    constexpr long kBlock = 64;
    for (long x0 = 0; x0 < width; x0 += kBlock) {
        const long n = std::min(kBlock, width - x0);
        if (n == kBlock) {
            // A fixed-length block so that the test vectorises.
            const unsigned char* a = oldLine + kOldStep * x0;
            const unsigned char* b = newLine + kNewStep * x0;
            const unsigned char* c = counter + x0;
            unsigned char busy = 0;
            for (long i = 0; i < kBlock; ++i) {
                const unsigned char o = a[kOldStep * i], m = b[kNewStep * i];
                const unsigned char hi = std::max(o, m), lo = std::min(o, m);
                busy |= static_cast<unsigned char>(static_cast<unsigned char>(hi - lo) > quiet) | c[i];
            }
            if (busy == 0) continue;
        }
        for (long x = x0; x < x0 + n; ++x) {
            const unsigned char next = newLine[kNewStep * x];
            const int f = int{oldLine[kOldStep * x]} - int{next};
            const int af = std::abs(f);
            if (af > runTh) {
                if (++counter[x] > run) {
                    counter[x] = 0;
                    long* target = f < 0 ? rising : falling;
                    if (!kRunsFirstSeen || target[x] == kUndefined) target[x] = runStart;
                }
            } else {
                counter[x] = 0;
            }
            if (af > t0 && firstStep[x] == kUndefined) firstStep[x] = k;
            if (af > t1 && next != 255) lastStep[x] = k;
        }
    }
    if (keep != nullptr)
        for (long x = 0; x < width; ++x) keep[x] = newLine[kNewStep * x];
}

// The sampled channel of a line, one byte a column: every `step`-th byte
// from `src` (step 1, or 3 with `src` at the first pixel's green).
void sampleLine(unsigned char* dst, const unsigned char* src, long width, long step);

#if KEZ_DETECT_SIZE_SSE

// The greens of 16 pixel-order colour pixels from their 48 bytes at p (the
// first pixel's red).
__attribute__((target("ssse3"))) inline __m128i greens(const unsigned char* p) {
    const __m128i g0 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i g1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, g0), _mm_shuffle_epi8(v1, g1)), _mm_shuffle_epi8(v2, g2));
}

// The samples of columns x .. x + 15 of a line read every kStep bytes: a
// gray line, or (kStep 3) the green of a colour line, whose red before it
// is read too.
template <int kStep>
inline __m128i samples16(const unsigned char* line, long x) {
    if constexpr (kStep == 1)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
    else
        return greens(line + 3 * x - 1);
}

// Of the 16 entries from v, those that are -1, as bits.
__attribute__((target("avx2"))) inline unsigned undefined16(const long* v) {
    const __m256i none = _mm256_set1_epi64x(kUndefined);
    unsigned m = 0;
    for (int i = 0; i < 4; ++i) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 4 * i));
        m |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(e, none)))) << (4 * i);
    }
    return m;
}

// Sets to `value` the 16 entries from v whose byte in `mask` is set (and,
// with kUnsetOnly, that are -1): each group of four read, blended and
// written back, without a branch.
template <bool kUnsetOnly = false>
__attribute__((target("avx2"))) inline void set16(long* v, __m128i mask, long value) {
    const __m256i to = _mm256_set1_epi64x(value);
    for (int i = 0; i < 4; ++i) {
        __m256i* p = reinterpret_cast<__m256i*>(v + 4 * i);
        const __m256i old = _mm256_loadu_si256(p);
        __m256i lanes = _mm256_cvtepi8_epi64(mask);
        if constexpr (kUnsetOnly)
            lanes = _mm256_and_si256(lanes, _mm256_cmpeq_epi64(old, _mm256_set1_epi64x(kUndefined)));
        _mm256_storeu_si256(p, _mm256_blendv_epi8(old, to, lanes));
        mask = _mm_srli_si128(mask, 4);
    }
}

// 16 bytes from p in the low half, 16 from p + 48 in the high half.
__attribute__((target("avx2"))) inline __m256i halves48(const unsigned char* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

// The greens of 32 pixel-order colour pixels from their 96 bytes at p (the
// first pixel's red): each half of the registers takes 16 pixels' 48 bytes
// as greens() does.
__attribute__((target("avx2"))) inline __m256i greens32(const unsigned char* p) {
    const __m256i g0 = _mm256_broadcastsi128_si256(_mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i g1 = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1));
    const __m256i g2 = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14));
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(halves48(p), g0), _mm256_shuffle_epi8(halves48(p + 16), g1)),
                           _mm256_shuffle_epi8(halves48(p + 32), g2));
}

// Fetched this far ahead on a colour line (see DetectSizeColumns.h).
constexpr long kFetchAhead = 2048;

#include "KezIp/DetectSizeColumns.h"

namespace avx2 {
KEZ_BLOCKS_BEGIN("avx2")
#include "KezIp/DetectSizeColumns.h"
KEZ_BLOCKS_END
}  // namespace avx2

// 16 columns a step, then the plain loop.
template <bool kRunsFirstSeen, bool kAvx2, int kOldStep, int kNewStep>
inline void compareLinesSteps(const unsigned char* oldLine, const unsigned char* newLine, long width, unsigned char t0,
                              unsigned char t1, long run, long k, unsigned char* counter, long** arrays,
                              unsigned char* keep) {
    const long x0 = compareColumns<Columns<16>, kRunsFirstSeen, kAvx2, kOldStep, kNewStep>(
        oldLine, newLine, width, t0, t1, run, k, counter, arrays, keep);
    if (x0 < width) {
        long* tail[4] = {arrays[0] + x0, arrays[1] + x0, arrays[2] + x0, arrays[3] + x0};
        compareLines<kRunsFirstSeen, kOldStep, kNewStep>(oldLine + kOldStep * x0, newLine + kNewStep * x0, width - x0,
                                                         t0, t1, run, k, counter + x0, tail,
                                                         keep != nullptr ? keep + x0 : nullptr);
    }
}

template <bool kRunsFirstSeen>
void compareLinesSse2(const unsigned char* oldLine, const unsigned char* newLine, long width, unsigned char t0,
                      unsigned char t1, long run, long k, unsigned char* counter, long** arrays, unsigned char* keep) {
    compareLinesSteps<kRunsFirstSeen, false, 1, 1>(oldLine, newLine, width, t0, t1, run, k, counter, arrays, keep);
}

template <bool kRunsFirstSeen, int kOldStep, int kNewStep>
__attribute__((target("ssse3"), flatten)) void compareLinesSsse3(const unsigned char* oldLine,
                                                                const unsigned char* newLine, long width,
                                                                unsigned char t0, unsigned char t1, long run, long k,
                                                                unsigned char* counter, long** arrays,
                                                                unsigned char* keep) {
    compareLinesSteps<kRunsFirstSeen, false, kOldStep, kNewStep>(oldLine, newLine, width, t0, t1, run, k, counter,
                                                                 arrays, keep);
}

// 32 columns a step, then the rest as compareLinesSteps takes them.
template <bool kRunsFirstSeen, int kOldStep, int kNewStep>
__attribute__((target("avx2"), flatten)) void compareLinesAvx2(const unsigned char* oldLine, const unsigned char* newLine,
                                                      long width, unsigned char t0, unsigned char t1, long run,
                                                      long k, unsigned char* counter, long** arrays,
                                                      unsigned char* keep) {
    const long done = avx2::compareColumns<avx2::Columns<32>, kRunsFirstSeen, true, kOldStep, kNewStep>(
        oldLine, newLine, width, t0, t1, run, k, counter, arrays, keep);
    long* rest[4] = {arrays[0] + done, arrays[1] + done, arrays[2] + done, arrays[3] + done};
    compareLinesSteps<kRunsFirstSeen, true, kOldStep, kNewStep>(oldLine + kOldStep * done, newLine + kNewStep * done,
                                                                width - done, t0, t1, run, k, counter + done, rest,
                                                                keep != nullptr ? keep + done : nullptr);
}

// The greens of a colour line (`src` at the first pixel's green), 16 a
// step.
__attribute__((target("ssse3"))) long sampleGreen(unsigned char* dst, const unsigned char* src, long width) {
    long x = 0;
    for (; x + 16 <= width; x += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), greens(src + 3 * x - 1));
    return x;
}

#endif

// The last argument is where to keep the new line's samples (null: not
// kept); only the vector paths that take greens out of pixels keep them.
using CompareLines = void (*)(const unsigned char*, const unsigned char*, long, unsigned char, unsigned char, long,
                              long, unsigned char*, long**, unsigned char*);

// The comparison of a line read every `newStep` bytes with one read every
// `oldStep` bytes (each 1 or 3), at the vector level in force. Steps of 3
// come only where the vector paths take the greens out themselves (SSSE3).
template <bool kRunsFirstSeen>
CompareLines lineComparison(long oldStep, long newStep) {
    const int steps = (oldStep == 3 ? 2 : 0) + (newStep == 3 ? 1 : 0);
#if KEZ_DETECT_SIZE_SSE
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2)) {
        constexpr CompareLines avx2[] = {compareLinesAvx2<kRunsFirstSeen, 1, 1>, compareLinesAvx2<kRunsFirstSeen, 1, 3>,
                                         compareLinesAvx2<kRunsFirstSeen, 3, 1>, compareLinesAvx2<kRunsFirstSeen, 3, 3>};
        return avx2[steps];
    }
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3) && steps != 0) {
        constexpr CompareLines ssse3[] = {nullptr, compareLinesSsse3<kRunsFirstSeen, 1, 3>,
                                          compareLinesSsse3<kRunsFirstSeen, 3, 1>, compareLinesSsse3<kRunsFirstSeen, 3, 3>};
        return ssse3[steps];
    }
    if (Kez::vectorPathsAt(Kez::VectorLevel::SSE2) && steps == 0) return compareLinesSse2<kRunsFirstSeen>;
#endif
    constexpr CompareLines plain[] = {compareLines<kRunsFirstSeen, 1, 1>, compareLines<kRunsFirstSeen, 1, 3>,
                                      compareLines<kRunsFirstSeen, 3, 1>, compareLines<kRunsFirstSeen, 3, 3>};
    return plain[steps];
}

void sampleLine(unsigned char* dst, const unsigned char* src, long width, long step) {
    if (step == 1) {
        std::memcpy(dst, src, static_cast<std::size_t>(width));
        return;
    }
    long x = 0;
#if KEZ_DETECT_SIZE_SSE
    if (step == 3 && Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) x = sampleGreen(dst, src, width);
#endif
    for (; x < width; ++x) dst[x] = src[x * step];
}

// The expected line at column x on the line through a and b; `flat` when
// the two share a column.
long lineAt(const Kez::tagPOINT& a, const Kez::tagPOINT& b, long x, long flat) {
    if (b.x == a.x) return flat;
    return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

}  // namespace

// ---- CCalcEdge ----

int CCalcEdge::initialize(CImg::tagIMGSET& set, const unsigned char* thresholds, long D) {
    m_T0 = thresholds[0];
    m_T1 = thresholds[1];
    m_D = D;
    m_k = 0;
    m_fed = 0;
    if (set.width <= 0 || D < 1 || set.width > LONG_MAX / D) return kErrParam;
    m_buffer = set;
    m_buffer.pImg = 0;
    m_buffer.height = D;
    if (set.bpp == 24 && set.pixelorder == 1) {
        m_buffer.bpp = 8;
        m_buffer.sync = set.sync / 3;
    } else if (m_buffer.sync == 0) {
        m_buffer.sync = set.bpp == 24 ? set.width * 3 : set.width;
    }
    // The ring keeps only the sampled channel of each line: one byte per
    // column.
    m_run = std::max(1L, set.ydpi * 250 / 25400);
    try {
        m_ring.assign(static_cast<std::size_t>(D * set.width), 0);
        m_counter.assign(static_cast<std::size_t>(set.width), 0);
        m_lines.resize(static_cast<std::size_t>(D));
        for (long slot = 0; slot < D; ++slot) m_lines[slot] = {m_ring.data() + slot * set.width, 1};
    } catch (const std::exception&) {  // out of memory, or a size no vector can hold
        return kErrNoMem;
    }
    return 0;
}

void CCalcEdge::search(CImg::tagIMGSET& line, long** arrays) {
    const long width = static_cast<long>(m_counter.size());
    long offset = 0, step = 1;
    if (line.pImg == 0 || line.width != width || !sampledChannel(line, line.sync, offset, step)) return;
    searchChannel(line.pixels() + offset, step, arrays);
    end();
}

unsigned char* CCalcEdge::ringSlot(long slot) {
    return m_ring.data() + slot * static_cast<long>(m_counter.size());
}

void CCalcEdge::searchChannel(const unsigned char* src, long step, long** arrays) {
    const long slot = m_fed % m_D;
    // The vector paths take the greens of a colour line out of its pixels
    // as they compare it and keep them in the ring, where the comparison D
    // lines on reads them (with D = 1 a line is compared with itself, in
    // place); the plain paths and SSE2 compare them out of the ring.
    unsigned char* keep = nullptr;
    if (step != 1 && !Kez::vectorPathsAt(Kez::VectorLevel::SSSE3)) {
        unsigned char* own = ringSlot(slot);
        sampleLine(own, src, static_cast<long>(m_counter.size()), step);
        m_lines[slot] = {own, 1};
    } else {
        m_lines[slot] = {src, step};
        if (step != 1 && m_D > 1) keep = ringSlot(slot);
    }
    compareWithOldest(slot, arrays, keep);
}

void CCalcEdge::searchSamples(const unsigned char* samples, long** arrays) {
    const long slot = m_fed % m_D;
    unsigned char* own = ringSlot(slot);
    if (samples != own) std::memcpy(own, samples, m_counter.size());
    m_lines[slot] = {own, 1};
    compareWithOldest(slot, arrays, nullptr);
}

void CCalcEdge::compareWithOldest(long slot, long** arrays, unsigned char* keep) {
    ++m_fed;
    Line& newest = m_lines[slot];
    const long width = static_cast<long>(m_counter.size());
    if (m_fed < m_D) {
        if (keep != nullptr) {
            sampleLine(keep, newest.samples, width, newest.step);
            newest = {keep, 1};
        }
        return;
    }
    // The oldest line of the window is the slot the next line will fill.
    const Line& oldest = m_lines[m_fed % m_D];
    const CompareLines compare = m_T0 <= m_T1 ? lineComparison<true>(oldest.step, newest.step)
                                              : lineComparison<false>(oldest.step, newest.step);
    compare(oldest.samples, newest.samples, width, m_T0, m_T1, m_run, m_k, m_counter.data(), arrays, keep);
    if (keep != nullptr) newest = {keep, 1};
    ++m_k;
}

int CCalcEdge::end() {
    // The slot the next line fills holds a line no comparison reads again.
    const long next = m_fed % m_D;
    for (long slot = 0; slot < m_D; ++slot) {
        unsigned char* own = ringSlot(slot);
        if (slot == next || m_lines[slot].samples == own) continue;
        sampleLine(own, m_lines[slot].samples, static_cast<long>(m_counter.size()), m_lines[slot].step);
        m_lines[slot] = {own, 1};
    }
    return 0;
}

// ---- free functions ----

namespace SizeDetector {

long firstDefined(const long* v, long n) {
    for (long i = 0; i < n; ++i)
        if (v[i] != kUndefined) return i;
    return -1;
}

long lastDefined(const long* v, long n) {
    for (long i = n; i-- > 0;)
        if (v[i] != kUndefined) return i;
    return -1;
}

bool sampledChannel(const CImg::tagIMGSET& set, long sync, long& offset, long& step) {
    if (set.bpp == 8) {
        offset = 0;
        step = 1;
    } else if (set.bpp == 24 && set.pixelorder == 1) {
        offset = sync / 3;
        step = 1;
    } else if (set.bpp == 24) {
        offset = 1;
        step = 3;
    } else {
        return false;
    }
    return true;
}

}  // namespace SizeDetector

bool is_artful_image_gray(CImg::tagIMGSET& set) {
    if (set.width <= 0) return true;
    const unsigned char* p = set.pixels();
    if (p == nullptr) return false;
    for (long x = 1; x < set.width; ++x)
        if (p[x] != p[0]) return false;
    return true;
}

bool is_artful_image_color(CImg::tagIMGSET& set) {
    if (set.width <= 0) return true;
    const unsigned char* p = set.pixels();
    if (p == nullptr) return false;
    if (set.pixelorder == 1) {
        const long plane = set.sync / 3;
        for (int c = 0; c < 3; ++c) {
            const unsigned char* q = p + c * plane;
            for (long x = 1; x < set.width; ++x)
                if (q[x] != q[0]) return false;
        }
        return true;
    }
    for (long x = 1; x < set.width; ++x)
        if (std::memcmp(p + 3 * x, p, 3) != 0) return false;
    return true;
}

bool is_artful_image(CImg::tagIMGSET& set) {
    if (set.width <= 0) return true;
    if (set.bpp == 8) return is_artful_image_gray(set);
    if (set.bpp == 24) return is_artful_image_color(set);
    return false;
}

void get_sep_xvec_ex(const long* v, const Outline& outline, Outline* parts, bool lowest) {
    if (outline.empty()) return;
    std::size_t firstBest = 0, lastBest = 0;
    for (std::size_t j = 1; j < outline.size(); ++j) {
        const long value = v[outline[j]], best = v[outline[firstBest]];
        if (lowest ? value < best : value > best) firstBest = lastBest = j;
        else if (value == best) lastBest = j;
    }
    parts[0].assign(outline.begin(), outline.begin() + static_cast<long>(firstBest) + 1);
    parts[1].assign(outline.rbegin(), outline.rbegin() + static_cast<long>(outline.size() - lastBest));
}

void get_sep_xvec(const long* v, const Outline& outline, Outline* parts) { get_sep_xvec_ex(v, outline, parts, true); }

void get_pvec(const long* v, const Outline& outline, std::vector<Kez::tagPOINT>& points) {
    for (std::size_t j = 1; j < outline.size(); ++j) {
        const long a = outline[j - 1], b = outline[j];
        points.push_back({std::labs(b - a), std::labs(v[b] - v[a])});
    }
}

// ---- CDetectSize ----

CDetectSize::~CDetectSize() = default;

int CDetectSize::Initialize(CImg::tagIMGSET& set, tagOPTION& option) {
    if (option.cbSize != sizeof(tagOPTION) || set.xdpi < 1 || set.ydpi < 1) return kErrParam;
    if (!optionInRange(option) || set.xdpi > kMaxWidth || set.ydpi > kMaxWidth || set.width > kMaxWidth ||
        set.height >= kMaxLength)
        return kErrParam;
    if (set.width < 0 || (set.bpp != 8 && set.bpp != 24)) return kErrParam;
    if (set.width == 0) return kErrNoMem;
    try {
        for (auto& edge : m_EdgePoints) edge.assign(static_cast<std::size_t>(set.width), kUndefined);
    } catch (const std::exception&) {
        return kErrNoMem;
    }
    for (int i = 0; i < 4; ++i) m_pEdgePoints[i] = m_EdgePoints[i].data();

    m_option = option;
    m_len10mm = set.xdpi * 100 / 254;
    m_cornerMargin = option.lCornerMargin >= 0 ? option.lCornerMargin : set.xdpi * 10 / 254;
    m_D = option.lDistance > 0 ? option.lDistance : set.ydpi * 10 / 254;
    // Below 26 dpi 1 mm is no line at all; a window of one line sees no
    // change and so finds no edge rather than failing.
    m_D = std::max(1L, m_D);
    m_T0 = option.iEdgeTh0 >= 0 ? static_cast<unsigned char>(option.iEdgeTh0) : 10;
    m_T1 = option.iEdgeTh1 >= 0 ? static_cast<unsigned char>(option.iEdgeTh1) : 50;
    const unsigned char thresholds[2] = {m_T0, m_T1};
    if (int rc = m_calc.initialize(set, thresholds, m_D); rc != 0) return rc;

    m_geometry = set;
    m_geometry.pImg = 0;
    m_geometry.sync = 0;
    m_working = m_geometry;
    m_bProcessUniform = (option.dwFlags & OPTION_PROCESS_UNIFORM) != 0;
    m_bInitialized = true;
    m_bResultDone = false;
    return 0;
}

int CDetectSize::last(CImg::tagIMGSET& band) {
    if (band.pImg == 0 || band.height <= 0) return 0;
    return piece(band);
}

int CDetectSize::piece(CImg::tagIMGSET& band) {
    if (!m_bInitialized || band.width != m_geometry.width || band.height < 0) return kErrParam;
    if (band.height == 0) return 0;
    if (band.pImg == 0) return kErrParam;
    const long minSync = band.bpp == 24 ? band.width * 3 : band.width;
    const long sync = band.sync != 0 ? band.sync : minSync;
    long offset = 0, step = 1;
    if (sync < minSync || !sampledChannel(band, sync, offset, step)) return kErrParam;
    if (!m_bProcessUniform && is_artful_image(band)) return 0;

    const unsigned char* row = band.pixels() + offset;
    for (long y = 0; y < band.height; ++y, row += sync) m_calc.searchChannel(row, step, m_pEdgePoints);
    return m_calc.end();
}

bool CDetectSize::IsTooLongPaper() const {
    return m_option.lPaperLength > 0 && m_option.lPaperLength >= m_geometry.ydpi * 9000 / 254;
}

int CDetectSize::result(CImg::tagIMGSET& set, tagDETECTSIZEINFO& info, tagOPTION& option) {
    if (info.cbSize != sizeof(tagDETECTSIZEINFO)) return kErrParam;
    if (int rc = Initialize(set, option); rc < 0) return rc;
    if (int rc = piece(set); rc < 0) return rc;
    return result(info, option);
}

int CDetectSize::result(tagDETECTSIZEINFO& info, tagOPTION& option) {
    if (!m_bInitialized || !optionInRange(option)) return kErrParam;
    // The steps rework the edge arrays in place; a repeated request gets
    // the result already made.
    if (m_bResultDone) {
        info = m_lastResult;
        return 0;
    }
    SizeDetector3::takePageFields(m_option, option);

    revise_edge_data();
    calc_slant();
    calc_rect();
    calc_points();
    make_result(info);
    m_lastResult = info;
    m_bResultDone = true;
    return 0;
}

void CDetectSize::revise_resolution() {
    const long xdpi = m_working.xdpi, ydpi = m_working.ydpi;
    if (xdpi == 0 || ydpi == 0 || xdpi == ydpi) return;
    if (ydpi < xdpi) {
        const long width = m_working.width * ydpi / xdpi;
        for (auto& edge : m_EdgePoints) {
            for (long i = 0; i < width; ++i) edge[i] = edge[i * xdpi / ydpi];
            edge.resize(static_cast<std::size_t>(width));
        }
        m_len10mm = m_len10mm * ydpi / xdpi;
        m_cornerMargin = m_cornerMargin * ydpi / xdpi;
        m_working.width = width;
        m_working.xdpi = ydpi;
    } else {
        for (auto& edge : m_EdgePoints)
            for (long& e : edge)
                if (e != kUndefined) e = e * xdpi / ydpi;
        m_working.ydpi = xdpi;
    }
    for (int i = 0; i < 4; ++i) m_pEdgePoints[i] = m_EdgePoints[i].data();
}

void CDetectSize::revise_edge_data() {
    revise_resolution();
    auto& rising = m_EdgePoints[0];
    auto& falling = m_EdgePoints[1];
    const std::size_t width = rising.size();
    auto both = [&](std::size_t i) {
        return (rising[i] != kUndefined && falling[i] != kUndefined) ? std::min(rising[i], falling[i]) : kUndefined;
    };
    if (m_T0 <= m_T1) {
        // A bottom edge not below its column's top edge is the top edge's
        // own step: the searcher keeps a step onto any sample short of 255,
        // and the edge of a scanned sheet is blurred, so the step onto the
        // sheet's first line can count. A column that leaves the sheet
        // through a side edge, whose step within one window stays below
        // T1 on a gray backing, keeps it as its last; it would put the top
        // corner line D lines above the sheet (and leave backing along the
        // top of a cropped page).
        auto& bottom = m_EdgePoints[3];
        for (std::size_t i = 0; i < width; ++i) {
            if (rising[i] != kUndefined) rising[i] += m_D;
            if (falling[i] != kUndefined) falling[i] += m_D * 8 / 10;
            m_EdgePoints[2][i] = both(i);
            if (bottom[i] != kUndefined && m_EdgePoints[2][i] != kUndefined && bottom[i] <= m_EdgePoints[2][i])
                bottom[i] = kUndefined;
        }
    } else {
        for (std::size_t i = 0; i < width; ++i) m_EdgePoints[3][i] = both(i);
    }
    remove_noize();
}

void CDetectSize::remove_noize() {
    const long r = m_working.xdpi;
    const long width = static_cast<long>(m_EdgePoints[2].size());
    const long len = r * 100 / 254;
    filtering_edge_data(m_EdgePoints[2].data(), width, len);
    filtering_edge_data(m_EdgePoints[3].data(), width, len);
    const long first = firstDefined(m_EdgePoints[3]);
    const long last = lastDefined(m_EdgePoints[3]);
    if (first >= 0 && last > first) revise_median(m_EdgePoints[3].data() + first, last - first, get_median_range(r));
}

void CDetectSize::calc_slant() {
    m_slant = {1, 0};
    std::vector<long>& edge = m_EdgePoints[2];
    const long width = static_cast<long>(edge.size());
    const long r = m_working.xdpi;
    long* v = edge.data();

    // Leave out 3 mm at each corner of the top edge.
    const long i = firstDefined(edge);
    if (i < 0) return;
    const long d = r * 30 / 254;
    if (d >= 1) std::fill(v + i, v + std::min(i + d, width), kUndefined);
    const long n = lastDefined(edge);
    if (n < 0) return;
    if (d >= 1 && n - d + 1 >= 0) std::fill(v + n - d + 1, v + n + 1, kUndefined);

    const long e = i + d;
    if (e >= n - d) return;

    // The running median needs an odd window to stay centred.
    long window = r * 100 < 10160 ? 3 : r * 100 / 2540;
    if (window % 2 == 0) ++window;
    revise_median(v + e, n - d - e, window);

    // Edges seen within 1.8 windows of the first line are not the sheet:
    // the searcher cannot place an edge above its first window, and gives
    // every such column the same line. The outline's two ends are kept to
    // the points that pass this test, the last column (n - d) included:
    // an end point left over near the top, where a sheet's high corner
    // runs into the first lines of the scan, would pull the outline's
    // chain and with it the slant (by 0.5 degree on a sheet turned by 2).
    const long nearTop = m_D * 180 / 100;
    for (long x = e; x <= n - d; ++x)
        if (v[x] != kUndefined && v[x] <= nearTop) v[x] = kUndefined;
    long first = e, end = n - d;
    while (first < end && v[first] == kUndefined) ++first;
    while (end > first && v[end] == kUndefined) --end;
    if (first >= end) return;

    m_slant = SizeDetector3::slantOfTopOutline(v, first, end, m_len10mm);
    if (IsTooLongPaper()) m_slant = {1, 0};
}

void CDetectSize::calc_rect() {
    const auto& top = m_EdgePoints[2];
    const auto& bottom = m_EdgePoints[3];
    const long firstTop = firstDefined(top), lastTop = lastDefined(top);
    const long firstBottom = firstDefined(bottom), lastBottom = lastDefined(bottom);
    m_left = firstBottom >= 0 ? firstBottom : 0;
    if (firstTop >= 0 && firstTop < m_left) m_left = firstTop;
    m_right = lastBottom >= 0 ? lastBottom : 0;
    if (lastTop > m_right) m_right = lastTop;
    m_bottom = -1;
    for (long y : bottom) m_bottom = std::max(m_bottom, y);
    // The smallest defined top line; -1 when there is none.
    m_top = -1;
    long bestKey = LONG_MAX;
    for (long y : top) {
        const long key = y != kUndefined ? y : 500000;
        if (key < bestKey) {
            bestKey = key;
            m_top = y;
        }
    }
}

void CDetectSize::calc_points() {
    const long sx = m_slant.x, sy = m_slant.y;
    const long m = m_cornerMargin;
    m_bPointsValid = true;
    if (sx == 0 || sy == 0) {
        m_pt[0] = {m_left + m / 2, m_bottom - m};
        m_pt[1] = {m_right - m / 2, m_bottom - m};
        m_pt[2] = {m_right - m / 2, m_top + m};
        m_pt[3] = {m_left + m / 2, m_top + m};
        m_ptKeep[0] = m_pt[0];
        m_ptKeep[1] = m_pt[3];
        m_ptKeep[2] = m_pt[2];
        return;
    }
    // Two pairs of parallel lines bound the edge points: along the slant
    // (intercepts s) and across it (intercepts p).
    long c = LONG_MIN, e = LONG_MAX, dmax = LONG_MIN, h = LONG_MAX;
    const long width = static_cast<long>(m_EdgePoints[2].size());
    bool any = false;
    for (long x = std::max(0L, m_left); x <= m_right && x < width; ++x) {
        for (int a = 2; a <= 3; ++a) {
            const long y = m_EdgePoints[a][x];
            if (y == kUndefined) continue;
            const long s = (sx * y - sy * x) / sx;
            const long p = (sx * x + sy * y) / sy;
            c = std::max(c, s);
            e = std::min(e, s);
            dmax = std::max(dmax, p);
            h = std::min(h, p);
            any = true;
        }
    }
    if (!any) {
        // No edge point to bound: the result check falls back to the margins.
        m_bPointsValid = false;
        return;
    }
    m_pt[0] = cross(sx, sy, c, h);
    m_pt[1] = cross(sx, sy, c, dmax);
    m_pt[2] = cross(sx, sy, e, dmax);
    m_pt[3] = cross(sx, sy, e, h);
    m_ptKeep[0] = m_pt[0];
    m_ptKeep[1] = m_pt[3];
    m_ptKeep[2] = m_pt[2];

    const long f = static_cast<long>(std::sqrt(static_cast<float>(sx * sx + sy * sy)));
    auto t = [f](long v) { return v / f; };
    if (sx > sy) {
        m_pt[0].x += t(2 * m * sy) + t(m * sx);
        m_pt[0].y += -t(2 * m * sx) + t(m * sy);
        m_pt[1].x += t(2 * m * sy) - t(m * sx);
        m_pt[1].y += -t(2 * m * sx) - t(m * sy);
        m_pt[2].x += -t(m * sy) - t(m * sx);
        m_pt[2].y += t(m * sx) - t(m * sy);
        m_pt[3].x += -t(m * sy) + t(m * sx);
        m_pt[3].y += t(m * sx) + t(m * sy);
    } else {
        m_pt[0].x += t(m * sx) + t(m * sy);
        m_pt[0].y += t(m * sy) + t(m * sx);
        m_pt[1].x += -t(2 * m * sx) + t(m * sy);
        m_pt[1].y += -t(2 * m * sy) + t(m * sx);
        m_pt[2].x += -t(2 * m * sx) - t(m * sy);
        m_pt[2].y += -t(2 * m * sy) + t(m * sx);
        m_pt[3].x += t(m * sx) - t(m * sy);
        m_pt[3].y += t(m * sy) + t(m * sx);
    }
}

void CDetectSize::revise_datas() {
    const long xdpi = m_geometry.xdpi, ydpi = m_geometry.ydpi;
    if (ydpi < xdpi) {
        for (auto& p : m_pt) p.x = p.x * xdpi / ydpi;
        m_slant.x = m_slant.x * xdpi / ydpi;
    } else if (xdpi < ydpi) {
        for (auto& p : m_pt) p.y = p.y * ydpi / xdpi;
        m_slant.y = m_slant.y * ydpi / xdpi;
    }
    m_working = m_geometry;
}

void CDetectSize::make_result(tagDETECTSIZEINFO& info) {
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    if (!m_bPointsValid) {
        roll_back_result(info);
        return;
    }
    revise_datas();
    const long k = m_calc.count();
    info.slant = m_slant;
    for (int i = 0; i < 4; ++i) info.ptCorner[i] = m_pt[i];
    info.lLeft = std::max(0L, m_pt[0].x);
    info.lBottom = std::min(k, m_pt[1].y);
    info.lRight = std::min(m_geometry.width, m_pt[2].x);
    info.lTop = std::max(0L, m_pt[3].y);
    revise_result(info);
}

void CDetectSize::revise_result(tagDETECTSIZEINFO& info) {
    const Kez::tagPOINT* p = info.ptCorner;
    const bool shapeOk = info.slant.x >= info.slant.y
                             ? (p[0].y >= p[3].y && p[1].y >= p[2].y && p[1].x >= p[0].x && p[2].x >= p[3].x)
                             : (p[1].y >= p[0].y && p[2].y >= p[3].y && p[2].x >= p[1].x && p[3].x >= p[0].x);
    if (!shapeOk) {
        roll_back_result(info);
        return;
    }

    // The top edge must follow the corner lines over at least half its run.
    const auto& top = m_EdgePoints[2];
    const long i = firstDefined(top), j = lastDefined(top);
    const Kez::tagPOINT& q0 = m_ptKeep[0];
    const Kez::tagPOINT& q3 = m_ptKeep[1];
    const Kez::tagPOINT& q2 = m_ptKeep[2];
    long off = 0;
    for (long x = std::max(0L, i); x < j; ++x) {
        const long expected = x == q3.x ? q3.y : (x > q3.x ? lineAt(q3, q2, x, q3.y) : lineAt(q0, q3, x, q3.y));
        if (std::labs(expected - top[x]) > m_len10mm) ++off;
    }
    if (!(i >= 0 && i < j && off < (j - i) / 2)) {
        roll_back_result(info);
        return;
    }

    const Kez::tagPOINT* sensor = m_option.sensorPos;
    if (sensor[0].x >= 0 && sensor[0].y >= 0 && sensor[1].x >= 0 && sensor[1].y >= 0) {
        bool seen = false;
        for (int s = 0; s < 2 && !seen; ++s) {
            const long expected =
                sensor[s].x > p[3].x ? lineAt(p[3], p[2], sensor[s].x, p[3].y) : lineAt(p[0], p[3], sensor[s].x, p[3].y);
            seen = std::labs(sensor[s].y - expected) <= m_len10mm;
        }
        if (!seen) {
            roll_back_result(info);
            return;
        }
    }

    const long k = m_calc.count();
    if (m_option.lPaperLength != 0 && k - m_option.lTopMargin - m_D < m_option.lPaperLength) roll_back_result(info);
}

void CDetectSize::roll_back_result(tagDETECTSIZEINFO& info) {
    const long width = m_geometry.width;
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    info.slant = {1, 0};
    info.lLeft = m_option.lLeftMargin;
    info.lTop = m_option.lTopMargin;
    info.lRight = width - m_option.lRightMargin;
    info.lBottom = m_calc.count();
    SizeDetector3::cornersFromRectangle(info, width);
}

tagNAMEDCORNERS namedCorners(const tagDETECTSIZEINFO& info, long xdpi, long ydpi) {
    const Kez::tagPOINT* p = info.ptCorner;
    const long sx = info.slant.x, sy = info.slant.y;
    // The corners were ordered at the smaller resolution, where the slant's
    // x is sx * ydpi / xdpi (and its y sy * xdpi / ydpi): comparing at the
    // page's resolutions gives the same answer.
    const bool leansLeft = sx != 0 && sy != 0 && xdpi > 0 && ydpi > 0 && sx * ydpi <= sy * xdpi;
    if (leansLeft) return {p[0], p[3], p[1], p[2]};
    return {p[3], p[2], p[0], p[1]};
}

// ---- CDetectSize2 ----

int CDetectSize2::result(tagDETECTSIZEINFO& info, tagOPTION& option) {
    if (!m_bInitialized) return kErrParam;
    const auto& falling = m_EdgePoints[1];
    const auto& bottom = m_EdgePoints[3];
    const long width = static_cast<long>(falling.size());
    info.cbSize = sizeof(tagDETECTSIZEINFO);
    info.slant = {1, 0};

    const long first = firstDefined(falling);
    info.ptCorner[0] = first >= 0 ? Kez::tagPOINT{first, falling[first]} : Kez::tagPOINT{0, 0};

    long minCol = 0, minValue = LONG_MAX;
    for (long x = 0; x < width; ++x)
        if (falling[x] != kUndefined && falling[x] < minValue) {
            minValue = falling[x];
            minCol = x;
        }
    info.ptCorner[3] = {minCol, minCol == 0 ? 0 : minValue};

    const long lastCol = lastDefined(falling);
    info.ptCorner[2].x = lastCol;
    if (lastCol >= 0) info.ptCorner[2].y = falling[lastCol];

    long maxCol = -1, maxValue = LONG_MIN;
    for (long x = 0; x < width; ++x)
        if (bottom[x] != kUndefined && bottom[x] > maxValue) {
            maxValue = bottom[x];
            maxCol = x;
        }
    info.ptCorner[1] = maxCol >= 0 ? Kez::tagPOINT{maxCol, maxValue} : Kez::tagPOINT{0, 0};

    info.lLeft = info.ptCorner[0].x;
    info.lTop = info.ptCorner[3].y;
    info.lRight = std::min(m_geometry.width, info.ptCorner[2].x);
    info.lBottom = std::min(m_calc.count(), info.ptCorner[1].y);
    return 0;
}
