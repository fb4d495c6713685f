#include "KezIp/Hist.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Kez/DescriptorCheck.h"
#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "Kez/VectorPaths.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define KEZ_HIST_SSE 1
#endif

namespace Kez::Morvi {

void countLevels(const std::uint8_t* data, std::size_t n, unsigned* table) noexcept {
    if (n < 4096) {
        for (std::size_t i = 0; i < n; ++i) ++table[data[i]];
        return;
    }
    LevelCounts counts;
    counts.add(data, n);
    counts.addTo(table);
}

void LevelCounts::add(const std::uint8_t* data, std::size_t n) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        ++m_part[0][data[i]];
        ++m_part[1][data[i + 1]];
        ++m_part[2][data[i + 2]];
        ++m_part[3][data[i + 3]];
    }
    for (; i < n; ++i) ++m_part[0][data[i]];
}

void LevelCounts::addTo(unsigned* table) const noexcept {
    for (int v = 0; v < 256; ++v) table[v] += m_part[0][v] + m_part[1][v] + m_part[2][v] + m_part[3][v];
}

namespace {

// Pixels of 3 samples are counted a block of 16 (48 bytes) at a time into
// four partial tables. A block of gray pixels, whose three samples are
// equal (text and paper scanned in colour), counts its first samples three
// times each: a third of the stores. The vector path counts a gray block
// whose levels lie within 8 of each other (paper or ink with the sensor's
// noise) in byte counters instead, one per level above a base, which are
// added to the tables when the base moves or the counters could pass 255;
// with AVX2, two blocks at a time.
constexpr std::size_t kBlock = 16;
using PartialTables = unsigned[4][256];

void countBlock(const std::uint8_t* p, PartialTables& part) noexcept {
    for (std::size_t j = 0; j < 3 * kBlock; j += 4) {
        ++part[0][p[j]];
        ++part[1][p[j + 1]];
        ++part[2][p[j + 2]];
        ++part[3][p[j + 3]];
    }
}

void countGrayBlock(const std::uint8_t* p, PartialTables& part) noexcept {
    for (std::size_t j = 0; j < kBlock; j += 4) {
        part[0][p[3 * j]] += 3;
        part[1][p[3 * j + 3]] += 3;
        part[2][p[3 * j + 6]] += 3;
        part[3][p[3 * j + 9]] += 3;
    }
}

std::uint64_t load64(const std::uint8_t* p) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The lanes of bytes [first, first + lanes) of a block that hold a pixel's
// first or second sample (byte i with i % 3 != 2): the lanes where a gray
// pixel's sample equals the next one. One bit a lane, or one byte a lane
// (kByteLanes).
template <bool kByteLanes>
constexpr std::uint64_t pairLanes(int first, int lanes) {
    std::uint64_t m = 0;
    for (int j = 0; j < lanes; ++j)
        if ((first + j) % 3 != 2) m |= (kByteLanes ? std::uint64_t{0xFF} : 1u) << (kByteLanes ? 8 * j : j);
    return m;
}

// Whether the 16 pixels at p are gray: each byte xor-ed with the next, the
// lanes of a pixel's first two samples or-ed together. The last 8 bytes
// shift within their word, whose top lane (the last pixel's third sample)
// is not looked at, so that nothing past the block is read.
bool grayBlock(const std::uint8_t* p) noexcept {
    std::uint64_t diff = 0;
    for (int k = 0; k < 5; ++k) diff |= (load64(p + 8 * k) ^ load64(p + 8 * k + 1)) & pairLanes<true>(8 * k, 8);
    const std::uint64_t last = load64(p + 40);
    diff |= (last ^ (last >> 8)) & pairLanes<true>(40, 8);
    return diff == 0;
}

void countPixelsPlain(const std::uint8_t* data, std::size_t blocks, PartialTables& part) noexcept {
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* p = data + 3 * kBlock * b;
        if (grayBlock(p))
            countGrayBlock(p, part);
        else
            countBlock(p, part);
    }
}

#if KEZ_HIST_SSE

