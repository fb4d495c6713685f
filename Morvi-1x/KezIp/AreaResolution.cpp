// The area-averaging and repetition engine of the resolution stage (see
// AreaResolution.h). In order: the division and line kernels, the
// horizontal stretch rules and classes, the X and Y tables with the runs
// of the area path, the phased averaging of short runs, the area path line
// by line, and a band through either path.
#include "KezIp/AreaResolution.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "KezIp/AreaBlockKernels.h"
#include "KezIp/GatherPixels.h"
#include "KezIp/KernelClones.h"
#include "KezIp/SpreadCountTable.h"

namespace Kez::Morvi {

namespace {

// Division of a non-negative sum s <= 255 x d by d as (s x m) >> 48 with
// m = ceil(2^48 / d). The product's error s x (m x d - 2^48) / 2^48 stays
// below 1 / d, so the quotient is exact, for every d up to 2^20.
constexpr int kRecipShift = 48;
// The limit follows from 255 x d x d < 2^48, the condition for the quotient's error to stay under
// 1 / d: at d = 2^20 it reads 255 x 2^40 < 256 x 2^40. The product itself stays under 2^56, so 64
// bits hold it.
constexpr std::uint64_t kRecipLimit = std::uint64_t(1) << 20;

// Rounding up matters: with d = 3 a floored reciprocal gives 3 x m = 2^48 - 1, which shifts down
// to 0, while the rounded-up one gives 1. d must not be 0.
inline std::uint64_t reciprocal(std::uint64_t d) {
    return ((std::uint64_t(1) << kRecipShift) + d - 1) / d;
}

// Output line of the area path: sample k is the sum over its run of input
// samples (already summed over the pending lines) times its reciprocal.
template <int SPP, class S>
KEZ_KERNEL_CLONES void reduceRunsRecip(std::uint8_t* __restrict out, const S* __restrict src,
                                       const std::int32_t* __restrict start, const std::int32_t* __restrict len,
                                       const std::uint64_t* __restrict recip, std::int64_t outWidth) {
    // Starts and lengths count pixels, so they are scaled by SPP to reach samples. Channels are
    // summed apart in 64 bits, whatever the width of S.
    for (std::int64_t k = 0; k < outWidth; ++k) {
        const S* p = src + static_cast<std::int64_t>(start[k]) * SPP;
        const std::int32_t n = len[k];
        std::uint64_t a[SPP] = {};
        for (std::int32_t i = 0; i < n; ++i)
            for (int c = 0; c < SPP; ++c) a[c] += p[i * SPP + c];
        // The table is indexed by run length alone; the number of lines summed is already folded
        // into its entries. The caller must therefore have filled it for the line count behind
        // src, or the means come out scaled wrongly.
        const std::uint64_t m = recip[n];
        for (int c = 0; c < SPP; ++c) out[k * SPP + c] = static_cast<std::uint8_t>((a[c] * m) >> kRecipShift);
    }
}

// The same with a plain division, for blocks above 2^20 samples.
template <int SPP, class S>
void reduceRunsDivide(std::uint8_t* out, const S* src, const std::int32_t* start, const std::int32_t* len,
                      std::uint64_t rows, std::int64_t outWidth) {
    // Needs no table: the divisor is formed for each output from its run length and the number of
    // summed lines. It truncates as the reciprocal form does, so switching between the two does
    // not change the bytes.
    for (std::int64_t k = 0; k < outWidth; ++k) {
        const S* p = src + static_cast<std::int64_t>(start[k]) * SPP;
        const std::int32_t n = len[k];
        std::uint64_t a[SPP] = {};
        for (std::int32_t i = 0; i < n; ++i)
            for (int c = 0; c < SPP; ++c) a[c] += p[i * SPP + c];
        const std::uint64_t d = static_cast<std::uint64_t>(n) * rows;
        for (int c = 0; c < SPP; ++c) out[k * SPP + c] = static_cast<std::uint8_t>(a[c] / d);
    }
}

// Overwriting with the first line of a run saves a separate pass that clears the sums between
// output lines.
template <class S>
KEZ_KERNEL_CLONES void setColumns(S* __restrict sums, const std::uint8_t* __restrict line, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) sums[i] = line[i];
}

// There is no overflow check here. The width of S has to suit the longest run of lines, which
// setYRatio measures when it picks 16, 32 or 64 bits.
template <class S>
KEZ_KERNEL_CLONES void addColumns(S* __restrict sums, const std::uint8_t* __restrict line, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) sums[i] += line[i];
}

// Begins a 32-bit accumulation from samples or column sums; accAdd then adds the same line shifted
// by one pixel per step, so that entry i ends as the sum of the run starting at i.
template <class S>
KEZ_KERNEL_CLONES void accStart(std::uint32_t* __restrict acc, const S* __restrict in, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] = in[i];
}

template <class S>
KEZ_KERNEL_CLONES void accAdd(std::uint32_t* __restrict acc, const S* __restrict in, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) acc[i] += in[i];
}

// Exact division of sums s <= 255 x d by d <= 64 as (s x m) >> 20 with
// m = ceil(2^20 / d): the error s x (m x d - 2^20) / 2^20 stays below 1 / d,
// and every product fits 32 bits.
constexpr int kSmallShift = 20;
// The largest block, run length times lines, that the 20-bit reciprocal is used for. At d = 64 the
// largest sum is 16320 and m is 16384, a product of 267386880, well inside 32 bits.
constexpr std::int64_t kSmallBlock = 64;

// m has to be the rounded-up reciprocal of the very block size that acc was summed over; nothing
// here can detect a mismatch.
KEZ_KERNEL_CLONES void accOut(std::uint8_t* __restrict out, const std::uint32_t* __restrict acc, std::int64_t n,
                              std::uint32_t m) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((acc[i] * m) >> kSmallShift);
}

