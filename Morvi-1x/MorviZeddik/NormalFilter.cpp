#include "MorviZeddik/NormalFilter.h"

#include <cstring>
#include <memory>

#include "Kez/KezLogger.h"
#include "Kez/ModelProfile.h"
#include "MorviZeddik/AutoSize.h"
#include "MorviZeddik/ColorToGray.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EmphasisEdge.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/GrayToBinary.h"
#include "MorviZeddik/Inverse.h"
#include "MorviZeddik/IsBlankPage.h"
#include "MorviZeddik/BinIPFilter.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/StageImage.h"
#include "MorviZeddik/TextImageDirection.h"

namespace Kez::Morvi {

namespace {

// First and middle bands. A whole-page controller only collects them; a
// streaming one runs its stage on every non-empty band, the first of them
// with setInfoFirst + IPFirst.
tagRTN streamBand(CIPController<CIPBase>& c, CImg& img, void* info) {
    if (c.m_nKind == CIPController<CIPBase>::KIND_PAGE) {
        const tagRTN r = collectBand(c.m_listImg, img);
        c.m_bFirst = false;
        return r;
    }
    if (img.isNull()) return RTN_OK;
    if (c.m_bFirst) {
        c.m_bFirst = false;
        tagRTN r = c.m_pIP->setInfoFirst(img, info);
        if (r == RTN_OK) r = c.m_pIP->IPFirst(img);
        return r;
    }
    tagRTN r = c.m_pIP->setInfoMiddle(img, info);
    if (r == RTN_OK) r = c.m_pIP->IPMiddle(img);
    return r;
}

}  // namespace

tagRTN CNormalFilter::execIP(CIPController<CIPBase>* c, CImg& img, void* info, tagIMAGESTATE state) {
    if (c == nullptr || !c->m_pIP) {
        Kez::KezLogger::writeLog("%30s.IP[%d] return %d", "(no stage)", static_cast<int>(state), RTN_PAR);
        return RTN_PAR;
    }
    tagRTN r;
    switch (state) {
        case IMAGESTATE_WHOLE:
            c->m_bFirst = true;
            c->m_listImg.PopAll();
            r = c->m_pIP->setInfo(img, info);
            if (r == RTN_OK) r = c->m_pIP->IP(img);
            break;
        case IMAGESTATE_FIRST:
            c->m_bFirst = true;
            c->m_listImg.PopAll();
            r = streamBand(*c, img, info);
            break;
        case IMAGESTATE_MIDDLE:
            if (c->m_bFirst) c->m_listImg.PopAll();
            r = streamBand(*c, img, info);
            break;
        case IMAGESTATE_LAST:
            r = static_cast<tagRTN>(c->IPLast(img, info));
            break;
        default:
            r = RTN_DEBUG;
            break;
    }
    Kez::KezLogger::writeLog("%30s.IP[%d] return %d", c->m_pIP->getName(), static_cast<int>(state),
                             static_cast<int>(r));
    return r;
}


namespace {

using Controller = CIPController<CIPBase>;

bool validVersion(std::uint64_t v) { return v == 112 || v == 128 || v == 136 || v == 152 || v == 160; }

std::uint64_t wordAt(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The side record at `offset` of a request of `size` bytes into `slot`:
// its version must be known and the record must lie within the request.
bool copyRecord(const std::uint8_t* req, std::uint64_t size, std::size_t offset, tagNORMALFILTERINFO& slot) {
    const std::uint64_t version = wordAt(req + offset);
    if (!validVersion(version) || version > size - offset) return false;
    std::memcpy(&slot, req + offset, version);
    return true;
}

// A page that is 1-bit already (a scanner's finished page re-processed) has
// no levels for the tone curve or the binariser: both pass it on, so the
// steps after them (blank test, patch search) still see it.
bool alreadyBinary(CImg& img) { return !img.isNull() && img.info().lBps == 1 && img.info().lSpp == 1; }

template <class Stage, class... Args>
auto maker(Args... args) {
    return [=] { return std::unique_ptr<CIPBase>(new Stage(args...)); };
}

// Whole-page binarisation for the methods whose strips differ from the
// page: the adaptive region (8) and the interpolating doublings (12, 13),
// whose edge rules apply at every band boundary and refuse short bands.
bool binarisesWholePages(std::uint32_t method) {
    return method == CGrayToBinary::METHOD_ADAPTREGION || method == BFUNC_DOUBLE_LINEAR ||
           method == BFUNC_DOUBLE_CUBIC;
}

}  // namespace

const double CNormalFilter::dBlankSkipPlus[10][2] = {
    {100, -0.16}, {150, 0.36}, {200, -0.10}, {240, -0.10}, {300, -0.17}, {400, -0.27}, {600, -0.44},
    {0, 0},       {0, 0},      {0, 0},
};

CNormalFilter::CNormalFilter() { Kez::KezLogger::holdGlobalLogger("Morvi.log"); }

CNormalFilter::~CNormalFilter() {
    clear();
    Kez::KezLogger::dropGlobalLogger();
}

void CNormalFilter::clear() {
    for (Controller& c : m_controllers) {
        if (c.m_pIP) c.clear();
    }
}

int CNormalFilter::setOcrPath(const char* path) {
    if (path == nullptr) return -1;
    const std::size_t n = ::strnlen(path, kOcrPathSize);
    if (n >= kOcrPathSize) return -1;
    std::memcpy(m_szOcrPath, path, n);
    m_szOcrPath[n] = '\0';
    return 0;
}

tagRTN CNormalFilter::setInfo(CImg& /*img*/, void* info) {
    if (info == nullptr) return RTN_PAR;
    m_request = tagNORMALFILTERREQUEST{};
    const auto* req = static_cast<const std::uint8_t*>(info);
    const std::uint64_t size = wordAt(req);
    const std::size_t front = offsetof(tagNORMALFILTERREQUEST, front);
    const bool simplex = size == front + 112 || size == front + 128 || size == front + 136 ||
                         size == front + 152 || size == front + 160;
    // Duplex requests are whole: a shorter one would place the back record
    // and the folio flag past its end.
    const bool duplex = size == sizeof(tagNORMALFILTERREQUEST);
    if (!simplex && !duplex) return RTN_PAR;

    tagNORMALFILTERREQUEST stored{};
    std::memcpy(&stored.imgIn, req + offsetof(tagNORMALFILTERREQUEST, imgIn), sizeof stored.imgIn);
    std::memcpy(&stored.imgOut, req + offsetof(tagNORMALFILTERREQUEST, imgOut), sizeof stored.imgOut);
    if (!copyRecord(req, size, front, stored.front)) return RTN_PAR;
    if (duplex) {
        if (!copyRecord(req, size, offsetof(tagNORMALFILTERREQUEST, back), stored.back)) return RTN_PAR;
        stored.bFolio = req[offsetof(tagNORMALFILTERREQUEST, bFolio)];
    }
    stored.ulSize = duplex ? sizeof(tagNORMALFILTERREQUEST) : offsetof(tagNORMALFILTERREQUEST, back);
    m_request = stored;

    tagRTN r = cehckInfoSEQError(SIDE_FRONT);
    if (r == RTN_OK && duplex) r = cehckInfoSEQError(SIDE_BACK);
    return r;
}

tagRTN CNormalFilter::cehckInfoSEQError(tagSIDE side) {
    const tagNORMALFILTERINFO& rec = sideInfo(side);
    if (rec.pGrayToBinaryInfo == nullptr || rec.pGrayToBinaryInfo->Method != CGrayToBinary::METHOD_ADAPTREGION)
        return RTN_OK;
    if (rec.pEraseBackPageInfo != nullptr) return RTN_SEQ;
    if (rec.pDetectColorOrGrayInfo == nullptr && rec.pGRCInfo != nullptr && rec.pGRCInfo->ucBrightness != 0 &&
        rec.pGRCInfo->ucContrast != 0)
        return RTN_SEQ;
    return RTN_OK;
}

// ---------------------------------------------------------------- chains

const CNormalFilter::ChainStep CNormalFilter::kNormalChain[kChainSteps] = {
    {"DetectColorOrGray", &CNormalFilter::execDetectColorOrGray},
    {"ResolutionConvert", &CNormalFilter::execResolutionConvertNormal},
    {"ReduceMoire", &CNormalFilter::execResolutionConvertWithReduceMoire},
    {"EraseBackPage", &CNormalFilter::execEraseBackPage},
    {"DropOutColor", &CNormalFilter::execDropOutColor},
    {"EmphasisColor", &CNormalFilter::execEmphasisColor},
    {"ColorToGray", &CNormalFilter::execColorToGray},
    {"GRC", &CNormalFilter::execGRC},
    {"EmphasisEdge", &CNormalFilter::execEmphasisEdge},
    {"SkewCorrection", &CNormalFilter::execSkewCorrection},
    {"AutoSize", &CNormalFilter::execAutoSize},
    {"TextImageDirection", &CNormalFilter::execTextImageDirection},
    {"Rotate90x", &CNormalFilter::execRotate90x},
    {"IsBlankPage", &CNormalFilter::execIsBlankPage},
    {"GrayToBinary", &CNormalFilter::execGrayToBinary},
    {"Inverse", &CNormalFilter::execInverse},
};

tagRTN CNormalFilter::execNormalFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    for (const ChainStep& s : kNormalChain) {
        if (const tagRTN r = (this->*s.step)(img, side, state); r != RTN_OK) return r;
    }
    return RTN_OK;
}

tagRTN CNormalFilter::execNormalFilter(CImg& front, CImg& back, tagIMAGESTATE state) {
    if (m_request.bFolio == 0) {
        const tagRTN r = execNormalFilter(front, SIDE_FRONT, state);
        if (r != RTN_OK) return r;
        return execNormalFilter(back, SIDE_BACK, state);
    }
    // The joined page is turned once, by the front's angle; the back's text
    // direction is not looked for.
    tagROTATE90XINFO* frontRotate = m_request.front.pRotate90xInfo;
    tagTEXTIMAGEDIRECTIONINFO* backText = m_request.back.pTextImageDirectionInfo;
    tagROTATE90XINFO* backRotate = m_request.back.pRotate90xInfo;
    m_request.front.pRotate90xInfo = nullptr;
    m_request.back.pTextImageDirectionInfo = nullptr;
    m_request.back.pRotate90xInfo = nullptr;
    tagRTN r = execNormalFilter(front, SIDE_FRONT, state);
    if (r == RTN_OK) r = execNormalFilter(back, SIDE_BACK, state);
    if (r == RTN_OK) r = execPutImageOnSide(front, back, state, nullptr, nullptr);
    if (r != RTN_OK) return r;
    m_request.front.pRotate90xInfo = frontRotate;
    m_request.back.pTextImageDirectionInfo = backText;
    m_request.back.pRotate90xInfo = backRotate;
    m_request.bFolio = 0;
    r = execRotate90x(front, SIDE_FRONT, state);
    m_request.bFolio = 1;
    if (r != RTN_OK) return r;
    // The blank-page test has no meaning for a joined sheet.
    if (m_request.front.pBlankPageInfo != nullptr || m_request.back.pBlankPageInfo != nullptr) return RTN_PAR;
    return RTN_OK;
}

// ---------------------------------------------------------------- model steps

tagRTN CNormalFilter::execDetectColorOrGray(CImg&, tagSIDE, tagIMAGESTATE) { return RTN_NOSPT; }
tagRTN CNormalFilter::execResolutionConvertNormal(CImg&, tagSIDE, tagIMAGESTATE) { return RTN_NOSPT; }
tagRTN CNormalFilter::execResolutionConvertWithReduceMoire(CImg&, tagSIDE, tagIMAGESTATE) { return RTN_NOSPT; }
tagRTN CNormalFilter::execSkewCorrection(CImg&, tagSIDE, tagIMAGESTATE) { return RTN_NOSPT; }
tagRTN CNormalFilter::execAutoSize(CImg&, tagSIDE, tagIMAGESTATE) { return RTN_NOSPT; }

// ---------------------------------------------------------------- stage steps

tagRTN CNormalFilter::execDropOutColor(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    void* rec = sideInfo(side).pDropOutColorInfo;
    if (rec == nullptr) return RTN_OK;
    return coreDropOutColor(img, side, state, rec);
}

tagRTN CNormalFilter::execEmphasisColor(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    void* rec = sideInfo(side).pEmphasisColorInfo;
    if (rec == nullptr) return RTN_OK;
    return coreEmphasisColor(img, side, state, rec);
}

tagRTN CNormalFilter::execEraseBackPage(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    void* rec = sideInfo(side).pEraseBackPageInfo;
    if (rec == nullptr) return RTN_OK;
    return coreEraseBackPage(img, side, state, rec);
}

tagRTN CNormalFilter::execColorToGray(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (img.info().lSpp != 3 || m_request.imgOut.lSpp != 1) return RTN_OK;
    return coreColorToGray(img, side, state);
}

tagRTN CNormalFilter::execGRC(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagNORMALFILTERINFO& rec = sideInfo(side);
    if (rec.pGRCInfo == nullptr || alreadyBinary(img)) return RTN_OK;
    const Kez::tagIMAGEINFO& out = m_request.imgOut;
    if (out.lSpp == 3) return coreGRC(img, side, state, *rec.pGRCInfo, COLORMODE_COLOR, false, rec.bPhotoGamma != 0);
    if (out.lBps == 1) {
        if (rec.pGrayToBinaryInfo == nullptr) return RTN_PAR;
        return coreGRC(img, side, state, *rec.pGRCInfo, COLORMODE_BINARY, rec.pGrayToBinaryInfo->Method == 1, false);
    }
    return coreGRC(img, side, state, *rec.pGRCInfo, COLORMODE_GRAY, false, rec.bPhotoGamma != 0);
}

tagRTN CNormalFilter::coreGRC(CImg& img, tagSIDE side, tagIMAGESTATE state, const tagGRCINFO& info, ColorMode mode,
                              bool errorDiffusion, bool photo) {
    CGRC::tagINFO record{};
    record.ulSize = sizeof record;
    record.ucBrightness = info.ucBrightness;
    record.ucContrast = info.ucContrast;
    std::memcpy(record.ucGrayTable, info.ucGrayTable, sizeof record.ucGrayTable);
    std::memcpy(record.ucRedTable, info.ucRedTable, sizeof record.ucRedTable);
    std::memcpy(record.ucGreenTable, info.ucGreenTable, sizeof record.ucGreenTable);
    std::memcpy(record.ucBlueTable, info.ucBlueTable, sizeof record.ucBlueTable);
    record.nCurveSet = m_nCurveSet;
    const int index = sideIndex(CTRL_GRC, side);
    return runAtStageBoundary([&] {
        static_cast<CGRC*>(stageAt(index, Controller::KIND_STREAM, maker<CGRC>()))
            ->setMode(mode, photo, errorDiffusion);
        return execIP(&m_controllers[index], img, &record, state);
    });
}

tagRTN CNormalFilter::execGRCFolio(CImg& img, tagIMAGESTATE state) {
    if (img.isNull()) return RTN_OK;
    Kez::tagIMAGEINFO* d = img;
    const std::int64_t width = d->lWidth;
    const std::int64_t xpos = d->lXpos;
    const std::int64_t half = width / 2;
    d->lWidth = half;
    tagRTN r = execGRC(img, SIDE_FRONT, state);
    d = img;
    d->lWidth = width;
    if (r != RTN_OK) return r;
    d->lXpos = xpos + half;
    d->lWidth = half;
    r = execGRC(img, SIDE_BACK, state);
    d = img;
    d->lXpos = xpos;
    d->lWidth = width;
    return r;
}

tagRTN CNormalFilter::execEmphasisEdge(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagEMPHASISEDGEINFO* rec = sideInfo(side).pEmphasisEdgeInfo;
    if (rec == nullptr) return RTN_OK;
    return coreEmphasisEdge(img, side, state, *rec);
}

tagRTN CNormalFilter::coreEmphasisEdge(CImg& img, tagSIDE side, tagIMAGESTATE state, const tagEMPHASISEDGEINFO& info) {
    CEmphasisEdge::tagINFO record{};
    record.ulSize = sizeof record;
    record.ulLevel = info.ulEmphasisLevel;
    const int index = sideIndex(CTRL_EMPHASISEDGE, side);
    if (const EdgeEmphasisCoefficients* table = modelProfile().edgeEmphasis; table != nullptr) {
        record.bUseParameter = 1;
        const std::uint64_t level = info.ulEmphasisLevel;
        bool any = false;
        if (level >= 1 && level <= 6) {
            const auto& rows = img.info().lSpp == 3 ? table->colour : table->gray;
            for (int i = 0; i < 6; ++i) {
                record.lCoefficient[i] = rows[i][level - 1];
                any = any || record.lCoefficient[i] != 0;
            }
        }
        // No coefficients, no emphasis; but a page under way is always
        // finished, so the lines the stage holds come out.
        if (!any && m_controllers[index].m_bFirst) return RTN_OK;
    }
    return coreStep(index, Controller::KIND_STREAM_FLUSH, maker<CEmphasisEdge>(), img, &record, state);
}

tagRTN CNormalFilter::execGrayToBinary(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagGRAYTOBINARYINFO* rec = sideInfo(side).pGrayToBinaryInfo;
    if (rec == nullptr || alreadyBinary(img)) return RTN_OK;
    return coreGrayToBinary(img, side, state, *rec);
}

tagRTN CNormalFilter::coreGrayToBinary(CImg& img, tagSIDE side, tagIMAGESTATE state, const tagGRAYTOBINARYINFO& info) {
    CGrayToBinary::tagINFO record{};
    record.ulSize = sizeof record;
    record.Method = info.Method;
    record.ulBrightness = info.ulBrightness;
    record.ulContrast = info.ulContrast;
    record.nCurveSet = m_nCurveSet;
    const int index = sideIndex(CTRL_GRAYTOBINARY, side);
    const int kind = binarisesWholePages(info.Method) ? Controller::KIND_PAGE : Controller::KIND_STREAM;
    return runAtStageBoundary([&] {
        stageAt(index, kind, maker<CGrayToBinary>());
        m_controllers[index].m_nKind = kind;
        return execIP(&m_controllers[index], img, &record, state);
    });
}

tagRTN CNormalFilter::execEPubFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    void* rec = sideInfo(side).pEPubFilterInfo;
    if (rec == nullptr) return RTN_OK;
    return coreStep(sideIndex(CTRL_EPUBFILTER, side), Controller::KIND_PAGE, maker<CEPubFilter>(), img, rec, state);
}

