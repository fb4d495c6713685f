// The Halvo light adjustment end to end against the simulated Halvo: the
// library's entry points run a whole calibration (AdjustLightFirst, one
// AdjustLightNext after each of seven scans, AdjustLightLast on the final
// white scan, AdjustLightFix for each side) while the engine's Halvo
// personality answers every scan from the shared light model for the
// register blocks it was last sent, as the data source sends them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "MorviHalvo/Morvi.h"
#include "MorviZeddik/ModelProfiles.h"
#include "SimScanner/Halvo.h"
#include "SimScanner/Scenario.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using Halvo::tagADJUSTDATA;
using Halvo::tagADJUSTINFO;

namespace {

using Bytes = std::vector<std::uint8_t>;

void putWord(std::uint8_t* at, unsigned v) {
    at[0] = static_cast<std::uint8_t>(v >> 8);
    at[1] = static_cast<std::uint8_t>(v);
}

// The simulated scanner behind the few commands of a calibration pass.
class SimHalvo {
public:
    SimHalvo() : m_engine(m_scenario, std::make_unique<KezSim::HalvoPersonality>(m_scenario, 0)) {}

    // SET ADJUST DATA: each side's first 8 bytes as they are, then its six
    // 16-bit registers big-endian.
    void setAdjust(const tagADJUSTINFO& info) {
        Bytes data(40);
        for (int side = 0; side < 2; ++side) {
            const tagADJUSTDATA& b = side == 0 ? info.FrontAdjustInfo : info.BackAdjustInfo;
            std::uint8_t* at = data.data() + 20 * side;
            std::memcpy(at, &b, 8);
            const unsigned words[6] = {b.RedLED, b.GreenLED, b.BlueLED, b.Reserved3, b.Reserved4, b.Reserved5};
            for (int i = 0; i < 6; ++i) putWord(at + 8 + 2 * i, words[i]);
        }
        write({0xE1, 0, 0, 0, 0, 0x03, 0, 0, 0x28}, data);
    }

    // SET WINDOW of window 0: the resolution, the width in 1/1200 inch and
    // colour or gray.
    void setWindow(long dpi, long widthUnits, bool colour) {
        Bytes w(52);
        putWord(&w[10], static_cast<unsigned>(dpi));
        putWord(&w[12], static_cast<unsigned>(dpi));
        w[22] = static_cast<std::uint8_t>(widthUnits >> 24);
        w[23] = static_cast<std::uint8_t>(widthUnits >> 16);
        w[24] = static_cast<std::uint8_t>(widthUnits >> 8);
        w[25] = static_cast<std::uint8_t>(widthUnits);
        w[33] = colour ? 5 : 2;
        w[34] = 8;
        write({0x24, 0, 0, 0, 0, 0, 0, 0, 52}, w);
    }

    // SCAN with the record's window identifiers, then READ of its eight
    // lines.
    Bytes scan(const tagADJUSTINFO& info, int sides, std::size_t bytes) {
        write({0x1B, 0, 0, 0, static_cast<std::uint8_t>(sides)}, Bytes(info.ScanInfo, info.ScanInfo + sides));
        Bytes lines(bytes);
        const std::uint8_t cdb[12] = {0x28, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(bytes >> 16),
                                      static_cast<std::uint8_t>(bytes >> 8), static_cast<std::uint8_t>(bytes)};
        unsigned long delivered = 0;
        m_engine.execute(cdb, 12, KezSim::Phase::Read, lines.data(), lines.size(), 0, delivered);
        EXPECT_EQ(delivered, bytes);
        return lines;
    }

    const KezSim::LightModel& light() const { return m_engine.light(); }

private:
    void write(std::initializer_list<std::uint8_t> command, Bytes data) {
        std::uint8_t cdb[12] = {};
        std::copy(command.begin(), command.end(), cdb);
        unsigned long delivered = 0;
        EXPECT_TRUE(m_engine.execute(cdb, 12, KezSim::Phase::Write, data.data(), data.size(), 0, delivered))
            << "command " << int{cdb[0]};
    }

    KezSim::Scenario m_scenario;
    KezSim::Engine m_engine;
};

// The largest 16-bit sample of each colour of a one-line pixel-order image.
std::vector<unsigned> largest(const CImg& line) {
    const Kez::tagIMAGEINFO& d = line.info();
    std::vector<unsigned> top(static_cast<std::size_t>(d.lSpp), 0);
    const auto* p = static_cast<const std::uint16_t*>(d.lpImage);
    for (std::int64_t i = 0; i < d.lWidth * d.lSpp; ++i)
        top[static_cast<std::size_t>(i % d.lSpp)] = std::max<unsigned>(top[static_cast<std::size_t>(i % d.lSpp)], p[i]);
    return top;
}

// The darkest sample the sensor reads for a side's block.
unsigned darkest(const KezSim::LightModel& light, const tagADJUSTDATA& b, long width, long dpi) {
    unsigned v = 255;
    for (int c = 0; c < 3; ++c)
        for (long x = 0; x < width; ++x)
            v = std::min(v, light.level(c, x, KezSim::Reference::Black, {b.Gain1, b.Offset1, 0, dpi}));
    return v;
}

}  // namespace

