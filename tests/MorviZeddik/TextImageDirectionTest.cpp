// The text-direction stage: its calls of the recognition library, their
// order and the mapping of the library's codes, over a scripted stand-in;
// then the real library on a real printed page turned by each right angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Kez/KezLogger.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"
#include "support/FakeRecognition.h"
#include "support/RealPages.h"
#include "support/TempRoots.h"

using namespace Kez::Morvi;
using Page = Kez::Morvi::CImg;
using KezTest::FakeRecognition;

namespace {

// The first value is the record's size, which setInfo checks: 24 is accepted, 16 is refused.
// Language 0 passes setInfo but makes IP refuse the page, so the default has to be non-zero.
tagTEXTIMAGEDIRECTIONINFO record(std::uint32_t language = 3) { return {24, language, 0, 77}; }

// Runs the stage on `img` with logging on; the log's lines come back in `log`.
tagRTN runLogged(CTextImageDirection& stage, Page& img, tagTEXTIMAGEDIRECTIONINFO rec, std::string& log) {
    // Declared first so that the temporary directories outlast both the logger and the reading of
    // the log.
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    // IP runs only after setInfo has accepted the record, so the result is the first failure of
    // the two. `rec` is a local copy that lives until the return, which keeps its address good for
    // both calls.
    tagRTN r = stage.setInfo(img, &rec);
    if (r == RTN_OK) r = stage.IP(img);
    // No early return stands before this, so the global logger is released on failures too, and
    // before its file is read.
    Kez::KezLogger::releaseGlobalLogger();
    log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    return r;
}

Page grayPage(std::int64_t width, std::int64_t height) {
    Page img;
    // An ASSERT cannot be used in a function that returns a value, so a failed creation is
    // reported here and the caller still gets the page. The pixels are not filled in.
    EXPECT_TRUE(img.createImg(width, height, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    return img;
}

// The calls that come before any detection. A failing exmodeset leaves just the first of them.
const std::vector<std::string> kOpen = {"exmodeset 1 3 0", "exopen - 6 0"};

// Takes `a` by value, so kOpen stays unchanged. A bare braced list cannot be an operand of +,
// hence the spelled-out vectors in the table below.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The library's answers per call, and what the stage makes of them.
TEST(TextImageDirection, LibraryCodesAndCallOrder) {
    struct Case {
        const char* what;
        // Codes are handed out one per call of the named function, and a call with none left
        // succeeds: {-5} for spdetect fails the first attempt and lets the retry through.
        std::vector<std::pair<std::string, std::vector<int>>> program;
        tagRTN result;
        // Compared only when the result is RTN_OK; the 0 in the failing rows is a filler.
        std::int32_t direction;
        std::vector<std::string> calls;
        int logLines;
    };
    // The first attempt and the retry are recorded with different arguments, so the call list also
    // shows which of them ran.
    const std::vector<std::string> detectOnce = {"spdetect zero"};
    const std::vector<std::string> detectTwice = {"spdetect zero", "spdetect -"};
    // Codes -1002, -1902 and -1904 become RTN_NOMEM, -5 and -8 become RTN_PAR. A positive code
    // from spdetect still causes the retry, yet ends as RTN_OK with direction 0. Once exopen has
    // succeeded, exclose follows even when both detections fail; after a failed exopen it is not
    // called. A bad exclose is logged but does not spoil the direction already found.
    const Case cases[] = {
        {"success", {}, RTN_OK, 270, kOpen + detectOnce + std::vector<std::string>{"exclose 0"}, 0},
        {"retry succeeds, nothing logged", {{"spdetect", {-5}}}, RTN_OK, 270,
         kOpen + detectTwice + std::vector<std::string>{"exclose 0"}, 0},
        {"both fail", {{"spdetect", {-5, -8}}}, RTN_PAR, 0, kOpen + detectTwice + std::vector<std::string>{"exclose 0"},
         2},
        {"both fail out of memory", {{"spdetect", {-1904, -1904}}}, RTN_NOMEM, 0,
         kOpen + detectTwice + std::vector<std::string>{"exclose 0"}, 2},
        {"a warning is success", {{"spdetect", {3, 3}}}, RTN_OK, 0,
         kOpen + detectTwice + std::vector<std::string>{"exclose 0"}, 2},
        {"exopen out of memory", {{"exopen", {-1002}}}, RTN_NOMEM, 0, kOpen, 1},
        {"exopen fails", {{"exopen", {-5}}}, RTN_PAR, 0, kOpen, 1},
        {"exmodeset out of memory", {{"exmodeset", {-1902}}}, RTN_NOMEM, 0, {"exmodeset 1 3 0"}, 1},
        {"close warns", {{"exclose", {1}}}, RTN_OK, 270, kOpen + detectOnce + std::vector<std::string>{"exclose 0"}, 1},
        {"close fails after a detection", {{"exclose", {-5}}}, RTN_OK, 270,
         kOpen + detectOnce + std::vector<std::string>{"exclose 0"}, 1},
    };
    for (const Case& c : cases) {
        // A new fake per case, so neither programmed codes nor recorded calls carry over to the
        // next row.
        FakeRecognition fake(270);
        for (const auto& [call, codes] : c.program) fake.program(call, codes);
        // A null data path causes no changepath call, which is why no expected list begins with
        // one.
        CTextImageDirection stage(nullptr);
        Page img = grayPage(40, 30);
        std::string log;
        EXPECT_EQ(runLogged(stage, img, record(), log), c.result) << c.what;
        if (c.result == RTN_OK) { EXPECT_EQ(stage.direction(), c.direction) << c.what; }
        EXPECT_EQ(fake.calls(), c.calls) << c.what;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logLines) << c.what << "\n" << log;
    }
}

TEST(TextImageDirection, LanguageZeroAndBadRecordsCallNothing) {
    FakeRecognition fake;
    Page img = grayPage(8, 8);
    CTextImageDirection stage("");
    tagTEXTIMAGEDIRECTIONINFO none = record(0);
    // Language 0 is accepted here and refused only by IP, before the library is opened.
    ASSERT_EQ(stage.setInfo(img, &none), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_PAR);
    tagTEXTIMAGEDIRECTIONINFO wrong = record();
    wrong.ulSize = 16;
    EXPECT_EQ(stage.setInfo(img, &wrong), RTN_PAR);
    EXPECT_EQ(stage.setInfo(img, nullptr), RTN_PAR);
    EXPECT_TRUE(fake.calls().empty());
}

TEST(TextImageDirection, DataPathGoesToTheLibraryAndIsLogged) {
    FakeRecognition fake;
    fake.program("changepath", {-7});
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    // The stage calls changepath from its constructor, so the logger must exist before the stage
    // does; runLogged, which takes a finished stage, would miss this line.
    Kez::KezLogger::createGlobalLogger("Morvi.log");
    CTextImageDirection stage("/opt/ocr/data");
    Kez::KezLogger::releaseGlobalLogger();
    EXPECT_EQ(fake.calls(), std::vector<std::string>{"changepath /opt/ocr/data"});
    EXPECT_EQ(KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log"),
              "CTextImageDirection::setOcrPath VELC_changepath return -7\n");
}

// What the library is shown, and the pages it is never shown.
TEST(TextImageDirection, PagesAsTheLibrarySeesThem) {
    struct Case {
        const char* what;
        std::int64_t width, height, bps, spp;
        std::uint64_t order;
        std::int64_t cut;  // bytes taken off the buffer's stated size
        std::int32_t kind, seenWidth, seenHeight;  // kind 0: refused before any call
    };
    // Each side is limited to 10200 on its own: 12000 x 9000 is shown as 10200 x 9000, and 5 x
    // 12000 as 5 x 10200. In the last row a buffer stated one byte too short is enough for a
    // refusal.
    const Case cases[] = {
        {"1-bit, wider and taller than the library reads", 12000, 9000, 1, 1, Kez::PIXEL_ORDER, 0, VEL_KIND_BINARY,
         10200, 9000},
        {"gray, too tall", 5, 12000, 8, 1, Kez::PIXEL_ORDER, 0, VEL_KIND_GRAY, 5, 10200},
        {"colour in pixel order", 7, 3, 8, 3, Kez::PIXEL_ORDER, 0, VEL_KIND_RGB, 7, 3},
        {"colour in line order", 7, 3, 8, 3, Kez::LINE_ORDER, 0, 0, 0, 0},
        {"16-bit gray", 7, 3, 16, 1, Kez::PIXEL_ORDER, 0, 0, 0, 0},
        {"rows beyond the buffer", 7, 3, 8, 1, Kez::PIXEL_ORDER, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        FakeRecognition fake(90);
        Page img;
        ASSERT_TRUE(img.createImg(c.width, c.height, c.bps, c.spp, c.order, 300, 200)) << c.what;
        // Only the stated size shrinks, the allocation stays as createImg made it. The size is put
        // back right after IP, before any check can leave the loop body.
        static_cast<Kez::tagIMAGEINFO*>(img)->tImageSize -= static_cast<std::uint64_t>(c.cut);
        CTextImageDirection stage(nullptr);
        tagTEXTIMAGEDIRECTIONINFO rec = record();
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        const tagRTN r = stage.IP(img);
        static_cast<Kez::tagIMAGEINFO*>(img)->tImageSize += static_cast<std::uint64_t>(c.cut);
        if (c.kind == 0) {
            EXPECT_EQ(r, RTN_PAR) << c.what;
            EXPECT_TRUE(fake.calls().empty()) << c.what;
            continue;
        }
        EXPECT_EQ(r, RTN_OK) << c.what;
        EXPECT_EQ(stage.direction(), 90) << c.what;
        const VELIMAGE& seen = fake.page();
        // The library gets the page's own pixels, not a copy. Limiting a side therefore changes
        // just lWidth or lHeight, while lSync must remain that of the full page for the rows to be
        // found.
        EXPECT_EQ(seen.pImage, img.info().lpImage) << c.what;
        EXPECT_EQ(seen.lKind, c.kind) << c.what;
        EXPECT_EQ(seen.lWidth, c.seenWidth) << c.what;
        EXPECT_EQ(seen.lHeight, c.seenHeight) << c.what;
        EXPECT_EQ(seen.lSync, img.info().lSync) << c.what;
        // The two resolutions differ so that swapping them would show.
        EXPECT_EQ(seen.lXResolution, 300) << c.what;
        EXPECT_EQ(seen.lYResolution, 200) << c.what;
        EXPECT_EQ(seen.lReserved, 0) << c.what;
    }
}

// The real library on a printed page turned clockwise by each right angle:
// the stage reports the turn, and the driver's turn back (360 - direction)
// sets the text upright again.
TEST(TextImageDirection, RealPageTurnedByEachRightAngle) {
    if (KezTest::realPagesDir().empty()) GTEST_SKIP() << "the shared real pages are not there";
    // The top part of the page is text enough, and quicker to turn.
    Kez::Morvi::CImgFile page;
    std::string why;
    ASSERT_TRUE(KezTest::loadRealBinaryTop(KezTest::kRealPages[0], 1400, page, why)) << why;
    for (const int turn : {0, 90, 180, 270}) {
        // Each turn starts from a fresh copy of the upright page, so turns do not add up.
        Page img(page);
        // For 0 the left side is already true and rotate is not called.
        ASSERT_TRUE(turn == 0 || CRotate90x::rotate(img, turn));
        // No FakeRecognition is alive in this test, so the real library answers.
        CTextImageDirection stage(nullptr);
        tagTEXTIMAGEDIRECTIONINFO rec = record();
        ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK) << turn;
        EXPECT_EQ(stage.direction(), turn);
    }
}

TEST(TextImageDirection, RealLibraryLeavesABlankPageAsItIs) {
    Page img = grayPage(1200, 1600);
    // Fills the whole buffer with white for 8-bit gray, as grayPage leaves the content unset.
    std::memset(img.info().lpImage, 0xFF, img.info().tImageSize);
    CTextImageDirection stage(nullptr);
    tagTEXTIMAGEDIRECTIONINFO rec = record();
    ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
    EXPECT_EQ(stage.IP(img), RTN_OK);
    // No text is still a success, and direction 0 means the page needs no turning.
    EXPECT_EQ(stage.direction(), 0);
}
