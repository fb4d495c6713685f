// The simulated scanner's engine and its Brenik personality, driven
// directly and through the host-device adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "Command/InquiryCmd.h"
#include "Command/OpCodes.h"
#include "MorviZeddik/CollectArray.h"
#include "ScanSim/SensorRaw.h"
#include "SimFixtures.h"
#include "SimScanner/Frames.h"
#include "SimScanner/StiAdapter.h"

using namespace KezTest;
using KezSim::Engine;
using KezSim::Phase;

namespace {

// Runs commands on an engine from this thread.
struct Sim {
    explicit Sim(const std::string& scenario) : engine(scenarioOf(KezTest::kPlainSheets + scenario)) {}

    bool none(Cdb c) {
        unsigned long d = 0;
        return engine.execute(c.b, 6, Phase::None, nullptr, 0, 1, d);
    }
    bool write(Cdb c, std::vector<unsigned char> data) {
        unsigned long d = 0;
        return engine.execute(c.b, cdb_size(c.b[0]), Phase::Write, data.data(), data.size(), 1, d);
    }
    bool read(Cdb c, std::vector<unsigned char>& out, unsigned long length) {
        out.assign(length, 0xEE);
        delivered = 0;
        return engine.execute(c.b, cdb_size(c.b[0]), Phase::Read, out.data(), length, 1, delivered);
    }
    Sense sense() {
        std::vector<unsigned char> s;
        read(requestSense(), s, 14);
        return senseOf(s.data());
    }
    // The next page, read to its end.
    std::vector<unsigned char> wholePage() {
        std::vector<unsigned char> page, buffer;
        bool good = true;
        while (good) {
            good = read(readOf(0, 65536), buffer, 65536);
            page.insert(page.end(), buffer.begin(), buffer.begin() + static_cast<long>(delivered));
        }
        return page;
    }
    // A simplex gray or colour scan of `width` x `length` units at 300 dpi.
    void startScan(long width, long length, unsigned char composition = 2) {
        ASSERT_TRUE(write(setWindow(), windowBlock(0, 300, width, length, composition)));
        ASSERT_TRUE(write(scan(1), {0}));
    }

    Engine engine;
    unsigned long delivered = 0;
};

}  // namespace

// A page that ends inside a READ puts its rest at the buffer start and
// fails with ILI and the residue; a page ending on a READ boundary fails
// the next READ with the full length.
TEST(SimScanner, PageEndsWithIliAndResidue) {
    struct Case {
        long width, length;  // units at 300 dpi: 4 units a pixel
        std::vector<unsigned long> delivered;
        long residue;
    } cases[] = {
        {400, 40, {400, 400, 200}, 200},  // 100 x 10 = 1000 bytes
        {400, 32, {400, 400, 0}, 400},    // 800 bytes
    };
    for (const Case& c : cases) {
        Sim sim("sheets 1\n");
        sim.startScan(c.width, c.length);
        std::vector<unsigned char> buffer;
        for (std::size_t i = 0; i < c.delivered.size(); ++i) {
            const bool last = i + 1 == c.delivered.size();
            EXPECT_EQ(sim.read(readOf(0, 400), buffer, 400), !last) << "READ " << i;
            EXPECT_EQ(sim.delivered, c.delivered[i]) << "READ " << i;
        }
        std::vector<unsigned char> s;
        ASSERT_TRUE(sim.read(requestSense(), s, 14));
        EXPECT_EQ(s[0], 0xF0);
        EXPECT_EQ(s[2], 0x20) << "ILI, key 0";
        EXPECT_EQ(senseOf(s.data()).information, c.residue);
        EXPECT_EQ(s[7], 6);
        // The rest of the page went to the buffer's start.
        if (c.residue < 400) {
            EXPECT_NE(buffer[0], 0xEE);
            EXPECT_EQ(buffer[200], 0xEE) << "nothing past the page's rest";
        }
    }
}

