// The colour-gap corrector's engine: tables, rings and the line steps.
#include "KezIp/ColorGap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KezIp/Img.h"
#include "KezIp/KernelClones.h"

namespace {

constexpr std::int64_t kNoFlag = -1;

// Bit 4 parts the codes, 0-15 chromatic and 16-31 achromatic. Code 31, which classOf in
// ColorGapTables.cpp gives to coloured pixels outside its groups, has the bit too and so is
// treated as achromatic here.
bool achromatic(std::uint8_t code) { return (code & 16) != 0; }

// Packs the top five bits of each byte, first byte highest, the layout colourOfIndex unpacks.
// Bytes 200, 100, 50 give 25 << 10 | 12 << 5 | 6 = 25990; the largest index, 32767, is the map's
// last entry.
std::uint32_t classIndex(const std::uint8_t* px) {
    return static_cast<std::uint32_t>(px[0] >> 3) << 10 | static_cast<std::uint32_t>(px[1] >> 3) << 5 |
           static_cast<std::uint32_t>(px[2] >> 3);
}

// The class-map indexes of a line's pixels, in a loop the compiler
// vectorises (the lookups themselves cannot be).
KEZ_KERNEL_CLONES void classIndexes(std::uint16_t* out, const std::uint8_t* line, std::int64_t width) {
    for (std::int64_t x = 0; x < width; ++x)
        out[x] = static_cast<std::uint16_t>((line[3 * x] >> 3) << 10 | (line[3 * x + 1] >> 3) << 5 | line[3 * x + 2] >> 3);
}

// The classes of those indexes: one lookup each, unrolled.
void lookUpClasses(std::uint8_t* out, const std::uint8_t* map, const std::uint16_t* index, std::int64_t width) {
#pragma GCC unroll 8
    for (std::int64_t x = 0; x < width; ++x) out[x] = map[index[x]];
}

const std::uint8_t* lineOf(const tagKEZIMAGEINFO* d, std::int64_t y, std::int64_t pitch) {
    return static_cast<const std::uint8_t*>(d->lpImage) + y * pitch;
}

std::uint8_t* lineOf(tagKEZIMAGEINFO* d, std::int64_t y, std::int64_t pitch) {
    return static_cast<std::uint8_t*>(d->lpImage) + y * pitch;
}

}  // namespace

struct CKezColorGap::Rings {
    std::unique_ptr<CImg> m_BuffImg;
    std::unique_ptr<CImg> m_ColorGapMap;
};

CKezColorGap::CKezColorGap() = default;
CKezColorGap::~CKezColorGap() { Destroy(); }

// Also the first step of Initialize and its way out after a failed allocation. The two ring
// pointers lead into the images of m_rings, so they are dropped together with them.
void CKezColorGap::Destroy() {
    pByteTable.reset();
    pJudgeTable.reset();
    m_rings.reset();
    m_pixelRing = m_flagRing = nullptr;
    m_btColorDat = {};
    m_StartY = {};
    m_classIndex = {};
    m_lineClass = {};
    for (FlagSpan& f : m_flagSpan) f = {0, kNoFlag};
    numLine = 0;
}

std::uint8_t* CKezColorGap::flags(std::int64_t row) const { return m_flagRing + ring(row) * m_width; }

std::uint8_t* CKezColorGap::pixels(std::int64_t row) const { return m_pixelRing + ring(row) * m_pitch; }

// Zeroing the span is enough, because CheckDoubt widens it with each mark and SideCheck sets flags
// only between marked columns.
void CKezColorGap::ClearFlags(std::int64_t row) {
    FlagSpan& span = m_flagSpan[ring(row)];
    if (span.lo <= span.hi) std::memset(flags(row) + span.lo, 0, static_cast<std::size_t>(span.hi - span.lo + 1));
    span = {m_width, kNoFlag};
}

