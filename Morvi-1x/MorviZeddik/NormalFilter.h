// The filter driver: the model-neutral chain of stages that every model's
// special filter derives from.
//
// The driver keeps the caller's request for one page (input and output
// descriptions and one tagNORMALFILTERINFO per side), one stage controller
// per stage and side, the curve-set selector and the recognition data
// path. It runs a fixed chain of steps over one side, over both sides one
// after the other, or over both sides joined side by side into one folio
// image, for a whole page or for each band of a page. Every step is
// virtual: the model's filter supplies its name, its IP operations, the
// model steps (colour-or-gray detection, resolution conversion, deskew,
// automatic size), which answer RTN_NOSPT here, and may replace any other
// step or the chain itself.
//
// A step whose record is absent does nothing and answers RTN_OK; a stage
// object is created the first time its step runs with a record and lives
// until clear() or destruction. Every step runs its stage inside
// runAtStageBoundary: nothing is thrown out of the driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Kez/Img.h"
#include "Kez/KezResult.h"
#include "MorviZeddik/ColorMode.h"
#include "MorviZeddik/IPBase.h"
#include "MorviZeddik/IPController.h"
#include "MorviZeddik/PlatenHook.h"
#include "MorviZeddik/PutImageOnSide.h"

namespace Kez::Morvi {

struct tagDROPOUTCOLORINFO;
struct tagEMPHASISCOLORINFO;
struct tagERASEBACKPAGEINFO;
struct tagGRCINFO;
struct tagTEXTIMAGEDIRECTIONINFO;
struct tagROTATE90XINFO;
struct tagEPUBFILTERINFO;
struct tagBINIPFILTERINFO;

struct tagEMPHASISEDGEINFO {
    std::uint64_t ulSize;
    std::uint64_t ulEmphasisLevel;
};

struct tagGRAYTOBINARYINFO {
    std::uint64_t ulSize;
    std::uint32_t Method;        // binariser type; 8 binarises the whole page at once
    std::uint32_t dwReserved;
    std::uint64_t ulBrightness;
    std::uint64_t ulContrast;
};
static_assert(offsetof(tagGRAYTOBINARYINFO, ulBrightness) == 16 && offsetof(tagGRAYTOBINARYINFO, ulContrast) == 24);

struct tagBLANKPAGEINFO {
    std::uint64_t ulSize;          // 24
    std::int64_t lBlankSkipSlice;  // the blank-skip level; 0: no page is blank
    std::uint8_t bBlankPage;       // out: 1 when the page was found blank
    std::uint8_t byReserved[7];
};
static_assert(sizeof(tagBLANKPAGEINFO) == 24 && offsetof(tagBLANKPAGEINFO, bBlankPage) == 16);

// One side's request. Its ulSize gives its version (112, 128, 136, 152 or
// 160); the fields past a shorter version read as 0. Every record pointed
// to stays the caller's and must stay valid for the whole page.
struct tagNORMALFILTERINFO {
    std::uint64_t ulSize;
    std::uint8_t bReduceMoire;  // resolution conversion through the moire filter (model step)
    std::uint8_t byReserved1[7];
    void* pDetectColorOrGrayInfo;  // colour-or-gray detection (model step)
    tagDROPOUTCOLORINFO* pDropOutColorInfo;
    tagEMPHASISCOLORINFO* pEmphasisColorInfo;
    tagERASEBACKPAGEINFO* pEraseBackPageInfo;
    tagGRCINFO* pGRCInfo;
    tagEMPHASISEDGEINFO* pEmphasisEdgeInfo;
    std::uint8_t bAutoSize;       // model step
    std::uint8_t bSkewCorrection; // model step
    std::uint8_t byReserved2[6];
    tagTEXTIMAGEDIRECTIONINFO* pTextImageDirectionInfo;  // its nDeg is written back; its angle also turns the page
    tagROTATE90XINFO* pRotate90xInfo;
    tagGRAYTOBINARYINFO* pGrayToBinaryInfo;
    std::uint8_t bInverse;
    std::uint8_t byReserved3[7];
    tagBLANKPAGEINFO* pBlankPageInfo;  // its bBlankPage is written back
    // Version 128.
    std::uint64_t bDetectResolution;  // model step
    std::uint64_t bColorSaturation;   // model step
    // Version 136.
    tagEPUBFILTERINFO* pEPubFilterInfo;
    // Version 152.
    void* pSkewCorrectionInfo;  // deskew parameters (model step)
    std::uint64_t bPhotoGamma;  // gray and colour tone curve from the stage's alternate curve
    // Version 160.
    tagBINIPFILTERINFO* pBinIPFilterInfo;
};
static_assert(std::is_standard_layout_v<tagNORMALFILTERINFO> && std::is_trivial_v<tagNORMALFILTERINFO>);
static_assert(sizeof(tagNORMALFILTERINFO) == 160);
static_assert(offsetof(tagNORMALFILTERINFO, pDetectColorOrGrayInfo) == 16);
static_assert(offsetof(tagNORMALFILTERINFO, pEmphasisEdgeInfo) == 56);
static_assert(offsetof(tagNORMALFILTERINFO, bAutoSize) == 64 && offsetof(tagNORMALFILTERINFO, bSkewCorrection) == 65);
static_assert(offsetof(tagNORMALFILTERINFO, pTextImageDirectionInfo) == 72);
static_assert(offsetof(tagNORMALFILTERINFO, bInverse) == 96 && offsetof(tagNORMALFILTERINFO, pBlankPageInfo) == 104);
static_assert(offsetof(tagNORMALFILTERINFO, bDetectResolution) == 112);
static_assert(offsetof(tagNORMALFILTERINFO, pEPubFilterInfo) == 128);
static_assert(offsetof(tagNORMALFILTERINFO, pSkewCorrectionInfo) == 136);
static_assert(offsetof(tagNORMALFILTERINFO, bPhotoGamma) == 144);
static_assert(offsetof(tagNORMALFILTERINFO, pBinIPFilterInfo) == 152);

// The caller's request, and the driver's stored copy of it. A simplex
// request ends after the front record (its size word 216 plus the record's
// version); a duplex request is the whole 544 bytes.
struct tagNORMALFILTERREQUEST {
    std::uint64_t ulSize;
    Kez::tagIMAGEINFO imgIn;   // the incoming image as the caller describes it
    Kez::tagIMAGEINFO imgOut;  // the requested output: lSpp and lBps pick colour, gray, binary or 4-bit
    tagNORMALFILTERINFO front;
    tagNORMALFILTERINFO back;
    std::uint8_t bFolio;  // both sides joined side by side into one image
    std::uint8_t byReserved[7];
};
static_assert(std::is_standard_layout_v<tagNORMALFILTERREQUEST> && std::is_trivial_v<tagNORMALFILTERREQUEST>);
static_assert(sizeof(tagNORMALFILTERREQUEST) == 544);
static_assert(offsetof(tagNORMALFILTERREQUEST, imgIn) == 8 && offsetof(tagNORMALFILTERREQUEST, imgOut) == 112);
static_assert(offsetof(tagNORMALFILTERREQUEST, front) == 216 && offsetof(tagNORMALFILTERREQUEST, back) == 376);
static_assert(offsetof(tagNORMALFILTERREQUEST, bFolio) == 536);

class CNormalFilter : public CIPBase {
public:
    // Which part of a page a filter call carries.
    enum tagIMAGESTATE : int {
        IMAGESTATE_WHOLE = 0,   // the whole page at once
        IMAGESTATE_FIRST = 1,   // first band
        IMAGESTATE_MIDDLE = 2,  // a middle band
        IMAGESTATE_LAST = 3,    // last band
    };

