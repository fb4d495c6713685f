// The records the data source hands the Halvo filter, and the stage records
// the filter fills for its stages: their sizes are the interface.
#include <gtest/gtest.h>

#include <cstddef>

#include "MorviHalvo/HalvoFilter.h"
#include "MorviZeddik/CollectArray.h"
#include "MorviZeddik/NormalFilter.h"

using namespace Kez::Morvi;

TEST(HalvoRecords, SizesAreTheInterfacesBytes) {
    struct Case {
        const char* name;
        std::size_t size, expected;
    };
    const Case cases[] = {
        {"tagFILTERSIMPLEXINFO", sizeof(Halvo::tagFILTERSIMPLEXINFO), 448},
        {"tagFILTERDUPLEXINFO", sizeof(Halvo::tagFILTERDUPLEXINFO), 688},
        {"tagSPECIALFILTERINFO", sizeof(Halvo::tagSPECIALFILTERINFO), 72},
        {"tagSHADINGINFO", sizeof(Halvo::tagSHADINGINFO), 232},
        {"tagSRGBCONVERSIONINFO", sizeof(Halvo::tagSRGBCONVERSIONINFO), 88},
        {"tagDETECT4POINTSINFO", sizeof(Halvo::tagDETECT4POINTSINFO), 200},
        {"tagFEEDINGDIRECTIONINFO", sizeof(Halvo::tagFEEDINGDIRECTIONINFO), 40},
        {"tagRMVSHADOWINFO", sizeof(Halvo::tagRMVSHADOWINFO), 32},
        {"tagADJUSTINFO", sizeof(Halvo::tagADJUSTINFO), 80},
        {"tagADJUSTDATA", sizeof(Halvo::tagADJUSTDATA), 20},
        {"tagNORMALFILTERINFO", sizeof(tagNORMALFILTERINFO), 160},
        {"tagIMAGEINFO", sizeof(Kez::tagIMAGEINFO), 104},
        {"tagCOLLECTARRAYINFO", sizeof(Brenik::tagCOLLECTARRAYINFO), 64},
    };
    for (const Case& c : cases) EXPECT_EQ(c.size, c.expected) << c.name;
    EXPECT_GE(sizeof(Halvo::tagCOLLECTMODEINFO), 12u);
}

// The data source fills a side's special record with its own records: no
// conversion, and the family's stages see the same bytes.
TEST(HalvoRecords, ASideTakesItsRecordsAsTheFamilyReadsThem) {
    Halvo::tagDETECT4POINTSINFO corners{};
    corners.ulSize = 200;
    corners.lRightTrim = 7;
    Halvo::tagRMVSHADOWINFO shadow{};
    shadow.ulSize = 32;
    Halvo::tagFILTERDUPLEXINFO info{};
    info.ulSize = 688;
    info.specialBack.ulSize = 72;
    info.specialBack.pDetect4PointsInfo = &corners;
    info.specialBack.pRemoveShadowInfo = &shadow;
    const Brenik::tagFILTERDUPLEXINFO& family = info;
    EXPECT_EQ(family.specialBack.pDetect4PointsInfo->ulSize, 200u);
    EXPECT_EQ(family.specialBack.pDetect4PointsInfo->lRightTrim, 7);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
    const void* atOffset = *reinterpret_cast<void* const*>(bytes + 616 + 24);
    EXPECT_EQ(atOffset, &corners);
}
