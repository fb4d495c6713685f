// Conditions and capabilities as TWAIN applications read them, through the
// test host over the simulated Halvo, headless and without a display (so
// nobody can answer an alert): a jam, a double feed or an open cover fails
// the call that meets it (or the image information after MSG_ENDXFER met
// it) with its condition, and the application's MSG_ENDXFER or MSG_RESET
// then ends the batch; CAP_FEEDERLOADED follows the feeder; MSG_QUERYSUPPORT
// names each capability's operations; CAP_SUPPORTEDCAPS answers its list to
// every read; resolutions follow ICAP_UNITS; thresholds read back as set; a
// background host's empty feeder never loops.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Halvo/Core/Base/Twain.h"
#include "SessionFixture.h"
#include "TwainHost/Host.h"
#include "support/ToolRun.h"
#include "support/Watchdog.h"

using Kez::TwainHost::Host;
using Kez::TwainHost::ScannedImage;
using Kez::TwainHost::ScanSettings;
using KezTest::Answer;
using KezTest::Ask;
using KezTest::Count;
using KezTest::Fix;
using KezTest::ScanAll;
using KezTest::U16;
using KezTest::NoDisplaySession;
using KezTest::U32;

namespace {

// The TWAIN conditions of the feeder's faults.
constexpr TW_UINT16 kPaperJam = 20, kPaperDoubleFeed = 21, kInterlock = 24;

TW_UINT32 Fix32Bits(double value) {
    const auto v = static_cast<std::int32_t>(value * 65536.0 + 0.5);
    TW_FIX32 f{static_cast<TW_INT16>(v >> 16), static_cast<TW_UINT16>(v & 0xFFFF)};
    TW_UINT32 bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}


}  // namespace

// A sheet's fault that nobody can answer: the sheets before it are handed
// over, the call that meets the fault (or, after MSG_ENDXFER met it, the
// next image information) fails with its condition, the application's
// MSG_ENDXFER then ends the batch, the error stream names the sheet, and
// the next batch scans.
TEST_F(NoDisplaySession, AFeederFaultNobodyAnswersFailsWithItsCondition) {
    struct Case {
        const char* fault;
        TW_UINT16 condition;
        bool duplex;
        int sheet;  // the sheet that meets it
    };
    // Sheet 2's fault is met by MSG_ENDXFER and told by the next
    // DAT_IMAGEINFO, sheet 1's by the first memory transfer.
    const Case cases[] = {
        {"jam", kPaperJam, false, 2},
        {"double_feed", kPaperDoubleFeed, false, 2},
        {"cover_open", kInterlock, false, 2},
        {"jam", kPaperJam, true, 2},
        {"double_feed", kPaperDoubleFeed, true, 2},
        {"jam", kPaperJam, false, 1},
        {"cover_open", kInterlock, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.duplex ? " duplex" : " simplex") + " sheet " + std::to_string(c.sheet));
        KezTest::Watchdog watchdog(std::chrono::seconds(120));
        Scenario(std::string("page interleaved\nsheets 4\nprinted 1\n") + c.fault + " " +
                 std::to_string(c.sheet) + "\n");
        Open();
        ScanSettings settings;
        settings.duplex = c.duplex;
        settings.resolution = 100;
        std::vector<ScannedImage> images;
        std::string error;
        testing::internal::CaptureStderr();
        const bool ok = host.Scan(settings, [&](const ScannedImage& image) {
            images.push_back(image);
            return true;
        }, &error);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << "the batch ended as if complete";
        std::printf("%s%s, sheet %d: %s\n", c.fault, c.duplex ? " (duplex)" : "", c.sheet, error.c_str());
        EXPECT_EQ(host.LastCondition(), c.condition) << error << "\n" << said;
        EXPECT_EQ(images.size(), (c.sheet - 1u) * (c.duplex ? 2u : 1u)) << "the sheets before it";
        EXPECT_EQ(Count(said, "[alert]"), 1u) << said;
        EXPECT_NE(said.find("[fault] sheet " + std::to_string(c.sheet) + ":"), std::string::npos) << said;

        // The source is back in state 5 (the host disabled it) and scans again.
        EXPECT_FALSE(ScanAll(host, settings).empty());
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}