    // The controllers, by stage; the back side's is the front's + 1 (one
    // join controller serves both sides).
    enum : int {
        CTRL_DETECTCOLORORGRAY = 2,
        CTRL_RESOLUTIONCONVERT = 4,
        CTRL_REDUCEMOIRE = 6,
        CTRL_DROPOUTCOLOR = 8,
        CTRL_EMPHASISCOLOR = 10,
        CTRL_ERASEBACKPAGE = 12,
        CTRL_COLORTOGRAY = 14,
        CTRL_GRC = 16,
        CTRL_EMPHASISEDGE = 18,
        CTRL_AUTOSIZE = 20,
        CTRL_SKEWCORRECTION = 22,
        CTRL_GRAYTOBINARY = 24,
        CTRL_EPUBFILTER = 28,
        CTRL_BINIPFILTER = 30,
        CTRL_INVERSE = 32,
        CTRL_PUTIMAGEONSIDE = 36,
        CTRL_TEXTIMAGEDIRECTION = 37,
        CTRL_ROTATE90X = 39,
        CTRL_ISBLANKPAGE = 41,
        CTRL_COUNT = 45,
    };
    static constexpr std::size_t kOcrPathSize = 1024;

    // Takes a share of the process-wide logger on "Morvi.log" (making it
    // when there is none).
    CNormalFilter();
    // Drops every stage and band list, then its share of the logger (the
    // last share frees it).
    ~CNormalFilter() override;
    CNormalFilter(const CNormalFilter&) = delete;
    CNormalFilter& operator=(const CNormalFilter&) = delete;

