// The search over drawn patch sheets: every code in every direction, read
// against its direction, across resolutions, formats and a JPEG round trip.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "MorviPavik/PatchSearch.h"
#include "PatchPages.h"

using namespace KezTest;

namespace {

// The orientation type that reads a sheet turned by `turn` from its top.
int typeFor(int turn) { return turn / 90; }

std::string caseName(const PatchSheetSpec& s) {
    return "code " + std::to_string(s.code) + " turned " + std::to_string(s.turn) + " at " + std::to_string(s.dpi) +
           " dpi";
}

}  // namespace

TEST(PatchSheets, EveryCodeReadsInItsOwnDirection) {
    for (int code = 1; code <= 6; ++code)
        for (int turn : {0, 90, 180, 270}) {
            PatchSheetSpec spec;
            spec.code = code;
            spec.turn = turn;
            SyntheticPage page = makePatchSheet(spec);
            EXPECT_EQ(patchCode(page.info(), typeFor(turn)), code) << caseName(spec);
        }
}

TEST(PatchSheets, ReadAgainstTheirDirectionCodesOneAndFiveSwapWithSixAndThree) {
    // Read from the other end, bars n n w w are w w n n: code 1 reads 6,
    // code 5 (n w n w) reads 3; 2 and 4 are their own mirror images.
    const int against[7] = {0, 6, 2, 5, 4, 3, 1};
    for (int code = 1; code <= 6; ++code)
        for (int turn : {0, 90, 180, 270}) {
            PatchSheetSpec spec;
            spec.code = code;
            spec.turn = turn;
            SyntheticPage page = makePatchSheet(spec);
            EXPECT_EQ(patchCode(page.info(), (typeFor(turn) + 2) % 4), against[code]) << caseName(spec);
        }
}

TEST(PatchSheets, ResolutionsAndJpegKeepTheCode) {
    for (int code : {2, 5})
        for (long dpi : {100L, 200L, 300L, 600L})
            for (int turn : {0, 90}) {
                PatchSheetSpec spec;
                spec.code = code;
                spec.dpi = dpi;
                spec.turn = turn;
                SyntheticPage page = makePatchSheet(spec);
                EXPECT_EQ(patchCode(page.info(), typeFor(turn)), code) << caseName(spec);
                SyntheticPage jpeg = jpegRoundTrip(page, 80);
                ASSERT_FALSE(jpeg.pixels.empty());
                EXPECT_EQ(patchCode(jpeg.info(), typeFor(turn)), code) << caseName(spec) << ", through JPEG";
            }
}

TEST(PatchSheets, GrayColourPlanesAndBitsGiveTheSameCode) {
    for (int turn : {0, 270}) {
        PatchSheetSpec spec;
        spec.code = 3;
        spec.turn = turn;
        spec.printed = true;
        SyntheticPage gray = makePatchSheet(spec);
        spec.colour = true;
        SyntheticPage colour = makePatchSheet(spec);
        spec.lineOrder = true;
        SyntheticPage planes = makePatchSheet(spec);
        BitPage bits(gray);
        const int type = typeFor(turn);
        EXPECT_EQ(patchCode(gray.info(), type), 3);
        EXPECT_EQ(patchCode(colour.info(), type), 3);
        EXPECT_EQ(patchCode(planes.info(), type), 3);
        EXPECT_EQ(patchCode(bits.info, type), 3);

        // Colour in any other order is not read: every sample is white.
        tagKEZIMAGEINFO other = colour.info();
        other.dwRGBOrder = 2;
        EXPECT_EQ(patchCode(other, type), 0);
    }
}

TEST(PatchSheets, PrintedPageWithoutACodeGivesNone) {
    PatchSheetSpec spec;
    spec.code = 0;
    spec.printed = true;
    spec.widthIn = 8.27;
    spec.heightIn = 11.69;
    SyntheticPage page = makePatchSheet(spec);
    for (int type = 0; type < 4; ++type) EXPECT_EQ(patchCode(page.info(), type), 0) << "type " << type;
}

TEST(PatchSheets, SpecsOutsideTheirRangesDrawNothing) {
    using Tweak = void (*)(PatchSheetSpec&);
    for (Tweak bad : std::initializer_list<Tweak>{[](PatchSheetSpec& s) { s.code = 7; }, [](PatchSheetSpec& s) { s.dpi = 99; },
                     [](PatchSheetSpec& s) { s.dpi = 601; }, [](PatchSheetSpec& s) { s.turn = 45; },
                     [](PatchSheetSpec& s) { s.barLengthIn = 1.9; }, [](PatchSheetSpec& s) { s.widthIn = 2; }}) {
        PatchSheetSpec spec;
        bad(spec);
        EXPECT_TRUE(makePatchSheet(spec).pixels.empty());
    }
}
