// The connection's image filters: the preview filter on a caller's buffer
// and the final filter on a finished page, through the pass-through filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "FilterRecorder.h"
#include "Platform/Value.h"
#include "ScannerFixtures.h"

using namespace HalvoScannerTest;
using Kez::Platform::Dictionary;
using Kez::Platform::DictionaryRef;
using Kez::Platform::Value;

namespace {

// A gray ramp of `width` x `height` in rows of `pitch` bytes: dark on the
// left half, light on the right.
std::vector<unsigned char> halves(unsigned width, unsigned height, unsigned pitch) {
    // The whole buffer starts as 5Ah, so the bytes between width and pitch can show whether the
    // filter wrote into the padding.
    std::vector<unsigned char> rows(std::size_t{pitch} * height, 0x5A);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) rows[y * pitch + x] = x < width / 2 ? 30 : 230;
    return rows;
}

}  // namespace

TEST(HalvoImageFilter, PreviewBinarisesToBytesInPlaceOrInANewBuffer) {
    // No batch is started: the preview filter works on the caller's buffer and needs only the
    // connection.
    SimConnection c;
    COrvaQZ& s = c.scanner();
    struct Case {
        const char* name;
        DictionaryRef settings;
        bool moved;  // a new buffer with the turned geometry
        unsigned char left, right;
    };
    const Case cases[] = {
        // Binarised without "Inverse": a set bit is white (FFh).
        {"same size", Dictionary::make({{"GrayToBin", Value(0)}}), false, 0x00, 0xFF},
        {"inverse", Dictionary::make({{"GrayToBin", Value(0)}, {"Inverse", Value(1)}}), false, 0xFF, 0x00},
        // A quarter turn: 12 x 8 becomes 8 x 12, rows of one byte a pixel.
        {"turned", Dictionary::make({{"GrayToBin", Value(0)}, {"Orientation", Value(2)}}), true, 0x00, 0xFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<unsigned char> rows = halves(12, 8, 16);
        unsigned char* data = rows.data();
        unsigned width = 12, height = 8, pitch = 16;
        // The buffer pointer, width, height and pitch are passed by address because the filter may
        // change all four. The plain numbers are 8 bits a sample, one sample a pixel and 150 dpi.
        ASSERT_EQ(s.ApplyImageFilter(&data, &width, &height, &pitch, 8, 1, 150, k.settings), 0u);
        // When the size does not change, the result is written back into the caller's rows, still
        // one byte a pixel with 00h or FFh, and the pitch of 16 is kept.
        if (!k.moved) {
            EXPECT_EQ(data, rows.data());
            EXPECT_EQ(width, 12u);
            EXPECT_EQ(pitch, 16u);
            for (unsigned y = 0; y < 8; ++y) {
                // Columns 0 and 11 are the outer pixels of the two halves: 0 to 5 are dark and 6
                // to 11 light.
                EXPECT_EQ(rows[y * 16 + 0], k.left);
                EXPECT_EQ(rows[y * 16 + 11], k.right);
                EXPECT_EQ(rows[y * 16 + 12], 0x5A) << "the row's padding stays";
            }
            continue;
        }
        // Must be fatal: if the pointer were still the vector's, the std::free below would be
        // given memory that malloc never returned.
        ASSERT_NE(data, rows.data());
        EXPECT_EQ(width, 8u);
        EXPECT_EQ(height, 12u);
        EXPECT_EQ(pitch, 8u) << "one byte a pixel";
        // Turned clockwise: the dark left half is now the top.
        for (unsigned x = 0; x < 8; ++x) {
            // The first of the 12 turned rows was the left column and the last, row 11, was the
            // right column. Each has 8 pixels, the old height.
            EXPECT_EQ(data[0 * 8 + x], k.left);
            EXPECT_EQ(data[11 * 8 + x], k.right);
        }
        // A new buffer belongs to the caller and is released with std::free. The checks above are
        // EXPECTs, so a failure there still gets here.
        std::free(data);
    }
}

// The request the preview filter makes of a filter dictionary.
TEST(HalvoImageFilter, PreviewRequestFollowsTheDictionary) {
    using namespace HalvoFilterTest;
    // A falling curve, 255 at 0 and 0 at 255. It differs from the identity at each index, so the
    // checks can tell a given curve from a filled-in one.
    const Kez::Platform::Bytes ramp = [] {
        Kez::Platform::Bytes b(256);
        for (int i = 0; i < 256; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
        return b;
    }();
    struct Case {
        const char* name;
        DictionaryRef settings;
        std::function<void(const Call&)> check;
    };
    const Case cases[] = {
        // A prescanned page was not toned by the scanner: the levels are its tone.
        {"levels alone: a tone record over the identity curves",
         Dictionary::make({{"Brightness", Value(100)}, {"Contrast", Value(6)}, {"PhotoMode", Value(1)}}),
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].tone);
             // Brightness goes through as it is, while contrast is a step widened to a byte, so 6
             // becomes 212 as it does for a scanned page.
             EXPECT_EQ(c.side[0].tone->ucBrightness, 100);
             EXPECT_EQ(c.side[0].tone->ucContrast, 212);
             // Both ends and one entry between them are enough to tell the identity from an empty
             // or falling table.
             for (int i : {0, 77, 255}) {
                 EXPECT_EQ(c.side[0].tone->ucGrayTable[i], i);
                 EXPECT_EQ(c.side[0].tone->ucBlueTable[i], i);
             }
             EXPECT_TRUE(c.side[0].srgb);
             EXPECT_EQ(c.side[0].normal.bPhotoGamma, 1u) << "the photo curve stays without a given curve";
             EXPECT_FALSE(c.side[0].binary);
             EXPECT_EQ(c.side[0].normal.bInverse, 0);
             EXPECT_EQ(c.output.lBps, 8);
         }},
        {"a level of 0 is none: no tone record",
         Dictionary::make({{"Brightness", Value(100)}, {"Contrast", Value(0)}}),
         [](const Call& c) {
             // One level of 0 is enough to drop the record, even though Brightness is 100.
             EXPECT_FALSE(c.side[0].tone);
             EXPECT_FALSE(c.side[0].srgb);
         }},
        {"a curve with levels",
         Dictionary::make({{"Brightness", Value(100)}, {"Contrast", Value(6)}, {"GrayGammaTable", Value(ramp)},
                           {"PhotoMode", Value(1)}}),
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].tone);
             EXPECT_EQ(c.side[0].tone->ulSize, 1040u);
             EXPECT_EQ(c.side[0].tone->ucBrightness, 100);
             EXPECT_EQ(c.side[0].tone->ucContrast, 212);
             EXPECT_EQ(c.side[0].tone->ucGrayTable[0], 255);
             // Only the gray curve is given, yet the record holds a table for each channel, so the
             // others must be filled with values that change nothing.
             EXPECT_EQ(c.side[0].tone->ucRedTable[7], 7) << "a curve not given is the identity";
             EXPECT_TRUE(c.side[0].srgb);
             EXPECT_EQ(c.side[0].normal.bPhotoGamma, 0u) << "no photo curve over a given one";
         }},
        {"third binarisation",
         Dictionary::make({{"GrayToBin", Value(8)}, {"Brightness", Value(90)}, {"Contrast", Value(200)},
                           {"GrayGammaTable", Value(ramp)}, {"EmphasisEdge", Value(2 << 16 | 1)},
                           {"ColorSaturation", Value(1)}}),
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].binary && c.side[0].tone);
             EXPECT_EQ(c.side[0].binary->Method, 8u);
             EXPECT_EQ(c.side[0].binary->ulBrightness, 90u);
             // This method takes Contrast as a byte already: 200 stays 200 and is not widened like
             // the steps of 1 to 7.
             EXPECT_EQ(c.side[0].binary->ulContrast, 200u);
             // The tone record is here for the curve alone. The levels have gone to the binariser,
             // and repeating them here would apply them twice.
             EXPECT_EQ(c.side[0].tone->ucBrightness, 0);
             EXPECT_EQ(c.side[0].tone->ucContrast, 0);
             // Edge emphasis and colour saturation are both in the dictionary, but this method
             // leaves them out.
             EXPECT_FALSE(c.side[0].edge);
             EXPECT_EQ(c.side[0].normal.bColorSaturation, 0u);
             EXPECT_EQ(c.side[0].normal.bInverse, 1);
             EXPECT_EQ(c.output.lBps, 1);
         }},
        {"other binarisation with automatic resolution",
         Dictionary::make({{"GrayToBin", Value(2)}, {"AutoResolution", Value(1)}, {"Contrast", Value(3)},
                           {"Inverse", Value(1)}, {"EmphasisEdge", Value(2 << 16 | 1)}}),
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].binary);
             // Automatic resolution changes the method: GrayToBin 2 is sent as 13.
             EXPECT_EQ(c.side[0].binary->Method, 13u);
             // No Brightness is given, so the middle is used; Contrast 3 widens to 85.
             EXPECT_EQ(c.side[0].binary->ulBrightness, 128u);
             EXPECT_EQ(c.side[0].binary->ulContrast, 85u);
             // The same edge setting that the third binarisation drops is kept by this method.
             EXPECT_TRUE(c.side[0].edge);
             // As with a scanned page, the flag is turned round: Inverse 1 is sent as 0, and
             // leaving it out gives 1.
             EXPECT_EQ(c.side[0].normal.bInverse, 0);
         }},
        {"levels of a binarised page go to the binariser alone",
         Dictionary::make({{"GrayToBin", Value(0)}, {"Brightness", Value(90)}, {"Contrast", Value(6)}}),
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].binary);
             EXPECT_EQ(c.side[0].binary->ulBrightness, 90u);
             EXPECT_EQ(c.side[0].binary->ulContrast, 212u);
             // Without a curve there is nothing left for a tone record to carry, unlike the third
             // binarisation above.
             EXPECT_FALSE(c.side[0].tone);
         }},
        {"turns and finishing",
         Dictionary::make({{"Orientation", Value(4)}, {"EPubFilter", Value(1)}, {"BinIPFilter", Value(2)},
                           {"CheckBlankPage", Value(1 << 16 | 1)}}),
         [](const Call& c) {
             ASSERT_TRUE(c.side[0].rotate && c.side[0].ePub && c.side[0].binIP);
             // Orientation counts quarter turns from 1: 2 is 90 degrees and 4 is 270.
             EXPECT_EQ(c.side[0].rotate->lDegree, 270);
             EXPECT_EQ(c.side[0].ePub->ulLevel, 1u);
             EXPECT_EQ(c.side[0].binIP->ulFlags, 2u) << "the dictionary's mode";
             EXPECT_FALSE(c.side[0].blank) << "the blank test is the final filter's";
         }},
        {"text direction instead of a turn",
         Dictionary::make({{"Orientation", Value(2)}, {"TextImageDirection", Value(1)}}),
         [](const Call& c) {
             EXPECT_TRUE(c.side[0].text);
             EXPECT_FALSE(c.side[0].rotate);
         }},
    };
    SimConnection c;
    COrvaQZ& s = c.scanner();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // A new recorder for each case, so calls() holds this case's call only, while the
        // connection is shared by them all.
        Recorder recorder;
        std::vector<unsigned char> rows = halves(12, 8, 16);
        unsigned char* data = rows.data();
        unsigned width = 12, height = 8, pitch = 16;
        ASSERT_EQ(s.ApplyImageFilter(&data, &width, &height, &pitch, 8, 1, 150, k.settings), 0u);
        // Released before the assertions below, which could leave the test early. Only the case
        // with a quarter turn gets a new buffer; the checks need just the recorded call.
        if (data != rows.data()) std::free(data);
        const std::vector<Call> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        // The preview has an entry of its own, apart from those used for scanned pages, but its
        // request has the one-sided layout and size.
        EXPECT_EQ(calls[0].entry, Entry::NormalSimplex);
        EXPECT_EQ(calls[0].size, 448u);
        EXPECT_EQ(calls[0].input.lWidth, 12);
        // The pitch goes into lSync, so the filter steps over the padding: 16 bytes a row for 12
        // pixels.
        EXPECT_EQ(calls[0].input.lSync, 16);
        EXPECT_EQ(calls[0].input.lXResolution, 150);
        EXPECT_EQ(calls[0].side[0].specialSize, 72u);
        // Records that belong to scanning; no dictionary in this table may bring them in.
        EXPECT_FALSE(calls[0].side[0].autoColor || calls[0].side[0].eraseBack || calls[0].side[0].corners);
        k.check(calls[0]);
    }
}

