// The Halvo connection's processing thread: it takes the reader's pages,
// cuts each page's JPEG stream into bands of at least sides x 2 MiB (a page
// that fits one band goes to the filter in one whole-page call), passes
// them through the Halvo filter and files the finished page images.
//
// A band is taken when it holds more than sides x 2 MiB or reaches the
// page's last chunk; until then the thread sleeps on the batch's signal.
// A reader's error or abort end becomes the page's result (abort as
// 0x400000); a filter out of memory gives 2, any other filter failure
// 0x8000001; the thread then files an error page and ends. At most `limit`
// finished pages wait ahead of the host.
//
// The page's length comes from the scanner's page information; a page the
// scanner did not measure takes the height of its stream's JPEG frame (its
// compressed bytes say nothing of its lines). Page information the stream
// cannot hold (a length or margins beyond the frame, or negative) is the
// scanner's fault: an error page.
//
// The filter request is rebuilt for every page from the batch's parameter
// copy; its records live beside it in a PageRequest for the page's calls.
// The preview and final filters build a one-side request of their own from
// a filter dictionary and run the filter's normal chain alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Kez/ImgEdit.h"
#include "Kez/JpegMarkers.h"
#include "MorviHalvo/HalvoFilter.h"
#include "MorviZeddik/BinIPFilter.h"
#include "MorviZeddik/DropOutColor.h"
#include "MorviZeddik/EPubFilter.h"
#include "MorviZeddik/EmphasisColor.h"
#include "MorviZeddik/EraseBackPage.h"
#include "MorviZeddik/GRC.h"
#include "MorviZeddik/Rotate90x.h"
#include "MorviZeddik/TextImageDirection.h"
#include "Platform/Clock.h"

