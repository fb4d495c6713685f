// The edge filters behind the entries of EdgeFunc.h: the frame every filter
// shares and the gray members.
//
// Frame (CEdgeFuncGray): a filter keeps a ring of three lines. The first
// input line of a page is only taken in; each later one is copied into the
// ring and the line before it is written, filtered with the lines above and
// below; the last call writes the last line with no line below. So output
// lags input by one line, and input lines are in the ring before an output
// line is written, which makes in-place use safe. The state is the record's
// ulLines as the filter saw it at its last Start: 0 not started (ring and
// level table are made at the next Start with lines), 1 first line held,
// 2 running. A page of one line is written unchanged.
//
// Members differ only in kernel (4-neighbour or 3x5, gray or pixel-order
// colour, sharpening or softening; EdgeFuncKernels.h) and level rule
// (EdgeFuncLevels.h). Lines narrower than the kernel (2 pixels, 4 for the
// 3x5 kernel) pass unchanged, with the delay.
#pragma once

#include <cstdint>
#include <memory>

#include "Kez/KezTypes.h"
#include "KezIp/EdgeFunc.h"
#include "KezIp/EdgeFuncKernels.h"
#include "KezIp/EdgeFuncLevels.h"
#include "KezIp/cbfunc.h"

// How a filter reads an image's pixels.
enum tagEDGELAYOUT : int {
    EDGE_LAYOUT_GRAY,    // one byte a pixel
    EDGE_LAYOUT_PIXEL,   // three bytes a pixel
    EDGE_LAYOUT_PLANAR,  // three planes of one byte a pixel, lSync apart, lines 3 x lSync apart
    EDGE_LAYOUT_NONE,    // reads and writes no pixel (a planar filter without planes)
};

class CEdgeFunc : public CKezIP, public tagEDGEINFO {
public:
    CEdgeFunc() : tagEDGEINFO{} {}
    ~CEdgeFunc() override = default;

    using CKezIP::Finish;
    using CKezIP::Start;
    void Line() override {}
    void Rect() override {}

    // The first strip: 1, or 0 when the filter cannot run (nothing written).
    virtual int Start(tagKEZIMAGEINFO* /*dst*/, tagKEZIMAGEINFO* /*src*/, tagEDGEINFO* /*info*/) { return 0; }
    virtual void Finish(tagKEZIMAGEINFO* /*dst*/, tagKEZIMAGEINFO* /*src*/, tagEDGEINFO* /*info*/) {}
    virtual void Cont(tagKEZIMAGEINFO* /*dst*/, tagKEZIMAGEINFO* /*src*/, tagEDGEINFO* /*info*/) {}

    virtual tagEDGELAYOUT Layout() const = 0;
    // Lines the filter holds back between calls (0 or 1).
    virtual int DelayLines() const = 0;

    // The byte distance between two lines of a descriptor.
    static std::int64_t LineDistance(const tagKEZIMAGEINFO& d) {
        return d.dwRGBOrder == Kez::LINE_ORDER ? d.lSync * d.lSpp : d.lSync;
    }
    // Row `row` of a descriptor.
    static std::uint8_t* Row(const tagKEZIMAGEINFO& d, std::int64_t row) {
        return static_cast<std::uint8_t*>(d.lpImage) + row * LineDistance(d);
    }
    // The descriptor from row `row` on, `lines` lines high.
    static tagKEZIMAGEINFO SubImage(const tagKEZIMAGEINFO& d, std::int64_t row, std::int64_t lines);
};

class CEdgeFuncGray : public CEdgeFunc {
public:
    int Start(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) override;
    void Cont(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) override;
    void Finish(tagKEZIMAGEINFO* dst, tagKEZIMAGEINFO* src, tagEDGEINFO* info) override;

    tagEDGELAYOUT Layout() const override { return BytesPerPixel() == 3 ? EDGE_LAYOUT_PIXEL : EDGE_LAYOUT_GRAY; }
    int DelayLines() const override { return UseLineBuffer() != 0 ? 1 : 0; }

    // Points the three ring lines into the ring storage.
    virtual void NewBuffer();
    // max(ring lines - 1, 0), as the interface has always answered; the
    // lines really held back are DelayLines().
    int DelayLineNum() const { return UseLineBuffer() > 1 ? UseLineBuffer() - 1 : 0; }
    // Ring lines: 0 (pass-through) or 3.
    virtual int UseLineBuffer() const { return 0; }
    // Copies the caller's record (at most its cbSize bytes, at most 80).
    virtual void SetInfo(const tagEDGEINFO* info);
    // Makes the level table; 0 on failure.
    virtual int MakeLevelTable() { return 1; }
    virtual int BytesPerPixel() const { return 1; }

    // Line operations, `len` pixels: non-zero when an output line was written.
    virtual int LineStart1(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len);
    virtual int LineStart2(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len);
    virtual int LineCont(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len);
    virtual int LineFinish(std::uint8_t* dst, std::int64_t len);

    const EdgeLevels::CLevelTable* LevelTable() const { return m_pLevel.get(); }

protected:
    std::uint8_t* m_pNewLine = nullptr;
    std::uint8_t* m_pCenterLine = nullptr;
    std::uint8_t* m_pOldLine = nullptr;
    std::unique_ptr<EdgeLevels::CLevelTable> m_pLevel;
    std::unique_ptr<std::uint8_t[]> m_pLineBuffer;
    std::int64_t m_lRingWidth = 0;  // pixels of a ring line
};

// Lines pass unchanged and without delay.
class CEdgeFuncNone : public CEdgeFuncGray {};

