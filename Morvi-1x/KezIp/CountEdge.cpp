#include "KezIp/CountEdge.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/ImgInf.h"
#include "KezIp/PixelRows.h"

namespace {

using CountEdgeFunc::CExcp;
using CountEdgeFunc::Frame;

constexpr std::int32_t kBadInput = -1;
constexpr std::int32_t kNoMemory = 8;

constexpr std::uint64_t numofbit64(std::uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (v * 0x0101010101010101ull) >> 56;
}

// Set bits among pixels [left, right) of a row whose byte i of differences
// is diff(i). Eight bytes are counted as one word.
template <class Diff>
std::uint32_t countSpan(const Diff& diff, std::int64_t left, std::int64_t right) {
    if (left >= right) return 0;
    const std::int64_t b0 = left >> 3, b1 = (right - 1) >> 3;
    const unsigned head = 0xFFu >> (left & 7);
    const unsigned tail = (0xFFu << (7 - ((right - 1) & 7))) & 0xFFu;
    if (b0 == b1) return static_cast<std::uint32_t>(numofbit64(diff(b0) & head & tail));
    std::uint64_t total = numofbit64(diff(b0) & head) + numofbit64(diff(b1) & tail);
    std::int64_t i = b0 + 1;
    for (; i + 8 <= b1; i += 8) {
        std::uint64_t w = 0;
        for (int k = 0; k < 8; ++k) w |= static_cast<std::uint64_t>(diff(i + k) & 0xFFu) << (8 * k);
        total += numofbit64(w);
    }
    for (; i < b1; ++i) total += numofbit64(diff(i) & 0xFFu);
    return static_cast<std::uint32_t>(total);
}

inline unsigned pixel(const std::uint8_t* row, std::int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// A working 1-bit image of the page's size, zero-filled.
CImageInfo* newBitImage(std::int64_t width, std::int64_t height) {
    auto* img = new CImageInfo(width, height, 1, 1, 0);
    if (img->GetBuffer() == nullptr) {
        delete img;
        throw CExcp{kNoMemory};
    }
    return img;
}

// The page (gray, or one colour channel) through the record's binariser.
void binarise(CImageInfo& dst, tagKEZIMAGEINFO* src, const tagCOUNT_EDGE_INFO& info) {
    tagBINFUNCINFO rec{};
    rec.cbSize = kBinFuncInfoSize;
    rec.dwType = static_cast<std::uint32_t>(info.iBinType);
    rec.lSlice1 = info.iSlice;
    rec.lSlice2 = info.iSlice2;
    BinalizeRectEx(dst.GetInfo(), src, &rec);
    ReleaseBinalizeHandle(&rec);
}

void countImage(const CImageInfo& w, const Frame& f, std::uint32_t& x, std::uint32_t& y) {
    CountEdgeFunc::EdgeCountCore(w.GetBuffer(), w.Width(), w.Height(), w.Sync(), f, x, y);
}

// Gray and colour pages; the counts of binary pages are taken from the page itself.
void countRendered(tagKEZIMAGEINFO* page, const tagCOUNT_EDGE_INFO& info, const Frame& f, std::uint32_t& x,
                   std::uint32_t& y) {
    const std::int64_t width = page->lWidth, height = page->lHeight;
    std::unique_ptr<CImageInfo> bits(newBitImage(width, height));
    bits->SetResolution(page->lXResolution, page->lYResolution);
    if (page->lSpp == 1) {
        binarise(*bits, page, info);
        countImage(*bits, f, x, y);
        return;
    }
    std::unique_ptr<CImageInfo> channel(new CImageInfo(width, height, 8, 1, 0));
    if (channel->GetBuffer() == nullptr) throw CExcp{kNoMemory};
    std::uint32_t sumX = 0, sumY = 0;
    CExtractRGBElementFromColor extract;
    for (const int c : {0, 2, 1}) {
        extract.Rect(channel->GetInfo(), page, c);
        if (c != 0) std::memset(bits->GetBuffer(), 0, bits->ImageSize());
        binarise(*bits, channel->GetInfo(), info);
        std::uint32_t cx = 0, cy = 0;
        countImage(*bits, f, cx, cy);
        sumX += cx;
        sumY += cy;
    }
    x = sumX / static_cast<std::uint32_t>(page->lSpp);
    y = sumY / static_cast<std::uint32_t>(page->lSpp);
}

// The body of CountEdge on a record of at least 56 bytes; throws CExcp.
bool countEdges(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info) {
    if (image == nullptr || image->lpImage == nullptr) throw CExcp{kBadInput};
    const std::int64_t bps = image->lBps, spp = image->lSpp;
    const bool binary = bps == 1 && spp == 1, gray = bps == 8 && spp == 1, colour = bps == 8 && spp == 3;
    if (!binary && !gray && !colour) return false;
    // Colour is read pixel by pixel whatever the order field says.
    if (!pixelRowsFit(image)) throw CExcp{kBadInput};
    const Frame f = CountEdgeFunc::ClampFrame(info, image->lWidth, image->lHeight);
    info.dwXEdgeCount = info.dwYEdgeCount = 0;
    if (image->lWidth == 0 || image->lHeight == 0) return true;
    if (binary) {
        CountEdgeFunc::EdgeCountCore(static_cast<const std::uint8_t*>(image->lpImage), image->lWidth, image->lHeight,
                                     image->lSync, f, info.dwXEdgeCount, info.dwYEdgeCount);
    } else {
        countRendered(image, info, f, info.dwXEdgeCount, info.dwYEdgeCount);
    }
    return true;
}

}  // namespace

void CExtractRGBElementFromColor::Rect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, int channel) {
    if (dst == nullptr || src == nullptr || channel < 0 || channel > 2) return;
    const std::int64_t width = std::min(dst->lWidth, src->lWidth), height = std::min(dst->lHeight, src->lHeight);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* s = static_cast<const std::uint8_t*>(src->lpImage) + y * src->lSync + channel;
        std::uint8_t* d = static_cast<std::uint8_t*>(dst->lpImage) + y * dst->lSync;
        for (std::int64_t x = 0; x < width; ++x) d[x] = s[3 * x];
    }
}

