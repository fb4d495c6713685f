#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <numbers>

#include "Kez/Img.h"
#include "ScanSim/PageBytes.h"
#include "ScanSim/SensorRaw.h"
#include "SimScanner/FedSheets.h"
#include "SimScanner/Feeder.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/Sides.h"

namespace KezSim {
namespace {

constexpr long kMud = 1200;
constexpr long kBasicDpi = 600;
constexpr long kMaxWidthDots = 5184;
constexpr long kMaxLengthDots = 8400;
constexpr long kWindowLength = 52;
constexpr long kLargestPixels = 20000;  // per line and per page, whatever a window says
// Bytes of a duplex sheet: the largest area of the INQUIRY in colour at the
// basic 600 dpi (2 x 5184 x 8400 x 3) fits; a window beyond it is refused.
constexpr long kLargestPage = 256L << 20;

using Bytes = std::vector<unsigned char>;

void putBig(unsigned char* at, unsigned long v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * (bytes - 1 - i)));
}

long getBig(const unsigned char* at, int bytes) {
    unsigned long v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | at[i];
    return static_cast<long>(v);
}

long signed32(const unsigned char* at) { return static_cast<long>(static_cast<std::int32_t>(getBig(at, 4))); }

constexpr long kLightCurveBase = 0x80000;
// How far the front sensor sits downstream of the back one (the model's
// sensor offset, -7946 micrometres: 93 lines at 300 dpi, 187 at 600).
constexpr long kFrontSensorLagMicrons = 7946;
constexpr long kLightCurveSize = 524288;
constexpr unsigned char kLitWindow = 254, kDarkWindow = 255;

double brenikAmplification(unsigned gain) { return 416.0 / (288.3 - std::min(gain, 255u)) / 1.4429413805064168; }

// The Brenik's sensor on the shared light model (makeBrenikLight).
constexpr SensorParameters kBrenikSensor{brenikAmplification, 96.0, -7.3, 40.0, false, false, 1.0, 3.2, 1.6,
                                         {1.00, 0.95, 1.05}, 4095};

// How the sensor reads a sheet's drawn levels under the analog codes in
// force. The backing a calibration reads lit is whiter than any sheet: the
// model's shading lifts its lit level to a target level (16 times about
// 288 on the 8-bit scale: 4607 gray, 4591 red, 4527 green, 4485 blue), so
// a sheet drawn at level v reads the column's dark level plus
// v x 16 (lit - dark) / target on the 12-bit scale, and an 8-bit line
// keeps each sample's top 8 bits (the shading subtracts the dark level's
// top 8 bits). The shading then gives v back to within a level. Without a
// lit level above the dark one (no calibration yet) a sample reads v
// itself (v x 4095 / 255 in 12 bits).
class SensorLevels {
public:
    static constexpr long kTarget[4] = {4607, 4591, 4527, 4485};  // gray, red, green, blue

    // `codes(side, channel)` the codes of a side's colour channel; a gray
    // side reads under the green channel's codes.
    template <class Codes>
    SensorLevels(long width, bool gray, Codes codes) : m_width(width), m_gray(gray) {
        const SensorLight light(kBrenikSensor);
        m_dark.resize(static_cast<std::size_t>(2 * 3 * width));
        m_span.resize(m_dark.size());
        for (int side = 0; side < 2; ++side)
            for (int c = 0; c < 3; ++c) {
                const LightCodes k = codes(side, c);
                for (long x = 0; x < width; ++x) {
                    const std::size_t i = index(side, c, x);
                    const long dark = light.level(c, x, Reference::Black, k);
                    m_dark[i] = static_cast<std::uint16_t>(dark);
                    m_span[i] = static_cast<std::int16_t>(std::max(0L, static_cast<long>(light.level(c, x, Reference::White, k)) - dark));
                }
            }
    }

    // The sample of drawn level v at a side's channel (0-2; gray lines
    // pass 1) and column, 8 or 12 bits.
    std::uint16_t at(int side, int channel, long x, unsigned v, int bits) const {
        const std::size_t i = index(side, channel, std::min(x, m_width - 1));
        const long dark = m_dark[i], span = m_span[i];
        if (span <= 0) return static_cast<std::uint16_t>(bits == 12 ? v * 4095 / 255 : v);
        // Each target a constant of its own, so that the divisions by it
        // are multiplications: a sheet's every sample comes through here.
        switch (m_gray ? 0 : 1 + channel) {
        case 0: return scaled<kTarget[0]>(dark, span, v, bits);
        case 1: return scaled<kTarget[1]>(dark, span, v, bits);
        case 2: return scaled<kTarget[2]>(dark, span, v, bits);
        default: return scaled<kTarget[3]>(dark, span, v, bits);
        }
    }

