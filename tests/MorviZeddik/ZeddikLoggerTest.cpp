// The Brenik model's debug dumper: the calibration record in its line
// format, the special record without sub-records, silence with logging
// off, and numbered raw image files that never go through a link.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "Kez/ImgFile.h"
#include "Kez/KezLogger.h"
#include "MorviZeddik/AdjustLight.h"
#include "MorviZeddik/ZeddikLogger.h"
#include "support/TempRoots.h"

using namespace Kez::Morvi;
using namespace Kez::Morvi::Brenik;
using Kez::KezLogger;
using KezTest::TempRoots;

namespace {

// The values mostly differ from field to field, so a line printed from the wrong field shows up in
// the comparison. ulSize and bFinished are set as well, but the expected text has no line for
// either.
tagADJUSTINFO sampleRecord() {
    tagADJUSTINFO a{};
    a.ulSize = 80;
    a.bDuplex = 1;
    a.lXResolution = 600;
    a.ScanMode = 2;
    a.FrontLightSorce = 5;
    a.BackLightSorce = 0;
    // Of the first eight values only 12, 0, 30 and 0 reach the expected text, as Gain1, Reserved1,
    // Offset1 and Reserved2. 13, 14, 31 and 32 must leave no line.
    a.FrontAdjustInfo = {12, 13, 14, 0, 30, 31, 32, 0, 910, 1150, 1020, 0, 0, 0};
    // 65535 is the largest unsigned 16-bit value; printed through a signed 16-bit type it would
    // come out as -1.
    a.BackAdjustInfo = {7, 7, 7, 1, 40, 40, 40, 2, 65535, 0, 3, 4, 5, 6};
    // The dump is decimal: 0xFEFE is 254 * 256 + 254 = 65278, the number on the .ScanInfo line.
    a.ScanInfo = 0xFEFE;
    a.bFinished = 1;
    return a;
}

}  // namespace

TEST(ZeddikLogger, CalibrationRecordLines) {
    TempRoots roots;
    roots.touchEtc("Morvi.log");
    KezLogger::createGlobalLogger("Morvi.log");
    ZeddikLogger::writeADJUSTINFO(sampleRecord());
    // Released before the file is read back, so the comparison does not depend on text the logger
    // might still hold.
    KezLogger::releaseGlobalLogger();
    // Compared as one string, so spacing counts as much as values. The .ScanInfo line has a tab
    // before its padding, which the other lines do not.
    const std::string expected =
        "<ADJUSTINFO>\n"
        "    .bDuplex                             1\n"
        "    .lXResolution                      600\n"
        "    .ScanMode                            2\n"
        "    .FrontLightSorce                     5\n"
        "    .BackLightSorce                      0\n"
        "    .FrontAdjustInfo.Gain1              12\n"
        "    .FrontAdjustInfo.Reserved1           0\n"
        "    .FrontAdjustInfo.Offset1            30\n"
        "    .FrontAdjustInfo.Reserved2           0\n"
        "    .FrontAdjustInfo.RedLED            910\n"
        "    .FrontAdjustInfo.GreenLED         1150\n"
        "    .FrontAdjustInfo.BlueLED          1020\n"
        "    .FrontAdjustInfo.Reserved3           0\n"
        "    .FrontAdjustInfo.Reserved4           0\n"
        "    .FrontAdjustInfo.Reserved5           0\n"
        "    .BackAdjustInfo.Gain1                7\n"
        "    .BackAdjustInfo.Reserved1            1\n"
        "    .BackAdjustInfo.Offset1             40\n"
        "    .BackAdjustInfo.Reserved2            2\n"
        "    .BackAdjustInfo.RedLED           65535\n"
        "    .BackAdjustInfo.GreenLED             0\n"
        "    .BackAdjustInfo.BlueLED              3\n"
        "    .BackAdjustInfo.Reserved3            4\n"
        "    .BackAdjustInfo.Reserved4            5\n"
        "    .BackAdjustInfo.Reserved5            6\n"
        "    .ScanInfo\t                      65278\n"
        "</ADJUSTINFO>\n";
    EXPECT_EQ(TempRoots::readFile(roots.tmp() + "Morvi.log"), expected);
}