TEST(SimScanner, PowerOnResetsThenGood) {
    Sim sim("power_on_reset 00 2\n");
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(sim.none(testUnitReady()));
        EXPECT_EQ(sim.sense(), (Sense{6, 0x29, 0, false, 0}));
    }
    EXPECT_TRUE(sim.none(testUnitReady()));
    EXPECT_EQ(sim.sense(), (Sense{}));
}

// The last failure's sense goes to the next REQUEST SENSE only; any other
// command clears it; a scripted stand-alone sense comes once.
TEST(SimScanner, SenseRules) {
    Sim sim("sense 2 04 01\n");
    EXPECT_EQ(sim.sense(), (Sense{2, 0x04, 0x01, false, 0})) << "stand-alone sense";
    EXPECT_EQ(sim.sense(), (Sense{})) << "only once";

    EXPECT_FALSE(sim.none({{0x77}}));
    EXPECT_EQ(sim.sense(), (Sense{5, 0x20, 0, false, 0})) << "unknown command";

    EXPECT_FALSE(sim.none({{0x77}}));
    EXPECT_TRUE(sim.none(testUnitReady()));
    EXPECT_EQ(sim.sense(), (Sense{})) << "cleared by the next command";
}

TEST(SimScanner, WindowsAndScanModeRefusedDuringAScan) {
    Sim sim("");
    sim.startScan(400, 40);
    std::vector<unsigned char> page(20, 0);
    page[4] = 0x32;
    page[5] = 20;
    const struct {
        Cdb cdb;
        std::vector<unsigned char> data;
    } refused[] = {{setWindow(), windowBlock(0, 300, 400, 40, 2)}, {{{0xD6, 0x10, 0, 0, 20, 0}}, page}};
    for (const auto& r : refused) {
        EXPECT_FALSE(sim.write(r.cdb, r.data));
        EXPECT_EQ(sim.sense(), (Sense{5, 0x2C, 0, false, 0}));
    }
}

// A window whose sheet (two sides) the scanner cannot hold is refused
// with invalid field in parameter list and leaves the window before it;
// the largest area of the INQUIRY in colour at 600 dpi is taken.
TEST(SimScanner, WindowsBeyondTheLargestSheetAreRefused) {
    Sim sim("");
    const std::vector<unsigned char> small = windowBlock(0, 300, 400, 40, 5);
    ASSERT_TRUE(sim.write(setWindow(), small));
    EXPECT_FALSE(sim.write(setWindow(), windowBlock(0, 1200, 10368, 16800, 5)));
    EXPECT_EQ(sim.sense(), (Sense{5, 0x26, 0, false, 0}));
    std::vector<unsigned char> kept;
    ASSERT_TRUE(sim.read({{0x25, 0, 0, 0, 0, 0, 0, 0, 52, 0}}, kept, 52));
    EXPECT_EQ(kept, small);
    EXPECT_TRUE(sim.write(setWindow(), windowBlock(0, 600, 10368, 16800, 5)));
    EXPECT_TRUE(sim.write(setWindow(), windowBlock(1, 600, 10368, 16800, 5)));
}