    // A drawn 8-bit side as the sensor reads it, in place: colour in pixel
    // order or, with `planes`, as three planes a line. A channel at a time,
    // its target's division a multiplication; the samples are those at()
    // gives.
    void read(std::vector<unsigned char>& page, long width, long lines, long spp, bool planes, int side) const {
        for (long c = 0; c < spp; ++c) {
            const int channel = spp == 3 ? static_cast<int>(c) : 1;
            switch (m_gray ? 0 : 1 + channel) {
            case 0: readChannel<kTarget[0]>(page, width, lines, spp, planes, side, channel, c); break;
            case 1: readChannel<kTarget[1]>(page, width, lines, spp, planes, side, channel, c); break;
            case 2: readChannel<kTarget[2]>(page, width, lines, spp, planes, side, channel, c); break;
            default: readChannel<kTarget[3]>(page, width, lines, spp, planes, side, channel, c); break;
            }
        }
    }

private:
    template <long Target>
    static std::uint16_t scaled(long dark, long span, unsigned v, int bits) {
        // Half a level up: the shading truncates.
        if (bits == 12) return static_cast<std::uint16_t>(std::min(4095L, dark + (32 * static_cast<long>(v) + 16) * span / (2 * Target)));
        return static_cast<std::uint16_t>(std::min(255L, (dark >> 4) + ((2 * static_cast<long>(v) + 1) * span + Target) / (2 * Target)));
    }

    std::size_t index(int side, int c, long x) const { return static_cast<std::size_t>((side * 3 + c) * m_width + x); }

    // Plane or sample `c` of every line, read in place as 8-bit samples of
    // `channel`; columns past the levels' width read the last one's.
    template <long Target>
    void readChannel(std::vector<unsigned char>& page, long width, long lines, long spp, bool planes, int side,
                     int channel, long c) const {
        const std::uint16_t* dark = &m_dark[index(side, channel, 0)];
        const std::int16_t* span = &m_span[index(side, channel, 0)];
        const long step = planes ? 1 : spp;
        for (long y = 0; y < lines; ++y) {
            unsigned char* b = &page[static_cast<std::size_t>(y * width * spp + (planes ? c * width : c))];
            for (long x = 0; x < width; ++x, b += step) {
                const long at = std::min(x, m_width - 1), lit = span[at];
                if (lit > 0) *b = static_cast<unsigned char>(scaled<Target>(dark[at], lit, *b, 8));
            }
        }
    }

    long m_width;
    bool m_gray;
    std::vector<std::uint16_t> m_dark;
    std::vector<std::int16_t> m_span;
};

class Brenik : public Personality {
public:
    explicit Brenik(const Scenario& scenario) : m_scenario(scenario) {}
    const char* name() const override { return "brenik"; }
    void seedCounters(Counters& counters) const override {
        counters.set(Counters::kPaper, 300);
        counters.set(Counters::kPart1, 100);
    }

    std::unique_ptr<LightModel> lightModel() const override { return makeBrenikLight(); }

    Answer answer(Engine& engine, Exchange& x) override {
        switch (x.op()) {
        case 0x00: case 0x16: case 0x17: case 0x15: case 0xE2: case 0xE3: case 0xE9:
            return Answer::Good;
        case 0xE1: return setAdjustData(x);
        case 0x12: return inquiry(x);
        case 0x1A: return modeSense(x);
        case 0x24: return setWindow(engine, x);
        case 0x25: return getWindow(x);
        case 0xD6: return defineScanMode(engine, x);
        case 0xD5: return getScanMode(x);
        case 0x1B: return scan(engine, x);
        case 0x28: return read(engine, x);
        case 0x2A: return send(engine, x);
        case 0x31: return objectPosition(engine, x);
        case 0xD8: engine.feeder().stop(); return Answer::Good;  // no further sheet; the one in progress ends
        case 0xC4: return Answer::Good;
        case 0xC5: return zeros(x, 8);
        case 0xE0: return x.phase == Phase::Read ? adjustData(x) : Answer::Good;
        case 0x3B: return x.phase == Phase::Read ? lightCurve(x) : Answer::Good;
        case 0xFD: return errorHistory(engine, x);
        case 0xFF: return service(engine, x);
        default: return Answer::Unknown;
        }
    }

    std::vector<unsigned char> descriptor(unsigned char type, unsigned char) override {
        if (type != 1) return {};
        // A device descriptor: length 18, type 1, the rest of our own.
        return {18, 1, 0x00, 0x02, 0xFF, 0, 0, 64, 0x4B, 0x5A, 0x01, 0x00, 0x00, 0x01, 1, 2, 3, 1};
    }

private:
    static Answer zeros(Exchange& x, unsigned long n) {
        x.answer(Bytes(n, 0));
        return Answer::Good;
    }