namespace {

constexpr auto kStep = std::chrono::milliseconds(100);

namespace H = Kez::Morvi::Halvo;
using namespace Kez::Morvi;
using Kez::Platform::DictionaryRef;

// One side's stage records.
struct SideRecords {
    H::tagAUTOCOLORINFO autoColor{};
    tagDROPOUTCOLORINFO sideOption{};
    tagEMPHASISCOLORINFO dropOut{};
    tagERASEBACKPAGEINFO eraseBack{};
    tagGRCINFO tone{};
    tagEMPHASISEDGEINFO edge{};
    tagTEXTIMAGEDIRECTIONINFO text{};
    tagROTATE90XINFO rotate{};
    tagGRAYTOBINARYINFO binary{};
    tagBLANKPAGEINFO blank{};
    tagEPUBFILTERINFO ePub{};
    H::tagSKEWMETHODINFO skew{};
    tagBINIPFILTERINFO binIP{};
    H::tagSHADINGINFO shading{};
    H::tagSRGBCONVERSIONINFO srgb{};
    H::tagDETECT4POINTSINFO corners{};
    H::tagFEEDINGDIRECTIONINFO direction{};
    H::tagRMVSHADOWINFO shadow{};
};

// A page's request and the records it points at.
struct PageRequest {
    H::tagFILTERSIMPLEXINFO simplex{};
    H::tagFILTERDUPLEXINFO duplex{};
    SideRecords side[2];
};

std::int64_t scaled(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    return denominator == 0 ? 0 : value * numerator / denominator;
}

// Millimetres in lines or pixels at a resolution.
std::int64_t millimetres(std::int64_t mm, std::int64_t resolution) { return mm * resolution * 10 / 254; }

// The tone record's contrast for the contrast levels 0 to 7, in steps of
// the tone curves' levels (level 4 is 128, the neutral contrast).
constexpr std::uint8_t sContrastTable[8] = {0, 1, 43, 85, 128, 170, 212, 255};

std::uint8_t toneContrast(std::int64_t level) {
    return level >= 0 && level < 8 ? sContrastTable[level] : 0;
}

// The binarisers' contrast: the level's, 128 for level 0 (or none).
std::uint64_t binaryContrast(std::int64_t level) {
    return level > 0 && level < 8 ? sContrastTable[level] : 128;
}

// Options 1 to 3 pass; anything else is off.
std::uint64_t option(std::int64_t value) { return value >= 1 && value <= 3 ? static_cast<std::uint64_t>(value) : 0; }

void setTone(tagNORMALFILTERINFO& n, SideRecords& r, std::uint8_t brightness, std::uint8_t contrast,
             const std::uint8_t (&curves)[4][256]) {
    r.tone.ulSize = sizeof r.tone;
    r.tone.ucBrightness = brightness;
    r.tone.ucContrast = contrast;
    std::memcpy(r.tone.ucGrayTable, curves[0], 256);
    std::memcpy(r.tone.ucRedTable, curves[1], 256);
    std::memcpy(r.tone.ucGreenTable, curves[2], 256);
    std::memcpy(r.tone.ucBlueTable, curves[3], 256);
    n.pGRCInfo = &r.tone;
}

// Text orientation takes the place of a turn; turns 0 and 1 are none.
void setTurn(tagNORMALFILTERINFO& n, SideRecords& r, bool textOrientation, std::int64_t rotation) {
    if (textOrientation) {
        r.text = tagTEXTIMAGEDIRECTIONINFO{};
        r.text.ulSize = sizeof r.text;
        r.text.tidlang = 3;
        n.pTextImageDirectionInfo = &r.text;
    } else if (rotation != 1 && rotation != 0) {
        r.rotate = {sizeof r.rotate, rotation * 90 - 90};
        n.pRotate90xInfo = &r.rotate;
    }
}

void setBinary(tagNORMALFILTERINFO& n, SideRecords& r, std::uint32_t method, std::uint64_t brightness,
               std::uint64_t contrast) {
    r.binary = tagGRAYTOBINARYINFO{};
    r.binary.ulSize = 32;
    r.binary.Method = method;
    r.binary.ulBrightness = brightness;
    r.binary.ulContrast = contrast;
    n.pGrayToBinaryInfo = &r.binary;
}

void setBlank(tagNORMALFILTERINFO& n, SideRecords& r, std::uint32_t word) {
    if ((word & 0xFFFF) == 0) return;
    r.blank = tagBLANKPAGEINFO{};
    r.blank.ulSize = sizeof r.blank;
    r.blank.lBlankSkipSlice = word >> 16;
    n.pBlankPageInfo = &r.blank;
}

void setFinishing(tagNORMALFILTERINFO& n, SideRecords& r, std::int64_t ePub, std::int64_t binIP) {
    if (ePub != 0) {
        r.ePub = {sizeof r.ePub, static_cast<std::uint64_t>(ePub)};
        n.pEPubFilterInfo = &r.ePub;
    }
    if (binIP != 0) {
        r.binIP = {sizeof r.binIP, option(binIP)};
        n.pBinIPFilterInfo = &r.binIP;
    }
}

// What a page's records are made of beside the batch's settings: its
// length and margins in lines at the scan resolution (0 when unknown).
struct PageLines {
    std::int64_t scanned = 0, top = 0, bottom = 0;
};

// One side of a scanned page: its normal and special records.
void fillScanSide(tagNORMALFILTERINFO& n, Brenik::tagSPECIALFILTERINFO& sp, SideRecords& r, const tagScanParam& p,
                  int side, bool protect, const PageLines& lines, const CImg& white, const CImg& black) {
    const bool oneBit = p.nColorMode != 1 && p.nColorMode != 2;
    const bool windowTone = COrvaQZ::WindowTone(p);
    const bool bleedThrough = (p.nBleedThrough & 0xFFFF) != 0;
    n = tagNORMALFILTERINFO{};
    n.ulSize = sizeof(tagNORMALFILTERINFO);
    n.bReduceMoire = (p.nMoire & 0xFFFF) != 0 ? 1 : 0;
    if (p.nColorMode == 128) {
        r.autoColor = H::tagAUTOCOLORINFO{};
        r.autoColor.ulSize = sizeof r.autoColor;
        r.autoColor.lSensitivityOfAutoColor = p.nAutoColorLevel[0];
        r.autoColor.ulIntensityOfAutoColor = static_cast<std::uint64_t>(p.nAutoColorLevel[1]);
        r.autoColor.Mode = p.nAutoColorType;
        r.autoColor.lGraySliceLevel = p.nAutoColorLevel2[0];
        r.autoColor.lColorDetectValue = p.nAutoColorLevel2[1];
        n.pDetectColorOrGrayInfo = &r.autoColor;
    }
    if (bleedThrough && p.nColorMode != 2) {
        r.sideOption = {sizeof r.sideOption, option(p.nSideOption[side]), nullptr, 0, 0};
        r.dropOut = {sizeof r.dropOut, option(p.nDropOut[side]), 0, 0, 0};
        n.pDropOutColorInfo = &r.sideOption;
        n.pEmphasisColorInfo = &r.dropOut;
    }
    if (bleedThrough) {
        r.eraseBack = {sizeof r.eraseBack, p.nBleedThrough >> 16, 30};
        n.pEraseBackPageInfo = &r.eraseBack;
    }
    if (!windowTone && !protect) {
        setTone(n, r, static_cast<std::uint8_t>(p.nBrightness[side]), toneContrast(p.nContrast[side]),
                side == 0 ? p.GammaFront : p.GammaBack);
    }
    if ((p.nEdgeEmphasis & 0xFFFF) != 0 && !protect) {
        r.edge = {sizeof r.edge, p.nEdgeEmphasis >> 16};
        n.pEmphasisEdgeInfo = &r.edge;
    }
    n.bAutoSize = p.bAutoSize;
    n.bSkewCorrection = p.bDeskew;
    if (!protect) setTurn(n, r, p.nTextOrientation != 0, p.nRotation);
    if (oneBit) {
        if (p.nBinarizeType == 2) {
            setBinary(n, r, 8, static_cast<std::uint64_t>(p.nPramixBrightness),
                      static_cast<std::uint64_t>(p.nPramixContrast));
            n.pEmphasisEdgeInfo = nullptr;
            n.pEraseBackPageInfo = nullptr;
            if (p.nColorMode != 128 && (p.nBrightness[0] != 0 || p.nContrast[0] != 0)) n.pGRCInfo = nullptr;
        } else {
            const std::uint64_t brightness = p.nBrightness[side] != 0 ? static_cast<std::uint64_t>(p.nBrightness[side]) : 128;
            setBinary(n, r, p.nBinarizeType == 1 ? 1 : 0, brightness, binaryContrast(p.nContrast[side]));
        }
        n.bInverse = p.bInverse != 0 ? 0 : 1;
    }
    setBlank(n, r, p.nBlankSkip);
    n.bDetectResolution = p.bAutoResolution;
    n.bColorSaturation = protect ? 0 : p.bColorSaturation;
    if (!protect) setFinishing(n, r, p.nEPubFilter, p.nBinIPFilter);
    if (p.bDeskew != 0) {
        r.skew = {sizeof r.skew, p.nSkewMethod, 0};
        n.pSkewCorrectionInfo = &r.skew;
    }
    n.bPhotoGamma = protect ? 0 : p.bPhotoMode;

    sp = Brenik::tagSPECIALFILTERINFO{};
    sp.ulSize = sizeof sp;
    r.shading.ulSize = sizeof r.shading;
    r.shading.imgWhite = white;
    r.shading.imgBlack = black;
    sp.pShadingInfo = &r.shading;
    if (!windowTone && !protect) {
        r.srgb = H::tagSRGBCONVERSIONINFO{};
        r.srgb.ulSize = sizeof r.srgb;
        sp.pSRGBConversionInfo = &r.srgb;
    }
    if (p.bAutoSize != 0 || p.bDeskew != 0) {
        H::tagDETECT4POINTSINFO& c = r.corners;
        c = H::tagDETECT4POINTSINFO{};
        c.ulSize = sizeof c;
        // The height hint is the document's length, which the scanner
        // measures only under automatic size. For deskew alone the scanned
        // length is the whole window's, margins and all: the detector finds
        // no document that long below the top margin, takes the hint for
        // the truth and answers the hinted rectangle with no slant. Without
        // a hint it measures the sheet where it lies.
        c.Size.cy = p.bAutoSize != 0 ? lines.scanned : 0;
        c.lTopMargin = p.bAutoSize != 0 ? lines.top : millimetres(10, p.nScanYResolution);
        c.lBottomMargin = p.bAutoSize != 0 ? lines.bottom : millimetres(10, p.nScanYResolution);
        if (p.bAutoSize != 0 && p.bTrimming != 0) {
            c.lTopTrim = c.lBottomTrim = millimetres(1, p.nScanYResolution);
            c.lLeftTrim = c.lRightTrim = millimetres(1, p.nScanXResolution);
        }
        sp.pDetect4PointsInfo = &c;
    }
    if (p.bRotateFeedingDirection != 0) {
        r.direction = {{sizeof r.direction, 180, lines.scanned, lines.top, lines.bottom}};
        sp.pFeedingDirectionInfo = &r.direction;
    }
    if (p.bFeedOption != 0 && p.bRemoveShadow != 0) {
        r.shadow = {{sizeof r.shadow, lines.scanned, lines.top, lines.bottom}};
        sp.pRemoveShadowInfo = &r.shadow;
    }
}

// The height of the JPEG frame a page's stream begins with, its headers
// walked from the start of the image (Kez/JpegMarkers.h); -1 when the
// stream holds no frame header with its size before its scan data. The
// header lies in the stream's first bytes.
std::int64_t frameLines(SPageData& page) {
    constexpr std::size_t kLook = 0x10000;
    std::uint8_t head[kLook];
    std::size_t have = 0;
    {
        std::lock_guard<std::mutex> hold(page.mutex);
        for (const SScanData& entry : page.entries) {
            if (!entry.buffer || have == kLook) break;
            const std::size_t take = std::min<std::size_t>(entry.unread(), kLook - have);
            std::memcpy(head + have, entry.buffer.get() + entry.readOffset, take);
            have += take;
        }
    }
    std::uint64_t width = 0, height = 0;
    int components = 0;
    if (have < 4 || head[0] != 0xFF || head[1] != 0xD8 || !Kez::jpegFrameSize(head, have, width, height, components))
        return -1;
    return static_cast<std::int64_t>(height);
}

// The settings of a filter dictionary (preview and final filter).
struct FilterSettings {
    std::int64_t brightness = 0, contrast = 0;
    std::int64_t grayToBin = -1;  // none
    bool inverse = false;
    bool curvesGiven = false;
    std::uint8_t curves[4][256];  // gray, red, green, blue; a curve not given is the identity
    std::uint32_t edge = 0;
    std::int64_t orientation = 1;
    bool colorSaturation = false, textDirection = false, autoResolution = false, photo = false;
    std::int64_t ePub = 0, binIP = 0;
    std::uint32_t blankSkip = 0;
    bool scannerTone = false;  // the batch's other pages are toned by the scanner