namespace CountEdgeFunc {

Frame ClampFrame(const tagCOUNT_EDGE_INFO& info, std::int64_t width, std::int64_t height) {
    Frame f;
    f.left = std::clamp<std::int64_t>(info.lLeft, 0, width);
    f.right = std::clamp<std::int64_t>(info.lRight, 0, width);
    f.top = std::clamp<std::int64_t>(info.lTop, 0, height);
    f.bottom = std::clamp<std::int64_t>(info.lBottom, 0, height);
    return f;
}

void EdgeCountCore(const std::uint8_t* bits, std::int64_t width, std::int64_t height, std::int64_t sync,
                   const Frame& f, std::uint32_t& xEdges, std::uint32_t& yEdges) {
    std::uint32_t xs = 0, ys = 0;
    if (f.left < f.right) {
        // The last pixel of a line meets the first padding bit (0 when the
        // row has none).
        const bool lastInFrame = f.right == width;
        const std::int64_t innerRight = lastInFrame ? width - 1 : f.right;
        for (std::int64_t y = f.top; y < f.bottom; ++y) {
            const std::uint8_t* a = bits + y * sync;
            if (y + 1 < height) {
                const std::uint8_t* b = a + sync;
                ys += countSpan([a, b](std::int64_t i) { return static_cast<unsigned>(a[i] ^ b[i]); }, f.left, f.right);
            }
            // Byte i meets the first pixel of byte i + 1; the span's last
            // byte may be the row's last.
            xs += countSpan(
                [a, sync](std::int64_t i) {
                    const unsigned next = i + 1 < sync ? a[i + 1] : 0u;
                    return static_cast<unsigned>(a[i] ^ ((a[i] << 1) | (next >> 7)));
                },
                f.left, innerRight);
            if (lastInFrame && f.left <= width - 1) {
                const unsigned pad = width < 8 * sync ? pixel(a, width) : 0u;
                const unsigned last = pixel(a, width - 1);
                xs += width >= 2 ? (pad & (last ^ 1u)) : (pad ^ last);
            }
        }
    }
    xEdges = xs;
    yEdges = ys;
}

}  // namespace CountEdgeFunc

extern "C" int CountEdge(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO* info) {
    IpSetLastError(0);
    try {
        tagCOUNT_EDGE_INFO local{};
        if (info == nullptr || info->cbSize < kCountEdgeInfoSize) throw CExcp{kBadInput};
        std::memcpy(&local, info, sizeof local);
        if (countEdges(image, local)) {
            info->dwXEdgeCount = local.dwXEdgeCount;
            info->dwYEdgeCount = local.dwYEdgeCount;
        }
        IpSetLastError(0);
        return 0;
    } catch (const CExcp& e) {
        IpSetLastError(e.code);
    } catch (const std::bad_alloc&) {
        IpSetLastError(kNoMemory);
    } catch (...) {
        IpSetLastError(0);
    }
    return -1;
}