    Answer inquiry(Exchange& x) {
        Bytes d(64, 0);
        d[0] = 6;
        if (x.cdb[1] & 1) {
            d[1] = 0xF0;
            putBig(&d[5], kBasicDpi, 2);
            putBig(&d[7], kBasicDpi, 2);
            putBig(&d[20], kMaxWidthDots, 4);
            putBig(&d[24], kMaxLengthDots, 4);
            if (m_scenario.flatbed) d[31] |= 0x80;
            if (m_scenario.wireless) d[32] |= 0x10;
            putBig(&d[48], kMaxWidthDots, 4);
        } else {
            std::memcpy(&d[8], "ORVAT   ", 8);
            std::memcpy(&d[16], m_scenario.noFeeder ? "PLQ BRENIK SIM  " : "BRENIK SIM      ", 16);
            std::memcpy(&d[32], "0100", 4);
        }
        x.answer(d);
        return Answer::Good;
    }

    Answer modeSense(Exchange& x) const {
        Bytes d(12, 0);
        putBig(&d[8], static_cast<unsigned long>(m_scenario.units), 2);
        x.answer(d);
        return Answer::Good;
    }

    Answer setWindow(Engine& engine, Exchange& x) {
        if (m_scanning) return engine.fail(5, 0x2C, 0);
        if (x.data == nullptr || x.length < 9) return engine.fail(5, 0x26, 0);
        Bytes w(kWindowLength, 0);
        std::memcpy(w.data(), x.data, std::min<unsigned long>(x.length, kWindowLength));
        // Every page is delivered whole: two sides of a sheet that cannot be
        // held are refused here, never cut short.
        const auto kept = m_windows.find(w[8]);
        const Bytes before = kept != m_windows.end() ? kept->second : Bytes();
        m_windows[w[8]] = w;
        const SideLayout s = layout(w[8]);
        if (2 * s.lineBytes() * s.lines > kLargestPage) {
            if (before.empty()) m_windows.erase(w[8]);
            else m_windows[w[8]] = before;
            return engine.fail(5, 0x26, 0);
        }
        return Answer::Good;
    }

    Answer getWindow(Exchange& x) {
        x.answer(window(x.cdb[5]));
        return Answer::Good;
    }

    Bytes window(unsigned char id) const {
        if (const auto it = m_windows.find(id); it != m_windows.end()) return it->second;
        return defaultWindow(id);
    }

    Answer defineScanMode(Engine& engine, Exchange& x) {
        if (m_scanning) return engine.fail(5, 0x2C, 0);
        if (x.data == nullptr || x.length < 6) return engine.fail(5, 0x26, 0);
        m_pages[x.data[4] & 0x3F] = Bytes(x.data, x.data + x.length);
        return Answer::Good;
    }

    Answer getScanMode(Exchange& x) {
        const unsigned char code = x.cdb[2] & 0x3F;
        Bytes page;
        if (const auto it = m_pages.find(code); it != m_pages.end()) {
            page = it->second;
        } else {
            const long length = code == 0x10 || code == 0x11 || code == 0x3A ? 24 : 20;
            page.assign(static_cast<std::size_t>(length), 0);
            page[4] = code;
            page[5] = static_cast<unsigned char>(length);
        }
        x.answer(page);
        return Answer::Good;
    }

    bool pageFlag(unsigned char code, long byte, unsigned char mask) const {
        const auto it = m_pages.find(code);
        return it != m_pages.end() && static_cast<long>(it->second.size()) > byte && (it->second[byte] & mask) != 0;
    }

    Answer scan(Engine& engine, Exchange& x) {
        // A SCAN whose sheets are all read may be followed by the next.
        Feeder& feeder = engine.feeder();
        if (m_scanning && (feeder.toScan() > 0 || !m_pending.empty())) return engine.fail(5, 0x2C, 0);
        const long ids = x.cdb[4];
        m_sides.clear();
        for (long i = 0; i < std::min<long>(ids, 2) && x.data != nullptr && i < static_cast<long>(x.length); ++i)
            m_sides.push_back(x.data[i]);
        if (m_sides.empty()) m_sides.push_back(0);
        if (m_sides[0] == kLitWindow || m_sides[0] == kDarkWindow) return calibrationScan(engine, x);
        m_calibrating = false;
        const auto page32 = m_pages.find(0x32);
        if (m_sides.size() == 1 && page32 != m_pages.end() && page32->second.size() > 6 && page32->second[6] == 2)
            m_sides.push_back(1);
        feeder.start(pageFlag(0x32, 10, 0x40), m_scenario.noFeeder || pageFlag(0x32, 10, 0x10));
        m_scanning = true;
        m_pending.clear();
        m_offset = 0;
        return Answer::Good;
    }