    explicit FilterSettings(const DictionaryRef& settings) {
        for (auto& curve : curves)
            for (int i = 0; i < 256; ++i) curve[i] = static_cast<std::uint8_t>(i);
        if (!settings) return;
        const auto& d = *settings;
        auto number = [&](const char* key, std::int64_t fallback) {
            const Kez::Platform::Value& v = d.get(key);
            return v.isNumber() ? v.asInt64() : fallback;
        };
        brightness = number("Brightness", 0);
        contrast = number("Contrast", 0);
        grayToBin = number("GrayToBin", -1);
        inverse = number("Inverse", 0) != 0;
        const char* keys[4] = {"GrayGammaTable", "RedGammaTable", "GreenGammaTable", "BlueGammaTable"};
        for (int i = 0; i < 4; ++i) {
            // A curve is 256 bytes; anything else is not one.
            const Kez::Platform::Bytes* table = d.get(keys[i]).bytes();
            if (table == nullptr || table->size() != 256) continue;
            std::memcpy(curves[i], table->data(), 256);
            curvesGiven = true;
        }
        edge = static_cast<std::uint32_t>(number("EmphasisEdge", 0));
        orientation = number("Orientation", 1);
        colorSaturation = number("ColorSaturation", 0) != 0;
        textDirection = number("TextImageDirection", 0) != 0;
        autoResolution = number("AutoResolution", 0) != 0;
        photo = number("PhotoMode", 0) != 0;
        ePub = number("EPubFilter", 0);
        binIP = number("BinIPFilter", 0);
        blankSkip = static_cast<std::uint32_t>(number("CheckBlankPage", 0));
        scannerTone = number("ScannerTone", 0) != 0;
    }
};

// A one-side request for a finished image: input and output are the
// image's own, the output 1 bit when the settings binarise. The pages
// these filters see are a prescan's, which the scanner did not tone: a
// gray or colour page given brightness and contrast levels without a curve
// gets them as its tone record over the identity curves (with the sRGB
// step, as a scanned page the scanner did not tone has), else the user's
// levels would reach neither the preview nor the page. A page whose batch
// the scanner tones ("ScannerTone": it tones by its window's levels with
// these same curves) takes that tone without the sRGB step, which the
// scanner-toned pages do not get either, so that one batch has one tone.
void fillImageRequest(H::tagFILTERSIMPLEXINFO& s, SideRecords& r, const CImg& image, const FilterSettings& f,
                      bool blankPage) {
    s = H::tagFILTERSIMPLEXINFO{};
    s.ulSize = sizeof s;
    s.input = image.info();
    s.output = image.info();
    s.output.lpImage = nullptr;
    tagNORMALFILTERINFO& n = s.normal;
    n.ulSize = sizeof n;
    const bool levels = f.grayToBin < 0 && f.brightness != 0 && f.contrast != 0;
    if (f.curvesGiven || levels) {
        setTone(n, r, static_cast<std::uint8_t>(f.brightness), toneContrast(f.contrast), f.curves);
        const bool asTheScannerTones = levels && f.scannerTone && !f.curvesGiven;
        if (!asTheScannerTones) {
            r.srgb = H::tagSRGBCONVERSIONINFO{};
            r.srgb.ulSize = sizeof r.srgb;
            s.special.pSRGBConversionInfo = &r.srgb;
        }
    }
    if ((f.edge & 0xFFFF) != 0) {
        r.edge = {sizeof r.edge, f.edge >> 16};
        n.pEmphasisEdgeInfo = &r.edge;
    }
    setTurn(n, r, f.textDirection, f.orientation);
    n.bColorSaturation = f.colorSaturation ? 1 : 0;
    if (f.grayToBin >= 0) {
        const std::uint64_t brightness = f.brightness != 0 ? static_cast<std::uint64_t>(f.brightness) : 128;
        if (f.grayToBin == 8) {
            setBinary(n, r, 8, brightness, static_cast<std::uint64_t>(f.contrast));
            n.pEmphasisEdgeInfo = nullptr;
            r.tone.ucBrightness = r.tone.ucContrast = 0;
        } else {
            const std::uint32_t method = f.grayToBin == 1 ? 1 : f.autoResolution ? 13 : 0;
            setBinary(n, r, method, brightness, binaryContrast(f.contrast));
        }
        n.bColorSaturation = 0;
        n.bInverse = f.inverse ? 0 : 1;
        s.output.lBps = 1;
        s.output.lSpp = 1;
        s.output.lSync = CImg::calcMinSync(s.output.lWidth, 1, 1, Kez::PIXEL_ORDER);
        s.output.tImageSize = CImg::calcSize(s.output.lSync, s.output.lHeight, 1, Kez::PIXEL_ORDER);
    }
    n.bPhotoGamma = f.curvesGiven ? 0 : f.photo;
    setFinishing(n, r, f.ePub, f.binIP);
    if (blankPage) setBlank(n, r, f.blankSkip);
    s.special.ulSize = sizeof s.special;
}

}  // namespace

