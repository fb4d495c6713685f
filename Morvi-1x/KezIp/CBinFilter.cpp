// The 3 x 3 pattern filter (CBinFilter.h). In this file, in order:
// - the pattern tables: the pattern groups of CBinFilter, the level masks of
//   CBinFilter2, and the row-window helpers that look a byte up in them;
// - CBinFilter: mode, start of a page, the one-line delay (held line,
//   first line, Line, Rect) and the flush of the last line;
// - CBinFilter2: the graded erosion and dilation on the same delay;
// - the C entries (BinFilterStart, BinFilterCont, BinFilterEnd, BinFilter,
//   ReleaseBinFilterHandle) and their record, strip and flush checks.
#include "KezIp/CBinFilter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/BitTables.h"

const std::uint8_t bMask_BinFilter2[8] = {0xFE, 0x00, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

namespace {

// Neighbourhoods of the pattern groups of CBinFilter.
struct tagPATTERNGROUP {
    std::uint32_t bit;
    std::uint16_t index[4];
    int count;
};
constexpr tagPATTERNGROUP kGroups[] = {
    {BINFILTER_NOTCH, {488, 47, 203, 422}, 4},
    {BINFILTER_BUMP, {23, 464, 308, 89}, 4},
    {BINFILTER_HOLE, {495, 0, 0, 0}, 1},
    {BINFILTER_DOT, {16, 0, 0, 0}, 1},
    {BINFILTER_LINK, {471, 381, 443, 254}, 4},
    {BINFILTER_GAP, {40, 130, 68, 257}, 4},
};

// The level lists of CBinFilter2: neighbourhood h * 32 + 16 + l (h the
// upper-left four neighbours, l the lower-right four) is listed when bit l
// of kLevelMask[level - 1][h] is set.
constexpr std::uint16_t kLevelMask[6][16] = {
    {0x177F, 0x177F, 0x0117, 0x0117, 0x177F, 0x177F, 0x0117, 0x0117, 0x177F, 0x177F, 0x0117, 0x0117, 0x177F, 0x177F,
     0x0117, 0x0117},
    {0xFFFF, 0x17FF, 0xFFFF, 0x01FF, 0x17FF, 0x177F, 0x01FF, 0x0117, 0xFFFF, 0x17FF, 0xFFFF, 0x01FF, 0x17FF, 0x177F,
     0x01FF, 0x0117},
    {0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF, 0xFFFF, 0x7FFF, 0x7FFF, 0x177F, 0xFFFF, 0x7FFF, 0xFFFF, 0x17FF, 0x7FFF, 0x177F,
     0x17FF, 0x0117},
    {0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF, 0xFFFF, 0x7FFF, 0x7FFF, 0x177F, 0xFFFF, 0x7FFF, 0xFFFF, 0x37FF, 0x7FFF, 0x177F,
     0x37FF, 0x0137},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x7FFF, 0xFFFF, 0x37FF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0x37FF,
     0xFFFF, 0x33FF},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
     0xFFFF, 0x7FFF},
};

inline bool levelListed(int level, unsigned p) {
    if ((p & 16u) == 0) return false;
    const unsigned h = p >> 5;
    const unsigned l = p & 15u;
    return (kLevelMask[level - 1][h] >> l) & 1u;
}

// The 10-bit row window of byte k: the last pixel of the byte before it,
// the byte, and the first pixel of the byte after it.
inline unsigned window(unsigned before, unsigned byte, unsigned after) {
    return ((before & 1u) << 9) | (byte << 1) | (after >> 7);
}

// The inverted pixels of one byte (most significant first) from the three
// row windows.
inline unsigned hits(const std::uint8_t* table, unsigned wu, unsigned wc, unsigned wd) {
    unsigned hit = 0;
    for (int j = 0; j < 8; ++j) {
        const int sh = 7 - j;
        const unsigned idx = (((wu >> sh) & 7u) << 6) | (((wc >> sh) & 7u) << 3) | ((wd >> sh) & 7u);
        hit |= static_cast<unsigned>(table[idx]) << sh;
    }
    return hit;
}

}  // namespace