    SideLayout layout(unsigned char id) const {
        const Bytes w = window(id);
        SideLayout s;
        const long xdpi = getBig(&w[10], 2), ydpi = getBig(&w[12], 2);
        s.xdpi = xdpi >= 50 && xdpi <= 1200 ? xdpi : 300;
        s.ydpi = ydpi >= 50 && ydpi <= 1200 ? ydpi : 300;
        const long width = std::clamp(signed32(&w[22]), 0L, kMaxWidthDots * kMud / kBasicDpi);
        const long length = std::clamp(signed32(&w[26]), 0L, kMaxLengthDots * kMud / kBasicDpi);
        s.width = std::clamp(width * s.xdpi / kMud, 1L, kLargestPixels);
        s.lines = std::clamp(length * s.ydpi / kMud, 1L, kLargestPixels);
        s.spp = w[33] == 5 ? 3 : 1;
        // Line art and dithered windows (compositions 0 and 1) are 1 bit deep.
        s.bps = w[33] < 2 ? 1 : 8;
        return s;
    }

    // One side (0 front, 1 back) of the sheet being fed as the window draws
    // it, from the engine's page source: the feeder's sheet on the
    // Brenik's white backing, the lamp's shadow at its leading edge.
    Bytes drawSide(const SideLayout& s, bool planes, int side) const {
        return KezSim::drawSide(s, planes, fedSheet(m_scenario, kBrenikFeeder, m_sheet, side));
    }

    // The length the feeder measures of a real sheet, in 1/1200 inch: from
    // its leading corner to its trailing one along the feed.
    long realSheetLength() const {
        const SheetLook look = fedSheet(m_scenario, kBrenikFeeder, m_sheet, 0);
        const double a = std::abs(look.angleDeg) * std::numbers::pi / 180;
        return std::lround((look.lengthMm * std::cos(a) + look.widthMm * std::sin(a)) * kMud / 25.4);
    }

    // The next sheet's pages: one raw page over USB (sides side by side),
    // one JPEG per side over the wireless connection. Sheets of the same
    // layout and kind (real sheets: one of four slants; a side blank or
    // not) are drawn alike, so a few are kept per layout and handed out
    // again.
    void feedSheet(const Feeder& feeder) {
        m_pending.clear();
        m_sheet = feeder.sheet();
        std::vector<SideLayout> sides;
        for (unsigned char id : m_sides) sides.push_back(layout(id));
        if (!sameLayouts(sides, m_drawnLayouts)) {
            m_drawn.clear();
            m_drawnLayouts = sides;
        }
        // Varied sheets are each their own kind: only the last is kept (a
        // flatbed reads its one sheet again).
        const long kind = m_scenario.varied ? m_sheet
                                            : (m_scenario.realSheets ? (m_sheet > 0 ? m_sheet - 1 : 0) % 4 : 0) * 4 +
                                                  (blankSide(0) ? 2 : 0) + (blankSide(1) ? 1 : 0);
        auto drawn = m_drawn.find(kind);
        if (drawn == m_drawn.end()) {
            if (m_scenario.varied) m_drawn.clear();
            drawn = m_drawn.emplace(kind, drawSheet(sides)).first;
        }
        for (const auto& page : drawn->second) {
            if (skipsBlankSides() && blankSide(static_cast<int>(m_pending.size())))
                m_pending.push_back(std::make_shared<const Bytes>());
            else if (const long bytes = feeder.pageBytes(static_cast<long>(page->size())); bytes < static_cast<long>(page->size()))
                m_pending.push_back(std::make_shared<const Bytes>(page->begin(), page->begin() + bytes));
            else
                m_pending.push_back(page);
        }
        m_offset = 0;
    }

    // Over the wireless connection the scanner processes its sides itself:
    // asked to skip blank pages (page 32h), it sends a blank side as an
    // empty image, its page ended at once, so that a duplex sheet's two
    // images stay paired, and feeds a sheet none of whose sides it sends
    // out without a page.
    bool skipsBlankSides() const { return m_scenario.wireless && pageFlag(0x32, 14, 0x04); }
    bool blankSide(int side) const { return KezSim::blankSide(m_scenario, m_sheet, side); }
    bool sheetSkipped() const {
        if (!skipsBlankSides()) return false;
        for (std::size_t side = 0; side < m_sides.size(); ++side)
            if (!blankSide(static_cast<int>(side))) return false;
        return true;
    }

    static bool sameLayouts(const std::vector<SideLayout>& a, const std::vector<SideLayout>& b) { return a == b; }

