#include "KezIp/EraseDot.h"

#include <cstring>
#include <memory>
#include <new>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"

namespace {

// The band entries (and the band object behind them) answer the lines
// delivered; a refusal or failure is kRefused.
constexpr long kRefused = -1;

// Inner 3 x 3 cells as nine bits, row by row.
constexpr unsigned kInnerAll = 0x1FF;
constexpr unsigned kRightColumn = 0x049;  // bits of the right column: 0, 3, 6
constexpr unsigned kLeftColumn = 0x124;   // bits of the left column: 2, 5, 8

// Five pixels from column c (bit 4) to column c + 4 (bit 0); a set bit is black.
inline unsigned fivePixels(const std::uint8_t* row, std::int64_t c, std::int64_t rowBytes, bool zeroIsBlack) {
    const std::int64_t i = c >> 3;
    const unsigned hi = row[i];
    const unsigned lo = i + 1 < rowBytes ? row[i + 1] : 0u;
    const unsigned v = (((hi << 8) | lo) >> (11 - (c & 7))) & 0x1Fu;
    return zeroIsBlack ? (~v & 0x1Fu) : v;
}

// The inner black cells not connected through 4-neighbour steps (within the
// inner area) to a black pixel of the ring.
unsigned speckCells(const unsigned g[5]) {
    // Cell (i, j) of the inner area is bit 3 i + 2 - j: each inner row is
    // bits 3..1 of its five-pixel group as they stand (left column highest).
    const unsigned inner = ((g[1] >> 1) & 7u) | (((g[2] >> 1) & 7u) << 3) | (((g[3] >> 1) & 7u) << 6);
    if (inner == 0) return 0;
    // Inner cells next to a black ring pixel: above row 0, below row 2,
    // left of the left column (bit 4 of a group) and right of the right
    // column (bit 0).
    const unsigned adjacent = ((g[0] >> 1) & 7u) | (((g[4] >> 1) & 7u) << 6) |
                              (((g[1] >> 2) & 4u) | (((g[2] >> 2) & 4u) << 3) | (((g[3] >> 2) & 4u) << 6)) |
                              ((g[1] & 1u) | ((g[2] & 1u) << 3) | ((g[3] & 1u) << 6));
    unsigned keep = inner & adjacent;
    for (;;) {
        // Four-neighbour steps inside the 3 x 3 area (no wrap between rows).
        const unsigned grown =
            (keep | ((keep << 1) & ~kRightColumn) | ((keep >> 1) & ~kLeftColumn) | (keep << 3) | (keep >> 3)) & inner;
        if (grown == keep) break;
        keep = grown;
    }
    return inner & ~keep;
}

// The first column at or after `from` whose bit is set in `line` (most
// significant bit first); `width` when there is none before it.
std::int64_t nextBlack(const std::uint8_t* line, std::int64_t from, std::int64_t width) {
    if (from >= width) return width;
    std::int64_t k = from >> 3;
    unsigned b = line[k] & (0xFFu >> (from & 7));
    const std::int64_t bytes = (width + 7) / 8;
    while (b == 0) {
        if (++k >= bytes) return width;
        b = line[k];
    }
    const std::int64_t x = 8 * k + __builtin_clz(b) - 24;
    return x < width ? x : width;
}

void eraseDots(std::uint8_t* data, std::int64_t width, std::int64_t height, std::int64_t sync, bool zeroIsBlack) {
    if (width < 5 || height < 5) return;
    const std::int64_t rowBytes = (width + 7) / 8;
    const std::int64_t lastColumn = width - 5;
    // Summaries of the three inner rows, to pass over white and over solid
    // black stretches without visiting every window in them: per column,
    // whether any of the rows is black there, and whether any is white.
    std::unique_ptr<std::uint8_t[]> summary(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(2 * rowBytes)]);
    std::uint8_t* const anyBlack = summary.get();
    std::uint8_t* const anyWhite = summary ? summary.get() + rowBytes : nullptr;
    auto summarise = [&](std::uint8_t* const* rows, std::int64_t k) {
        const unsigned any = rows[1][k] | rows[2][k] | rows[3][k];
        const unsigned all = rows[1][k] & rows[2][k] & rows[3][k];
        anyBlack[k] = static_cast<std::uint8_t>(zeroIsBlack ? ~all : any);
        anyWhite[k] = static_cast<std::uint8_t>(zeroIsBlack ? any : ~all);
    };
    for (std::int64_t r = 0; r + 5 <= height; ++r) {
        std::uint8_t* rows[5];
        for (int i = 0; i < 5; ++i) rows[i] = data + (r + i) * sync;
        if (summary) {
            for (std::int64_t k = 0; k < rowBytes; ++k) summarise(rows, k);
        }
        std::int64_t c = 0;
        for (;;) {
            unsigned g[5];
            for (int i = 0; i < 5; ++i) g[i] = fivePixels(rows[i], c, rowBytes, zeroIsBlack);
            const unsigned innerRows = ((g[1] >> 1) & 7u) | (((g[2] >> 1) & 7u) << 3) | (((g[3] >> 1) & 7u) << 6);
            const unsigned ring = ((g[0] >> 1) & 7u) | ((g[4] >> 1) & 7u) | (g[1] & 0x11u) | (g[2] & 0x11u) |
                                  (g[3] & 0x11u);
            std::int64_t step = 1;
            if (innerRows == kInnerAll && ring != 0) {
                step = 4;
                if (summary) {
                    // Windows c + 4, c + 8, ... are solid black inside, with
                    // their left ring column black, until one reaches the
                    // next column X where an inner row is white: the first
                    // with c' + 3 >= X. None of them changes anything.
                    const std::int64_t x = nextBlack(anyWhite, c + 4, width);
                    if (x >= width) break;
                    step = 4 * ((x - c - 4) / 4 + 1);
                }
            } else if (innerRows == 0) {
                step = 3;
                if (summary) {
                    // Windows c + 3, c + 6, ... stay white inside until one
                    // reaches the next black column x: the first with
                    // c' + 3 >= x. Erasing never blackens, so the skipped
                    // windows are exactly those that would change nothing.
                    const std::int64_t x = nextBlack(anyBlack, c + 4, width);
                    if (x >= width) break;
                    step = 3 * ((x - c - 3 + 2) / 3);
                }
            } else {
                const unsigned erase = speckCells(g);
                if (erase != 0) {
                    // Row i's three cells sit at bits 3..1 of its group, which
                    // starts 11 - (c & 7) bits up a big-endian 16-bit word.
                    const std::int64_t k = c >> 3;
                    const int shift = 11 - static_cast<int>(c & 7);
                    for (int i = 0; i < 3; ++i) {
                        const unsigned cells = ((erase >> (3 * i)) & 7u) << 1 << shift;
                        if (cells == 0) continue;
                        std::uint8_t* row = rows[i + 1];
                        const auto hi = static_cast<std::uint8_t>(cells >> 8);
                        const auto lo = static_cast<std::uint8_t>(cells & 0xFFu);
                        row[k] = zeroIsBlack ? static_cast<std::uint8_t>(row[k] | hi) : static_cast<std::uint8_t>(row[k] & ~hi);
                        if (lo != 0)
                            row[k + 1] = zeroIsBlack ? static_cast<std::uint8_t>(row[k + 1] | lo)
                                                     : static_cast<std::uint8_t>(row[k + 1] & ~lo);
                    }
                    if (summary) {
                        // Keep the summaries true for the bytes touched.
                        summarise(rows, k);
                        if (k + 1 < rowBytes) summarise(rows, k + 1);
                    }
                }
            }
            if (c == lastColumn) break;
            c = c + step > lastColumn ? lastColumn : c + step;
        }
    }
}

