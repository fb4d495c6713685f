#include "MorviZeddik/CollectArray.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "KezIp/KernelClones.h"
#include "MorviZeddik/PageRows.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/StageRecord.h"

namespace Kez::Morvi::Brenik {

namespace {

constexpr std::int32_t kGroups600 = 1728;
constexpr std::int32_t kGroups300 = 864;
constexpr std::int32_t kOut600 = 5104;
constexpr std::int32_t kOut300 = 2552;

// Positions of segments A, B, C inside a group.
struct Segments {
    int size, a, b, c;
};
constexpr Segments kSimplex{3, 0, 1, 2};
constexpr Segments kFront{6, 2, 4, 5};
constexpr Segments kBack{6, 3, 0, 1};

struct LayoutTables {
    std::array<std::uint16_t, kOut600> simplex, front, back;
    CollectLayout layout;
};

// B of groups skip.., A of all groups, C of groups ..cCount - 1.
void buildOrder(std::uint16_t* t, std::int32_t groups, std::int32_t skip, std::int32_t cCount, Segments s) {
    std::int32_t k = 0;
    for (std::int32_t g = skip; g < groups; ++g) t[k++] = static_cast<std::uint16_t>(g * s.size + s.b);
    for (std::int32_t g = 0; g < groups; ++g) t[k++] = static_cast<std::uint16_t>(g * s.size + s.a);
    for (std::int32_t g = 0; g < cCount; ++g) t[k++] = static_cast<std::uint16_t>(g * s.size + s.c);
}

const LayoutTables* buildTables() {
    static LayoutTables tables[4];  // 600 mode 0, 600 mode 1, 300 mode 0, 300 mode 1
    for (int k = 0; k < 4; ++k) {
        const bool low = k >= 2;
        const int mode = k & 1;
        const std::int32_t groups = low ? kGroups300 : kGroups600;
        const std::int32_t out = low ? kOut300 : kOut600;
        const std::int32_t dummy = 3 * groups - out;
        // Mode 0 drops the first B samples and the last C samples, mode 1
        // only C samples.
        const std::int32_t skip = mode == 0 ? (low ? 13 : 26) : 0;
        const std::int32_t cCount = groups - (dummy - skip);
        LayoutTables& t = tables[k];
        buildOrder(t.simplex.data(), groups, skip, cCount, kSimplex);
        buildOrder(t.front.data(), groups, skip, cCount, kFront);
        buildOrder(t.back.data(), groups, skip, cCount, kBack);
        auto runs = [&](Segments g, CollectLayout::Run* r) {
            r[0] = {skip * g.size + g.b, g.size, groups - skip};
            r[1] = {g.a, g.size, groups};
            r[2] = {g.c, g.size, cCount};
        };
        t.layout = {groups, out, dummy, t.simplex.data(), t.front.data(), t.back.data(), {}, {}, {}};
        runs(kSimplex, t.layout.simplexRuns);
        runs(kFront, t.layout.frontRuns);
        runs(kBack, t.layout.backRuns);
    }
    return tables;
}

const CollectLayout* layoutAt(bool low, int mode) {
    static const LayoutTables* tables = buildTables();
    if (mode != 0 && mode != 1) return nullptr;
    return &tables[(low ? 2 : 0) + mode].layout;
}

inline std::uint16_t sample8(const std::uint8_t* src, std::uint32_t k) { return src[k]; }

inline std::uint16_t sample12(const std::uint8_t* src, std::uint32_t k) {
    const std::uint8_t* t = src + (k >> 1) * 3;
    return (k & 1) == 0 ? static_cast<std::uint16_t>(t[0] | (t[1] & 0x0F) << 8)
                        : static_cast<std::uint16_t>(t[1] >> 4 | t[2] << 4);
}

// A line already widened into 16-bit words.
inline std::uint16_t sampleWord(const std::uint8_t* src, std::uint32_t k) {
    std::uint16_t v;
    std::memcpy(&v, src + 2 * static_cast<std::size_t>(k), 2);
    return v;
}

// One page's line of widened samples, reused for every line.
struct WideLine {
    explicit WideLine(std::int64_t count) : words(new (std::nothrow) std::uint16_t[static_cast<std::size_t>(count)]) {}
    std::unique_ptr<std::uint16_t[]> words;
};

// Bytes holding `count` packed 12-bit samples.
constexpr std::int64_t packed12Bytes(std::int64_t count) { return (count + 1) / 2 * 3; }

// One run of 8-bit samples, every `step`th byte from `from` on, forwards
// or (from the run's last sample) backwards. The layouts' steps, 3 and 6,
// are spelt out so that the compiler can vectorise the strided loads, and
// the loop is a kernel clone.
template <std::int64_t Step>
inline void gatherStep(std::uint8_t* dst, const std::uint8_t* from, std::int32_t n) {
    for (std::int32_t k = 0; k < n; ++k) dst[k] = from[Step * k];
}

KEZ_KERNEL_CLONES void gatherRun8(std::uint8_t* dst, const std::uint8_t* from, std::int64_t step, std::int32_t n) {
    switch (step) {
    case 3: return gatherStep<3>(dst, from, n);
    case 6: return gatherStep<6>(dst, from, n);
    case -3: return gatherStep<-3>(dst, from, n);
    case -6: return gatherStep<-6>(dst, from, n);
    default:
        for (std::int32_t k = 0; k < n; ++k) dst[k] = from[step * k];
    }
}

// The order's runs one after the other (strided copies), or all of it
// backwards.
template <class Out, std::uint16_t (*Sample)(const std::uint8_t*, std::uint32_t)>
void gatherRuns(Out* dst, const std::uint8_t* src, const CollectLayout::Run* runs, bool backwards) {
    if constexpr (std::is_same_v<Out, std::uint8_t> && Sample == &sample8) {
        for (int i = 0; i < 3; ++i) {
            const CollectLayout::Run& run = runs[backwards ? 2 - i : i];
            const std::int64_t last = run.start + run.step * (std::int64_t{run.count} - 1);
            if (run.count > 0) gatherRun8(dst, src + (backwards ? last : run.start), backwards ? -run.step : run.step, run.count);
            dst += run.count;
        }
        return;
    }
    if (!backwards) {
        for (int r = 0; r < 3; ++r) {
            const std::uint32_t start = static_cast<std::uint32_t>(runs[r].start), step = static_cast<std::uint32_t>(runs[r].step);
            const std::int32_t n = runs[r].count;
            for (std::int32_t k = 0; k < n; ++k) dst[k] = static_cast<Out>(Sample(src, start + step * static_cast<std::uint32_t>(k)));
            dst += n;
        }
        return;
    }
    for (int r = 2; r >= 0; --r) {
        const std::int32_t n = runs[r].count;
        const std::uint32_t step = static_cast<std::uint32_t>(runs[r].step);
        const std::uint32_t last = static_cast<std::uint32_t>(runs[r].start) + step * static_cast<std::uint32_t>(n - 1);
        for (std::int32_t k = 0; k < n; ++k) dst[k] = static_cast<Out>(Sample(src, last - step * static_cast<std::uint32_t>(k)));
        dst += n;
    }
}

// One collected line: the order laid down from the last position towards 0
// (position i holds order[out - 1 - i]), then its first `mirror` positions
// mirrored. Writes positions 0 to max(mirror, out) - 1; positions past the
// order within the mirror read as 0. A full mirror is the order itself and
// none the order backwards: both are copied run by run.
template <class Out, std::uint16_t (*Sample)(const std::uint8_t*, std::uint32_t)>
void placeLine(Out* dst, const std::uint8_t* src, const std::uint16_t* order, const CollectLayout::Run* runs,
               std::int64_t out, std::int64_t mirror) {
    if (mirror < 0) mirror = 0;
    if (mirror == out || mirror == 0) {
        gatherRuns<Out, Sample>(dst, src, runs, mirror == 0);
        return;
    }
    const std::int64_t zeros = std::max<std::int64_t>(0, mirror - out);
    std::fill(dst, dst + zeros, Out{0});
    const std::int64_t first = out - mirror;  // order index at position `zeros`
    for (std::int64_t i = zeros; i < mirror; ++i) dst[i] = static_cast<Out>(Sample(src, order[first + i]));
    for (std::int64_t i = mirror; i < out; ++i) dst[i] = static_cast<Out>(Sample(src, order[out - 1 - i]));
}

// The bytes of a row past what placeLine wrote are cleared (output images
// are made without clearing).
void clearTail(void* row, std::int64_t written, std::int64_t sync) {
    if (written < sync) std::memset(static_cast<std::uint8_t*>(row) + written, 0, static_cast<std::size_t>(sync - written));
}

// One 8-bit row gathered into the page's row `dst` of `sync` bytes; without
// a layout the row stays zero.
void collectRow8(std::uint8_t* dst, const std::uint8_t* src, const CollectLayout* l, std::int64_t width,
                 std::int64_t sync) {
    std::int64_t written = 0;
    if (l != nullptr) {
        placeLine<std::uint8_t, sample8>(dst, src, l->simplex, l->simplexRuns, l->out, width);
        written = l->out;
    }
    clearTail(dst, written, sync);
}

// One two-sided 8-bit line into the front's and the back's rows of `sync`
// bytes; without a layout both stay zero.
void collectRows8(std::uint8_t* front, std::uint8_t* back, const std::uint8_t* src, const CollectLayout* l,
                  std::int64_t width, std::int64_t sync) {
    std::int64_t written = 0;
    if (l != nullptr) {
        placeLine<std::uint8_t, sample8>(front, src, l->front, l->frontRuns, l->out, width);
        placeLine<std::uint8_t, sample8>(back, src, l->back, l->backRuns, l->out, 0);
        written = l->out;
    }
    clearTail(front, written, sync);
    clearTail(back, written, sync);
}

// Stored rows a line of the page takes: its planes in line order.
std::int64_t rowsPerLine(const Kez::tagIMAGEINFO& d) { return d.ulRGBOrder == Kez::LINE_ORDER ? d.lSpp : 1; }

// The page a list of 8-bit bands would join into (no buffer), when every
// band is exactly its rows of lines at least `need` bytes long, so that the
// joined page's rows are the bands' rows one after the other; false when
// they are not, or the bands are no 8-bit page.
bool bandsPage(const CImgList& bands, std::int64_t need, Kez::tagIMAGEINFO& page) {
    page = bands.runningInfo();
    page.lpImage = nullptr;
    page.tImageSize = CImg::calcSize(page.lSync, page.lHeight, page.lSpp, page.ulRGBOrder);
    if (page.lBps != 8 || page.tImageSize == 0) return false;
    const std::int64_t rpl = rowsPerLine(page);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Kez::tagIMAGEINFO& b = bands.at(i).info();
        if (b.ulRGBOrder != page.ulRGBOrder || !pageHoldsRows(b) || !holdsRows(b, need, rpl) ||
            b.tImageSize != CImg::calcSize(b.lSync, b.lHeight, b.lSpp, b.ulRGBOrder))
            return false;
    }
    return true;
}

tagRTN create(CImg& out, Kez::tagIMAGEINFO d) {
    d.lpImage = nullptr;
    if (!out.createImgForOverwrite(d)) return RTN_PAR;
    return out.isNull() ? RTN_NOMEM : RTN_OK;
}

bool badMode(const tagCOLLECTARRAYINFO& info) { return info.nSensorMode != 0 && info.nSensorMode != 1; }

// The sensor layout and the page of raw 8-bit bands whose lines each hold
// `sides` sides' samples, for the collections that take bands where they
// lie; false when this model or these bands cannot be collected so.
bool bandsLayout(const CImgList& bands, const tagCOLLECTARRAYINFO& info, int sides, const CollectLayout*& l,
                 Kez::tagIMAGEINFO& page) {
    if (bands.empty() || modelProfile().rawCollection == RawCollection::WidenInOrder || badMode(info)) return false;
    l = collectLayout8(bands.runningInfo().lXResolution, info.nSensorMode);
    const std::int64_t need = l != nullptr ? 3 * sides * static_cast<std::int64_t>(l->groups) : 0;
    return bandsPage(bands, need, page);
}


// Widening in order for a model whose sensor delivers ordered 8-bit samples:
// each byte one 16-bit sample of the same value, in pixel or planar order;
// a two-sided line holds the front in its left half, the back in its right
// half, neither mirrored. Other depths are refused rather than widened byte
// by byte (such a sensor sends none), and so is a two-sided line of an odd
// width, which has no halves.
tagRTN widenInOrder(CImg& img, CImg* back, const tagCOLLECTARRAYINFO& info) {
    const Kez::tagIMAGEINFO& in = img.info();
    if (in.lBps != 8 || (back != nullptr && in.lWidth % 2 != 0) || !pageHoldsRows(in)) return RTN_PAR;
    const std::int64_t rpl = rowsPerLine(in);
    const std::int64_t perRow = in.ulRGBOrder == Kez::LINE_ORDER ? in.lWidth : in.lWidth * in.lSpp;
    if (!holdsRows(in, perRow, rpl)) return RTN_PAR;
    const std::int64_t sides = back != nullptr ? 2 : 1;
    const std::int64_t width = in.lWidth / sides;
    if (info.lWidth <= 0 || info.lWidth > width) return RTN_PAR;
    const std::int64_t samples = perRow / in.lWidth * width;  // per output row
    Kez::tagIMAGEINFO d = in;
    d.lBps = 16;
    d.lWidth = width;
    d.lSync = 2 * samples;
    d.tImageSize = static_cast<std::uint64_t>(d.lSync * in.lHeight * rpl);
    CImg front, other;
    if (const tagRTN r = create(front, d); r != RTN_OK) return r;
    if (back != nullptr)
        if (const tagRTN r = create(other, d); r != RTN_OK) return r;
    for (std::int64_t row = 0; row < in.lHeight * rpl; ++row) {
        const std::uint8_t* s = rowAt(in, row);
        auto* f = reinterpret_cast<std::uint16_t*>(rowAt(front.info(), row));
        for (std::int64_t i = 0; i < samples; ++i) f[i] = s[i];
        if (back != nullptr) {
            auto* b = reinterpret_cast<std::uint16_t*>(rowAt(other.info(), row));
            for (std::int64_t i = 0; i < samples; ++i) b[i] = s[samples + i];
        }
    }
    img.attachImg(front);
    static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = info.lWidth;
    if (back != nullptr) {
        back->attachImg(other);
        static_cast<Kez::tagIMAGEINFO*>(*back)->lWidth = info.lWidth;
    }
    return RTN_OK;
}

}  // namespace