// One pass for a run length known at compile time: sum, scale, store.
template <class S, int LEN>
KEZ_KERNEL_CLONES void runMeans(std::uint8_t* __restrict out, const S* __restrict in, std::int64_t n,
                                std::int64_t step, std::uint32_t m) {
    // Computes the mean at n neighbouring starts, including those no output uses, so the loop has
    // no table lookups. It reads in up to n + (LEN - 1) x step. For two samples on one line, m =
    // 524288, and 10 + 13 = 23 gives 23 x 524288 >> 20 = 11.
    for (std::int64_t i = 0; i < n; ++i) {
        std::uint32_t a = in[i];
        for (int t = 1; t < LEN; ++t) a += in[i + t * step];
        out[i] = static_cast<std::uint8_t>((a * m) >> kSmallShift);
    }
}

// The truncated mean of one run (`len` samples from byte `from`, `spp`
// bytes apart) over `rows` lines: the outputs the line kernels leave over.
inline std::uint8_t runMeanOfLines(const std::uint8_t* const* lines, std::int64_t rows, std::int64_t from,
                                   std::int64_t len, std::int64_t spp) {
    // The division truncates like the kernels, so an output made here matches its neighbours made
    // in bulk. Both len and rows must be at least 1.
    std::uint64_t a = 0;
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t j = 0; j < len; ++j) a += lines[r][from + j * spp];
    return static_cast<std::uint8_t>(a / static_cast<std::uint64_t>(len * rows));
}

// The linear rule on n outputs from m inputs of spp samples each.
long linearRule(std::uint8_t* dst, long n, const std::uint8_t* src, long m, int spp) {
    // Fails before anything is written, so the caller has to decide what the line then holds.
    if (n < 1 || m < 1) return -1;
    // The last output is left out of the loop. That also keeps n = 1 away from linearCountEntry,
    // which divides by n - 1.
    for (long k = 0; k + 1 < n; ++k) {
        const std::int32_t entry = CAreaResolution::linearCountEntry(k, n, m);
        const long i = entry / CAreaResolution::LINER_UNIT;
        const std::int32_t f = entry % CAreaResolution::LINER_UNIT;
        // For m >= 2 the position stays below m - 1 for these outputs, so i + 1 exists. The clamp
        // matters for a single input pixel, where both neighbours are pixel 0.
        const long next = i + 1 < m ? i + 1 : i;
        for (int c = 0; c < spp; ++c) {
            const std::int32_t a = src[i * spp + c];
            const std::int32_t b = src[next * spp + c];
            // Adding 128 rounds to nearest, unlike the truncating means of the area path: with a =
            // 10, b = 20 and f = 64 the sum is 1920 + 128 + 1280 = 3328, giving 13 for an exact
            // 12.5.
            dst[k * spp + c] = static_cast<std::uint8_t>(((256 - f) * a + 128 + f * b) / 256);
        }
    }
    // The last output is an exact copy of the last input pixel, so the right edge is not
    // interpolated.
    std::memcpy(dst + (n - 1) * spp, src + (m - 1) * spp, static_cast<std::size_t>(spp));
    return 0;
}

// The table takes 65536 bytes. The high index carries double weight, so the order of the two
// samples matters: a = 10, b = 20 gives 40 / 3 = 13, while the reverse gives 50 / 3 = 16.
void fill2_3Table(std::uint8_t* table) {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) table[a * 256 + b] = static_cast<std::uint8_t>((2 * a + b) / 3);
}

template <int SPP>
long fix2_3(const std::uint8_t* table, std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth) {
    // Whole groups of three inputs and two outputs go through the table, except the last group,
    // which goes to the linear rule with whatever is left over. For 20 outputs from 30 inputs, g
    // is 10: nine groups make 18 outputs, and the remaining 2 come from the last 3 inputs.
    const long g = std::min(dstWidth / 2, srcWidth / 3);
    // With fewer than two groups nothing is written and the call fails; convertBand then fills the
    // line with zeros.
    if (g <= 1) return -1;
    const long m = srcWidth - 3 * (g - 1);
    const long n = dstWidth - 2 * (g - 1);
    if (n <= 1) return -1;
    for (long grp = 0; grp < g - 1; ++grp) {
        const std::uint8_t* s = src + 3 * grp * SPP;
        std::uint8_t* d = dst + 2 * grp * SPP;
        for (int c = 0; c < SPP; ++c) {
            const int a = s[c], b = s[SPP + c], cc = s[2 * SPP + c];
            // The outer pixels a and c each take two thirds of their output and the middle pixel b
            // one third of both, which is why b is the low index in both lookups.
            d[c] = table[a * 256 + b];
            d[SPP + c] = table[cc * 256 + b];
        }
    }
    // The tail has its own scale, n outputs from m inputs, so it absorbs widths that are not
    // exactly 2:3 and still ends on the last input pixel.
    return linearRule(dst + 2 * (g - 1) * SPP, n, src + 3 * (g - 1) * SPP, m, SPP);
}

// The table decides for each input pixel: 0 adds it to the open run, a count after such a run
// closes it with a mean, and a count with no open run repeats the pixel that many times. Counts 0,
// 1, 1 on samples 10, 20, 40 give 15 and 40. A run still open at the end of the line makes no
// output.
template <int SPP>
long runAverage(std::uint8_t* dst, long dstWidth, const std::uint8_t* src, long srcWidth, const std::uint64_t* t) {
    long k = 0;
    long r = 0;
    std::uint64_t s[SPP] = {};
    for (long j = 0; j < srcWidth; ++j) {
        const std::uint8_t* p = src + j * SPP;
        const std::uint64_t e = t[j];
        if (e == 0) {
            for (int c = 0; c < SPP; ++c) s[c] += p[c];
            ++r;
        } else if (r > 0) {
            // A run that closes beyond the output width is still counted and cleared but not
            // stored, which keeps the write inside dst.
            if (k < dstWidth) {
                for (int c = 0; c < SPP; ++c) dst[k * SPP + c] = static_cast<std::uint8_t>((s[c] + p[c]) / (r + 1));
            }
            ++k;
            for (int c = 0; c < SPP; ++c) s[c] = 0;
            r = 0;
        } else {
            for (std::uint64_t n = 0; n < e && k < dstWidth; ++n, ++k) std::memcpy(dst + k * SPP, p, SPP);
        }
    }
    return 0;
}

}  // namespace