bool oneBitImage(const tagKEZIMAGEINFO* img) {
    if (img == nullptr || img->lpImage == nullptr || img->lBps != 1 || img->lSpp != 1) return false;
    if (img->lWidth < 0 || img->lHeight < 0 || img->lWidth > INT64_MAX - 7 || img->lSync < (img->lWidth + 7) / 8)
        return false;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(img->lHeight), static_cast<std::uint64_t>(img->lSync), &bytes))
        return false;
    return img->tImageSize == bytes;
}

bool sameLayout(const tagKEZIMAGEINFO& a, const tagKEZIMAGEINFO& b) {
    return a.lWidth == b.lWidth && a.lSync == b.lSync && a.lBps == b.lBps && a.lSpp == b.lSpp;
}

bool recordUsable(const tagERASEDOTINFO* info) { return info != nullptr && info->cbSize >= kEraseDotInfoSize; }

void eraseIn(std::uint8_t* data, std::int64_t width, std::int64_t height, std::int64_t sync, std::uint32_t polarity) {
    if (polarity != 0)
        EraseDotInBitData_ZeroEQWhite(data, width, height, sync);
    else
        EraseDotInBitData_ZeroEQBlack(data, width, height, sync);
}

}  // namespace

void EraseDotInBitData_ZeroEQWhite(std::uint8_t* data, std::int64_t width, std::int64_t height, std::int64_t sync) {
    eraseDots(data, width, height, sync, false);
}