TEST(SimScanner, IdentityAnswers) {
    Sim usb(""), wireless("wireless 1\n"), flatbed("flatbed 1\n"), platenOnly("flatbed no_feeder\n");
    std::vector<unsigned char> d;
    for (Sim* sim : {&usb, &wireless, &flatbed, &platenOnly}) {
        ASSERT_TRUE(sim->read(inquiry(), d, 64));
        EXPECT_EQ(d[0], 6);
        EXPECT_EQ(std::string(d.begin() + 8, d.begin() + 16), "ORVAT   ");
        EXPECT_EQ(std::string(d.begin() + 16, d.begin() + 19) == "PLQ", sim == &platenOnly);

        CInquiryCmd page;
        page.evpd(true);
        ASSERT_TRUE(sim->read(inquiry(true), d, 64));
        std::memcpy(page.data(), d.data(), 64);
        EXPECT_EQ(page.basic_xdpi(), 600);
        EXPECT_EQ(page.basic_ydpi(), 600);
        EXPECT_EQ(page.window_width(), 5184);
        EXPECT_EQ(page.window_length(), 8400);
        EXPECT_EQ(page.has_flatbed(), sim == &flatbed || sim == &platenOnly);
        EXPECT_EQ(page.wireless(), sim == &wireless);
    }
    ASSERT_TRUE(usb.read({{0x1A, 0, 3, 0, 12, 0}}, d, 12));
    EXPECT_EQ(d[8] << 8 | d[9], 1200) << "machine units";
    ASSERT_TRUE(usb.read(readOf(0x8C, 128, 1), d, 128));
    EXPECT_EQ(d[44] << 8 | d[45], 0x8000) << "vertical scaling 100 %";
    for (Cdb c : {readOf(0x8C, 128, 0), readOf(0x8C, 128, 0x97), readOf(0x84, 8), readOf(0x85, 2), readOf(0xA1, 2),
                  readOf(0x80, 16, 0), readOf(0x80, 16, 1), readOf(0x80, 16, 4), Cdb{{0xFF, 0, 0xCF, 0, 0, 0, 0, 0, 32, 0}},
                  Cdb{{0xFD, 0, 0x80, 0x22, 0, 0, 0, 0, 192, 0}}})
        EXPECT_TRUE(usb.read(c, d, 128)) << std::hex << int(c.b[0]) << "/" << int(c.b[2]);
    EXPECT_TRUE(usb.write({{0xE9, 0, 0, 0, 0, 3, 0, 0, 4, 0}}, {0, 0, 0, 0}));
}

// The sheets run out: a READ of a new page fails with no paper, as does
// OBJECT POSITION 1 once no sheet is left; scripted feed faults fail the
// sheet's first READ.
TEST(SimScanner, FeederOutcomes) {
    {
        Sim sim("sheets 1\n");
        sim.startScan(400, 40);
        std::vector<unsigned char> buffer;
        while (sim.read(readOf(0, 4000), buffer, 4000)) {
        }
        EXPECT_TRUE(sim.sense().ili);
        EXPECT_FALSE(sim.read(readOf(0, 4000), buffer, 4000));
        EXPECT_EQ(sim.sense(), (Sense{3, 0x3A, 0, false, 0}));
        EXPECT_FALSE(sim.none({{0x31, 1}}));
        EXPECT_EQ(sim.sense(), (Sense{3, 0x3A, 0, false, 0}));
    }
    const struct {
        const char* script;
        Sense sense;
    } faults[] = {
        {"jam 1\n", {3, 0x80, 0, false, 0}},
        {"double_feed 1\n", {3, 0x81, 1, false, 0}},
        {"cover_open 1\n", {3, 0x80, 1, false, 0}},
        {"fail 28/00 1 1 5 24 00\n", {5, 0x24, 0, false, 0}},
    };
    for (const auto& f : faults) {
        Sim sim(f.script);
        sim.startScan(400, 40);
        std::vector<unsigned char> buffer;
        EXPECT_FALSE(sim.read(readOf(0, 400), buffer, 400)) << f.script;
        EXPECT_EQ(sim.sense(), f.sense) << f.script;
    }
}