void CKezColorGap::BuildColorGapTable(std::int32_t resolution, const tagGAPPARAM* param) {
    // A band's set (the usual case) has its map built once for the process.
    const std::uint8_t* kept = nullptr;
    // A resolution below 1 takes the default map even when a parameter set is given; a set with
    // another size field counts as none.
    if (resolution < 1)
        kept = ByteColorMap.data();
    else if (param == nullptr || param->dwGapParamSize != static_cast<std::int32_t>(kGapParamSize))
        kept = ColorGapBandMap(ColorGapBandOf(resolution));
    else
        kept = ColorGapParamMap(*param);
    // Null means the set equals no band's, and the map is built below. A kept map is shared, so it
    // is copied: LoadTable may reorder the result in place.
    if (kept != nullptr) {
        std::memcpy(pByteTable.get(), kept, kColorGapMapSize);
        return;
    }
    CBuildDefColorGapMap builder;
    builder.Init(resolution, param);
    if (!builder.OutputTable(pByteTable.get(), kColorGapMapSize))
        std::memcpy(pByteTable.get(), ByteColorMap.data(), kColorGapMapSize);
}

void CKezColorGap::LoadTable(const tagKEZIMAGEINFO* src, const COLORGAPINFO& info) {
    // A parameter set wins over the caller's map, and a map of another size is passed over without
    // an error.
    if (info.pGapParam == nullptr && info.pByteTable != nullptr && info.ulByteTableSize == kColorGapMapSize) {
        // A caller's map is taken as it stands, never rearranged.
        std::memcpy(pByteTable.get(), info.pByteTable, kColorGapMapSize);
    } else {
        // The clamp keeps the narrowing from wrapping: a huge value stays in the top band, a
        // negative one stays below 1.
        const std::int64_t res = src->lYResolution;
        BuildColorGapTable(static_cast<std::int32_t>(std::clamp<std::int64_t>(res, -1, INT32_MAX)), info.pGapParam);
        if (info.ulSize > 152 && info.ulLightOrder != 0)
            CorrectTableinLightOrder(pByteTable.get(), kColorGapMapSize, info.ulLightOrder);
    }
    const bool own = info.pJudgeTable != nullptr && info.ulJudgeTableSize == kColorGapJudgeSize;
    std::memcpy(pJudgeTable.get(), own ? info.pJudgeTable : ColorGapBoolMap.data(), kColorGapJudgeSize);
    // Search may pass over eight columns at once only if no pair of achromatic classes is marked.
    // The built-in table marks none, but a caller's may, so all 16 by 16 pairs are tested.
    m_quietAchromatic = true;
    for (std::uint32_t prev = 16; prev < 32; ++prev)
        for (std::uint32_t cur = 16; cur < 32; ++cur) m_quietAchromatic &= pJudgeTable[prev << 5 | cur] == 0;
}