const CollectLayout* collectLayout8(std::int64_t resolution, int mode) {
    if (resolution == 600) return layoutAt(false, mode);
    if (resolution == 300) return layoutAt(true, mode);
    return nullptr;
}

const CollectLayout* collectLayout12(std::int64_t resolution, int mode) { return layoutAt(resolution == 300, mode); }

void CCollectArray::ArrayCollection(const std::uint8_t* src, std::uint8_t* dst, std::int64_t resolution, int mode) {
    if (const CollectLayout* l = collectLayout8(resolution, mode); l != nullptr && src != nullptr && dst != nullptr)
        placeLine<std::uint8_t, sample8>(dst, src, l->simplex, l->simplexRuns, l->out, 0);
}

void CCollectArray::Separate(std::uint8_t* front, std::uint8_t* back, const std::uint8_t* src, std::int64_t resolution,
                             int mode) {
    const CollectLayout* l = collectLayout8(resolution, mode);
    if (l == nullptr || front == nullptr || back == nullptr || src == nullptr) return;
    placeLine<std::uint8_t, sample8>(front, src, l->front, l->frontRuns, l->out, 0);
    placeLine<std::uint8_t, sample8>(back, src, l->back, l->backRuns, l->out, 0);
}

void CCollectArray::Extend12To16BitCore(std::uint16_t* dst, const std::uint8_t* src, std::int64_t count) {
    if (dst == nullptr || src == nullptr) return;
    std::int64_t k = 0;
    for (; k + 1 < count; k += 2, src += 3) {
        dst[k] = static_cast<std::uint16_t>(src[0] | (src[1] & 0x0F) << 8);
        dst[k + 1] = static_cast<std::uint16_t>(src[1] >> 4 | src[2] << 4);
    }
    if (k < count) dst[k] = static_cast<std::uint16_t>(src[0] | (src[1] & 0x0F) << 8);
}

