/*
 * Decodes a scan window into a raster layout, draws a sheet in that layout with the page maker,
 * and packs or encodes the result. The window's sizes are bounded first, because later buffer
 * sizes are computed from the layout. Whole sides and banded rows go through the same page spec
 * and the same row painter, so both give the same picture. Line art is drawn as gray and then
 * thresholded.
 */
#include "SimScanner/Sides.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "Kez/Img.h"
#include "ScanSim/PageBytes.h"
#include "ScanSim/SyntheticPage.h"

namespace KezSim {
namespace {

constexpr long kUnits = 1200;

// Reads a big-endian number. Only a 4-byte value is taken as signed: FF FF FF FF gives -1, which
// sideLayout then clamps to 0, while two bytes FF FF give 65535.
long big(const unsigned char* at, int bytes) {
    unsigned long v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | at[i];
    return bytes == 4 ? static_cast<long>(static_cast<std::int32_t>(v)) : static_cast<long>(v);
}

void putBig(unsigned char* at, unsigned long v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

}  // namespace

SideLayout sideLayout(const std::vector<unsigned char>& window, long maxWidth, long maxLength, long maxPixels,
                      long maxBytes) {
    SideLayout s;
    // Byte 33 is the highest one read below, so a shorter window gets a one-pixel gray side at 300
    // dpi instead.
    if (window.size() < 34) return SideLayout{300, 300, 1, 1, 1};
    const long xdpi = big(&window[10], 2), ydpi = big(&window[12], 2);
    s.xdpi = xdpi >= 50 && xdpi <= 1200 ? xdpi : 300;
    s.ydpi = ydpi >= 50 && ydpi <= 1200 ? ydpi : 300;
    const long width = std::clamp(big(&window[22], 4), 0L, maxWidth);
    const long length = std::clamp(big(&window[26], 4), 0L, maxLength);
    // A width of 10200 units at 300 dpi gives 2550 pixels. The lower bound of 1 also keeps the
    // division by the line size below from dividing by zero.
    s.width = std::clamp(width * s.xdpi / kUnits, 1L, maxPixels);
    s.lines = std::clamp(length * s.ydpi / kUnits, 1L, maxPixels);
    s.spp = window[33] == 5 ? 3 : 1;
    // The byte limit cuts whole lines and leaves the width alone: 2550 colour pixels take 7650
    // bytes a line, so a limit of 1000000 leaves 130 lines. One line remains even if it exceeds
    // the limit.
    s.lines = std::min(s.lines, std::max(1L, maxBytes / (s.width * s.spp)));
    return s;
}

std::vector<unsigned char> defaultWindow(unsigned char id) {
    std::vector<unsigned char> w(52, 0);
    putBig(&w[6], 44, 2);
    w[8] = id;
    putBig(&w[10], 300, 2);
    putBig(&w[12], 300, 2);
    // In units of 1/1200 inch, 10200 by 13200 is 8.5 by 11 inches, which sideLayout turns into
    // 2550 by 3300 pixels.
    putBig(&w[22], 10200, 4);
    putBig(&w[26], 13200, 4);
    w[33] = 2;
    w[34] = 8;
    return w;
}

std::vector<unsigned char> packLines(const std::vector<unsigned char>& gray, long width, long lines) {
    // Each line starts on a new byte, so 10 pixels take 2 bytes. The loop below only sets bits, so
    // it depends on the buffer starting out clear.
    const long line = (width + 7) / 8;
    std::vector<unsigned char> out = pageOf(static_cast<std::size_t>(line * lines));
    // Gray data too short for the stated size is not read at all; the page goes back unpacked at
    // its full size.
    if (width <= 0 || static_cast<long>(gray.size()) < width * lines) return out;
    for (long y = 0; y < lines; ++y) {
        const unsigned char* from = gray.data() + y * width;
        unsigned char* to = out.data() + y * line;
        for (long x = 0; x < width; ++x)
            if (from[x] < 128) to[x >> 3] |= static_cast<unsigned char>(0x80 >> (x & 7));
    }
    return out;
}

std::vector<unsigned char> drawSide(const SideLayout& s, bool planes, bool printed) {
    SheetLook look;
    look.printed = printed;
    return drawSide(s, planes, look);
}

namespace {

// The page maker's spec for a side of layout `s` (8-bit) with `look`.
SyntheticPageSpec pageSpec(const SideLayout& s, bool planes, const SheetLook& look) {
    SyntheticPageSpec spec;
    spec.xdpi = s.xdpi;
    spec.ydpi = s.ydpi;
    // The extra half pixel keeps the size off an exact pixel boundary, so a small rounding error
    // in converting millimetres back and truncating cannot lose a column: 2550 pixels become
    // 2550.5 pixels' worth.
    spec.pageWidthMm = (s.width + 0.5) * 25.4 / s.xdpi;
    spec.pageHeightMm = (s.lines + 0.5) * 25.4 / s.ydpi;
    spec.sheetWidthMm = look.widthMm > 0 ? look.widthMm : spec.pageWidthMm * 0.8;
    spec.sheetHeightMm = look.lengthMm > 0 ? look.lengthMm : spec.pageHeightMm * 0.8;
    // The feeder's guides: a shift takes the sheet no nearer the window's
    // sides than it lies when centred, or not beyond them.
    const double turn = std::fabs(look.angleDeg) * M_PI / 180;
    // Width of the box around the slanted sheet. Half of what it leaves free on the page bounds
    // the shift: a straight 200 mm sheet on a 216 mm page can move 8 mm either way, so a shift of
    // 12 becomes 8. A sheet wider than the page has no room and stays centred.
    const double across = spec.sheetWidthMm * std::cos(turn) + spec.sheetHeightMm * std::sin(turn);
    const double room = std::max(0.0, (spec.pageWidthMm - across) / 2);
    spec.sheetCentreXMm = spec.pageWidthMm / 2 + std::clamp(look.shiftMm, -room, room);
    spec.sheetCentreYMm = look.topMm >= 0 ? look.topMm + spec.sheetHeightMm / 2 : spec.pageHeightMm / 2;
    spec.angleDeg = look.angleDeg;
    spec.background = look.background;
    spec.sheet = look.sheet;
    spec.shadowAtTop = look.shadowAtTop;
    spec.shadowAtBottom = look.shadowAtBottom;
    spec.colour = s.spp == 3;
    spec.lineOrder = planes;
    spec.printed = look.printed;
    spec.printVariant = look.variant;
    spec.printTurned = look.turned;
    return spec;
}

// Rows y0 to y0 + lines - 1 of an 8-bit side of layout `s` (colour in
// three planes a line with `planes`) out of the page `rows` draws for it:
// each line its page line's first bytes (in each plane), the columns and
// lines the page does not reach 0.
void paintSide(const SideLayout& s, bool planes, const SyntheticRows& rows, long y0, long lines, std::uint8_t* out) {
    const SyntheticPage& page = rows.geometry();
    const long sync = s.width * s.spp;
    // Counts the rows of this band that the page really has. With 100 lines in page and side, a
    // band of 20 from row 90 draws 10 and the final memset clears the other 10; a band starting
    // past the end draws none.
    const long drawn = std::clamp(std::min(page.height, s.lines) - y0, 0L, lines);
    // Equal widths let the page maker paint straight into the caller's buffer. Otherwise the rows
    // go through a temporary band and are cropped or padded with zeros line by line.
    if (page.width == s.width) {
        rows.paint(y0, drawn, out);
    } else {
        std::vector<std::uint8_t> band(static_cast<std::size_t>(page.sync * std::max(drawn, 1L)));
        rows.paint(y0, drawn, band.data());
        for (long y = 0; y < drawn; ++y) {
            const std::uint8_t* row = band.data() + y * page.sync;
            std::uint8_t* to = out + y * sync;
            std::memset(to, 0, static_cast<std::size_t>(sync));
            if (s.spp == 3 && planes) {
                // The planes start at multiples of the width, which differs between page and side,
                // so each is copied on its own; one long copy would put the second and third
                // planes in the wrong columns.
                for (long p = 0; p < 3; ++p)
                    std::memcpy(to + p * s.width, row + p * page.width,
                                static_cast<std::size_t>(std::min(s.width, page.width)));
            } else {
                std::memcpy(to, row, static_cast<std::size_t>(std::min(sync, page.sync)));
            }
        }
    }
    std::memset(out + drawn * sync, 0, static_cast<std::size_t>((lines - drawn) * sync));
}

}  // namespace

std::vector<unsigned char> drawSide(const SideLayout& s, bool planes, const SheetLook& look, SheetPlace* place) {
    // The recursive call has 8 bits per sample, so it goes no deeper, and it fills in `place`,
    // since packing leaves the pixel coordinates unchanged. A 1-bit side is a single gray channel,
    // whatever `spp` and `planes` say.
    if (s.bps == 1) {
        SideLayout gray = s;
        gray.bps = 8;
        gray.spp = 1;
        return packLines(drawSide(gray, false, look, place), s.width, s.lines);
    }
    const SyntheticRows rows(pageSpec(s, planes, look));
    if (place != nullptr) {
        const SyntheticPage& page = rows.geometry();
        std::copy(std::begin(page.cornerX), std::end(page.cornerX), place->cornerX);
        std::copy(std::begin(page.cornerY), std::end(page.cornerY), place->cornerY);
        // On a slanted sheet either left corner may lie further out, so the extremes are taken
        // over both; the same holds for the other edges.
        const double left = std::min(page.cornerX[0], page.cornerX[2]), right = std::max(page.cornerX[1], page.cornerX[3]);
        const double top = std::min(page.cornerY[0], page.cornerY[1]), bottom = std::max(page.cornerY[2], page.cornerY[3]);
        // The page maker samples pixel x at x itself: the paper's pixels are
        // those from the corners' x rounded up to it rounded down.
        place->x0 = std::clamp(static_cast<long>(std::ceil(left)), 0L, s.width);
        place->y0 = std::clamp(static_cast<long>(std::ceil(top)), 0L, s.lines);
        // The end is exclusive: edges at 10.2 and 19.7 give x0 = 11 and x1 = 20. Using x0 as the
        // lower bound keeps a sheet outside the side from producing a negative width.
        place->x1 = std::clamp(static_cast<long>(std::floor(right)) + 1, place->x0, s.width);
        place->y1 = std::clamp(static_cast<long>(std::floor(bottom)) + 1, place->y0, s.lines);
    }
    // A whole side is its rows from the first to the last.
    std::vector<unsigned char> out = pageOf(static_cast<std::size_t>(s.width * s.spp * s.lines));
    paintSide(s, planes, rows, 0, s.lines, out.data());
    return out;
}

SideRows sideRows(const SideLayout& s, const SheetLook& look) {
    // The returned function outlives this call, so it keeps its own copy of the layout and shares
    // ownership of the page; copies of the function use the same page object.
    auto rows = std::make_shared<const SyntheticRows>(pageSpec(s, false, look));
    return [s, rows](long y0, long lines, std::uint8_t* out) { paintSide(s, false, *rows, y0, lines, out); };
}

namespace {

// The descriptor of 8-bit lines of layout `s` holding `size` bytes.
Kez::tagIMAGEINFO rawInfo(const SideLayout& s, std::size_t size) {
    Kez::tagIMAGEINFO info{};
    info.ulSize = sizeof info;
    info.lWidth = s.width;
    info.lHeight = s.lines;
    info.lSync = s.width * s.spp;
    info.tImageSize = size;
    info.lBps = 8;
    info.lSpp = s.spp;
    info.ulRGBOrder = 0;
    info.lXResolution = s.xdpi;
    info.lYResolution = s.ydpi;
    return info;
}

// Converts `img` itself to JPEG, then copies the bytes out so that the result does not depend on
// the image's lifetime.
std::vector<unsigned char> encoded(Kez::Morvi::CImg& img) {
    if (!img.convertToJpg(80)) return {};
    const auto* p = static_cast<const unsigned char*>(img.info().lpImage);
    return std::vector<unsigned char>(p, p + img.info().tImageSize);
}

}  // namespace

std::vector<unsigned char> jpegOf(const SideLayout& s, const std::vector<unsigned char>& raw) {
    Kez::Morvi::CImg img;
    // The size must match the layout exactly, because rawInfo describes the lines from the layout
    // alone. A 1-bit side is refused here too.
    if (s.bps != 8 || raw.size() != static_cast<std::size_t>(s.width * s.spp * s.lines)) return {};
    if (!img.adoptCopy(rawInfo(s, raw.size()), raw.data(), raw.size())) return {};
    return encoded(img);
}

}  // namespace KezSim