std::uint32_t COrvaQZ::GetPageError() {
    if (!mCurrentPageMutex) return 0;
    std::lock_guard<std::mutex> current(*mCurrentPageMutex);
    if (mCurrentPage == nullptr) return 0;
    std::lock_guard<std::mutex> hold(mCurrentPage->mutex);
    for (const SScanData& entry : mCurrentPage->entries) {
        if (entry.state == SScanData::kErrorEnd) return entry.code;
    }
    return 0;
}

int COrvaQZ::SetOcrPath(const char* path) { return H::setOcrPath(path); }

void COrvaQZ::FilePage(std::unique_ptr<SImageData> page) {
    {
        std::lock_guard<std::mutex> hold(*mImageMutex);
        mImages.push_back(std::move(page));
    }
    Signal();
}

void COrvaQZ::FileErrorPage(std::uint32_t code) {
    std::unique_ptr<SImageData> page(new (std::nothrow) SImageData);
    if (!page) {
        // Not even the error page: ScanPage finds the threads ended.
        mScannerError = code;
        return;
    }
    page->result = code;
    FilePage(std::move(page));
}

void COrvaQZ::ProcessingThread() {
    const tagScanParam& p = mParam;
    const std::size_t limit = std::size_t{p.nScanXResolution > 200 ? 2u : 1u} << (p.nDuplex == 2 ? 1 : 0);
    try {
        for (;;) {
            const std::uint64_t seen = SignalCount();
            const bool readerRunning = mReaderRunning;
            bool pages;
            {
                std::lock_guard<std::mutex> hold(*mPageListMutex);
                pages = !mPages.empty();
            }
            if (!pages && !readerRunning) {
                // The reader failed between pages: that is the batch's end.
                if (std::uint32_t error = mReaderError.exchange(0)) FileErrorPage(error);
                break;
            }
            if (pages && FinishedPages() < limit) {
                std::uint32_t code = 0;
                bool entries = false;
                {
                    std::lock_guard<std::mutex> list(*mPageListMutex);
                    SPageData& page = *mPages.front();
                    std::lock_guard<std::mutex> hold(page.mutex);
                    entries = !page.entries.empty();
                    for (const SScanData& entry : page.entries) {
                        if (entry.state == SScanData::kAbortEnd) {
                            mAbortState = 2;
                            code = kCancelled;
                        } else if (entry.state == SScanData::kErrorEnd && code == 0) {
                            code = entry.code;
                        }
                    }
                }
                if (entries) {
                    std::uint32_t result = code == 0 || code == kCancelled ? ImageProcessing() : code;
                    if (result == 0) continue;
                    // A kept double feed's front page was filed with its code.
                    if (result != kKeptDoubleFeed) FileErrorPage(result);
                    Signal();
                    break;
                }
            }
            WaitSignal(seen, kStep);
        }
    } catch (const std::bad_alloc&) {
        FileErrorPage(kOutOfMemory);
    }
    // The reader leaves after an error end: wait for it before the lists
    // are given up.
    while (mReaderRunning) {
        const std::uint64_t seen = SignalCount();
        if (!mReaderRunning) break;
        WaitSignal(seen, kStep);
    }
    mProcessing = false;
    Signal();
}