void CCollectArray::Extend12To16BitAndArrayCollect(std::uint16_t* dst, const std::uint8_t* src, std::int64_t count,
                                                   std::int64_t resolution, int mode) {
    const CollectLayout* l = collectLayout12(resolution, mode);
    if (l == nullptr || dst == nullptr || src == nullptr) return;
    placeLine<std::uint16_t, sample12>(dst, src, l->simplex, l->simplexRuns, l->out, count - l->dummy);
}

void CCollectArray::Extend12To16BitAndSeparate(std::uint16_t* front, std::uint16_t* back, const std::uint8_t* src,
                                               std::int64_t count, std::int64_t resolution, int mode) {
    const CollectLayout* l = collectLayout12(resolution, mode);
    if (l == nullptr || front == nullptr || back == nullptr || src == nullptr) return;
    placeLine<std::uint16_t, sample12>(front, src, l->front, l->frontRuns, l->out, count / 2 - l->dummy);
    placeLine<std::uint16_t, sample12>(back, src, l->back, l->backRuns, l->out, 0);
}

tagRTN CCollectArrayForSimplex::setInfo(CImg& img, void* info) {
    const auto* rec = stageRecord<const tagCOLLECTARRAYINFO>(info);
    if (rec == nullptr || img.info().ulRGBOrder == Kez::PIXEL_ORDER) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CCollectArrayForDuplex::setInfo(CImg& img, void* info) {
    const auto* rec = stageRecord<const tagCOLLECTARRAYINFO>(info);
    if (rec == nullptr || img.info().ulRGBOrder == Kez::PIXEL_ORDER) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CExtendBitData12To16::setInfo(CImg& /*img*/, void* info) {
    const auto* rec = stageRecord<const tagCOLLECTARRAYINFO>(info);
    if (rec == nullptr) return RTN_PAR;
    m_info = *rec;
    return RTN_OK;
}

tagRTN CCollectArrayForSimplex::CollectArray(CImg& img, const tagCOLLECTARRAYINFO& info) {
    if (modelProfile().rawCollection == RawCollection::WidenInOrder) return widenInOrder(img, nullptr, info);
    const Kez::tagIMAGEINFO& in = img.info();
    // Every size below is bounded by a buffer that holds the page's rows.
    if (badMode(info) || !pageHoldsRows(in)) return RTN_PAR;
    const int mode = info.nSensorMode;
    const std::int64_t rpl = rowsPerLine(in);
    const std::int64_t rows = in.lHeight * rpl;

    if (in.lBps == 8) {
        const CollectLayout* l = collectLayout8(in.lXResolution, mode);
        // Without a layout (another resolution) the lines stay zero.
        const std::int64_t need = l != nullptr ? 3 * static_cast<std::int64_t>(l->groups) : 0;
        if (!holdsRows(in, need, rpl)) return RTN_PAR;
        if (info.lWidth <= 0 || info.lWidth > in.lWidth || (l != nullptr && info.lWidth > l->out)) return RTN_PAR;
        CImg out;
        if (const tagRTN r = create(out, in); r != RTN_OK) return r;
        const Kez::tagIMAGEINFO& o = out.info();
        for (std::int64_t row = 0; row < rows; ++row) collectRow8(rowAt(o, row), rowAt(in, row), l, info.lWidth, o.lSync);
        img.attachImg(out);
        static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = info.lWidth;
        return RTN_OK;
    }

    // Packed 12-bit samples.
    const CollectLayout* l = collectLayout12(in.lXResolution, mode);
    const std::int64_t count = in.ulRGBOrder == Kez::LINE_ORDER ? in.lWidth : in.lWidth * in.lSpp;
    if (count < 3 * static_cast<std::int64_t>(l->groups) || !holdsRows(in, packed12Bytes(count), rpl)) return RTN_PAR;
    if (info.lWidth <= 0 || info.lWidth > in.lWidth || info.lWidth > l->out) return RTN_PAR;
    Kez::tagIMAGEINFO d = in;
    d.lBps = 16;
    d.lSync = 2 * in.lWidth * (in.ulRGBOrder == Kez::PIXEL_ORDER ? in.lSpp : 1);
    d.tImageSize = static_cast<std::uint64_t>(2 * in.lWidth * in.lSpp * in.lHeight);
    CImg out;
    if (const tagRTN r = create(out, d); r != RTN_OK) return r;
    const Kez::tagIMAGEINFO& o = out.info();
    const std::int64_t mirror = count - l->dummy;
    // Each line is widened whole first, then gathered run by run.
    WideLine wide(count);
    if (!wide.words) return RTN_NOMEM;
    const auto* words = reinterpret_cast<const std::uint8_t*>(wide.words.get());
    for (std::int64_t row = 0; row < rows; ++row) {
        auto* dst = reinterpret_cast<std::uint16_t*>(rowAt(o, row));
        Extend12To16BitCore(wide.words.get(), rowAt(in, row), count);
        placeLine<std::uint16_t, sampleWord>(dst, words, l->simplex, l->simplexRuns, l->out, mirror);
        clearTail(dst, 2 * std::max<std::int64_t>(mirror, l->out), o.lSync);
    }
    img.attachImg(out);
    static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = info.lWidth;
    return RTN_OK;
}

tagRTN CCollectArrayForSimplex::CollectBands(const CImgList& bands, CImg& img, const tagCOLLECTARRAYINFO& info) {
    const CollectLayout* l = nullptr;
    Kez::tagIMAGEINFO page;
    if (!bandsLayout(bands, info, 1, l, page)) return RTN_NOSPT;
    if (info.lWidth <= 0 || info.lWidth > page.lWidth || (l != nullptr && info.lWidth > l->out)) return RTN_NOSPT;
    const std::int64_t rpl = rowsPerLine(page);
    CImg out;
    if (create(out, page) != RTN_OK) return RTN_NOSPT;
    const Kez::tagIMAGEINFO& o = out.info();
    std::int64_t row = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Kez::tagIMAGEINFO& b = bands.at(i).info();
        for (std::int64_t r = 0; r < b.lHeight * rpl; ++r, ++row)
            collectRow8(rowAt(o, row), rowAt(b, r), l, info.lWidth, o.lSync);
    }
    img.attachImg(out);
    static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = info.lWidth;
    return RTN_OK;
}

tagRTN CCollectArrayForDuplex::CollectBands(const CImgList& bands, CImg& img, CImg& back,
                                            const tagCOLLECTARRAYINFO& info) {
    const CollectLayout* l = nullptr;
    Kez::tagIMAGEINFO page;
    if (!bandsLayout(bands, info, 2, l, page) || page.lSync % 2 != 0) return RTN_NOSPT;
    const std::int64_t half = page.lWidth / 2;
    if (info.lWidth <= 0 || info.lWidth > half || (l != nullptr && info.lWidth > l->out)) return RTN_NOSPT;
    const std::int64_t rpl = rowsPerLine(page);
    Kez::tagIMAGEINFO d = page;
    d.lWidth = half;
    d.lSync = page.lSync / 2;
    d.tImageSize = static_cast<std::uint64_t>(d.lSync * page.lHeight * (page.ulRGBOrder != Kez::PIXEL_ORDER ? page.lSpp : 1));
    CImg front, other;
    if (create(front, d) != RTN_OK || create(other, d) != RTN_OK) return RTN_NOSPT;
    std::int64_t row = 0;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Kez::tagIMAGEINFO& b = bands.at(i).info();
        for (std::int64_t r = 0; r < b.lHeight * rpl; ++r, ++row)
            collectRows8(rowAt(front.info(), row), rowAt(other.info(), row), rowAt(b, r), l, info.lWidth, d.lSync);
    }
    img.attachImg(front);
    static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = info.lWidth;
    back.attachImg(other);
    static_cast<Kez::tagIMAGEINFO*>(back)->lWidth = info.lWidth;
    return RTN_OK;
}

