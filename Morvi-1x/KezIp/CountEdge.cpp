/*
 * Counts how often neighbouring pixels differ, along the rows and down the columns, inside a frame
 * of a 1-bit, gray or three-sample page. The entries run under guardedCount, which turns
 * exceptions into -1 and a last error. A 1-bit page is counted where it lies; other pages are
 * first binarised into a working image, whole or strip by strip, and with strips a running tally
 * can end the work once a limit is passed. A second set of functions builds edge images, clears
 * the bits outside the frame and counts what is left.
 */
#include "KezIp/CountEdge.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "Kez/KezResult.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/ImgInf.h"
#include "KezIp/KernelClones.h"
#include "KezIp/PixelRows.h"

namespace {

using CountEdgeFunc::CExcp;
using CountEdgeFunc::Frame;

constexpr std::int32_t kBadInput = -1;
constexpr std::int32_t kNoMemory = 8;

// Adds bits in pairs, then nibbles, then bytes, and the multiplication sums the eight bytes into
// the top one, where the largest result, 64, still fits. For 0xFF the steps give 0xAA, 0x44, 0x08
// and the result 8.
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
    // Pixel 0 is a byte's top bit. For left 3 and right 13, head is 0x1F and tail is 0xF8: five
    // pixels from each of bytes 0 and 1.
    const unsigned head = 0xFFu >> (left & 7);
    const unsigned tail = (0xFFu << (7 - ((right - 1) & 7))) & 0xFFu;
    if (b0 == b1) return static_cast<std::uint32_t>(numofbit64(diff(b0) & head & tail));
    std::uint64_t total = numofbit64(diff(b0) & head) + numofbit64(diff(b1) & tail);
    std::int64_t i = b0 + 1;
    for (; i + 8 <= b1; i += 8) {
        std::uint64_t w = 0;
        // The mask drops the bit that the row difference in EdgeCountCore_Normal shifts up to bit
        // 8; left in, it would spill into the next byte's place.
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

void countImage(const CImageInfo& w, const Frame& f, std::uint32_t& x, std::uint32_t& y) {
    CountEdgeFunc::EdgeCountCore(w.GetBuffer(), w.Width(), w.Height(), w.Sync(), f, x, y);
}

}  // namespace

namespace {

// One sample of every three: a channel of a pixel-order colour row.
KEZ_KERNEL_CLONES void everyThird(std::uint8_t* __restrict d, const std::uint8_t* __restrict s, std::int64_t n) {
    for (std::int64_t x = 0; x < n; ++x) d[x] = s[3 * x];
}

}  // namespace

void CExtractRGBElementFromColor::Rect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, int channel) {
    if (dst == nullptr || src == nullptr || channel < 0 || channel > 2) return;
    const std::int64_t width = std::min(dst->lWidth, src->lWidth), height = std::min(dst->lHeight, src->lHeight);
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* s = static_cast<const std::uint8_t*>(src->lpImage) + y * src->lSync + channel;
        std::uint8_t* d = static_cast<std::uint8_t*>(dst->lpImage) + y * dst->lSync;
        everyThird(d, s, width);
    }
}