// A jam met while MSG_ENDXFER prepares the next sheet: MSG_ENDXFER succeeds
// with its count, the next DAT_IMAGEINFO fails with TWCC_PAPERJAM, and the
// application's MSG_ENDXFER or MSG_RESET after it answers Count 0 and
// leaves the source enabled.
TEST_F(NoDisplaySession, AJamMetByMSG_ENDXFERIsToldByTheNextImageInformation) {
    for (const TW_UINT16 ending : {MSG_ENDXFER, MSG_RESET}) {
        SCOPED_TRACE(ending == MSG_ENDXFER ? "MSG_ENDXFER" : "MSG_RESET");
        KezTest::Watchdog watchdog(std::chrono::seconds(60));
        Scenario("page interleaved\nsheets 3\nprinted 1\njam 2\n");
        Open();
        ASSERT_EQ(host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Bits(100)), TWRC_SUCCESS);
        EnableHeadless(false);
        TW_IMAGEINFO info{};
        ASSERT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_SUCCESS);
        std::vector<std::uint8_t> page(64 << 20);
        TW_IMAGEMEMXFER xfer{};
        xfer.Memory = {0x04 | 0x08, static_cast<TW_UINT32>(page.size()), page.data()};
        ASSERT_EQ(Send(DAT_IMAGEMEMXFER, MSG_GET, &xfer, DG_IMAGE), TWRC_XFERDONE);
        testing::internal::CaptureStderr();
        TW_PENDINGXFERS pending{};
        EXPECT_EQ(Send(DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        EXPECT_NE(pending.Count, 0) << "the application asks for the next image";
        EXPECT_EQ(host.Status(), TWCC_SUCCESS) << "the condition waits for the image triplet";
        EXPECT_EQ(Send(DAT_IMAGEINFO, MSG_GET, &info, DG_IMAGE), TWRC_FAILURE);
        EXPECT_EQ(host.Status(), TWCC_PAPERJAM);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("[fault] sheet 2: paper jam"), std::string::npos) << said;
        pending = {};
        pending.Count = 7;
        EXPECT_EQ(Send(DAT_PENDINGXFERS, ending, &pending), TWRC_SUCCESS);
        EXPECT_EQ(pending.Count, 0);
        TW_USERINTERFACE ui{0, 0, nullptr};
        EXPECT_EQ(Send(DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS) << "back in state 5";
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}

// CAP_FEEDERLOADED outside a batch is the scanner's document-ready status,
// beside CAP_PAPERDETECTABLE, which says the scanner can tell.
TEST_F(NoDisplaySession, FeederLoadedSaysWhetherTheFeederHoldsPaper) {
    struct Case {
        const char* scenario;
        std::uint32_t loaded;
    };
    const Case cases[] = {{"page interleaved\nsheets 0\n", 0}, {"page interleaved\nsheets 2\n", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        Scenario(c.scenario);
        Open();
        for (const TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT}) {
            const Answer loaded = Ask(host, CAP_FEEDERLOADED, msg);
            EXPECT_EQ(loaded.conType, TWON_ONEVALUE);
            EXPECT_EQ(U16(loaded.bytes, 0), TWTY_BOOL);
            EXPECT_EQ(U16(loaded.bytes, 2), c.loaded) << "message " << msg;
        }
        EXPECT_EQ(U16(Ask(host, CAP_PAPERDETECTABLE).bytes, 2), 1u);
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}

// MSG_QUERYSUPPORT answers each listed capability with its operations, and
// each operation it names works in state 4; MSG_SET is named unless the
// capability is read-only, and then refused.
TEST_F(NoDisplaySession, QuerySupportNamesTheOperationsEachCapabilityTakes) {
    Open();
    const Answer listed = Ask(host, CAP_SUPPORTEDCAPS);
    ASSERT_EQ(listed.conType, TWON_ARRAY);
    const std::uint32_t count = U32(listed.bytes, 2);
    ASSERT_GE(count, 39u);
    const TW_INT32 always = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT | TWQC_RESET;
    std::size_t settable = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const TW_UINT16 id = U16(listed.bytes, 6 + 2 * i);
        SCOPED_TRACE("capability 0x" + [&] {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", id);
            return std::string(hex);
        }());
        const Answer query = Ask(host, id, MSG_QUERYSUPPORT);
        ASSERT_EQ(query.conType, TWON_ONEVALUE);
        ASSERT_EQ(U16(query.bytes, 0), TWTY_INT32);
        const auto flags = static_cast<TW_INT32>(U32(query.bytes, 2));
        EXPECT_EQ(flags & always, always);
        EXPECT_EQ(flags & ~(always | TWQC_SET), 0);
        const Answer current = Ask(host, id, MSG_GETCURRENT);
        Ask(host, id, MSG_GET);
        Ask(host, id, MSG_GETDEFAULT);
        Ask(host, id, MSG_RESET);
        // The value read before the reset, set again.
        TW_HANDLE handle = nullptr;
        if (!current.bytes.empty()) {
            handle = ::malloc(current.bytes.size());
            std::memcpy(handle, current.bytes.data(), current.bytes.size());
        }
        TW_CAPABILITY set{id, current.conType, handle};
        const TW_UINT16 rc = host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &set);
        ::free(handle);
        if (flags & TWQC_SET) {
            ++settable;
            EXPECT_EQ(rc, TWRC_SUCCESS) << host.Status();
        } else {
            EXPECT_EQ(rc, TWRC_FAILURE);
            EXPECT_EQ(host.Status(), TWCC_CAPBADOPERATION);
        }
    }
    EXPECT_GT(settable, 0u);
    EXPECT_LT(settable, count);
    // A capability the source does not have.
    TW_CAPABILITY unknown{0x10FE, 0, nullptr};
    EXPECT_EQ(host.Send(DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, &unknown), TWRC_FAILURE);
    EXPECT_EQ(host.Status(), TWCC_CAPUNSUPPORTED);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// CAP_SUPPORTEDCAPS answers its list to every message that reads it.
TEST_F(NoDisplaySession, SupportedCapsAnswersItsListToEveryRead) {
    Open();
    const Answer all = Ask(host, CAP_SUPPORTEDCAPS, MSG_GET);
    ASSERT_EQ(all.conType, TWON_ARRAY);
    ASSERT_GE(U32(all.bytes, 2), 39u);
    for (const TW_UINT16 msg : {MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET}) {
        const Answer answer = Ask(host, CAP_SUPPORTEDCAPS, msg);
        EXPECT_EQ(answer.conType, TWON_ARRAY) << "message " << msg;
        EXPECT_TRUE(answer.bytes == all.bytes) << "message " << msg;
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// Resolutions, the native ones too, speak ICAP_UNITS: pixels per
// centimetre in centimetres, dots per inch in inches and pixels; the page
// scanned is the same.
TEST_F(NoDisplaySession, ResolutionsAreInTheUnitsSet) {
    struct Case {
        TW_UINT16 units;
        double set;     // the resolution set, in the unit
        double listed;  // 100 dpi in the unit
    };
    const Case cases[] = {
        {TWUN_INCHES, 300, 100},
        {TWUN_CENTIMETERS, 118.11, 39.37},
        {TWUN_PIXELS, 300, 100},
    };
    Scenario("page interleaved\nsheets 3\nprinted 1\n");
    TW_IMAGEINFO reference{};
    for (const Case& c : cases) {
        SCOPED_TRACE("units " + std::to_string(c.units));
        Open();
        ASSERT_EQ(host.SetOneValue(ICAP_UNITS, TWTY_UINT16, c.units), TWRC_SUCCESS);
        const Answer list = Ask(host, ICAP_XRESOLUTION);
        ASSERT_EQ(list.conType, TWON_ENUMERATION);
        ASSERT_EQ(U16(list.bytes, 0), TWTY_FIX32);
        EXPECT_NEAR(Fix(U32(list.bytes, 14)), c.listed, 0.01) << "the first listed";
        // The scanner's own resolutions (300 and 600 dpi) alike.
        for (const TW_UINT16 id : {ICAP_XNATIVERESOLUTION, ICAP_YNATIVERESOLUTION}) {
            const Answer native = Ask(host, id);
            ASSERT_EQ(native.conType, TWON_ENUMERATION);
            EXPECT_NEAR(Fix(U32(native.bytes, 14)), 3 * c.listed, 0.01) << "native " << id;
            EXPECT_NEAR(Fix(U32(Ask(host, id, MSG_GETCURRENT).bytes, 2)), 3 * c.listed, 0.01) << "native " << id;
        }
        ASSERT_EQ(host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Bits(c.set)), TWRC_SUCCESS) << host.Status();
        for (const TW_UINT16 id : {ICAP_XRESOLUTION, ICAP_YRESOLUTION})
            EXPECT_NEAR(Fix(U32(Ask(host, id, MSG_GETCURRENT).bytes, 2)), c.set, 0.01);
        // A value that names no listed resolution is refused.
        EXPECT_EQ(host.SetOneValue(ICAP_XRESOLUTION, TWTY_FIX32, Fix32Bits(c.set + 7)), TWRC_FAILURE);
        EXPECT_EQ(host.Status(), TWCC_BADVALUE);

        ScanSettings settings;
        settings.negotiate = false;  // the resolution set above
        std::vector<ScannedImage> images;
        std::string error;
        ASSERT_TRUE(host.Scan(settings, [&](const ScannedImage& image) {
            images.push_back(image);
            return false;  // one image (then MSG_RESET)
        }, &error)) << error;
        ASSERT_EQ(images.size(), 1u);
        EXPECT_NEAR(Fix(images[0].info.XResolution), c.set, 0.01);
        EXPECT_NEAR(Fix(images[0].info.YResolution), c.set, 0.01);
        if (reference.ImageWidth == 0) reference = images[0].info;
        EXPECT_EQ(images[0].info.ImageWidth, reference.ImageWidth) << "300 dpi pages";
        EXPECT_EQ(images[0].info.ImageLength, reference.ImageLength);
        ASSERT_EQ(host.SetOneValue(ICAP_UNITS, TWTY_UINT16, TWUN_INCHES), TWRC_SUCCESS);  // for the next session
        EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    }
}

// A black-and-white threshold reads back as it was set, and moves the
// brightness it stands for (the top one to the brightness range's end).
TEST_F(NoDisplaySession, ThresholdsReadBackAsSet) {
    struct Case {
        double threshold;
        double brightness;  // the brightness it sets
    };
    const Case cases[] = {{0, -1000}, {60, -529}, {128, 4}, {200, 569}, {255, 1000}};
    Open();
    ASSERT_EQ(host.SetOneValue(ICAP_PIXELTYPE, TWTY_UINT16, 0), TWRC_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE("threshold " + std::to_string(c.threshold));
        ASSERT_EQ(host.SetOneValue(ICAP_THRESHOLD, TWTY_FIX32, Fix32Bits(c.threshold)), TWRC_SUCCESS)
            << host.Status();
        EXPECT_NEAR(Fix(U32(Ask(host, ICAP_THRESHOLD, MSG_GETCURRENT).bytes, 2)), c.threshold, 0.001);
        EXPECT_NEAR(Fix(U32(Ask(host, ICAP_THRESHOLD, MSG_GET).bytes, 18)), c.threshold, 0.001)
            << "the range's current";
        EXPECT_NEAR(Fix(U32(Ask(host, ICAP_BRIGHTNESS, MSG_GETCURRENT).bytes, 2)), c.brightness, 0.001);
    }
    // Outside the range: refused, the threshold as it was.
    EXPECT_EQ(host.SetOneValue(ICAP_THRESHOLD, TWTY_FIX32, Fix32Bits(256)), TWRC_FAILURE);
    EXPECT_EQ(host.Status(), TWCC_BADVALUE);
    EXPECT_NEAR(Fix(U32(Ask(host, ICAP_THRESHOLD, MSG_GETCURRENT).bytes, 2)), 255, 0.001);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A host that runs in the background with nobody to answer its alerts:
// the empty feeder's no-page notification answers Cancel, and the transfer
// ends with TWRC_CANCEL rather than trying the empty feeder for ever.
TEST_F(NoDisplaySession, ABackgroundHostWithAnEmptyFeederEndsAtOnce) {
    KezTest::Watchdog watchdog(std::chrono::seconds(120));
    Scenario("page interleaved\nsheets 0\n");
    // The host program inside an application bundle that says it runs in the background.
    const std::string contents = folder + "/Background.app/Contents";
    std::filesystem::create_directories(contents + "/Linux");
    std::ofstream(contents + "/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>test.kez.background</string>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>background_host</string>\n"
           "\t<key>LSBackgroundOnly</key>\n\t<true/>\n</dict>\n</plist>\n";
    const std::string program = contents + "/Linux/background_host";
    std::filesystem::copy_file(OWN_ALERT_HOST, program);
    const KezTest::ToolRun run = KezTest::runTool(folder, "timeout", {"60", program, KezTest::kSessionExecutable,
                                                                     "Kez test host"});
    ASSERT_EQ(run.status, 0) << "124: the host hung\n" << run.err.substr(0, 2000);
    EXPECT_EQ(Count(run.err, "[notification]"), 1u) << run.err.substr(0, 2000);
    EXPECT_EQ(Count(run.err, "[alert]"), 0u) << run.err.substr(0, 2000);
    EXPECT_NE(run.out.find("transfer: " + std::to_string(TWRC_CANCEL) + "\n"), std::string::npos) << run.out;
}