TEST(HalvoImageFilter, PreviewRefusesWhatItCannotMakeAndKeepsTheCallersBuffer) {
    SimConnection c;
    COrvaQZ& s = c.scanner();
    std::vector<unsigned char> rows = halves(12, 8, 16);
    const std::vector<unsigned char> before = rows;
    unsigned char* data = rows.data();
    unsigned width = 12, height = 8, pitch = 16;
    const DictionaryRef none = Dictionary::make();
    // Each wrong value is put right again before the next call, so each refusal has a single
    // cause.
    pitch = 11;  // shorter than a row
    EXPECT_EQ(s.ApplyImageFilter(&data, &width, &height, &pitch, 8, 1, 150, none), COrvaQZ::kBadArgument);
    pitch = 16;
    width = 0;
    EXPECT_EQ(s.ApplyImageFilter(&data, &width, &height, &pitch, 8, 1, 150, none), COrvaQZ::kBadArgument);
    width = 12;
    EXPECT_EQ(s.ApplyImageFilter(nullptr, &width, &height, &pitch, 8, 1, 150, none), COrvaQZ::kBadArgument);
    // The pass-through filter takes 8-bit pages only: a 1-bit one fails.
    EXPECT_EQ(s.ApplyImageFilter(&data, &width, &height, &pitch, 1, 1, 150, none), COrvaQZ::kFilterFailed);
    // After all the refusals the pointer is unchanged and so are the bytes: there is no new buffer
    // to free and no half-written page.
    EXPECT_EQ(data, rows.data());
    EXPECT_EQ(rows, before);
    // No settings at all: the page comes back as it was.
    EXPECT_EQ(s.ApplyImageFilter(&data, &width, &height, &pitch, 8, 1, 150, nullptr), 0u);
    // A null dictionary is accepted and means no filtering, so the call succeeds and leaves the
    // rows alone.
    EXPECT_EQ(rows, before);
}

