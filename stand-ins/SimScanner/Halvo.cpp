#include "SimScanner/Halvo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "Command/CommandFields.h"
#include "KezIp/ByteTableKernels.h"
#include "MorviZeddik/GammaBuilder.h"
#include "ScanSim/TwoSidedJpeg.h"
#include "SimScanner/FedSheets.h"
#include "SimScanner/Personalities.h"
#include "SimScanner/Sides.h"

namespace KezSim {
namespace {

constexpr std::size_t kInquiryBytes = 64;
constexpr std::size_t kVendorPageBytes = 48;
constexpr std::size_t kWindowBytes = 52;
constexpr long kLargestPixels = 20000;
// SCAN with this identifier or a higher one is a calibration scan.
constexpr std::uint8_t kFirstCalibrationId = 0xF0;
constexpr long kCalibrationLines = 8;

// READ data types and qualifiers of kinds 1-8, with the answer sizes.
struct RecordKind {
    unsigned kind;
    std::uint8_t type;
    std::uint16_t qualifier;
    std::size_t size;
};
constexpr RecordKind kRecordKinds[] = {
    {1, 0x80, 0x0000, 16}, {2, 0x80, 0x0004, 16}, {3, 0x80, 0x0001, 16}, {4, 0x84, 0x0000, 8},
    {5, 0x8B, 0x0000, 1},  {6, 0x8C, 0x0000, 128}, {7, 0x8C, 0x0001, 128}, {8, 0xA1, 0x0000, 1},
};

// Answers at most the allocation length the command gives.
Answer reply(Exchange& x, ByteString data, std::size_t allocation) {
    if (data.size() > allocation) data.resize(allocation);
    x.answer(data);
    return Answer::Good;
}

constexpr std::size_t kBlockBytes = 128;
constexpr std::uint32_t kFeedOffset = 8500;      // micrometres
constexpr std::uint32_t kMaxScanLength = 355600;  // micrometres
constexpr std::uint16_t kUnitScaling = 32768;
// The engine's counters in the service block.
constexpr struct {
    int counter;
    int at;
} kServiceCounters[] = {{0, 4}, {1, 68}, {2, 76}};

std::uint32_t bigEndian(const ByteString& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

ByteString bytesOf(const Exchange& x) {
    return x.data != nullptr ? ByteString(x.data, x.data + x.length) : ByteString{};
}

// The amplifier's gain in dB for each of its sixteen gain codes.
constexpr double kGainDb[16] = {0, 0.78, 1.49, 2.36, 3.15, 4.05, 4.86, 5.6, 6.42, 7.16, 7.96, 8.79, 9.63, 10.4, 11.19, 11.97};

double halvoAmplification(unsigned gain) { return std::pow(10.0, kGainDb[std::min(gain, 15u)] / 20.0); }

// The Halvo's sensor on the shared light model, in 8-bit levels: the gain
// amplifies the dark level, A x (20 + offset / 2) with the offset a signed
// byte (so the darkest sample reaches 8 at -24 without gain); a lit sample
// adds A x LED / 4 at up to 300 dpi and A x LED / 8 above, so the LED
// registers that light it to about 180 lie near 700 and 1400, under the
// registers' limits of 871 and 1550.
constexpr SensorParameters kHalvoSensor{halvoAmplification, 20.0, 0.5, 0.0, true, true, 0.5, 0.25, 0.125,
                                        {1.00, 0.95, 1.05}, 255};

// The window's contrast byte for contrast levels 1 to 7: high levels low
// bytes, the opposite of the filter's tone record.
constexpr std::uint8_t kWindowContrast[7] = {255, 212, 170, 128, 85, 43, 1};

// The contrast level 1-7 of a window's contrast byte (not 0): the level
// whose byte is nearest.
unsigned char contrastLevel(std::uint8_t contrast) {
    unsigned char level = 1;
    for (unsigned char l = 2; l <= 7; ++l) {
        if (std::abs(contrast - kWindowContrast[l - 1]) < std::abs(contrast - kWindowContrast[level - 1])) level = l;
    }
    return level;
}

// The rows of a side toned as the scanner tones a page: by the Halvo
// filter's own curves (the Lirrin builder's gray curve for a gray page, its
// colour curve on each channel of a colour one) for the window's
// brightness byte (30) and contrast level (byte 32), so that a page the
// scanner toned and one the filter tones after a prescan look alike. A
// window with either byte 0 leaves the rows as drawn.
SideRows tonedRows(SideRows rows, const ByteString& window, const SideLayout& side) {
    const std::uint8_t brightness = window[30], contrast = window[32];
    if (brightness == 0 || contrast == 0) return rows;
    std::uint8_t table[256];
    using Curves = Kez::Morvi::Lirrin::GammaBuilderImp;
    if (side.spp == 3) {
        Curves::buildColorGamma(table, 256, brightness, contrastLevel(contrast));
    } else {
        Curves::buildGrayGamma(table, 256, brightness, contrastLevel(contrast));
    }
    auto tone = std::make_shared<const Kez::Morvi::ByteTables::ByteTable>(table);
    return [rows = std::move(rows), tone, lineBytes = side.lineBytes()](long y0, long lines, std::uint8_t* out) {
        rows(y0, lines, out);
        tone->mapRow(out, lines * lineBytes);
    };
}

}  // namespace

std::unique_ptr<LightModel> makeHalvoLight() { return std::make_unique<SensorLight>(kHalvoSensor); }

HalvoPersonality::HalvoPersonality(const Scenario& scenario, int index)
    : m_scenario(scenario), m_index(index), m_service(kBlockBytes), m_settings(kBlockBytes) {
    SetDWORD(m_service.data(), 0, kFeedOffset);
    char serial[17];
    std::snprintf(serial, sizeof serial, "HALVOSIM%08d", index);
    std::copy(serial, serial + 16, m_service.begin() + 108);
    SetDWORD(m_settings.data(), 16, kMaxScanLength);
    SetWORD(m_settings.data(), 44, kUnitScaling);
}

ByteString HalvoPersonality::block(Engine& engine, unsigned kind) {
    switch (kind) {
    case 4: {
        ByteString panel(8);
        if (const std::uint8_t key = engine.panel().pressed(); key != 0) {
            panel[0] = 0x80;
            panel[3] = key;
            engine.panel().release();
        }
        panel[2] = m_lamp ? 0x10 : 0x00;
        return panel;
    }
    case 5: return ByteString{static_cast<std::uint8_t>(engine.feeder().left() > 0 ? 0x08 : 0x00)};
    case 6: {
        ByteString service = m_service;
        for (auto [counter, at] : kServiceCounters) SetDWORD(service.data(), at, engine.counters().value(counter));
        return service;
    }
    case 7: return m_settings;
    case 8:  // the sheet has left
        return ByteString{static_cast<std::uint8_t>(!feeds() || engine.feeder().ejected() ? 1 : 0)};
    case 1:
    case 2: {
        ByteString info(16);
        SetDWORD(info.data(), 12, m_sheetLength);
        return info;
    }
    default: return ByteString(16);
    }
}

void HalvoPersonality::sendBlock(Engine& engine, std::uint8_t type, std::uint16_t qualifier, const ByteString& bytes) {
    if (type == 0x84 && bytes.size() > 2) {
        m_lamp = (bytes[2] & 0x10) != 0;
        if (m_lamp && m_keyAtLamp != 0) {
            engine.panel().press(m_keyAtLamp);
            m_keyAtLamp = 0;
        }
    }
    if (type != 0x8C || qualifier > 1 || bytes.size() < kBlockBytes) return;
    if (qualifier == 1) {
        m_settings.assign(bytes.begin(), bytes.begin() + kBlockBytes);
        return;
    }
    m_service.assign(bytes.begin(), bytes.begin() + kBlockBytes);
    for (auto [counter, at] : kServiceCounters) engine.counters().set(counter, bigEndian(bytes, at));
}

unsigned long HalvoPersonality::dataOutLength(const unsigned char* cdb) const {
    switch (cdb[0]) {
    case 0x1B:  // SCAN
    case 0xD6:  // DEFINE SCAN MODE
        return cdb[4];
    case 0x24:  // SET WINDOW
    case 0x2A:  // SEND
    case 0xE1:  // SET ADJUST DATA
    case 0xE5:  // SET SCAN PARAMETER
        return static_cast<unsigned long>(GetTriBYTE(cdb, 6));
    default: return 0;
    }
}

Answer HalvoPersonality::answer(Engine& engine, Exchange& x) {
    const unsigned char* cdb = x.cdb;
    switch (cdb[0]) {
    case 0x00:  // TEST UNIT READY
    case 0xC7:  // ERROR CLEAR
        return Answer::Good;
    case 0xD8:  // STOP BATCH: no further sheet; the one in progress ends
        engine.feeder().stop();
        return Answer::Good;
    case 0x12: return inquiry(engine, x);
    case 0x16:
    case 0x17: m_reserved = cdb[0] == 0x16; return Answer::Good;
    case 0x24: return setWindow(engine, x);
    case 0x25: {
        auto it = m_windows.find(0);
        return reply(x, it != m_windows.end() ? it->second : ByteString(kWindowBytes), GetTriBYTE(cdb, 6));
    }
    case 0x1B:
        m_scanIds = bytesOf(x);
        m_pagePos = 0;
        m_calibrating = !m_scanIds.empty() && m_scanIds[0] >= kFirstCalibrationId;
        if (m_calibrating) {
            drawCalibration(engine);
            return Answer::Good;
        }
        if (feeds()) {
            // The continuous bit of scan-parameter kind 2 (data byte 6).
            const auto kind2 = m_scanParameters.find(2u << 16);
            const bool batch = kind2 != m_scanParameters.end() && kind2->second.size() > 6 &&
                               (kind2->second[6] & 0x40) != 0;
            engine.feeder().start(batch, false);
            m_sheetIds = m_scanIds.empty() ? ByteString{0} : m_scanIds;
            m_scanning = true;
            m_inPage = false;
        }
        return Answer::Good;
    case 0x28: return read(engine, x);
    case 0x2A:
        m_sent[static_cast<std::uint32_t>(cdb[2]) << 16 | GetWORD(cdb, 4)] = bytesOf(x);
        sendBlock(engine, cdb[2], GetWORD(cdb, 4), bytesOf(x));
        return Answer::Good;
    case 0xD6: m_scanModes.push_back(bytesOf(x)); return Answer::Good;
    case 0xE5:
        m_scanParameters[static_cast<std::uint32_t>(cdb[2]) << 16 | GetWORD(cdb, 4)] = bytesOf(x);
        return Answer::Good;
    case 0xE1: m_adjust = bytesOf(x); return Answer::Good;
    case 0x31:
        m_positions.push_back(cdb[1]);
        if (cdb[1] == 0x01 && engine.feeder().left() <= 0) return engine.fail(3, 0x3A, 0);
        if (cdb[1] == 0x00) m_scanning = m_inPage = false;
        return Answer::Good;
    case 0xC5: return reply(x, ByteString(8), cdb[4]);
    case 0x3B: {
        const auto address = static_cast<std::uint32_t>(GetDWORD(cdb, 2));
        const std::size_t chunk = GetWORD(cdb, 7);
        ByteString bytes(chunk);
        for (std::size_t i = 0; i < chunk; ++i) bytes[i] = static_cast<std::uint8_t>(address + i);
        return reply(x, std::move(bytes), chunk);
    }
    default: return Answer::Unknown;
    }
}

long HalvoPersonality::maxWidth() const {
    return static_cast<long>(m_scenario.windowWidth) * 1200 / std::max<long>(m_scenario.basicX, 1);
}

long HalvoPersonality::maxLength() const {
    return static_cast<long>(m_scenario.windowLength) * 1200 / std::max<long>(m_scenario.basicY, 1);
}

// A window the scanner cannot scan whole (a resolution outside 50-1200
// dpi, wider than the window INQUIRY reports, or more pixels a side than
// it draws) is refused with invalid field in parameter list (5/26h/00h).
// A longer one is not: the feeder's scan ends with the sheet, at most the
// longest the scanner takes, and the page information says its length
// (the data source asks for margins above and below a page whose edges it
// looks for, beyond the longest sheet for a frame low on a long paper).
Answer HalvoPersonality::setWindow(Engine& engine, Exchange& x) {
    if (x.data == nullptr || x.length < kWindowBytes) return engine.fail(5, 0x24, 0);
    const unsigned char* w = x.data;
    const long xdpi = GetWORD(w, 10), ydpi = GetWORD(w, 12);
    const long width = static_cast<long>(GetDWORD(w, 22)), length = static_cast<long>(GetDWORD(w, 26));
    if (xdpi < 50 || xdpi > 1200 || ydpi < 50 || ydpi > 1200 || width > maxWidth() ||
        width * xdpi / 1200 > kLargestPixels || std::min(length, maxLength()) * ydpi / 1200 > kLargestPixels)
        return engine.fail(5, 0x26, 0);
    m_windows[w[8]] = bytesOf(x);
    return Answer::Good;
}

Answer HalvoPersonality::inquiry(Engine& engine, Exchange& x) const {
    const unsigned char* cdb = x.cdb;
    if ((cdb[1] & 1) != 0) {
        if (cdb[2] != 0xF0) return engine.fail(5, 0x24, 0);
        ByteString page(kVendorPageBytes);
        page[0] = m_scenario.deviceType;
        page[1] = 0xF0;
        SetWORD(page.data(), 5, m_scenario.basicX);
        SetWORD(page.data(), 7, m_scenario.basicY);
        SetDWORD(page.data(), 20, static_cast<long>(m_scenario.windowWidth));
        SetDWORD(page.data(), 24, static_cast<long>(m_scenario.windowLength));
        page[31] = m_scenario.ultrasonic ? 0x40 : 0x00;
        page[32] = static_cast<std::uint8_t>(m_scenario.reserve << 4);
        return reply(x, std::move(page), cdb[4]);
    }
    ByteString data(kInquiryBytes);
    data[0] = m_scenario.deviceType;
    data[4] = kInquiryBytes - 5;
    char product[17];
    std::snprintf(product, sizeof product, "HALVO SIM %-6d", m_index);
    SetNString(data.data(), 8, 8, m_scenario.vendor.c_str());
    SetNString(data.data(), 16, 16, product);
    SetNString(data.data(), 32, 4, "0100");
    return reply(x, std::move(data), cdb[4]);
}

Answer HalvoPersonality::read(Engine& engine, Exchange& x) {
    const unsigned char* cdb = x.cdb;
    const auto length = static_cast<std::uint32_t>(GetTriBYTE(cdb, 6));
    if (cdb[2] == 0x00 && m_calibrating) return serve(engine, x, m_calibrationLines, length);
    if (cdb[2] == 0x00) return feeds() ? readSheet(engine, x, length) : serve(engine, x, m_scenario.page, length);
    const std::uint16_t qualifier = GetWORD(cdb, 4);
    for (const RecordKind& k : kRecordKinds) {
        if (k.type != cdb[2] || k.qualifier != qualifier) continue;
        auto it = m_scenario.records.find(k.kind);
        return reply(x, it != m_scenario.records.end() ? it->second : block(engine, k.kind), length);
    }
    return engine.fail(5, 0x24, 0);
}

Answer HalvoPersonality::serve(Engine& engine, Exchange& x, const ByteString& bytes, std::uint32_t length) {
    const std::size_t left = bytes.size() - std::min(m_pagePos, bytes.size());
    const std::size_t n = std::min<std::size_t>(length, left);
    x.answer(bytes.data() + m_pagePos, n);
    x.offer = static_cast<long>(left);
    m_pagePos += n;
    if (m_pagePos < bytes.size()) return Answer::Good;
    // The end of the page: sense key 0, end of medium and the residue.
    return engine.endOfPage(static_cast<long>(length - n), 0, true);
}

// Eight raw lines of window 0's width for each identifier, the sides side by side
// in each line: every pixel the light model's level at its channel (gray:
// the green one) and column for the side's adjust data; FFh reads the black
// reference, FEh and F3h the white one.
void HalvoPersonality::drawCalibration(Engine& engine) {
    auto it = m_windows.find(0);
    const ByteString window = it != m_windows.end() ? it->second : ByteString(kWindowBytes);
    const long xdpi = GetWORD(window.data(), 10);
    const long widthUnits = GetDWORD(window.data(), 22);
    const long width = std::min(widthUnits * xdpi / 1200, kLargestPixels);
    const long lines = kCalibrationLines;
    const long spp = window[33] == 5 ? 3 : 1;
    const std::size_t sides = std::min<std::size_t>(m_scanIds.size(), 2);
    ByteString adjust = m_adjust;
    adjust.resize(40, 0);
    m_calibrationLines.assign(static_cast<std::size_t>(width * spp) * sides * static_cast<std::size_t>(lines), 0);
    std::size_t at = 0;
    for (long y = 0; y < lines; ++y) {
        for (std::size_t side = 0; side < sides; ++side) {
            const std::uint8_t* block = adjust.data() + 20 * side;
            const Reference reference = m_scanIds[side] == 0xFF ? Reference::Black : Reference::White;
            for (long column = 0; column < width; ++column) {
                for (long c = 0; c < spp; ++c) {
                    const int channel = spp == 3 ? static_cast<int>(c) : 1;
                    const LightCodes codes{block[0], block[4], static_cast<unsigned>(GetWORD(block, 8 + 2 * channel)),
                                           xdpi};
                    m_calibrationLines[at++] =
                        static_cast<std::uint8_t>(engine.light().level(channel, column, reference, codes));
                }
            }
        }
    }
}

// The sheet's page as the scanner sends it: window 0's side as one JPEG,
// or both windows' sides at window 0's raster as one stream of alternating
// restart intervals; a sheet that looks as the last one did is drawn again
// only for other windows. The whole window is drawn at every resolution,
// every side a band at a time by one encoder, so a side's stream has the
// same shape (a restart marker after every row of blocks) at every size.
void HalvoPersonality::drawSheet(long sheet) {
    ByteString windows;
    for (std::uint8_t id : m_sheetIds) {
        auto it = m_windows.find(id);
        const ByteString w = it != m_windows.end() ? it->second : ByteString(kWindowBytes);
        windows.insert(windows.end(), w.begin(), w.end());
    }
    // Sheets that look alike (a plain scenario's) are drawn once; a sheet of
    // a look of its own (varied, or a real sheet's slant) is drawn anew.
    const SheetLook looks[2] = {fedSheet(m_scenario, kHalvoFeeder, sheet, 0),
                                fedSheet(m_scenario, kHalvoFeeder, sheet, 1)};
    if (!m_sheet.empty() && windows == m_sheetWindows && std::equal(looks, looks + 2, m_sheetLooks)) return;
    m_sheetWindows = windows;
    std::copy(looks, looks + 2, m_sheetLooks);
    // The windows of the sheet's sides; window 0's is the raster of both.
    const auto sideWindow = [&](std::size_t i) {
        auto it = m_windows.find(m_sheetIds[i]);
        return it != m_windows.end() ? it->second : ByteString(kWindowBytes);
    };
    SideLayout side = sideLayout(sideWindow(0), maxWidth(), maxLength(), kLargestPixels, std::numeric_limits<long>::max());
    side.bps = 8;
    m_sheetLength = side.lines * 1200 / std::max(side.ydpi, 1L);
    const SheetLook& front = looks[0];
    TwoSidedJpegSpec spec;
    spec.width = side.width;
    spec.lines = side.lines;
    spec.samples = static_cast<int>(side.spp);
    spec.xdpi = side.xdpi;
    spec.ydpi = side.ydpi;
    // Each side toned by its own window.
    SideRows frontRows = tonedRows(sideRows(side, front), sideWindow(0), side);
    if (m_sheetIds.size() == 1) {
        m_sheet = encodeSide(spec, frontRows);
        return;
    }
    m_sheet = makeTwoSidedJpeg(spec, frontRows, tonedRows(sideRows(side, looks[1]), sideWindow(1), side)).sheet;
}

Answer HalvoPersonality::readSheet(Engine& engine, Exchange& x, std::uint32_t length) {
    if (!m_scanning) return engine.fail(5, 0x2C, 0);
    Feeder& feeder = engine.feeder();
    if (!m_inPage) {
        Feeder::SheetFault fault;
        std::uint8_t key = 0;
        if (!engine.feed(fault, &key)) {
            m_scanning = false;
            return engine.fail(3, 0x3A, 0);
        }
        engine.counters().add(0, 1);
        if (fault == Feeder::SheetFault::Jam || fault == Feeder::SheetFault::CoverOpen) {
            m_scanning = false;
            return engine.fail(3, 0x80, fault == Feeder::SheetFault::Jam ? 0 : 1);
        }
        m_doubleFeed = fault == Feeder::SheetFault::DoubleFeed;
        if (m_doubleFeed && key != 0) {
            // The operator presses the release key once its lamp lights.
            m_keyAtLamp = key;
            engine.panel().release();
        }
        drawSheet(feeder.sheet());
        m_pagePos = 0;
        m_inPage = true;
    }
    const std::size_t left = m_sheet.size() - std::min(m_pagePos, m_sheet.size());
    const std::size_t n = std::min<std::size_t>(length, left);
    x.answer(m_sheet.data() + m_pagePos, n);
    x.offer = static_cast<long>(left);
    m_pagePos += n;
    if (m_pagePos < m_sheet.size()) return Answer::Good;
    m_inPage = false;
    feeder.pageEnded();
    if (m_doubleFeed) {
        m_scanning = false;
        return engine.failAfterData(3, 0x81, 0x01);
    }
    return engine.endOfPage(static_cast<long>(length - n), feeder.sheet(), true);
}

std::unique_ptr<Personality> makeHalvoPersonality(const Scenario& scenario, int index) {
    return std::make_unique<HalvoPersonality>(scenario, index);
}

}  // namespace KezSim