// The byte counters of the vector path: counter j holds, lane by lane, the
// gray pixels of level base + j seen since the last flush.
struct LevelCounters {
    static constexpr int kLevels = 8;
    __m128i count[kLevels];
    int base = 0;
    int blocks = 0;  // blocks counted since the last flush

    __attribute__((target("ssse3"))) void clear() {
        for (__m128i& c : count) c = _mm_setzero_si128();
        blocks = 0;
    }
    // Adds the counts to the tables, each pixel three samples.
    __attribute__((target("ssse3"))) void flush(PartialTables& part) {
        if (blocks == 0) return;
        for (int j = 0; j < kLevels; ++j) {
            const __m128i sums = _mm_sad_epu8(count[j], _mm_setzero_si128());
            const unsigned n = static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
            part[j & 3][base + j] += 3 * n;
        }
        clear();
    }
};

// The first samples of 16 pixels from their 48 bytes.
__attribute__((target("ssse3"))) inline __m128i firstSamples(__m128i v0, __m128i v1, __m128i v2) {
    const __m128i r0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i r1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i r2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, r0), _mm_shuffle_epi8(v1, r1)), _mm_shuffle_epi8(v2, r2));
}

// Whether every lane of v - base (wrapping) is below 8.
__attribute__((target("ssse3"))) inline bool nearBase(__m128i d) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(d, _mm_set1_epi8(7)), _mm_setzero_si128())) == 0xFFFF;
}

// The base of the eight levels for blocks whose levels are the lanes of
// lo and hi: their levels in the middle of the eight, so that the next
// blocks' noise around the same level seldom falls outside; never above
// 248, so that the eight are levels.
__attribute__((target("ssse3"))) inline int baseFor(__m128i lo, __m128i hi) {
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 8));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 8));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 4));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 4));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 2));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 2));
    lo = _mm_min_epu8(lo, _mm_srli_si128(lo, 1));
    hi = _mm_max_epu8(hi, _mm_srli_si128(hi, 1));
    const int low = _mm_cvtsi128_si32(lo) & 0xFF, high = _mm_cvtsi128_si32(hi) & 0xFF;
    const int slack = std::max(0, LevelCounters::kLevels - 1 - (high - low));
    return std::clamp(low - slack / 2, 0, 256 - LevelCounters::kLevels);
}

__attribute__((target("ssse3"))) void countPixelsSsse3(const std::uint8_t* data, std::size_t blocks,
                                                       PartialTables& part) noexcept {
    LevelCounters counters;
    counters.clear();
    __m128i base = _mm_setzero_si128();
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint8_t* p = data + 3 * kBlock * b;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        // Each byte against the next; the block's last byte, a third
        // sample, is compared with nothing.
        const __m128i e0 = _mm_cmpeq_epi8(v0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)));
        const __m128i e1 = _mm_cmpeq_epi8(v1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 17)));
        const __m128i e2 = _mm_cmpeq_epi8(v2, _mm_srli_si128(v2, 1));
        constexpr unsigned m0 = pairLanes<false>(0, 16), m1 = pairLanes<false>(16, 16), m2 = pairLanes<false>(32, 16);
        const unsigned differ = ((static_cast<unsigned>(_mm_movemask_epi8(e0)) & m0) ^ m0) |
                                ((static_cast<unsigned>(_mm_movemask_epi8(e1)) & m1) ^ m1) |
                                ((static_cast<unsigned>(_mm_movemask_epi8(e2)) & m2) ^ m2);
        if (differ != 0) {
            countBlock(p, part);
            continue;
        }
        const __m128i levels = firstSamples(v0, v1, v2);
        __m128i d = _mm_sub_epi8(levels, base);
        if (!nearBase(d)) {
            counters.flush(part);
            counters.base = baseFor(levels, levels);
            base = _mm_set1_epi8(static_cast<char>(counters.base));
            d = _mm_sub_epi8(levels, base);
            if (!nearBase(d)) {
                countGrayBlock(p, part);
                continue;
            }
        }
        for (int j = 0; j < LevelCounters::kLevels; ++j)
            counters.count[j] = _mm_sub_epi8(counters.count[j], _mm_cmpeq_epi8(d, _mm_set1_epi8(static_cast<char>(j))));
        if (++counters.blocks == 255) counters.flush(part);
    }
    counters.flush(part);
}