tagRTN CCollectArrayForDuplex::CollectArray(CImg& img, CImg& back, const tagCOLLECTARRAYINFO& info) {
    if (modelProfile().rawCollection == RawCollection::WidenInOrder) return widenInOrder(img, &back, info);
    const Kez::tagIMAGEINFO& in = img.info();
    // Every size below is bounded by a buffer that holds the page's rows.
    if (badMode(info) || !pageHoldsRows(in)) return RTN_PAR;
    const int mode = info.nSensorMode;
    const std::int64_t rpl = rowsPerLine(in);
    const std::int64_t rows = in.lHeight * rpl;
    const std::int64_t half = in.lWidth / 2;

    Kez::tagIMAGEINFO d = in;
    d.lWidth = half;
    CImg front, other;
    if (in.lBps == 8) {
        if (in.lSync % 2 != 0) return RTN_PAR;
        const CollectLayout* l = collectLayout8(in.lXResolution, mode);
        const std::int64_t need = l != nullptr ? 6 * static_cast<std::int64_t>(l->groups) : 0;
        if (!holdsRows(in, need, rpl)) return RTN_PAR;
        if (info.lWidth <= 0 || info.lWidth > half || (l != nullptr && info.lWidth > l->out)) return RTN_PAR;
        d.lSync = in.lSync / 2;
        d.tImageSize = static_cast<std::uint64_t>(d.lSync * in.lHeight * (in.ulRGBOrder != Kez::PIXEL_ORDER ? in.lSpp : 1));
        if (const tagRTN r = create(front, d); r != RTN_OK) return r;
        if (const tagRTN r = create(other, d); r != RTN_OK) return r;
        for (std::int64_t row = 0; row < rows; ++row)
            collectRows8(rowAt(front.info(), row), rowAt(other.info(), row), rowAt(in, row), l, info.lWidth, d.lSync);
    } else {
        const CollectLayout* l = collectLayout12(in.lXResolution, mode);
        const std::int64_t count = in.ulRGBOrder == Kez::LINE_ORDER ? in.lWidth : in.lWidth * in.lSpp;
        if (count < 6 * static_cast<std::int64_t>(l->groups) || !holdsRows(in, packed12Bytes(count), rpl))
            return RTN_PAR;
        if (info.lWidth <= 0 || info.lWidth > half || info.lWidth > l->out) return RTN_PAR;
        const std::int64_t words = half * (in.ulRGBOrder == Kez::PIXEL_ORDER ? in.lSpp : 1);
        const std::int64_t mirror = count / 2 - l->dummy;
        // A pixel-order line of an odd width has one sample more per side
        // than a side's row holds.
        if (mirror > words) return RTN_PAR;
        d.lBps = 16;
        d.lSync = 2 * words;
        d.tImageSize = static_cast<std::uint64_t>(2 * half * in.lSpp * in.lHeight);
        if (const tagRTN r = create(front, d); r != RTN_OK) return r;
        if (const tagRTN r = create(other, d); r != RTN_OK) return r;
        WideLine wide(count);
        if (!wide.words) return RTN_NOMEM;
        const auto* line = reinterpret_cast<const std::uint8_t*>(wide.words.get());
        for (std::int64_t row = 0; row < rows; ++row) {
            auto* f = reinterpret_cast<std::uint16_t*>(rowAt(front.info(), row));
            auto* b = reinterpret_cast<std::uint16_t*>(rowAt(other.info(), row));
            Extend12To16BitCore(wide.words.get(), rowAt(in, row), count);
            placeLine<std::uint16_t, sampleWord>(f, line, l->front, l->frontRuns, l->out, mirror);
            placeLine<std::uint16_t, sampleWord>(b, line, l->back, l->backRuns, l->out, 0);
            clearTail(f, 2 * std::max<std::int64_t>(mirror, l->out), d.lSync);
            clearTail(b, 2 * static_cast<std::int64_t>(l->out), d.lSync);
        }
    }
    img.attachImg(front);
    static_cast<Kez::tagIMAGEINFO*>(img)->lWidth = info.lWidth;
    back.attachImg(other);
    static_cast<Kez::tagIMAGEINFO*>(back)->lWidth = info.lWidth;
    return RTN_OK;
}