// Feeding: without batch mode a SCAN feeds one sheet and the next SCAN is
// taken once it is read; STOP BATCH lets the sheet in progress end, then
// no paper. The eject record and the paper length wait as scripted.
TEST(SimScanner, FeedingStopBatchAndRecordsThatWait) {
    const auto readPage = [](Sim& sim) {
        std::vector<unsigned char> buffer;
        while (sim.read(readOf(0, 4000), buffer, 4000)) {
        }
        return sim.sense();
    };
    {
        Sim sim("sheets 2\n");
        sim.startScan(400, 40);
        EXPECT_FALSE(sim.write(scan(1), {0})) << "its sheet is not read yet";
        EXPECT_TRUE(readPage(sim).ili);
        EXPECT_EQ(readPage(sim), (Sense{3, 0x3A, 0, false, 0}));
        EXPECT_TRUE(sim.write(scan(1), {0}));
        EXPECT_TRUE(readPage(sim).ili);
    }
    {
        Sim sim("sheets 3\n");
        std::vector<unsigned char> page32(20, 0);
        page32[4] = 0x32, page32[5] = 20, page32[10] = 0x40;
        ASSERT_TRUE(sim.write({{0xD6, 0x10, 0, 0, 20, 0}}, page32));
        sim.startScan(400, 40);
        std::vector<unsigned char> buffer;
        ASSERT_TRUE(sim.read(readOf(0, 400), buffer, 400));
        EXPECT_TRUE(sim.none({{0xD8}}));
        EXPECT_TRUE(readPage(sim).ili) << "the sheet in progress ends";
        EXPECT_EQ(readPage(sim), (Sense{3, 0x3A, 0, false, 0}));
    }
    {
        Sim sim("eject_polls 1 2\nlength_polls 1 1\n");
        sim.startScan(400, 40);
        std::vector<unsigned char> d;
        ASSERT_TRUE(sim.read(readOf(0xA1, 2), d, 2));
        EXPECT_EQ(d[0], 0) << "not before the page ends";
        EXPECT_TRUE(readPage(sim).ili);
        for (int expected : {0, 0, 1}) {
            ASSERT_TRUE(sim.read(readOf(0xA1, 2), d, 2));
            EXPECT_EQ(d[0], expected);
        }
        for (long expected : {-1L, 40L}) {
            ASSERT_TRUE(sim.read(readOf(0x80, 16, 4), d, 16));
            EXPECT_EQ(static_cast<long>(static_cast<std::int32_t>(d[12] << 24 | d[13] << 16 | d[14] << 8 | d[15])), expected);
        }
    }
    {
        Sim sim("eject_double_feed 1\n");
        sim.startScan(400, 40);
        EXPECT_TRUE(readPage(sim).ili);
        std::vector<unsigned char> d;
        ASSERT_TRUE(sim.read(readOf(0xA1, 2), d, 2));
        EXPECT_EQ(d[0], 0x80) << "a double feed, not ejected";
    }
}

// The end of a page as scripted: early, with a residue the READ cannot
// have, or with an empty sense.
TEST(SimScanner, ScriptedPageEnds) {
    const struct {
        const char* script;
        unsigned long delivered;
        Sense sense;
    } cases[] = {
        {"early_ili 1 150\n", 150, {0, 0, 0, true, 250}},
        {"residue 1 -7\n", 400, {0, 0, 0, true, -7}},   // READs: 400, 400, then 200 with residue -7
        {"residue 1 9000\n", 400, {0, 0, 0, true, 9000}},
        {"empty_sense 1\n", 400, {0, 0, 0, false, 0}},
    };
    for (const auto& c : cases) {
        Sim sim(c.script);
        sim.startScan(400, 40);
        std::vector<unsigned char> buffer;
        unsigned long first = 0;
        bool good = sim.read(readOf(0, 400), buffer, 400);
        first = sim.delivered;
        while (good) good = sim.read(readOf(0, 400), buffer, 400);
        EXPECT_EQ(first, c.delivered) << c.script;
        std::vector<unsigned char> s;
        ASSERT_TRUE(sim.read(requestSense(), s, 14));
        EXPECT_EQ(senseOf(s.data()), c.sense) << c.script;
        if (std::string(c.script).rfind("empty", 0) == 0) {
            EXPECT_EQ(s, std::vector<unsigned char>(14, 0));
        }
    }
}

