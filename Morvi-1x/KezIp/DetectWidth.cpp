/*
 * Measures where light content begins and ends inside dark borders. A 1-bit line with dark pixels
 * set becomes a list of dark and light run pairs, short runs are absorbed into their neighbours,
 * and the dark runs left at the two ends give the extent. DetectWidth does this for every row,
 * then for columns rebuilt from the row extents, and last for a line with one flag per row.
 * DetectLineWidth and DetectLinesWidth measure only one or three rows. Binalise leaves light
 * pixels set, so its result is reversed before it enters the run code.
 */
#include "KezIp/DetectWidth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Kez/EntryGuard.h"
#include "Kez/KezResult.h"
#include "KezIp/BinInfo.h"
#include "KezIp/Binalize.h"
#include "KezIp/Hist.h"
#include "KezIp/ImgInf.h"
#include "KezIp/PixelRows.h"

namespace {

// Run lengths are stored in 16 bits and merging can gather a whole line into one run, so no
// measured line may be longer than this.
constexpr std::int64_t kLongestRun = 0xFFFF;
// Stands for the first light pixel of a row that has none; it lies beyond any column, so such a
// row stays dark in the search from the left.
constexpr std::uint32_t kNoLight = 0x07FFFFFF;

// Splits a byte, highest bit first, into runs that alternate dark and light and start with dark,
// so a byte that begins light has a first run of 0. The count is rounded up to whole pairs: 0x01
// gives the pairs (0,7) and (1,0), count 4, and 0x55 needs ten entries.
constexpr tagBWLEN bwLenEntry(unsigned byte) {
    tagBWLEN e{};
    int run = 0;  // even runs are dark
    for (int i = 0; i < 8; ++i) {
        const int dark = (byte >> (7 - i)) & 1;
        if ((run % 2 == 0) != (dark == 1)) ++run;
        ++e.runs[run];
    }
    e.count = static_cast<std::uint32_t>((run + 2) & ~1);
    return e;
}

constexpr std::array<tagBWLEN, 256> bwLenTable() {
    std::array<tagBWLEN, 256> t{};
    for (unsigned b = 0; b < 256; ++b) t[b] = bwLenEntry(b);
    return t;
}
constexpr std::array<tagBWLEN, 256> kBWLen = bwLenTable();
static_assert(kBWLen[0x55].count == 10 && kBWLen[0x01].count == 4 && kBWLen[0xFF].runs[0] == 8);

// The threshold a line detector takes from a record: ulThreshold when the
// record has it and it is 1-255, else 80.
int lineThreshold(const tagDETWAKUINFO& info) {
    if (info.cbSize >= 60 && info.ulThreshold >= 1 && info.ulThreshold <= 255) return static_cast<int>(info.ulThreshold);
    return 80;
}

// The first min(cbSize, 64) bytes of a record over zeros.
tagDETWAKUINFO recordCopy(const tagDETWAKUINFO& info) {
    // Fields past the end of a short record read as 0. cbSize is copied as well, so size tests on
    // the copy still work.
    tagDETWAKUINFO copy{};
    std::memcpy(&copy, &info, std::min<std::uint32_t>(info.cbSize, kDetWakuInfoSize));
    return copy;
}

// A one-sample page of 1 or 8 bits whose first `lines` rows can be read
// and whose lines fit a run list.
bool lineDetectorPage(const tagKEZIMAGEINFO* page, std::int64_t lines) {
    if (page == nullptr || page->lpImage == nullptr || page->lSpp != 1 || (page->lBps != 1 && page->lBps != 8))
        return false;
    if (page->lWidth <= 0 || page->lWidth > kLongestRun || page->lHeight < lines) return false;
    // The buffer is checked only for the rows that will be read, so DetectLineWidth needs no more
    // than one row behind the descriptor.
    tagKEZIMAGEINFO rows = *page;
    rows.lHeight = lines;
    return pixelRowsFit(&rows);
}

// Line y of a line-detector page as 1-bit pixels (set = dark): the row
// itself, or the row through Gray2Bin into `scratch`.
const unsigned char* bitLine(const tagKEZIMAGEINFO& page, std::int64_t y, int threshold,
                             std::vector<unsigned char>& scratch) {
    const auto* row = static_cast<const unsigned char*>(page.lpImage) + y * page.lSync;
    if (page.lBps == 1) return row;
    // The returned pointer then refers to scratch and holds only until the next call that uses the
    // same vector; a 1-bit row is returned in place without a copy.
    scratch.resize(static_cast<std::size_t>((page.lWidth + 7) / 8));
    Gray2Bin(scratch.data(), row, static_cast<long>(page.lWidth), threshold);
    return scratch.data();
}

// The extent of line `y`: true with its first and last content pixel.
bool lineExtent(const tagKEZIMAGEINFO& page, std::int64_t y, int threshold, long erase, std::vector<tagBWT>& runs,
                std::vector<unsigned char>& scratch, std::int64_t& first, std::int64_t& last) {
    tagDETWAKUINFO m{};
    const auto pixels = static_cast<long>(page.lWidth);
    DetectWidthBin(runs.data(), bitLine(page, y, threshold, scratch), pixels, &m, erase, erase);
    // first and last keep their old values when the line has no content.
    if (m.lWidth == 0) return false;
    first = m.lLeft;
    last = m.lLeft + m.lWidth - 1;
    return true;
}

// The content frame of a page (see DetectWidth); throws int codes.
void detectFrame(tagKEZIMAGEINFO* page, const tagDETWAKUINFO& record, tagDETWAKUINFO& out) {
    const std::int64_t width = page->lWidth, height = page->lHeight;
    const std::int64_t threshold = record.cbSize >= 60 ? record.ulThreshold : 0;

    // The dark pixels of the page, set.
    std::unique_ptr<CImageInfo> work;
    const std::uint8_t* bits = static_cast<const std::uint8_t*>(page->lpImage);
    std::int64_t sync = page->lSync;
    if (page->lBps == 8) {
        tagKEZIMAGEINFO view = *page;  // wrapped by a copy: the caller's descriptor stays as it is
        CImageInfo src(&view);
        work = std::make_unique<CImageInfo>(width, height, 1, 1, 0);
        OnAssertThrow(work->GetBuffer() != nullptr, Kez::GEOERR_NOMEM);
        work->SetResolution(page->lXResolution, page->lYResolution);
        Binalise(*work, src, 0, static_cast<int>(threshold));
        // Binalise sets the light pixels, while the run lists take set bits as dark.
        work->Reverse();
        bits = work->GetBuffer();
        sync = work->Sync();
    }

    // The x resolution sets the erase length for columns as well as for rows.
    const long erase = EraseLengthPixels(record, page->lXResolution);
    const auto w = static_cast<long>(width), h = static_cast<long>(height);
    // One buffer serves both the rows and the columns, so it is sized for the longer side.
    std::vector<tagBWT> runs(static_cast<std::size_t>(RunBufferPairs(std::max(w, h))));
    std::vector<std::uint32_t> first(static_cast<std::size_t>(h), kNoLight), last(static_cast<std::size_t>(h), 0);
    const auto bitmapBytes = static_cast<std::size_t>((h + 7) / 8);
    // Every row starts out flagged dark; a row with content has its bit cleared below. Row 10 is
    // bit 0x20 of byte 1.
    std::vector<unsigned char> lineFlags(bitmapBytes, 0xFF), column(bitmapBytes);

    tagDETWAKUINFO m = out;
    for (long y = 0; y < h; ++y) {
        DetectWidthBin(runs.data(), bits + y * sync, w, &m, erase, erase);
        if (m.lWidth == 0) continue;
        first[static_cast<std::size_t>(y)] = static_cast<std::uint32_t>(m.lLeft);
        last[static_cast<std::size_t>(y)] = static_cast<std::uint32_t>(m.lLeft + m.lWidth - 1);
        lineFlags[static_cast<std::size_t>(y >> 3)] &= static_cast<unsigned char>(~(0x80u >> (y & 7)));
    }
    // A column is dark in the lines whose light has not begun (or has ended) at it.
    auto columnHasLight = [&](bool fromLeft, long x) {
        // The helpers set a bit for each row whose light has begun by column x, or not yet ended
        // at it. Inverted, this is a line of h pixels with dark set, and the same erasing applies,
        // so a few stray light rows do not make an edge. With first light pixels 5, 3 and none,
        // column 4 reads dark, light, dark.
        if (fromLeft)
            MemLSmall2Bin(column.data(), first.data(), h, x);
        else
            MemLLarge2Bin(column.data(), last.data(), h, x);
        for (unsigned char& b : column) b = static_cast<unsigned char>(~b);
        DetectWidthBin(runs.data(), column.data(), h, &m, erase, erase);
        return m.lWidth != 0;
    };
    long left = 0, right = 0;
    // The set of rows that have begun only grows with x, so the first column that passes is the
    // left edge; the right edge is found the same way from the other end.
    for (long x = 0; x < w; ++x)
        if (columnHasLight(true, x)) {
            left = x;
            break;
        }
    for (long x = w - 1; x >= 0; --x)
        if (columnHasLight(false, x)) {
            right = x;
            break;
        }
    // If neither search succeeds, both edges are still 0 and the width becomes 0; so does a frame
    // a single column wide.
    if (left < right && left < w) {
        out.lLeft = left;
        out.lWidth = right - left + 1;
    } else {
        out.lLeft = out.lWidth = 0;
    }
    // The row flags are measured as one more line, so its left and width are the top and height.
    // They are set even when the width came out as 0.
    DetectWidthBin(runs.data(), lineFlags.data(), h, &m, erase, erase);
    out.lTop = m.lLeft;
    out.lHeight = m.lWidth;
}

}  // namespace