tagRTN CNormalFilter::execBinIPFilter(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    void* rec = sideInfo(side).pBinIPFilterInfo;
    if (rec == nullptr) return RTN_OK;
    return coreStep(sideIndex(CTRL_BINIPFILTER, side), Controller::KIND_PAGE, maker<CBinIPFilter>(), img, rec, state);
}

tagRTN CNormalFilter::execInverse(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    if (sideInfo(side).bInverse == 0) return RTN_OK;
    return coreInverse(img, side, state);
}

tagRTN CNormalFilter::coreDropOutColor(CImg& img, tagSIDE side, tagIMAGESTATE state, void* record) {
    return coreStep(sideIndex(CTRL_DROPOUTCOLOR, side), Controller::KIND_STREAM, maker<CDropOutColor>(), img, record,
                    state);
}

tagRTN CNormalFilter::coreEmphasisColor(CImg& img, tagSIDE side, tagIMAGESTATE state, void* record) {
    return coreStep(sideIndex(CTRL_EMPHASISCOLOR, side), Controller::KIND_STREAM, maker<CEmphasisColor>(), img,
                    record, state);
}

tagRTN CNormalFilter::coreEraseBackPage(CImg& img, tagSIDE side, tagIMAGESTATE state, void* record) {
    return coreStep(sideIndex(CTRL_ERASEBACKPAGE, side), Controller::KIND_STREAM, maker<CEraseBackPage>(), img,
                    record, state);
}

