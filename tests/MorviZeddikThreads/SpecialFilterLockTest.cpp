// The Brenik static filter shared by threads: sheets held across their band
// calls against a tone-curve caller, an abandoned calibration or page that
// leaves nothing held, and filter handles made and deleted while another
// thread logs through the static filter. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Kez/KezLogger.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/Morvi.h"
#include "support/TempRoots.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;

namespace {

// Longest wait for another thread before a test reports failure; it also limits how long the
// handle loop in the last test goes on.
constexpr auto kWatchdog = std::chrono::seconds(60);

// An already collected gray page whose pixel (x, y) is seed + 3x + 5y.
CImg page(std::int64_t w, std::int64_t h, int seed, std::int64_t firstLine = 0) {
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            static_cast<std::uint8_t*>(img.info().lpImage)[y * img.info().lSync + x] =
                static_cast<std::uint8_t>(seed + 3 * x + 5 * (y + firstLine));
    return img;
}

// Copies the whole buffer, row padding included, so results can be compared after the image is
// gone. An image without a buffer gives an empty vector.
std::vector<std::uint8_t> bytes(const CImg& img) {
    const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
    return p == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(p, p + img.info().tImageSize);
}

// One thread's kind of sheet: its own width, tone curve and inversion.
struct Sheet {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagGRCINFO grc{};
    tagFILTERSIMPLEXINFO request{};
    std::int64_t width, height;
    int seed;

    // The request points into this very object, at grc and mode. A copied Sheet would still point
    // at the original's members, so sheets are handed to threads by reference.
    Sheet(std::int64_t w, std::int64_t h, int s, std::uint8_t brightness) : width(w), height(h), seed(s) {
        grc.ulSize = sizeof grc;
        grc.ucBrightness = brightness;
        grc.ucContrast = 128;
        request.ulSize = sizeof request;
        // Describes the whole sheet, not a band: h is the full height, although each call passes
        // at most 7 lines.
        request.input = CImg::describe(0, 0, w, h, CImg::calcMinSync(w, 8, 1, 0), 8, 1, Kez::PIXEL_ORDER, 300, 300);
        request.output = request.input;
        request.normal.ulSize = 160;
        request.normal.pGRCInfo = &grc;
        request.normal.bInverse = 1;
        request.special.ulSize = sizeof request.special;
        request.special.pCollectModeInfo = &mode;
    }