const std::array<tagBWLEN, 256> _BWLenTable = kBWLen;

// Emits the pairs byte by byte without joining runs across byte borders, so CheckBWLenData has to
// follow. A whole byte adds up to five pairs, and the buffer must have room for them.
long MakeBWLenData(tagBWT* out, const unsigned char* line, long pixels) {
    long n = 0;
    const long whole = pixels / 8, rest = pixels % 8;
    for (long k = 0; k < whole; ++k) {
        const tagBWLEN& e = kBWLen[line[k]];
        for (std::uint32_t j = 0; j < e.count; j += 2) out[n++] = {e.runs[j], e.runs[j + 1]};
    }
    if (rest > 0) {
        // The bits past the last pixel are cleared and would count as light, so the runs are cut
        // off at rest. For 0x80 with rest 3, the runs 1 and 7 become 1 and 2. Five pairs are
        // written in any case; the empty ones are dropped later.
        const tagBWLEN& e = kBWLen[line[whole] & (0xFFu << (8 - rest)) & 0xFFu];
        std::uint16_t runs[10] = {};
        long sum = 0;
        for (int j = 0; j < 10 && sum < rest; ++j) {
            const long r = std::min<long>(e.runs[j], rest - sum);
            runs[j] = static_cast<std::uint16_t>(r);
            sum += r;
        }
        for (int j = 0; j < 10; j += 2) out[n++] = {runs[j], runs[j + 1]};
    }
    return n;
}