void EraseDotInBitData_ZeroEQBlack(std::uint8_t* data, std::int64_t width, std::int64_t height, std::int64_t sync) {
    eraseDots(data, width, height, sync, true);
}

// ---------------------------------------------------------------- CKeepingLines

bool CKeepingLines::Matches(const tagKEZIMAGEINFO& band) const {
    if (!m_pKeep) return true;
    const tagKEZIMAGEINFO& k = *m_pKeep->GetInfo();
    return sameLayout(k, band) && k.dwRGBOrder == band.dwRGBOrder;
}

bool CKeepingLines::PushBack(const tagKEZIMAGEINFO& band) {
    const std::int64_t kept = KeptLines();
    auto store = std::unique_ptr<CImageInfo>(new (std::nothrow) CImageInfo(
        band.lWidth, band.lSync, kept + band.lHeight, band.lBps, band.lSpp, band.dwRGBOrder));
    if (!store || (kept + band.lHeight > 0 && store->GetBuffer() == nullptr)) return false;
    std::uint8_t* p = store->GetBuffer();
    if (kept > 0) std::memcpy(p, m_pKeep->GetBuffer(), static_cast<std::size_t>(kept * band.lSync));
    if (band.lHeight > 0)
        std::memcpy(p + kept * band.lSync, band.lpImage, static_cast<std::size_t>(band.lHeight * band.lSync));
    m_pKeep = std::move(store);
    return true;
}

void CKeepingLines::PopFront(tagKEZIMAGEINFO& dst, std::int64_t lines) {
    const std::int64_t kept = KeptLines();
    if (lines <= 0 || kept == 0) return;
    if (lines > kept) lines = kept;
    const std::int64_t sync = m_pKeep->Sync();
    std::memcpy(dst.lpImage, m_pKeep->GetBuffer(), static_cast<std::size_t>(lines * sync));
    // The rest moves to the front of the store, which keeps its buffer.
    std::uint8_t* p = m_pKeep->GetBuffer();
    std::memmove(p, p + lines * sync, static_cast<std::size_t>((kept - lines) * sync));
    m_pKeep->SetHeight(kept - lines);
}

// ---------------------------------------------------------------- CEraseDot

std::int64_t CEraseDot::Func_SliceOfImage(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, bool last) {
    if (src != nullptr && (!oneBitImage(src) || !Matches(*src))) return kRefused;
    if (dst != nullptr) {
        if (!oneBitImage(dst)) return kRefused;
        if (src != nullptr && !sameLayout(*dst, *src)) return kRefused;
        if (m_pKeep && !sameLayout(*dst, *m_pKeep->GetInfo())) return kRefused;
    }
    const std::int64_t band = src != nullptr ? src->lHeight : 0;
    const std::int64_t total = KeptLines() + band;
    const std::int64_t deliver = last ? total : (total > kKeepLines ? total - kKeepLines : 0);
    if (dst == nullptr) return deliver;
    if (dst->lHeight < deliver) return kRefused;
    if (src != nullptr && band > 0 && !PushBack(*src)) {
        IpSetLastError(static_cast<int>(Kez::IPERR_NOMEM));
        return kRefused;
    }
    if (deliver > 0) {
        eraseIn(m_pKeep->GetBuffer(), m_pKeep->Width(), m_pKeep->Height(), m_pKeep->Sync(), m_dwPolarity);
        PopFront(*dst, deliver);
    }
    return deliver;
}