// The 4-neighbour filter with its three-line ring.
class CEdgeFuncOn : public CEdgeFuncGray {
public:
    int UseLineBuffer() const override { return 3; }
    int MakeLevelTable() override;
    int LineStart1(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) override;
    int LineStart2(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) override;
    int LineCont(std::uint8_t* dst, const std::uint8_t* src, std::int64_t len) override;
    int LineFinish(std::uint8_t* dst, std::int64_t len) override;

    virtual EdgeLevels::tagRULE Rule() const { return EdgeLevels::FixedRule(EdgeLevels::RULE_ON); }

protected:
    // Writes one output line of `len` pixels from the centre line; above or
    // below is null where the page has none.
    virtual void FilterLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                            const std::uint8_t* below, std::int64_t len, EdgeKernels::tagLINEKIND kind);
    virtual std::int32_t TableHalf() const { return 1024; }
    virtual std::int32_t MaxResponse() const { return 1020; }
    // Softening members index the table by the negated response.
    virtual bool Negate() const { return false; }
    virtual std::int64_t MinWidth() const { return 2; }

private:
    bool Ready() const { return m_pLineBuffer != nullptr && m_pLevel != nullptr; }
    void Copy(std::uint8_t* ring, const std::uint8_t* src, std::int64_t len) const;
    void Rotate();
    void Emit(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre, const std::uint8_t* below,
              std::int64_t len, EdgeKernels::tagLINEKIND kind);
};

// The 3x5 filter.
class CEdgeFuncMS : public CEdgeFuncOn {
protected:
    void FilterLine(std::uint8_t* out, const std::uint8_t* above, const std::uint8_t* centre,
                    const std::uint8_t* below, std::int64_t len, EdgeKernels::tagLINEKIND kind) override;
    std::int32_t TableHalf() const override { return 4096; }
    std::int32_t MaxResponse() const override { return 4080; }
    std::int64_t MinWidth() const override { return 4; }
};

// A member: its base's kernel with the level table of a fixed rule.
template <class Base, EdgeLevels::tagRULEID Id>
class CEdgeFuncMember : public Base {
public:
    EdgeLevels::tagRULE Rule() const override { return EdgeLevels::FixedRule(Id); }
};

// A member whose table comes from the caller's six coefficients (both
// divisors non-zero), else from the defaults 255, 1, 16, 192, 1, 32.
template <class Base>
class CEdgeFuncCoefficients : public Base {
public:
    explicit CEdgeFuncCoefficients(const tagEDGEINFO* info) {
        if (info->lUpperDivisor != 0 && info->lLowerDivisor != 0) {
            lUpperThreshold = info->lUpperThreshold;
            lUpperNumerator = info->lUpperNumerator;
            lUpperDivisor = info->lUpperDivisor;
            lLowerThreshold = info->lLowerThreshold;
            lLowerNumerator = info->lLowerNumerator;
            lLowerDivisor = info->lLowerDivisor;
        }
    }
    EdgeLevels::tagRULE Rule() const override {
        return EdgeLevels::CoefficientRule(lUpperThreshold, lUpperNumerator, lUpperDivisor, lLowerThreshold,
                                           lLowerNumerator, lLowerDivisor);
    }

    std::int64_t lUpperThreshold = 255;
    std::int64_t lUpperNumerator = 1;
    std::int64_t lUpperDivisor = 16;
    std::int64_t lLowerThreshold = 192;
    std::int64_t lLowerNumerator = 1;
    std::int64_t lLowerDivisor = 32;
};

// The gray members, by type code.
using CEdgeFunc1 = CEdgeFuncNone;                                         // 1
using CEdgeFunc2 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY2>;  // 2
using CEdgeFunc3 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY3>;
using CEdgeFunc4 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY4>;
using CEdgeFunc5 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY5>;
using CEdgeFunc6 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY6>;
using CEdgeFunc7 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY7>;
using CEdgeFunc8 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY8>;
using CEdgeFunc9 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAY9>;
using CEdgeFuncA = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_GRAYA>;  // 10
using CEdgeFuncMS1 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_ZERO>;  // 1025
using CEdgeFuncMS2 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MS2>;
using CEdgeFuncMS3 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MS3>;
using CEdgeFuncMS4 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MS4>;
using CEdgeFuncMS5 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MS5>;
using CEdgeFuncMSforGray1 = CEdgeFuncMS1;  // 3073
using CEdgeFuncMSforGray2 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MSGRAY2>;
using CEdgeFuncMSforGray3 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MSGRAY3>;
using CEdgeFuncMSforGray4 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MSGRAY4>;
using CEdgeFuncMSforGray5 = CEdgeFuncMember<CEdgeFuncMS, EdgeLevels::RULE_MSGRAY5>;
using CEdgeFuncV3 = CEdgeFuncCoefficients<CEdgeFuncOn>;  // any gray type with coefficients

// The plane filters of planar colour, by type code (green and blue alike).
using CEdgeFuncR1 = CEdgeFuncMember<CEdgeFuncOn, EdgeLevels::RULE_PLANE1>;
using CEdgeFuncR2 = CEdgeFuncNone;
using CEdgeFuncR3 = CEdgeFunc3;
using CEdgeFuncR4 = CEdgeFunc4;
using CEdgeFuncR5 = CEdgeFunc5;
using CEdgeFuncG1 = CEdgeFuncR1;
using CEdgeFuncG2 = CEdgeFuncR2;
using CEdgeFuncG3 = CEdgeFuncR3;
using CEdgeFuncG4 = CEdgeFuncR4;
using CEdgeFuncG5 = CEdgeFuncR5;
using CEdgeFuncB1 = CEdgeFuncR1;
using CEdgeFuncB2 = CEdgeFuncR2;
using CEdgeFuncB3 = CEdgeFuncR3;
using CEdgeFuncB4 = CEdgeFuncR4;
using CEdgeFuncB5 = CEdgeFuncR5;
