// The Brenik glue over a driver probed through the test model (command set
// 0) and the simulated Brenik: the transport decision, the rewriters of
// SET WINDOW, INQUIRY and DEFINE SCAN MODE, and the USB scan stage's read
// buffer, images, page ends and residues over a device that serves a
// page of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "Brenik_Morvi/CommandChangerBrenik.h"
#include "Brenik_Morvi/ScanSequenceBrenik.h"
#include "Brenik_Morvi/Transport.h"
#include "Kez/Img.h"
#include "Core/Messages.h"
#include "ProbedDriver.h"

using namespace KezTest;

namespace {

using Bytes = std::vector<unsigned char>;

CWindow windowOf(Bytes& block) { return CWindow(setWindow().b, 10, block.data(), static_cast<long>(block.size())); }

// The scanner copy's vital-product answer with the wireless bit set or clear.
void setWireless(CSettings& s, bool on) {
    CInquiryCmd answer;
    s.inquiry_ex_copy(answer);
    answer.wireless(on);
    s.store(answer, CSettings::SCANNER);
}

TEST(BrenikTransport, FollowsTheScannersVitalProductAnswerEachTime) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    EXPECT_FALSE(brenik_wireless(&p.driver));
    setWireless(p.settings(), true);
    EXPECT_TRUE(brenik_wireless(&p.driver));
    setWireless(p.settings(), false);
    EXPECT_FALSE(brenik_wireless(&p.driver));
    EXPECT_FALSE(brenik_wireless(nullptr));
}

// What the host asked beside the window, filed as the application copy.
struct HostWishes {
    bool autosize = false;
    bool backDropout = false;
    bool moire = false;
    bool highSpeed = false;
};

void fileWishes(CSettings& s, const HostWishes& h) {
    CScanMode scan(CScanMode::SCAN_MODE);
    scan.autosize(h.autosize);
    s.store(scan, CSettings::APPLICATION);
    CScanMode filter(CScanMode::FILTER_MODE);
    if (h.backDropout) filter.drop_out(CScanMode::SIDE_BACK, CScanMode::COLOR_2);
    s.store(filter, CSettings::APPLICATION);
    CScanParam sepr(CScanParam::SCAN_SEPARATE_RESCAN, 0);
    sepr.moire_reduction(h.moire);
    s.store(sepr, CSettings::APPLICATION);
}

TEST(BrenikSetWindow, UsbWindowsAskForRawFullWidthLines) {
    struct Case {
        const char* name;
        int dpi;
        unsigned char composition;  // 0 line art, 2 gray, 5 colour
        long yoffset;
        HostWishes wishes;
        // expected
        int xdpi, ydpi;
        long spp, bps, yoffsetOut, extraLength;  // length = longest + extraLength
    } cases[] = {
        {"200 dpi binary simplex", 200, 0, 0, {}, 300, 200, 1, 8, 0, 944},
        {"a host's negative y offset", 200, 2, -100, {}, 300, 200, 1, 8, -100, 100 + 472},
        {"a positive y offset", 400, 2, 300, {}, 600, 400, 1, 8, 0, 944},
        {"automatic size", 300, 2, -100, {.autosize = true}, 300, 300, 1, 8, -472, 944},
        {"240 dpi", 240, 2, 0, {}, 300, 300, 1, 8, 0, 944},
        {"moire reduction", 150, 2, 0, {.moire = true}, 600, 600, 1, 8, 0, 944},
        {"drop-out on the back only", 300, 0, 0, {.backDropout = true}, 300, 300, 3, 8, 0, 944},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRoots roots;
        Probed p("");
        ASSERT_EQ(p.probe(), 0);
        fileWishes(p.settings(), c.wishes);
        Bytes block = windowBlock(0, c.dpi, 10200, 13200, c.composition);
        block[34] = c.composition == 0 ? 1 : 8;
        block[40] = 0x80;
        block[48] = 1;  // rotation
        for (int i = 0; i < 4; ++i) block[18 + i] = static_cast<unsigned char>(static_cast<unsigned long>(c.yoffset) >> (24 - 8 * i));
        CWindow window = windowOf(block);
        CSetWindowBrenik(&p.driver).change(window);
        const long longest = p.settings().max_length_of_scanner_from_scanner(true);
        EXPECT_EQ(window.xdpi(), c.xdpi);
        EXPECT_EQ(window.ydpi(), c.ydpi);
        EXPECT_EQ(window.spp(), c.spp);
        EXPECT_EQ(window.bps(), c.bps);
        EXPECT_EQ(window.xoffset(), 0);
        EXPECT_EQ(window.yoffset(), c.yoffsetOut);
        EXPECT_EQ(window.width(), p.settings().max_width_of_scanner_from_scanner(true));
        EXPECT_EQ(window.length(), longest + c.extraLength);
        EXPECT_EQ(window.compression_type(), 0);
        EXPECT_EQ(window.rotation(), 0);
    }
}

