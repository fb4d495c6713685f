// The Pavik glue on a driver probed through the simulated Pavik scanner:
// what its rewriters let reach the scanner (read from the scanner's
// command record), the panel screen and the chip scan stage of a batch,
// and the pages the scanner sends (JPEG, 1-bit, automatic size, patch
// sheets, edge counts) as the chip-family control and the patch search
// take them.
#include <gtest/gtest.h>

#include "PavikSim.h"

// The identity the probe reads, the model's processors and its log files.
TEST_F(PavikSim, ProbeAndIdentity) {
    start();
    const CSettings& s = *driver->settings();
    EXPECT_EQ(s.mud(), 1200);
    EXPECT_EQ(s.max_width_of_scanner_from_scanner(true), 10368);
    EXPECT_FALSE(s.flatbed_from_scanner());
    unsigned char data[64] = {};
    const unsigned char inquiry[6] = {0x12, 0, 0, 0, 64, 0};
    ASSERT_EQ(driver->CommandRead(inquiry, 6, data, 64), 0);
    EXPECT_EQ(data[0], 6);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data + 8), 24), "ORVAT   PAVIK SIM       ");
    EXPECT_EQ(driver->processor_count(), 14u) << "with the scan-parameter processors";
    EXPECT_NE(roots.mainLog().find("CScanStartPavik::CScanStartPavik()"), std::string::npos);
}