    std::vector<std::shared_ptr<const Bytes>> drawSheet(const std::vector<SideLayout>& sides) const {
        std::vector<std::shared_ptr<const Bytes>> pages;
        const bool planes = m_scenario.planes;
        if (m_scenario.wireless) {
            // A JPEG holds no 1-bit page: a line-art side goes raw.
            for (std::size_t i = 0; i < sides.size(); ++i) {
                const SideLayout& s = sides[i];
                const Bytes side = drawSide(s, false, static_cast<int>(i));
                pages.push_back(std::make_shared<const Bytes>(s.bps == 1 ? side : jpegOf(s, side)));
            }
        } else if (const SensorGeometry g = sensorGeometry(sides[0].xdpi); m_scenario.sensorMode >= 0 && g.groups > 0) {
            pages.push_back(std::make_shared<const Bytes>(sensorPage(sides, g)));
        } else if (sides.size() == 1 || m_scenario.separate) {
            for (std::size_t i = 0; i < sides.size(); ++i) {
                const SideLayout& s = sides[i];
                Bytes side = drawSide(s, planes, static_cast<int>(i));
                if (s.bps == 8) levels(s.width, s.xdpi, s.spp == 1).read(side, s.width, s.lines, s.spp, planes, static_cast<int>(i));
                pages.push_back(std::make_shared<const Bytes>(std::move(side)));
            }
        } else {
            // Both sides at the front's raster, side by side in every line: a
            // line of twice the width, so that 1-bit sides join pixel to
            // pixel (the back's first pixel is bit `width` of the line).
            const SideLayout s = sides[0];
            SideLayout drawn = s;
            if (s.bps == 1) drawn.bps = 8;
            Bytes front = drawSide(drawn, planes, 0), back = drawSide(drawn, planes, 1);
            if (s.bps == 8) {
                const SensorLevels sensor = levels(s.width, s.xdpi, s.spp == 1);
                sensor.read(front, s.width, s.lines, s.spp, planes, 0);
                sensor.read(back, s.width, s.lines, s.spp, planes, 1);
            }
            const long half = drawn.lineBytes();
            Bytes joined = pageOf(front.size() * 2);
            for (long y = 0; y < s.lines; ++y) {
                std::memcpy(&joined[static_cast<std::size_t>(2 * y * half)], &front[static_cast<std::size_t>(y * half)], static_cast<std::size_t>(half));
                std::memcpy(&joined[static_cast<std::size_t>((2 * y + 1) * half)], &back[static_cast<std::size_t>(y * half)], static_cast<std::size_t>(half));
            }
            if (s.bps == 1) joined = packLines(joined, 2 * s.width, s.lines);
            pages.push_back(std::make_shared<const Bytes>(std::move(joined)));
        }
        return pages;
    }

    // A sheet as the contact sensor delivers it: each side drawn at most a
    // sensor line wide (zero past the window's width), every line's planes
    // one after the other as raw sensor lines of both sides, 8-bit or packed
    // 12-bit (the 8-bit level times 4095 / 255) by the front window's bits
    // per pixel. Dummy samples read 0. Line art is drawn as gray.
    Bytes sensorPage(const std::vector<SideLayout>& sides, SensorGeometry g) const {
        const int bits = window(m_sides[0])[34] == 12 ? 12 : 8;
        SideLayout drawn = sides[0];
        drawn.bps = 8;
        drawn.width = std::min<long>(drawn.width, g.width);
        const bool duplex = sides.size() > 1;
        const Bytes front = drawSide(drawn, true, 0), back = duplex ? drawSide(drawn, true, 1) : Bytes();
        const long planes = drawn.spp, lineBytes = sensorLineBytes(drawn.xdpi, duplex, bits);
        // Two-sided, the front sensor sits downstream of the back one: a
        // sheet line reaches it that many lines later (the backing's first
        // line stands in for the lines before the sheet arrives).
        const long lag = duplex ? kFrontSensorLagMicrons * drawn.ydpi / 25400 : 0;
        Bytes page = pageOf(static_cast<std::size_t>(lineBytes * planes * drawn.lines));
        std::vector<std::uint16_t> f(static_cast<std::size_t>(g.width), 0), b(f.size(), 0);
        // The sensor reads the drawn levels under the codes in force.
        const SensorLevels sensor = levels(drawn.width, drawn.xdpi, planes == 1);
        auto sample = [&](int side, int c, long x, unsigned char v) { return sensor.at(side, c, x, v, bits); };
        for (long row = 0; row < planes * drawn.lines; ++row) {
            const std::size_t at = static_cast<std::size_t>(row * drawn.width);
            const std::size_t frontAt = static_cast<std::size_t>(std::max(row - lag * planes, row % planes) * drawn.width);
            // A gray line is read under the green channel's codes.
            const int c = planes == 3 ? static_cast<int>(row % 3) : 1;
            for (long x = 0; x < drawn.width; ++x) {
                f[static_cast<std::size_t>(x)] = sample(0, c, x, front[frontAt + static_cast<std::size_t>(x)]);
                if (duplex) b[static_cast<std::size_t>(x)] = sample(1, c, x, back[at + static_cast<std::size_t>(x)]);
            }
            sensorRawLine(&page[static_cast<std::size_t>(row * lineBytes)], f.data(), duplex ? b.data() : nullptr,
                          drawn.xdpi, m_scenario.sensorMode, bits, 0);
        }
        return page;
    }