// The byte counters of the AVX2 path, as LevelCounters for two blocks.
struct WideLevelCounters {
    __m256i count[LevelCounters::kLevels];
    int base = 0;
    int pairs = 0;  // pairs of blocks counted since the last flush

    __attribute__((target("avx2"))) void clear() {
        for (__m256i& c : count) c = _mm256_setzero_si256();
        pairs = 0;
    }
    __attribute__((target("avx2"))) void flush(PartialTables& part) {
        if (pairs == 0) return;
        for (int j = 0; j < LevelCounters::kLevels; ++j) {
            const __m256i sums = _mm256_sad_epu8(count[j], _mm256_setzero_si256());
            const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
            const unsigned n = static_cast<unsigned>(_mm_cvtsi128_si32(both) + _mm_extract_epi16(both, 4));
            part[j & 3][base + j] += 3 * n;
        }
        clear();
    }
};

__attribute__((target("avx2"))) inline __m256i loadWide(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline bool nearBaseWide(__m256i d) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_subs_epu8(d, _mm256_set1_epi8(7)), _mm256_setzero_si256())) ==
           -1;
}

// The AVX2 twin of countPixelsSsse3: two blocks a step, each 128-bit lane
// of the vectors one block, as long as a pixel follows them (the test of
// the second block's last byte reads one byte past it); a pair not both
// gray goes block by block through the tables, and the blocks left over
// through countPixelsSsse3.
__attribute__((target("avx2"))) void countPixelsAvx2(const std::uint8_t* data, std::size_t pixels,
                                                     PartialTables& part) noexcept {
    constexpr int kLevels = LevelCounters::kLevels;
    WideLevelCounters counters;
    counters.clear();
    int& base = counters.base;
    __m256i baseV = _mm256_setzero_si256();
    const __m256i r0 = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i r1 = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1));
    const __m256i r2 = _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13));
    std::size_t b = 0;
    for (; (b + 2) * kBlock < pixels; b += 2) {
        const std::uint8_t* p = data + 3 * kBlock * b;
        const __m256i v0 = loadWide(p), v1 = loadWide(p + 32), v2 = loadWide(p + 64);
        constexpr unsigned m0 = pairLanes<false>(0, 32), m1 = pairLanes<false>(32, 32), m2 = pairLanes<false>(64, 32);
        const unsigned differ =
            ((static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, loadWide(p + 1)))) & m0) ^ m0) |
            ((static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, loadWide(p + 33)))) & m1) ^ m1) |
            ((static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v2, loadWide(p + 65)))) & m2) ^ m2);
        if (differ != 0) {
            for (const std::uint8_t* q : {p, p + 3 * kBlock}) {
                if (grayBlock(q))
                    countGrayBlock(q, part);
                else
                    countBlock(q, part);
            }
            continue;
        }
        // Bytes 0-15, 16-31 and 32-47 of each block, block by lane.
        const __m256i a = _mm256_permute2x128_si256(v0, v1, 0x30);
        const __m256i m = _mm256_permute2x128_si256(v0, v2, 0x21);
        const __m256i z = _mm256_permute2x128_si256(v1, v2, 0x30);
        const __m256i levels = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, r0), _mm256_shuffle_epi8(m, r1)),
                                               _mm256_shuffle_epi8(z, r2));
        __m256i d = _mm256_sub_epi8(levels, baseV);
        if (!nearBaseWide(d)) {
            counters.flush(part);
            const __m128i lo = _mm256_castsi256_si128(levels), hi = _mm256_extracti128_si256(levels, 1);
            base = baseFor(_mm_min_epu8(lo, hi), _mm_max_epu8(lo, hi));
            baseV = _mm256_set1_epi8(static_cast<char>(base));
            d = _mm256_sub_epi8(levels, baseV);
            if (!nearBaseWide(d)) {
                countGrayBlock(p, part);
                countGrayBlock(p + 3 * kBlock, part);
                continue;
            }
        }
        for (int j = 0; j < kLevels; ++j)
            counters.count[j] =
                _mm256_sub_epi8(counters.count[j], _mm256_cmpeq_epi8(d, _mm256_set1_epi8(static_cast<char>(j))));
        if (++counters.pairs == 255) counters.flush(part);
    }
    counters.flush(part);
    countPixelsSsse3(data + 3 * kBlock * b, pixels / kBlock - b, part);
}