TEST(BrenikSetWindow, WirelessWindowsKeepTheHostsAreaAsJpeg) {
    CoreRoots roots;
    Probed p("wireless 1\n");
    ASSERT_EQ(p.probe(), 0);
    Bytes block = windowBlock(0, 200, 10200, 13200, 0);
    block[34] = 1;
    CWindow window = windowOf(block);
    change_setwindow(&p.driver, window);
    EXPECT_EQ(window.bps(), 8);
    EXPECT_EQ(window.spp(), 1);
    EXPECT_EQ(window.compression_type(), 128);
    EXPECT_EQ(window.xdpi(), 200);
    EXPECT_EQ(window.width(), 10200);
}

TEST(BrenikInquiry, VitalProductAnswerReportsTheModelsWidth) {
    CoreRoots roots;
    Probed p("");
    ASSERT_EQ(p.probe(), 0);
    CInquiryCmd answer;
    p.settings().inquiry_ex_copy(answer);
    ASSERT_TRUE(answer.evpd());
    CInquiryBrenik(&p.driver).change(answer);
    EXPECT_EQ(answer.window_width(), 5104);  // 600 dpi, 1200 units
    EXPECT_EQ(answer.real_window_width(), 5104);
    EXPECT_TRUE(answer.wireless()) << "the host's copy always says wireless";
}

TEST(BrenikDefineScanMode, UsbPagesLeaveDeskewDropOutAndEmphasisToTheSoftware) {
    for (const bool wireless : {false, true}) {
        SCOPED_TRACE(wireless ? "wireless" : "USB");
        CoreRoots roots;
        Probed p(wireless ? "wireless 1\n" : "");
        ASSERT_EQ(p.probe(), 0);
        CScanMode option(CScanMode::OPTION_MODE);
        option.deskew(true);
        p.settings().store(option, CSettings::APPLICATION);  // skew correction asked
        CDefineScanModeBrenik changer(&p.driver);
        CScanMode scan(CScanMode::SCAN_MODE);
        scan.feeding_direction(true);
        changer.change_scanmode(scan);
        CScanMode filter(CScanMode::FILTER_MODE);
        filter.drop_out(CScanMode::SIDE_FRONT, CScanMode::COLOR_1);
        filter.emphasis(CScanMode::SIDE_BACK, CScanMode::COLOR_3);
        changer.change_filtermode(filter);
        CScanMode deskew(CScanMode::OPTION_MODE);
        deskew.deskew(true);
        changer.change_optionmode(deskew);
        EXPECT_EQ(scan.duplex(), !wireless);
        EXPECT_EQ(scan.feeding_direction(), wireless);
        EXPECT_EQ(filter.drop_out(CScanMode::SIDE_FRONT) == 0, !wireless);
        EXPECT_EQ(filter.emphasis(CScanMode::SIDE_BACK) == 0, !wireless);
        EXPECT_EQ(deskew.deskew(), wireless);
    }
}

// ---- The USB scan stage ----

// Serves READs of image data from a page of the test's own: a READ that
// cannot be filled transfers what is left and fails; the REQUEST SENSE
// after it reports ILI with the residue (or the one the test gives).
// Everything else goes to the simulated scanner.
class PageDevice final : public ForwardingDevice {
public:
    explicit PageDevice(IKezSti& inner) : ForwardingDevice(inner) {}
    ~PageDevice() = default;