// Joins neighbouring runs of the same shade in place; the write position never passes the read
// position. Afterwards only the first pair can have no dark part and only the last no light part.
// Bytes 0x01 0xFF arrive as (0,7), (1,0), (8,0) and leave as (0,7), (9,0).
long CheckBWLenData(tagBWT* runs, long pairs) {
    long cur = -1;
    for (long i = 0; i < pairs; ++i) {
        const tagBWT next = runs[i];
        if (next.wBlack == 0 && next.wWhite == 0) continue;
        if (cur >= 0 && (runs[cur].wWhite == 0 || next.wBlack == 0)) {
            runs[cur].wBlack = static_cast<std::uint16_t>(runs[cur].wBlack + next.wBlack);
            runs[cur].wWhite = static_cast<std::uint16_t>(runs[cur].wWhite + next.wWhite);
        } else {
            runs[++cur] = next;
        }
    }
    return cur + 1;
}

// Gives each light run shorter than length to the dark run before it, or with a nonzero flag each
// short dark run to the light run after it. The zero runs stay in the list, so the pair count is
// unchanged and CheckBWLenData must tidy up.
long BWTDotEraseCore(tagBWT* runs, long pairs, long length, int flag) {
    for (long i = 0; i < pairs; ++i) {
        tagBWT& r = runs[i];
        if (flag == 0 && r.wWhite < length) {
            r.wBlack = static_cast<std::uint16_t>(r.wBlack + r.wWhite);
            r.wWhite = 0;
        } else if (flag != 0 && r.wBlack < length) {
            r.wWhite = static_cast<std::uint16_t>(r.wWhite + r.wBlack);
            r.wBlack = 0;
        }
    }
    return pairs;
}