tagRTN CNormalFilter::coreColorToGray(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    return coreStep(sideIndex(CTRL_COLORTOGRAY, side), Controller::KIND_STREAM, maker<CColorToGray>(), img, nullptr,
                    state);
}

tagRTN CNormalFilter::coreInverse(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    return coreStep(sideIndex(CTRL_INVERSE, side), Controller::KIND_STREAM, maker<CInverse>(), img, nullptr, state);
}

tagRTN CNormalFilter::coreAutoSizeWaku(CImg& img) {
    if (!modelProfile().autoSizeWaku) return RTN_NOSPT;
    return runAtStageBoundary([&] { return static_cast<tagRTN>(CAutoSize::AutoSizeWaku(img)); });
}

tagRTN CNormalFilter::execGray4Bit(CImg& img, tagSIDE /*side*/, tagIMAGESTATE /*state*/) {
    const Kez::tagIMAGEINFO& d = img.info();
    if (d.lSpp != 1 || d.lBps != 8 || m_request.imgOut.lBps != 4) return RTN_OK;
    if (!holdsRows(d, d.lWidth, 1)) return RTN_PAR;
    return runAtStageBoundary([&] {
        CImg out;
        if (!out.createImg(d.lWidth, d.lHeight, 4, 1, Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution))
            return RTN_PAR;
        if (out.isNull()) return RTN_NOMEM;
        const Kez::tagIMAGEINFO& o = out.info();
        const std::int64_t pairs = d.lWidth / 2;
        for (std::int64_t y = 0; y < d.lHeight; ++y) {
            const std::uint8_t* s = rowAt(d, y);
            std::uint8_t* t = rowAt(o, y);
            for (std::int64_t i = 0; i < pairs; ++i)
                t[i] = static_cast<std::uint8_t>((s[2 * i] & 0xF0) | (s[2 * i + 1] >> 4));
            if (d.lWidth % 2 != 0) t[pairs] = static_cast<std::uint8_t>(s[d.lWidth - 1] & 0xF0);
        }
        img.attachImg(out);
        return RTN_OK;
    });
}