namespace CountEdgeFunc {

void _CountEdge(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO* info, std::int64_t limit) {
    tagCOUNT_EDGE_INFO local{};
    if (info == nullptr || info->cbSize < kCountEdgeInfoSize) throw CExcp{kBadInput};
    std::memcpy(&local, info, sizeof local);
    // Only the two counts go back, and only on success. For a pixel format that is not supported
    // the core returns false without an error: the record keeps its old counts and CountEdge still
    // returns 0.
    if (CountEdgeCore(image, local, limit)) {
        info->dwXEdgeCount = local.dwXEdgeCount;
        info->dwYEdgeCount = local.dwYEdgeCount;
    }
}

bool CountEdgeCore(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, std::int64_t limit) {
    if (image == nullptr || image->lpImage == nullptr) throw CExcp{kBadInput};
    const std::int64_t bps = image->lBps, spp = image->lSpp;
    const bool binary = bps == 1 && spp == 1, gray = bps == 8 && spp == 1, colour = bps == 8 && spp == 3;
    if (!binary && !gray && !colour) return false;
    // Colour is read pixel by pixel whatever the order field says.
    if (!pixelRowsFit(image)) throw CExcp{kBadInput};
    const Frame f = ClampFrame(info, image->lWidth, image->lHeight);
    info.dwXEdgeCount = info.dwYEdgeCount = 0;
    if (image->lWidth == 0 || image->lHeight == 0) return true;
    if (binary)
        BinaryEdgeCountProcess(image, info, f);
    else if (gray)
        GrayEdgeCountProcess(image, info, f, limit);
    else
        ColorEdgeCountProcess(image, info, f, limit);
    return true;
}

void BinaryEdgeCountProcess(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, const Frame& frame) {
    // The page is counted where it lies: the count reads whole rows of any
    // line length, so no aligned copy is needed.
    EdgeCountCore(static_cast<const std::uint8_t*>(image->lpImage), image->lWidth, image->lHeight, image->lSync,
                  frame, info.dwXEdgeCount, info.dwYEdgeCount);
}

namespace {

// The running sums of a count over `samples` renderings, and whether they
// have passed the limit: the result, each sum divided by the samples, only
// grows as rows and channels are added.
struct Tally {
    std::uint32_t x = 0, y = 0;
    std::uint32_t samples = 1;
    std::int64_t limit = kNoEdgeLimit;
    // Divides each sum on its own, as ColorEdgeCountProcess does for its result, so both agree on
    // the limit: sums 10 and 11 over 3 samples give 3 + 3 = 6, not 7. The cast makes the addition
    // 64-bit, so two large counts do not wrap.
    bool passed() const { return static_cast<std::int64_t>(x / samples) + y / samples > limit; }
};

// Also decides whether a limit can end the work early: the other types are binarised whole and
// counted in full.
bool rendersInStrips(const tagCOUNT_EDGE_INFO& info) {
    return info.iBinType == static_cast<std::int32_t>(BFUNC_EXTRACTEDGE);
}

// Renders `page` (a gray page, or channel `which` of a colour page through
// `strip`) strip by strip into the zero-filled `bits` and adds the counts
// of the frame's rows as their rendering and that of the row below become
// final; stops once the tally passes its limit.
void countInStrips(CImageInfo& bits, tagKEZIMAGEINFO* page, int which, CImageInfo* strip,
                   const tagCOUNT_EDGE_INFO& info, const Frame& f, Tally& tally) {
    const std::int64_t width = bits.Width(), height = bits.Height();
    std::int64_t counted = f.top;
    RenderInStrips(bits, page, which, strip, info, [&](std::int64_t finalRows) {
        // A row counts only once the row below is final too. With 100 final rows of 300, rows up
        // to 98 are counted and row 99 waits for the next strip; at the page's end the last row
        // has nothing below it and is included.
        const std::int64_t upto = std::min(f.bottom, finalRows == height ? height : finalRows - 1);
        if (upto > counted) {
            std::uint32_t cx = 0, cy = 0;
            // The page's full height is passed, not upto, so that row upto - 1 is still compared
            // with the row below it.
            EdgeCountCore(bits.GetBuffer(), width, height, bits.Sync(), Frame{f.left, counted, f.right, upto}, cx, cy);
            tally.x += cx;
            tally.y += cy;
            counted = upto;
        }
        return !tally.passed();
    });
}

}  // namespace

void GrayEdgeCountProcess(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, const Frame& frame, std::int64_t limit) {
    std::unique_ptr<CImageInfo> bits(newBitImage(image->lWidth, image->lHeight));
    bits->SetResolution(image->lXResolution, image->lYResolution);
    if (!rendersInStrips(info)) {
        Binarize(*bits, image, info);
        countImage(*bits, frame, info.dwXEdgeCount, info.dwYEdgeCount);
        return;
    }
    Tally tally;
    tally.limit = limit;
    // With -1 and a null strip the page's own rows are binarised and no channel is taken out.
    // After an early stop the tally holds partial sums that are already above the limit.
    countInStrips(*bits, image, -1, nullptr, info, frame, tally);
    info.dwXEdgeCount = tally.x;
    info.dwYEdgeCount = tally.y;
}

void ColorEdgeCountProcess(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO& info, const Frame& frame, std::int64_t limit) {
    const std::int64_t width = image->lWidth, height = image->lHeight;
    std::unique_ptr<CImageInfo> bits(newBitImage(width, height));
    bits->SetResolution(image->lXResolution, image->lYResolution);
    // The edge-extraction rendering goes through a strip of each channel at
    // a time; other binarisers see the whole channel.
    const bool strips = rendersInStrips(info);
    // A strip buffer needs kStripRows + 8 rows because the last strip may be that tall; earlier
    // ones use kStripRows + 4.
    std::unique_ptr<CImageInfo> channel(
        new CImageInfo(width, strips ? std::min(height, kStripRows + 8) : height, 8, 1, 0));
    if (channel->GetBuffer() == nullptr) throw CExcp{kNoMemory};
    Tally tally;
    tally.samples = static_cast<std::uint32_t>(image->lSpp);
    tally.limit = limit;
    for (const int c : {0, 2, 1}) {
        if (c != 0) std::memset(bits->GetBuffer(), 0, bits->ImageSize());
        if (strips) {
            countInStrips(*bits, image, c, channel.get(), info, frame, tally);
            // The tally runs on across channels. The stop inside countInStrips ends just one
            // channel, so this loop needs its own exit.
            if (tally.passed()) break;
        } else {
            Color_2_GrayProcess(*channel, image, c);
            Binarize(*bits, channel->GetInfo(), info);
            std::uint32_t cx = 0, cy = 0;
            countImage(*bits, frame, cx, cy);
            tally.x += cx;
            tally.y += cy;
        }
    }
    info.dwXEdgeCount = tally.x / tally.samples;
    info.dwYEdgeCount = tally.y / tally.samples;
}

void BinarizeChannelInStrips(CImageInfo& bits, tagKEZIMAGEINFO* page, int which, CImageInfo& strip,
                             const tagCOUNT_EDGE_INFO& info) {
    RenderInStrips(bits, page, which, &strip, info, [](std::int64_t) { return true; });
}

void RenderInStrips(CImageInfo& bits, tagKEZIMAGEINFO* page, int which, CImageInfo* strip,
                    const tagCOUNT_EDGE_INFO& info, const std::function<bool(std::int64_t)>& done) {
    const std::int64_t height = page->lHeight;
    // Strips overlap: one covers kStripRows + 4 rows, but the next starts kStripRows further down
    // and renders the 4 extra rows again. Only the first kStripRows are therefore final when done
    // is called.
    for (std::int64_t top = 0; top < height; top += kStripRows) {
        // The last strip takes the rest, more than 8 rows unless the page
        // itself is shorter.
        const bool last = height - top <= kStripRows + 8;
        // With kStripRows + 8 rows left, one strip takes them all; with kStripRows + 9, this one
        // takes kStripRows + 4 and 9 are left for the last.
        const std::int64_t rows = last ? height - top : kStripRows + 4;
        tagKEZIMAGEINFO src = *page;
        src.lpImage = static_cast<std::uint8_t*>(page->lpImage) + top * page->lSync;
        src.lHeight = rows;
        src.tImageSize = last ? page->tImageSize - static_cast<std::uint64_t>(top * page->lSync)
                              : static_cast<std::uint64_t>(rows * page->lSync);
        tagKEZIMAGEINFO gray = src;
        if (which >= 0) {
            gray = *strip->GetInfo();
            gray.lHeight = rows;
            gray.tImageSize = static_cast<std::uint64_t>(rows * gray.lSync);
            CExtractRGBElementFromColor().Rect(&gray, &src, which);
        }
        tagKEZIMAGEINFO dst = *bits.GetInfo();
        dst.lpImage = bits.GetBuffer() + top * bits.Sync();
        dst.lHeight = rows;
        dst.tImageSize = static_cast<std::uint64_t>(rows * bits.Sync());
        Binarize(&dst, &gray, info);
        // done stands first in the test so that it also runs for the last strip, where it gets the
        // full height.
        if (!done(last ? height : top + kStripRows) || last) break;
    }
}

void Color_2_GrayProcess(CImageInfo& channel, tagKEZIMAGEINFO* page, int which) {
    CExtractRGBElementFromColor extract;
    extract.Rect(channel.GetInfo(), page, which);
}

void Binarize(CImageInfo& bits, tagKEZIMAGEINFO* src, const tagCOUNT_EDGE_INFO& info) {
    Binarize(bits.GetInfo(), src, info);
}

void Binarize(tagKEZIMAGEINFO* bits, tagKEZIMAGEINFO* src, const tagCOUNT_EDGE_INFO& info) {
    // A fresh record for each call, with only the type and the two slices taken over. The same
    // record then goes to ReleaseBinalizeHandle, so that call has to follow the binarising.
    tagBINFUNCINFO rec{};
    rec.cbSize = kBinFuncInfoSize;
    rec.dwType = static_cast<std::uint32_t>(info.iBinType);
    rec.lSlice1 = info.iSlice;
    rec.lSlice2 = info.iSlice2;
    BinalizeRectEx(bits, src, &rec);
    ReleaseBinalizeHandle(&rec);
}

void Binarize(CImageInfo& bits, CImageInfoPtr& src, const tagCOUNT_EDGE_INFO& info) {
    if (src.IsNull()) throw CExcp{kBadInput};
    Binarize(bits, src->GetInfo(), info);
}

// Edges are clamped one by one and not swapped: a frame from -5 to 120 on a width of 100 becomes 0
// to 100, while 50 to 20 stays reversed and counts as empty.
Frame ClampFrame(const tagCOUNT_EDGE_INFO& info, std::int64_t width, std::int64_t height) {
    Frame f;
    f.left = std::clamp<std::int64_t>(info.lLeft, 0, width);
    f.right = std::clamp<std::int64_t>(info.lRight, 0, width);
    f.top = std::clamp<std::int64_t>(info.lTop, 0, height);
    f.bottom = std::clamp<std::int64_t>(info.lBottom, 0, height);
    return f;
}

void EdgeCountCore(const std::uint8_t* bits, std::int64_t width, std::int64_t height, std::int64_t sync,
                   const Frame& frame, std::uint32_t& xEdges, std::uint32_t& yEdges) {
    EdgeCountCore_Normal(bits, width, height, sync, frame, xEdges, yEdges);
}

void EdgeCountCore_Normal(const std::uint8_t* bits, std::int64_t width, std::int64_t height, std::int64_t sync,
                          const Frame& f, std::uint32_t& xEdges, std::uint32_t& yEdges) {
    std::uint32_t xs = 0, ys = 0;
    if (f.left < f.right) {
        // The last pixel of a line meets the first padding bit (0 when the
        // row has none).
        const bool lastInFrame = f.right == width;
        const std::int64_t innerRight = lastInFrame ? width - 1 : f.right;
        for (std::int64_t y = f.top; y < f.bottom; ++y) {
            const std::uint8_t* a = bits + y * sync;
            // Tests the page's height, not the frame's bottom, so the frame's lowest row is
            // compared with the row under it where there is one.
            if (y + 1 < height) {
                const std::uint8_t* b = a + sync;
                ys += countSpan([a, b](std::int64_t i) { return static_cast<unsigned>(a[i] ^ b[i]); }, f.left, f.right);
            }
            // Byte i meets the first pixel of byte i + 1; the span's last
            // byte may be the row's last.
            xs += countSpan(
                [a, sync](std::int64_t i) {
                    const unsigned next = i + 1 < sync ? a[i + 1] : 0u;
                    // Sets a bit where a pixel differs from its right neighbour: 0x10 followed by
                    // a clear byte gives 0x10 ^ 0x20 = 0x30, one edge before the set pixel and one
                    // after it.
                    return static_cast<unsigned>(a[i] ^ ((a[i] << 1) | (next >> 7)));
                },
                f.left, innerRight);
            if (lastInFrame && f.left <= width - 1) {
                const unsigned pad = width < 8 * sync ? pixel(a, width) : 0u;
                const unsigned last = pixel(a, width - 1);
                // Matches what GetX1BitShiftImage leads to: from two pixels up, a set last pixel
                // adds nothing and a clear one adds the padding bit, while in a page one pixel
                // wide any difference counts.
                xs += width >= 2 ? (pad & (last ^ 1u)) : (pad ^ last);
            }
        }
    }
    xEdges = xs;
    yEdges = ys;
}

namespace {

// Rows of a 1-bit image as bytes.
std::uint8_t* rowOf(const CImageInfo& img, std::int64_t y) { return img.GetBuffer() + y * img.Sync(); }

bool sameShape(const CImageInfo& a, const CImageInfo& b) {
    return a.GetBuffer() != nullptr && b.GetBuffer() != nullptr && a.Width() == b.Width() &&
           a.Height() == b.Height() && a.Sync() == b.Sync();
}

}  // namespace

void CreateEdgeImage_Y_Normal(const CImageInfo& W, CImageInfo& E) {
    if (!sameShape(W, E)) throw CExcp{kBadInput};
    const std::int64_t S = W.Sync(), H = W.Height();
    for (std::int64_t y = 0; y + 1 < H; ++y) {
        const std::uint8_t* a = rowOf(W, y);
        const std::uint8_t* b = a + S;
        std::uint8_t* e = rowOf(E, y);
        for (std::int64_t i = 0; i < S; ++i) e[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    if (H > 0) std::memset(rowOf(E, H - 1), 0, static_cast<std::size_t>(S));
}

std::uint32_t GetYEdge_Normal(const CImageInfo& W, CImageInfo& E, const Frame& frame) {
    // The mask comes after the comparison: clearing the rows under the frame first would alter the
    // edges of its bottom row. W is left as it was.
    CreateEdgeImage_Y_Normal(W, E);
    FillIgnoreAreaBitOff(E, frame);
    return CountBit(E);
}

void GetX1BitShiftImage(const CImageInfo& W, CImageInfo& E) {
    if (!sameShape(W, E)) throw CExcp{kBadInput};
    const std::int64_t S = W.Sync(), width = W.Width();
    for (std::int64_t y = 0; y < W.Height(); ++y) {
        const std::uint8_t* w = rowOf(W, y);
        std::uint8_t* e = rowOf(E, y);
        for (std::int64_t i = 0; i + 1 < S; ++i) e[i] = static_cast<std::uint8_t>((w[i] << 1) | (w[i + 1] >> 7));
        if (S > 0) e[S - 1] = static_cast<std::uint8_t>(w[S - 1] << 1);
        // Needs the shifted row complete. The pixel before last now holds W's last pixel; if that
        // is set, the last one is set too, so the later exclusive-or finds no edge at the right
        // border. For width 10 the bit is 0x40 of byte 1.
        if (width >= 2 && pixel(e, width - 2)) e[(width - 1) >> 3] |= static_cast<std::uint8_t>(0x80u >> ((width - 1) & 7));
    }
}

void CreateEdgeImage_X_Normal(CImageInfo& E, const CImageInfo& W) {
    if (!sameShape(W, E)) throw CExcp{kBadInput};
    const std::size_t bytes = static_cast<std::size_t>(W.Sync() * W.Height());
    std::uint8_t* e = E.GetBuffer();
    const std::uint8_t* w = W.GetBuffer();
    for (std::size_t i = 0; i < bytes; ++i) e[i] ^= w[i];
}

std::uint32_t GetXEdge_Normal(CImageInfo& W, CImageInfo& E, const Frame& frame) {
    if (!sameShape(W, E)) throw CExcp{kBadInput};
    std::memset(E.GetBuffer(), 0, static_cast<std::size_t>(E.Sync() * E.Height()));
    GetX1BitShiftImage(W, E);
    // Shifting has to come first, so that the frame's last column still holds the pixel beyond it.
    // Both images then get the same mask and cancel out outside the frame. W itself loses its bits
    // there, so a GetYEdge_Normal on the same image belongs before this call.
    FillIgnoreAreaBitOff(W, frame);
    FillIgnoreAreaBitOff(E, frame);
    CreateEdgeImage_X_Normal(E, W);
    return CountBit(E);
}

void FillIgnoreAreaBitOff(CImageInfo& image, const Frame& frame) {
    std::uint8_t* bits = image.GetBuffer();
    if (bits == nullptr) throw CExcp{kBadInput};
    const std::int64_t S = image.Sync(), H = image.Height();
    const std::int64_t top = std::clamp<std::int64_t>(frame.top, 0, H);
    const std::int64_t bottom = std::clamp<std::int64_t>(frame.bottom, top, H);
    // The bound is the row's bits, not the width, so a frame that ends at the width clears the
    // padding as well. A reversed frame becomes empty, and the whole image is cleared.
    const std::int64_t left = std::clamp<std::int64_t>(frame.left, 0, 8 * S);
    const std::int64_t right = std::clamp<std::int64_t>(frame.right, left, 8 * S);
    std::memset(bits, 0, static_cast<std::size_t>(top * S));
    std::memset(bits + bottom * S, 0, static_cast<std::size_t>((H - bottom) * S));
    // Pixels to clear, counted from the row's end. With S = 4 and right = 21, n is 11: byte 3 is
    // cleared and byte 2 is masked with entry 3.
    const std::int64_t n = 8 * S - right;
    for (std::int64_t y = top; y < bottom; ++y) {
        std::uint8_t* row = bits + y * S;
        std::memset(row, 0, static_cast<std::size_t>(left / 8));
        if (left / 8 < S) row[left / 8] &= bBitOffMask[left % 8];
        std::memset(row + S - n / 8, 0, static_cast<std::size_t>(n / 8));
        if (n % 8 != 0) row[S - n / 8 - 1] &= bBitOffReverse[n % 8];
    }
}

std::uint32_t CountBit(const CImageInfo& image) {
    const std::uint8_t* bits = image.GetBuffer();
    if (bits == nullptr) return 0;
    std::uint32_t total = 0;
    // Whole rows are counted, padding included, so the callers mask the image first. A sync of 6
    // makes one word and two single bytes.
    const std::int64_t words = image.Sync() / 4, tail = image.Sync() % 4;
    for (std::int64_t y = 0; y < image.Height(); ++y) {
        const std::uint8_t* row = bits + y * image.Sync();
        for (std::int64_t i = 0; i < words; ++i) {
            std::uint32_t w;
            std::memcpy(&w, row + 4 * i, sizeof w);
            total += numofbit32(w);
        }
        for (std::int64_t i = 0; i < tail; ++i) total += numofbit32(row[4 * words + i]);
    }
    return total;
}

}  // namespace CountEdgeFunc

namespace {

// An entry's body under the count's error handling: 0, or -1 with the
// reason as the last error.
template <class Body>
int guardedCount(Body&& body) {
    IpSetLastError(0);
    try {
        body();
        IpSetLastError(0);
        return 0;
    } catch (const CExcp& e) {
        IpSetLastError(e.code);
    } catch (const std::bad_alloc&) {
        IpSetLastError(kNoMemory);
    } catch (...) {
        // An exception of another type gives -1 with a last error of 0; none crosses the extern
        // "C" boundary.
        IpSetLastError(0);
    }
    return -1;
}

}  // namespace

extern "C" int CountEdge(tagKEZIMAGEINFO* image, tagCOUNT_EDGE_INFO* info) {
    return guardedCount([&] { CountEdgeFunc::_CountEdge(image, info, CountEdgeFunc::kNoEdgeLimit); });
}

extern "C" int CountEdgeAbove(tagKEZIMAGEINFO* image, const tagCOUNT_EDGE_INFO* info, std::int64_t limit, int* above) {
    return guardedCount([&] {
        if (info == nullptr || above == nullptr || info->cbSize < kCountEdgeInfoSize) throw CExcp{kBadInput};
        tagCOUNT_EDGE_INFO local = *info;
        // With the counts at zero, an unsupported pixel format ends up comparing 0 with the limit.
        // A count that stops early still gives the right answer, because its partial sum is
        // already above the limit. When an exception is thrown, *above is left untouched.
        local.dwXEdgeCount = local.dwYEdgeCount = 0;
        CountEdgeFunc::_CountEdge(image, &local, limit);
        *above = static_cast<std::int64_t>(local.dwXEdgeCount) + local.dwYEdgeCount > limit ? 1 : 0;
    });
}
