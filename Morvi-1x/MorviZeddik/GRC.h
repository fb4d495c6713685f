// The tone-curve stage: maps every 8-bit sample of a gray or colour page
// through a 256-entry table, one for gray or one per colour channel. When
// the record gives both a brightness and a contrast, the tables are built
// from the model's tone curves (ModelSteps::grcTableBuilder in
// MorviZeddik/ModelProfiles.h) instead of being taken as given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MorviZeddik/ColorMode.h"
#include "MorviZeddik/IPBase.h"

namespace Kez::Morvi {

// The caller's tone-curve record.
struct tagGRCINFO {
    std::uint64_t ulSize;
    std::uint8_t ucBrightness;  // 0..255, 128 neutral; 0: the tables are used as given
    std::uint8_t ucContrast;    // 0..255; 0: the tables are used as given
    std::uint8_t ucGrayTable[256];
    std::uint8_t ucRedTable[256];
    std::uint8_t ucGreenTable[256];
    std::uint8_t ucBlueTable[256];
};
static_assert(sizeof(tagGRCINFO) == 1040);
static_assert(offsetof(tagGRCINFO, ucBrightness) == 8);
static_assert(offsetof(tagGRCINFO, ucContrast) == 9);
static_assert(offsetof(tagGRCINFO, ucGrayTable) == 10);
static_assert(offsetof(tagGRCINFO, ucRedTable) == 266);
static_assert(offsetof(tagGRCINFO, ucGreenTable) == 522);
static_assert(offsetof(tagGRCINFO, ucBlueTable) == 778);

class CGRC : public CIPBase {
public:
    // The stage's parameter record, built by the filter driver.
    struct tagINFO {
        std::uint64_t ulSize;  // 1048
        std::uint8_t ucBrightness;
        std::uint8_t ucContrast;
        std::uint8_t ucGrayTable[256];
        std::uint8_t ucRedTable[256];
        std::uint8_t ucGreenTable[256];
        std::uint8_t ucBlueTable[256];
        std::uint8_t ucReserved[6];  // the tables end at 1034; the selector sits on 1040
        std::int32_t nCurveSet;      // 1: the second curve set of the model
    };
    static_assert(sizeof(tagINFO) == 1048);
    static_assert(offsetof(tagINFO, ucGrayTable) == 10);
    static_assert(offsetof(tagINFO, ucBlueTable) == 778);
    static_assert(offsetof(tagINFO, nCurveSet) == 1040);

    CGRC();
    ~CGRC() override = default;

    const char* getName() const override { return "GRC"; }
    tagRTN IP(CImg& img) override { return GRC(img); }
    tagRTN IPFirst(CImg& img) override { return GRC(img); }
    tagRTN IPMiddle(CImg& img) override { return GRC(img); }
    tagRTN IPLast(CImg& img) override { return GRC(img); }
    // Takes a tagINFO (1048 bytes): builds its tables when brightness and
    // contrast are both set, then keeps brightness, contrast and tables.
    tagRTN setInfo(CImg& img, void* info) override;

    // The mode of the next run; the photo flag counts in gray and colour
    // mode, the error-diffusion flag in binary mode.
    void setMode(ColorMode mode, bool photo, bool errorDiffusion);

    // Fills the record's tables from the model's curves when its brightness
    // and contrast are both non-zero.
    void setGRCTable(tagINFO* info);

    // Maps columns lXpos .. lXpos+lWidth-1 of every line in place.
    tagRTN GRC(CImg& img);

    // The curve level 1..7 of a contrast 1..255.
    static unsigned char contrastLevel(unsigned char contrast);

    ColorMode mode() const { return m_mode; }
    bool photo() const { return m_bPhoto; }
    bool errorDiffusion() const { return m_bErrorDiffusion; }
    const tagGRCINFO& tables() const { return m_info; }

private:
    tagGRCINFO m_info{};
    ColorMode m_mode = COLORMODE_BINARY;
    bool m_bPhoto = false;
    bool m_bErrorDiffusion = false;
    bool m_bSameChannels = false;  // the three channel tables are equal
};

}  // namespace Kez::Morvi