bool CKezColorGap::Initialize(const tagKEZIMAGEINFO* src, const COLORGAPINFO* rec) {
    Destroy();
    // Fields past the caller's ulSize stay zero, so a short record means no parameter set, no
    // tables and channel order 0.
    COLORGAPINFO info{};
    std::memcpy(&info, rec, std::min<std::uint32_t>(rec->ulSize, kColorGapInfoSize));
    m_width = src->lWidth;
    m_pitch = src->lSync;
    try {
        pByteTable.reset(new std::uint8_t[kColorGapMapSize]());
        pJudgeTable.reset(new std::uint8_t[kColorGapJudgeSize]());
        LoadTable(src, info);
        CImg::tagIMGSET pix{nullptr, m_width, kRing, m_pitch, src->lXResolution, src->lYResolution, 24, 0};
        m_rings = std::make_unique<Rings>();
        m_rings->m_BuffImg.reset(CImg::Create(pix));
        CImg::tagIMGSET flag{nullptr, m_width, kRing, m_width, src->lXResolution, src->lYResolution, 8, 0};
        m_rings->m_ColorGapMap.reset(CImg::Create(flag));
        m_btColorDat.assign(static_cast<std::size_t>(m_width), 0);
        m_StartY.assign(static_cast<std::size_t>(m_width), -1);
        m_classIndex.assign(static_cast<std::size_t>(m_width), 0);
        m_lineClass.assign(static_cast<std::size_t>(m_width), 0);
    } catch (const std::bad_alloc&) {
        Destroy();
        return false;
    }
    if (!m_rings->m_BuffImg || !m_rings->m_ColorGapMap) {
        Destroy();
        return false;
    }
    m_pixelRing = m_rings->m_BuffImg->img();
    m_flagRing = m_rings->m_ColorGapMap->img();
    std::memset(m_pixelRing, 0, static_cast<std::size_t>(kRing * m_pitch));
    std::memset(m_flagRing, 0, static_cast<std::size_t>(kRing * m_width));
    // Destroy leaves lo at 0, which std::min in CheckDoubt could not raise; from m_width the first
    // mark sets both ends.
    for (FlagSpan& f : m_flagSpan) f = {m_width, kNoFlag};
    numLine = 0;
    return true;
}

void CKezColorGap::Seed(const std::uint8_t* line) {
    for (std::int64_t x = 0; x < m_width; ++x) {
        m_btColorDat[static_cast<std::size_t>(x)] = pByteTable[classIndex(line + 3 * x)];
        m_StartY[static_cast<std::size_t>(x)] = -1;
    }
}

void CKezColorGap::FirstProcess(const tagKEZIMAGEINFO* src) {
    const auto* line0 = lineOf(src, 0, m_pitch);
    Seed(line0);
    std::memcpy(pixels(0), line0, static_cast<std::size_t>(m_pitch));
    numLine = 1;
}

// Marks from ring row `start` to line `row`, both included. The wrapped difference is exact
// because a run spans at most 12 lines: start 14 and row 18 give ring(4) + 1 = 5 rows, namely 14,
// 15, 0, 1 and 2.
void CKezColorGap::CheckDoubt(std::int64_t x, std::int64_t start, std::int64_t row) {
    const std::int64_t n = ring(row - start) + 1;
    for (std::int64_t k = 0; k < n; ++k) {
        flags(start + k)[x] = 1;
        FlagSpan& span = m_flagSpan[ring(start + k)];
        span.lo = std::min(span.lo, x);
        span.hi = std::max(span.hi, x);
    }
}

void CKezColorGap::SearchColumn(std::int64_t x, std::uint8_t cur, std::int64_t s) {
    std::uint8_t& prevClass = m_btColorDat[static_cast<std::size_t>(x)];
    std::int8_t& start = m_StartY[static_cast<std::size_t>(x)];
    const std::uint8_t prev = prevClass;
    prevClass = cur;
    if (pJudgeTable[prev << 5 | cur] == 0) {
        start = -1;
    } else if (achromatic(cur)) {
        if (start >= 0) {
            CheckDoubt(x, start, s);
            start = -1;
        }
    } else if (start == ring(s - 12)) {
        // The run has lasted 12 lines: mark it and go on from here.
        CheckDoubt(x, start, s);
        start = static_cast<std::int8_t>(ring(s));
    } else if (achromatic(prev) && start < 0) {
        // A marked change between two chromatic classes keeps an open run alive but does not start
        // one.
        start = static_cast<std::int8_t>(ring(s - 1));
    }
}