// Over the transport stand-in, with the scanner in its own process: the
// same probe, the device opened under the model's name.
TEST(PavikTransport, ProbeOverTheStandIn) {
    Roots roots;
    const std::string scenario = roots.base() + "/scenario", recorded = roots.base() + "/record";
    std::ofstream(scenario) << "model pavik\n";
    ::setenv("KEZ_SIM_SCENARIO", scenario.c_str(), 1);
    ::setenv("KEZ_SIM_RECORD", recorded.c_str(), 1);
    SetLocation((std::string(KEZ_USB_STANDIN_DIR) + "/full").c_str());
    {
        CKezDriver driver;
        tagPROBE_INFORMATION record{};
        ASSERT_EQ(driver.Probe(&record), 0);
        EXPECT_EQ(driver.processor_count(), 14u);
        Bytes w = windowBlock(0, 300, 10200, 13200, 0, 0x80);
        const unsigned char cdb[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
        EXPECT_EQ(driver.CommandWrite(cdb, 10, w.data(), 52), 0);
        Kez::tagIMAGEINFO band{};
        driver.scanner_information()->makeinfo(&band);
        EXPECT_EQ(band.lSync, 320) << "1-bit, 2550 pixels";
        EXPECT_EQ(band.ulRGBOrder, Kez::PIXEL_ORDER) << "the 1-bit window reached the scanner uncompressed";
    }
    SetLocation("");
    ::unsetenv("KEZ_SIM_SCENARIO");
    ::unsetenv("KEZ_SIM_RECORD");
    const std::string text = KezTest::TempRoots::readFile(recorded);
    EXPECT_NE(text.find(" e4:00:02:"), std::string::npos) << "the probe reads the scan-parameter pages:\n" << text;
    EXPECT_NE(text.find(" 24:"), std::string::npos);
}

// The scanner gets compression 0 for a 1-bit window and JPEG for 8 or 24
// bits whatever the host asked; rotation and through-GRC off. The band
// descriptor follows the scanner copy.
TEST_F(PavikSim, WindowsReachTheScannerRewritten) {
    start();
    const struct {
        unsigned char composition, asked;
        long pixels;  // at 300 dpi
        unsigned char reached;
        long sync;
    } cases[] = {
        {0, 0x80, 100, 0, 32}, {0, 0x00, 300, 0, 64}, {2, 0x00, 1000, 0x80, 1000}, {5, 0x37, 1000, 0x80, 3000},
    };
    for (const auto& c : cases) {
        Bytes w = windowBlock(0, 300, c.pixels * 4, 1200, c.composition, c.asked);
        w[48] = 1, w[50] = 0x04;
        ASSERT_EQ(setWindow(w), 0);
        const Bytes reached = lastOut(0x24);
        ASSERT_EQ(reached.size(), 52u);
        EXPECT_EQ(reached[40], c.reached) << int(c.composition);
        EXPECT_EQ(reached[48] | reached[49], 0) << int(c.composition);
        EXPECT_EQ(reached[50] & 0x04, 0) << int(c.composition);
        Kez::tagIMAGEINFO band{};
        driver->scanner_information()->makeinfo(&band);
        EXPECT_EQ(band.lSync, c.sync) << int(c.composition);
        EXPECT_EQ(band.ulRGBOrder, c.reached != 0 ? Kez::JPEG_ORDER : Kez::PIXEL_ORDER);
        EXPECT_EQ(band.tImageSize, static_cast<std::uint64_t>(band.lHeight * band.lSync));
        EXPECT_GE(band.tImageSize, static_cast<std::uint64_t>(2 * READ_SIZE));
    }
}

// Page 06h with drop-out, colour emphasis and shadow erasure reaches the
// scanner with them off and edge emphasis on at 3; the host reads its own
// page back. A host that skips blank pages: page 00h reaches the scanner
// without skipping, page 06h then asks for blank-paper detection.
TEST_F(PavikSim, PagesReachTheScannerRewritten) {
    start();
    Bytes sepr(16, 0);
    sepr[9] = 2, sepr[10] = 3, sepr[15] = 0x02;
    ASSERT_EQ(setPage(0x06, 1, sepr), 0);
    Bytes reached = lastOut(0xE5, 0x06);
    ASSERT_EQ(reached.size(), 16u);
    EXPECT_EQ(reached[9], 0);
    EXPECT_EQ(reached[10], 0);
    EXPECT_EQ(reached[15], 0);
    EXPECT_EQ(reached[3] & 1, 1);
    EXPECT_EQ(reached[4], 3);
    EXPECT_EQ(reached[7] & 1, 0) << "no blank-page skipping asked";
    Bytes back(16, 0xEE);
    const unsigned char get[10] = {0xE4, 0, 0x06, 0, 0, 1, 0, 0, 16, 0};
    ASSERT_EQ(driver->CommandRead(get, 10, back.data(), 16), 0);
    EXPECT_EQ(back, sepr) << "the application copy keeps the host's page";

    Bytes option(16, 0);
    option[10] = 0x04, option[14] = 50, option[15] = 0x01;
    ASSERT_EQ(setPage(0x00, 0, option), 0);
    reached = lastOut(0xE5, 0x00);
    EXPECT_EQ(reached[10] & 0x04, 0);
    EXPECT_EQ(reached[14], 0);
    EXPECT_EQ(reached[15] & 0x01, 0);
    ASSERT_EQ(setPage(0x06, 0, Bytes(16, 0)), 0);
    EXPECT_EQ(lastOut(0xE5, 0x06)[7] & 1, 1) << "the scanner reports its edge counts instead";
}

// Page 03h keeps automatic size and deskew off the flatbed and clears them
// when page 02h's scanner copy has the platen bit.
TEST_F(PavikSim, FlatbedPageClearsAutomaticSize) {
    start();
    for (bool platen : {false, true}) {
        Bytes both(16, 0);
        both[6] = platen ? 0x10 : 0;
        ASSERT_EQ(setPage(0x02, 0, both), 0);
        Bytes rescan(16, 0);
        rescan[6] = 0x38, rescan[15] = 0x30;
        ASSERT_EQ(setPage(0x03, 0, rescan), 0);
        const Bytes reached = lastOut(0xE5, 0x03);
        EXPECT_EQ(reached[6], platen ? 0 : 0x38) << platen;
        EXPECT_EQ(reached[15], 0) << platen;
    }
}

// A duplex sheet: the panel's screen block before anything of the batch,
// then per side its image, its nine answers in order, the eject and paper
// length, and DISCARD.
TEST_F(PavikSim, ChipScanSequence) {
    start("sheets 1\nprinted 1\n");
    windows(150, 10200, 13200, 2, 0x80, 70);
    duplex(true);
    const std::size_t before = engine->commands().size();
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 2u);
    EXPECT_EQ(sides[0].side, 0);
    EXPECT_EQ(sides[1].side, 1);

    std::vector<std::string> seen = trace();
    seen.erase(seen.begin(), seen.begin() + static_cast<long>(before));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], "2A/84/6A") << "the panel first";
    const std::vector<std::string> perSide = {"28/80/00", "28/80/01", "28/80/11", "28/80/40", "28/80/15", "28/80/41",
                                              "28/9B/00", "28/80/05", "28/A1/00", "28/80/04", "C4"};
    for (long side = 0, from = 0; side < 2; ++side) {
        const auto image = std::find(seen.begin() + from, seen.end(), "28/00/00");
        ASSERT_NE(image, seen.end()) << side;
        // The image's READs, and REQUEST SENSE after the one that ends it.
        auto after = std::find_if(image, seen.end(), [](const std::string& w) { return w != "28/00/00" && w != "03"; });
        ASSERT_GE(seen.end() - after, static_cast<long>(perSide.size())) << side;
        EXPECT_EQ(std::vector<std::string>(after, after + static_cast<long>(perSide.size())), perSide) << side;
        from = after - seen.begin() + static_cast<long>(perSide.size());
    }
    const Bytes panel = lastOut(0x2A, 0x84);
    ASSERT_EQ(panel.size(), 1024u);
    Bytes expected(1024, 0);
    expected[0] = 1;
    const std::string text = "{\"ScreenName\":\"Scanning\"}";
    for (std::size_t i = 0; i < text.size(); ++i) expected[2 + 2 * i] = static_cast<unsigned char>(text[i]);
    EXPECT_EQ(panel, expected);

    // The scanner kept the block: the host reads the screen text back.
    Bytes shown(1024, 0);
    const unsigned char read[10] = {0x28, 0, 0x84, 0, 0, 0x6A, 0, 0x04, 0x00, 0};
    ASSERT_EQ(driver->CommandRead(read, 10, shown.data(), 1024), 0);
    EXPECT_EQ(shown, expected);
}