    long ExecRead(void* cdb, void* data, unsigned long length) override {
        const auto* c = static_cast<const unsigned char*>(cdb);
        if (c[0] == 0x28 && c[2] == 0) {
            reads.push_back(length);
            const unsigned long n = std::min<unsigned long>(length, page.size() - at);
            if (n > 0) std::memcpy(data, page.data() + at, n);
            at += n;
            if (n == length && !failNext) return 0;
            sense.fill(0);
            sense[0] = 0x70;
            sense[7] = 6;
            const long residue = failNext ? 0 : residueOverride.value_or(static_cast<long>(length - n));
            if (!failNext) sense[2] = 0x20;
            else sense[2] = 3, sense[12] = 0x80;
            for (int i = 0; i < 4; ++i) sense[3 + i] = static_cast<unsigned char>(static_cast<unsigned long>(residue) >> (24 - 8 * i));
            failNext = false;
            return 5;
        }
        if (c[0] == 0x03) {
            std::memcpy(data, sense.data(), std::min<unsigned long>(length, sense.size()));
            return 0;
        }
        return m_inner.ExecRead(cdb, data, length);
    }

    Bytes page;
    std::size_t at = 0;
    std::vector<unsigned long> reads;
    std::optional<long> residueOverride;
    bool failNext = false;
    std::array<unsigned char, 14> sense{};
};

// A driver probed over a page device, its scanner copy set to raw lines of
// the given geometry (simplex).
struct StageRig {
    StageRig(int dpi, long widthMud, unsigned char composition) : engine(scenarioOf(""), KezSim::makePersonality(scenarioOf(""))), sti(engine), device(sti) {
        record.dwSize = sizeof record;
        record.pSti = &device;
        EXPECT_EQ(driver.Probe(&record), 0);
        CSettings& s = *driver.settings();
        storeWindow(s, 0, dpi, widthMud, composition, CSettings::SCANNER);
        storeScan(s, false, CSettings::SCANNER);
    }
    // A page of `bytes` counting bytes.
    void page(std::size_t bytes) {
        device.page.resize(bytes);
        for (std::size_t i = 0; i < bytes; ++i) device.page[i] = static_cast<unsigned char>(i * 7 + i / 251);
    }
    // The next image: the result, the image (null when none) and its sense.
    struct Got {
        long result;
        std::unique_ptr<Kez::Morvi::CImg> img;
        Sense sense;
    };
    Got next(CScanSequenceBrenik& stage) {
        Kez::Morvi::CImg* img = nullptr;
        CSenseCmd sense;
        const long r = stage.alloc_img(&img, sense);
        return {r, std::unique_ptr<Kez::Morvi::CImg>(img), senseOf(sense.data())};
    }

    KezSim::Engine engine;
    KezSim::StiAdapter sti;
    PageDevice device;
    tagPROBE_INFORMATION record{};
    CKezDriver driver;
};

// 3000-byte gray lines (600 dpi, 6000 units): a 349-line buffer (1047000
// bytes), images of 500 lines. The stage hands on the page's bytes in
// order: half a line, then whole buffers, each image whole lines.
TEST(BrenikScanSequence, ImagesOfWholeLinesThroughOneReadBuffer) {
    CoreRoots roots;
    StageRig rig(600, 6000, 2);
    const std::size_t line = 3000;
    rig.page(1234 * line);
    CKezMsgQueue queue;
    CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
    Bytes joined;
    std::vector<long> heights;
    for (int i = 0; i < 3; ++i) {
        StageRig::Got g = rig.next(stage);
        ASSERT_NE(g.img, nullptr);
        EXPECT_EQ(g.result, i < 2 ? 0 : 5);
        const Kez::tagIMAGEINFO& d = g.img->info();
        heights.push_back(static_cast<long>(d.lHeight));
        EXPECT_EQ(d.lSync, 3000);
        const auto* b = static_cast<const unsigned char*>(d.lpImage);
        joined.insert(joined.end(), b, b + d.tImageSize);
    }
    EXPECT_EQ(stage.read_buffer_size(), 349u * line);
    EXPECT_EQ(heights, (std::vector<long>{500, 500, 234}));
    EXPECT_TRUE(joined == rig.device.page);
    EXPECT_EQ(rig.device.reads.front(), line / 2);
    for (std::size_t i = 1; i < rig.device.reads.size(); ++i) EXPECT_EQ(rig.device.reads[i], 349u * line);
}