// ---------------------------------------------------------------- CBinFilter

CBinFilter::CBinFilter(std::uint32_t mode) { CBinFilter::SetMode(mode); }

void CBinFilter::SetMode(std::uint32_t mode) {
    m_dwMode = mode;
    for (const tagPATTERNGROUP& g : kGroups)
        for (int i = 0; i < g.count; ++i) m_bTable[g.index[i]] = (mode & g.bit) ? 1 : 0;
}

int CBinFilter::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, void* info) {
    return Start(dst, src, static_cast<tagBINFILTERINFO*>(info));
}

int CBinFilter::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) {
    if (dst == nullptr || src == nullptr || info == nullptr) return 0;
    // A strip that cannot continue the held lines is refused before any of
    // them changes: the held line is still written at the page's end.
    if (info->lLineCount > 1 && (!m_pBuffer || std::max(src->lSync, dst->lSync) > m_lLineBytes)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_SIZE));
        return 0;
    }
    m_info = *info;
    m_lSrcSync = src->lSync;
    m_lDstSync = dst->lSync;
    m_pSrc = static_cast<const std::uint8_t*>(src->lpImage);
    m_lSrcLines = src->lHeight;
    m_pDst = static_cast<std::uint8_t*>(dst->lpImage);
    m_lWritten = 0;
    const std::int64_t lineBytes = std::max(m_lSrcSync, m_lDstSync);
    if (lineBytes <= 0) {
        IpSetLastError(static_cast<int>(Kez::IPERR_SIZE));
        return 0;
    }
    if (info->lLineCount <= 1) {
        if (info->lLineCount == 0 || !m_pBuffer || lineBytes > m_lLineBytes) {
            m_pBuffer.reset(new std::uint8_t[static_cast<std::size_t>(2 * lineBytes)]());
            m_lLineBytes = lineBytes;
            m_pPrev = m_pBuffer.get();
            m_pCur = m_pBuffer.get() + lineBytes;
        }
        if (info->lLineCount == 0) SetMode(info->dwMode);
        m_bHoldsCurrent = false;
        PassFirstLine();
    } else if (!m_pBuffer || lineBytes > m_lLineBytes) {
        // Nothing held from an earlier strip of this pitch to continue from.
        IpSetLastError(static_cast<int>(Kez::IPERR_SIZE));
        return 0;
    }
    return 1;
}

void CBinFilter::WriteHeld(const std::uint8_t* line) {
    std::memcpy(m_pDst, line, static_cast<std::size_t>(m_lDstSync));
    m_pDst += m_lDstSync;
    ++m_lWritten;
}

void CBinFilter::TakeSourceLine() {
    std::swap(m_pPrev, m_pCur);
    std::memcpy(m_pCur, m_pSrc, static_cast<std::size_t>(m_lSrcSync));
    m_pSrc += m_lSrcSync;
    --m_lSrcLines;
    m_bHoldsCurrent = true;
}

void CBinFilter::PassFirstLine() {
    if (m_lSrcLines <= 0) return;
    std::memcpy(m_pPrev, m_pSrc, static_cast<std::size_t>(m_lSrcSync));
    m_pSrc += m_lSrcSync;
    --m_lSrcLines;
    WriteHeld(m_pPrev);
    if (m_lSrcLines > 0) {
        std::memcpy(m_pCur, m_pSrc, static_cast<std::size_t>(m_lSrcSync));
        m_pSrc += m_lSrcSync;
        --m_lSrcLines;
        m_bHoldsCurrent = true;
    }
}

void CBinFilter::Rect() {
    while (m_lSrcLines > 0) {
        if (m_bHoldsCurrent) {
            Line();
        } else {
            // A page whose first strip had a single line: its next line is
            // held until the line below it arrives.
            TakeSourceLine();
        }
    }
}