// A panel that refuses the screen block: an error line with its result,
// and the sheet is scanned all the same.
TEST_F(PavikSim, FailedPanelStillScans) {
    start("fail 2a/84 1 1 5 24 00\n");
    windows(150, 10200, 13200, 2, 0x80);
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_FALSE(sides[0].joined().empty());
    const std::string log = roots.mainLog();
    const auto at = log.find("panel's scanning screen was not shown");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(log.rfind("[ERROR]", at), log.rfind('\n', at) + 1);
}

// JPEG sides: baseline streams without the JFIF segment that decode to
// the window's size; the chip control completes the header.
TEST_F(PavikSim, JpegSides) {
    start("printed 1\n");
    windows(200, 8400, 6000, 5, 0x80, 60);
    duplex(true);
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 2u);
    for (const SideSeen& side : sides) {
        const Bytes stream = side.joined();
        ASSERT_GT(stream.size(), 4u);
        EXPECT_EQ(stream[0], 0xFF);
        EXPECT_EQ(stream[1], 0xD8);
        EXPECT_FALSE(stream[2] == 0xFF && stream[3] == 0xE0) << "no JFIF segment from the scanner";
        const std::string path = roots.tmp() + "side.jpg";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
        Kez::Morvi::CImgFile page;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(path, page, why)) << why;
        EXPECT_EQ(page.info().lWidth, 1400);
        EXPECT_EQ(page.info().lHeight, 1000);
        EXPECT_EQ(page.info().lSpp, 3);
    }
}