std::uint32_t COrvaQZ::ImageProcessing() {
    const tagScanParam& p = mParam;
    const bool twoSided = p.nDuplex == 2 || p.bFolio != 0;
    const std::int64_t sides = twoSided ? 2 : 1;
    const bool oneBit = p.nColorMode != 1 && p.nColorMode != 2;
    const std::int64_t outSpp = p.nColorMode == 2 ? 3 : 1;
    H::setOffset(static_cast<long>(mFeedOffset));

    std::unique_ptr<SPageData> taken;
    {
        std::lock_guard<std::mutex> list(*mPageListMutex);
        taken = std::move(mPages.front());
        mPages.pop_front();
    }
    SPageData& page = *taken;
    {
        std::lock_guard<std::mutex> current(*mCurrentPageMutex);
        mCurrentPage = &page;
    }
    auto unpublish = [&] {
        std::lock_guard<std::mutex> current(*mCurrentPageMutex);
        mCurrentPage = nullptr;
    };

    // The page's length, in 1/1200 inch: measured by the scanner, or the
    // frame's own when it was not.
    std::int32_t scanLines = p.nScanLines;
    std::int32_t pageLength = p.nPageLength;
    std::uint32_t result = 0;
    const bool measured = p.bAutoSize != 0 || p.bDeskew != 0 || p.bFeedOption != 0 || p.bColorSaturation != 0 ||
                          p.bRotateFeedingDirection != 0;
    std::int64_t length = measured ? page.info[0] : 0;
    if (length != 0) {
        const std::int64_t frame = frameLines(page);
        if (length == -1) {
            length = frame > 0 ? scaled(frame, 1200, p.nScanYResolution) : 0;
            page.info[0] = static_cast<std::int32_t>(length);
            page.info[1] = static_cast<std::int32_t>(length - page.info[3] - page.info[5]);
        }
        // Lengths the page's stream cannot hold are the scanner's fault.
        const std::int64_t top = page.info[3], bottom = page.info[5];
        if (length < 0 || top < 0 || bottom < 0 ||
            (frame > 0 && (scaled(length, p.nScanYResolution, 1200) > frame ||
                           scaled(top + bottom, p.nScanYResolution, 1200) > frame))) {
            result = kUnknownDeviceError;
        }
    } else if (measured) {
        // No page information: a page the reader ended early.
        std::lock_guard<std::mutex> hold(page.mutex);
        for (const SScanData& entry : page.entries) {
            if (entry.state == SScanData::kAbortEnd) {
                mAbortState = 2;
                result = kCancelled;
                break;
            }
            if (entry.state == SScanData::kErrorEnd) {
                result = entry.code;
                break;
            }
        }
    }
    if (length > 0 && (p.bAutoSize != 0 || p.bFeedOption != 0 || p.bRotateFeedingDirection != 0)) {
        scanLines = static_cast<std::int32_t>(scaled(length, p.nScanYResolution, 1200));
        pageLength = p.bAutoSize != 0
                         ? static_cast<std::int32_t>(scaled(length, p.nResolution, 1200))
                         : static_cast<std::int32_t>(scaled(p.nResolution, static_cast<std::int64_t>(p.fLength), 1200));
    }
    PageLines lines;
    if (result != 0) length = 0;
    lines.scanned = scaled(std::max<std::int64_t>(length, 0), p.nScanYResolution, 1200);
    lines.top = scaled(page.info[3], p.nScanYResolution, 1200);
    lines.bottom = scaled(page.info[5], p.nScanYResolution, 1200);

    // The request.
    std::unique_ptr<PageRequest> request(result == 0 ? new (std::nothrow) PageRequest : nullptr);
    if (!request && result == 0) result = kOutOfMemory;
    // A two-sided band is two whole sides wide: each side's width is
    // truncated on its own, so the band's width is even (at 400 dpi the
    // product truncated once came out odd, and the split refused it).
    const std::int64_t bandWidth = scaled(mMaxWidth, p.nScanXResolution, 1200) * sides;
    const std::int64_t inSpp = p.nScanColor == 2 ? 3 : 1;
    Kez::tagIMAGEINFO input{};
    input.ulSize = sizeof input;
    input.lWidth = bandWidth / sides;
    input.lHeight = scanLines;
    if (p.bAutoSize != 0 || p.bFeedOption != 0 || p.bRotateFeedingDirection != 0) {
        input.lHeight += lines.top + lines.bottom;
    }
    input.lBps = 8;
    input.lSpp = inSpp;
    input.lSync = input.lWidth * inSpp;
    input.ulRGBOrder = Kez::JPEG_ORDER;
    input.lXResolution = p.nScanXResolution;
    input.lYResolution = p.nScanYResolution;
    Kez::tagIMAGEINFO output{};
    output.ulSize = sizeof output;
    output.lXpos = scaled(p.nResolution, static_cast<std::int64_t>(p.fLeft), 1200);
    if (p.bFeedOption != 0 || p.bRotateFeedingDirection != 0)
        output.lYpos = scaled(p.nResolution, page.info[3] + static_cast<std::int64_t>(p.fTop), 1200);
    output.lWidth = scaled(p.nResolution, static_cast<std::int64_t>(p.fWidth), 1200);
    output.lHeight = pageLength;
    if (p.bAutoSize != 0) {
        const long dummy = H::getDummyPixelCount(600, mSensorMode);
        output.lWidth = scaled(static_cast<std::int64_t>(mMaxWidth) - 2 * dummy, p.nResolution, 1200);
        output.lHeight = scaled(mMaxLength, p.nResolution, 1200);
    }
    output.lBps = oneBit ? 1 : 8;
    output.lSpp = outSpp;
    output.lXResolution = output.lYResolution = p.nResolution;
    const bool protect = mProtect;
    if (!request) {
        // Nothing to build: the page ends below.
    } else if (twoSided) {
        H::tagFILTERDUPLEXINFO& d = request->duplex;
        d.ulSize = sizeof d;
        d.input = input;
        d.output = output;
        fillScanSide(d.normalFront, d.specialFront, request->side[0], p, 0, protect, lines, mBatchCalibration[1],
                     mBatchCalibration[0]);
        fillScanSide(d.normalBack, d.specialBack, request->side[1], p, 1, protect, lines, mBatchCalibration[3],
                     mBatchCalibration[2]);
        d.bFolio = p.bFolio;
    } else {
        H::tagFILTERSIMPLEXINFO& s = request->simplex;
        s.ulSize = sizeof s;
        s.input = input;
        s.output = output;
        const int side = p.nDuplex == 1 ? 1 : 0;
        fillScanSide(s.normal, s.special, request->side[0], p, side, protect, lines, mBatchCalibration[2 * side + 1],
                     mBatchCalibration[2 * side]);
    }

    // The band loop.
    int position = 1;
    bool keptDoubleFeed = false;
    const std::uint64_t bandLimit = static_cast<std::uint64_t>(sides) * std::max<std::uint64_t>(mPacing.bandUnit, 1);
    while (result == 0) {
        const std::uint64_t seen = SignalCount();
        std::uint64_t bandSize = 0;
        bool last = false;
        bool ended = false;  // the reader has filed the page's end
        std::uint32_t code = 0;
        {
            std::lock_guard<std::mutex> hold(page.mutex);
            for (const SScanData& entry : page.entries) {
                if (!entry.buffer) ended = true;
                if (entry.state == SScanData::kAbortEnd) {
                    mAbortState = 2;
                    code = kCancelled;
                    break;
                }
                if (entry.state == SScanData::kErrorEnd) {
                    code = entry.code;
                    break;
                }
                if (entry.code == SScanData::kLastDoubleFed) keptDoubleFeed = true;
                if (bandSize > bandLimit) continue;
                bandSize += entry.unread();
                if ((entry.code & SScanData::kLastChunk) != 0) last = true;
            }
        }
        if (code != 0 && bandSize == 0) {
            result = code;
            break;
        }
        if (code != 0 && !last) {
            result = code;
            break;
        }
        if (bandSize == 0 && last) {
            // The page's stream ended on an empty chunk after the last band
            // went out as a middle one: the page cannot be finished.
            result = kUnknownDeviceError;
            break;
        }
        if (bandSize == 0) {
            // The page goes only once the reader no longer touches it.
            if ((position == 0 || position == 3) && ended) break;
            WaitSignal(seen, kStep);
            continue;
        }
        if (bandSize <= bandLimit && !last) {
            WaitSignal(seen, kStep);
            continue;
        }

        std::unique_ptr<Kez::Morvi::CImg> band;
        if (!Fails(Allocation::BandImage)) band.reset(new (std::nothrow) Kez::Morvi::CImg);
        if (!band || !band->createJpg(bandWidth, 8, inSpp, p.nScanXResolution, p.nScanYResolution, bandSize)) {
            result = kBadArgument;
            break;
        }
        if (band->isNull()) {
            result = kOutOfMemory;
            break;
        }
        auto* to = static_cast<std::uint8_t*>(band->info().lpImage);
        std::uint64_t copied = 0;
        {
            std::lock_guard<std::mutex> hold(page.mutex);
            while (copied < bandSize && !page.entries.empty() && page.entries.front().state == SScanData::kData &&
                   page.entries.front().buffer) {
                SScanData& entry = page.entries.front();
                const std::uint64_t take = std::min<std::uint64_t>(entry.unread(), bandSize - copied);
                std::memcpy(to + copied, entry.buffer.get() + entry.readOffset, take);
                copied += take;
                entry.readOffset += static_cast<std::uint32_t>(take);
                if (entry.unread() == 0) {
                    if ((entry.code & SScanData::kLastChunk) != 0) position = position == 1 ? 0 : 3;
                    page.entries.pop_front();
                }
            }
            // A last chunk that came empty still ends the page.
            while (!page.entries.empty() && page.entries.front().buffer && page.entries.front().unread() == 0) {
                if ((page.entries.front().code & SScanData::kLastChunk) != 0) position = position == 1 ? 0 : 3;
                page.entries.pop_front();
            }
        }
        mBufferedBytes -= std::min<std::uint64_t>(copied, mBufferedBytes);
        Signal();

        Kez::Morvi::CImg front, back;
        int filtered;
        if (twoSided) {
            H::tagFILTERDUPLEXINFO* d = &request->duplex;
            switch (position) {
            case 0: filtered = H::FilterDuplex(front, back, *band, d); break;
            case 1: filtered = H::FilterDuplexFirst(front, back, *band, d); break;
            case 2: filtered = H::FilterDuplexMiddle(front, back, *band, d); break;
            default: filtered = H::FilterDuplexLast(front, back, *band, d); break;
            }
        } else {
            H::tagFILTERSIMPLEXINFO* s = &request->simplex;
            switch (position) {
            case 0: filtered = H::FilterSimplex(front, *band, s); break;
            case 1: filtered = H::FilterSimplexFirst(front, *band, s); break;
            case 2: filtered = H::FilterSimplexMiddle(front, *band, s); break;
            default: filtered = H::FilterSimplexLast(front, *band, s); break;
            }
        }
        band.reset();
        if (filtered != 0) {
            result = filtered == 3 ? kOutOfMemory : kFilterFailed;
            break;
        }
        Kez::Morvi::CImg* outputs[2] = {&front, &back};
        for (int s = 0; s < sides; ++s) {
            Kez::Morvi::CImg& made = *outputs[s];
            if (made.isNull()) continue;
            std::unique_ptr<SImageData> finished;
            if (!Fails(Allocation::FinishedPage)) finished.reset(new (std::nothrow) SImageData);
            std::unique_ptr<Kez::Morvi::CImg> image(finished ? new (std::nothrow) Kez::Morvi::CImg : nullptr);
            if (!finished || !image) {
                result = kOutOfMemory;
                break;
            }
            image->attachImg(made);
            const Kez::tagIMAGEINFO& info = image->info();
            finished->bytesPerLine = static_cast<std::uint32_t>(info.lSync);
            if (p.nColorMode == 128) {
                finished->colorMode = info.lBps == 8 ? (info.lSpp == 3 ? 2 : 1) : 0;
            } else {
                finished->colorMode = static_cast<std::uint32_t>(p.nColorMode);
            }
            if (p.bAutoSize != 0 || p.nTextOrientation != 0 || p.bAutoResolution != 0) {
                finished->width = static_cast<std::uint32_t>(info.lWidth);
                finished->height = static_cast<std::uint32_t>(info.lHeight);
            } else {
                std::int64_t w = output.lWidth * (p.bFolio != 0 ? 2 : 1), h = output.lHeight;
                if ((p.nRotation == 2 || p.nRotation == 4) && !protect) std::swap(w, h);
                finished->width = static_cast<std::uint32_t>(w);
                finished->height = static_cast<std::uint32_t>(h);
            }
            finished->resolution = static_cast<std::uint32_t>(p.bAutoResolution != 0 ? info.lXResolution : p.nResolution);
            finished->blank = request->side[s].blank.bBlankPage;
            finished->timeStamp = page.timeStamp;
            finished->back = s == 1 ? 1 : 0;
            // The code goes with the front page as it is filed, before the
            // host can take it.
            if (keptDoubleFeed && s == 0 && (position == 0 || position == 3)) finished->result = kKeptDoubleFeed;
            SImageChunk chunk;
            chunk.image = std::move(image);
            finished->chunks.push_back(std::move(chunk));
            FilePage(std::move(finished));
        }
        if (result != 0) break;
        if (position == 1) position = 2;
    }
    if (result == 0 && keptDoubleFeed) result = kKeptDoubleFeed;
    if (result != 0) {
        // The batch ends with this page: the reader stops the scanner at
        // its next chunk (in a continuous batch it would read every sheet
        // left) and leaves; its entries go with it.
        mStopReading = true;
        Signal();
        while (mReaderRunning) {
            const std::uint64_t seen = SignalCount();
            if (!mReaderRunning) break;
            WaitSignal(seen, kStep);
        }
    }
    // What the page still holds is no longer buffered.
    {
        std::lock_guard<std::mutex> hold(page.mutex);
        for (const SScanData& entry : page.entries) mBufferedBytes -= std::min<std::uint64_t>(entry.unread(), mBufferedBytes);
        page.entries.clear();
    }
    unpublish();
    return result;
}