tagRTN CNormalFilter::execPutImageOnSide(CImg& front, CImg& back, tagIMAGESTATE state, IPlatenHook* frontPlaten,
                                         IPlatenHook* backPlaten) {
    if (m_request.bFolio == 0) return RTN_OK;
    // The join lands in the front image unless only the back has lines.
    const bool frontRuns = !front.isNull() || back.isNull();
    CImg& img = frontRuns ? front : back;
    CImg& other = frontRuns ? back : front;
    tagPUTIMAGEONSIDEINFO record{};
    record.ulSize = sizeof record;
    record.lLineAlign = 1;
    record.pOtherImage = &other;
    record.bImageIsLeft = frontRuns;
    record.pPlaten = frontRuns ? frontPlaten : backPlaten;
    record.pOtherPlaten = frontRuns ? backPlaten : frontPlaten;
    // Kind 3: an empty last band still places the lines carried over.
    const tagRTN r = coreStep(CTRL_PUTIMAGEONSIDE, Controller::KIND_STREAM_FLUSH, maker<CPutImageOnSide>(), img,
                              &record, state);
    if (r == RTN_OK) other.deleteImg();
    return r;
}

tagRTN CNormalFilter::execTextImageDirection(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagTEXTIMAGEDIRECTIONINFO* rec = sideInfo(side).pTextImageDirectionInfo;
    if (rec == nullptr) return RTN_OK;
    return coreTextImageDirection(img, side, state, *rec);
}