TEST(HalvoImageFilter, FinalFilterRunsOnceOnTheFirstPageAndDropsABlankOne) {
    KezSim::Scenario scenario;
    std::string error;
    // Two sheets: the first is binarised and turned, the second goes through the blank test.
    ASSERT_TRUE(KezSim::Scenario::parse("model halvo\npage feeder\nsheets 2\n", scenario, error)) << error;
    SimConnection c(scenario);
    COrvaQZ& s = c.scanner();
    tagScanParam p{};
    p.nResolution = 150;
    p.fWidth = 1200;
    p.fLength = 2400;
    p.nColorMode = 1;
    p.nRotation = 1;
    // Called before StartScan on purpose: without a page the final filter reports success.
    EXPECT_EQ(s.ApplyImageFilter(Dictionary::make({{"GrayToBin", Value(0)}})), 0u) << "no page: nothing to do";
    ASSERT_EQ(s.StartScan(&p), 0u);
    tagScanParam page{};
    ASSERT_EQ(s.ScanPage(&page), 0u);
    ASSERT_EQ(s.ApplyImageFilter(Dictionary::make({{"GrayToBin", Value(0)}, {"Orientation", Value(2)}})), 0u);
    unsigned w = 0, h = 0, row = 0, bits = 0, spp = 0;
    // The function returns the image's size in bytes. The page of 150 by 300 is now 300 by 150 at
    // 1 bit, and 300 / 8 = 37.5 rounds up to 38 bytes a row, so 150 x 38 = 5700.
    EXPECT_EQ(s.GetThumbnailImageInfo(&w, &h, &row, &bits, &spp), 150u * 38);
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 150u);
    EXPECT_EQ(row, 38u);
    EXPECT_EQ(bits, 1u);
    // Filtered already: a second pass changes nothing.
    ASSERT_EQ(s.ApplyImageFilter(Dictionary::make({{"Orientation", Value(2)}})), 0u);
    // Had the second turn been carried out, the width would be back at 150 and the size would
    // differ.
    EXPECT_EQ(s.GetThumbnailImageInfo(&w, &h, &row, &bits, &spp), 150u * 38);
    EXPECT_EQ(w, 300u);
    // Closes the first page before the next ScanPage. The test keeps this order for both pages and
    // calls FinishScan once, after the last.
    s.ScanComplete();

    // The second sheet's page through the blank test: a page with a pixel
    // darker than 200 keeps its image, a page without one loses it.
    ASSERT_EQ(s.ScanPage(&page), 0u);
    // Back to 8 bits and 150 by 300, so the filtering of the first page has not carried over to
    // this one.
    ASSERT_EQ(s.GetThumbnailImageInfo(&w, &h, &row, &bits, &spp), 150u * 300);
    // The copy below is given no buffer size, so this must match the size just checked: 150 x 300
    // = 45000 bytes.
    std::vector<unsigned char> pixels(150 * 300);
    ASSERT_EQ(s.CopyThumbnailImage(pixels.data(), nullptr, nullptr), 0u);
    bool dark = false;
    // The expected outcome is worked out from the pixels themselves, so the test holds whichever
    // kind of page the scenario delivers. A value of exactly 200 does not count as dark.
    for (unsigned char v : pixels) dark = dark || v < 200;
    ASSERT_EQ(s.ApplyImageFilter(Dictionary::make({{"CheckBlankPage", Value((1 << 16) | 1)}})), 0u);
    // A page that has lost its image reports a size of 0.
    EXPECT_EQ(s.GetThumbnailImageInfo(&w, &h, &row, &bits, &spp), dark ? 150u * 300 : 0u);
    // Goes in as the number of lines wanted and comes back as the number read.
    std::uint32_t lines = 1;
    unsigned char line[150];
    // A dropped page is not an error here: the call still returns 0, and only the line count tells
    // the two outcomes apart.
    EXPECT_EQ(s.ReadLines(line, sizeof line, &lines), 0u);
    EXPECT_EQ(lines, dark ? 1u : 0u);
    s.ScanComplete();
    s.FinishScan();
}