std::int64_t CEraseDot::Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) {
    if (dst != nullptr) Clear();  // a new page
    if (src == nullptr) return kRefused;
    if (dst == nullptr) {
        // The count of a page that starts with this band.
        if (!oneBitImage(src)) return kRefused;
        return src->lHeight > kKeepLines ? src->lHeight - kKeepLines : 0;
    }
    return Func_SliceOfImage(dst, src, false);
}

std::int64_t CEraseDot::Cont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) {
    if (src == nullptr) return kRefused;
    return Func_SliceOfImage(dst, src, false);
}

std::int64_t CEraseDot::Finish(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src) { return Func_SliceOfImage(dst, src, true); }

// ---------------------------------------------------------------- C entries

namespace {

// EraseDot answers kWholeDone.
constexpr long kWholeDone = 1;
constexpr Kez::EntryFaults<long> kEraseDotFaults{{kRefused}, {kRefused}};
constexpr Kez::EntryFaults<CEraseDot*> kHandleFaults{{nullptr}, {nullptr}};

}  // namespace

extern "C" CEraseDot* CreateEraseDotHandle(tagERASEDOTINFO* info) noexcept {
    return Kez::guardEntry(kHandleFaults, [&]() -> CEraseDot* {
        if (!recordUsable(info)) return nullptr;
        if (info->pHandle == nullptr) info->pHandle = new (std::nothrow) CEraseDot(info->dwPolarity);
        return info->pHandle;
    });
}

extern "C" void ReleaseEraseDotHandle(tagERASEDOTINFO* info) noexcept {
    Kez::guardVoidEntry(
        [&] {
            if (info == nullptr) return;
            delete info->pHandle;
            info->pHandle = nullptr;
        },
        [] {});
}

extern "C" long EraseDotStart(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept {
    return Kez::guardEntry(kEraseDotFaults, [&] {
        if (!recordUsable(info)) return kRefused;
        CEraseDot* e = CreateEraseDotHandle(info);
        if (e == nullptr) return kRefused;
        e->SetPolarity(info->dwPolarity);
        return static_cast<long>(e->Start(dst, src));
    });
}

extern "C" long EraseDotCont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept {
    return Kez::guardEntry(kEraseDotFaults, [&] {
        if (!recordUsable(info) || info->pHandle == nullptr) return kRefused;
        return static_cast<long>(info->pHandle->Cont(dst, src));
    });
}

extern "C" long EraseDotEnd(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept {
    return Kez::guardEntry(kEraseDotFaults, [&] {
        if (!recordUsable(info) || info->pHandle == nullptr) return kRefused;
        const long lines = info->pHandle->Finish(dst, src);
        if (dst != nullptr && lines >= 0) ReleaseEraseDotHandle(info);
        return lines;
    });
}

extern "C" long EraseDot(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagERASEDOTINFO* info) noexcept {
    return Kez::guardEntry(kEraseDotFaults, [&] {
        if (!recordUsable(info)) return kRefused;
        if (!oneBitImage(dst) || !oneBitImage(src) || !sameLayout(*dst, *src) || dst->lHeight != src->lHeight)
            return kRefused;
        if (dst->lpImage != src->lpImage)
            std::memmove(dst->lpImage, src->lpImage, static_cast<std::size_t>(src->tImageSize));
        eraseIn(static_cast<std::uint8_t*>(dst->lpImage), dst->lWidth, dst->lHeight, dst->lSync, info->dwPolarity);
        ReleaseEraseDotHandle(info);
        return kWholeDone;
    });
}
