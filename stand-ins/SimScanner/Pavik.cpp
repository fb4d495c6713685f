/*
 * Answers a document scanner's command set from a scenario instead of hardware. Windows and
 * scan-parameter pages are stored as they arrive, SCAN starts the feeder, and the READ of image
 * data that finds no side waiting feeds a sheet, turns window, pages and scenario into a plan for
 * each side, and draws and encodes it. The bytes then go out in pieces until a short READ ends the
 * side. The area answers describe the side that ended last, the edge answers the sheet fed last,
 * so a host asks for them after the image data. Settings must come before SCAN, as they are
 * refused during a scan.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "Kez/Img.h"
#include "ScanSim/PatchSheet.h"
#include "ScanSim/SyntheticPage.h"
#include "SimScanner/FedSheets.h"
#include "SimScanner/Feeder.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/Sides.h"

namespace KezSim {
namespace {

// Units per inch of window coordinates and reported sizes: pixels x 1200 / dpi gives units, so
// 2550 pixels at 300 dpi are 10200.
constexpr long kMud = 1200;
constexpr long kBasicDpi = 600;
constexpr long kMaxWidthDots = 5184;
constexpr long kMaxLengthDots = 8400;
// 5184 dots at 600 dpi are 10368 units; the length below comes to 16800.
constexpr long kMaxWidthUnits = kMaxWidthDots * kMud / kBasicDpi;
constexpr long kMaxLengthUnits = kMaxLengthDots * kMud / kBasicDpi;
constexpr long kWindowLength = 52;
constexpr long kPageLength = 16;
constexpr long kLargestPixels = 20000;      // per line and per side, whatever a window says
// The full area at 600 dpi in colour takes 5184 x 8400 x 3 = 130,636,800 bytes, just under this
// limit of 134,217,728.
constexpr long kLargestSide = 128L << 20;   // bytes of one side as drawn; a window beyond it is refused
constexpr long kDummyPixels = 8;            // automatic size: the lines this much wider than the paper
constexpr int kEdgeStep = 64;               // a change of this much between neighbours is an edge
constexpr long kPanelBlock = 1024;
constexpr unsigned char kPanelScreen = 0x6A;

using Bytes = std::vector<unsigned char>;

// Writes the low `bytes` bytes of v, highest first; higher bits are dropped, so -1 cast to
// unsigned long fills a four-byte field with FFh.
void putBig(unsigned char* at, unsigned long v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

// Collects in an unsigned value so that the shifts stay defined whatever the top bit is.
long getBig(const unsigned char* at, int bytes) {
    unsigned long v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | at[i];
    return static_cast<long>(v);
}

// What a side is to look like, from its window and the scenario.
struct SidePlan {
    // Keeps the depth to be sent; drawSide draws in 8 bits even when this says 1.
    SideLayout layout;  // the window's raster (8-bit or 1-bit)
    bool jpeg = false;
    int quality = 80;
    bool autosize = false;
    SheetLook look;     // the sheet (its print too) as the feeder feeds it
    int patchCode = 0;  // 0 none
    int patchTurn = 0;

    // Orders plans for the map of drawn sides. A new field that changes what drawSide produces
    // must join this tuple, or two sides that differ would share one drawing.
    auto key() const {
        return std::tuple(layout.xdpi, layout.ydpi, layout.width, layout.lines, layout.spp, layout.bps, jpeg, quality,
                          autosize, patchCode, patchTurn, look);
    }
    bool operator<(const SidePlan& o) const { return key() < o.key(); }
};
// Sides drawn lately, by plan: a plan draws the same side every time, and
// drawing (the sheet, its edge counts, the encoding) is most of what the
// simulated scanner does for a page.
constexpr std::size_t kDrawnKept = 8;

// One side as the scanner sends it, with what its area and edge answers
// report.
struct Side {
    // Encoded as sent: packed 1-bit lines, a JPEG, or raw 8-bit lines. Shorter than the whole side
    // when the feeder cuts the page.
    Bytes bytes;
    // Smaller than the plan's raster when automatic size cut the paper out.
    SideLayout sent;                 // the raster the bytes hold
    long paperWidthUnits = 0;        // the paper the scanner found
    long paperLengthUnits = 0;
    long autosizeWidthUnits = 0;     // the side's width and length (dummy pixels included)
    long autosizeLengthUnits = 0;
    long edgesX = 0, edgesY = 0;     // edge changes counted on the paper
};

// Edge changes on the paper: neighbours in a line (x) or a column (y) that
// differ by kEdgeStep or more, inside the paper less a border of 2 pixels.
std::pair<long, long> countEdges(const Bytes& gray, long width, long x0, long y0, long x1, long y1) {
    // Levels 200 and 136 differ by 64 and count, 200 and 137 do not. The end coordinates are
    // exclusive, and paper of four pixels or fewer either way counts nothing.
    long ex = 0, ey = 0;
    x0 += 2, y0 += 2, x1 -= 2, y1 -= 2;
    for (long y = y0; y < y1; ++y) {
        const unsigned char* row = gray.data() + y * width;
        for (long x = x0 + 1; x < x1; ++x) {
            ex += std::abs(row[x] - row[x - 1]) >= kEdgeStep;
            // The first row inside the border has no counted row above it, so it takes part in the
            // line comparison alone.
            if (y > y0) ey += std::abs(row[x] - row[x - width]) >= kEdgeStep;
        }
    }
    return {ex, ey};
}

// A baseline JPEG of 8-bit raw lines, without the JFIF segment.
Bytes jpegOf(const SideLayout& s, const Bytes& raw, int quality) {
    // Lines go in without padding, which is why lSync is exactly width x samples. If the image
    // cannot be taken over or encoded, the result is empty.
    Kez::Morvi::CImg img;
    Kez::tagIMAGEINFO info{};
    info.ulSize = sizeof info;
    info.lWidth = s.width;
    info.lHeight = s.lines;
    info.lSync = s.width * s.spp;
    info.tImageSize = raw.size();
    info.lBps = 8;
    info.lSpp = s.spp;
    info.ulRGBOrder = Kez::PIXEL_ORDER;
    info.lXResolution = s.xdpi;
    info.lYResolution = s.ydpi;
    if (!img.adoptCopy(info, raw.data(), raw.size()) || !img.convertToJpg(quality)) return {};
    const auto* p = static_cast<const unsigned char*>(img.info().lpImage);
    Bytes out(p, p + img.info().tImageSize);
    // The two bytes of the start marker stay in front. The segment's length field counts itself
    // but not its marker, hence the 2 added: a length of 16 removes 18 bytes, from offset 2
    // through 19.
    if (out.size() > 6 && out[2] == 0xFF && out[3] == 0xE0) {
        const std::size_t segment = 2 + (static_cast<std::size_t>(out[4]) << 8 | out[5]);
        if (4 + segment <= out.size()) out.erase(out.begin() + 2, out.begin() + 2 + static_cast<long>(segment));
    }
    return out;
}

// 1-bit lines of ((width + 7) / 8 + 31) / 32 x 32 bytes, a set bit dark.
Bytes packedSide(const Bytes& gray, long width, long lines) {
    // 2550 pixels need 319 bytes and are padded to 320. The zero fill makes the padding light, as
    // a set bit is dark.
    const Bytes packed = packLines(gray, width, lines);
    const long line = (width + 7) / 8, padded = (line + 31) / 32 * 32;
    Bytes out(static_cast<std::size_t>(padded * lines), 0);
    for (long y = 0; y < lines; ++y)
        std::memcpy(&out[static_cast<std::size_t>(y * padded)], &packed[static_cast<std::size_t>(y * line)],
                    static_cast<std::size_t>(line));
    return out;
}

// A sheet's sides are drawn together into m_pending and leave it one at a time as READ reaches
// their ends. m_offset belongs to the front side, so whatever refills the queue also sets it to 0.
class Pavik : public Personality {
public:
    explicit Pavik(const Scenario& scenario) : m_scenario(scenario) {}
    const char* name() const override { return "pavik"; }

    Answer answer(Engine& engine, Exchange& x) override {
        switch (x.op()) {
        // Accepted without changing state.
        case 0x00: case 0x15: case 0x16: case 0x17: case 0xC4: return Answer::Good;
        case 0x12: return inquiry(x);
        case 0x1A: return modeSense(x);
        case 0x24: return setWindow(engine, x);
        case 0x25: return getWindow(x);
        case 0xE5: return setPage(engine, x);
        case 0xE4: return getPage(engine, x);
        case 0x1B: return scan(engine, x);
        case 0x28: return read(engine, x);
        case 0x2A: return send(x);
        case 0x31: return objectPosition(engine, x);
        // Stops the feeder alone: the scan flag and the sides already drawn stay, so the host can
        // still read the sheet in progress.
        case 0xD8: engine.feeder().stop(); return Answer::Good;
        case 0xC5: return zeros(x, 8);
        default: return Answer::Unknown;
        }
    }

private:
    static Answer zeros(Exchange& x, unsigned long n) {
        x.answer(Bytes(n, 0));
        return Answer::Good;
    }

    // The low bit of byte 1 selects the page with resolutions and largest area, in basic dots
    // rather than 1/1200 inch; without it the identification texts go out, blank-padded to their
    // fixed widths with no terminator.
    static Answer inquiry(Exchange& x) {
        Bytes d(64, 0);
        d[0] = 6;
        if (x.cdb[1] & 1) {
            d[1] = 0xF0;
            putBig(&d[5], kBasicDpi, 2);
            putBig(&d[7], kBasicDpi, 2);
            putBig(&d[20], kMaxWidthDots, 4);
            putBig(&d[24], kMaxLengthDots, 4);
        } else {
            std::memcpy(&d[8], "ORVAT   ", 8);
            std::memcpy(&d[16], "PAVIK SIM       ", 16);
            std::memcpy(&d[32], "0100", 4);
        }
        x.answer(d);
        return Answer::Good;
    }

    // Reports the units per inch that window coordinates are measured in.
    static Answer modeSense(Exchange& x) {
        Bytes d(12, 0);
        putBig(&d[8], kMud, 2);
        x.answer(d);
        return Answer::Good;
    }

    // ---- Windows and scan-parameter pages ----

    Answer setWindow(Engine& engine, Exchange& x) {
        // A window changed in mid-scan would alter sides not yet drawn, since plans read the
        // windows when a sheet is fed; sense 5/2Ch is a command sequence error.
        if (m_scanning) return engine.fail(5, 0x2C, 0);
        if (x.data == nullptr || x.length < kWindowLength) return engine.fail(5, 0x26, 0);
        Bytes w(x.data, x.data + kWindowLength);
        const SideLayout s = layout(w);
        // Tested at one byte a sample even for 1-bit windows, because drawing takes 8-bit samples
        // whatever depth is sent. The test comes before the window is stored, so a refused one
        // leaves the earlier window in place.
        if (s.width * s.lines * s.spp > kLargestSide) return engine.fail(5, 0x26, 0);
        // Byte 8, the first after the header, is the window identifier; a second window with the
        // same one replaces the first.
        m_windows[w[8]] = std::move(w);
        return Answer::Good;
    }

    Answer getWindow(Exchange& x) const {
        x.answer(window(x.cdb[5]));
        return Answer::Good;
    }

    // An identifier never set gets a default, so GET WINDOW and a SCAN without SET WINDOW both
    // work.
    Bytes window(unsigned char id) const {
        if (const auto it = m_windows.find(id); it != m_windows.end()) return it->second;
        // The common default, as JPEG.
        Bytes w = defaultWindow(id);
        // These are the bytes plan() reads: 80h at 40 selects JPEG, and 41 is its quality.
        w[40] = 0x80;
        w[41] = 80;
        return w;
    }

    // Used both for the size test in setWindow and for the plan, so a window is judged by the
    // raster it will be drawn in.
    static SideLayout layout(const Bytes& w) {
        SideLayout s = sideLayout(w, kMaxWidthUnits, kMaxLengthUnits, kLargestPixels, kLargestSide);
        // Line art and dithered windows (compositions 0 and 1) are 1 bit deep.
        if (w[33] < 2) s.bps = 1, s.spp = 1;
        return s;
    }

    // Pages by code and side: the per-side pages 04h, 06h and FFh by the
    // identification's side bit, the others on side 0.
    static bool knownPage(unsigned char code) { return code <= 0x07 || code == 0xFE || code == 0xFF; }
    // Identification 1 puts page 06h on side 1, but page 03h on side 0 like every identification.
    static int pageSide(const Exchange& x) {
        const unsigned char code = x.cdb[2];
        return code == 0x04 || code == 0x06 || code == 0xFF ? x.cdb[5] & 1 : 0;
    }

    // Checks run from state to page code to data, and the first that fails decides the sense.
    // Exactly 16 bytes are kept; pageBit relies on that when it indexes a page.
    Answer setPage(Engine& engine, Exchange& x) {
        if (m_scanning) return engine.fail(5, 0x2C, 0);
        if (!knownPage(x.cdb[2])) return engine.fail(5, 0x24, 0);
        if (x.data == nullptr || x.length < kPageLength) return engine.fail(5, 0x26, 0);
        m_pages[{x.cdb[2], pageSide(x)}] = Bytes(x.data, x.data + kPageLength);
        return Answer::Good;
    }

    Answer getPage(Engine& engine, Exchange& x) const {
        if (!knownPage(x.cdb[2])) return engine.fail(5, 0x24, 0);
        x.answer(page(x.cdb[2], pageSide(x)));
        return Answer::Good;
    }

    // A page that was never set reads as zeros, which leaves the options taken from its bits off.
    Bytes page(unsigned char code, int side) const {
        const auto it = m_pages.find({code, side});
        return it != m_pages.end() ? it->second : Bytes(kPageLength, 0);
    }
    bool pageBit(unsigned char code, int side, long byte, unsigned char mask) const {
        return (page(code, side)[static_cast<std::size_t>(byte)] & mask) != 0;
    }

    // ---- A batch ----

    Answer scan(Engine& engine, Exchange& x) {
        Feeder& feeder = engine.feeder();
        // The scan flag alone does not refuse a new SCAN: once the feeder has nothing more to scan
        // and the last side was read to its end, the next batch may start without an OBJECT
        // POSITION between.
        if (m_scanning && (feeder.toScan() > 0 || !m_pending.empty())) return engine.fail(5, 0x2C, 0);
        // At most two identifiers count, bounded by both the command's length and the data that
        // came; with none, window 0 is scanned.
        m_ids.clear();
        for (long i = 0; i < std::min<long>(x.cdb[4], 2) && x.data != nullptr && i < static_cast<long>(x.length); ++i)
            m_ids.push_back(x.data[i]);
        if (m_ids.empty()) m_ids.push_back(0);
        // Bit 40h of byte 6 in page 02h asks for a continuous batch.
        feeder.start(pageBit(0x02, 0, 6, 0x40), false);
        m_scanning = true;
        m_pending.clear();
        m_offset = 0;
        return Answer::Good;
    }

    // Type 0 ends the scan and drops the sides not yet read. Type 1 fails with no medium (3/3Ah)
    // on an empty feeder; the other types are accepted and do nothing.
    Answer objectPosition(Engine& engine, Exchange& x) {
        const long type = x.cdb[1] & 7;
        if (type == 0) {
            m_scanning = false;
            m_pending.clear();
            return Answer::Good;
        }
        if (type == 1 && engine.feeder().left() <= 0) return engine.fail(3, 0x3A, 0);
        return Answer::Good;
    }

    // Gathers everything the drawing depends on into one value, so that drawSide can be static and
    // its result reused for an equal plan.
    SidePlan plan(unsigned char id, long sheet, int side) const {
        const Bytes w = window(id);
        SidePlan p;
        p.layout = layout(w);
        // JPEG needs 8-bit samples; a 1-bit window that asks for it is sent as packed lines.
        p.jpeg = w[40] == 0x80 && p.layout.bps == 8;
        // A quality outside 1-100, such as 0 for unset, becomes 80.
        p.quality = w[41] >= 1 && w[41] <= 100 ? w[41] : 80;
        // Either of the two bits turns automatic size on.
        p.autosize = pageBit(0x03, 0, 6, 0x30);
        p.look = fedSheet(m_scenario, kPavikFeeder, sheet, side);
        // With automatic size the scanner straightens the sheet it cuts out.
        if (p.autosize && m_scenario.realSheets) p.look.angleDeg = 0;
        if (const auto it = m_scenario.patches.find({sheet, side}); it != m_scenario.patches.end())
            p.patchCode = it->second.first, p.patchTurn = it->second.second;
        return p;
    }

    // Draws one side: the feeder's sheet, a patch sheet in its place when
    // the scenario puts one there, cut to the paper with automatic size; the
    // scanner's own encoding. A real sheet is cut to the pixels its paper
    // covers; the plain sheet as it always was, from its rounded corners.
    static Side drawSide(const SidePlan& p) {
        // The order matters: the patch goes in before edges are counted, edges are counted in
        // window coordinates before the cut, and the encoding comes last on the cut raster.
        const SideLayout& s = p.layout;
        SideLayout drawnLayout = s;
        drawnLayout.bps = 8;
        SheetPlace place;
        // The qualifier is needed because the member of the same name hides the namespace's
        // function.
        Bytes raster = KezSim::drawSide(drawnLayout, false, p.look, &place);
        const long spp = s.spp, sync = s.width * spp;
        long x0 = place.x0, y0 = place.y0, x1 = place.x1, y1 = place.y1;
        // A look without a width is the plain sheet, whose paper is taken from two opposite
        // corners. The end is exclusive, hence the + 1: a corner at 99.6 rounds to 100 and gives
        // x1 = 101. Clamping the end to no less than the start keeps sizes from going negative.
        if (p.look.widthMm <= 0) {
            x0 = std::clamp<long>(std::lround(place.cornerX[0]), 0, s.width);
            y0 = std::clamp<long>(std::lround(place.cornerY[0]), 0, s.lines);
            x1 = std::clamp<long>(std::lround(place.cornerX[3]) + 1, x0, s.width);
            y1 = std::clamp<long>(std::lround(place.cornerY[3]) + 1, y0, s.lines);
        }
        if (p.patchCode != 0) placePatch(p, raster, x0, y0, x1, y1);

        Side side;
        side.paperWidthUnits = (x1 - x0) * kMud / s.xdpi;
        side.paperLengthUnits = (y1 - y0) * kMud / s.ydpi;
        Bytes gray(static_cast<std::size_t>(s.width * s.lines));
        // A colour side is judged by its green sample, the second of each three.
        for (std::size_t i = 0; i < gray.size(); ++i) gray[i] = raster[i * static_cast<std::size_t>(spp) + (spp == 3 ? 1 : 0)];
        std::tie(side.edgesX, side.edgesY) = countEdges(gray, s.width, x0, y0, x1, y1);

        SideLayout sent = s;
        // Paper 2480 pixels wide at x0 = 10 in a 2550-pixel window is sent min(2488, 2540) = 2488
        // wide; the second bound keeps each row copy inside its line. Without paper in the window
        // the whole window is sent.
        if (p.autosize && x1 > x0 && y1 > y0) {
            // The paper and a few dummy pixels at its right.
            sent.width = std::min(x1 - x0 + kDummyPixels, s.width - x0);
            sent.lines = y1 - y0;
            Bytes cut(static_cast<std::size_t>(sent.width * spp * sent.lines));
            for (long y = 0; y < sent.lines; ++y)
                std::memcpy(&cut[static_cast<std::size_t>(y * sent.width * spp)], &raster[static_cast<std::size_t>((y0 + y) * sync + x0 * spp)],
                            static_cast<std::size_t>(sent.width * spp));
            raster = std::move(cut);
            // The gray copy is cut alike because packedSide takes its lines from it at the new
            // width.
            Bytes cutGray(static_cast<std::size_t>(sent.width * sent.lines));
            for (long y = 0; y < sent.lines; ++y)
                std::memcpy(&cutGray[static_cast<std::size_t>(y * sent.width)], &gray[static_cast<std::size_t>((y0 + y) * s.width + x0)],
                            static_cast<std::size_t>(sent.width));
            gray = std::move(cutGray);
        }
        // Taken from the raster sent, so without automatic size these describe the whole window:
        // 2488 pixels at 300 dpi give 9952.
        side.autosizeWidthUnits = sent.width * kMud / s.xdpi;
        side.autosizeLengthUnits = sent.lines * kMud / s.ydpi;
        side.sent = sent;
        if (s.bps == 1) side.bytes = packedSide(gray, sent.width, sent.lines);
        else if (p.jpeg) side.bytes = jpegOf(sent, raster, p.quality);
        else side.bytes = std::move(raster);
        return side;
    }

    // A patch sheet of the paper's size in place of the paper (same
    // resolution both ways, 100 to 600 dpi; else the paper stays).
    static void placePatch(const SidePlan& p, Bytes& raster, long x0, long y0, long x1, long y1) {
        const SideLayout& s = p.layout;
        if (s.xdpi != s.ydpi) return;
        PatchSheetSpec spec;
        spec.code = p.patchCode;
        spec.dpi = s.xdpi;
        spec.turn = p.patchTurn;
        spec.colour = s.spp == 3;
        spec.printed = p.look.printed;
        // For a quarter turn the sheet is specified with the paper's sides swapped: paper of 2550
        // x 3300 pixels at 300 dpi asks for 11 x 8.5 inches.
        const bool across = p.patchTurn == 90 || p.patchTurn == 270;
        spec.widthIn = static_cast<double>(across ? y1 - y0 : x1 - x0) / s.xdpi;
        spec.heightIn = static_cast<double>(across ? x1 - x0 : y1 - y0) / s.xdpi;
        const SyntheticPage sheet = makePatchSheet(spec);
        // No patch sheet could be made for this spec, so the paper stays as drawn.
        if (sheet.width <= 0) return;
        const long spp = s.spp, sync = s.width * spp;
        // The made sheet's size may differ from the paper's through rounding; the smaller of the
        // two keeps the copy on the paper.
        const long w = std::min(sheet.width, x1 - x0), h = std::min(sheet.height, y1 - y0);
        for (long y = 0; y < h; ++y)
            std::memcpy(&raster[static_cast<std::size_t>((y0 + y) * sync + x0 * spp)], sheet.pixels.data() + y * sheet.sync,
                        static_cast<std::size_t>(w * spp));
    }

    std::shared_ptr<const Side> drawn_side(const SidePlan& p) {
        if (const auto it = m_drawn.find(p); it != m_drawn.end()) return it->second;
        // The whole store is emptied when full. Sides still queued or reported on survive, as
        // m_pending, m_sheetSides and m_last share their ownership.
        if (m_drawn.size() >= kDrawnKept) m_drawn.clear();
        auto drawn = std::make_shared<const Side>(drawSide(p));
        m_drawn.emplace(p, drawn);
        return drawn;
    }

    // Draws one side per SCAN identifier, in the order given. Identifier 0 is the front; any other
    // is the back.
    void feedSheet(const Feeder& feeder) {
        m_pending.clear();
        m_sheetSides.clear();
        for (std::size_t i = 0; i < m_ids.size(); ++i) {
            const int side = m_ids[i] != 0 ? 1 : 0;
            std::shared_ptr<const Side> drawn = drawn_side(plan(m_ids[i], feeder.sheet(), side));
            if (const long bytes = feeder.pageBytes(static_cast<long>(drawn->bytes.size()));
                bytes < static_cast<long>(drawn->bytes.size())) {
                // The shortened side is a copy, because the drawn one is shared with m_drawn and a
                // later sheet of the same plan must come whole.
                auto cut = std::make_shared<Side>(*drawn);
                cut->bytes.resize(static_cast<std::size_t>(bytes));
                drawn = std::move(cut);
            }
            // Kept apart from m_pending so that the edge counts remain available after the sides
            // have been read.
            m_sheetSides[side] = drawn;
            m_pending.push_back(drawn);
        }
        m_offset = 0;
    }

    // ---- READ and SEND ----

    Answer read(Engine& engine, Exchange& x) {
        const long qualifier = getBig(&x.cdb[4], 2);
        switch (x.cdb[2]) {
        case 0x00: return readImage(engine, x);
        case 0x80: return areaInformation(engine.feeder(), x, qualifier);
        case 0x9B: return edgeInformation(engine.feeder(), x);
        case 0xA1: {
            Feeder& feeder = engine.feeder();
            unsigned char eject[2] = {static_cast<unsigned char>(feeder.ejected() ? 1 : 0), 0};
            // A double feed replaces the plain eject status once the feeder has ended.
            if (feeder.ended() && feeder.doubleFeedAtEject()) eject[0] = 0x80;
            x.answer(eject, 2);
            return Answer::Good;
        }
        case 0x84:
            // Gives back the block send() stored, zeros before the first; other qualifiers get
            // eight zero bytes.
            if (qualifier == kPanelScreen) {
                x.answer(m_panelScreen);
                return Answer::Good;
            }
            return zeros(x, 8);
        case 0x85: return zeros(x, 2);
        case 0x8C: return userData(x, qualifier);
        default: return Answer::Unknown;
        }
    }

    // Accepts every block but keeps just the panel screen. Clearing it first leaves zeros behind a
    // shorter block, and a longer one is cut to 1024 bytes.
    Answer send(Exchange& x) {
        if (x.cdb[2] == 0x84 && x.cdb[5] == kPanelScreen && x.data != nullptr) {
            m_panelScreen.assign(kPanelBlock, 0);
            std::memcpy(m_panelScreen.data(), x.data, std::min<unsigned long>(x.length, kPanelBlock));
        }
        return Answer::Good;
    }

    Answer readImage(Engine& engine, Exchange& x) {
        if (!m_scanning) return engine.fail(5, 0x2C, 0);
        Feeder& feeder = engine.feeder();
        // A sheet is fed only when no side is waiting, so both sides of a sheet come from one
        // feed. If feeding fails, that answer goes to the host and nothing is drawn.
        if (m_pending.empty()) {
            if (const std::optional<Answer> failed = engine.feedForRead(m_scanning)) return *failed;
            feedSheet(feeder);
        }
        const Bytes& bytes = m_pending.front()->bytes;
        const unsigned long n = std::min<unsigned long>(bytes.size() - m_offset, x.length);
        x.answer(bytes.data() + m_offset, n);
        m_offset += n;
        // A READ filled completely is good even if it took the last byte; the side ends with the
        // next one. With READs of 65536, a side of 100000 bytes ends on the second with 34464
        // bytes and a residue of 31072, while one of 131072 ends on a third that carries no data.
        if (n == x.length && x.length > 0) return Answer::Good;
        // The side ends here: its answers are the ones asked next.
        m_last = m_pending.front();
        // m_last already shares the side, so removing it from the queue does not free its bytes.
        m_pending.pop_front();
        m_offset = 0;
        // Runs once for each side, so twice for a sheet scanned on both.
        feeder.pageEnded();
        return engine.endOfPage(static_cast<long>(x.length - n), feeder.sheet());
    }

    Answer areaInformation(Feeder& feeder, Exchange& x, long qualifier) {
        Bytes d(qualifier == 5 || qualifier == 7 ? 32 : 16, 0);
        // Before the first side has ended, the sizes are answered as zeros.
        static const Side kNone;
        const Side& side = m_last != nullptr ? *m_last : kNone;
        switch (qualifier) {
        case 0x00:
            putBig(&d[8], static_cast<unsigned long>(side.autosizeWidthUnits), 4);
            putBig(&d[12], static_cast<unsigned long>(side.autosizeLengthUnits), 4);
            break;
        case 0x04:
            putBig(&d[8], static_cast<unsigned long>(side.paperWidthUnits), 4);
            // While the feeder does not know the length, the field reads FFFFFFFFh.
            putBig(&d[12], static_cast<unsigned long>(feeder.lengthKnown() ? side.paperLengthUnits : -1), 4);
            break;
        case 0x40:
            putBig(&d[8], static_cast<unsigned long>(side.paperWidthUnits), 4);
            putBig(&d[12], static_cast<unsigned long>(side.paperLengthUnits), 4);
            break;
        case 0x41: {
            // The width the jam check reads: the paper's, or as much wider
            // than the scanner as the scenario says.
            const auto jam = m_scenario.jamWidth.find(feeder.sheet());
            // A scenario excess of 100 reports 10368 + 100 = 10468, whatever the paper drawn.
            const long width = jam != m_scenario.jamWidth.end() ? kMaxWidthUnits + jam->second : side.paperWidthUnits;
            putBig(&d[8], static_cast<unsigned long>(width), 4);
            putBig(&d[12], static_cast<unsigned long>(side.paperLengthUnits), 4);
            break;
        }
        case 0x01: case 0x05: case 0x11: case 0x15: break;
        default: return Answer::Unknown;
        }
        x.answer(d);
        return Answer::Good;
    }

    // The edge-change counts of the sheet's sides, when page 06h asks to
    // detect blank paper.
    Answer edgeInformation(const Feeder& feeder, Exchange& x) const {
        Bytes d(16, 0);
        // The bit on either side's page turns on the counts for both; without it the answer is
        // sixteen zero bytes.
        if (pageBit(0x06, 0, 7, 0x01) || pageBit(0x06, 1, 7, 0x01)) {
            std::array<long, 4> counts{};
            // Counts given by the scenario for this sheet replace those of the drawn sides.
            if (const auto it = m_scenario.edges.find(feeder.sheet()); it != m_scenario.edges.end()) {
                counts = it->second;
            } else {
                // The four values are front x, front y, back x, back y; a side that was not
                // scanned stays 0.
                for (const auto& [side, drawn] : m_sheetSides)
                    counts[static_cast<std::size_t>(2 * side)] = drawn->edgesX, counts[static_cast<std::size_t>(2 * side + 1)] = drawn->edgesY;
            }
            for (int i = 0; i < 4; ++i) putBig(&d[static_cast<std::size_t>(4 * i)], static_cast<unsigned long>(counts[static_cast<std::size_t>(i)]), 4);
        }
        x.answer(d);
        return Answer::Good;
    }

    // Both blocks are constants: nothing the host sends or scans changes them.
    static Answer userData(Exchange& x, long qualifier) {
        Bytes d(128, 0);
        if (qualifier == 0) {
            putBig(&d[4], 4321, 4);
            std::memcpy(&d[108], "PVK0000000000001", 16);
        } else if (qualifier == 1) {
            putBig(&d[16], 863600, 4);
            putBig(&d[44], 0x8000, 2);
        } else {
            return Answer::Unknown;
        }
        x.answer(d);
        return Answer::Good;
    }

    Scenario m_scenario;
    // By window identifier, each exactly 52 bytes, header included.
    std::map<unsigned char, Bytes> m_windows;
    // By page code and side, as pageSide assigns it.
    std::map<std::pair<unsigned char, int>, Bytes> m_pages;
    // The identifiers of the last SCAN, one or two of them.
    std::vector<unsigned char> m_ids;
    // Sides of the sheet in progress not yet read to their end; the front one is being read.
    std::deque<std::shared_ptr<const Side>> m_pending;
    std::map<SidePlan, std::shared_ptr<const Side>> m_drawn;
    std::map<int, std::shared_ptr<const Side>> m_sheetSides;  // the sheet in progress, by side
    std::shared_ptr<const Side> m_last;                       // the side that ended last
    Bytes m_panelScreen = Bytes(kPanelBlock, 0);
    // Bytes of the front pending side already handed out.
    unsigned long m_offset = 0;
    // Set by SCAN and cleared by OBJECT POSITION 0; also handed to the engine when a sheet is fed.
    bool m_scanning = false;
};

}  // namespace

std::unique_ptr<Personality> makePavikPersonality(const Scenario& scenario) { return std::make_unique<Pavik>(scenario); }

}  // namespace KezSim