void CBinFilter::Line() {
    const std::int64_t P = m_lSrcSync;
    const std::uint8_t* U = m_pPrev;
    std::uint8_t* C = m_pCur;
    const std::uint8_t* D = m_pSrc;
    // The held line is filtered in place; every neighbourhood is taken from
    // its values as they were before this line (the line above is already
    // output, the line below not yet filtered).
    unsigned u0 = 0, c0 = 0, d0 = 0;  // the bytes before (white left of the line)
    unsigned u1 = U[0], c1 = C[0], d1 = D[0];
    for (std::int64_t k = 0; k < P; ++k) {
        const bool more = k + 1 < P;
        const unsigned u2 = more ? U[k + 1] : 0u;
        const unsigned c2 = more ? C[k + 1] : 0u;
        const unsigned d2 = more ? D[k + 1] : 0u;
        const unsigned wu = window(u0, u1, u2), wc = window(c0, c1, c2), wd = window(d0, d1, d2);
        if ((wu | wc | wd) != 0) C[k] = static_cast<std::uint8_t>(c1 ^ hits(m_bTable, wu, wc, wd));
        u0 = u1, c0 = c1, d0 = d1;
        u1 = u2, c1 = c2, d1 = d2;
    }
    WriteHeld(C);
    TakeSourceLine();
}

void CBinFilter::Finish() {
    if (m_bHoldsCurrent) WriteHeld(m_pCur);
    m_bHoldsCurrent = false;
    m_pBuffer.reset();
    m_lLineBytes = 0;
    m_pPrev = m_pCur = nullptr;
}

// ---------------------------------------------------------------- CBinFilter2

CBinFilter2::CBinFilter2(std::uint32_t mode) : CBinFilter(0) { CBinFilter2::SetMode(mode); }

void CBinFilter2::SetMode(std::uint32_t mode) {
    m_dwMode = mode;
    std::memset(m_bTable, 0, sizeof m_bTable);
    if (!ValidLevel(mode)) return;
    const int level = static_cast<int>(mode & BINFILTER_LEVEL_MASK);
    const bool erosion = (mode & BINFILTER_EROSION) != 0;
    for (unsigned p = 0; p < 512; ++p)
        if (levelListed(level, p)) m_bTable[erosion ? p : 511u - p] = 1;
}

int CBinFilter2::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) {
    if (dst == nullptr || src == nullptr || info == nullptr) return 0;
    m_lWidth = src->lWidth;
    m_lWidthMod8 = src->lWidth & 7;
    return CBinFilter::Start(dst, src, info);
}

void CBinFilter2::Line() {
    const std::uint8_t* U = m_pPrev;
    const std::uint8_t* C = m_pCur;
    const std::uint8_t* D = m_pSrc;
    std::uint8_t* out = m_pDst;
    std::memcpy(out, C, static_cast<std::size_t>(m_lDstSync));
    const std::int64_t n = std::min({(m_lWidth + 7) / 8, m_lSrcSync, m_lDstSync});
    // In erosion the pixels left of the line count as black.
    const unsigned left = (m_dwMode & BINFILTER_EROSION) ? 1u : 0u;
    unsigned u0 = left, c0 = left, d0 = left;
    unsigned u1 = n > 0 ? U[0] : 0u, c1 = n > 0 ? C[0] : 0u, d1 = n > 0 ? D[0] : 0u;
    for (std::int64_t k = 0; k < n; ++k) {
        const bool more = k + 1 < n;
        const unsigned u2 = more ? U[k + 1] : 0u;
        const unsigned c2 = more ? C[k + 1] : 0u;
        const unsigned d2 = more ? D[k + 1] : 0u;
        const unsigned wu = window(u0, u1, u2), wc = window(c0, c1, c2), wd = window(d0, d1, d2);
        if ((wu | wc | wd) != 0) {
            unsigned hit = hits(m_bTable, wu, wc, wd);
            if (!more) hit &= bMask_BinFilter2[m_lWidthMod8];
            out[k] = static_cast<std::uint8_t>(out[k] ^ hit);
        }
        u0 = u1, c0 = c1, d0 = d1;
        u1 = u2, c1 = c2, d1 = d2;
    }
    m_pDst += m_lDstSync;
    ++m_lWritten;
    TakeSourceLine();  // the unfiltered line becomes the line above
}