    // The sheet in bands of 7 lines through the static entry points, held
    // as the sheet guard holds it; the bands joined.
    std::vector<std::uint8_t> run() {
        // Held from before the first band until run() returns. The static filter carries a page
        // from one band call to the next, so another thread's call in between could mix two
        // sheets.
        SpecialFilterHold hold;
        std::vector<std::uint8_t> out;
        // A height of 30 gives bands at 0, 7, 14, 21 and 28, the last with 2 lines: one First,
        // three Middle and one Last. A height of 17 gives 7, 7 and 3 lines.
        for (std::int64_t y = 0; y < height; y += 7) {
            const std::int64_t n = std::min<std::int64_t>(7, height - y);
            CImg band = page(width, n, seed, y), done;
            // The first band is tested for first, so a sheet of 7 lines or fewer would get First
            // and no Last. The sheets run here are 14, 17 and 30 lines high.
            const tagRTN r = y == 0                ? FilterSimplexFirst(done, band, &request)
                             : y + n >= height     ? FilterSimplexLast(done, band, &request)
                                                   : FilterSimplexMiddle(done, band, &request);
            EXPECT_EQ(r, RTN_OK);
            const auto b = bytes(done);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
};

}  // namespace

TEST(SpecialFilterLock, HeldSheetsAndAToneCurveCallerGiveTheSerialPages) {
    Sheet a(40, 30, 11, 90), b(23, 17, 200, 170);
    // Run one after the other before any thread starts; these are the serial results the threaded
    // runs are measured against.
    const std::vector<std::uint8_t> expectA = a.run(), expectB = b.run();
    ASSERT_FALSE(expectA.empty());
    // The two sheets must differ, or a result delivered to the wrong thread would go unnoticed.
    ASSERT_NE(expectA, expectB);
    tagGRCINFO grc{};
    grc.ulSize = sizeof grc;
    grc.ucBrightness = 40;
    grc.ucContrast = 200;
    const std::vector<std::uint8_t> expectGray = [&] {
        CImg img = page(31, 9, 3);
        EXPECT_EQ(GRC(img, &grc, COLORMODE_GRAY, false), RTN_OK);
        return bytes(img);
    }();

    // The three threads only count mismatches here, and the test checks the total once all have
    // been joined.
    std::atomic<int> wrong{0};
    auto sheets = [&](Sheet& s, const std::vector<std::uint8_t>& expect) {
        for (int i = 0; i < 25; ++i)
            if (s.run() != expect) ++wrong;
    };
    std::thread ta(sheets, std::ref(a), std::cref(expectA));
    std::thread tb(sheets, std::ref(b), std::cref(expectB));
    std::thread tc([&] {
        for (int i = 0; i < 60; ++i) {
            // GRC changes the image in place, so every round needs a fresh page; a second pass
            // over the same one would apply the curve twice.
            CImg img = page(31, 9, 3);
            if (GRC(img, &grc, COLORMODE_GRAY, false) != RTN_OK || bytes(img) != expectGray) ++wrong;
        }
    });
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(SpecialFilterLock, AnAbandonedCalibrationOrPageLeavesNothingHeld) {
    tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.lXResolution = 300;
    info.ScanMode = 2;
    // A calibration that throws between its first step and its last.
    std::thread([&] {
        // Caught inside the thread, since an exception that leaves a std::thread function ends the
        // program. The join then makes sure the thread is gone before the next step is tried.
        try {
            AdjustLightFirst(&info, 0);
            throw std::runtime_error("the job went away");
        } catch (const std::runtime_error&) {
        }
    }).join();
    // A page that never reaches its last band.
    std::thread([] {
        // The request announces 30 lines but only the first 7 are fed, and no SpecialFilterHold is
        // taken, so the page stays open when the thread ends.
        Sheet s(16, 30, 1, 128);
        CImg band = page(16, 7, 1), done;
        EXPECT_EQ(FilterSimplexFirst(done, band, &s.request), RTN_OK);
    }).join();

    // Runs on a thread of its own so that the wait can be timed: a hold left behind by the ended
    // calibration thread would block this call.
    auto next = std::async(std::launch::async, [&] {
        CImg scan;
        EXPECT_TRUE(scan.createImg(2592, 2, 8, 3, Kez::LINE_ORDER, 300, 300));
        std::memset(scan.info().lpImage, 96, scan.info().tImageSize);
        return AdjustLightNext(scan, &info);
    });
    ASSERT_EQ(next.wait_for(kWatchdog), std::future_status::ready) << "AdjustLightNext waits for a hold nobody has";
    // The returned value is not checked; get() is there to pass on an exception thrown by the
    // call.
    next.get();
    auto page2 = std::async(std::launch::async, [] {
        // 14 lines make exactly two bands, First and Last, so this page runs to its end after the
        // abandoned one.
        Sheet s(16, 14, 2, 128);
        return s.run().size();
    });
    ASSERT_EQ(page2.wait_for(kWatchdog), std::future_status::ready);
    // Rows of 16 gray pixels carry no padding here, so the joined bands come to 16 * 14 = 224
    // bytes.
    EXPECT_EQ(page2.get(), 16u * 14u);
}

TEST(SpecialFilterLock, HandlesComeAndGoWhileAnotherThreadLogs) {
    KezTest::TempRoots roots;
    roots.touchEtc("Morvi.log");
    // Taken before any handle exists, as the baseline the count must return to after the last
    // deleteMorvi.
    const int shares = Kez::KezLogger::globalLoggerShares();
    EXPECT_GE(shares, 1) << "the static filter holds a share";
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        while (!stop) {
            CImg img = page(8, 2, 1);
            Inverse(img);
            // Counts only rounds that found the logger on, so the handle loop knows when logging
            // and handle changes have really overlapped.
            if (Kez::KezLogger::isLogOn()) ++written;
            Kez::KezLogger::writeLog("%s", "a line from the writer");
        }
    });
    // Handles until the writer has logged a while with the logger on.
    const auto until = std::chrono::steady_clock::now() + kWatchdog;
    // Makes at least 200 handles, then goes on until the writer has counted 50 rounds or the time
    // limit passes. On a slow machine 200 handles could be over before the writer gets going.
    for (int i = 0; i < 200 || (written < 50 && std::chrono::steady_clock::now() < until); ++i) {
        void* handle = createMorvi();
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(Kez::KezLogger::isLogOn());
        deleteMorvi(handle);
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(Kez::KezLogger::isLogOn()) << "deleting handles never frees the static filter's logger";
    EXPECT_EQ(Kez::KezLogger::globalLoggerShares(), shares);
    Kez::KezLogger::releaseGlobalLogger();
    // Read only after the writer has been joined and the logger released, so nothing is still
    // being written to the file.
    const std::string log = KezTest::TempRoots::readFile(roots.tmp() + "Morvi.log");
    EXPECT_NE(log.find("a line from the writer\n"), std::string::npos);
}