// Gray lines of 1700 bytes: 500 lines are less than a READ, so an image
// holds 1048576 / 1700 + 100 = 716 lines.
TEST(BrenikScanSequence, ImagesAreLargerThanTheReadBuffer) {
    CoreRoots roots;
    StageRig rig(300, 6800, 2);
    CKezMsgQueue queue;
    CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
    Kez::tagIMAGEINFO info{};
    stage.make_imageinfo(info);
    EXPECT_EQ(info.lSync, 1700);
    EXPECT_EQ(info.lHeight, 716);
}

// A page ending with a full READ: the image in progress keeps the bytes
// left over (whole lines) and answers 5 with ILI; a page that ends at its
// first half line gives an image of no lines, never one of zeros.
TEST(BrenikScanSequence, PageEndsKeepOnlyWhatArrived) {
    CoreRoots roots;
    StageRig rig(600, 6000, 2);  // 3000-byte lines, 1500000-byte images
    rig.page(1500 + 2 * 1047000);
    CKezMsgQueue queue;
    CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
    StageRig::Got first = rig.next(stage);
    EXPECT_EQ(first.result, 0);
    ASSERT_NE(first.img, nullptr);
    EXPECT_EQ(first.img->info().lHeight, 500);
    StageRig::Got second = rig.next(stage);
    EXPECT_EQ(second.result, 5);
    EXPECT_TRUE(second.sense.ili);
    ASSERT_NE(second.img, nullptr);
    EXPECT_EQ(second.img->info().lHeight, 198) << "595500 bytes were over, 198 whole lines";
    // The next page: nothing more comes.
    StageRig::Got empty = rig.next(stage);
    EXPECT_EQ(empty.result, 5);
    EXPECT_TRUE(empty.sense.ili);
    ASSERT_NE(empty.img, nullptr);
    EXPECT_EQ(empty.img->info().lHeight, 0);
    EXPECT_EQ(empty.img->info().tImageSize, 0u);
    EXPECT_EQ(rig.device.reads.back(), 1500u) << "a new page starts with half a line";
}

// Images are made in recycled page buffers without clearing them: a page
// that ends short after a whole one hands on its own bytes only, read
// straight into the image and through the read buffer, in whole lines,
// nothing of the earlier page whose buffer it took over.
TEST(BrenikScanSequence, ARecycledImageHoldsOnlyItsOwnPage) {
    CoreRoots roots;
    StageRig rig(600, 6000, 2);  // 3000-byte lines, 1500000-byte images, 1047000-byte READs
    rig.page(1234 * 3000);
    CKezMsgQueue queue;
    CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(rig.next(stage).img, nullptr) << i;  // each let go before the next
    Bytes second(400 * 3000 + 1700);
    for (std::size_t i = 0; i < second.size(); ++i) second[i] = static_cast<unsigned char>(255 - i % 253);
    rig.device.page = second;
    rig.device.at = 0;
    StageRig::Got g = rig.next(stage);
    EXPECT_EQ(g.result, 5);
    EXPECT_TRUE(g.sense.ili);
    ASSERT_NE(g.img, nullptr);
    const Kez::tagIMAGEINFO& d = g.img->info();
    ASSERT_EQ(d.lHeight, 400);
    ASSERT_EQ(d.tImageSize, 400u * 3000);
    const auto* b = static_cast<const unsigned char*>(d.lpImage);
    EXPECT_TRUE(Bytes(b, b + d.tImageSize) == Bytes(second.begin(), second.begin() + 400 * 3000));
}