    // Runs the stage held in `c` for one image state and writes the log line
    // "<name>.IP[<state>] return <result>". Reads no state of the driver
    // object. Does not catch: an allocation failure while joining bands or
    // inside the stage leaves as std::bad_alloc, for the caller's stage
    // boundary (runAtStageBoundary) to turn into RTN_NOMEM.
    static tagRTN execIP(CIPController<CIPBase>* c, CImg& img, void* info, tagIMAGESTATE state);

    // Stores the request (a tagNORMALFILTERREQUEST) and checks it; the image
    // is not examined. RTN_PAR for a null request, a size word other than
    // 216 plus a record version (simplex) or 544 (duplex), or a record of
    // an unknown version or longer than the request; RTN_SEQ for a
    // forbidden combination (the request then stays stored).
    tagRTN setInfo(CImg& img, void* info) override;
    tagRTN setInfoFirst(CImg& img, void* info) override { return setInfo(img, info); }
    tagRTN setInfoMiddle(CImg& img, void* info) override { return setInfo(img, info); }
    tagRTN setInfoLast(CImg& img, void* info) override { return setInfo(img, info); }

    // Deletes every stage and drops every band list; request, curve set and
    // recognition path stay.
    virtual void clear();
    // RTN_SEQ when the side's request binarises with method 8 and also
    // removes bleed-through, or sets both tone-curve brightness and contrast
    // without colour-or-gray detection.
    virtual tagRTN cehckInfoSEQError(tagSIDE side);

    // One-shot operations: one stage on a whole image as the front side,
    // through the front controllers, with the record given.
    virtual tagRTN DropOutColor(CImg& img, tagDROPOUTCOLORINFO* info);
    virtual tagRTN EmphasisColor(CImg& img, tagEMPHASISCOLORINFO* info);
    virtual tagRTN EraseBackPage(CImg& img, tagERASEBACKPAGEINFO* info);
    virtual tagRTN ColorToGray(CImg& img);
    // `errorDiffusion` counts for binary output, `photo` for gray and colour.
    virtual tagRTN GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool errorDiffusion, bool photo);
    virtual tagRTN EmphasisEdge(CImg& img, tagEMPHASISEDGEINFO* info);
    virtual tagRTN GrayToBinary(CImg& img, tagGRAYTOBINARYINFO* info);
    virtual tagRTN EPubFilter(CImg& img, tagEPUBFILTERINFO* info);
    virtual tagRTN BinIPFilter(CImg& img, tagBINIPFILTERINFO* info);
    virtual tagRTN Inverse(CImg& img);
    // Joins `left` and `right` side by side into `out`; `right` stays as it was.
    virtual tagRTN PutImageOnSide(CImg& out, CImg& left, CImg& right);
    virtual tagRTN TextImageDirection(CImg& img, tagTEXTIMAGEDIRECTIONINFO* info);
    virtual tagRTN Rotate90x(CImg& img, tagROTATE90XINFO* info);
    virtual tagRTN IsBlankPage(CImg& img, tagBLANKPAGEINFO* info);
    // The frame-based automatic size; RTN_NOSPT in a build whose model
    // profile does not offer it.
    virtual tagRTN AutoSizeWaku(CImg& img);