void CKezColorGap::Search(std::int64_t s, const std::uint8_t* line) {
    // The ring row still holds the flags of line s - 16, so it is cleared before any column marks
    // it. While line s is handled, rows s - 14 to s are in use, 15 of the 16.
    ClearFlags(s);
    const std::uint8_t* const map = pByteTable.get();
    std::uint16_t* const index = m_classIndex.data();
    std::uint8_t* const cur = m_lineClass.data();
    classIndexes(index, line, m_width);
    lookUpClasses(cur, map, index, m_width);
    std::int64_t x = 0;
    if (m_quietAchromatic) {
        // Eight columns at a time while the pixels above and here are all
        // achromatic: no change between them is suspicious, so each only
        // takes its new class and ends any run.
        constexpr std::uint64_t kAchromatic = 0x1010101010101010ull;
        constexpr std::uint64_t kNoRuns = ~std::uint64_t{0};
        std::uint8_t* const prev = m_btColorDat.data();
        for (; x + 8 <= m_width; x += 8) {
            std::uint64_t now = 0, above = 0;
            std::memcpy(&now, cur + x, 8);
            std::memcpy(&above, prev + x, 8);
            if ((now & above & kAchromatic) == kAchromatic) {
                std::memcpy(prev + x, &now, 8);
                std::memcpy(m_StartY.data() + x, &kNoRuns, 8);
            } else {
                for (std::int64_t k = x; k < x + 8; ++k) SearchColumn(k, cur[k], s);
            }
        }
    }
    for (; x < m_width; ++x) SearchColumn(x, cur[x], s);
}

// `s` tells whether a run of marks is open at column i. Example in 12 columns with marks at 1, 3,
// 4 and 7: at 1 the gap at 2 is filled and the run opens, 5 and 6 close it, and 7 stands alone and
// is cleared, leaving 1 to 4.
void CKezColorGap::SideCheck(std::int64_t row) {
    // Over a row without flags the pass changes nothing; before the span
    // it steps pixel by pixel through zeros, so it may start at the span;
    // past the span, with no run open, it would only step through zeros.
    const FlagSpan span = m_flagSpan[ring(row)];
    if (span.lo > span.hi) return;
    std::uint8_t* const r = flags(row);
    const std::int64_t W = m_width;
    bool s = W > 0 && r[0] != 0;
    std::int64_t i = std::max<std::int64_t>(1, span.lo);
    while (i < W - 1) {
        if (!s && i > span.hi + 1) return;
        const bool set = r[i] != 0;
        if (set == s) {
            i += 1;
        } else if (s) {
            if (r[i + 1] != 0)
                r[i] = 1;  // a one-pixel gap is filled
            else
                s = false;
            i += 2;
        } else if (r[i + 1] != 0) {
            s = true;
            i += 2;
        } else {
            // Here i is W - 2, so r[i + 2] would lie past the row.
            if (i >= W - 2) {
                r[i] = 0;
                break;
            }
            if (r[i + 2] != 0) {
                r[i + 1] = 1;
                s = true;
            } else {
                r[i] = 0;  // an isolated mark is removed
            }
            i += 3;
        }
    }
    // The loop stops short of the last column; a mark there stays only as part of an open run.
    if (!s && W > 0) r[W - 1] = 0;
}

void CKezColorGap::Correct(std::int64_t row, std::uint8_t* line) {
    // Only where one of the three rows may hold a flag.
    const FlagSpan& a = m_flagSpan[ring(row - 1)];
    const FlagSpan& b = m_flagSpan[ring(row)];
    const FlagSpan& d = m_flagSpan[ring(row + 1)];
    const std::int64_t lo = std::min({a.lo, b.lo, d.lo}), hi = std::max({a.hi, b.hi, d.hi});
    const std::uint8_t* const up = flags(row - 1);
    const std::uint8_t* const at = flags(row);
    const std::uint8_t* const down = flags(row + 1);
    for (std::int64_t x = lo; x <= hi; ++x) {
        if ((up[x] | at[x] | down[x]) == 0) continue;
        std::uint8_t* px = line + 3 * x;
        // Bytes 200, 100, 60 give 460 >> 2 = 115; the largest sum, 1020, gives 255 and fits the
        // byte.
        const auto g = static_cast<std::uint8_t>((px[0] + 2 * px[1] + px[2]) >> 2);
        px[0] = px[1] = px[2] = g;
    }
}

