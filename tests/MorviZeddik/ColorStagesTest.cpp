/*
 * Feeds small hand-built images to the colour page stages and compares the resulting bytes and
 * return codes with worked values or with each rule computed again in plain integers. A stage
 * first gets the image and its record through setInfo, then IP works on that same image, so a test
 * reads its result from the image it passed in. Refused input is expected to give an error code,
 * and many of those checks also confirm that the pixels stayed as they were. The final test drives
 * the stages through a controller, once with a whole page and once in bands, and expects equal
 * bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "MorviZeddik/ColorToGray.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/Inverse.h"
#include "MorviZeddik/NormalFilter.h"
#include "support/ImageFixture.h"
#include "support/VectorPaths.h"

using namespace Kez::Morvi;
using Bytes = std::vector<std::uint8_t>;
using KezTest::allBytes;
using KezTest::makeImage;
using KezTest::rowBytes;

namespace {

// The three bytes serve both orders: in pixel order they form one pixel, in line order each is a
// one-byte plane of the same line.
CImg onePixel(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint64_t order = Kez::PIXEL_ORDER) {
    return makeImage(1, 1, 8, 3, order, {r, g, b});
}

// The size field is filled with the true record size because setInfo refuses a record whose size
// is wrong. A test of that refusal overwrites ulSize afterwards.
tagERASEBACKPAGEINFO eraseRecord(std::uint64_t coefficient, std::uint64_t threshold) {
    return {sizeof(tagERASEBACKPAGEINFO), coefficient, threshold};
}

}  // namespace

// Two later tests compare getName() with "Inverse" to decide whether a stage gets a gray image, so
// renaming that stage would silently hand it colour there.
TEST(ColorStages, Names) {
    EXPECT_STREQ(CEraseBackPage().getName(), "EraseBackPage");
    EXPECT_STREQ(CDropOutColor().getName(), "DropOutColor");
    EXPECT_STREQ(CEmphasisColor().getName(), "EmphasisColor");
    EXPECT_STREQ(CColorToGray().getName(), "ColorToGray");
    EXPECT_STREQ(CInverse().getName(), "Inverse");
}

TEST(EraseBackPage, LiftsLightPixelsAboveTheThreshold) {
    struct Case {
        std::uint64_t coefficient, threshold;
        Bytes in, out;
    };
    // The lift h comes from the product of all three channels, so one amount is added to each of
    // them. The threshold is inclusive: with h = 30 a threshold of 30 still lifts 100 to 130,
    // while 31 leaves it alone. The largest 64-bit threshold can never be reached, so the last
    // pixel stays as it is.
    const Case cases[] = {
        {4, 0, {255, 255, 255}, {255, 255, 255}},  // h = 506, clamps
        {4, 0, {100, 100, 100}, {130, 130, 130}},  // h = (244 * 512) >> 12 = 30
        {4, 30, {100, 100, 100}, {130, 130, 130}},
        {4, 31, {100, 100, 100}, {100, 100, 100}},
        {4, 0, {0, 200, 200}, {0, 200, 200}},      // no lift where a channel is 0
        {1, 0, {200, 180, 160}, {221, 201, 181}},  // ((5760000 >> 12) * 64) >> 12 = 21
        {7, ~0ull, {200, 180, 160}, {200, 180, 160}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "coefficient " << tc.coefficient << " threshold " << tc.threshold);
        // Pixel order and line order give the same pixel.
        for (std::uint64_t order : {Kez::PIXEL_ORDER, Kez::LINE_ORDER}) {
            CEraseBackPage stage;
            CImg img = onePixel(tc.in[0], tc.in[1], tc.in[2], order);
            auto rec = eraseRecord(tc.coefficient, tc.threshold);
            ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
            ASSERT_EQ(stage.IP(img), RTN_OK);
            // In line order the red, green and blue bytes of the pixel lie one line length apart,
            // so they are gathered at offsets 0, s and 2s.
            const std::int64_t s = img.info().lSync;
            const auto* p = static_cast<const std::uint8_t*>(img.info().lpImage);
            const Bytes got = order == Kez::PIXEL_ORDER ? Bytes(p, p + 3) : Bytes{p[0], p[s], p[2 * s]};
            EXPECT_EQ(got, tc.out) << "order " << order;
        }
    }
}

// The stage's arithmetic against the rule written out in 64 bits, for every
// coefficient, several thresholds and a sweep of pixels in both orders.
TEST(EraseBackPage, MatchesTheRuleForEveryCoefficient) {
    // The fixed seed gives the same noise on each run, so a reported pixel number can be looked up
    // again.
    std::mt19937 rng(11);
    const std::int64_t width = 300;  // more than one internal run of pixels
    Bytes pixels(3 * width * 4);
    // The first 768 bytes are 256 gray pixels with r = g = b running from 0 to 255, since i / 3 is
    // equal for three bytes in a row. They take the product through its whole range, and the noise
    // after them adds unequal channels.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i < 768 ? i / 3 : rng());
    for (std::uint64_t k = 1; k <= 7; ++k) {
        // 255 cubed, shifted right by 12, is 4048, so 4047 and 4048 sit right at the peak of the
        // product before the coefficient scales it.
        for (std::uint64_t threshold : {0ull, 1ull, 100ull, 4047ull, 4048ull, 70000ull}) {
            auto rec = eraseRecord(k, threshold);
            CEraseBackPage stage;
            CImg img = makeImage(width, 4, 8, 3, Kez::PIXEL_ORDER, pixels);
            ASSERT_EQ(stage.setInfo(img, &rec), RTN_OK);
            ASSERT_EQ(stage.IP(img), RTN_OK);
            const Bytes got = allBytes(img);
            for (std::size_t p = 0; p < pixels.size(); p += 3) {
                const std::uint64_t r = pixels[p], g = pixels[p + 1], b = pixels[p + 2];
                // The operands are 64-bit, so neither the product, at most 16581375, nor its
                // scaled value can overflow. The division by 4096 is done twice, before and after
                // scaling, and both drop the fraction.
                const std::uint64_t h = (((r * g * b) >> 12) * CEraseBackPage::COEFFICIENT[k]) >> 12;
                for (int c = 0; c < 3; ++c) {
                    const std::uint64_t v = pixels[p + c];
                    // The sum is formed at full width and only then limited to 255. Added in eight
                    // bits, 200 + 100 would wrap to 44 instead of saturating.
                    const std::uint64_t want = h >= threshold ? std::min<std::uint64_t>(v + h, 255) : v;
                    ASSERT_EQ(got[p + c], want) << "k " << k << " threshold " << threshold << " pixel " << p / 3;
                }
            }
        }
    }
}

TEST(EraseBackPage, RefusedRecordsAndImages) {
    CEraseBackPage stage;
    CImg colour = onePixel(1, 2, 3);
    // Coefficients run from 1 to 7, and these are the nearest values outside on either side.
    for (std::uint64_t coefficient : {0ull, 8ull}) {
        auto rec = eraseRecord(coefficient, 0);
        EXPECT_EQ(stage.setInfo(colour, &rec), RTN_PAR) << coefficient;
    }
    tagERASEBACKPAGEINFO shortRec = eraseRecord(4, 0);
    shortRec.ulSize = 16;
    EXPECT_EQ(stage.setInfo(colour, &shortRec), RTN_PAR);
    EXPECT_EQ(stage.setInfo(colour, nullptr), RTN_PAR);
    // This has to come before the accepted record below: it shows that the refused setInfo calls
    // left the stage without a usable record.
    EXPECT_EQ(stage.IP(colour), RTN_PAR) << "no record taken yet";

    auto rec = eraseRecord(4, 0);
    ASSERT_EQ(stage.setInfo(colour, &rec), RTN_OK);
    // The record was accepted with an 8-bit colour image, yet IP checks the image it is given
    // again, so a gray page or one with 16-bit samples is still refused.
    CImg gray = makeImage(2, 1, 8, 1, Kez::PIXEL_ORDER, {100, 100});
    EXPECT_EQ(stage.IP(gray), RTN_PAR);
    CImg sixteen = makeImage(1, 1, 16, 3, Kez::PIXEL_ORDER, Bytes(6, 100));
    EXPECT_EQ(stage.IP(sixteen), RTN_PAR);
}

TEST(DropOutAndEmphasis, ChannelValues) {
    struct Case {
        bool dropOut;
        std::uint64_t color;
        tagRTN result;
        Bytes out;
    };
    // Drop-out copies the chosen channel over all three: 1 is red, 2 green, 3 blue. Emphasis
    // writes the mean of the other two, so for (200, 40, 90) colour 1 gives (40 + 90) / 2 = 65,
    // colour 2 gives (200 + 90) / 2 = 145 and colour 3 gives (200 + 40) / 2 = 120. Colour 0
    // changes nothing, and 4 is reported as unsupported rather than as a bad parameter.
    const Case cases[] = {
        {true, 0, RTN_OK, {200, 40, 90}},  {true, 1, RTN_OK, {200, 200, 200}}, {true, 2, RTN_OK, {40, 40, 40}},
        {true, 3, RTN_OK, {90, 90, 90}},   {true, 4, RTN_NOSPT, {200, 40, 90}}, {true, 5, RTN_PAR, {200, 40, 90}},
        {true, 0xFFFFFFFFull, RTN_PAR, {200, 40, 90}},  // -1 in the low 32 bits
        {true, 0x100000002ull, RTN_OK, {40, 40, 40}},   // only the low 32 bits count
        {false, 0, RTN_OK, {200, 40, 90}}, {false, 1, RTN_OK, {65, 65, 65}},    {false, 2, RTN_OK, {145, 145, 145}},
        {false, 3, RTN_OK, {120, 120, 120}}, {false, 4, RTN_NOSPT, {200, 40, 90}}, {false, 7, RTN_PAR, {200, 40, 90}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << (tc.dropOut ? "drop-out " : "emphasis ") << tc.color);
        CImg img = makeImage(2, 2, 8, 3, Kez::PIXEL_ORDER, {200, 40, 90, 200, 40, 90, 200, 40, 90, 200, 40, 90});
        std::unique_ptr<CIPBase> stage;
        // Both records are declared outside the branch below so that the one in use is still alive
        // when IP runs, whether or not the stage copied it.
        tagDROPOUTCOLORINFO drop{sizeof drop, tc.color, nullptr, 0, 0};
        tagEMPHASISCOLORINFO emph{sizeof emph, tc.color, 0, 0, 0};
        if (tc.dropOut) {
            stage = std::make_unique<CDropOutColor>();
            // setInfo succeeds even for colours that are out of range. The colour is judged only
            // when IP runs, which is where the expected error appears.
            ASSERT_EQ(stage->setInfo(img, &drop), RTN_OK);
        } else {
            stage = std::make_unique<CEmphasisColor>();
            ASSERT_EQ(stage->setInfo(img, &emph), RTN_OK);
        }
        EXPECT_EQ(stage->IP(img), tc.result);
        Bytes want;
        // A row holds two pixels, so the expected pixel is repeated twice. Checking both rows also
        // shows that the stage steps from one line to the next correctly.
        for (int i = 0; i < 2; ++i) want.insert(want.end(), tc.out.begin(), tc.out.end());
        EXPECT_EQ(rowBytes(img, 0, 6), want);
        EXPECT_EQ(rowBytes(img, 1, 6), want);
    }
}

TEST(DropOutAndEmphasis, RecordChecks) {
    CImg colour = onePixel(1, 2, 3);
    CImg gray = makeImage(1, 1, 8, 1, Kez::PIXEL_ORDER, {5});
    // 39 is one below the accepted size of 40, and everything else in the records is valid, so the
    // size alone causes the refusal.
    tagDROPOUTCOLORINFO drop{39, 1, nullptr, 0, 0};
    tagEMPHASISCOLORINFO emph{39, 1, 0, 0, 0};
    CDropOutColor d;
    CEmphasisColor e;
    EXPECT_EQ(d.setInfo(colour, nullptr), RTN_PAR);
    EXPECT_EQ(d.setInfo(colour, &drop), RTN_PAR);
    EXPECT_EQ(e.setInfo(colour, nullptr), RTN_PAR);
    EXPECT_EQ(e.setInfo(colour, &emph), RTN_PAR);
    emph.ulSize = 40;
    EXPECT_EQ(e.setInfo(gray, &emph), RTN_PAR) << "emphasis checks the image at setInfo";
    drop.ulSize = 40;
    EXPECT_EQ(d.setInfo(gray, &drop), RTN_OK) << "drop-out checks it only when it runs";
    EXPECT_EQ(d.IP(gray), RTN_PAR);
    // A later gray band through an emphasis stage set up on colour is refused,
    // not written three bytes a pixel.
    ASSERT_EQ(e.setInfo(colour, &emph), RTN_OK);
    EXPECT_EQ(e.IPMiddle(gray), RTN_PAR);
    EXPECT_EQ(allBytes(gray), Bytes{5});
}

TEST(ColorToGray, WeightsAndTheNewImage) {
    // The line length of 16 leaves 4 bytes after the 12 pixel bytes. The gray result is expected
    // to have a tight line of 4, so the padding must be neither converted nor carried over.
    CImg img = makeImage(4, 1, 8, 3, Kez::PIXEL_ORDER, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}, 16);
    auto* d = static_cast<Kez::tagIMAGEINFO*>(img);
    // Position and resolution are set to distinct values so that the checks below can tell whether
    // each was carried to the gray image and none were swapped.
    d->lXpos = 7;
    d->lYpos = 9;
    d->lXResolution = 300;
    d->lYResolution = 200;
    CColorToGray stage;
    ASSERT_EQ(stage.setInfo(img, nullptr), RTN_OK);
    ASSERT_EQ(stage.IP(img), RTN_OK);
    const Kez::tagIMAGEINFO& g = img.info();
    // The weights sum to 1000, so white stays 255. Pure green gives 587 * 255 / 1000 = 149.685,
    // which is cut to 149, so a rounding version would fail here.
    EXPECT_EQ(allBytes(img), (Bytes{76, 149, 29, 255}));
    EXPECT_EQ(g.lBps, 8);
    EXPECT_EQ(g.lSpp, 1);
    EXPECT_EQ(g.lSync, 4);
    EXPECT_EQ(g.tImageSize, 4u);
    EXPECT_EQ(g.lXpos, 7);
    EXPECT_EQ(g.lYpos, 9);
    EXPECT_EQ(g.lXResolution, 300);
    EXPECT_EQ(g.lYResolution, 200);
}

// Every colour, on both paths, is (299 R + 587 G + 114 B) / 1000 truncated;
// lines of every width up to two vector steps and a bit show the tails.
// Each line is a vector of exactly its bytes, so a read past it shows under
// the address checker.
TEST(ColorToGray, EveryColourOnBothPaths) {
    KezTest::underBothPaths([](bool vector) {
        Bytes gray(256);
        // Each row fixes red and green and runs blue from 0 to 255, so the gray byte at index b
        // belongs to the colour (r, g, b).
        KezTest::forEveryColourRow([&](const std::uint8_t* line, int r, int g) {
            CColorToGray::ColorToGrayLine(gray.data(), line, 256);
            for (int b = 0; b < 256; ++b)
                ASSERT_EQ(gray[static_cast<std::size_t>(b)], (299 * r + 587 * g + 114 * b) / 1000)
                    << r << "," << g << "," << b << (vector ? " vector" : " plain");
        });
        // Seeding inside the lambda gives both paths the same noise at each width.
        std::mt19937 rng(3);
        for (std::int64_t width = 1; width <= 40; ++width) {
            Bytes src(static_cast<std::size_t>(3 * width));
            for (auto& v : src) v = static_cast<std::uint8_t>(rng());
            // The output also has exactly the width in bytes, so a vector store running past the
            // end would leave the allocation.
            Bytes out(static_cast<std::size_t>(width));
            CColorToGray::ColorToGrayLine(out.data(), src.data(), width);
            for (std::int64_t x = 0; x < width; ++x) {
                const auto* p = &src[static_cast<std::size_t>(3 * x)];
                ASSERT_EQ(out[static_cast<std::size_t>(x)], (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000)
                    << "width " << width << " x " << x;
            }
        }
    });
}

TEST(ColorToGray, Refusals) {
    CColorToGray stage;
    CImg gray = makeImage(1, 1, 8, 1, Kez::PIXEL_ORDER, {5});
    EXPECT_EQ(stage.setInfo(gray, nullptr), RTN_PAR);
    // IP refuses gray by its own check, without relying on the failed setInfo above.
    EXPECT_EQ(stage.IP(gray), RTN_PAR);
    CImg planar = onePixel(1, 2, 3, Kez::LINE_ORDER);
    // A planar page passes setInfo because it does have three samples, and the order is rejected
    // only by IP. The sample count must then still be 3, showing that the page was not half
    // converted.
    EXPECT_EQ(stage.setInfo(planar, nullptr), RTN_OK);
    EXPECT_EQ(stage.IP(planar), RTN_NOSPT);
    EXPECT_EQ(planar.info().lSpp, 3);
}

// A planar colour page passes through bleed-through removal and is refused
// by the three stages that need pixel order, unchanged.
TEST(ColorStages, PlanarPageOnlyForBleedThrough) {
    const Bytes planarPixels = {100, 100, 100};
    auto erase = eraseRecord(4, 0);
    tagDROPOUTCOLORINFO drop{40, 1, nullptr, 0, 0};
    tagEMPHASISCOLORINFO emph{40, 1, 0, 0, 0};
    struct Case {
        // A factory gives each case a newly made stage, so no record or other state is left over
        // from an earlier one.
        std::function<std::unique_ptr<CIPBase>()> make;
        void* record;
        tagRTN result;
    };
    const Case cases[] = {
        {[] { return std::make_unique<CEraseBackPage>(); }, &erase, RTN_OK},
        {[] { return std::make_unique<CDropOutColor>(); }, &drop, RTN_NOSPT},
        {[] { return std::make_unique<CEmphasisColor>(); }, &emph, RTN_NOSPT},
        {[] { return std::make_unique<CColorToGray>(); }, nullptr, RTN_NOSPT},
    };
    for (const Case& tc : cases) {
        auto stage = tc.make();
        SCOPED_TRACE(stage->getName());
        CImg img = makeImage(1, 1, 8, 3, Kez::LINE_ORDER, planarPixels);
        ASSERT_EQ(stage->setInfo(img, tc.record), RTN_OK);
        EXPECT_EQ(stage->IP(img), tc.result);
        if (tc.result != RTN_OK) {
            EXPECT_EQ(allBytes(img), planarPixels);
        }
    }
}

TEST(Inverse, ComplementsUsedBytesOnly) {
    struct Case {
        std::int64_t width, bps, sync;
        std::int64_t used;
    };
    // The used length is width times bits, rounded up to whole bytes: 10 bits and 12 bits both
    // take 2 bytes, 3 samples of 8 bits take 3, and 2 of 16 bits take 4. The bytes from there to
    // the line length are padding and must keep their values.
    const Case cases[] = {
        {10, 1, 4, 2},  // the 6 unused bits of the second byte flip too
        {3, 4, 3, 2},
        {3, 8, 5, 3},
        {2, 16, 6, 4},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.width << " pixels of " << tc.bps << " bits");
        // Six bytes are enough for the longest line length among the cases; shorter ones use just
        // the front.
        const Bytes row = {0x0F, 0xF0, 0x55, 0xAA, 0x00, 0xFF};
        Bytes two(row.begin(), row.begin() + tc.sync);
        two.insert(two.end(), row.begin(), row.begin() + tc.sync);
        CImg img = makeImage(tc.width, 2, tc.bps, 1, Kez::PIXEL_ORDER, two, tc.sync);
        CInverse stage;
        ASSERT_EQ(stage.setInfo(img, nullptr), RTN_OK);
        ASSERT_EQ(stage.IP(img), RTN_OK);
        for (int y = 0; y < 2; ++y) {
            const Bytes got = rowBytes(img, y, tc.sync);
            for (std::int64_t i = 0; i < tc.sync; ++i) {
                // The complement is computed as an int, so it must be cut back to eight bits
                // before the comparison: ~0x0F is -16 as an int and 0xF0 as a byte.
                const std::uint8_t want = i < tc.used ? static_cast<std::uint8_t>(~row[i]) : row[i];
                EXPECT_EQ(got[i], want) << "line " << y << " byte " << i;
            }
        }
    }
    // A compressed gray page keeps its pixel geometry; its stream is not
    // inverted byte by byte.
    CImg stream = makeImage(8, 2, 8, 1, Kez::PIXEL_ORDER, Bytes(16, 0x42));
    static_cast<Kez::tagIMAGEINFO*>(stream)->ulRGBOrder = Kez::JPEG_ORDER;
    EXPECT_EQ(CInverse().IP(stream), RTN_NOSPT);
    EXPECT_EQ(allBytes(stream), Bytes(16, 0x42));

    CImg colour = onePixel(1, 2, 3);
    // Inversion accepts a single sample per pixel, so colour is a parameter error, while the
    // compressed gray page above counts as unsupported.
    EXPECT_EQ(CInverse().IP(colour), RTN_PAR);
    EXPECT_EQ(allBytes(colour), (Bytes{1, 2, 3}));
    std::uint8_t buf[2] = {1, 2};
    // Zero and negative counts must do nothing. If the count were turned into an unsigned length,
    // -3 would become an enormous one.
    CInverse::Reverse(buf, buf, 0);
    CInverse::Reverse(buf, buf, -3);
    EXPECT_EQ(buf[0], 1);
}

// Descriptors that claim more than their buffer holds are refused before a
// byte is touched.
TEST(ColorStages, DescriptorsBeyondTheBufferAreRefused) {
    auto erase = eraseRecord(4, 0);
    tagDROPOUTCOLORINFO drop{40, 2, nullptr, 0, 0};
    tagEMPHASISCOLORINFO emph{40, 1, 0, 0, 0};
    struct Case {
        const char* what;
        std::function<void(Kez::tagIMAGEINFO&)> spoil;
    };
    // The colour image has 6-byte lines and 12 bytes in all, so each change breaks one limit: a
    // line length of 2 is below 6, 3 lines need 18 bytes, and 3 pixels need 9 bytes of a 6-byte
    // line.
    const Case spoilers[] = {
        {"line length below the pixels", [](Kez::tagIMAGEINFO& d) { d.lSync = 2; }},
        {"more lines than the buffer", [](Kez::tagIMAGEINFO& d) { d.lHeight = 3; }},
        {"wider than the line", [](Kez::tagIMAGEINFO& d) { d.lWidth = 3; }},
        {"no buffer", [](Kez::tagIMAGEINFO& d) { d.lpImage = nullptr; }},
    };
    for (const Case& sp : spoilers) {
        SCOPED_TRACE(sp.what);
        std::vector<std::pair<std::unique_ptr<CIPBase>, void*>> stages;
        stages.emplace_back(std::make_unique<CEraseBackPage>(), &erase);
        stages.emplace_back(std::make_unique<CDropOutColor>(), &drop);
        stages.emplace_back(std::make_unique<CEmphasisColor>(), &emph);
        stages.emplace_back(std::make_unique<CColorToGray>(), nullptr);
        stages.emplace_back(std::make_unique<CInverse>(), nullptr);
        for (auto& [stage, record] : stages) {
            // Inverse answers colour with the same RTN_PAR that is expected below, so it must get
            // a gray image; otherwise the check would pass without testing the descriptor.
            const bool gray = std::string(stage->getName()) == "Inverse";
            CImg img = gray ? makeImage(6, 2, 8, 1, Kez::PIXEL_ORDER, Bytes(12, 100))
                            : makeImage(2, 2, 8, 3, Kez::PIXEL_ORDER, Bytes(12, 100));
            // setInfo sees the sound descriptor and the damage comes afterwards, so the refusal
            // must come from the checks IP makes itself.
            ASSERT_EQ(stage->setInfo(img, record), RTN_OK) << stage->getName();
            Kez::tagIMAGEINFO* d = img;
            void* const buffer = d->lpImage;
            // The whole descriptor is kept and put back after IP, because allBytes needs the true
            // pointer and sizes to read the pixels.
            const Kez::tagIMAGEINFO saved = *d;
            sp.spoil(*d);
            // A gray line holds 6 pixels in 6 bytes, so the width of 3 set by the spoiler would
            // still fit. 7 is the first width that does not.
            if (gray && std::string(sp.what) == "wider than the line") d->lWidth = 7;
            EXPECT_EQ(stage->IP(img), RTN_PAR) << stage->getName();
            *d = saved;
            d->lpImage = buffer;
            EXPECT_EQ(allBytes(img), Bytes(12, 100)) << stage->getName();
        }
    }
}

// Every colour stage streams: a page in three bands through its controller
// comes out as the same page processed whole.
TEST(ColorStages, BandsThroughTheControllerMatchTheWholePage) {
    std::mt19937 rng(7);
    // The 135 bytes fill both shapes used below: 9 lines of 5 colour pixels, or 9 lines of 15 gray
    // ones. Either way a line is 15 bytes.
    Bytes pixels(5 * 9 * 3);
    for (auto& b : pixels) b = static_cast<std::uint8_t>(rng());
    auto erase = eraseRecord(3, 5);
    tagDROPOUTCOLORINFO drop{40, 3, nullptr, 0, 0};
    tagEMPHASISCOLORINFO emph{40, 2, 0, 0, 0};
    struct Case {
        std::function<std::unique_ptr<CIPBase>()> make;
        void* record;
    };
    const Case cases[] = {
        {[] { return std::make_unique<CEraseBackPage>(); }, &erase},
        {[] { return std::make_unique<CDropOutColor>(); }, &drop},
        {[] { return std::make_unique<CEmphasisColor>(); }, &emph},
        {[] { return std::make_unique<CColorToGray>(); }, nullptr},
        {[] { return std::make_unique<CInverse>(); }, nullptr},
    };
    for (const Case& tc : cases) {
        CIPController<CIPBase> c;
        c.setStage(tc.make(), CIPController<CIPBase>::KIND_STREAM);
        SCOPED_TRACE(c.m_pIP->getName());
        const bool gray = std::string(c.m_pIP->getName()) == "Inverse";
        const std::int64_t width = gray ? 15 : 5;
        const std::int64_t spp = gray ? 1 : 3;

        CImg whole = makeImage(width, 9, 8, spp, Kez::PIXEL_ORDER, pixels);
        // The whole page goes through the same controller as the bands after it, so the first band
        // must also start cleanly after an earlier page.
        ASSERT_EQ(CNormalFilter::execIP(&c, whole, tc.record, CNormalFilter::IMAGESTATE_WHOLE), RTN_OK);

        Bytes banded;
        // The heights add up to the 9 lines of the page and differ from each other. At 15 bytes a
        // line the bands start at bytes 0, 60 and 105.
        const std::int64_t heights[] = {4, 3, 2};
        const CNormalFilter::tagIMAGESTATE states[] = {CNormalFilter::IMAGESTATE_FIRST,
                                                       CNormalFilter::IMAGESTATE_MIDDLE,
                                                       CNormalFilter::IMAGESTATE_LAST};
        std::size_t at = 0;
        for (int i = 0; i < 3; ++i) {
            const std::size_t n = static_cast<std::size_t>(heights[i] * width * spp);
            CImg band = makeImage(width, heights[i], 8, spp, Kez::PIXEL_ORDER,
                                  Bytes(pixels.begin() + at, pixels.begin() + at + n));
            at += n;
            ASSERT_EQ(CNormalFilter::execIP(&c, band, tc.record, states[i]), RTN_OK);
            // The band is read after the stage has run because its size can change: gray
            // conversion leaves a third of the bytes, and joining the results in order still
            // rebuilds the page.
            const Bytes b = allBytes(band);
            banded.insert(banded.end(), b.begin(), b.end());
        }
        EXPECT_EQ(banded, allBytes(whole));
        // Without this, a stage that did nothing would pass the comparison above. The input is cut
        // to the size of the result, since the gray page has 45 bytes against 135.
        EXPECT_NE(allBytes(whole), Bytes(pixels.begin(), pixels.begin() + whole.info().tImageSize))
            << "the stage changed something";
    }
}