// 1-bit sides through the chip control, in one band and in several: the
// paper comes out as set bits, the print as clear ones (the scanner sets
// a bit for dark), the line padding white.
TEST_F(PavikSim, BinarySidesThroughTheChipControl) {
    start("printed 1\n");
    windows(100, 8000, 6000, 0);  // 666 x 500 pixels, 1-bit
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 1u);
    const Bytes sent = sides[0].joined();
    const long sync = 96;  // ((666 + 7) / 8 + 31) / 32 * 32
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(sync * 500));

    // The engine's page source draws the same sheet: the same bits, each
    // line padded with clear bits.
    const Bytes drawn = KezSim::drawSide(KezSim::SideLayout{100, 100, 666, 500, 1, 1}, false, true);
    for (long y = 0; y < 500; ++y) {
        ASSERT_TRUE(std::equal(drawn.begin() + y * 84, drawn.begin() + (y + 1) * 84, sent.begin() + y * sync)) << y;
        ASSERT_TRUE(std::all_of(sent.begin() + y * sync + 84, sent.begin() + (y + 1) * sync, [](unsigned char b) { return b == 0; }));
    }
    // Inside the sheet (80 % of the window, centred) the print is dark.
    const auto bit = [&](const Bytes& page, long x, long y) { return (page[static_cast<std::size_t>(y * sync + x / 8)] >> (7 - x % 8)) & 1; };
    long dark = 0;
    for (long y = 60; y < 440; ++y)
        for (long x = 80; x < 580; ++x) dark += bit(sent, x, y);
    EXPECT_GT(dark, 500) << "print is dark, set bits from the scanner";
    EXPECT_LT(dark, 380 * 500 / 3);

    for (int split : {1, 3}) {
        TestChip chip(driver.get());
        CImg out, last;
        const long rows = 500 / split + 1;
        for (long y0 = 0; y0 < 500; y0 += rows) {
            const long n = std::min(rows, 500 - y0);
            CImg band;
            ASSERT_TRUE(band.createImg(666, n, sync, 1, 1, Kez::PIXEL_ORDER, 100, 100));
            std::memcpy(band.info().lpImage, sent.data() + y0 * sync, static_cast<std::size_t>(n * sync));
            ASSERT_TRUE(y0 == 0 ? chip.DecompSimplexFirst(&out, &band) : chip.DecompSimplexMiddle(&out, &band));
        }
        ASSERT_TRUE(chip.DecompSimplexLast(&out, &last));
        const Bytes page = bytesOf(out);
        ASSERT_EQ(page.size(), sent.size()) << split;
        for (long y = 0; y < 500; ++y)
            for (long x = 0; x < sync * 8; ++x)
                ASSERT_EQ(bit(page, x, y), x < 666 ? 1 - bit(sent, x, y) : 1) << split << " at " << x << "," << y;
        // The paper as set bits, the print as clear ones.
        long clear = 0;
        for (long y = 60; y < 440; ++y)
            for (long x = 80; x < 580; ++x) clear += 1 - bit(page, x, y);
        EXPECT_EQ(clear, dark) << "print: clear bits";
        EXPECT_GT(380 * 500 - clear, 2 * clear) << "paper: set bits";
    }
}