// Colour and gray, simplex and duplex, 300 and 600 dpi, on the sensor of
// the simulated Halvo (sensor mode 0, the variant its formulas are made
// for): seven steps end with the final white scan asked for; the offset
// has brought the darkest sample to 8, the LEDs lie within the resolution's
// limit and, with the gain, light the final white reference to near the
// gain target of 192 (colour to its 95 %, 182; gray through the gain
// step, whose level the second offset step lowers by the dark level it
// takes away), and both sides' platen colour is measured from it. The
// other variant's formulas finish the same seven steps on this sensor.
TEST(HalvoSimulatedCalibration, LightAdjustmentConvergesOnTheSimulatedSensor) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    struct Case {
        const char* name;
        long dpi;
        bool colour, duplex;
        long mode;
        unsigned ledLimit;
    };
    for (const Case c : {Case{"colour duplex 300 dpi", 300, true, true, 0, 871},
                         Case{"colour simplex 600 dpi", 600, true, false, 0, 1550},
                         Case{"gray duplex 300 dpi", 300, false, true, 0, 871},
                         Case{"colour duplex 300 dpi, sensor mode 1", 300, true, true, 1, 871}}) {
        SCOPED_TRACE(c.name);
        SimHalvo sim;
        const long widthUnits = 2400;  // two inches
        const long width = widthUnits * c.dpi / 1200;
        const int sides = c.duplex ? 2 : 1;
        tagADJUSTINFO info{};
        info.ulSize = sizeof info;
        info.bDuplex = c.duplex ? 1 : 0;
        info.lXResolution = c.dpi;
        info.ScanMode = c.colour ? 2 : 1;
        ASSERT_EQ(Halvo::AdjustLightFirst(&info, c.mode), c.mode);
        CImg frontWhite, backWhite;
        int pass = 0;
        for (;; ++pass) {
            ASSERT_LT(pass, 8);
            sim.setAdjust(info);
            // The level-measuring passes read colour whatever the scan.
            const bool colour = c.colour || (pass >= 1 && pass <= 4);
            const long spp = colour ? 3 : 1;
            sim.setWindow(c.dpi, widthUnits, colour);
            const Bytes lines = sim.scan(info, sides, static_cast<std::size_t>(width * sides * spp * 8));
            CImg scan;
            ASSERT_TRUE(scan.createImg(width * sides, 8, 8, spp, Kez::PIXEL_ORDER, c.dpi, c.dpi));
            std::memcpy(scan.info().lpImage, lines.data(), lines.size());
            if (info.bDone != 0) {
                ASSERT_EQ(Halvo::AdjustLightLast(frontWhite, backWhite, scan, &info), 0);
                break;
            }
            ASSERT_EQ(Halvo::AdjustLightNext(scan, &info), 0) << "pass " << pass;
        }
        EXPECT_EQ(pass, 7);
        EXPECT_EQ(info.ScanInfo[0], 0xF3);
        EXPECT_EQ(info.ScanInfo[1], 0xF3);
        CImg black;
        EXPECT_EQ(Halvo::AdjustLightFix(frontWhite, black, nullptr, SIDE_FRONT, nullptr, 0), 0);
        if (c.duplex) {
            EXPECT_EQ(Halvo::AdjustLightFix(backWhite, black, nullptr, SIDE_BACK, nullptr, 0), 0);
        }

        for (int side = 0; side < sides; ++side) {
            SCOPED_TRACE(side == 0 ? "front" : "back");
            const tagADJUSTDATA& b = side == 0 ? info.FrontAdjustInfo : info.BackAdjustInfo;
            const CImg& white = side == 0 ? frontWhite : backWhite;
            ASSERT_EQ(white.info().lHeight, 1);
            ASSERT_EQ(white.info().lWidth, width);
            EXPECT_LE(b.Gain1, 15);
            for (unsigned led : {unsigned{b.RedLED}, unsigned{b.GreenLED}, unsigned{b.BlueLED}}) {
                EXPECT_GT(led, 0u);
                EXPECT_LE(led, c.ledLimit);
            }
            if (c.mode != 0) continue;
            EXPECT_EQ(darkest(sim.light(), b, width, c.dpi), 8u);
            for (unsigned top : largest(white)) {
                EXPECT_GE(top, 160u);
                EXPECT_LE(top, 192u);
            }
        }
    }
}
