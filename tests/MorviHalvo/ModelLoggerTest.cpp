// The Halvo model's debug dumper: the family's dumper in the Halvo dialect
// (no carrier-sheet line, no sRGB size line), the calibration record, the
// first-line dump, numbered raw files and the exported bitmap dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "Kez/ImgFile.h"
#include "Kez/KezLogger.h"
#include "MorviHalvo/ZeddikLogger.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/ModelProfiles.h"
#include "PageFile.h"
#include "support/TempRoots.h"
#include "support/TestProfile.h"

using namespace Kez::Morvi;
using Kez::KezLogger;
using KezTest::TempRoots;

namespace {

// The process-wide log switched on in a temporary root for one test; its
// text with every set pointer's value shown as "PTR".
class LogCapture {
public:
    // Registers Morvi.log under the temporary root's etc before the global logger is created, so
    // the entry is in place when the logger starts.
    LogCapture() {
        m_roots.touchEtc("Morvi.log");
        KezLogger::createGlobalLogger("Morvi.log");
    }
    // The body runs before m_roots is destroyed, so the logger is released while the directory
    // holding its file still exists.
    ~LogCapture() { KezLogger::releaseGlobalLogger(); }
    // Reads the file back while the logger is still open, so the lines written so far must already
    // be on disk. The pattern needs a value starting with 1 to 9: a null pointer keeps its padded
    // "0", while "\t.pEPubFilterInfo   140…" collapses to "\t.pEPubFilterInfo PTR" and the golden
    // texts stay independent of addresses.
    std::string text() const {
        const std::string raw = TempRoots::readFile(m_roots.tmp() + "Morvi.log");
        static const std::regex pointer(R"((\t\.p[A-Za-z0-9]+)[ \t]*[1-9][0-9]*\n)");
        return std::regex_replace(raw, pointer, "$1 PTR\n");
    }
    const TempRoots& roots() const { return m_roots; }

private:
    TempRoots m_roots;
};

// Builds a tightly packed descriptor of three 8-bit samples per pixel: 200 by 100 gives lSync 600
// and tImageSize 60000. No pixel buffer is attached; lpImage keeps its zero from the
// initialisation, which is enough when only the fields are dumped.
Kez::tagIMAGEINFO descriptor(std::int64_t width, std::int64_t height) {
    Kez::tagIMAGEINFO d{};
    d.ulSize = sizeof d;
    d.lXpos = 1;
    d.lWidth = width;
    d.lHeight = height;
    d.lSync = width * 3;
    d.tImageSize = static_cast<std::uint64_t>(d.lSync * height);
    d.lBps = 8;
    d.lSpp = 3;
    d.lXResolution = d.lYResolution = 300;
    return d;
}

// The arguments come already right-aligned to ten characters, because the column width is part of
// what is compared. The lines spelled out here, such as depth 8 and 300 dpi, mirror the constants
// in descriptor() and must change together with it.
std::string imageLines(const char* xpos, const char* width, const char* height, const char* sync, const char* size) {
    return std::string("<IMAGEINFO>\n") + "    .lXpos         " + xpos + "\n    .lYpos                  0\n" +
           "    .lWidth        " + width + "\n    .lHeight       " + height + "\n    .lSync         " + sync +
           "\n    .tImageSize    " + size +
           "\n    .lBps                   8\n    .lSpp                   3\n    .ulRGBOrder             0\n"
           "    .lXResolution         300\n    .lYResolution         300\n</IMAGEINFO>\n";
}

// A normal record with no pointers set, of `size` bytes.
std::string bareNormal(const char* size) {
    // Stops after pBlankPageInfo without a closing tag, since the caller appends the groups that
    // depend on the record's size and then closes it. bAutoSize is fixed at 1, so records compared
    // with this text must set it.
    return std::string("<NORMALFILTERINFO>\n\t.ulSize                   ") + size +
           "\n\t.bReduceMoire                      0\n\t.pDetectColorOrGrayInfo            0\n"
           "\t.pDropOutColorInfo                 0\n\t.pEmphasisColorInfo                0\n"
           "\t.pEraseBackPageInfo                0\n\t.pGRCInfo                          0\n"
           "\t.pEmphasisEdgeInfo                 0\n\t.bAutoSize                         1\n"
           "\t.bSkewCorrection                   0\n\t.pTextImageDirectionInfo           0\n"
           "\t.pRotate90xInfo                    0\n\t.pGrayToBinaryInfo                 0\n"
           "\t.bInverse                          0\n\t.pBlankPageInfo\t\t               0\n";
}

}  // namespace