    Answer read(Engine& engine, Exchange& x) {
        switch (x.cdb[2]) {
        case 0x00: return readImage(engine, x);
        case 0x80: return areaInformation(engine.feeder(), x);
        case 0xA1: {
            Feeder& feeder = engine.feeder();
            const bool done = feeder.ejected();
            unsigned char eject[2] = {static_cast<unsigned char>(done ? 1 : 0), 0};
            // A double feed stops the sheet: not ejected.
            if (feeder.ended() && feeder.doubleFeedAtEject()) eject[0] = 0x80;
            x.answer(eject, 2);
            return Answer::Good;
        }
        case 0x9B: return zeros(x, 16);
        case 0x84: {
            // The keys pressed on the operation panel, in byte 0.
            Bytes panel(8, 0);
            panel[0] = engine.panel().pressed();
            x.answer(panel);
            return Answer::Good;
        }
        case 0x85: return zeros(x, 2);
        case 0x8C: return userData(engine, x);
        default: return Answer::Unknown;
        }
    }

    Answer readImage(Engine& engine, Exchange& x) {
        if (!m_scanning) return engine.fail(5, 0x2C, 0);
        if (m_calibrating) return readCalibration(engine, x);
        Feeder& feeder = engine.feeder();
        if (m_pending.empty()) {
            for (;;) {
                if (const std::optional<Answer> failed = engine.feedForRead(m_scanning)) return *failed;
                feedSheet(feeder);
                if (!sheetSkipped()) break;
                m_pending.clear();
                feeder.pageEnded();
            }
            m_lastLayout = layout(m_sides[0]);
        }
        const Bytes& page = *m_pending.front();
        const unsigned long left = page.size() - m_offset;
        const unsigned long n = std::min(left, x.length);
        x.answer(page.data() + m_offset, n);
        m_offset += n;
        if (n == x.length && x.length > 0) return Answer::Good;
        // Cannot be filled: the page ends here.
        m_pending.pop_front();
        m_offset = 0;
        feeder.pageEnded();
        return engine.endOfPage(static_cast<long>(x.length - n), feeder.sheet());
    }

    Answer areaInformation(Feeder& feeder, Exchange& x) {
        Bytes d(16, 0);
        const SideLayout& s = m_lastLayout;
        const long width = s.width * kMud / std::max(s.xdpi, 1L), length = s.lines * kMud / std::max(s.ydpi, 1L);
        const long qualifier = getBig(&x.cdb[4], 2);
        if (qualifier == 0 || qualifier == 4) {
            putBig(&d[8], static_cast<unsigned long>(width), 4);
            const bool known = qualifier != 4 || feeder.lengthKnown();
            // The paper information gives the sheet's own length; the image
            // area, the length read.
            const long paper = qualifier == 4 && m_scenario.realSheets ? realSheetLength() : length;
            putBig(&d[12], static_cast<unsigned long>(known ? paper : -1), 4);
        }
        x.answer(d);
        return Answer::Good;
    }

    // The counters block: the counters seam's service record (paper and
    // part-1 counters, serial number); a block the host has sent is
    // answered as sent, its counters kept by the seam.
    Bytes counters(Engine& engine) const {
        if (!m_sentCounters.empty()) return m_sentCounters;
        return engine.counters().serviceRecord();
    }

    Answer send(Engine& engine, Exchange& x) {
        if (x.cdb[2] == 0x8C && getBig(&x.cdb[4], 2) == 0 && x.data != nullptr) {
            m_sentCounters.assign(128, 0);
            std::memcpy(m_sentCounters.data(), x.data, std::min<unsigned long>(x.length, 128));
            engine.counters().set(Counters::kPaper, static_cast<std::uint32_t>(getBig(&m_sentCounters[4], 4)));
            engine.counters().set(Counters::kPart1, static_cast<std::uint32_t>(getBig(&m_sentCounters[68], 4)));
        }
        return Answer::Good;
    }