tagRTN CNormalFilter::coreTextImageDirection(CImg& img, tagSIDE side, tagIMAGESTATE state,
                                             tagTEXTIMAGEDIRECTIONINFO& info) {
    const int index = sideIndex(CTRL_TEXTIMAGEDIRECTION, side);
    const char* path = m_szOcrPath;
    const tagRTN r = coreStep(index, Controller::KIND_PAGE, maker<CTextImageDirection>(path), img, &info, state);
    if (r != RTN_OK) return r;
    const bool answered = state == IMAGESTATE_WHOLE || state == IMAGESTATE_LAST;
    info.nDeg = answered ? static_cast<CTextImageDirection*>(m_controllers[index].m_pIP.get())->direction() : 0;
    return RTN_OK;
}

tagRTN CNormalFilter::execRotate90x(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    const tagNORMALFILTERINFO& rec = sideInfo(side);
    std::int64_t angle = 0;
    if (rec.pTextImageDirectionInfo != nullptr && __builtin_sub_overflow(360, rec.pTextImageDirectionInfo->nDeg, &angle))
        return RTN_PAR;
    if (rec.pRotate90xInfo != nullptr) {
        const std::int64_t degree = rec.pRotate90xInfo->lDegree;
        std::int64_t turn = degree;
        if (side == SIDE_BACK && __builtin_sub_overflow(360, degree, &turn)) return RTN_PAR;
        if (__builtin_add_overflow(angle, turn, &angle)) return RTN_PAR;
    } else if (angle == 0) {
        return RTN_OK;
    }
    tagROTATE90XINFO record{kRotate90xInfoSize, angle};
    return coreRotate90x(img, side, state, record);
}

