/*
 * Supplies benchmarks with synthetic scanned pages as raw bytes, images or one-bit bitmaps. A page
 * is generated on its first request and kept in a map, so later requests with the same values cost
 * only a lookup. Bitmaps are thresholded from the page's gray form and kept in a second map.
 * Images are filled by copying, which leaves the kept pages untouched.
 */
#include "BenchPages.h"

#include <cstring>
#include <map>
#include <tuple>

#include "ScanSim/SyntheticPage.h"

namespace KezBench {

namespace {

using Key = std::tuple<std::int64_t, std::int64_t, std::int64_t, int, bool, double, double, double>;

// Each value that shapes the generated page must be in the key, or two different scans would share
// one page.
Key keyOf(const Scan& s) {
    return {s.width, s.height, s.dpi, s.spp, s.lineOrder, s.angleDeg, s.sheetWidthMm, s.sheetHeightMm};
}

// Millimetres of `pixels` at `dpi`, a little over so that the generator's
// truncation gives the pixels back.
double mm(std::int64_t pixels, std::int64_t dpi) { return (static_cast<double>(pixels) + 0.5) * 25.4 / dpi; }

// Rows are packed to whole bytes without further alignment: 2481 pixels take 311 bytes.
std::int64_t binarySync(const Scan& s) { return (s.width + 7) / 8; }

Scan gray(Scan s) {
    s.spp = 1;
    s.lineOrder = false;
    return s;
}

const KezSim::SyntheticPage& scan(const Scan& s) {
    // A std::map never moves its elements, so references handed out earlier stay valid as pages
    // are added.
    static std::map<Key, KezSim::SyntheticPage> made;
    auto [it, fresh] = made.try_emplace(keyOf(s));
    if (fresh) {
        KezSim::SyntheticPageSpec spec;
        spec.xdpi = spec.ydpi = s.dpi;
        // 2480 pixels at 300 dpi become about 210.016 mm, which is 2480.5 pixels and truncates to
        // 2480.
        spec.pageWidthMm = mm(s.width, s.dpi);
        spec.pageHeightMm = mm(s.height, s.dpi);
        spec.sheetWidthMm = s.sheetWidthMm > 0 ? s.sheetWidthMm : spec.pageWidthMm - 10;
        spec.sheetHeightMm = s.sheetHeightMm > 0 ? s.sheetHeightMm : spec.pageHeightMm - 10;
        spec.sheetCentreXMm = spec.pageWidthMm / 2;
        spec.sheetCentreYMm = spec.pageHeightMm / 2;
        spec.angleDeg = s.angleDeg;
        spec.colour = s.spp == 3;
        spec.lineOrder = s.lineOrder;
        spec.printed = true;
        it->second = KezSim::makeSyntheticPage(spec);
    }
    return it->second;
}

}  // namespace

const std::vector<std::uint8_t>& scanBytes(const Scan& s) { return scan(s).pixels; }

Kez::Morvi::CImg scanImg(const Scan& s) {
    const KezSim::SyntheticPage& page = scan(s);
    Kez::Morvi::CImg img;
    img.createImg(page.width, page.height, 8, s.spp, s.lineOrder ? Kez::LINE_ORDER : Kez::PIXEL_ORDER, s.dpi, s.dpi);
    // A single block copy needs the image's row stride to equal the generated page's.
    std::memcpy(img.info().lpImage, page.pixels.data(), page.pixels.size());
    return img;
}

const std::vector<std::uint8_t>& binaryScan(const Scan& s) {
    static std::map<Key, std::vector<std::uint8_t>> made;
    const Scan g = gray(s);
    auto [it, fresh] = made.try_emplace(keyOf(g));
    if (fresh) {
        const KezSim::SyntheticPage& page = scan(g);
        const std::int64_t sync = binarySync(g);
        std::vector<std::uint8_t>& bits = it->second;
        // Zero means white; the loop below only sets bits. A dark pixel at x = 10 sets 0x20 in
        // byte 1.
        bits.assign(static_cast<std::size_t>(sync * page.height), 0);
        for (std::int64_t y = 0; y < page.height; ++y) {
            const std::uint8_t* row = page.pixels.data() + y * page.sync;
            std::uint8_t* out = bits.data() + y * sync;
            for (std::int64_t x = 0; x < page.width; ++x)
                if (row[x] < 128) out[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
        }
    }
    return it->second;
}

Kez::Morvi::CImg binaryImg(const Scan& s) {
    Kez::Morvi::CImg img;
    img.createImg(s.width, s.height, 1, 1, Kez::PIXEL_ORDER, s.dpi, s.dpi);
    copyScan(s, 1, static_cast<std::uint8_t*>(img.info().lpImage), img.info().lSync);
    return img;
}

// Only a bps of 1 selects the bitmap. dstSync must be at least the source stride, or rows would
// overlap; padding beyond it is left unwritten.
void copyScan(const Scan& s, std::int64_t bps, std::uint8_t* dst, std::int64_t dstSync) {
    const std::uint8_t* src = bps == 1 ? binaryScan(s).data() : scan(s).pixels.data();
    const std::int64_t sync = bps == 1 ? binarySync(s) : scan(s).sync;
    for (std::int64_t y = 0; y < s.height; ++y) std::memcpy(dst + y * dstSync, src + y * sync, static_cast<std::size_t>(sync));
}

}  // namespace KezBench
