// The Pavik entry points: the static filter and handles on the Pavik
// requests.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "MorviPavik/Morvi.h"
#include "MorviZeddik/ModelProfiles.h"
#include "support/ImageFixture.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Pavik;

namespace {

CImg grayPage(std::int64_t w, std::int64_t h) {
    CImg img;
    EXPECT_TRUE(img.createImg(w, h, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
            static_cast<std::uint8_t*>(img.info().lpImage)[y * img.info().lSync + x] =
                static_cast<std::uint8_t>(x * 5 + y);
    return img;
}

struct Request {
    tagCOLLECTMODEINFO mode{16, 1, 0};
    tagFILTERSIMPLEXINFO r{};
    explicit Request(const CImg& page) {
        r.ulSize = sizeof r;
        r.input = page.info();
        r.input.lpImage = nullptr;
        r.output = r.input;
        r.normal.ulSize = 160;
        r.special.ulSize = sizeof r.special;
        r.special.pCollectModeInfo = &mode;
    }
};

}  // namespace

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