// Automatic size: the side is cut to the paper, a few dummy pixels wider;
// the answers agree with it and the chip control sizes the page by them.
TEST_F(PavikSim, AutomaticSizeShrinksTheSide) {
    start();
    windows(100, 8000, 6000, 0);
    Bytes rescan(16, 0);
    rescan[6] = 0x10;  // automatic size
    ASSERT_EQ(setPage(0x03, 0, rescan), 0);
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 1u);
    const CStreamCmd* size = sides[0].info(0x80, 0x00);
    const CStreamCmd* paper = sides[0].info(0x80, 0x40);
    ASSERT_NE(size, nullptr);
    ASSERT_NE(paper, nullptr);
    const long width = size->autosize_width() * 100 / 1200, lines = size->autosize_length() * 100 / 1200;
    const long paperWidth = paper->areainfo_width() * 100 / 1200;
    EXPECT_LT(width, 666);
    EXPECT_LT(lines, 500);
    EXPECT_GT(width, paperWidth);
    EXPECT_LE(width - paperWidth, 16) << "a few dummy pixels";
    const long sync = ((width + 7) / 8 + 31) / 32 * 32;
    EXPECT_EQ(sides[0].joined().size(), static_cast<std::size_t>(sync * lines));

    CImg out;
    ASSERT_TRUE(chipJoin(sides[0], width, lines, sync, out));
    EXPECT_EQ(out.info().lWidth, paperWidth);
    EXPECT_EQ(out.info().lHeight, lines);
}

// A jam width beyond the scanner's by 2362 units or more fails the page in
// the chip control; the paper's own width passes.
TEST_F(PavikSim, JamWidth) {
    for (const auto& [line, fails] : {std::pair{"", false}, std::pair{"jam_width 1 2361\n", false},
                                      std::pair{"jam_width 1 2362\n", true}}) {
        TearDown();
        start(std::string("sheets 1\n") + line);
        windows(100, 8000, 6000, 0);
        Bytes rescan(16, 0);
        rescan[6] = 0x10;
        ASSERT_EQ(setPage(0x03, 0, rescan), 0);
        const std::vector<SideSeen> sides = batch();
        ASSERT_EQ(sides.size(), 1u);
        const CStreamCmd* size = sides[0].info(0x80, 0x00);
        ASSERT_NE(size, nullptr);
        const long width = size->autosize_width() * 100 / 1200, lines = size->autosize_length() * 100 / 1200;
        CImg out;
        EXPECT_EQ(chipJoin(sides[0], width, lines, ((width + 7) / 8 + 31) / 32 * 32, out), !fails) << line;
    }
}

// A patch sheet's side, decoded, gives its code to the patch search, in
// each reading direction it is turned to.
TEST_F(PavikSim, PatchSheetSides) {
    const struct {
        int code, turn, orientation;
    } cases[] = {{2, 0, Kez::Morvi::Pavik::PATCH_DOWN}, {1, 0, Kez::Morvi::Pavik::PATCH_DOWN},
                 {3, 90, Kez::Morvi::Pavik::PATCH_LEFT}, {5, 180, Kez::Morvi::Pavik::PATCH_UP}};
    for (const auto& c : cases) {
        TearDown();
        start("patch 1 " + std::to_string(c.code) + " back " + std::to_string(c.turn) + "\n");
        windows(200, 10200, 13200, 2, 0x80, 90);
        duplex(true);
        const std::vector<SideSeen> sides = batch();
        ASSERT_EQ(sides.size(), 2u);
        for (int side : {0, 1}) {
            const Bytes stream = sides[static_cast<std::size_t>(side)].joined();
            const std::string path = roots.tmp() + "patch.jpg";
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), static_cast<long>(stream.size()));
            Kez::Morvi::CImgFile page;
            std::string why;
            ASSERT_TRUE(KezTools::readPage(path, page, why)) << why;
            tagKEZIMAGEINFO d = KezTest::kezImageInfo(page.info().lWidth, page.info().lHeight, page.info().lSync, 8, 1, 0,
                                             page.info().tImageSize, page.info().lpImage);
            d.lXResolution = d.lYResolution = 200;
            tagDETECTPATCHINFO info{56, 128, 0, 0, d.lWidth, d.lHeight, c.orientation, 0x3F, 0, 0};
            ASSERT_EQ(DetectPatchCode(&d, &info), 0);
            EXPECT_EQ(info.nDetected, side == 1 ? c.code : 0) << "code " << c.code << " turn " << c.turn << " side " << side;
        }
    }
}