void CKezColorGap::SideCheckLast() {
    const std::int64_t N = numLine;
    // The main loops have cleaned rows up to N - 13, so 12 are left, rows 8 to 19 for N = 20.
    // Below 13 lines none has been cleaned yet.
    for (std::int64_t y = N >= kColorGapDelay ? N - 12 : 0; y < N; ++y) SideCheck(y);
}

template <class Emit>
void CKezColorGap::Finish(Emit&& emit) {
    SideCheckLast();
    // Correct on the last line reads this row as its lower neighbour, and it may still hold flags
    // of line numLine - 16.
    ClearFlags(numLine);
    for (std::int64_t y = std::max<std::int64_t>(0, numLine - kColorGapDelay); y < numLine; ++y) emit(y);
}

void CKezColorGap::Process(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src, bool first) {
    const std::int64_t height = src->lHeight;
    std::int64_t written = 0;
    for (std::int64_t i = first ? 1 : 0; i < height; ++i) {
        const std::int64_t k = numLine;
        std::uint8_t* const row = pixels(k);
        // The line goes into the ring before any output. As `written` never passes i, a
        // destination starting at the source's own buffer overwrites only lines already taken in.
        std::memcpy(row, lineOf(src, i, m_pitch), static_cast<std::size_t>(m_pitch));
        Search(k, row);
        // Line k marks back to row k - 12 at the furthest, so that row is final now and can be
        // cleaned. Line k - 13 needs it as its lower neighbour, hence the order Search, SideCheck,
        // Correct.
        if (k >= 12) SideCheck(k - 12);
        if (k >= kColorGapDelay) {
            std::uint8_t* const done = pixels(k - kColorGapDelay);
            Correct(k - kColorGapDelay, done);
            std::memcpy(lineOf(dst, written++, m_pitch), done, static_cast<std::size_t>(m_pitch));
        }
        ++numLine;
    }
    // A first strip of 20 lines gives 7 here, for k = 13 to 19; ProcessLast appends from this
    // count on.
    dst->lHeight = written;
}

void CKezColorGap::ProcessLast(tagKEZIMAGEINFO* dst) {
    Finish([&](std::int64_t y) {
        Correct(y, pixels(y));
        std::memcpy(lineOf(dst, dst->lHeight, m_pitch), pixels(y), static_cast<std::size_t>(m_pitch));
        ++dst->lHeight;
    });
}

bool CKezColorGap::PageProcess(tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    if (dst != src && (dst->lHeight != src->lHeight || dst->lWidth != src->lWidth)) return false;
    const std::int64_t H = src->lHeight;
    const std::int64_t dPitch = dst->lSync;
    Seed(lineOf(src, 0, m_pitch));
    for (std::int64_t k = 1; k <= 12; ++k) Search(k, lineOf(src, k, m_pitch));
    SideCheck(0);
    if (dst->lpImage != src->lpImage) {
        const auto bytes = static_cast<std::size_t>(std::min(m_pitch, dPitch));
        for (std::int64_t y = 0; y < H; ++y) std::memmove(lineOf(dst, y, dPitch), lineOf(src, y, m_pitch), bytes);
    }
    // Correction trails the search by 13 lines, so when both images share a buffer the search
    // still reads uncorrected pixels.
    for (std::int64_t k = 13; k < H; ++k) {
        Search(k, lineOf(src, k, m_pitch));
        SideCheck(k - 12);
        Correct(k - kColorGapDelay, lineOf(dst, k - kColorGapDelay, dPitch));
    }
    // Finish takes the page's end from numLine: the loop has corrected up to line H - 14, and
    // lines H - 13 to H - 1 remain.
    numLine = H;
    Finish([&](std::int64_t y) { Correct(y, lineOf(dst, y, dPitch)); });
    return true;
}