// A duplex request with a corner record on the back and an sRGB record on
// the front: the Halvo dialect writes no size line for the sRGB record and
// no carrier-sheet line for the corners.
TEST(HalvoModelLogger, DuplexRequestGoldenText) {
    // Declared before the log, so the Halvo profile stays in force until after the logger has been
    // released.
    KezTest::ScopedModelProfile halvo(halvoProfile());
    LogCapture log;
    Halvo::tagFILTERDUPLEXINFO info{};
    info.ulSize = 688;
    info.input = descriptor(200, 100);
    info.output = descriptor(100, 50);
    // Differs from the input's 1, so a dump that mixed up the two descriptors would show.
    info.output.lXpos = 0;
    // At 160 bytes a record reaches the three trailing pointers; the 128-byte record in
    // LinesFollowTheRecordsSizesAndTheDialect stops before them.
    for (tagNORMALFILTERINFO* n : {&info.normalFront, &info.normalBack}) {
        n->ulSize = 160;
        n->bAutoSize = 1;
    }
    // Size 16, level 7. The expected text has a line for the level alone. Only the back side gets
    // the pointer, so front and back must differ in the output.
    tagEPUBFILTERINFO epub{16, 7};
    info.normalBack.pEPubFilterInfo = &epub;
    Halvo::tagSRGBCONVERSIONINFO srgb{};
    srgb.ulSize = 88;
    srgb.Type = 2;
    // Negative coefficients are expected as unsigned 32-bit numbers: -116 prints as 4294967296 -
    // 116 = 4294967180, and -384 as 4294966912.
    const std::int64_t m[3][3] = {{1060, 78, -116}, {115, 1071, -164}, {247, -384, 1160}};
    // Copies nine 64-bit values, 72 bytes, row by row, so Matrix has to keep that element width
    // and order for the three printed rows to match.
    std::memcpy(srgb.Matrix, m, sizeof m);
    Halvo::tagDETECT4POINTSINFO corners{};
    corners.ulSize = 200;
    corners.LeftTop = {10, 20};
    // The dump does not follow the initialiser order: 1, 2, 3, 4 is expected as 2, 3, 4, 1, with
    // the first member printed last. Four distinct values make any other order visible.
    corners.rectDoc = {1, 2, 3, 4};
    // Belongs to the record's last printed line, so a nonzero value shows that the dump runs to
    // the end of the trims.
    corners.lRightTrim = 9;
    info.specialFront.ulSize = 72;
    info.specialFront.pSRGBConversionInfo = &srgb;
    info.specialBack.ulSize = 72;
    info.specialBack.pDetect4PointsInfo = &corners;
    info.specialBack.bCardScan = 1;
    Halvo::ZeddikLogger::writeFILTERDUPLEXINFO(info);

    // The two flag lines that follow bareNormal's text in both records; they are kept apart from
    // the pointers, whose lines differ between front and back.
    const std::string tail160 =
        "\t.bDetectResolution             0\n\t.bColorSaturation              0\n";
    // Expected order: input and output descriptors, front and back normal records, then front and
    // back special records. A set pointer's record is printed directly below its pointer line, and
    // a null pointer leaves just the 0.
    const std::string expected =
        "<FILTERDUPLEXINFO>\n\t.ulSize                          688\n" +
        imageLines("         1", "       200", "       100", "       600", "     60000") +
        imageLines("         0", "       100", "        50", "       300", "     15000") + bareNormal("       160") +
        tail160 + "\t.pEPubFilterInfo               0\n\t.pSkewCorrectionInfo           0\n\t.pBinIPFilterInfo           0\n"
        "</NORMALFILTERINFO>\n" +
        bareNormal("       160") + tail160 +
        "\t.pEPubFilterInfo PTR\n\t.ulLevel                           7\n\t.pSkewCorrectionInfo           0\n"
        "\t.pBinIPFilterInfo           0\n</NORMALFILTERINFO>\n"
        "<SPECIALFILTER>\n\t.ulSize                           72\n\t.pShadingInfo                      0\n"
        "\t.pSRGBConversionInfo PTR\n"
        "\t    .Type                              2\n"
        "\t    .Matrix                         1060,         78, 4294967180\n"
        "\t                                     115,       1071, 4294967132\n"
        "\t                                     247, 4294966912,       1160\n"
        "\t.pDetect4PointsInfo                0\n\t.pFeedingDirectionInfo             0\n"
        "\t.pRemoveShadowInfo                 0\n\t.bCardScan                         0\n</SPECIALFILTER>\n"
        "<SPECIALFILTER>\n\t.ulSize                           72\n\t.pShadingInfo                      0\n"
        "\t.pSRGBConversionInfo                 0\n\t.pDetect4PointsInfo PTR\n"
        "\t    .ulSize                          200\n"
        "\t    .LeftTop                          10,         20\n"
        "\t    .RightTop                          0,          0\n"
        "\t    .LeftBottom                        0,          0\n"
        "\t    .RightBottom                       0,          0\n"
        "\t    .rectDoc                           2,          3,          4,          1\n"
        "\t    .vectorSlant                       0,          0\n"
        "\t    .Size                              0,          0\n"
        "\t    .lTopMargin                        0\n\t    .lBottomMargin                     0\n"
        "\t    .lLeftMargin                       0\n\t    .lRightMargin                      0\n"
        "\t    .lTopTrim                          0\n\t    .lBottomTrim                       0\n"
        "\t    .lLeftTrim                         0\n\t    .lRightTrim                        9\n"
        "\t.pFeedingDirectionInfo             0\n\t.pRemoveShadowInfo                 0\n"
        "\t.bCardScan                         1\n</SPECIALFILTER>\n</FILTERDUPLEXINFO>\n";
    // The whole text is compared, so an added line, a changed column or a different order fails,
    // not just a wrong value.
    EXPECT_EQ(log.text(), expected);
}