// Edge counts (READ 9Bh) once page 06h asks for blank-paper detection: a
// blank side counts fewer than a printed one; a scenario's counts are
// answered as given; without detection, zeros.
TEST_F(PavikSim, EdgeCounts) {
    const auto counts = [&](const SideSeen& side) {
        const CStreamCmd* edges = side.info(0x9B, 0);
        EXPECT_NE(edges, nullptr);
        if (edges == nullptr) return std::vector<long>{};
        return std::vector<long>{edges->number_of_change_points_x_front(), edges->number_of_change_points_y_front(),
                                 edges->number_of_change_points_x_back(), edges->number_of_change_points_y_back()};
    };
    for (const std::string& scenario : {std::string("printed 1\nblank 1 front\n"), std::string("printed 1\nblank 1 front\nedges 1 7 8 900 1000\n")}) {
        TearDown();
        start(scenario);
        windows(150, 10200, 13200, 2, 0x80);
        duplex(true);
        Bytes option(16, 0);
        option[10] = 0x04;  // the host skips blank pages
        ASSERT_EQ(setPage(0x00, 0, option), 0);
        ASSERT_EQ(setPage(0x06, 0, Bytes(16, 0)), 0);
        const std::vector<SideSeen> sides = batch();
        ASSERT_EQ(sides.size(), 2u);
        const std::vector<long> c = counts(sides[0]);
        ASSERT_EQ(c.size(), 4u);
        if (scenario.find("edges") != std::string::npos) {
            EXPECT_EQ(c, (std::vector<long>{7, 8, 900, 1000}));
        } else {
            EXPECT_LT(c[0] * 10, c[2]) << "blank front, printed back";
            EXPECT_LT(c[1] * 10, c[3]);
            EXPECT_GT(c[2], 100);
        }
        EXPECT_EQ(counts(sides[1]), c) << "the sheet's counts after each side";
    }
    TearDown();
    start("printed 1\n");
    windows(150, 10200, 13200, 2, 0x80);
    const std::vector<SideSeen> sides = batch();
    ASSERT_EQ(sides.size(), 1u);
    EXPECT_EQ(counts(sides[0]), (std::vector<long>{0, 0, 0, 0})) << "no detection asked";
}

