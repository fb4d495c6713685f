// The Halvo static filter shared by threads: whole-page calls on two
// threads and calibrations on a third come out as they do one after
// another (each entry point takes the library's recursive lock for its
// call). Also a ThreadSanitizer program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "MorviHalvo/Morvi.h"
#include "MorviZeddik/ModelProfiles.h"
#include "MorviZeddik/Rotate90x.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Halvo;

namespace {

CImg colourPage(std::int64_t w, std::int64_t h, std::uint8_t seed) {
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 3, Kez::PIXEL_ORDER, 300, 300));
    auto* p = static_cast<std::uint8_t*>(img.info().lpImage);
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < 3 * w; ++x) p[y * img.info().lSync + x] = static_cast<std::uint8_t>(x * 7 + y + seed);
    return img;
}

// One page through the static filter: a collected colour page turned a
// quarter.
std::vector<std::uint8_t> filterPage(const CImg& page) {
    tagCOLLECTMODEINFO mode{};
    mode.ulSize = 16;
    mode.nCollectMode = 1;
    tagROTATE90XINFO turn{sizeof(tagROTATE90XINFO), 90};
    tagFILTERSIMPLEXINFO r{};
    r.ulSize = sizeof r;
    r.input = page.info();
    r.input.lpImage = nullptr;
    r.output = r.input;
    r.normal.ulSize = sizeof r.normal;
    r.normal.pRotate90xInfo = &turn;
    r.special.ulSize = sizeof r.special;
    r.special.pCollectModeInfo = &mode;
    CImg in = page, out;
    if (FilterSimplex(out, in, &r) != RTN_OK) return {};
    return KezTest::allBytes(out);
}

// A whole light adjustment on flat raw scans; the final record and the
// white lines.
struct Calibration {
    tagADJUSTINFO info{};
    std::vector<std::uint8_t> front, back;
    bool operator==(const Calibration& o) const {
        return std::memcmp(&info, &o.info, sizeof info) == 0 && front == o.front && back == o.back;
    }
};

Calibration calibrate() {
    Calibration c;
    c.info.ulSize = sizeof c.info;
    c.info.bDuplex = 1;
    c.info.lXResolution = 300;
    c.info.ScanMode = 2;
    AdjustLightFirst(&c.info, 0);
    const std::uint8_t levels[8] = {8, 10, 250, 60, 110, 200, 8, 230};
    for (int i = 0; i < 7; ++i) {
        CImg scan = KezTest::makeImage(32, 8, 8, 3, Kez::PIXEL_ORDER,
                                       std::vector<std::uint8_t>(32 * 3 * 8, levels[i]));
        if (AdjustLightNext(scan, &c.info) != RTN_OK) return {};
    }
    CImg scan = KezTest::makeImage(32, 8, 8, 3, Kez::PIXEL_ORDER, std::vector<std::uint8_t>(32 * 3 * 8, levels[7]));
    CImg front, back, black;
    if (AdjustLightLast(front, back, scan, &c.info) != RTN_OK) return {};
    c.front = KezTest::allBytes(front);
    c.back = KezTest::allBytes(back);
    return c;
}

}  // namespace

TEST(HalvoLock, PagesAndCalibrationOnThreeThreadsComeOutAsInSeries) {
    KezTest::ScopedModelProfile profile(halvoProfile());
    const CImg pages[2] = {colourPage(40, 12, 1), colourPage(24, 30, 90)};
    const std::vector<std::uint8_t> want[2] = {filterPage(pages[0]), filterPage(pages[1])};
    ASSERT_FALSE(want[0].empty());
    ASSERT_FALSE(want[1].empty());
    const Calibration wantCal = calibrate();
    ASSERT_EQ(wantCal.info.bDone, 1);

    auto pageWork = [&](int which) {
        for (int i = 0; i < 40; ++i) EXPECT_EQ(filterPage(pages[which]), want[which]) << which << " " << i;
    };
    auto calWork = [&] {
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(calibrate() == wantCal) << i;
    };
    std::thread a(pageWork, 0), b(pageWork, 1), c(calWork);
    a.join();
    b.join();
    c.join();
}