tagRTN CNormalFilter::coreRotate90x(CImg& img, tagSIDE side, tagIMAGESTATE state, tagROTATE90XINFO& record) {
    return coreStep(sideIndex(CTRL_ROTATE90X, side), Controller::KIND_PAGE, maker<CRotate90x>(), img, &record, state);
}

tagRTN CNormalFilter::execIsBlankPage(CImg& img, tagSIDE side, tagIMAGESTATE state) {
    tagBLANKPAGEINFO* rec = sideInfo(side).pBlankPageInfo;
    if (rec == nullptr) return RTN_OK;
    return coreIsBlankPage(img, side, state, rec, 128, 128);
}

tagRTN CNormalFilter::coreIsBlankPage(CImg& img, tagSIDE side, tagIMAGESTATE state, tagBLANKPAGEINFO* info,
                                      std::uint8_t edge1, std::uint8_t edge2) {
    const int index = sideIndex(CTRL_ISBLANKPAGE, side);
    std::uint8_t result = 0;
    const tagRTN r = runAtStageBoundary([&] {
        stageAt(index, Controller::KIND_PAGE, maker<CIsBlankPage>(257ul, &dBlankSkipPlus[0][0], false));
        if (info == nullptr || info->ulSize != sizeof(tagBLANKPAGEINFO)) return RTN_PAR;
        info->bBlankPage = 0;
        CIsBlankPage::tagINFO record{};
        record.ulSize = sizeof record;
        record.lBlankSkipSlice = info->lBlankSkipSlice;
        record.pbResult = &result;
        record.ucEdgeSlice1 = edge1;
        record.ucEdgeSlice2 = edge2;
        return execIP(&m_controllers[index], img, &record, state);
    });
    if (r == RTN_OK && (state == IMAGESTATE_WHOLE || state == IMAGESTATE_LAST)) info->bBlankPage = result;
    return r;
}