TEST(HalvoModelLogger, CalibrationRecordGoldenText) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    LogCapture log;
    Halvo::tagADJUSTINFO a{};
    // The size has no line of its own in the expected text, unlike in the filter records.
    a.ulSize = 80;
    a.bDuplex = 1;
    a.lXResolution = 300;
    a.ScanMode = 2;
    a.BackLightSorce = 4;
    a.FrontAdjustInfo.Gain1 = 5;
    // Stored as an unsigned byte, so -3 becomes 256 - 3 = 253 and is printed that way.
    a.FrontAdjustInfo.Offset1 = static_cast<std::uint8_t>(-3);
    a.FrontAdjustInfo.Reserved2 = a.FrontAdjustInfo.Offset1;
    // 0x1FFF prints as 8191, which shows that the LED value is not cut to a byte.
    a.FrontAdjustInfo.RedLED = 0x1FFF;
    a.BackAdjustInfo.BlueLED = 1000;
    a.BackAdjustInfo.Reserved3 = 2;
    // The two bytes are printed as one 16-bit number: 0xFEFE = 254 * 256 + 254 = 65278. Equal
    // bytes make the result the same in either byte order.
    a.ScanInfo[0] = a.ScanInfo[1] = 0xFE;
    Halvo::ZeddikLogger::writeADJUSTINFO(a);
    EXPECT_EQ(log.text(),
              "<ADJUSTINFO>\n"
              "    .bDuplex                             1\n"
              "    .lXResolution                      300\n"
              "    .ScanMode                            2\n"
              "    .FrontLightSorce                     0\n"
              "    .BackLightSorce                      4\n"
              "    .FrontAdjustInfo.Gain1               5\n"
              "    .FrontAdjustInfo.Reserved1           0\n"
              "    .FrontAdjustInfo.Offset1           253\n"
              "    .FrontAdjustInfo.Reserved2         253\n"
              "    .FrontAdjustInfo.RedLED           8191\n"
              "    .FrontAdjustInfo.GreenLED            0\n"
              "    .FrontAdjustInfo.BlueLED             0\n"
              "    .FrontAdjustInfo.Reserved3           0\n"
              "    .FrontAdjustInfo.Reserved4           0\n"
              "    .FrontAdjustInfo.Reserved5           0\n"
              "    .BackAdjustInfo.Gain1                0\n"
              "    .BackAdjustInfo.Reserved1            0\n"
              "    .BackAdjustInfo.Offset1              0\n"
              "    .BackAdjustInfo.Reserved2            0\n"
              "    .BackAdjustInfo.RedLED               0\n"
              "    .BackAdjustInfo.GreenLED             0\n"
              "    .BackAdjustInfo.BlueLED           1000\n"
              "    .BackAdjustInfo.Reserved3            2\n"
              "    .BackAdjustInfo.Reserved4            0\n"
              "    .BackAdjustInfo.Reserved5            0\n"
              "    .ScanInfo\t                      65278\n"
              "</ADJUSTINFO>\n");
}