// During a scan the scanner refuses windows and pages (5/2Ch/00h); the
// engine's faults end a batch with the sense they give.
TEST_F(PavikSim, ScanningRefusesWindowsAndFeederFaults) {
    start("sheets 2\n");
    const KezSim::Engine::Outcome scan = direct({0x1B, 0, 0, 0, 1, 0}, {0}, KezSim::Phase::Write);
    ASSERT_TRUE(scan.good);
    const Bytes w = windowBlock(0, 300, 10200, 13200, 2);
    const unsigned char sense[6] = {0x03, 0, 0, 0, 14, 0};
    for (auto [cdb, data] : {std::pair{std::vector<unsigned char>{0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, w},
                             std::pair{std::vector<unsigned char>{0xE5, 0, 0x06, 0, 0, 0, 0, 0, 16, 0}, Bytes(16, 0)}}) {
        EXPECT_FALSE(direct(cdb, data, KezSim::Phase::Write).good);
        unsigned long n = 0;
        unsigned char s[14] = {};
        engine->execute(sense, 6, KezSim::Phase::Read, s, 14, 0, n);
        EXPECT_EQ(s[2] & 0x0F, 5);
        EXPECT_EQ(s[12], 0x2C);
    }
    EXPECT_TRUE(direct({0x31, 0, 0, 0, 0, 0}, {}, KezSim::Phase::None).good) << "discharge ends the scan";
    EXPECT_TRUE(direct({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, w, KezSim::Phase::Write).good);

    const struct {
        const char* scenario;
        int key, asc;
    } faults[] = {{"jam 1\n", 3, 0x80}, {"double_feed 1\n", 3, 0x81}, {"sheets 0\n", 3, 0x3A}};
    for (const auto& f : faults) {
        TearDown();
        start(f.scenario);
        windows(150, 10200, 13200, 2, 0x80);
        std::vector<std::pair<long, long>> errors;
        batch(&errors);
        ASSERT_FALSE(errors.empty()) << f.scenario;
        EXPECT_EQ(errors.front(), (std::pair<long, long>{f.key, f.asc})) << f.scenario;
    }
}

// Hostile windows and pages from the host (short, empty, huge) end in an
// answer, never a crash; the scanner goes on answering.
TEST_F(PavikSim, HostileWindowsAndPages) {
    start();
    const unsigned char setw[10] = {0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0};
    Bytes huge = windowBlock(0, 0xFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 5, 0x80);
    Bytes negative = windowBlock(0, 300, -1, -1, 0);
    Bytes zero = windowBlock(0, 0, 0, 0, 2);
    for (Bytes* w : {&huge, &negative, &zero}) {
        driver->CommandWrite(setw, 10, w->data(), 52);
        Kez::tagIMAGEINFO band{};
        driver->scanner_information()->makeinfo(&band);
    }
    Bytes shortWindow(8, 0);
    EXPECT_NE(driver->CommandWrite(setw, 10, shortWindow.data(), 8), 0);
    EXPECT_NE(driver->CommandWrite(setw, 10, nullptr, 0), 0);
    for (unsigned char code : {0x00, 0x02, 0x03, 0x04, 0x06, 0xFF, 0x99}) {
        Bytes page(4, 0xFF);
        const unsigned char cdb[10] = {0xE5, 0, code, 0, 0, 1, 0, 0, 4, 0};
        EXPECT_NE(driver->CommandWrite(cdb, 10, page.data(), 4), 0) << int(code);
        EXPECT_NE(driver->CommandWrite(cdb, 10, nullptr, 0), 0) << int(code);
    }
    EXPECT_FALSE(direct({0xE5, 0, 0x06, 0, 0, 0, 0, 0, 4, 0}, Bytes(4, 0), KezSim::Phase::Write).good);
    EXPECT_FALSE(direct({0xE5, 0, 0x99, 0, 0, 0, 0, 0, 16, 0}, Bytes(16, 0), KezSim::Phase::Write).good);
    EXPECT_FALSE(direct({0x24, 0, 0, 0, 0, 0, 0, 0, 52, 0}, Bytes(10, 0), KezSim::Phase::Write).good);
    // A batch after all that still scans.
    windows(150, 10200, 13200, 2, 0x80);
    EXPECT_EQ(batch().size(), 1u);
}

// A prescan of a patch sheet (code 2, code 5) in gray at 200 dpi with
// patch codes asked: the scanner's JPEG comes to re-processing undecoded
// (a prescan has no decompression stage), is decoded there and passes the
// normal filter with its patch step, and the host's READ 85h answers the
// sheet's code for the re-processed page.
TEST_F(PavikSim, PrescanReprocessingReadsPatchCodes) {
    for (const int code : {2, 5}) {
        SCOPED_TRACE("code " + std::to_string(code));
        TearDown();
        start("patch 1 " + std::to_string(code) + " front\n");
        windows(200, 10200, 13200, 2);  // raw asked
        Bytes option(16, 0);
        option[4] = 0x02;  // patch codes, read downwards
        ASSERT_EQ(setPage(0x00, 0, option), 0);
        CScanCmd scan;
        ASSERT_EQ(driver->Prescan(scan), 0) << roots.mainLog();
        IPage* page = nullptr;
        ASSERT_EQ(driver->get_image(&page), 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->bps() * page->spp(), 8);
        EXPECT_EQ(page->width(), 1700);
        unsigned char read[10] = {0x28, 0, 0x85, 0, 0, 0, 0, 0, 2, 0};
        unsigned char answer[2] = {0xEE, 0xEE};
        ASSERT_EQ(driver->CommandRead(read, 10, answer, sizeof answer), 0);
        EXPECT_EQ(answer[0] & 0x0F, code);
        driver->release_image();
    }
}