// Colour over USB: three planes per line hold the same samples as pixel
// order; a duplex sheet is one page with both sides side by side; over
// the wireless connection each side is a JPEG of its own.
TEST(SimScanner, PageLayouts) {
    Sim pixels(""), planes("planes 1\n");
    pixels.startScan(160, 20, 5);  // 40 x 5 pixels
    planes.startScan(160, 20, 5);
    const std::vector<unsigned char> p = pixels.wholePage(), q = planes.wholePage();
    ASSERT_EQ(p.size(), 40u * 5 * 3);
    ASSERT_EQ(q.size(), p.size());
    for (long y = 0; y < 5; ++y)
        for (long x = 0; x < 40; ++x)
            for (long c = 0; c < 3; ++c) ASSERT_EQ(q[y * 120 + c * 40 + x], p[y * 120 + x * 3 + c]) << y << "," << x;

    Sim duplex("");
    ASSERT_TRUE(duplex.write(setWindow(), windowBlock(0, 300, 160, 20, 2)));
    ASSERT_TRUE(duplex.write(setWindow(), windowBlock(1, 300, 160, 20, 2)));
    ASSERT_TRUE(duplex.write(scan(2), {0, 1}));
    EXPECT_EQ(duplex.wholePage().size(), 2u * 40 * 5);

    Sim separate("separate 1\n");
    ASSERT_TRUE(separate.write(setWindow(), windowBlock(0, 300, 160, 20, 2)));
    ASSERT_TRUE(separate.write(setWindow(), windowBlock(1, 300, 160, 20, 2)));
    ASSERT_TRUE(separate.write(scan(2), {0, 1}));
    EXPECT_EQ(separate.wholePage().size(), 40u * 5) << "front";
    EXPECT_EQ(separate.wholePage().size(), 40u * 5) << "back";

    Sim wireless("wireless 1\n");
    ASSERT_TRUE(wireless.write(setWindow(), windowBlock(0, 300, 400, 400, 5)));
    ASSERT_TRUE(wireless.write(setWindow(), windowBlock(1, 300, 400, 400, 5)));
    ASSERT_TRUE(wireless.write(scan(2), {0, 1}));
    for (int side = 0; side < 2; ++side) {
        const std::vector<unsigned char> jpeg = wireless.wholePage();
        ASSERT_GT(jpeg.size(), 4u) << "side " << side;
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
        EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    }
}

// With the sensor layout, a sheet comes as the contact sensor delivers it;
// the model layer's collection gives back exactly the page the simulator
// draws (12-bit samples are the 8-bit levels scaled to 4095), two-sided
// with the front's lines the sensor offset (7946 micrometres) after the
// back's: the front's line y is the drawn line y - offset, its first
// drawn line before that.
TEST(SimScanner, SensorLayoutLinesCollectToTheDrawnPage) {
    using namespace Kez::Morvi;
    for (int dpi : {300, 600})
        for (int bits : {8, 12})
            for (bool duplex : {false, true}) {
                const int mode = bits == 8 ? 0 : 1;
                SCOPED_TRACE(testing::Message() << dpi << " dpi, " << bits << " bits, " << (duplex ? "duplex" : "simplex"));
                const KezSim::SensorGeometry g = KezSim::sensorGeometry(dpi);
                const long lag = duplex ? 7946L * dpi / 25400 : 0;
                const long lines = 6 + lag, units = lines * 1200 / dpi;
                Sim drawn("planes 1\n"), raw("sensor_layout " + std::to_string(mode) + "\n");
                for (Sim* sim : {&drawn, &raw}) {
                    for (unsigned char id = 0; id < (duplex ? 2 : 1); ++id) {
                        std::vector<unsigned char> w = windowBlock(id, dpi, g.width * 1200L / dpi, units, 5);
                        w[34] = static_cast<unsigned char>(bits);
                        ASSERT_TRUE(sim->write(setWindow(), w));
                    }
                    ASSERT_TRUE(duplex ? sim->write(scan(2), {0, 1}) : sim->write(scan(1), {0}));
                }
                const std::vector<unsigned char> page = drawn.wholePage(), sensor = raw.wholePage();
                const long rawWidth = 3L * g.groups * (duplex ? 2 : 1);
                ASSERT_EQ(static_cast<long>(sensor.size()), KezSim::sensorLineBytes(dpi, duplex, bits) * 3 * lines);

                Kez::tagIMAGEINFO d{};
                d.ulSize = Kez::kImageInfoSize;
                d.lWidth = rawWidth;
                d.lHeight = lines;
                d.lSync = KezSim::sensorLineBytes(dpi, duplex, bits);
                d.tImageSize = sensor.size();
                d.lBps = bits;
                d.lSpp = 3;
                d.ulRGBOrder = Kez::LINE_ORDER;
                d.lXResolution = d.lYResolution = dpi;
                CImg img, back;
                ASSERT_TRUE(img.adoptCopy(d, sensor.data(), sensor.size()));
                Brenik::tagCOLLECTARRAYINFO rec{};
                rec.ulSize = 64;
                rec.lWidth = g.width;
                rec.nSensorMode = mode;
                ASSERT_EQ(duplex ? Brenik::CCollectArrayForDuplex::CollectArray(img, back, rec)
                                 : Brenik::CCollectArrayForSimplex::CollectArray(img, rec),
                          RTN_OK);
                // The drawn page: per line the front's three planes, then the back's.
                const long half = 3L * g.width;
                for (long y = 0; y < lines; ++y)
                    for (int side = 0; side < (duplex ? 2 : 1); ++side)
                        for (long c = 0; c < 3; ++c) {
                            const CImg& got = side == 0 ? img : back;
                            const auto* row = static_cast<const std::uint8_t*>(got.info().lpImage) + (3 * y + c) * got.info().lSync;
                            for (long x = 0; x < g.width; ++x) {
                                const long from = side == 0 ? std::max(y - lag, 0L) : y;
                                const unsigned v = page[static_cast<std::size_t>((duplex ? 2 : 1) * from * half + side * half + c * g.width + x)];
                                std::uint16_t sample = row[x];
                                if (bits == 12) std::memcpy(&sample, row + 2 * x, 2);
                                ASSERT_EQ(sample, bits == 8 ? v : v * 4095 / 255u) << "line " << y << " side " << side << " plane " << c << " x " << x;
                            }
                        }
            }
}