// Short light runs go first, which can thicken dark runs enough to survive the second step. That
// step skips the first and last pair, so the dark borders at the ends are kept however thin. With
// length 3, (10,2) (1,20) (2,30) (12,0) becomes (13,20) (2,30) (12,0) and then (13,52) (12,0).
long BWTDotErase(tagBWT* runs, long pairs, long length1, long length2) {
    const long t = std::max(length1, length2);
    pairs = CheckBWLenData(runs, BWTDotEraseCore(runs, pairs, t, 0));
    if (pairs > 2) pairs = CheckBWLenData(runs, BWTDotEraseCore(runs + 1, pairs - 2, t, 1) + 2);
    return pairs;
}

std::int64_t* DetectWidthBin(tagBWT* buffer, const unsigned char* line, long pixels, tagDETWAKUINFO* info,
                             long length1, long length2) {
    long n = CheckBWLenData(buffer, MakeBWLenData(buffer, line, pixels));
    n = BWTDotErase(buffer, n, length1, length2);
    info->lLeft = info->lWidth = 0;
    if (n == 0) return &info->lLeft;
    const long left = buffer[0].wBlack;
    // The last pair ends the line in dark only if it has no light part. For 77 pixels as (13,52)
    // (12,0), left is 13, last is 64 and the width is 52. An all-dark line puts last at -1, and a
    // single light pixel gives left equal to last; both count as no content.
    const long trailing = buffer[n - 1].wWhite == 0 ? buffer[n - 1].wBlack : 0;
    const long last = pixels - 1 - trailing;
    if (left < last) {
        info->lLeft = left;
        info->lWidth = last - left + 1;
    }
    return &info->lLeft;
}

std::int64_t* DetectWidthBin(const unsigned char* line, long pixels, tagDETWAKUINFO* info, long length1,
                             long length2) {
    std::vector<tagBWT> buffer(static_cast<std::size_t>(RunBufferPairs(pixels)));
    return DetectWidthBin(buffer.data(), line, pixels, info, length1, length2);
}

// Packs one bit per value, highest bit first, set when the value is at most limit: 3, 9, 5 with
// limit 5 give 0xA0.
void MemLSmall2Bin(unsigned char* out, const std::uint32_t* values, long n, long limit) {
    std::memset(out, 0, static_cast<std::size_t>((n + 7) / 8));
    for (long i = 0; i < n; ++i)
        out[i >> 3] = static_cast<unsigned char>(out[i >> 3] | (static_cast<long>(values[i]) <= limit ? 0x80u >> (i & 7) : 0u));
}

void MemLLarge2Bin(unsigned char* out, const std::uint32_t* values, long n, long limit) {
    std::memset(out, 0, static_cast<std::size_t>((n + 7) / 8));
    for (long i = 0; i < n; ++i)
        out[i >> 3] = static_cast<unsigned char>(out[i >> 3] | (static_cast<long>(values[i]) >= limit ? 0x80u >> (i & 7) : 0u));
}

// The comparison is strict, so a sample equal to the threshold counts as light.
void Gray2Bin(unsigned char* out, const unsigned char* samples, long n, int threshold) {
    std::memset(out, 0, static_cast<std::size_t>((n + 7) / 8));
    for (long i = 0; i < n; ++i)
        out[i >> 3] = static_cast<unsigned char>(out[i >> 3] | (samples[i] < threshold ? 0x80u >> (i & 7) : 0u));
}