// ------------------------------------------------------------- thumbnails

std::uint32_t COrvaQZ::GetThumbnailImageInfo(unsigned int* width, unsigned int* height, unsigned int* rowBytes,
                                             unsigned int* bitsPerSample, unsigned int* samplesPerPixel) {
    if (!mImageMutex) return 0;
    std::lock_guard<std::mutex> list(*mImageMutex);
    if (mImages.empty()) return 0;
    SImageData& page = *mImages.front();
    std::lock_guard<std::mutex> hold(page.mutex);
    if (width != nullptr) *width = page.width;
    if (height != nullptr) *height = page.height;
    if (rowBytes != nullptr) *rowBytes = page.bytesPerLine;
    const Kez::Morvi::CImg* first = page.chunks.empty() ? nullptr : page.chunks.front().image.get();
    if (bitsPerSample != nullptr) *bitsPerSample = first ? static_cast<unsigned int>(first->info().lBps) : 0;
    if (samplesPerPixel != nullptr) *samplesPerPixel = first ? static_cast<unsigned int>(first->info().lSpp) : 0;
    return page.height * page.bytesPerLine;
}

std::uint32_t COrvaQZ::CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) {
    if (!mImageMutex || buffer == nullptr) return 1;
    std::lock_guard<std::mutex> list(*mImageMutex);
    if (mImages.empty()) return 1;
    SImageData& page = *mImages.front();
    std::lock_guard<std::mutex> hold(page.mutex);
    const std::uint64_t line = page.bytesPerLine;
    std::uint32_t lines = 0;
    for (const SImageChunk& chunk : page.chunks) {
        if (!chunk.image || line == 0) continue;
        const auto* bytes = static_cast<const std::uint8_t*>(chunk.image->info().lpImage);
        const std::uint64_t size = chunk.image->info().tImageSize;
        for (std::uint64_t at = 0; at + line <= size && lines < page.height; at += line, ++lines) {
            std::memcpy(buffer, bytes + at, line);
            buffer += line;
            if (cancel != nullptr) {
                if (unsigned char stop = cancel(context)) return stop;
            }
        }
    }
    return 0;
}

