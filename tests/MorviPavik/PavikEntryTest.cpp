// The Pavik entry points: the static filter and handles on the Pavik
// requests, the light adjustment, and the collection's line routines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Kez/KezLogger.h"
#include "MorviPavik/CollectArray.h"
#include "MorviPavik/Morvi.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/Shading.h"
#include "MorviZeddik/ModelProfiles.h"
#include "PavikRequest.h"
#include "support/ImageFixture.h"
#include "support/TempRoots.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Pavik;

using KezPavikTest::grayPage;
using KezPavikTest::Request;

TEST(PavikEntry, NullAndWrongRequestsAreRefusedAndTouchNothing) {
    KezTest::ScopedModelProfile profile(pavikProfile());
    CImg in = grayPage(16, 4), out, back;
    EXPECT_EQ(FilterSimplex(out, in, nullptr), RTN_PAR);
    EXPECT_EQ(FilterDuplex(out, back, in, nullptr), RTN_PAR);
    EXPECT_EQ(NormalFilterSimplex(out, in, nullptr, true), RTN_PAR);
    void* handle = createMorvi();
    ASSERT_NE(handle, nullptr);
    Request req(in);
    for (std::uint64_t size : {448u, 455u, 457u, 703u}) {
        req.r.ulSize = size;
        EXPECT_EQ(FilterSimplex(out, in, &req.r), RTN_PAR) << size;
        EXPECT_EQ(FilterSimplex(handle, out, in, &req.r), RTN_PAR) << size;
        EXPECT_TRUE(out.isNull()) << size;
        EXPECT_FALSE(in.isNull()) << size;
    }
    deleteMorvi(handle);
    deleteMorvi(nullptr);
}

TEST(PavikEntry, StaticFilterAndHandleGiveTheSamePageAndOffsetStartsAtZero) {
    KezTest::ScopedModelProfile profile(pavikProfile());
    EXPECT_EQ(getOffset(600), 0);
    setOffset(2540);
    EXPECT_EQ(getOffset(300), 30);
    setOffset(0);
    const CImg page = grayPage(24, 6);
    CImg a = page, b = page, outA, outB;
    Request req(page);
    ASSERT_EQ(FilterSimplex(outA, a, &req.r), RTN_OK);
    void* handle = createMorvi();
    ASSERT_EQ(FilterSimplex(handle, outB, b, &req.r), RTN_OK);
    deleteMorvi(handle);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(KezTest::allBytes(outA), KezTest::allBytes(page));
    EXPECT_EQ(KezTest::allBytes(outA), KezTest::allBytes(outB));
}

TEST(PavikEntry, StaticFilterCallsFromTwoThreads) {
    KezTest::ScopedModelProfile profile(pavikProfile());
    const CImg page = grayPage(24, 6);
    auto work = [&page](bool useHandle) {
        for (int i = 0; i < 50; ++i) {
            CImg in = page, out;
            Request req(page);
            if (useHandle) {
                void* h = createMorvi();
                EXPECT_EQ(FilterSimplex(h, out, in, &req.r), RTN_OK);
                deleteMorvi(h);
            } else {
                EXPECT_EQ(FilterSimplex(out, in, &req.r), RTN_OK);
            }
            EXPECT_EQ(KezTest::allBytes(out), KezTest::allBytes(page));
        }
    };
    std::thread t1(work, false), t2(work, false), t3(work, true);
    t1.join();
    t2.join();
    t3.join();
}

// The Pavik filters share the process-wide logger by count: the static
// filter holds a share for the whole process, each handle one more while it
// lives, so handles made and deleted while another thread logs through the
// static filter never free the logger under it. Run under ThreadSanitizer
// too.
TEST(PavikEntry, HandlesComeAndGoWhileAnotherThreadLogsThroughTheStaticFilter) {
    KezTest::ScopedModelProfile profile(pavikProfile());
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    const int shares = Kez::KezLogger::globalLoggerShares();
    EXPECT_GE(shares, 1) << "the static filter holds a share";
    const CImg page = grayPage(16, 4);
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread writer([&] {
        while (!stop) {
            CImg in = page, out;
            Request req(page);
            EXPECT_EQ(FilterSimplex(out, in, &req.r), RTN_OK);
            if (Kez::KezLogger::isLogOn()) ++logged;
        }
    });
    // Handles, each running a page, until the writer has logged a while
    // with the logger on.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 100 || (logged < 30 && std::chrono::steady_clock::now() < until); ++i) {
        void* handle = createMorvi();
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(Kez::KezLogger::globalLoggerShares(), shares + 1);
        CImg in = page, out;
        Request req(page);
        EXPECT_EQ(FilterSimplex(handle, out, in, &req.r), RTN_OK);
        deleteMorvi(handle);
    }
    stop = true;
    writer.join();
    EXPECT_EQ(Kez::KezLogger::globalLoggerShares(), shares);
    EXPECT_TRUE(Kez::KezLogger::isLogOn()) << "deleting handles never frees the static filter's logger";
    Kez::KezLogger::releaseGlobalLogger();
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_NE(log.find("<FILTERSIMPLEXINFO>\n\t.ulSize                          456\n"), std::string::npos);
}