#endif

}  // namespace

void countPixelLevels(const std::uint8_t* data, std::size_t pixels, unsigned* table) noexcept {
    if (pixels < 1024) {
        countLevels(data, 3 * pixels, table);
        return;
    }
    PartialTables part;
    std::memset(part, 0, sizeof part);
    const std::size_t blocks = pixels / kBlock;
#if KEZ_HIST_SSE
    if (Kez::vectorPathsAt(Kez::VectorLevel::AVX2))
        countPixelsAvx2(data, pixels, part);
    else if (Kez::vectorPathsAt(Kez::VectorLevel::SSSE3))
        countPixelsSsse3(data, blocks, part);
    else
#endif
        countPixelsPlain(data, blocks, part);
    for (std::size_t j = 3 * kBlock * blocks; j < 3 * pixels; ++j) ++part[0][data[j]];
    for (int v = 0; v < 256; ++v) table[v] += part[0][v] + part[1][v] + part[2][v] + part[3][v];
}

}  // namespace Kez::Morvi

CHist::CHist(unsigned* table, unsigned total) : m_dwTotal(total) {
    if (table != nullptr) {
        m_pHist = table;
        return;
    }
    m_pHist = new (std::nothrow) unsigned[256];
    if (m_pHist != nullptr) {
        std::memset(m_pHist, 0, 256 * sizeof(unsigned));
        m_bOwnTable = 1;
    }
}

CHist::~CHist() {
    if (m_bOwnTable) delete[] m_pHist;
}

void CHist::Init() {
    if (m_bOwnTable && m_pHist != nullptr) std::memset(m_pHist, 0, 256 * sizeof(unsigned));
}

unsigned CHist::Add(const unsigned char* data, unsigned long n) {
    m_dwTotal += static_cast<std::uint32_t>(n);
    if (m_pHist != nullptr && data != nullptr) Kez::Morvi::countLevels(data, n, m_pHist);
    return m_dwTotal;
}

unsigned CHist::Add(const unsigned char* data, long width, long height, long step) {
    if (width <= 0 || height <= 0) return m_dwTotal;
    for (long y = 0; y < height; ++y) {
        m_dwTotal += static_cast<std::uint32_t>(width);
        if (m_pHist != nullptr && data != nullptr)
            Kez::Morvi::countLevels(data + y * step, static_cast<std::size_t>(width), m_pHist);
    }
    return m_dwTotal;
}

unsigned CHist::Add(const tagKEZIMAGEINFO* image) {
    if (image == nullptr) return m_dwTotal;
    return Add(static_cast<const unsigned char*>(image->lpImage), image->lWidth, image->lHeight, image->lSync);
}

int CHist::GetColorNum() const { return (m_pHist != nullptr && m_pHist[0] != 0) ? 256 : 0; }

void CHist::GetPeek(long* peek1, long* peek2) {
    if (!m_bPeekDone && m_pHist != nullptr) {
        std::uint64_t sum = 0;
        double weighted = 0.0;
        for (int i = 0; i < 256; ++i) {
            sum += m_pHist[i];
            weighted += static_cast<double>(i) * m_pHist[i];
        }
        const double mean = sum != 0 ? weighted / static_cast<double>(sum) : 0.0;
        const long meanLevel = static_cast<long>(mean);

        long dark = 0;
        if (meanLevel >= 1) {
            for (long i = 1; i <= meanLevel && i < 256; ++i)
                if (m_pHist[i] > m_pHist[dark]) dark = i;
        }
        long light;
        if (meanLevel <= 253) {
            light = meanLevel + 1;
            for (long i = meanLevel + 2; i < 256; ++i)
                if (m_pHist[i] > m_pHist[light]) light = i;
        } else {
            light = meanLevel + 1;
        }
        m_lPeek1 = dark;
        m_lPeek2 = light;
        m_bPeekDone = 1;
    }
    if (peek1 != nullptr) *peek1 = m_lPeek1;
    if (peek2 != nullptr) *peek2 = m_lPeek2;
}