// ----------------------------------------------------------------- filters

namespace {

// The bytes of one result row as the caller gets it: a 1-bit row one byte
// a pixel.
std::int64_t deliveredRow(const Kez::tagIMAGEINFO& d) {
    return d.lBps == 1 ? d.lWidth : CImg::calcMinSync(d.lWidth, d.lBps, d.lSpp, Kez::PIXEL_ORDER);
}

// Writes the result's rows into `to`, `pitch` bytes apart.
void deliverRows(const CImg& result, std::uint8_t* to, std::size_t pitch) {
    const Kez::tagIMAGEINFO& d = result.info();
    const auto* from = static_cast<const std::uint8_t*>(d.lpImage);
    if (d.lBps == 1) {
        for (std::int64_t y = 0; y < d.lHeight; ++y, to += pitch, from += d.lSync)
            Kez::Morvi::CImgEdit::ExpandBitsRow(from, to, d.lWidth);
        return;
    }
    const std::size_t row = static_cast<std::size_t>(deliveredRow(d));
    for (std::int64_t y = 0; y < d.lHeight; ++y, to += pitch, from += d.lSync) std::memcpy(to, from, row);
}

}  // namespace

std::uint32_t COrvaQZ::ApplyImageFilter(unsigned char** image, unsigned int* width, unsigned int* height,
                                        unsigned int* rowBytes, unsigned int bitsPerSample,
                                        unsigned int samplesPerPixel, unsigned int resolution,
                                        const DictionaryRef& settings) {
    if (image == nullptr || *image == nullptr || width == nullptr || height == nullptr || rowBytes == nullptr)
        return kBadArgument;
    const std::int64_t w = *width, h = *height, pitch = *rowBytes;
    const std::int64_t least = CImg::calcMinSync(w, bitsPerSample, samplesPerPixel, Kez::PIXEL_ORDER);
    Kez::tagIMAGEINFO described = CImg::describe(0, 0, w, h, pitch, bitsPerSample, samplesPerPixel, Kez::PIXEL_ORDER,
                                                 resolution, resolution);
    CImg in;
    if (w <= 0 || h <= 0 || least <= 0 || pitch < least || !in.createImgForOverwrite(described)) return kBadArgument;
    if (in.isNull()) return kOutOfMemory;
    std::memcpy(in.info().lpImage, *image, static_cast<std::size_t>(pitch * h));

    const FilterSettings f(settings);
    std::unique_ptr<PageRequest> request(new (std::nothrow) PageRequest);
    if (!request) return kOutOfMemory;
    H::tagFILTERSIMPLEXINFO& s = request->simplex;
    fillImageRequest(s, request->side[0], in, f, false);
    CImg out;
    if (H::NormalFilterSimplex(out, in, &s, true) != 0 || out.isNull())
        return kFilterFailed;

    const Kez::tagIMAGEINFO& d = out.info();
    const std::int64_t row = deliveredRow(d);
    if (d.lWidth == w && d.lHeight == h && row <= pitch) {
        deliverRows(out, *image, static_cast<std::size_t>(pitch));
        return 0;
    }
    const std::int64_t newPitch = d.lBps == 1 ? d.lWidth : d.lSync;
    if (d.lWidth <= 0 || d.lHeight <= 0 || newPitch > 0xFFFFFFFF || d.lHeight > 0xFFFFFFFF) return kFilterFailed;
    auto* made = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(newPitch * d.lHeight)));
    if (made == nullptr) return kOutOfMemory;
    deliverRows(out, made, static_cast<std::size_t>(newPitch));
    *image = made;
    *width = static_cast<unsigned int>(d.lWidth);
    *height = static_cast<unsigned int>(d.lHeight);
    *rowBytes = static_cast<unsigned int>(newPitch);
    return 0;
}