// ---------------------------------------------------------------- C entries

namespace {

enum class FilterKind { None, Level, Single, Chain };

FilterKind kindOf(std::uint32_t mode) {
    if (mode & BINFILTER_LEVEL) return FilterKind::Level;
    const bool first = (mode & BINFILTER_FIRST_GROUPS) != 0;
    const bool second = (mode & BINFILTER_SECOND_GROUPS) != 0;
    if (first && second) return FilterKind::Chain;
    if (mode & (BINFILTER_FIRST_GROUPS | BINFILTER_SECOND_GROUPS)) return FilterKind::Single;
    return FilterKind::None;
}

int refuse(std::uint32_t code) {
    IpSetLastError(static_cast<int>(code));
    return 0;
}

bool recordUsable(const tagBINFILTERINFO* info) {
    if (info == nullptr || info->cbSize < kBinFilterInfoSize) return false;
    return kindOf(info->dwMode) != FilterKind::Level || CBinFilter2::ValidLevel(info->dwMode);
}

// Rows of `lSync` bytes the image's buffer holds (tImageSize, or the
// descriptor's rows when that is 0).
std::int64_t rowCapacity(const tagKEZIMAGEINFO& img) {
    if (img.lpImage == nullptr || img.lSync <= 0) return 0;
    if (img.tImageSize != 0) return static_cast<std::int64_t>(img.tImageSize / static_cast<std::uint64_t>(img.lSync));
    return img.lHeight > 0 ? img.lHeight : 0;
}

bool oneBit(const tagKEZIMAGEINFO* img) {
    // A line of the width must fit the line length the filters copy, and
    // that length must be one a page can have (two lines of it are held).
    constexpr std::int64_t kMaxLineBytes = std::int64_t{1} << 30;
    return img != nullptr && img->lpImage != nullptr && img->lBps == 1 && img->lSpp == 1 && img->lSync > 0 &&
           img->lSync <= kMaxLineBytes &&
           img->lHeight >= 0 && img->lWidth >= 0 && img->lWidth <= INT64_MAX - 7 &&
           (img->lWidth + 7) / 8 <= img->lSync;
}

// Both 1-bit and the source's rows inside its buffer; the room in dst is
// checked against what the filters will write.
bool stripUsable(const tagKEZIMAGEINFO* dst, const tagKEZIMAGEINFO* src) {
    if (!oneBit(dst) || !oneBit(src)) return false;
    return rowCapacity(*src) >= src->lHeight;
}

void setLines(tagKEZIMAGEINFO* img, std::int64_t lines) {
    img->lHeight = lines;
    img->tImageSize = static_cast<std::uint64_t>(lines) * static_cast<std::uint64_t>(img->lSync);
}

// One strip through the record's filters; the images are checked.
int filterStrip(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) {
    std::int64_t written = 0;
    switch (kindOf(info->dwMode)) {
        case FilterKind::None:
            break;
        case FilterKind::Level:
        case FilterKind::Single: {
            CBinFilter* f = info->pFilter;
            if (f == nullptr || rowCapacity(*dst) < f->LinesFor(src->lHeight, info->lLineCount))
                return refuse(Kez::IPERR_PARAM);
            if (!f->Start(dst, src, info)) return 0;
            f->Rect();
            written = f->Written();
            break;
        }
        case FilterKind::Chain: {
            CBinFilter* first = info->pFirstFilter;
            CBinFilter* second = info->pFilter;
            if (first == nullptr || second == nullptr) return refuse(Kez::IPERR_PARAM);
            const std::int64_t between = first->LinesFor(src->lHeight, info->lLineCount);
            if (rowCapacity(*dst) < second->LinesFor(between, info->lLineCount)) return refuse(Kez::IPERR_PARAM);
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(src->lHeight * src->lSync));
            tagKEZIMAGEINFO work = *src;
            work.lpImage = buffer.data();
            work.tImageSize = buffer.size();
            tagBINFILTERINFO r1 = *info;
            r1.dwMode = info->dwMode & BINFILTER_FIRST_GROUPS;
            if (!first->Start(&work, src, &r1)) return 0;
            first->Rect();
            setLines(&work, first->Written());
            tagBINFILTERINFO r2 = *info;
            r2.dwMode = info->dwMode & BINFILTER_SECOND_GROUPS;
            if (!second->Start(dst, &work, &r2)) return 0;
            second->Rect();
            written = second->Written();
            break;
        }
    }
    setLines(dst, written);
    info->lLineCount += written;
    return 1;
}