// The normal record's later groups by its size, the detect-colour record's
// last four fields by its own (they end at byte 56), the family dialect's
// two lines, and nothing at all with the log off.
TEST(HalvoModelLogger, LinesFollowTheRecordsSizesAndTheDialect) {
    KezTest::ScopedModelProfile halvo(halvoProfile());
    // Stands in for the record's layout. Its address goes into pDetectColorOrGrayInfo without a
    // cast, so that pointer is untyped and the dumper depends on the byte offsets and on ulSize.
    // The field names here do not matter, but their widths and order do.
    struct Colour {
        std::uint64_t ulSize;
        std::int64_t sensitivity;
        std::uint64_t intensity;
        std::uint32_t mode, reserved;
        std::int64_t length, top, bottom;
    };
    static_assert(sizeof(Colour) == 56);
    // With 48 bytes the record ends just before bottom, at offset 48, although mode at offset 24
    // still lies inside it. The checks expect both lines to be missing then, so the last four
    // fields are printed as a group or not at all.
    for (std::uint64_t size : {48u, 56u}) {
        SCOPED_TRACE(size);
        LogCapture log;
        Colour colour{size, 3, 4, 1, 0, 500, 6, 7};
        tagNORMALFILTERINFO n{};
        // The real structure is larger; the dumper must go by this declared size, which ends after
        // the two flags and before the three trailing pointers.
        n.ulSize = 128;
        n.pDetectColorOrGrayInfo = &colour;
        Halvo::ZeddikLogger::writeNORMALFILTERINFO(n);
        const std::string text = log.text();
        EXPECT_NE(text.find("\t    .ulIntensityOfAutoColor            4\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("\t    .Mode                          1\n") != std::string::npos, size == 56) << text;
        EXPECT_EQ(text.find("\t    .lBottomMargin                 7\n") != std::string::npos, size == 56) << text;
        EXPECT_NE(text.find("\t.bColorSaturation              0\n</NORMALFILTERINFO>"), std::string::npos)
            << "a record of 128 bytes ends with its two flags: " << text;
        for (const char* absent : {"pEPubFilterInfo", "pSkewCorrectionInfo", "pBinIPFilterInfo"})
            EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    // The family's dialect writes the two lines, the carrier flag only for
    // a record that reaches it.
    Brenik::tagDETECT4POINTSINFO brenik{};
    // 216 bytes reach the carrier flag, while the 200 bytes of the Halvo record end before it.
    brenik.ulSize = 216;
    brenik.bCarrierSheetMode = 1;
    Halvo::tagDETECT4POINTSINFO own{};
    own.ulSize = 200;
    Halvo::tagSRGBCONVERSIONINFO srgb{};
    srgb.ulSize = 88;
    // Two dialects times two corner records make four cases. The carrier line is expected in one
    // of them, family with the 216-byte record, and the sRGB size line in the two family cases.
    for (const Brenik::ZeddikLogger::Dialect* d : {&Brenik::ZeddikLogger::kFamily, &Brenik::ZeddikLogger::kHalvo}) {
        Brenik::ZeddikLogger::setDialect(d);
        // Both records are passed as their common base, so the dumper can tell them apart only by
        // ulSize. It must check that before it reads the carrier flag, which the 200-byte object
        // does not have.
        for (Brenik::tagDETECT4POINTSCOMMON* corners : {static_cast<Brenik::tagDETECT4POINTSCOMMON*>(&brenik),
                                                         static_cast<Brenik::tagDETECT4POINTSCOMMON*>(&own)}) {
            // A fresh log for each case, so that a line from the previous case cannot satisfy or
            // break a search.
            LogCapture log;
            // ulSize stays 0 here and the nested records are still expected, so the special
            // record's pointers are printed without regard to its own size.
            Halvo::tagSPECIALFILTERINFO s{};
            s.pDetect4PointsInfo = corners;
            s.pSRGBConversionInfo = &srgb;
            Halvo::ZeddikLogger::writeSPECIALFILTERINFO(s);
            const std::string text = log.text();
            const bool family = d == &Brenik::ZeddikLogger::kFamily;
            EXPECT_EQ(text.find(".bCarrierSheetMode") != std::string::npos, family && corners == &brenik) << text;
            EXPECT_EQ(text.find("\t    .ulSize                           88\n") != std::string::npos, family) << text;
        }
    }
    // Clears the override, which is shared static state; otherwise the dialect chosen last in the
    // loop would carry over into whatever runs next.
    Brenik::ZeddikLogger::setDialect(nullptr);
    EXPECT_EQ(Brenik::ZeddikLogger::dialect().carrierSheetLine, false) << "the Halvo profile's";

    // Log off: nothing is written anywhere.
    TempRoots roots;
    // The captures above went out of scope with their loops, so no global logger exists at this
    // point. The temporary root is a new one, whose tmp directory must still be empty after the
    // three calls.
    Halvo::tagFILTERSIMPLEXINFO simplex{};
    simplex.ulSize = 448;
    Halvo::ZeddikLogger::writeFILTERSIMPLEXINFO(simplex);
    Halvo::tagADJUSTINFO a{};
    Halvo::ZeddikLogger::writeADJUSTINFO(a);
    CImg img;
    ASSERT_TRUE(img.createImg(4, 4, 8, 1, Kez::PIXEL_ORDER));
    Halvo::ZeddikLogger::writeKez(img, (roots.tmp() + "dump").c_str());
    EXPECT_TRUE(std::filesystem::is_empty(roots.tmp()));
}

// The first line of each plane, or of the pixels, one value a line, as far
// as the buffer holds it; numbered raw files take the first free number.
TEST(HalvoModelLogger, FirstLineDumpAndNumberedFiles) {
    TempRoots roots;
    // expected is the whole log text for an image of 3 by 2 pixels whose row r holds the values 10
    // * r + i.
    struct Case {
        const char* name;
        std::int64_t bps, spp;
        std::uint64_t order;
        const char* expected;
    };
    // In the planar case the values 0, 10 and 20 come from rows 0, 1 and 2: the planes alternate
    // line by line, so the first line of each plane lies in consecutive rows. With whole planes
    // one after another it would be rows 0, 2 and 4. Packed pixels give all nine samples of row 0.
    for (const Case c : {Case{"8-bit planar", 8, 3, Kez::LINE_ORDER, "0\n1\n2\n10\n11\n12\n20\n21\n22\n"},
                         Case{"16-bit gray", 16, 1, Kez::PIXEL_ORDER, "0\n1\n2\n"},
                         Case{"8-bit pixels", 8, 3, Kez::PIXEL_ORDER, "0\n1\n2\n3\n4\n5\n6\n7\n8\n"}}) {
        SCOPED_TRACE(c.name);
        CImg img;
        ASSERT_TRUE(img.createImg(3, 2, c.bps, c.spp, c.order));
        // A reference to the image's own descriptor, so the writes through lpImage below change
        // the image that is dumped.
        Kez::tagIMAGEINFO& d = *static_cast<Kez::tagIMAGEINFO*>(img);
        // LINE_ORDER stores one row per sample for each image line: 2 lines times 3 samples make 6
        // rows.
        const std::int64_t rows = c.order == Kez::LINE_ORDER ? 2 * c.spp : 2;
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t i = 0; i < 9; ++i) {
                auto* row = static_cast<std::uint8_t*>(d.lpImage) + r * d.lSync;
                // Three 16-bit values fill the six bytes of a row; the 8-bit branch is bounded by
                // lSync instead, so neither writes past its row.
                if (c.bps == 16 && i < 3)
                    reinterpret_cast<std::uint16_t*>(row)[i] = static_cast<std::uint16_t>(10 * r + i);
                else if (c.bps == 8 && i < d.lSync)
                    row[i] = static_cast<std::uint8_t>(10 * r + i);
            }
        // A logger of its own, separate from the global one. Each case reuses first.log and
        // compares the full text, so the file has to start empty every time.
        KezLogger* logger = KezLogger::createLogger((roots.tmp()).c_str(), "first.log", true);
        ASSERT_NE(logger, nullptr);
        Halvo::ZeddikLogger::dumpFirstLine(logger, img);
        // A buffer that does not hold the rows the line needs: nothing.
        Kez::tagIMAGEINFO cut = d;
        // Half a line's bytes, so not even the first row fits. Only the descriptor is copied; the
        // pixel buffer is still shared with img.
        cut.tImageSize = static_cast<std::uint64_t>(d.lSync) / 2;
        Halvo::ZeddikLogger::dumpFirstLine(logger, &cut);
        // Released before the file is read, so that what was written is on disk. The one
        // comparison covers both dumps, since output for the cut descriptor would appear as extra
        // lines.
        KezLogger::releaseLogger(logger);
        EXPECT_EQ(TempRoots::readFile(roots.tmp() + "first.log"), c.expected);
    }

    LogCapture log;
    const std::string prefix = log.roots().tmp() + "page";
    // Numbers 000 and 001 are taken, so 002 is the first free one. Each temporary stream closes at
    // the end of its statement, before writeKez looks for a name.
    std::ofstream(prefix + "000.kez") << "x";
    std::ofstream(prefix + "001.kez") << "x";
    CImg img;
    ASSERT_TRUE(img.createImg(5, 3, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    // Fills the padding at the line ends too, so the later comparison over the whole tImageSize
    // has no undefined bytes.
    std::memset(img.info().lpImage, 0x42, img.info().tImageSize);
    // Needs the live LogCapture: with the log off the same call writes nothing, as the previous
    // test checks.
    Halvo::ZeddikLogger::writeKez(img, prefix.c_str());
    CImgFile back;
    ASSERT_TRUE(back.loadKez((prefix + "002.kez").c_str()));
    EXPECT_EQ(back.info().lWidth, 5);
    EXPECT_EQ(std::memcmp(back.info().lpImage, img.info().lpImage, img.info().tImageSize), 0);
    // A taken number is skipped, not overwritten.
    EXPECT_EQ(TempRoots::readFile(prefix + "000.kez"), "x");
}

// save_bmp at 24, 8 and 1 bits, read back: the data offsets, 11811 pixels a
// metre at 300 dpi, rows bottom-up, red and blue exchanged; lines shorter
// than a row are padded with zeros; bad sizes and depths give -1.
TEST(HalvoModelLogger, SaveBmp) {
    TempRoots roots;
    const long width = 5, height = 3;
    // 45 bytes, enough for the largest case of 24 bits; the smaller depths read just the start of
    // the same buffer.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width * 3 * height));
    // The values run from 1 to 44 * 5 + 1 = 221, so none wraps or repeats and none is 0. Zero
    // padding therefore cannot be mistaken for pixel data.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 5 + 1);
    // lineLength is the number of bytes supplied per input row, and offset is where the pixel data
    // must begin in the file.
    struct Case {
        long bits, lineLength;
        std::uint32_t offset;
    };
    // The headers take 14 + 40 = 54 bytes. A palette of 256 entries of 4 bytes adds 1024 for 1078,
    // and one of 2 entries adds 8 for 62. A line length of 7 ends in the middle of the third
    // pixel, leaving 8 of the 15 bytes to be padded.
    for (const Case c : {Case{24, width * 3, 54}, Case{24, 7, 54}, Case{8, width, 1078}, Case{1, 1, 62}}) {
        SCOPED_TRACE(c.bits);
        // The same name serves each case, so save_bmp must replace an existing regular file.
        const std::string path = roots.tmp() + "page.bmp";
        ASSERT_EQ(save_bmp(path.c_str(), pixels.data(), width, height, 300, 300, c.bits, c.lineLength), 0);
        const std::string file = TempRoots::readFile(path);
        // The header fields read here lie at offsets that are not multiples of 4, hence memcpy
        // instead of a cast pointer. BMP stores them little-endian, so this expects a host of the
        // same byte order.
        auto u32 = [&](std::size_t at) {
            std::uint32_t v;
            std::memcpy(&v, file.data() + at, 4);
            return v;
        };
        EXPECT_EQ(u32(10), c.offset);
        EXPECT_EQ(u32(2), file.size());
        // 300 dots per inch divided by 0.0254 metres is 11811.02, stored as a whole number;
        // offsets 38 and 42 hold the horizontal and vertical values.
        EXPECT_EQ(u32(38), 11811u);
        EXPECT_EQ(u32(42), 11811u);
        CImgFile img;
        std::string why;
        ASSERT_TRUE(KezTools::readPage(path, img, why)) << why;
        ASSERT_EQ(img.info().lWidth, width);
        ASSERT_EQ(img.info().lHeight, height);
        const auto* got = static_cast<const unsigned char*>(img.info().lpImage);
        for (long y = 0; y < height; ++y) {
            // Input rows follow one another at lineLength without alignment, while the image read
            // back has its own stride, lSync.
            const unsigned char* in = pixels.data() + y * c.lineLength;
            const unsigned char* out = got + y * img.info().lSync;
            // The reader returns rows top-down in the input's channel order, so the 24-bit data is
            // compared directly. At 1 bit, five pixels use the top five bits, hence the mask 0xF8:
            // row 2 supplies 11, or 0x0B, whose inverse 0xF4 masks to 0xF0.
            if (c.bits == 24) {
                for (long i = 0; i < width * 3; ++i)
                    ASSERT_EQ(out[i], i < c.lineLength ? in[i] : 0) << y << ' ' << i;
            } else if (c.bits == 8) {
                for (long i = 0; i < width; ++i) ASSERT_EQ(out[i], in[i]) << y << ' ' << i;
            } else {
                // Black is palette index 1, which the reader turns into 0.
                EXPECT_EQ(out[0] & 0xF8, (~in[0]) & 0xF8) << y;
            }
        }
    }
    const std::string path = roots.tmp() + "bad.bmp";
    struct Bad {
        long width, height, bits, line;
    };
    // Besides an unsupported depth and zero or negative sizes, 1L << 31 does not fit a signed
    // 32-bit width, and 70000 * 70000 * 3 bytes, about 14.7 billion, exceed the 32-bit file size
    // field. The refusal must come before any pixel is read, as the buffer has just 45 bytes.
    for (const Bad b : {Bad{width, height, 4, 3}, Bad{width, 0, 8, 5}, Bad{0, height, 8, 5}, Bad{-1, height, 8, 5},
                        Bad{width, -2, 8, 5}, Bad{1L << 31, 1, 8, 5}, Bad{70000, 70000, 24, 5}}) {
        SCOPED_TRACE(b.width);
        EXPECT_EQ(save_bmp(path.c_str(), pixels.data(), b.width, b.height, 300, 300, b.bits, b.line), -1);
    }
    EXPECT_EQ(save_bmp(path.c_str(), nullptr, width, height, 300, 300, 8, 5), -1);
    EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is opened for a refused call";
    // A link is never followed.
    std::filesystem::create_symlink(roots.tmp() + "elsewhere", path);
    // The arguments are those of the 8-bit case that succeeded above, so the link alone causes the
    // -1. Its target does not exist; following the link would have created it, which the next
    // check rules out.
    EXPECT_EQ(save_bmp(path.c_str(), pixels.data(), width, height, 300, 300, 8, width), -1);
    EXPECT_FALSE(std::filesystem::exists(roots.tmp() + "elsewhere"));
}