// A threshold outside 1 to 255 selects the default, 75 for three samples and 90 for one. With
// histogram set, a one-sample page ignores the threshold and uses the midpoint of the two
// histogram peaks. For other sample counts dst is left as it was.
void Binalise(CImageInfo& dst, CImageInfo& src, int histogram, int threshold) {
    const bool inRange = threshold >= 1 && threshold <= 255;
    tagBINFUNCINFO rec{};
    rec.cbSize = kBinFuncInfoSize;
    if (src.Spp() == 3) {
        rec.dwType = BFUNC_TARVON;
        rec.lSlice1 = rec.lSlice2 = inRange ? threshold : 75;
    } else if (src.Spp() == 1) {
        rec.dwType = BFUNC_THRESHOLD;
        if (histogram != 0) {
            CHist hist;
            hist.Add(src.GetInfo());
            rec.lSlice1 = static_cast<std::int32_t>((hist.Peek1() + hist.Peek2()) / 2);
        } else {
            rec.lSlice1 = inRange ? threshold : 90;
        }
    } else {
        return;
    }
    BinalizeRectEx(dst.GetInfo(), src.GetInfo(), &rec);
    ReleaseBinalizeHandle(&rec);
    // The binariser sets dark pixels; the result has the light ones set.
    if (dst.BlackIsOne())
        dst.Reverse();
    else
        dst.SetWhiteIs(0);
}

// Lengths are in thousandths of a millimetre, 25400 to the inch, with 0 read as 2000: at 300 dpi
// that is 2000 * 300 / 25400 = 23 pixels. The floor length / 254 is the same length at 100 dpi, so
// low resolutions do not shrink it further. The larger of the two lengths counts. Products can
// pass 64 bits, hence the wide type.
long EraseLengthPixels(const tagDETWAKUINFO& info, std::int64_t xres) {
    const __int128 res = std::clamp<std::int64_t>(xres, -(std::int64_t{1} << 40), std::int64_t{1} << 40);
    __int128 t = 0;
    if (info.cbSize < 56) {
        t = std::max<__int128>(7, res * 20 / 254);
    } else {
        for (const std::uint32_t raw : {info.ulEraseLength1, info.ulEraseLength2}) {
            const __int128 length = raw == 0 ? 2000 : raw;
            t = std::max(t, std::max<__int128>(length / 254, length * res / 25400));
        }
    }
    // The cap is one more than the longest run, so a huge length still exceeds every run and the
    // result fits a long.
    return static_cast<long>(std::min<__int128>(t, kLongestRun + 1));
}

void OnErrorThrow(int code) {
    if (code != 0) throw code;
}

void OnAssertThrow(bool ok, int code) {
    if (!ok) throw code;
}

extern "C" std::int64_t* DetectWidth(tagKEZIMAGEINFO* page, tagDETWAKUINFO* info) {
    IpSetLastError(0);
    return Kez::guardCodeEntry<std::int64_t*>(nullptr, [&]() -> std::int64_t* {
        OnAssertThrow(info != nullptr && info->cbSize >= kDetWakuInfoMinSize, Kez::GEOERR_PARAM);
        OnAssertThrow(page != nullptr && page->lpImage != nullptr, Kez::GEOERR_NOMEM);
        const bool binary = page->lBps == 1 && page->lSpp == 1;
        const bool eightBit = page->lBps == 8 && (page->lSpp == 1 || (page->lSpp == 3 && page->dwRGBOrder == 0));
        // Other formats answer null without throwing a code.
        if (!binary && !eightBit) return nullptr;
        OnAssertThrow(page->lHeight != 0 && page->lWidth != 0, Kez::GEOERR_NOMEM);
        OnAssertThrow(pixelRowsFit(page), Kez::GEOERR_PARAM);
        // Rows and columns both become run lists, so both sides must fit 16 bits.
        OnAssertThrow(page->lWidth <= kLongestRun && page->lHeight <= kLongestRun, Kez::GEOERR_PARAM);
        // detectFrame works on a copy, so a code thrown midway leaves the caller's record
        // untouched.
        tagDETWAKUINFO out = recordCopy(*info);
        detectFrame(page, *info, out);
        info->lLeft = out.lLeft;
        info->lTop = out.lTop;
        info->lWidth = out.lWidth;
        info->lHeight = out.lHeight;
        return &info->lLeft;
    });
}