tagRTN CNormalFilter::coreIsBlankPage2(CImg&, tagSIDE, tagIMAGESTATE) { return RTN_NOSPT; }

// ---------------------------------------------------------------- one-shot operations

tagRTN CNormalFilter::DropOutColor(CImg& img, tagDROPOUTCOLORINFO* info) {
    return coreDropOutColor(img, SIDE_FRONT, IMAGESTATE_WHOLE, info);
}

tagRTN CNormalFilter::EmphasisColor(CImg& img, tagEMPHASISCOLORINFO* info) {
    return coreEmphasisColor(img, SIDE_FRONT, IMAGESTATE_WHOLE, info);
}

tagRTN CNormalFilter::EraseBackPage(CImg& img, tagERASEBACKPAGEINFO* info) {
    return coreEraseBackPage(img, SIDE_FRONT, IMAGESTATE_WHOLE, info);
}

tagRTN CNormalFilter::ColorToGray(CImg& img) { return coreColorToGray(img, SIDE_FRONT, IMAGESTATE_WHOLE); }

tagRTN CNormalFilter::GRC(CImg& img, tagGRCINFO* info, ColorMode mode, bool errorDiffusion, bool photo) {
    if (info == nullptr) return RTN_PAR;
    return coreGRC(img, SIDE_FRONT, IMAGESTATE_WHOLE, *info, mode, errorDiffusion, photo);
}

