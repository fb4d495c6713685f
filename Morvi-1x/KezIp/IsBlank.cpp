/*
 * Measures the share of black in a page, as black pixels or as ends of black runs, and tests it
 * against the caller's limit. The exported entry turns exceptions into a last error; behind it the
 * work is done on a local copy of the caller's record, whose results go back only once a verdict
 * exists. A 1-bit page is counted directly. An 8-bit page is judged from its histogram, or first
 * made 1-bit when run ends or frame-aware counting are asked for. Both paths finish in the same
 * decision step, which reads the sums they left in the record.
 */
#include "KezIp/IsBlank.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Kez/KezResult.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/DetectWidth.h"
#include "KezIp/Hist.h"
#include "KezIp/ImgInf.h"
#include "KezIp/PixelRows.h"
#include "KezIp/Ratio.h"

unsigned GetBitNumBit(const std::uint8_t* row, std::int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// Both ends must lie in one byte, as only row[from >> 3] is read. Taking to - 1 before the mask
// makes an end on a byte boundary give last = 8 rather than 0. From 2 to 5: 0x3F & 0x7F8 = 0x38,
// bits 2, 3 and 4.
unsigned GetBitNumBit(const std::uint8_t* row, std::int64_t from, std::int64_t to) {
    if (to <= from) return 0;
    // The byte's bits from..to-1, counted from its most significant bit.
    const unsigned first = static_cast<unsigned>(from & 7), last = static_cast<unsigned>(((to - 1) & 7) + 1);
    const unsigned mask = (0xFFu >> first) & (0xFFu << (8 - last));
    return static_cast<unsigned>(std::popcount(static_cast<unsigned>(row[from >> 3] & mask)));
}

// Counts the two end bytes through masks and the bytes between them whole. Columns 3 to 20 give
// bits 3..7, byte 1 and bits 16..19: 5 + 8 + 4 = 17 pixels.
std::uint64_t GetBitNumByte(const std::uint8_t* row, std::int64_t left, std::int64_t right) {
    if (right <= left) return 0;
    // Using right - 1 keeps the byte after the range unread when right is a multiple of 8.
    const std::int64_t firstByte = left >> 3, lastByte = (right - 1) >> 3;
    if (firstByte == lastByte) return GetBitNumBit(row, left, right);
    std::uint64_t n = GetBitNumBit(row, left, (firstByte + 1) * 8) + GetBitNumBit(row, lastByte * 8, right);
    for (std::int64_t i = firstByte + 1; i < lastByte; ++i) n += static_cast<unsigned>(std::popcount(row[i]));
    return n;
}

// Adds one line to the running sums; the caller later takes border off the area. Without invert,
// 00110100 adds 3 to count and 4 to border. With invert, 11010011 has 5 ones, of which the 4 at
// the sides go to border and 1 to count.
void GetBitNumFrame(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert, std::uint64_t& count,
                    std::uint64_t& border) {
    const std::int64_t width = right - left;
    const std::uint64_t ones = GetBitNumByte(row, left, right);
    // Runs of the border value (0 normally, 1 with the invert word) at either side.
    const unsigned edge = invert ? 1u : 0u;
    // A line of border value throughout is all lead; trail then stays 0, so no pixel enters border
    // twice.
    std::int64_t lead = 0, trail = 0;
    while (lead < width && GetBitNumBit(row, left + lead) == edge) ++lead;
    if (lead < width)
        while (trail < width - lead && GetBitNumBit(row, right - 1 - trail) == edge) ++trail;
    border += static_cast<std::uint64_t>(lead + trail);
    count += invert ? ones - static_cast<std::uint64_t>(lead + trail) : ones;
}

namespace {

// The counting area: columns [left, right), lines [top, bottom), inside the page.
struct Area {
    std::int64_t left, top, right, bottom;
};

// A 1-bit page's rows.
struct BitPage {
    const std::uint8_t* bits;
    // Bytes from the start of one row to the next.
    std::int64_t sync;
};

std::uint16_t low16(std::uint64_t v) { return static_cast<std::uint16_t>(v & 0xFFFFu); }

// Step 3 of the test: the ratio stored and the verdict.
int decide(tagISBLANKINFO& r) {
    const bool invert = r.dwInvert != 0;
    // A limit up to 100 is a percentage; a larger one packs a fraction, numerator in the low 16
    // bits and denominator in the next 16, so 1/200 is 0x00C80001.
    if (r.ulLimit <= 100) {
        // Adding half the total rounds to the nearest percent: 5 of 1000 gives 1, 4 of 1000 gives
        // 0. An empty total counts as 0 percent.
        const std::uint64_t ratio = r.ulTotal == 0 ? 0 : (r.ulCount * 100 + r.ulTotal / 2) / r.ulTotal;
        r.ulRatio = ratio;
        // With invert the limit applies to the remainder: a ratio of 97 is tested as 3, while
        // ulRatio still reports 97.
        const std::uint64_t value = invert ? 100 - ratio : ratio;
        return value > r.ulLimit ? 1 : 0;
    }
    // The ratio type is signed, so larger sums are capped before the cast.
    const auto count = static_cast<std::int64_t>(std::min<std::uint64_t>(r.ulCount, INT64_MAX));
    const auto total = static_cast<std::int64_t>(std::min<std::uint64_t>(r.ulTotal, INT64_MAX));
    const tagSHORTRAT measured = ToSHORTRAT(tagLONGRAT{count, total});
    const tagSHORTRAT limit{static_cast<std::int16_t>(low16(r.ulLimit)), static_cast<std::int16_t>(low16(r.ulLimit >> 16))};
    r.ulRatio = low16(static_cast<std::uint16_t>(measured.sNumerator)) |
                (static_cast<std::uint64_t>(static_cast<std::uint16_t>(measured.sDenominator)) << 16);
    // Here invert turns the comparison round instead of taking the complement, so the packed limit
    // is always stated for the measured share itself.
    return (invert ? measured < limit : measured > limit) ? 1 : 0;
}

// Black pixels of the area; frame-aware counting leaves out (invert 0) or
// counts as border (invert set) the runs that touch the area's sides.
void GetBitNum(const BitPage& p, const Area& a, bool frameAware, bool invert, tagBITNUMRATIOINFO& out) {
    std::uint64_t count = 0, border = 0;
    for (std::int64_t y = a.top; y < a.bottom; ++y) {
        const std::uint8_t* row = p.bits + y * p.sync;
        if (frameAware)
            GetBitNumFrame(row, a.left, a.right, invert, count, border);
        else
            count += GetBitNumByte(row, a.left, a.right);
    }
    // Without frame-aware counting border stays 0 and the whole area enters the total.
    const auto area = static_cast<std::uint64_t>(a.right - a.left) * static_cast<std::uint64_t>(a.bottom - a.top);
    out.ulCount += count;
    // The min keeps the unsigned difference from wrapping below zero.
    out.ulTotal += area - std::min(area, border);
}

// One line of the edge counter, with or without the frame.
template <bool FrameAware>
void edgeLine(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert,
              tagEDGENUMCOUNTINFO* columns, tagEDGENUMLINES& n) {
    const unsigned black = invert ? 0u : 1u;
    // Along the line.
    std::int64_t run = 0;
    // Remembers whether the current run began in the first column, since that is no longer known
    // when the run ends.
    bool fromFirst = false;
    for (std::int64_t x = left; x < right; ++x) {
        if (GetBitNumBit(row, x) == black) {
            if (run == 0) fromFirst = x == left;
            ++run;
            continue;
        }
        // A run is counted at the white pixel that ends it. For 110101 the plain count is 2; with
        // the frame the first run goes to border instead, leaving 1.
        if (run > 0) {
            if (!(FrameAware && fromFirst)) ++n.ulHorz;
            if (FrameAware && fromFirst) n.ulBorder += static_cast<std::uint64_t>(run);
        }
        run = 0;
    }
    // No white pixel follows such a run, so it never counts as an end, framed or not.
    if (FrameAware && run > 0) n.ulBorder += static_cast<std::uint64_t>(run);  // touches the last column
    // Down the columns.
    for (std::int64_t x = left; x < right; ++x) {
        tagEDGENUMCOUNTINFO& c = columns[x - left];
        if (GetBitNumBit(row, x) == black) {
            ++c.dwRun;
            // While the column has been black since the top line, its length is also kept apart,
            // to be charged to border when the run closes.
            if (c.bInTopRun != 0) ++c.dwBorderRun;
            continue;
        }
        if (c.dwRun > 0 && !(FrameAware && c.bInTopRun != 0)) ++n.ulVert;
        if (FrameAware && c.bInTopRun != 0) n.ulBorder += c.dwBorderRun;
        c.dwRun = 0;
        c.bInTopRun = 0;
    }
}

// Ends of black runs (black, then white) along lines and down columns.
void GetEdgeNum(const BitPage& p, const Area& a, bool frameAware, bool invert, tagISBLANKINFO& r) {
    const std::int64_t width = a.right - a.left, height = a.bottom - a.top;
    // One state for each column, kept over all lines of the area, because a vertical run is
    // followed one line at a time.
    std::vector<tagEDGENUMCOUNTINFO> columns(static_cast<std::size_t>(width), tagEDGENUMCOUNTINFO{1, 0, 0});
    tagEDGENUMLINES n{};
    for (std::int64_t y = a.top; y < a.bottom; ++y) {
        const std::uint8_t* row = p.bits + y * p.sync;
        if (frameAware)
            GetEdgeNumByteFrame(row, a.left, a.right, invert, columns.data(), n);
        else
            GetEdgeNumByteNoFrame(row, a.left, a.right, invert, columns.data(), n);
    }
    if (frameAware) {
        // Runs still open at the bottom (a run from the top counted once).
        for (const tagEDGENUMCOUNTINFO& c : columns) n.ulBorder += c.bInTopRun != 0 ? c.dwBorderRun : c.dwRun;
    }
    // Twice the area, as each pixel is visited once along its line and once down its column;
    // ulBorder gathers from both passes too.
    const std::uint64_t total = 2 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    r.ulCount += n.ulHorz + n.ulVert;
    r.ulTotal += total - std::min(total, n.ulBorder);
    // The two edge counts are those of this call alone, whereas ulCount and ulTotal add to what
    // the record brought in.
    r.dwXEdges = static_cast<std::uint32_t>(n.ulHorz);
    r.dwYEdges = static_cast<std::uint32_t>(n.ulVert);
}

// The low byte of wMode selects run ends (1) or pixels (anything else); a high byte of 1 selects
// frame-aware counting.
int IsBlankPageEx2Binary(const tagKEZIMAGEINFO& img, tagISBLANKINFO& r) {
    const std::int64_t w = img.lWidth, ht = img.lHeight;
    const bool invert = r.dwInvert != 0;
    const bool frameAware = (r.wMode >> 8) == 1;
    const BitPage page{static_cast<const std::uint8_t*>(img.lpImage), img.lSync};
    // The run-end count reads third and fourth as right and bottom, the pixel count as width and
    // height. The defaults suit both, since left and top are then 0.
    std::int64_t left = 0, top = 0, third = w, fourth = ht;
    if (r.cbSize >= 88 && r.lFrame[2] > r.lFrame[0] && r.lFrame[3] > r.lFrame[1] && r.lFrame[0] <= w &&
        r.lFrame[1] <= ht) {
        left = std::max<std::int64_t>(r.lFrame[0], 0);
        top = std::max<std::int64_t>(r.lFrame[1], 0);
        third = r.lFrame[2];
        fourth = r.lFrame[3];
    }
    if ((r.wMode & 0xFF) == 1) {
        Area a{left, top, std::min(w, third), std::min(ht, fourth)};
        // 5 mm margins, from resolutions kept to a range whose arithmetic fits.
        const std::int64_t xres = std::clamp<std::int64_t>(img.lXResolution, -1, std::int64_t{1} << 32);
        const std::int64_t yres = std::clamp<std::int64_t>(img.lYResolution, -1, std::int64_t{1} << 32);
        // 5 mm is 50/254 inch, so 300 dpi gives 59 pixels. Margins apply only when both axes yield
        // at least one pixel.
        if (xres * 50 >= 254 && yres * 50 >= 254) {
            std::int64_t mx = xres * 50 / 254, my = yres * 50 / 254;
            // A margin that would use up the whole extent is dropped for that axis: 2 x 59 does
            // not fit into 100 columns.
            if (2 * mx >= a.right - a.left) mx = 0;
            if (2 * my >= a.bottom - a.top) my = 0;
            a = {a.left + mx, a.top + my, a.right - mx, a.bottom - my};
        }
        // An empty area adds nothing, and the decision then rests on the sums already in the
        // record.
        if (a.left < a.right && a.top < a.bottom) GetEdgeNum(page, a, frameAware, invert, r);
    } else {
        // Columns and lines from left and top, cut at the page.
        const Area a{left, top, left + std::min(w - left, third), top + std::min(ht - top, fourth)};
        tagBITNUMRATIOINFO pair{r.ulCount, r.ulTotal};
        if (a.left < a.right && a.top < a.bottom) GetBitNum(page, a, frameAware, invert, pair);
        r.ulCount = pair.ulCount;
        r.ulTotal = pair.ulTotal;
    }
    return decide(r);
}

int IsBlankPageEx2GrayScale(tagKEZIMAGEINFO& img, tagISBLANKINFO& r) {
    const bool inRange = r.dwCut >= 1 && r.dwCut <= 255;
    // Run ends and side runs need single bits, so these modes go through a temporary 1-bit image.
    if ((r.wMode & 0xFF) == 1 || (r.wMode >> 8) == 1) {
        CImageInfo bin(img.lWidth, img.lHeight, 1, 1, 0);
        if (bin.GetBuffer() == nullptr) throw Kez::GEOERR_NOMEM;
        // The margins of the run-end count are worked out from these resolutions.
        bin.SetResolution(img.lXResolution, img.lYResolution);
        tagBINFUNCINFO rec{};
        rec.cbSize = kBinFuncInfoSize;
        if (img.lSpp == 3) {
            rec.dwType = BFUNC_TOMONOCHROME;
            rec.lSlice1 = rec.lSlice2 = inRange ? static_cast<std::int32_t>(r.dwCut) : 75;
        } else {
            rec.dwType = BFUNC_THRESHOLD;
            rec.lSlice1 = rec.lSlice2 = inRange ? static_cast<std::int32_t>(r.dwCut) : 90;
        }
        BinalizeRectEx(bin.GetInfo(), &img, &rec);
        ReleaseBinalizeHandle(&rec);
        return IsBlankPageEx2Binary(*bin.GetInfo(), r);
    }
    tagHISTOGRAMINFO hist{};
    hist.dwSize = sizeof hist;
    GetHistogram(&img, &hist);
    std::uint64_t below = 0, all = 0;
    for (std::uint32_t level = 0; level < 256; ++level) {
        all += hist.dwHistogram[level];
        // Levels strictly below dwCut count as black; a cut of 0 therefore counts none.
        if (level < r.dwCut) below += hist.dwHistogram[level];
    }
    r.ulCount += below;
    r.ulTotal += all;
    return decide(r);
}

int isBlankPage(tagKEZIMAGEINFO* image, tagISBLANKINFO* info) {
    OnAssertThrow(info != nullptr && info->cbSize >= kIsBlankInfoMinSize, Kez::GEOERR_PARAM);
    // Size 128 is accepted as another form of the full record, and the new size stays in the
    // caller's record.
    if (info->cbSize == 128) info->cbSize = kIsBlankInfoSize;
    tagISBLANKINFO r{};
    // Fields beyond a shorter record's end stay zero in the copy, so later code can read them.
    std::memcpy(&r, info, std::min<std::uint32_t>(info->cbSize, sizeof r));
    // A record too short for wMode gets the plain pixel count.
    if (r.cbSize < 108) r.wMode = 0;
    OnAssertThrow(image != nullptr && image->lpImage != nullptr && image->lWidth > 0 && image->lHeight > 0,
                  Kez::GEOERR_NOMEM);
    OnAssertThrow(pixelRowsFit(image), Kez::GEOERR_PARAM);
    const bool binary = image->lBps == 1 && image->lSpp == 1;
    const bool eightBit = image->lBps == 8 && (image->lSpp == 1 || (image->lSpp == 3 && image->dwRGBOrder == 0));
    if (r.dwDetectFrame != 0) {
        tagDETWAKUINFO waku{};
        waku.cbSize = kDetWakuInfoSize;
        waku.ulEraseLength1 = r.dwFrameLength1;
        waku.ulEraseLength2 = r.dwFrameLength2;
        if (r.cbSize >= 104) waku.ulThreshold = r.dwFrameThreshold;
        const bool found = DetectWidth(image, &waku) != nullptr && waku.lWidth > 0 && waku.lHeight > 0;
        // A search that finds nothing is no failure here: its last error is cleared and the whole
        // page is used.
        IpSetLastError(0);
        r.lFrame[0] = found ? waku.lLeft : 0;
        r.lFrame[1] = found ? waku.lTop : 0;
        r.lFrame[2] = found ? waku.lWidth : image->lWidth;
        r.lFrame[3] = found ? waku.lHeight : image->lHeight;
        if ((r.wMode >> 8) != 1) {
            // Trims a tenth from each side: left 50 and width 1000 become 150 and 800. Frame-aware
            // counting keeps the full rectangle because it discounts the side runs itself.
            const std::int64_t a = r.lFrame[2] / 10, b = r.lFrame[3] / 10;
            r.lFrame[0] += a;
            r.lFrame[1] += b;
            r.lFrame[2] -= 2 * a;
            r.lFrame[3] -= 2 * b;
            if (r.lFrame[2] < 0 || r.lFrame[3] < 0) {
                r.lFrame[0] = r.lFrame[1] = 0;
                r.lFrame[2] = image->lWidth;
                r.lFrame[3] = image->lHeight;
            }
        }
    }
    int result = 0;
    if (binary)
        result = IsBlankPageEx2Binary(*image, r);
    else if (eightBit)
        result = IsBlankPageEx2GrayScale(*image, r);
    else
        return 0;
    info->ulCount = r.ulCount;
    info->ulTotal = r.ulTotal;
    info->ulRatio = r.ulRatio;
    // The size tests keep these writes inside the record the caller supplied.
    if (r.cbSize >= 88) std::memcpy(info->lFrame, r.lFrame, sizeof r.lFrame);
    if (r.cbSize >= 116) {
        info->dwXEdges = r.dwXEdges;
        info->dwYEdges = r.dwYEdges;
    }
    return result;
}

}  // namespace

// The columns array must hold right - left entries and be passed unchanged from line to line, top
// to bottom.
void GetEdgeNumByteFrame(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert,
                         tagEDGENUMCOUNTINFO* columns, tagEDGENUMLINES& n) {
    edgeLine<true>(row, left, right, invert, columns, n);
}

void GetEdgeNumByteNoFrame(const std::uint8_t* row, std::int64_t left, std::int64_t right, bool invert,
                           tagEDGENUMCOUNTINFO* columns, tagEDGENUMLINES& n) {
    edgeLine<false>(row, left, right, invert, columns, n);
}

// The result 0 means either a share within the limit, an unsupported layout or a failure; a
// failure is told apart by the last error, which is reset at the start.
extern "C" int IsBlankPageEx2(tagKEZIMAGEINFO* image, tagISBLANKINFO* info) {
    IpSetLastError(0);
    try {
        return isBlankPage(image, info);
    } catch (int code) {
        IpSetLastError(code);
    } catch (const std::bad_alloc&) {
        IpSetLastError(Kez::GEOERR_NOMEM);
    } catch (...) {
        IpSetLastError(Kez::GEOERR_PARAM);
    }
    return 0;
}