namespace {

// A raw duplex calibration scan as the Pavik sends it: 8-bit colour in
// pixel order, both sides side by side, every sample `level`.
CImg calibrationScan(std::uint8_t level) {
    CImg img;
    EXPECT_TRUE(img.createImg(2 * 40, 4, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    std::memset(img.info().lpImage, level, img.info().tImageSize);
    return img;
}

}  // namespace

// The light adjustment through the entry points of the static filter: the
// Pavik steps (offsets from 102, LED values 0, 8191, 200 on the family's
// calibration lines; an eighth step answers 4), and a side's finish that
// takes the platen colour from the white line alone, whatever the black.
TEST(PavikEntry, LightAdjustmentRunsThePavikStepsAndFinishesOnTheWhiteLine) {
    KezTest::ScopedModelProfile profile(pavikProfile());
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = 1;
    info.lXResolution = 300;
    info.ScanMode = 2;
    EXPECT_EQ(AdjustLightFirst(nullptr, 0), RTN_PAR);
    CImg scan = calibrationScan(20);
    EXPECT_EQ(AdjustLightNext(scan, nullptr), RTN_PAR);
    EXPECT_EQ(AdjustLightFirst(&info, 2), 1) << "mode 2 selects the second curve set";
    EXPECT_EQ(info.ScanInfo, 0xFFFF);
    EXPECT_EQ(Pavik::AdjustLightData_GetOffset(info, true), 102);
    EXPECT_EQ(Pavik::AdjustLightData_GetOffset(info, false), 102);

    const std::uint8_t levels[7] = {20, 240, 120, 160, 200, 200, 20};
    const std::uint16_t leds[3] = {0, 8191, 200};
    for (int step = 0; step < 7; ++step) {
        CImg s = calibrationScan(levels[step]);
        ASSERT_EQ(AdjustLightNext(s, &info), RTN_OK) << step;
        if (step < 3) {
            EXPECT_EQ(info.FrontAdjustInfo.RedLED, leds[step]) << step;
            EXPECT_EQ(info.BackAdjustInfo.BlueLED, leds[step]) << step;
        }
    }
    EXPECT_EQ(info.bFinished, 1);
    CImg again = calibrationScan(20);
    EXPECT_EQ(AdjustLightNext(again, &info), RTN_DEBUG);

    CImg white = calibrationScan(200), front, back;
    ASSERT_EQ(AdjustLightLast(front, back, white, &info), RTN_OK);
    EXPECT_EQ(front.info().lHeight, 1);
    EXPECT_EQ(front.info().lWidth, 40);
    EXPECT_FALSE(back.isNull());
    for (const std::uint8_t blackLevel : {0, 250}) {
        CImg black = calibrationScan(blackLevel);
        ASSERT_EQ(AdjustLightFix(front, black, &info, SIDE_FRONT, nullptr, 0), RTN_OK);
        const Brenik::CShading::tagSHADING_AVARAGE& platen = SpecialFilter.shading(SIDE_FRONT)->platenColor();
        EXPECT_TRUE(platen.isColor);
        EXPECT_EQ(platen.red, 200) << "the white line's level, black " << int(blackLevel);
        EXPECT_EQ(platen.blue, 200);
    }
    CImg empty;
    EXPECT_EQ(AdjustLightFix(front, empty, nullptr, SIDE_FRONT, nullptr, 0), RTN_PAR);
    void* handle = createMorvi();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(AdjustLightFix(handle, front, empty, &info, SIDE_BACK, nullptr, 0), RTN_OK);
    EXPECT_EQ(AdjustLightFix(nullptr, front, empty, &info, SIDE_BACK, nullptr, 0), RTN_PAR);
    deleteMorvi(handle);
}

// The collection's line routines the Pavik road does not call: each of the
// family's three runs laid down read from its end; two sides in one line
// are not supported.
TEST(PavikEntry, CollectionLineRoutines) {
    for (const std::int64_t dpi : {300, 600}) {
        const Brenik::CollectLayout* l = Brenik::collectLayout8(dpi, 0);
        ASSERT_NE(l, nullptr);
        std::vector<std::uint8_t> src(static_cast<std::size_t>(l->groups) * 3);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        std::vector<std::uint8_t> dst(static_cast<std::size_t>(l->out) + 1, 0xEE);
        ASSERT_EQ(CCollectArray::ArrayCollection(src.data(), dst.data(), dpi), RTN_OK);
        EXPECT_EQ(l->out, dpi == 600 ? 5104 : 2552);
        std::size_t at = 0;
        for (const Brenik::CollectLayout::Run& run : l->simplexRuns) {
            EXPECT_EQ(dst[at], src[static_cast<std::size_t>(run.start + (run.count - 1) * run.step)]) << dpi;
            at += static_cast<std::size_t>(run.count);
            EXPECT_EQ(dst[at - 1], src[static_cast<std::size_t>(run.start)]) << dpi;
        }
        EXPECT_EQ(at, static_cast<std::size_t>(l->out));
        EXPECT_EQ(dst[at], 0xEE) << "nothing past the line";
        EXPECT_EQ(CCollectArray::Separate(dst.data(), dst.data(), src.data(), dpi), RTN_NOSPT);
    }
    std::uint8_t one = 0;
    EXPECT_EQ(CCollectArray::ArrayCollection(&one, &one, 200), RTN_PAR);
}