// A line-art window gets 1-bit lines of (width + 7) / 8 bytes, the first
// pixel in the most significant bit, a set bit where the gray scan of the
// same window is darker than mid-gray, the bits past the width clear; a
// duplex sheet's line holds the back's pixels from bit `width` on. 250
// pixels a side: the back starts within a byte.
TEST(SimScanner, LineArtWindowsGetPackedLines) {
    auto sheet = [&](unsigned char composition, bool duplex) {
        Sim sim("");
        for (unsigned char id = 0; id < (duplex ? 2 : 1); ++id)
            EXPECT_TRUE(sim.write(setWindow(), windowBlock(id, 300, 1000, 400, composition)));
        EXPECT_TRUE(sim.write(scan(duplex ? 2 : 1), {0, 1}));
        return sim.wholePage();
    };
    const long width = 250, lines = 100;
    for (const bool duplex : {false, true}) {
        const long pixels = duplex ? 2 * width : width, line = (pixels + 7) / 8;
        const std::vector<unsigned char> gray = sheet(2, duplex), bits = sheet(0, duplex);
        ASSERT_EQ(gray.size(), static_cast<std::size_t>(pixels * lines)) << duplex;
        ASSERT_EQ(bits.size(), static_cast<std::size_t>(line * lines)) << duplex;
        long set = 0;
        for (long y = 0; y < lines; ++y) {
            for (long x = 0; x < line * 8; ++x) {
                const bool bit = (bits[y * line + x / 8] >> (7 - x % 8)) & 1;
                ASSERT_EQ(bit, x < pixels && gray[y * pixels + x] < 128) << duplex << " " << y << "," << x;
                set += bit;
            }
        }
        EXPECT_GT(set, 0) << duplex;  // the shadow bands
        EXPECT_LT(set, pixels * lines / 2) << duplex;
    }
}