tagRTN CNormalFilter::EmphasisEdge(CImg& img, tagEMPHASISEDGEINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return coreEmphasisEdge(img, SIDE_FRONT, IMAGESTATE_WHOLE, *info);
}

tagRTN CNormalFilter::GrayToBinary(CImg& img, tagGRAYTOBINARYINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return coreGrayToBinary(img, SIDE_FRONT, IMAGESTATE_WHOLE, *info);
}

tagRTN CNormalFilter::EPubFilter(CImg& img, tagEPUBFILTERINFO* info) {
    return coreStep(CTRL_EPUBFILTER, Controller::KIND_PAGE, maker<CEPubFilter>(), img, info, IMAGESTATE_WHOLE);
}

tagRTN CNormalFilter::BinIPFilter(CImg& img, tagBINIPFILTERINFO* info) {
    return coreStep(CTRL_BINIPFILTER, Controller::KIND_PAGE, maker<CBinIPFilter>(), img, info, IMAGESTATE_WHOLE);
}

tagRTN CNormalFilter::Inverse(CImg& img) { return coreInverse(img, SIDE_FRONT, IMAGESTATE_WHOLE); }

tagRTN CNormalFilter::PutImageOnSide(CImg& out, CImg& left, CImg& right) {
    tagPUTIMAGEONSIDEINFO record{};
    record.ulSize = sizeof record;
    record.lLineAlign = 1;
    record.pOtherImage = &right;
    record.bImageIsLeft = true;
    const tagRTN r = coreStep(CTRL_PUTIMAGEONSIDE, Controller::KIND_STREAM, maker<CPutImageOnSide>(), left, &record,
                              IMAGESTATE_WHOLE);
    if (r == RTN_OK) out.attachImg(left);
    return r;
}

tagRTN CNormalFilter::TextImageDirection(CImg& img, tagTEXTIMAGEDIRECTIONINFO* info) {
    if (info == nullptr) return RTN_PAR;
    return coreTextImageDirection(img, SIDE_FRONT, IMAGESTATE_WHOLE, *info);
}

tagRTN CNormalFilter::Rotate90x(CImg& img, tagROTATE90XINFO* info) {
    return coreStep(CTRL_ROTATE90X, Controller::KIND_PAGE, maker<CRotate90x>(), img, info, IMAGESTATE_WHOLE);
}

tagRTN CNormalFilter::IsBlankPage(CImg& img, tagBLANKPAGEINFO* info) {
    return coreIsBlankPage(img, SIDE_FRONT, IMAGESTATE_WHOLE, info, 128, 128);
}

tagRTN CNormalFilter::AutoSizeWaku(CImg& img) { return coreAutoSizeWaku(img); }
}  // namespace Kez::Morvi