tagRTN CExtendBitData12To16::Extend12To16(CImg& img) {
    const Kez::tagIMAGEINFO& in = img.info();
    // Other depths pass; an image that does not hold its own rows is refused all the same.
    if (in.lBps != 12) return img.isNull() || pageHoldsRows(in) ? RTN_OK : RTN_PAR;
    // A model whose samples come in order has no packed layout to unpack.
    if (modelProfile().rawCollection == RawCollection::WidenInOrder) return RTN_PAR;
    if (badMode(m_info) || !pageHoldsRows(in)) return RTN_PAR;
    const CollectLayout* l = collectLayout12(in.lXResolution, m_info.nSensorMode);
    const bool interleaved = in.lSpp == 3 && in.ulRGBOrder == Kez::PIXEL_ORDER;
    const std::int64_t count = interleaved ? 3 * in.lWidth : in.lWidth;
    const std::int64_t rpl = interleaved ? 1 : in.lSpp;
    if (count < 3 * static_cast<std::int64_t>(l->groups) || !holdsRows(in, packed12Bytes(count), rpl)) return RTN_PAR;
    Kez::tagIMAGEINFO d = in;
    d.lBps = 16;
    d.lSync = 2 * count;
    d.tImageSize = static_cast<std::uint64_t>(interleaved ? d.lSync * in.lHeight : in.lHeight * 2 * in.lWidth * in.lSpp);
    CImg out;
    if (const tagRTN r = create(out, d); r != RTN_OK) return r;
    const Kez::tagIMAGEINFO& o = out.info();
    const std::int64_t mirror = count - l->dummy;
    WideLine wide(count);
    if (!wide.words) return RTN_NOMEM;
    const auto* words = reinterpret_cast<const std::uint8_t*>(wide.words.get());
    for (std::int64_t row = 0; row < in.lHeight * rpl; ++row) {
        auto* dst = reinterpret_cast<std::uint16_t*>(rowAt(o, row));
        Extend12To16BitCore(wide.words.get(), rowAt(in, row), count);
        placeLine<std::uint16_t, sampleWord>(dst, words, l->simplex, l->simplexRuns, l->out, mirror);
        clearTail(dst, 2 * std::max<std::int64_t>(mirror, l->out), o.lSync);
    }
    img.attachImg(out);
    return RTN_OK;
}

}  // namespace Kez::Morvi::Brenik