    Answer userData(Engine& engine, Exchange& x) const {
        const long qualifier = getBig(&x.cdb[4], 2);
        Bytes d(128, 0);
        if (qualifier == 0) {
            d = counters(engine);
        } else if (qualifier == 1) {
            putBig(&d[16], 863600, 4);
            putBig(&d[44], 0x8000, 2);
        } else if (qualifier != 0x97) {
            return Answer::Unknown;
        }
        x.answer(d);
        return Answer::Good;
    }

    // SERVICE CFh: the firmware's name and, for argument 0 or 1, the
    // counters seam's version of that firmware.
    static Answer service(Engine& engine, Exchange& x) {
        if (x.cdb[2] != 0xCF) return Answer::Unknown;
        const long argument = getBig(&x.cdb[3], 3);
        if (argument > 1) return engine.fail(5, 0x24, 0);
        Bytes d(32, 0);
        std::memcpy(&d[0], "BRENIK-SIM-FW   ", 16);
        const std::string& version = engine.counters().firmware[argument];
        for (std::size_t i = 0; i < 8; ++i) d[16 + i] = i < version.size() ? static_cast<unsigned char>(version[i]) : ' ';
        x.answer(d);
        return Answer::Good;
    }

    static Answer errorHistory(Engine& engine, Exchange& x) {
        Bytes d(192, 0);
        const Bytes& history = engine.counters().errorHistory;
        std::copy_n(history.begin(), std::min(history.size(), d.size()), d.begin());
        x.answer(d);
        return Answer::Good;
    }

    // ---- Calibration ----

    Answer setAdjustData(Exchange& x) {
        if (x.data != nullptr) {
            m_adjust.assign(40, 0);
            std::memcpy(m_adjust.data(), x.data, std::min<unsigned long>(x.length, 40));
            m_drawn.clear();  // the sheets now read under the new codes
        }
        return Answer::Good;
    }

    Answer adjustData(Exchange& x) {
        Bytes d = m_adjust;
        d.resize(std::max<std::size_t>(x.length, 40), 0);
        x.answer(d.data(), std::min<unsigned long>(x.length, d.size()));
        return Answer::Good;
    }

    // The codes of a side's colour channel (0-2) in force.
    LightCodes codes(int side, int channel, long dpi) const {
        LightCodes c;
        c.dpi = dpi;
        if (m_adjust.size() < 40) return c;
        const unsigned char* b = &m_adjust[static_cast<std::size_t>(side * 20)];
        c.gain = b[channel];
        c.offset = b[4 + channel];
        c.led = static_cast<unsigned>(getBig(&b[8 + 2 * channel], 2));
        return c;
    }

    // The sensor's levels for lines `width` wide at `dpi` under the codes in
    // force.
    SensorLevels levels(long width, long dpi, bool gray) const {
        return SensorLevels(width, gray, [&](int side, int c) { return codes(side, c, dpi); });
    }

    // The lines of a calibration scan: the bare backing under the analog
    // codes, every line alike, each plane a raw sensor line of both sides.
    Answer calibrationScan(Engine& engine, Exchange& x) {
        const bool duplex = m_sides.size() > 1;
        const Bytes w = window(0);
        const SideLayout s = layout(0);
        const Reference ref = m_sides[0] == kLitWindow ? Reference::White : Reference::Black;
        const SensorGeometry g = sensorGeometry(s.xdpi);
        const int bits = w[34] == 12 ? 12 : 8;
        m_pending.clear();
        m_offset = 0;
        m_scanning = true;
        m_calibrating = true;
        if (g.groups == 0) {  // no sensor at this resolution: no lines
            m_pending.push_back(std::make_shared<const Bytes>());
            return Answer::Good;
        }
        const long lineBytes = sensorLineBytes(s.xdpi, duplex, bits);
        const long planes = s.spp;
        Bytes plane(static_cast<std::size_t>(lineBytes * planes));
        std::vector<std::uint16_t> f(static_cast<std::size_t>(g.width)), b(f.size());
        const LightModel& light = engine.light();
        for (long p = 0; p < planes; ++p) {
            for (long col = 0; col < g.width; ++col) {
                // A gray line is read under the green channel's codes.
                const int channel = planes == 3 ? static_cast<int>(p) : 1;
                const auto sample = [&](int side) {
                    const unsigned v = light.level(channel, col, ref, codes(side, channel, s.xdpi));
                    return static_cast<std::uint16_t>(bits == 12 ? v : v * 255 / 4095);
                };
                f[static_cast<std::size_t>(col)] = sample(0);
                if (duplex) b[static_cast<std::size_t>(col)] = sample(1);
            }
            sensorRawLine(&plane[static_cast<std::size_t>(p * lineBytes)], f.data(), duplex ? b.data() : nullptr, s.xdpi,
                          std::max(m_scenario.sensorMode, 0), bits, 0);
        }
        Bytes page = pageOf(plane.size() * static_cast<std::size_t>(s.lines));
        for (long y = 0; y < s.lines; ++y) std::memcpy(&page[static_cast<std::size_t>(y) * plane.size()], plane.data(), plane.size());
        m_pending.push_back(std::make_shared<const Bytes>(std::move(page)));
        return Answer::Good;
    }