TEST(SimScanner, ScenarioLinesThatCannotBeRead) {
    for (const char* text : {"sheets\n", "sheets -1\n", "fail 28 1\n", "fail zz 1 1 5 24 00\n", "power_on_reset 00 x\n",
                             "wobble 1\n", "jam 1 2\n", "flatbed 2\n", "flatbed\n", "sense 5 1FF 0\n",
                             "early_ili 1 -3\n", "eject_polls 1\n", "separate\n", "feed_ms -1\n", "feed_ms 60001\n",
                             "feed_ms 10 0\n"}) {
        KezSim::Scenario s;
        std::string error;
        EXPECT_FALSE(KezSim::Scenario::parse(std::string("# comment\n") + text, s, error)) << text;
        EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    }
    KezSim::Scenario s;
    std::string error;
    ASSERT_TRUE(KezSim::Scenario::parse("wireless 1  # on\nfail 28/80 2 3 5 24 00\nsheets 0x3\nfeed_ms 25\nfeed_ms 900 2\n", s,
                                        error))
        << error;
    EXPECT_TRUE(s.wireless);
    EXPECT_EQ(s.sheets, 3);
    EXPECT_EQ(s.feedMs, 25);
    EXPECT_EQ(s.sheetFeedMs, (std::map<long, long>{{2, 900}}));
    ASSERT_EQ(s.faults.size(), 1u);
    EXPECT_EQ(s.faults[0].type, 0x80);
    EXPECT_EQ(s.faults[0].occurrence, 2);
}

// A reply that does not answer its request fails the call.
TEST(SimScanner, FramesThatDisagreeWithTheCall) {
    using KezSim::FrameKind;
    KezSim::Request read;
    read.kind = FrameKind::Read;
    read.length = 8;
    KezSim::Request none;
    none.kind = FrameKind::None;
    auto reply = [](FrameKind kind, std::size_t n) {
        KezSim::Reply r;
        r.kind = kind;
        r.data.assign(n, 0);
        return r;
    };
    EXPECT_TRUE(KezSim::replyAgrees(read, reply(FrameKind::Read, 8)));
    EXPECT_TRUE(KezSim::replyAgrees(read, reply(FrameKind::Read, 3)));
    EXPECT_FALSE(KezSim::replyAgrees(read, reply(FrameKind::Read, 9))) << "more than the buffer";
    EXPECT_FALSE(KezSim::replyAgrees(read, reply(FrameKind::Write, 0))) << "another kind";
    EXPECT_TRUE(KezSim::replyAgrees(none, reply(FrameKind::None, 0)));
    EXPECT_FALSE(KezSim::replyAgrees(none, reply(FrameKind::None, 1))) << "data for a call without";
}

TEST(SimScanner, AdapterRecordsEachCommandWithItsThread) {
    Engine engine(scenarioOf("power_on_reset 00 1\n"));
    KezSim::StiAdapter sti(engine);
    Cdb tur = testUnitReady(), inq = inquiry();
    unsigned char data[64], sense[14];
    EXPECT_EQ(sti.ExecNone(tur.b, 6), 5);
    EXPECT_EQ(sti.GetSenseData(sense, 14), 0);
    EXPECT_EQ(senseOf(sense), (Sense{6, 0x29, 0, false, 0}));
    EXPECT_EQ(sti.ExecRead(inq.b, data, 64), 0);
    const std::vector<KezSim::CommandRecord> records = engine.records();
    ASSERT_EQ(records.size(), 3u);
    for (long i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].order, i + 1);
        EXPECT_EQ(records[i].thread, KezSim::callingThread());
    }
    EXPECT_FALSE(records[0].good);
    EXPECT_EQ(records[1].cdb[0], 0x03);
    EXPECT_EQ(records[2].delivered, 64u);
    EXPECT_EQ(records[2].cdbLength, 6);
}