std::uint32_t COrvaQZ::ApplyImageFilter(const DictionaryRef& settings) {
    if (!mImageMutex) return 0;
    SImageData* page = nullptr;
    {
        std::lock_guard<std::mutex> list(*mImageMutex);
        if (!mImages.empty()) page = mImages.front().get();
    }
    if (page == nullptr) return 0;
    const FilterSettings f(settings);

    // The page's chunks joined into one image; they stay the page's until
    // the filter has succeeded.
    CImg joined;
    {
        std::lock_guard<std::mutex> hold(page->mutex);
        if (page->filtered != 0) return 0;
        const CImg* first = page->chunks.empty() ? nullptr : page->chunks.front().image.get();
        if (first == nullptr) return kBadArgument;
        const Kez::tagIMAGEINFO& d = first->info();
        Kez::tagIMAGEINFO described = CImg::describe(0, 0, d.lWidth, page->height, d.lSync, d.lBps, d.lSpp,
                                                     Kez::PIXEL_ORDER, d.lXResolution, d.lYResolution);
        if (d.ulRGBOrder != Kez::PIXEL_ORDER || page->height == 0 || !joined.createImg(described)) return kBadArgument;
        if (joined.isNull()) return kOutOfMemory;
        auto* to = static_cast<std::uint8_t*>(joined.info().lpImage);
        const std::uint64_t size = joined.info().tImageSize;
        std::uint64_t at = 0;
        for (const SImageChunk& chunk : page->chunks) {
            if (!chunk.image || chunk.image->isNull()) continue;
            const std::uint64_t take = std::min<std::uint64_t>(chunk.image->info().tImageSize, size - at);
            std::memcpy(to + at, chunk.image->info().lpImage, take);
            at += take;
        }
    }

    std::unique_ptr<PageRequest> request(new (std::nothrow) PageRequest);
    if (!request) return kOutOfMemory;
    H::tagFILTERSIMPLEXINFO& s = request->simplex;
    fillImageRequest(s, request->side[0], joined, f, true);
    const bool front = page->back == 0;
    CImg out;
    if (H::NormalFilterSimplex(out, joined, &s, front) != 0) return kFilterFailed;
    const bool blankRecord = s.normal.pBlankPageInfo != nullptr;
    const bool blank = blankRecord && request->side[0].blank.bBlankPage != 0;
    std::unique_ptr<Kez::Morvi::CImg> kept;
    if (!blank) {
        kept.reset(new (std::nothrow) Kez::Morvi::CImg);
        if (!kept) return kOutOfMemory;
        kept->attachImg(out);
    }

    std::lock_guard<std::mutex> hold(page->mutex);
    const Kez::tagIMAGEINFO& d = kept ? kept->info() : out.info();
    page->bytesPerLine = static_cast<std::uint32_t>(d.lSync);
    page->width = static_cast<std::uint32_t>(d.lWidth);
    page->height = static_cast<std::uint32_t>(d.lHeight);
    page->filtered = 1;
    page->blank = blank ? 1 : 0;
    page->chunks.clear();
    if (kept) {
        SImageChunk chunk;
        chunk.image = std::move(kept);
        page->chunks.push_back(std::move(chunk));
    }
    return 0;
}