    // The per-side chain: the steps of kNormalChain in order, stopping at
    // the first that answers non-zero.
    virtual tagRTN execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state);

    // One step of the per-side chain, with a name for people.
    struct ChainStep {
        const char* name;
        tagRTN (CNormalFilter::*step)(CImg&, tagSIDE, tagIMAGESTATE);
    };
    static constexpr int kChainSteps = 16;
    static const ChainStep kNormalChain[kChainSteps];
    // Both sides: one after the other, or joined into the front image when
    // the folio flag is set.
    virtual tagRTN execNormalFilter(CImg& front, CImg& back, tagIMAGESTATE state);

    // The steps.
    virtual tagRTN execDetectColorOrGray(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execResolutionConvertNormal(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execResolutionConvertWithReduceMoire(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execDropOutColor(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execEmphasisColor(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execEraseBackPage(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execColorToGray(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execGRC(CImg& img, tagSIDE side, tagIMAGESTATE state);
    // The tone curve of a folio image: the left half as the front side, the
    // right half as the back (an odd width's last column is left alone).
    virtual tagRTN execGRCFolio(CImg& img, tagIMAGESTATE state);
    virtual tagRTN execEmphasisEdge(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execSkewCorrection(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execAutoSize(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execGrayToBinary(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execEPubFilter(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execBinIPFilter(CImg& img, tagSIDE side, tagIMAGESTATE state);
    // 8-bit gray to 4-bit gray when the requested output has 4 bits.
    virtual tagRTN execGray4Bit(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execInverse(CImg& img, tagSIDE side, tagIMAGESTATE state);
    // Joins the sides (front on the left) into the front image, or into the
    // back one when the front is empty; the other is emptied.
    virtual tagRTN execPutImageOnSide(CImg& front, CImg& back, tagIMAGESTATE state, IPlatenHook* frontPlaten,
                                      IPlatenHook* backPlaten);
    virtual tagRTN execTextImageDirection(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execRotate90x(CImg& img, tagSIDE side, tagIMAGESTATE state);
    virtual tagRTN execIsBlankPage(CImg& img, tagSIDE side, tagIMAGESTATE state);

    // 0 and the path kept for the text-direction stage created next; -1,
    // nothing changed, for a null path or one of kOcrPathSize characters
    // or more.
    int setOcrPath(const char* path);
    const char* ocrPath() const { return m_szOcrPath; }

    const tagNORMALFILTERREQUEST& request() const { return m_request; }
    // The side's stored record.
    tagNORMALFILTERINFO& sideInfo(tagSIDE side) { return side == SIDE_BACK ? m_request.back : m_request.front; }
    CIPController<CIPBase>& controller(int index) { return m_controllers[index]; }
    // The controller of a stage (its front index) for a side.
    static int sideIndex(int front, tagSIDE side) { return side == SIDE_BACK ? front + 1 : front; }

    std::int32_t m_nCurveSet = 0;  // curve-set selector of the tone-curve and gray-to-binary stages

    // The blank-page stage's table of (resolution, value) pairs.
    static const double dBlankSkipPlus[10][2];

protected:
    // The common pattern of a stage step: the controller at `index` gets
    // its stage from `make` (a callable answering a std::unique_ptr<CIPBase>)
    // the first time, with `kind`; then the stage runs for `state` with
    // `record`. Allocation failures answer RTN_NOMEM.
    template <class Make>
    tagRTN coreStep(int index, int kind, Make&& make, CImg& img, void* record, tagIMAGESTATE state);
    // The stage at `index`, created with `kind` when absent; null when it
    // could not be made.
    template <class Make>
    CIPBase* stageAt(int index, int kind, Make&& make);

    // The cores of the steps and of the one-shot operations (these run the
    // front's stage on a whole page): each creates the side's stage on
    // first use and runs it for `state`.
    tagRTN coreDropOutColor(CImg& img, tagSIDE side, tagIMAGESTATE state, void* record);
    tagRTN coreEmphasisColor(CImg& img, tagSIDE side, tagIMAGESTATE state, void* record);
    tagRTN coreEraseBackPage(CImg& img, tagSIDE side, tagIMAGESTATE state, void* record);
    tagRTN coreColorToGray(CImg& img, tagSIDE side, tagIMAGESTATE state);
    tagRTN coreInverse(CImg& img, tagSIDE side, tagIMAGESTATE state);
    // The frame-based automatic size of a whole page, where the model has it
    // (RTN_NOSPT elsewhere).
    tagRTN coreAutoSizeWaku(CImg& img);
    tagRTN coreGRC(CImg& img, tagSIDE side, tagIMAGESTATE state, const tagGRCINFO& info, ColorMode mode,
                   bool errorDiffusion, bool photo);
    tagRTN coreEmphasisEdge(CImg& img, tagSIDE side, tagIMAGESTATE state, const tagEMPHASISEDGEINFO& info);
    tagRTN coreGrayToBinary(CImg& img, tagSIDE side, tagIMAGESTATE state, const tagGRAYTOBINARYINFO& info);
    tagRTN coreTextImageDirection(CImg& img, tagSIDE side, tagIMAGESTATE state, tagTEXTIMAGEDIRECTIONINFO& info);
    tagRTN coreRotate90x(CImg& img, tagSIDE side, tagIMAGESTATE state, tagROTATE90XINFO& record);
    tagRTN coreIsBlankPage(CImg& img, tagSIDE side, tagIMAGESTATE state, tagBLANKPAGEINFO* info,
                           std::uint8_t edge1, std::uint8_t edge2);
    // Unused; kept as the slot a later blank test would take.
    tagRTN coreIsBlankPage2(CImg& img, tagSIDE side, tagIMAGESTATE state);

    tagNORMALFILTERREQUEST m_request{};
    CIPController<CIPBase> m_controllers[CTRL_COUNT];
    char m_szOcrPath[kOcrPathSize] = {};
};

template <class Make>
CIPBase* CNormalFilter::stageAt(int index, int kind, Make&& make) {
    CIPController<CIPBase>& c = m_controllers[index];
    if (!c.m_pIP) c.setStage(make(), kind);
    return c.m_pIP.get();
}

template <class Make>
tagRTN CNormalFilter::coreStep(int index, int kind, Make&& make, CImg& img, void* record, tagIMAGESTATE state) {
    return runAtStageBoundary([&] {
        stageAt(index, kind, make);
        return execIP(&m_controllers[index], img, record, state);
    });
}

}  // namespace Kez::Morvi