TEST(ZeddikLogger, SpecialRecordWithoutSubRecordsIsNineLines) {
    TempRoots roots;
    roots.touchEtc("Morvi.log");
    KezLogger::createGlobalLogger("Morvi.log");
    // Value-initialised, so the five sub-record pointers are null: each prints as 0 and no
    // sub-record block may follow. Unlike the calibration record, this one does print its ulSize.
    tagSPECIALFILTERINFO s{};
    s.ulSize = 72;
    s.bCardScan = 1;
    ZeddikLogger::writeSPECIALFILTERINFO(s);
    KezLogger::releaseGlobalLogger();
    EXPECT_EQ(TempRoots::readFile(roots.tmp() + "Morvi.log"),
              "<SPECIALFILTER>\n"
              "\t.ulSize                           72\n"
              "\t.pShadingInfo                      0\n"
              "\t.pSRGBConversionInfo                 0\n"
              "\t.pDetect4PointsInfo                0\n"
              "\t.pFeedingDirectionInfo             0\n"
              "\t.pRemoveShadowInfo                 0\n"
              "\t.bCardScan                         1\n"
              "</SPECIALFILTER>\n");
}

TEST(ZeddikLogger, NothingWithLoggingOff) {
    TempRoots roots;
    // The logger is process-wide, so this also requires that the tests before it released theirs.
    // With logging already on, the check for an empty folder would mean nothing.
    ASSERT_FALSE(KezLogger::isLogOn());
    ZeddikLogger::writeADJUSTINFO(sampleRecord());
    tagSPECIALFILTERINFO s{};
    ZeddikLogger::writeSPECIALFILTERINFO(s);
    CImg img;
    // A real image, so that a missing raw file can only come from logging being off and not from
    // an empty picture.
    ASSERT_TRUE(img.createImg(4, 2, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    ZeddikLogger::writeKez(img, (roots.tmp() + "page").c_str());
    EXPECT_TRUE(std::filesystem::is_empty(roots.tmp()));
}

TEST(ZeddikLogger, RawFilesTakeTheFirstFreeNumberAndNeverGoThroughALink) {
    TempRoots roots;
    roots.touchEtc("Morvi.log");
    KezLogger::createGlobalLogger("Morvi.log");
    CImg img;
    ASSERT_TRUE(img.createImg(5, 3, 8, 1, Kez::PIXEL_ORDER, 300, 300));
    // Fills the whole buffer, any row padding included, because the memcmp at the end covers all
    // tImageSize bytes.
    std::memset(img.info().lpImage, 0x42, img.info().tImageSize);
    const std::string prefix = roots.tmp() + "page";
    std::ofstream(prefix + "000.kez") << "x";
    std::ofstream(prefix + "001.kez") << "x";
    // 002 is a link to a file that does not exist yet: it takes its number
    // and is not written through.
    const std::string target = roots.tmp() + "elsewhere";
    // The link dangles on purpose: a test for existence that follows links would call 002 free,
    // and opening that name for writing would then create the target.
    ASSERT_EQ(::symlink(target.c_str(), (prefix + "002.kez").c_str()), 0);
    ZeddikLogger::writeKez(img, prefix.c_str());
    KezLogger::releaseGlobalLogger();
    EXPECT_FALSE(std::filesystem::exists(target));
    CImgFile back;
    // 000 and 001 are files and 002 is a link, so 003 is the first free number and must hold the
    // image.
    ASSERT_TRUE(back.loadKez((prefix + "003.kez").c_str()));
    EXPECT_EQ(back.info().lWidth, 5);
    EXPECT_EQ(std::memcmp(back.info().lpImage, img.info().lpImage, img.info().tImageSize), 0);
    EXPECT_EQ(TempRoots::readFile(prefix + "000.kez"), "x");
}