    Answer readCalibration(Engine& engine, Exchange& x) {
        if (m_pending.empty()) return engine.endOfPage(static_cast<long>(x.length), 0);
        const Bytes& page = *m_pending.front();
        const unsigned long n = std::min<unsigned long>(page.size() - m_offset, x.length);
        x.answer(page.data() + m_offset, n);
        m_offset += n;
        if (n == x.length && x.length > 0) return Answer::Good;
        m_pending.pop_front();
        m_offset = 0;
        return engine.endOfPage(static_cast<long>(x.length - n), 0);
    }

    // The light-curve block from offset 80000h on.
    Answer lightCurve(Exchange& x) {
        if (m_curve.empty()) m_curve = curveBlock(m_scenario.lightCurve);
        const long offset = getBig(&x.cdb[3], 3) - kLightCurveBase;
        Bytes d(x.length, 0);
        for (std::size_t i = 0; i < d.size(); ++i) {
            const long at = offset + static_cast<long>(i);
            if (at >= 0 && at < kLightCurveSize) d[i] = m_curve[static_cast<std::size_t>(at)];
        }
        x.answer(d);
        return Answer::Good;
    }

    // "No data" (time stamp -1), or a colour entry per side and resolution,
    // each value 1.1 times the divisor (little-endian throughout).
    static Bytes curveBlock(bool entries) {
        Bytes b(static_cast<std::size_t>(kLightCurveSize), 0);
        std::size_t at = 0;
        const auto put = [&](unsigned long v, int bytes) {
            for (int i = 0; i < bytes; ++i) b[at++] = static_cast<unsigned char>(v >> (8 * i));
        };
        if (!entries) {
            put(0xFFFFFFFFul, 4);
            return b;
        }
        constexpr unsigned long kDivisor = 4096, kValue = 4506;
        put(1, 4);
        put(0, 4);
        put(4, 4);
        for (const long dpi : {300L, 600L}) {
            const auto samples = static_cast<unsigned long>(sensorGeometry(dpi).width);
            for (unsigned long side = 0; side < 2; ++side) {
                put(32, 2);
                put(side, 2);
                put(3, 2);
                put(16, 2);
                put(kDivisor, 4);
                put(samples, 4);
                put(samples * 2, 4);
                put(samples * 6, 4);
                put(static_cast<unsigned long>(dpi), 2);
                put(1, 2);
                put(1, 4);
                for (unsigned long i = 0; i < 3 * samples; ++i) put(kValue, 2);
            }
        }
        return b;
    }

    Answer objectPosition(Engine& engine, Exchange& x) {
        const long type = x.cdb[1] & 7;
        if (type == 0) {
            m_scanning = false;
            m_calibrating = false;
            m_pending.clear();
            return Answer::Good;
        }
        if (type == 1 && engine.feeder().left() <= 0) return engine.fail(3, 0x3A, 0);
        return Answer::Good;
    }

    Scenario m_scenario;
    Bytes m_sentCounters;  // the counters block last sent, when any
    std::map<unsigned char, Bytes> m_windows;
    std::map<unsigned char, Bytes> m_pages;
    std::vector<unsigned char> m_sides;
    std::deque<std::shared_ptr<const Bytes>> m_pending;
    std::map<long, std::vector<std::shared_ptr<const Bytes>>> m_drawn;  // sheets drawn, by kind
    std::vector<SideLayout> m_drawnLayouts;
    long m_sheet = 0;  // the sheet being fed
    SideLayout m_lastLayout;
    unsigned long m_offset = 0;
    bool m_scanning = false;
    bool m_calibrating = false;  // the scan is a calibration scan (no sheet)
    Bytes m_adjust;              // the SET ADJUST DATA block last sent
    Bytes m_curve;               // the light-curve block, made at its first read
};

}  // namespace

std::unique_ptr<Personality> makeBrenikPersonality(const Scenario& scenario) { return std::make_unique<Brenik>(scenario); }

std::unique_ptr<LightModel> makeBrenikLight() { return std::make_unique<SensorLight>(kBrenikSensor); }

}  // namespace KezSim