// The program, as a person runs it.
// The program answers every READ in one buffer it keeps: a reply carries
// the bytes answered and nothing of an earlier, longer READ, whether the
// page ends inside it or the next sheet's page starts.
TEST(SimScanner, ProgramRepliesCarryOnlyTheAnsweredBytes) {
    KezTest::TempRoots roots;
    const std::string scenario = roots.tmp() + "scenario";
    std::ofstream(scenario) << KezTest::kPlainSheets << "sheets 2\n";
    ::setenv("KEZ_SIM_SCENARIO", scenario.c_str(), 1);
    pid_t pid = -1;
    const int stream = KezSim::spawnOverStream(KEZ_SIMSCANNER, pid);
    ::unsetenv("KEZ_SIM_SCENARIO");
    ASSERT_GE(stream, 0);

    auto call = [&](KezSim::FrameKind kind, Cdb c, std::vector<unsigned char> out, std::uint32_t length) {
        KezSim::Request request;
        request.kind = kind;
        request.cdbLength = cdb_size(c.b[0]);
        std::memcpy(request.cdb, c.b, sizeof c.b);
        request.length = kind == KezSim::FrameKind::Read ? length : static_cast<std::uint32_t>(out.size());
        request.data = std::move(out);
        KezSim::Reply reply;
        EXPECT_TRUE(KezSim::writeRequest(stream, request) && KezSim::readReply(stream, reply));
        return reply;
    };
    using KezSim::FrameKind;
    // Two gray pages of 100 x 10 pixels (1000 bytes), read 800 bytes at a time.
    // A SCAN a sheet (not in batch mode).
    ASSERT_EQ(call(FrameKind::Write, setWindow(), windowBlock(0, 300, 400, 40, 2), 0).status, 0);
    std::vector<unsigned char> pages;
    for (int sheet = 0; sheet < 2; ++sheet) {
        ASSERT_EQ(call(FrameKind::Write, scan(1), {0}, 0).status, 0);
        const KezSim::Reply first = call(FrameKind::Read, readOf(0, 800), {}, 800);
        EXPECT_EQ(first.status, 0);
        EXPECT_EQ(first.data.size(), 800u);
        const KezSim::Reply rest = call(FrameKind::Read, readOf(0, 800), {}, 800);
        EXPECT_NE(rest.status, 0) << "the page ends inside the READ";
        EXPECT_EQ(rest.data.size(), 200u) << "sheet " << sheet;
        pages.insert(pages.end(), first.data.begin(), first.data.end());
        pages.insert(pages.end(), rest.data.begin(), rest.data.end());
        call(FrameKind::Read, requestSense(), {}, 14);
    }
    ::close(stream);
    int status = 0;
    ::waitpid(pid, &status, 0);

    // The same pages read in the engine, each READ into a buffer of its own.
    Sim sim("sheets 2\n");
    sim.startScan(400, 40);
    std::vector<unsigned char> expected = sim.wholePage();
    sim.sense();
    ASSERT_TRUE(sim.write(scan(1), {0}));
    const std::vector<unsigned char> second = sim.wholePage();
    expected.insert(expected.end(), second.begin(), second.end());
    ASSERT_EQ(expected.size(), 2000u);
    EXPECT_EQ(pages, expected);
}

TEST(SimScanner, ProgramArguments) {
    KezTest::TempRoots roots;
    const std::string program = KEZ_SIMSCANNER;
    auto run = [&](const std::string& arguments, std::string& output) {
        std::FILE* pipe = ::popen((program + " " + arguments + " 2>&1 </dev/null").c_str(), "r");
        output.clear();
        char chunk[256];
        while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
        const int status = ::pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(run("--help", out), 0);
    EXPECT_NE(out.find("KEZ_SIM_SCENARIO"), std::string::npos);
    EXPECT_EQ(run("--fd x", out), 2);
    EXPECT_EQ(run("--bogus", out), 2);
    EXPECT_NE(out.find("usage:"), std::string::npos);
    std::ofstream(roots.tmp() + "bad") << "sheets 2\nsheets lots\n";
    EXPECT_EQ(run("", out), 0) << "no scenario: the default scanner, ended by the empty stream";
    ::setenv("KEZ_SIM_SCENARIO", (roots.tmp() + "bad").c_str(), 1);
    EXPECT_EQ(run("", out), 1);
    EXPECT_NE(out.find("scenario line 2"), std::string::npos) << out;
    ::setenv("KEZ_SIM_SCENARIO", (roots.tmp() + "missing").c_str(), 1);
    EXPECT_EQ(run("", out), 1);
    ::unsetenv("KEZ_SIM_SCENARIO");
}