// ---- stretch classes ------------------------------------------------------

long CAreaResolution::CStretchData::StretchDataProc(std::uint8_t* dst, long dstWidth,
                                                             const std::uint8_t* src, long srcWidth,
                                                             const std::uint64_t* table) {
    return runAverage<1>(dst, dstWidth, src, srcWidth, table);
}

long CAreaResolution::CStretchRGBData::StretchDataProc(std::uint8_t* dst, long dstWidth,
                                                                const std::uint8_t* src, long srcWidth,
                                                                const std::uint64_t* table) {
    return runAverage<3>(dst, dstWidth, src, srcWidth, table);
}

// The count table is ignored: positions are computed from the two widths, with the first and last
// outputs on the first and last inputs.
long CAreaResolution::CStretchLinearData::StretchDataProc(std::uint8_t* dst, long dstWidth,
                                                                   const std::uint8_t* src, long srcWidth,
                                                                   const std::uint64_t*) {
    return linearRule(dst, dstWidth, src, srcWidth, 1);
}

long CAreaResolution::CStretchLinearRGBData::StretchDataProc(std::uint8_t* dst, long dstWidth,
                                                                      const std::uint8_t* src, long srcWidth,
                                                                      const std::uint64_t*) {
    return linearRule(dst, dstWidth, src, srcWidth, 3);
}

// The weight table belongs to the object and is filled once here, so each line costs two lookups
// per group and channel. setXRatio creates the object, not the line loop.
CAreaResolution::CStretchFix2_3Data::CStretchFix2_3Data() { fill2_3Table(m_table); }

// Ignores the count table, and returns -1 without writing when either width holds fewer than two
// groups.
long CAreaResolution::CStretchFix2_3Data::StretchDataProc(std::uint8_t* dst, long dstWidth,
                                                                   const std::uint8_t* src, long srcWidth,
                                                                   const std::uint64_t*) {
    return fix2_3<1>(m_table, dst, dstWidth, src, srcWidth);
}

CAreaResolution::CStretchFix2_3RGBData::CStretchFix2_3RGBData() { fill2_3Table(m_table); }

long CAreaResolution::CStretchFix2_3RGBData::StretchDataProc(std::uint8_t* dst, long dstWidth,
                                                                      const std::uint8_t* src, long srcWidth,
                                                                      const std::uint64_t*) {
    return fix2_3<3>(m_table, dst, dstWidth, src, srcWidth);
}

// ---- tables and runs -------------------------------------------------------

bool CAreaResolution::makeSpreadCountTable(std::uint64_t* table, std::int64_t out, std::int64_t in) {
    return BuildSpreadCountTable(table, out, in) == SpreadResult::Ok;
}

// n must be at least 2. The quotient is the input position in units of 1 / LINER_UNIT: for n = 3,
// m = 5, output 1 lies at 4 / 2 = 2 whole pixels with no fraction. The product is formed in 64
// bits, but the result must fit 32.
std::int32_t CAreaResolution::linearCountEntry(std::int64_t k, std::int64_t n, std::int64_t m) {
    return static_cast<std::int32_t>(k * (m - 1) * LINER_UNIT / (n - 1));
}

void CAreaResolution::makeLinearCountTable(std::int32_t* table, std::int64_t n, std::int64_t m) {
    // A null table or fewer than two entries leaves everything untouched, which also avoids the
    // division by n - 1 = 0.
    if (table == nullptr || n < 2) return;
    for (std::int64_t k = 0; k < n; ++k) table[k] = linearCountEntry(k, n, m);
}

// Compares the ratio in truncated 256ths. Exactly 2:3 is 170.67, so 170 and 171 accept a narrow
// band around it: 671 from 1000 gives 171 and passes, 672 from 1000 gives 172 and does not.
bool CAreaResolution::IsStretch2_3(std::int64_t out, std::int64_t in) {
    if (in <= 0) return false;
    const std::int64_t r = out * 256 / in;
    return r == 170 || r == 171;
}

