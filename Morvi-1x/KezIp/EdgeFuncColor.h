// Colour edge filters. A planar image (three planes, line order) goes
// through CEdgeFuncColor, which runs one gray plane filter (CEdgeFunc.h) on
// each plane, side by side. A pixel-order image goes through the
// CEdgeFuncColorRGB (sharpening) and CEdgeFuncColorRGBAve (softening: the
// table is indexed by the negated response, pulling each channel toward its
// neighbours) families, which filter each byte of a pixel with the
// neighbours of its own channel, 3 bytes away.
#pragma once

#include <memory>

#include "KezIp/CEdgeFunc.h"

class CEdgeFuncColor : public CEdgeFunc {
public:
    // Creates and starts the plane filters for ulType 1-5; 0 for another
    // type (the filter then has no planes and Cont and Finish do nothing)
    // or a plane filter that does not start.
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) override;
    void Cont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) override;
    void Finish(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) override;

    tagEDGELAYOUT Layout() const override { return m_pBlue ? EDGE_LAYOUT_PLANAR : EDGE_LAYOUT_NONE; }
    int DelayLines() const override { return m_pBlue ? m_pBlue->DelayLines() : 0; }

    // The descriptor of plane c (0 red, 1 green, 2 blue); null gives an
    // empty plane.
    static tagKEZIMAGEINFO PlaneOf(const tagKEZIMAGEINFO* d, int c);

    const CEdgeFuncGray* Plane(int c) const { return c == 0 ? m_pRed.get() : c == 1 ? m_pGreen.get() : m_pBlue.get(); }

private:
    enum class Step { Cont, Finish };
    void RunPlanes(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info, Step step);

    std::unique_ptr<CEdgeFuncGray> m_pRed;
    std::unique_ptr<CEdgeFuncGray> m_pGreen;
    std::unique_ptr<CEdgeFuncGray> m_pBlue;
};

// Pixel-order sharpening.
class CEdgeFuncColorRGB : public CEdgeFuncOn {
public:
    int BytesPerPixel() const override { return 3; }
};

// Pixel-order softening; its own table (0 up to 192, s/8 above) serves no
// created class.
class CEdgeFuncColorRGBAve : public CEdgeFuncOn {
public:
    int BytesPerPixel() const override { return 3; }
    EdgeLevels::tagRULE Rule() const override { return EdgeLevels::FixedRule(EdgeLevels::RULE_AVE); }

protected:
    bool Negate() const override { return true; }
};

using CEdgeFuncColorRGB1 = CEdgeFuncMember<CEdgeFuncColorRGB, EdgeLevels::RULE_ZERO>;  // 1
using CEdgeFuncColorRGB2 = CEdgeFuncMember<CEdgeFuncColorRGB, EdgeLevels::RULE_GRAY2>;
using CEdgeFuncColorRGB3 = CEdgeFuncMember<CEdgeFuncColorRGB, EdgeLevels::RULE_GRAY3>;
using CEdgeFuncColorRGB4 = CEdgeFuncMember<CEdgeFuncColorRGB, EdgeLevels::RULE_GRAY4>;
using CEdgeFuncColorRGB5 = CEdgeFuncMember<CEdgeFuncColorRGB, EdgeLevels::RULE_GRAY5>;  // 5
using CEdgeFuncColorRGBAvg_Th1Div8 = CEdgeFuncMember<CEdgeFuncColorRGBAve, EdgeLevels::RULE_AVE_DIV8>;
using CEdgeFuncColorRGBAvg_Th192Div8_Th1Div16 =
    CEdgeFuncMember<CEdgeFuncColorRGBAve, EdgeLevels::RULE_AVE_192DIV8_DIV16>;
using CEdgeFuncColorRGBAvg_Th1Div16 = CEdgeFuncMember<CEdgeFuncColorRGBAve, EdgeLevels::RULE_AVE_DIV16>;
using CEdgeFuncColorV2RGB1 = CEdgeFuncColorRGBAvg_Th1Div8;              // 513
using CEdgeFuncColorV2RGB2 = CEdgeFuncColorRGBAvg_Th192Div8_Th1Div16;  // 514
using CEdgeFuncColorV2RGB3 = CEdgeFuncColorRGBAvg_Th1Div16;            // 515
using CEdgeFuncColorV2RGB4 = CEdgeFuncColorRGB1;                       // 516
using CEdgeFuncColorV2RGB5 = CEdgeFuncColorRGB3;                       // 517
using CEdgeFuncColorV3RGB = CEdgeFuncCoefficients<CEdgeFuncColorRGB>;  // with coefficients