long CHist::Peek1() {
    long p1 = 0;
    GetPeek(&p1, nullptr);
    return p1;
}

long CHist::Peek2() {
    long p2 = 0;
    GetPeek(nullptr, &p2);
    return p2;
}

namespace {

bool mulFits(std::int64_t a, std::int64_t b, std::int64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace

namespace {

// GetHistogram answers the pixels counted (0 for a missing or short record);
// a failure inside leaves its reason as the last error.
constexpr unsigned kNothingCounted = 0;
constexpr Kez::EntryFaults<unsigned> kHistogramFaults = Kez::descriptorFaults(kNothingCounted);

unsigned histogram(tagKEZIMAGEINFO* image, tagHISTOGRAMINFO* record) {
    IpSetLastError(0);
    if (record == nullptr) return kNothingCounted;
    // A record shorter than its table is never written.
    if (record->dwSize < sizeof(tagHISTOGRAMINFO)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return kNothingCounted;
    }
    CHist hist(record->dwHistogram, record->dwTotal);

    auto finish = [record]() {
        std::uint32_t total = 0;
        for (std::uint32_t c : record->dwHistogram) total += c;
        record->dwTotal = total;
        return total;
    };
    if (image == nullptr) return finish();
    if (!Kez::descriptorHoldsRows(image)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }

    const std::int64_t width = image->lWidth;
    const std::int64_t height = image->lHeight;
    const std::int64_t sync = image->lSync;
    const std::int64_t spp = image->lSpp;
    const bool lineOrder = image->dwRGBOrder == Kez::LINE_ORDER;

    // The buffer holds lHeight x lSync bytes, times lSpp for line order.
    std::int64_t size = 0;
    std::int64_t rows = height;
    if (width < 0 || height < 0 || sync < 0 || (lineOrder && !mulFits(height, spp, rows)) || !mulFits(rows, sync, size)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }
    // A buffer the caller says is smaller than its rows is not read.
    if (image->tImageSize != 0 && image->tImageSize < static_cast<std::uint64_t>(size)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }
    image->tImageSize = static_cast<std::uint64_t>(size);

    // Bytes of one stored row and the number of stored rows to count.
    std::int64_t rowBytes = 0;
    std::int64_t rowCount = 0;
    if (spp == 3 && lineOrder) {
        rowBytes = width;
        rowCount = height * 3;
    } else if (spp == 3) {
        if (!mulFits(width, 3, rowBytes)) rowBytes = -1;
        rowCount = height;
    } else if (spp == 1) {
        rowBytes = width;
        rowCount = height;
    } else {
        return finish();
    }
    if (rowBytes < 0 || rowBytes > sync || (image->lpImage == nullptr && size != 0)) {
        // Lines longer than their stride would read past the buffer.
        IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
        return finish();
    }
    const auto* data = static_cast<const unsigned char*>(image->lpImage);
    if (spp == 3 && !lineOrder) {
        // Pixel-order colour: whole pixels, the rows in one go when packed.
        if (rowBytes == sync)
            Kez::Morvi::countPixelLevels(data, static_cast<std::size_t>(size / 3), record->dwHistogram);
        else
            for (std::int64_t y = 0; y < rowCount; ++y)
                Kez::Morvi::countPixelLevels(data + y * sync, static_cast<std::size_t>(width), record->dwHistogram);
        return finish();
    }
    if (rowBytes == sync)
        hist.Add(data, static_cast<unsigned long>(size));
    else
        hist.Add(data, rowBytes, rowCount, sync);
    return finish();
}

}  // namespace

extern "C" unsigned GetHistogram(tagKEZIMAGEINFO* image, tagHISTOGRAMINFO* record) noexcept {
    return Kez::guardEntry(kHistogramFaults, [&] { return histogram(image, record); });
}

long get_median_range(long res) { return get_median_range_ex(res, 1000); }

long get_median_range_ex(long res, long micrometres) {
    const long q = res * micrometres / 25400;
    return q <= 0 ? 3 : 2 * q + 1;
}