// Writes the held lines of the record's filters from `line` on, at most
// `room` lines; the number written, or -1 when they do not fit.
std::int64_t flushFilters(const tagKEZIMAGEINFO& dst, std::uint8_t* line, std::int64_t room, tagBINFILTERINFO* info) {
    CBinFilter* second = info->pFilter;
    CBinFilter* first = info->pFirstFilter;
    // The held lines are as long as the earlier strips' destination lines;
    // a last destination of shorter lines cannot take them.
    if ((second != nullptr && second->HoldsLine() && second->DstSync() > dst.lSync) ||
        (first != nullptr && first->HoldsLine() && first->DstSync() > dst.lSync))
        return -1;
    if (kindOf(info->dwMode) == FilterKind::Chain && first != nullptr && second != nullptr && first->HoldsLine()) {
        // The first filter's held line goes through the second filter, then
        // the second filter's own held line follows it.
        if (room < 2) return -1;
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(first->DstSync()));
        first->SetDstLine(buffer.data());
        first->Finish();
        tagKEZIMAGEINFO work = dst;
        work.lpImage = buffer.data();
        work.lSync = first->DstSync();
        setLines(&work, 1);
        tagKEZIMAGEINFO out = dst;
        out.lpImage = line;
        setLines(&out, room);
        tagBINFILTERINFO r2 = *info;
        r2.dwMode = info->dwMode & BINFILTER_SECOND_GROUPS;
        r2.lLineCount = std::max<std::int64_t>(r2.lLineCount, 2);  // continue with the held lines
        if (!second->Start(&out, &work, &r2)) return -1;
        second->Rect();
        std::int64_t n = second->Written();
        if (second->HoldsLine()) {
            second->SetDstLine(line + n * dst.lSync);
            second->Finish();
            ++n;
        }
        return n;
    }
    if (second != nullptr && second->HoldsLine()) {
        if (room < 1) return -1;
        second->SetDstLine(line);
        second->Finish();
        return 1;
    }
    return 0;
}

// Answers of the entries: a strip entry answers kStripDone or kStripRefused
// (the reason left as the last error); BinFilter answers kWholeDone or
// kWholeFailed.
constexpr int kStripDone = 1;
constexpr int kStripRefused = 0;
constexpr int kWholeDone = 0;
constexpr int kWholeFailed = -1;

constexpr Kez::EntryFaults<int> kStripFaults = Kez::descriptorFaults(kStripRefused);
constexpr Kez::EntryFaults<int> kWholeFaults = Kez::descriptorFaults(kWholeFailed);

}  // namespace