bool CAreaResolution::setXRatio(std::int64_t out, std::int64_t in) {
    // Sizes are kept to what the run tables can index.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max() / 4;
    // A quarter of the 32-bit range leaves room for three samples per pixel in a 32-bit index.
    // Later steps can still fail after the sizes are stored, so after a false return the ratio has
    // to be set again before converting.
    if (out <= 0 || in <= 0 || out > kMax || in > kMax) return false;
    m_nXOut = out;
    m_nXIn = in;
    // The choice of stretch further down tests for a null pointer, so an object from an earlier
    // ratio or mode must be gone first.
    m_pStretch.reset();
    // The sample count comes from the mode, so setMode has to come before this call; the phase
    // tables and scratch buffers below are sized from it.
    const std::int64_t spp = m_nMode == MODE_COLOR ? 3 : 1;
    try {
        if (!m_XTable.SetSize(static_cast<std::uint64_t>(in) * sizeof(std::uint64_t))) return false;
        auto* t = reinterpret_cast<std::uint64_t*>(m_XTable.GetPtr());
        if (!makeSpreadCountTable(t, out, in)) return false;

        // The runs of the area path, walked as the table says: a run of
        // unmarked samples closes on a marked one; a marked sample after no
        // run makes as many output samples as its count.
        m_runStart.assign(static_cast<std::size_t>(out), 0);
        m_runLen.assign(static_cast<std::size_t>(out), 1);
        std::int64_t k = 0;
        std::int64_t runFrom = 0;
        m_nMaxRun = 1;
        // Counts 0, 0, 1 give one run of start 0 and length 3; counts 2, 1 give starts 0, 0, 1,
        // each of length 1. These are the same runs that runAverage follows while it works.
        for (std::int64_t j = 0; j < in && k < out; ++j) {
            if (t[j] == 0) continue;
            if (j > runFrom) {
                m_runStart[k] = static_cast<std::int32_t>(runFrom);
                m_runLen[k] = static_cast<std::int32_t>(j - runFrom + 1);
                m_nMaxRun = std::max(m_nMaxRun, j - runFrom + 1);
                ++k;
            } else {
                for (std::uint64_t n = 0; n < t[j] && k < out; ++n, ++k) {
                    m_runStart[k] = static_cast<std::int32_t>(j);
                    m_runLen[k] = 1;
                }
            }
            runFrom = j + 1;
        }
        // Output pixels the table did not reach would still hold the default run at pixel 0, so an
        // incomplete walk is refused.
        if (k != out) return false;
        // Indexed directly by run length, hence the extra entry; entry 0 stays 0. Zero recipe rows
        // match no real line count, so the first block that needs reciprocals computes them.
        m_recip.assign(static_cast<std::size_t>(m_nMaxRun + 1), 0);
        m_nRecipRows = 0;
        buildAreaPhases(spp);
        // findBlocks must precede findThirds, which does nothing once a block size is set. Both
        // read the runs built above.
        findBlocks();
        findThirds();
        m_nPending = 0;
        m_nPendingPtrs = 0;

        // The 2:3 rule replaces plain averaging in gray and colour. It takes effect where
        // convertBand uses the stretch object, which is when the height is not reduced; the area
        // path works from the runs instead.
        if (m_nMode != MODE_BINARY && IsStretch2_3(out, in)) {
            if (m_nMode == MODE_COLOR) {
                m_pStretch.reset(new (std::nothrow) CStretchFix2_3RGBData);
            } else {
                m_pStretch.reset(new (std::nothrow) CStretchFix2_3Data);
            }
        }
        // Also reached when the allocation of a 2:3 object gave null, so averaging then takes its
        // place.
        if (!m_pStretch) {
            if (m_nMode == MODE_COLOR) {
                m_pStretch.reset(new (std::nothrow) CStretchRGBData);
            } else if (m_nMode == MODE_GRAY) {
                m_pStretch.reset(new (std::nothrow) CStretchData);
            } else {
                m_pStretch.reset(new (std::nothrow) CStretchBinaryData);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return m_pStretch != nullptr;
}

bool CAreaResolution::setYRatio(std::int64_t out, std::int64_t in) {
    // A table entry per input line: heights are kept to what it can index.
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    // As in setXRatio, these limits come before anything is stored. The column sums below are
    // sized from the input width and the mode, so both must be set before this call; changing
    // either afterwards needs another call.
    if (out <= 0 || in <= 0 || out > kMax || in > kMax) return false;
    if (!m_YTable.SetSize(static_cast<std::uint64_t>(in) * sizeof(std::uint64_t))) return false;
    auto* t = reinterpret_cast<std::uint64_t*>(m_YTable.GetPtr());
    if (!makeSpreadCountTable(t, out, in)) return false;
    m_nYOut = out;
    m_nYIn = in;
    // Column sums stay 32-bit unless a run of lines could pass 2^32 / 255.
    std::int64_t run = 0;
    std::int64_t longest = 0;
    // A run ends at a line with a nonzero count, and that line is part of it: counts 0, 0, 1, 0, 1
    // give runs of 3 and 2.
    for (std::int64_t i = 0; i < in; ++i) {
        ++run;
        if (t[i] != 0) {
            longest = std::max(longest, run);
            run = 0;
        }
    }
    // Lines after the last closing one are summed too, so a run left open at the bottom also
    // counts towards the width.
    longest = std::max(longest, run);
    // Column sums in 16 bits while a run of lines stays within 65535 / 255
    // lines, 32 bits up to 2^32 / 255, else 64 bits.
    if (longest <= static_cast<std::int64_t>(std::numeric_limits<std::uint16_t>::max() / 255)) {
        // The bound is 257 lines, and 257 x 255 = 65535 fills 16 bits exactly; a run of 258 lines
        // needs 32.
        m_nSumBits = 16;
    } else if (longest <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max() / 255)) {
        m_nSumBits = 32;
    } else {
        m_nSumBits = 64;
    }
    const auto n = static_cast<std::size_t>(m_nXIn * (m_nMode == MODE_COLOR ? 3 : 1));
    try {
        // One of the three vectors is filled and the others stay empty, so m_nSumBits must agree
        // with the choice made here wherever the sums are used.
        m_colSum16.clear();
        m_colSum.clear();
        m_colSumWide.clear();
        if (m_nSumBits == 16) {
            m_colSum16.assign(n, 0);
        } else if (m_nSumBits == 32) {
            m_colSum.assign(n, 0);
        } else {
            m_colSumWide.assign(n, 0);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Rewinds to the top of the page and drops an unfinished run while keeping the tables, so another
// page of the same sizes can follow. Neither ratio setter rewinds the line index.
void CAreaResolution::StartConvert() {
    m_nYIndex = 0;
    m_nPending = 0;
    m_nPendingPtrs = 0;
}

// Just stores the mode. The tables and buffers built by the ratio setters depend on it, so set it
// first and set both ratios again after a change.
void CAreaResolution::setMode(int mode) { m_nMode = mode; }

// Looks ahead from the current line without moving it, so a caller can size a band's output
// beforehand. With counts 0, 1, 0, 1 from the current line, the next 3 lines make 1 output. Lines
// past the page end add nothing.
std::int64_t CAreaResolution::countOutputLines(std::int64_t lines) const {
    const auto* t = reinterpret_cast<const std::uint64_t*>(m_YTable.GetPtr());
    const std::int64_t end = std::min(m_nYIn, m_nYIndex + lines);
    std::int64_t n = 0;
    for (std::int64_t i = m_nYIndex; i < end; ++i) n += static_cast<std::int64_t>(t[i]);
    return n;
}

// Looks for a stretch of runs, starting at the left edge, of exactly 2 or 4 samples with no gap.
// Of 100 outputs, 50 such blocks are enough and 49 are not. A block size of 0 means the block path
// is off.
void CAreaResolution::findBlocks() {
    m_nBlock = 0;
    m_nBlockCount = 0;
    if (m_nMode != MODE_GRAY && m_nMode != MODE_COLOR) return;
    for (const std::int64_t f : {std::int64_t{2}, std::int64_t{4}}) {
        std::int64_t k = 0;
        while (k < m_nXOut && m_runLen[static_cast<std::size_t>(k)] == f &&
               m_runStart[static_cast<std::size_t>(k)] == f * k)
            ++k;
        // Worth it when the blocks make most of the line.
        if (k >= 16 && 2 * k >= m_nXOut) {
            m_nBlock = f;
            m_nBlockCount = k;
            return;
        }
    }
}

// Expects m_pPending to hold exactly m_nBlock lines, the closing one last; WriteReductLine puts it
// there just before the call.
void CAreaResolution::writeBlockLine(std::uint8_t* out) {
    const int spp = m_nMode == MODE_COLOR ? 3 : 1;
    if (m_nBlock == 2) {
        AreaBlocks::reduce2(out, m_pPending, m_nBlockCount, spp);
    } else {
        AreaBlocks::reduce4(out, m_pPending, m_nBlockCount, spp);
    }
    // The outputs after the blocks: their runs over the same lines.
    for (std::int64_t k = m_nBlockCount; k < m_nXOut; ++k) {
        const std::int64_t from = static_cast<std::int64_t>(m_runStart[static_cast<std::size_t>(k)]) * spp;
        const std::int64_t len = m_runLen[static_cast<std::size_t>(k)];
        for (int c = 0; c < spp; ++c) out[k * spp + c] = runMeanOfLines(m_pPending, m_nBlock, from + c, len, spp);
    }
}

void CAreaResolution::findThirds() {
    m_thirds.clear();
    m_thirdsRest.clear();
    // Blocks take precedence, so the 3:2 stretches are not searched once findBlocks has chosen a
    // size.
    if ((m_nMode != MODE_GRAY && m_nMode != MODE_COLOR) || m_nBlock != 0) return;
    // Stretches shorter than this go one output at a time.
    constexpr std::int64_t kMinGroups = 16;
    const std::int32_t* start = m_runStart.data();
    const std::int32_t* len = m_runLen.data();
    std::int64_t covered = 0;
    for (std::int64_t k = 0; k < m_nXOut;) {
        const std::int64_t s = start[k];
        std::int64_t g = 0;
        // Extends a stretch group by group while the lengths alternate 1, 2 and the starts follow
        // without a gap: from s = 0 the runs must begin at 0, 1, 3, 4, 6, 7.
        for (std::int64_t q = k; q + 1 < m_nXOut; q += 2, ++g) {
            if (len[q] != 1 || len[q + 1] != 2 || start[q] != s + 3 * g || start[q + 1] != s + 3 * g + 1) break;
        }
        if (g >= kMinGroups) {
            m_thirds.push_back(tagTHIRDS{k, s, g});
            covered += 2 * g;
            k += 2 * g;
        } else {
            // After too short a stretch the scan moves by a single output, so a long stretch
            // beginning at the very next one is still found.
            m_thirdsRest.push_back(k);
            ++k;
        }
    }
    // Worth it when the stretches make most of the line.
    if (2 * covered < m_nXOut) {
        // An empty m_thirds is what tells WriteReductLine that this path is off.
        m_thirds.clear();
        m_thirdsRest.clear();
    }
}

void CAreaResolution::writeThirdsLine(std::int64_t rows, std::uint8_t* out) {
    const std::int64_t spp = m_nMode == MODE_COLOR ? 3 : 1;
    for (const tagTHIRDS& t : m_thirds) {
        // Two pointers suffice because the caller takes this path for one or two lines. The
        // stretch's input start is in pixels, hence the scaling by spp.
        const std::uint8_t* from[2] = {};
        for (std::int64_t r = 0; r < rows; ++r) from[r] = m_pPending[r] + t.in * spp;
        AreaBlocks::reduce3to2(out + t.out * spp, from, static_cast<int>(rows), t.groups, static_cast<int>(spp));
    }
    for (const std::int64_t k : m_thirdsRest) {
        const std::int64_t from = static_cast<std::int64_t>(m_runStart[static_cast<std::size_t>(k)]) * spp;
        const std::int64_t len = m_runLen[static_cast<std::size_t>(k)];
        for (std::int64_t c = 0; c < spp; ++c) out[k * spp + c] = runMeanOfLines(m_pPending, rows, from + c, len, spp);
    }
}

// Prepares a trade of arithmetic for lookups: for each common run length a strip of means at
// consecutive starts is computed, and an output is then one pixel picked from a strip. Rare
// lengths are averaged singly into slots after the strips. Returning early leaves m_bAreaPhased
// false, and the other paths do the work.
void CAreaResolution::buildAreaPhases(std::int64_t spp) {
    m_bAreaPhased = false;
    m_areaPhases.clear();
    m_areaOffset.clear();
    m_areaDirect.clear();
    m_areaWork.clear();
    m_areaAcc.clear();
    if (m_nMaxRun > kSmallBlock) return;
    std::vector<std::int64_t> count(static_cast<std::size_t>(m_nMaxRun + 1), 0);
    std::vector<std::int64_t> first(static_cast<std::size_t>(m_nMaxRun + 1), m_nXIn);
    std::vector<std::int64_t> last(static_cast<std::size_t>(m_nMaxRun + 1), 0);
    for (std::int64_t k = 0; k < m_nXOut; ++k) {
        const auto len = static_cast<std::size_t>(m_runLen[static_cast<std::size_t>(k)]);
        const std::int64_t start = m_runStart[static_cast<std::size_t>(k)];
        ++count[len];
        first[len] = std::min(first[len], start);
        last[len] = std::max(last[len], start);
    }
    // A length earns a strip when enough outputs share it: at least 16, or a 64th of the line if
    // that is more. With 6400 outputs the threshold is 100.
    const std::int64_t bulk = std::max<std::int64_t>(16, m_nXOut / 64);
    const std::int64_t lineBytes = m_nXIn * spp;
    std::int64_t lenSum = 0;
    m_nMaxPhaseLen = 0;
    for (std::int64_t len = 1; len <= m_nMaxRun; ++len) {
        const auto l = static_cast<std::size_t>(len);
        if (count[l] < bulk) continue;
        // The byte range runs from the first to the last start in use, so the kernel does not read
        // beyond the last real run of that length. Strips lie one input line apart in the scratch
        // buffer.
        m_areaPhases.push_back(tagAREAPHASE{len, first[l] * spp, (last[l] + 1) * spp,
                                            lineBytes * static_cast<std::int64_t>(m_areaPhases.size())});
        lenSum += len;
        m_nMaxPhaseLen = std::max(m_nMaxPhaseLen, len);
    }
    // Many or long run lengths: the outputs are averaged one by one.
    if (m_areaPhases.empty() || m_areaPhases.size() > 4 || lenSum > 16 ||
        lineBytes * 5 + m_nXOut * spp + 8 > std::numeric_limits<std::int32_t>::max()) {
        m_areaPhases.clear();
        return;
    }
    m_nAreaScratch = lineBytes * static_cast<std::int64_t>(m_areaPhases.size());
    m_areaOffset.assign(static_cast<std::size_t>(m_nXOut), 0);
    for (std::int64_t k = 0; k < m_nXOut; ++k) {
        const std::int64_t len = m_runLen[static_cast<std::size_t>(k)];
        const std::int64_t start = m_runStart[static_cast<std::size_t>(k)];
        auto it = std::find_if(m_areaPhases.begin(), m_areaPhases.end(),
                               [len](const tagAREAPHASE& p) { return p.len == len; });
        if (it != m_areaPhases.end()) {
            // A strip is addressed by input position: with gray lines of 3000 bytes and lengths 2
            // and 3 in strips 0 and 1, a run of 3 starting at pixel 50 is found at 3050.
            m_areaOffset[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(it->offset + start * spp);
        } else {
            m_areaOffset[static_cast<std::size_t>(k)] =
                static_cast<std::int32_t>(m_nAreaScratch + static_cast<std::int64_t>(m_areaDirect.size()) * spp);
            // The slot just computed uses the list's size before this push, so entry i of
            // m_areaDirect owns slot i; both phased writers rely on that order.
            m_areaDirect.push_back(k);
        }
    }
    m_areaWork.assign(static_cast<std::size_t>(m_nAreaScratch + static_cast<std::int64_t>(m_areaDirect.size()) * spp + 8),
                      0);
    m_areaAcc.assign(static_cast<std::size_t>(lineBytes), 0);
    m_bAreaPhased = true;
}

// Makes a line from column sums, or from a single line standing in for them. The caller must keep
// the longest strip length times rows within kSmallBlock, or the 20-bit reciprocal is no longer
// exact.
template <class S>
void CAreaResolution::writePhased(const S* sums, std::int64_t rows, std::uint8_t* out) {
    const std::int64_t spp = m_nMode == MODE_COLOR ? 3 : 1;
    std::uint8_t* work = m_areaWork.data();
    std::uint32_t* acc = m_areaAcc.data();
    for (const tagAREAPHASE& p : m_areaPhases) {
        const std::int64_t n = p.to - p.from;
        const std::int64_t d = p.len * rows;
        const auto m = static_cast<std::uint32_t>(((std::int64_t(1) << kSmallShift) + d - 1) / d);
        // Adding p.from keeps strip positions equal to input positions, as the offsets in
        // m_areaOffset assume.
        std::uint8_t* dst = work + p.offset + p.from;
        const S* in = sums + p.from;
        switch (p.len) {
            case 1: runMeans<S, 1>(dst, in, n, spp, m); break;
            case 2: runMeans<S, 2>(dst, in, n, spp, m); break;
            case 3: runMeans<S, 3>(dst, in, n, spp, m); break;
            case 4: runMeans<S, 4>(dst, in, n, spp, m); break;
            default:
                // Longer runs build their sums by adding the line to itself, shifted one pixel at
                // a time, and scale once at the end.
                accStart<S>(acc, in, n);
                for (std::int64_t t = 1; t < p.len; ++t) accAdd<S>(acc, in + t * spp, n);
                accOut(dst, acc, n, m);
                break;
        }
    }
    // These lengths did not count towards m_nMaxPhaseLen, so their blocks may exceed kSmallBlock;
    // they use a 64-bit sum and a plain division.
    for (std::size_t i = 0; i < m_areaDirect.size(); ++i) {
        const auto k = static_cast<std::size_t>(m_areaDirect[i]);
        const S* run = sums + static_cast<std::int64_t>(m_runStart[k]) * spp;
        const std::int64_t len = m_runLen[k];
        for (std::int64_t c = 0; c < spp; ++c) {
            std::uint64_t a = 0;
            for (std::int64_t j = 0; j < len; ++j) a += run[j * spp + c];
            work[m_nAreaScratch + static_cast<std::int64_t>(i) * spp + c] =
                static_cast<std::uint8_t>(a / static_cast<std::uint64_t>(len * rows));
        }
    }
    gatherLine(out, work, m_areaOffset.data(), m_nXOut, spp);
}

// Does the same as writePhased but straight from the lines of a short run, so no column sums have
// to be written and read back.
void CAreaResolution::writePhasedRows(const std::uint8_t* const* lines, std::int64_t rows,
                                               std::uint8_t* out) {
    const std::int64_t spp = m_nMode == MODE_COLOR ? 3 : 1;
    std::uint8_t* work = m_areaWork.data();
    std::uint32_t* acc = m_areaAcc.data();
    for (const tagAREAPHASE& p : m_areaPhases) {
        const std::int64_t n = p.to - p.from;
        const std::int64_t d = p.len * rows;
        const auto m = static_cast<std::uint32_t>(((std::int64_t(1) << kSmallShift) + d - 1) / d);
        std::uint8_t* dst = work + p.offset + p.from;
        const std::uint8_t* from[kMaxPendingPtrs + 1] = {};
        for (std::int64_t r = 0; r < rows && r <= kMaxPendingPtrs; ++r) from[r] = lines[r] + p.from;
        // The kernel refuses runs longer than 4 samples before it writes anything, and the
        // accumulator then handles them.
        if (!AreaBlocks::runMeans(dst, from, static_cast<int>(rows), static_cast<int>(p.len), n, spp)) {
            accStart<std::uint8_t>(acc, lines[0] + p.from, n);
            // The first line skips t = 0 because accStart has already taken that sample.
            for (std::int64_t r = 0; r < rows; ++r)
                for (std::int64_t t = (r == 0 ? 1 : 0); t < p.len; ++t)
                    accAdd<std::uint8_t>(acc, lines[r] + p.from + t * spp, n);
            accOut(dst, acc, n, m);
        }
    }
    for (std::size_t i = 0; i < m_areaDirect.size(); ++i) {
        const auto k = static_cast<std::size_t>(m_areaDirect[i]);
        const std::int64_t from = static_cast<std::int64_t>(m_runStart[k]) * spp;
        const std::int64_t len = m_runLen[k];
        for (std::int64_t c = 0; c < spp; ++c)
            work[m_nAreaScratch + static_cast<std::int64_t>(i) * spp + c] = runMeanOfLines(lines, rows, from + c, len, spp);
    }
    gatherLine(out, work, m_areaOffset.data(), m_nXOut, spp);
}

// Moves remembered lines into the column sums, after which their memory is no longer needed.
// m_nPending stays as it is, since the lines still belong to the open run; the first one
// overwrites the sums only when no earlier line of the run is in them.
void CAreaResolution::foldPendingLines() {
    const std::int64_t n = m_nXIn * (m_nMode == MODE_COLOR ? 3 : 1);
    const std::int64_t inSums = m_nPending - m_nPendingPtrs;
    for (int i = 0; i < m_nPendingPtrs; ++i) AddReductLineData(m_pPending[i], inSums + i == 0, n);
    m_nPendingPtrs = 0;
}

// The start flag must be true for the first summed line of a run, otherwise the previous output
// line's sums leak into this one.
void CAreaResolution::AddReductLineData(const std::uint8_t* line, bool start, std::int64_t n) {
    switch (m_nSumBits) {
        case 16: start ? setColumns(m_colSum16.data(), line, n) : addColumns(m_colSum16.data(), line, n); break;
        case 32: start ? setColumns(m_colSum.data(), line, n) : addColumns(m_colSum.data(), line, n); break;
        default: start ? setColumns(m_colSumWide.data(), line, n) : addColumns(m_colSumWide.data(), line, n); break;
    }
}

template <class S>
void CAreaResolution::writeOutputLine(const S* sums, std::int64_t rows, std::uint8_t* out) {
    const bool colour = m_nMode == MODE_COLOR;
    if constexpr (sizeof(S) <= 4) {
        // The limit is checked per line because rows varies from one output line to the next: with
        // a longest strip length of 4, up to 16 lines qualify.
        if (m_bAreaPhased && m_nMaxPhaseLen * rows <= kSmallBlock) {
            writePhased(sums, rows, out);
            return;
        }
    }
    const std::uint64_t maxBlock = static_cast<std::uint64_t>(m_nMaxRun) * static_cast<std::uint64_t>(rows);
    const std::int32_t* start = m_runStart.data();
    const std::int32_t* len = m_runLen.data();
    // 64-bit sums go to the dividing form whatever the block size. Otherwise m_recip must already
    // hold the entries for this rows value.
    if (maxBlock > kRecipLimit || sizeof(S) == 8) {
        const auto r = static_cast<std::uint64_t>(rows);
        colour ? reduceRunsDivide<3>(out, sums, start, len, r, m_nXOut)
               : reduceRunsDivide<1>(out, sums, start, len, r, m_nXOut);
        return;
    }
    colour ? reduceRunsRecip<3>(out, sums, start, len, m_recip.data(), m_nXOut)
           : reduceRunsRecip<1>(out, sums, start, len, m_recip.data(), m_nXOut);
}

// Takes one input line and returns 1 when it completes an output line that was stored. Line
// pointers may be kept after the return, so the memory must stay valid until the run closes or
// foldPendingLines is called.
std::int64_t CAreaResolution::WriteReductLine(const std::uint8_t* line, std::uint8_t* out) {
    if (m_nYIndex >= m_nYIn) return 0;  // beyond the page: ignored
    const auto* t = reinterpret_cast<const std::uint64_t*>(m_YTable.GetPtr());
    const bool closes = t[m_nYIndex] != 0;
    ++m_nYIndex;
    const std::int64_t n = m_nXIn * (m_nMode == MODE_COLOR ? 3 : 1);
    const std::int64_t inSums = m_nPending - m_nPendingPtrs;

    // Lines of a run that lie in the current band are only remembered; a
    // short run is averaged straight from its lines when it closes. Lines
    // still pending at the end of a band are summed (foldPendingLines).
    // F x F blocks keep all F - 1 lines before the closing one.
    const int keep = m_nBlock == 4 ? 3 : 2;
    if (!closes) {
        // Once a run has a line in the sums, later ones are summed as well. With keep = 2, a run
        // of 5 remembers two lines, folds them when the third arrives, adds the fourth, and closes
        // on the fifth.
        if (inSums == 0 && m_nPendingPtrs < keep) {
            m_pPending[m_nPendingPtrs++] = line;
        } else {
            foldPendingLines();
            AddReductLineData(line, m_nPending == 0, n);
        }
        ++m_nPending;
        return 0;
    }
    // The closing line belongs to the block, so the divisor counts it. The paths below are tried
    // from the most specific to the most general.
    const std::int64_t rows = m_nPending + 1;
    if (inSums == 0 && m_nBlock != 0 && rows == m_nBlock) {
        if (out != nullptr) {
            m_pPending[m_nPendingPtrs] = line;
            writeBlockLine(out);
        }
        // The run is finished even when there was nowhere to store it; leaving it pending would
        // mix its lines into the next output.
        m_nPending = 0;
        m_nPendingPtrs = 0;
        return out != nullptr ? 1 : 0;
    }
    if (inSums == 0 && !m_thirds.empty() && rows <= 2) {
        if (out != nullptr) {
            m_pPending[m_nPendingPtrs] = line;
            writeThirdsLine(rows, out);
        }
        m_nPending = 0;
        m_nPendingPtrs = 0;
        return out != nullptr ? 1 : 0;
    }
    if (inSums == 0 && m_bAreaPhased && m_nMaxPhaseLen * rows <= kSmallBlock) {
        if (out != nullptr) {
            m_pPending[m_nPendingPtrs] = line;
            writePhasedRows(m_pPending, rows, out);
        }
        m_nPending = 0;
        m_nPendingPtrs = 0;
        return out != nullptr ? 1 : 0;
    }
    foldPendingLines();
    // A run of one line needs no sums: the line itself is passed on as if it were the column sums.
    const bool direct = m_nPending == 0;
    if (!direct) AddReductLineData(line, false, n);

    // Reciprocals of the block sizes, recomputed when the line count of the
    // block changes (a few distinct counts per page).
    if (rows != m_nRecipRows &&
        static_cast<std::uint64_t>(m_nMaxRun) * static_cast<std::uint64_t>(rows) <= kRecipLimit) {
        // The loop fills the table up to the longest run, so lookups by run length need no check.
        // Above kRecipLimit the table is left alone, and writeOutputLine divides instead.
        for (std::int64_t len = 1; len <= m_nMaxRun; ++len)
            m_recip[len] = reciprocal(static_cast<std::uint64_t>(len * rows));
        m_nRecipRows = rows;
    }
    if (out != nullptr) {
        if (direct) {
            writeOutputLine(line, rows, out);
        } else if (m_nSumBits == 16) {
            writeOutputLine(m_colSum16.data(), rows, out);
        } else if (m_nSumBits == 32) {
            writeOutputLine(m_colSum.data(), rows, out);
        } else {
            writeOutputLine(m_colSumWide.data(), rows, out);
        }
    }
    m_nPending = 0;
    return out != nullptr ? 1 : 0;
}

// Converts one band and returns the number of lines made. The line index and an open run carry
// over to the next call, so bands must come in page order after StartConvert.
std::int64_t CAreaResolution::convertBand(const std::uint8_t* src, std::int64_t sync, std::int64_t height,
                                         std::uint8_t* out, std::int64_t lines) {
    const std::int64_t spp = m_nMode == MODE_COLOR ? 3 : 1;
    const std::int64_t outSync = m_nXOut * spp;
    std::int64_t made = 0;
    // A reduced height uses area averaging in both directions. Equal or enlarged heights stretch
    // each line on its own and repeat it, whatever happens to the width.
    if (m_nYOut < m_nYIn) {
        for (std::int64_t y = 0; y < height; ++y) {
            // When the output is full the input lines are still passed on with a null target, so
            // the line index and runs keep moving.
            std::uint8_t* target = made < lines ? out + made * outSync : nullptr;
            made += WriteReductLine(src + y * sync, target);
        }
        foldPendingLines();  // the band's memory goes with it
        return made;
    }
    const auto* t = reinterpret_cast<const std::uint64_t*>(m_YTable.GetPtr());
    const auto* xt = reinterpret_cast<const std::uint64_t*>(m_XTable.GetPtr());
    for (std::int64_t y = 0; y < height; ++y) {
        // Lines beyond the page get a count of 0 and are skipped, which also keeps the table read
        // in range.
        const std::uint64_t rep = m_nYIndex < m_nYIn ? t[m_nYIndex] : 0;
        ++m_nYIndex;
        if (rep == 0) continue;
        if (made + static_cast<std::int64_t>(rep) > lines) break;  // cannot happen: sized from the table
        std::uint8_t* line = out + made * outSync;
        // A line the stretch cannot make (too narrow for its rule) is 0.
        if (m_pStretch->StretchDataProc(line, static_cast<long>(m_nXOut), src + y * sync, static_cast<long>(m_nXIn),
                                        xt) != 0)
            std::memset(line, 0, static_cast<std::size_t>(outSync));
        // The stretch runs once per input line; the remaining rep - 1 lines are copies of its
        // result.
        for (std::uint64_t r = 1; r < rep; ++r)
            std::memcpy(line + r * outSync, line, static_cast<std::size_t>(outSync));
        made += static_cast<std::int64_t>(rep);
    }
    return made;
}

}  // namespace Kez::Morvi