// A residue outside the READ is logged and clamped: -1 counts the whole
// buffer as sent, twice the buffer none of it; the image never claims
// more than its buffer, and whole lines only.
TEST(BrenikScanSequence, ResiduesOutsideTheReadAreClamped) {
    const struct Case {
        long residue;
        long height;  // of the page's third image
    } cases[] = {{-1, (142500 + 1047000) / 3000}, {2 * 1047000, 142500 / 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.residue);
        CoreRoots roots;
        VsEnableLog(1);
        StageRig rig(600, 6000, 2);
        rig.page(1234 * 3000);
        rig.device.residueOverride = c.residue;
        CKezMsgQueue queue;
        CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(rig.next(stage).result, 0);
        StageRig::Got last = rig.next(stage);
        EXPECT_EQ(last.result, 5);
        ASSERT_NE(last.img, nullptr);
        const Kez::tagIMAGEINFO& d = last.img->info();
        EXPECT_EQ(d.lHeight, c.height);
        EXPECT_EQ(d.tImageSize, static_cast<std::uint64_t>(d.lHeight * d.lSync));
        EXPECT_NE(roots.mainLog().find("residue " + std::to_string(c.residue) + " outside"), std::string::npos);
    }
}

// Planar colour (1000-pixel planes, 3000-byte lines): when the last READ
// brings more than the image holds, the rest is appended in whole lines of
// three planes, so the page keeps exactly its whole lines.
TEST(BrenikScanSequence, TheLastTransfersRestIsAppendedInWholeLines) {
    CoreRoots roots;
    StageRig rig(600, 2000, 5);
    const std::size_t bytes = 500 + 2 * 1048000 + 903500 + 2 * 3000 + 1234;
    rig.page(bytes);
    CKezMsgQueue queue;
    CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
    StageRig::Got first = rig.next(stage);
    ASSERT_EQ(first.result, 0);
    StageRig::Got second = rig.next(stage);
    EXPECT_EQ(second.result, 5);
    ASSERT_NE(second.img, nullptr);
    const Kez::tagIMAGEINFO& d = second.img->info();
    EXPECT_EQ(d.lSync, 1000);
    EXPECT_EQ(d.lHeight, 502);
    Bytes joined(static_cast<const unsigned char*>(first.img->info().lpImage),
                 static_cast<const unsigned char*>(first.img->info().lpImage) + first.img->info().tImageSize);
    joined.insert(joined.end(), static_cast<const unsigned char*>(d.lpImage),
                  static_cast<const unsigned char*>(d.lpImage) + d.tImageSize);
    EXPECT_TRUE(joined == Bytes(rig.device.page.begin(), rig.device.page.begin() + 1002 * 3000));
}

// A READ failing without ILI ends the page with the scanner's sense and no
// image; a raw line of no bytes, or one longer than a READ, is refused as
// out of memory before any READ.
TEST(BrenikScanSequence, FailuresAndBadLines) {
    {
        CoreRoots roots;
        StageRig rig(600, 6000, 2);
        rig.page(3000 * 1000);
        rig.device.failNext = true;
        CKezMsgQueue queue;
        CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
        StageRig::Got g = rig.next(stage);
        EXPECT_EQ(g.result, 5);
        EXPECT_EQ(g.img, nullptr);
        EXPECT_EQ(g.sense, (Sense{3, 0x80, 0, false, 0}));
    }
    for (const long widthMud : {0L, 2 * 1048576L + 4}) {  // gray 600 dpi: 0 and 1048578 bytes
        SCOPED_TRACE(widthMud);
        CoreRoots roots;
        StageRig rig(600, widthMud, 2);
        rig.page(3000);
        CKezMsgQueue queue;
        CScanSequenceBrenik stage(queue, &rig.driver, nullptr);
        StageRig::Got g = rig.next(stage);
        EXPECT_EQ(g.result, 5);
        EXPECT_EQ(g.img, nullptr);
        EXPECT_EQ(g.sense, (Sense{5, 0x55, 0, false, 0}));
        EXPECT_TRUE(rig.device.reads.empty());
    }
}

// The wireless stage reserves the unit for its batch and releases only
// what it reserved.
TEST(BrenikScanSequence, WirelessStageReservesTheUnit) {
    CoreRoots roots;
    Probed p("wireless 1\n");
    ASSERT_EQ(p.probe(), 0);
    CKezMsgQueue queue;
    {
        CScanSequenceBrenikNet stage(queue, &p.driver, nullptr);
        stage.unlock();
        EXPECT_EQ(p.count(0x17), 0);
        EXPECT_TRUE(stage.lock());
        stage.unlock();
    }
    EXPECT_EQ(p.count(0x16), 1);
    EXPECT_EQ(p.count(0x17), 1);
}

}  // namespace