extern "C" void ReleaseBinFilterHandle(tagBINFILTERINFO* info) noexcept {
    Kez::guardVoidEntry(
        [&] {
            if (info == nullptr) return;
            delete info->pFilter;
            delete info->pFirstFilter;
            info->pFilter = nullptr;
            info->pFirstFilter = nullptr;
        },
        [] {});
}

extern "C" int BinFilterStart(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept {
    IpSetLastError(0);
    if (!recordUsable(info) || !stripUsable(dst, src)) return refuse(Kez::IPERR_PARAM);
    return Kez::guardEntry(
        kStripFaults,
        [&] {
            ReleaseBinFilterHandle(info);
            info->lLineCount = 0;
            switch (kindOf(info->dwMode)) {
                case FilterKind::None: break;
                case FilterKind::Level: info->pFilter = new CBinFilter2(info->dwMode); break;
                case FilterKind::Single: info->pFilter = new CBinFilter(info->dwMode); break;
                case FilterKind::Chain:
                    info->pFirstFilter = new CBinFilter(info->dwMode & BINFILTER_FIRST_GROUPS);
                    info->pFilter = new CBinFilter(info->dwMode & BINFILTER_SECOND_GROUPS);
                    break;
            }
            return filterStrip(dst, src, info);
        },
        [&] { ReleaseBinFilterHandle(info); });
}

extern "C" int BinFilterCont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept {
    IpSetLastError(0);
    if (!recordUsable(info) || !stripUsable(dst, src)) return refuse(Kez::IPERR_PARAM);
    return Kez::guardEntry(kStripFaults, [&] { return filterStrip(dst, src, info); });
}

extern "C" int BinFilterEnd(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept {
    IpSetLastError(0);
    if (info == nullptr) return refuse(Kez::IPERR_PARAM);
    struct Release {
        tagBINFILTERINFO* info;
        ~Release() { ReleaseBinFilterHandle(info); }
    } release{info};
    if (!recordUsable(info) || !oneBit(dst) || (src != nullptr && !stripUsable(dst, src)))
        return refuse(Kez::IPERR_PARAM);
    return Kez::guardEntry(kStripFaults, [&] {
        const std::int64_t capacity = rowCapacity(*dst);
        std::int64_t written = 0;
        if (src != nullptr) {
            if (!filterStrip(dst, src, info)) return kStripRefused;
            written = dst->lHeight;
        }
        const std::int64_t flushed =
            flushFilters(*dst, static_cast<std::uint8_t*>(dst->lpImage) + written * dst->lSync, capacity - written, info);
        if (flushed < 0) return refuse(Kez::IPERR_PARAM);
        setLines(dst, written + flushed);
        info->lLineCount += flushed;
        return kStripDone;
    });
}

extern "C" int BinFilter(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagBINFILTERINFO* info) noexcept {
    return Kez::guardEntry(kWholeFaults, [&] {
        IpSetLastError(0);
        if (!recordUsable(info) || !stripUsable(dst, src) || rowCapacity(*dst) < src->lHeight) {
            IpSetLastError(static_cast<int>(Kez::IPERR_PARAM));
            return kWholeFailed;
        }
        tagKEZIMAGEINFO head = *dst;
        if (BinFilterStart(&head, src, info) != kStripDone) {
            const int reason = IpGetLastError();
            ReleaseBinFilterHandle(info);
            IpSetLastError(reason);
            return kWholeFailed;
        }
        // The rest of the destination, from the first line not yet written,
        // takes the held line.
        const std::int64_t h = head.lHeight;
        tagKEZIMAGEINFO rest = *dst;
        rest.lYpos = 0;
        rest.lpImage = static_cast<std::uint8_t*>(dst->lpImage) + h * dst->lSync;
        setLines(&rest, src->lHeight - h);
        if (BinFilterEnd(&rest, nullptr, info) != kStripDone) return kWholeFailed;
        dst->lHeight = src->lHeight;
        return kWholeDone;
    });
}
