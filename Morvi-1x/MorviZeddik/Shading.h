// The Brenik model's shading stage: corrects every sample of a page for the
// sensor's dark level and its uneven response along the line, from two
// per-column tables made once per calibration, and measures the colour of
// the bare platen, which it paints for the stages that fill a page's
// background (the platen hook).
//
// Correction of a sample s with black value b and gain g (unsigned 4.12
// fixed point, 4096 = 1.0):
//
//   v = (s > b ? s - b : 0) * g         (fits in 32 bits)
//   out = min(255, v >> 12)             8-bit input
//   out = min(255, v >> 16)             16-bit input (12-bit values)
//
// one subtraction, multiplication and shift per sample, row by row into an
// 8-bit pixel-order page. A column beyond either table is not corrected
// and stays 0, in colour as in gray. The gain of a white reference sample
// w for target t (the 8-bit level of the white reference times 16) is
// t 4096 / w when w 16 > t, else 65535; the black table is the black
// reference divided by 16.
//
// A model whose scanner shades itself (the profile's shadingCorrects) keeps
// the platen measurement and the hook, and leaves pages as they are.
#pragma once

#include <cstdint>

#include "MorviZeddik/BrenikRecords.h"
#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/PlatenHook.h"

namespace Kez::Morvi::Brenik {

class CShading : public CIPBase, public IPlatenHook {
public:
    // The average colour of a line; also the platen colour. A gray line
    // sets `gray`, a colour line `red`, `green` and `blue`.
    struct tagSHADING_AVARAGE {
        std::uint16_t gray;
        std::uint16_t red;
        std::uint16_t green;
        std::uint16_t blue;
        bool isColor;
    };

    // Target levels (gray, red, green, blue) by the sensor mode of the
    // calibration.
    static constexpr std::int32_t target[2][4] = {{4607, 4591, 4527, 4485}, {4557, 4541, 4477, 4435}};

    CShading();
    ~CShading() override = default;

    const char* getName() const override { return "Shading"; }
    tagRTN IP(CImg& img) override { return Shading(img); }
    tagRTN IPFirst(CImg& img) override { return Shading(img); }
    tagRTN IPMiddle(CImg& img) override { return Shading(img); }
    tagRTN IPLast(CImg& img) override { return Shading(img); }
    // Takes deep copies of the record's tables (232 bytes, else RTN_PAR
    // with the previous tables kept); a copy without memory stays empty.
    tagRTN setInfo(CImg& img, void* info) override;

    // Corrects the page in place into an 8-bit pixel-order page. Without
    // tables a 16-bit page is only scaled to 8 bits and an 8-bit page
    // refused; pages of other depths pass unchanged.
    tagRTN Shading(CImg& img);
    tagRTN ShadingColor(CImg& out, CImg& in);
    tagRTN ShadingGray(CImg& out, CImg& in);

    // One plane-order 8-bit colour row into a pixel-order row (strides in
    // bytes), and one 8-bit gray row.
    static void ShadingColorCore_OrderLine2Pixel_NonSIMD(std::uint8_t* out, const std::uint8_t* in, long inPlaneStride,
                                                         const std::uint16_t* gain, long gainPlaneStride,
                                                         const std::uint16_t* black, long width);
    static void ShadingGrayCore_NonSIMD(std::uint8_t* out, const std::uint8_t* in, const std::uint16_t* gain,
                                        const std::uint16_t* black, long count);

    // Calibration: turns the white and black reference lines (16-bit, in
    // place) into the gain and the black table and measures the platen
    // colour from them and the untouched white reference `whiteOrg`.
    // `blackOrg` is not used.
    tagRTN makeShadingData(CImg& white, CImg& black, CImg& whiteOrg, CImg& blackOrg, int sensorMode);
    // The platen colour measured directly from a white reference: one line
    // of 8 or 16 bits, gray or colour in pixel or plane order, each mean
    // the truncated mean of its samples (summed in 64 bits; 8-bit means at
    // most 255, 16-bit ones as they are). RTN_PAR for any other image, the
    // previous colour kept.
    tagRTN makeShadingData(CImg& img);
    static void makeWhiteDataLine(std::uint16_t* line, long count, int target);
    static void makeWhiteDataLineColor(std::uint16_t* line, long pixels, int red, int green, int blue);
    static tagRTN makeShadingAvarage16(CImg& img, tagSHADING_AVARAGE& avg);
    static tagRTN makeShadingAvarage8(CImg& img, tagSHADING_AVARAGE& avg);
    static tagSHADING_AVARAGE calcPlatenColor(const tagSHADING_AVARAGE& white, const tagSHADING_AVARAGE& black,
                                              const tagSHADING_AVARAGE& whiteOrg);

    // Paints everything outside `rect` with the platen colour: blue, green,
    // red and gray, each mean held at 255 at most.
    tagRTN fixPlatenImage(CImg& img, Kez::tagRECT rect) override;
    tagRTN fixPlatenImage(CImg& img) { return fixPlatenImage(img, Kez::tagRECT{0, 0, 0, 0}); }

    // 16-bit to 8-bit keeping each sample's high byte.
    static tagRTN pack8OnUpperByteImage(CImg& img);
    // Each 16-bit sample v becomes min(v factor, 65535).
    static void mulImage(CImg& img, long factor);
    // Rewrites two 16-bit tables into the scanner's 9-bit shading format.
    static void formatShadingData9(CImg& white, CImg& black, CImg& img);

    const tagSHADING_AVARAGE& platenColor() const { return m_PlatenColor; }
    const tagSHADINGINFO& info() const { return m_Info; }

private:
    tagSHADINGINFO m_Info;
    tagSHADING_AVARAGE m_PlatenColor;
};

}  // namespace Kez::Morvi::Brenik