// The caller's last error is put back at the end, whatever happened in between. A line without
// content leaves the fields as they were.
extern "C" std::int64_t* DetectLineWidth(tagKEZIMAGEINFO* line, tagDETWAKUINFO* info) {
    const int saved = IpGetLastError();
    std::int64_t* r = Kez::guardCodeEntry<std::int64_t*>(nullptr, [&]() -> std::int64_t* {
        if (info == nullptr || info->cbSize < kDetWakuInfoMinSize || !lineDetectorPage(line, 1)) return nullptr;
        std::vector<tagBWT> runs(static_cast<std::size_t>(RunBufferPairs(line->lWidth)));
        std::vector<unsigned char> scratch;
        std::int64_t first = 0, last = 0;
        if (lineExtent(*line, 0, lineThreshold(recordCopy(*info)), EraseLengthPixels(*info, line->lXResolution), runs,
                       scratch, first, last)) {
            info->lLeft = first;
            info->lWidth = last;
        }
        return &info->lLeft;
    });
    IpSetLastError(saved);
    return r;
}

extern "C" std::int64_t* DetectLinesWidth(tagKEZIMAGEINFO* page, tagDETWAKUINFO* info) {
    const int saved = IpGetLastError();
    std::int64_t* r = Kez::guardCodeEntry<std::int64_t*>(nullptr, [&]() -> std::int64_t* {
        if (info == nullptr || info->cbSize < kDetWakuInfoMinSize || page == nullptr || page->lHeight <= 0 ||
            !lineDetectorPage(page, page->lHeight))
            return nullptr;
        const tagDETWAKUINFO copy = recordCopy(*info);
        const long erase = EraseLengthPixels(copy, page->lXResolution);
        std::vector<tagBWT> runs(static_cast<std::size_t>(RunBufferPairs(page->lWidth)));
        std::vector<unsigned char> scratch;
        // These starting values fail the comparison below when none of the three rows has content,
        // and the answer is then null.
        std::int64_t smallest = INT64_MAX, largest = INT64_MIN;
        for (const std::int64_t k : {1, 3, 5}) {
            std::int64_t first = 0, last = 0;
            // Samples the rows at one, three and five sixths of the height, for 600 rows 100, 300
            // and 500. The division keeps each index below the height, even for a single row. The
            // result spans the outermost edges found.
            if (!lineExtent(*page, k * page->lHeight / 6, lineThreshold(copy), erase, runs, scratch, first, last))
                continue;
            smallest = std::min(smallest, first);
            largest = std::max(largest, last);
        }
        if (!(smallest < largest)) return nullptr;
        info->lLeft = std::max<std::int64_t>(smallest, 0);
        info->lWidth = std::min(page->lWidth - 1, largest - smallest + 1);
        return &info->lLeft;
    });
    IpSetLastError(saved);
    return r;
}

extern "C" int ToGrayRect(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagTOGRAYFUNCINFO* info) {
    IpSetLastError(0);
    if (info == nullptr || info->cbSize < kToGrayFuncInfoSize) return 0;
    // Only the depths the filter converts, at sizes whose arithmetic fits.
    if (src == nullptr || src->lWidth < 0 || src->lWidth > (std::int64_t{1} << 40)) return 0;
    const bool depth = (src->lBps == 1 && src->lSpp == 1) || (src->lBps == 8 && (src->lSpp == 1 || src->lSpp == 3));
    if (!depth) return 0;
    // One filter object serves all calls, so Start has to set it up for this page before Rect may
    // run.
    static CGFunc filter;
    if (filter.Start(dst, src, info) != 0) filter.Rect();
    // Clears whatever the filter left as last error; with the fixed answer of 0, the caller gets
    // no sign of whether the conversion ran.
    IpSetLastError(0);
    return 0;
}

int GetCustomizedOption(const char*, const char*, int) { return -1; }
