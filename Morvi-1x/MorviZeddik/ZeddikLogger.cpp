/*
 * Writes the filter's parameter records to the log as tagged text blocks, and image data to files
 * for debugging. The simplex and duplex writers print their own size and then hand the embedded
 * image, normal and special records to the writers of those types, so one call yields a nested
 * block. Record values appear as unsigned 32-bit decimals, pointers included. Sub-records are
 * optional: the pointer is printed first, and the fields follow only when it is not null. Where
 * the wording differs between models, dialect() decides, and setDialect can override it.
 */
#include "MorviZeddik/ZeddikLogger.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <type_traits>
#include <utility>

#include "Kez/DescriptorCheck.h"
#include "Kez/ImgFile.h"
#include "Kez/KezPaths.h"
#include "Kez/ModelProfile.h"
#include "MorviZeddik/AdjustLight.h"
#include "MorviZeddik/NormalFilter.h"

namespace Kez::Morvi::Brenik {

namespace {

// Borrowed, not owned: dialect() reads through it on each call, so the object must stay alive
// until setDialect replaces it. Null leaves the choice to the model profile.
const ZeddikLogger::Dialect* g_override = nullptr;

using Kez::KezLogger;

// The low 32 bits, as "%10u" prints them.
template <typename T>
unsigned u32(T v) {
    // A pointer cannot be static_cast to an integer, hence uintptr_t. On a 64-bit platform only
    // the low half survives, so a printed 0 does not by itself prove a null pointer.
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(v));
    } else {
        // Widening to 64 bits and then cutting makes negative values wrap: -1 prints as
        // 4294967295. A value of 2^32 + 5 prints as 5.
        return static_cast<unsigned>(static_cast<std::uint64_t>(v));
    }
}

// A field of a record known only by its offsets.
template <typename T>
T at(const void* record, std::size_t offset) {
    T v;
    // memcpy lets the field be read at any offset without an alignment or aliasing requirement.
    // Nothing here knows the record's length, so the caller must be sure that it reaches offset +
    // sizeof(T).
    std::memcpy(&v, static_cast<const std::uint8_t*>(record) + offset, sizeof v);
    return v;
}

std::uint64_t sizeOf(const void* record) { return at<std::uint64_t>(record, 0); }

// `line` is the format itself and must hold exactly one %10u, since one 32-bit value is passed
// with it.
void sub(const char* line, std::uint64_t v) { KezLogger::writeLog(line, u32(v)); }

// The name is padded to 25 characters, the width the fixed sub-record lines use, so the values
// start in the same column.
void pair(const char* name, const Kez::tagPOINT& p) {
    KezLogger::writeLog("\t    .%-25s%10u, %10u", name, u32(p.x), u32(p.y));
}

}  // namespace

ZeddikLogger::Dialect ZeddikLogger::dialect() {
    if (g_override != nullptr) return *g_override;
    return modelProfile().model == Model::Halvo ? kHalvo : kFamily;
}

void ZeddikLogger::setDialect(const Dialect* d) { g_override = d; }

void ZeddikLogger::createLogger(const char* name) { KezLogger::createGlobalLogger("/tmp/", name); }

void ZeddikLogger::writeIMAGEINFO(Kez::tagIMAGEINFO* info) {
    if (!KezLogger::isLogOn() || info == nullptr) return;
    KezLogger::writeLog("<IMAGEINFO>");
    KezLogger::writeLog("    .lXpos         %10u", u32(info->lXpos));
    KezLogger::writeLog("    .lYpos         %10u", u32(info->lYpos));
    KezLogger::writeLog("    .lWidth        %10u", u32(info->lWidth));
    KezLogger::writeLog("    .lHeight       %10u", u32(info->lHeight));
    KezLogger::writeLog("    .lSync         %10u", u32(info->lSync));
    KezLogger::writeLog("    .tImageSize    %10u", u32(info->tImageSize));
    KezLogger::writeLog("    .lBps          %10u", u32(info->lBps));
    KezLogger::writeLog("    .lSpp          %10u", u32(info->lSpp));
    KezLogger::writeLog("    .ulRGBOrder    %10u", u32(info->ulRGBOrder));
    KezLogger::writeLog("    .lXResolution  %10u", u32(info->lXResolution));
    KezLogger::writeLog("    .lYResolution  %10u", u32(info->lYResolution));
    KezLogger::writeLog("</IMAGEINFO>");
}

// Prints the record in order; each sub-record is read through at<T> by byte offset. A sub-record
// that is not null must therefore be readable up to the last offset printed for it, for example 40
// bytes for a colour record. Fields of the main record from bDetectResolution on depend on ulSize.
void ZeddikLogger::writeNORMALFILTERINFO(tagNORMALFILTERINFO& n) {
    if (!KezLogger::isLogOn()) return;
    constexpr const char* kSize = "\t    .ulSize                   %10u";
    KezLogger::writeLog("<NORMALFILTERINFO>");
    KezLogger::writeLog("\t.ulSize                   %10u", u32(n.ulSize));
    KezLogger::writeLog("\t.bReduceMoire             %10u", u32(n.bReduceMoire));
    KezLogger::writeLog("\t.pDetectColorOrGrayInfo   %10u", u32(n.pDetectColorOrGrayInfo));
    if (const void* r = n.pDetectColorOrGrayInfo; r != nullptr) {
        const std::uint64_t size = sizeOf(r);
        sub(kSize, size);
        sub("\t    .lSensitivityOfAutoColor  %10u", at<std::uint64_t>(r, 8));
        sub("\t    .ulIntensityOfAutoColor   %10u", at<std::uint64_t>(r, 16));
        // The four fields end at byte 56.
        if (size >= 56) {
            sub("\t    .Mode                 %10u", at<std::uint32_t>(r, 24));
            sub("\t    .lLength              %10u", at<std::uint64_t>(r, 32));
            sub("\t    .lTopMargin           %10u", at<std::uint64_t>(r, 40));
            sub("\t    .lBottomMargin        %10u", at<std::uint64_t>(r, 48));
        }
    }
    // The drop-out and emphasis colour records share one layout, four 8-byte fields after the
    // size, so one lambda prints both and takes the heading line as a parameter. lpColor and
    // lpNewColors are printed as values and not followed.
    auto colour = [&](const char* line, const void* r) {
        KezLogger::writeLog(line, u32(r));
        if (r == nullptr) return;
        sub(kSize, sizeOf(r));
        sub("\t    .lpColor                  %10u", at<std::uint64_t>(r, 8));
        sub("\t    .lpNewColors              %10u", at<std::uint64_t>(r, 16));
        sub("\t    .nColorCount              %10u", at<std::uint64_t>(r, 24));
        sub("\t    .nRange                   %10u", at<std::uint64_t>(r, 32));
    };
    colour("\t.pDropOutColorInfo        %10u", n.pDropOutColorInfo);
    colour("\t.pEmphasisColorInfo       %10u", n.pEmphasisColorInfo);
    KezLogger::writeLog("\t.pEraseBackPageInfo       %10u", u32(n.pEraseBackPageInfo));
    if (const void* r = n.pEraseBackPageInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        sub("\t    .ulCoefficient            %10u", at<std::uint64_t>(r, 8));
        sub("\t    .ulThreshold              %10u", at<std::uint64_t>(r, 16));
    }
    KezLogger::writeLog("\t.pGRCInfo                 %10u", u32(n.pGRCInfo));
    if (const void* r = n.pGRCInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        sub("\t    .ucBrightness             %10u", at<std::uint8_t>(r, 8));
        sub("\t    .ucContrast               %10u", at<std::uint8_t>(r, 9));
    }
    KezLogger::writeLog("\t.pEmphasisEdgeInfo        %10u", u32(n.pEmphasisEdgeInfo));
    if (const void* r = n.pEmphasisEdgeInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        sub("\t    .ulEmphasisLevel          %10u", at<std::uint64_t>(r, 8));
    }
    KezLogger::writeLog("\t.bAutoSize                %10u", u32(n.bAutoSize));
    KezLogger::writeLog("\t.bSkewCorrection          %10u", u32(n.bSkewCorrection));
    KezLogger::writeLog("\t.pTextImageDirectionInfo  %10u", u32(n.pTextImageDirectionInfo));
    if (const void* r = n.pTextImageDirectionInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        // Offsets 8, 12 and 16 match tagTEXTIMAGEDIRECTIONINFO, whose static_asserts fix tidlang
        // at 8, nDeg at 16 and the whole at 24 bytes; a change there has to be made here too.
        sub("\t    .tidlang                  %10u", at<std::uint32_t>(r, 8));
        sub("\t    .tidcodepage              %10u", at<std::uint32_t>(r, 12));
        sub("\t    .nDeg                     %10u", at<std::uint64_t>(r, 16));
    }
    KezLogger::writeLog("\t.pRotate90xInfo           %10u", u32(n.pRotate90xInfo));
    if (const void* r = n.pRotate90xInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        sub("\t    .lDegree                  %10u", at<std::uint64_t>(r, 8));
    }
    KezLogger::writeLog("\t.pGrayToBinaryInfo        %10u", u32(n.pGrayToBinaryInfo));
    if (const void* r = n.pGrayToBinaryInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        sub("\t    .Method                   %10u", at<std::uint32_t>(r, 8));
        sub("\t    .ulBrightness             %10u", at<std::uint64_t>(r, 16));
        sub("\t    .ulContrast               %10u", at<std::uint64_t>(r, 24));
    }
    KezLogger::writeLog("\t.bInverse                 %10u", u32(n.bInverse));
    KezLogger::writeLog("\t.pBlankPageInfo\t\t      %10u", u32(n.pBlankPageInfo));
    if (const void* r = n.pBlankPageInfo; r != nullptr) {
        sub(kSize, sizeOf(r));
        sub("\t    .lBlankSkipSlice          %10u", at<std::uint64_t>(r, 8));
        sub("\t    .bBlankPage               %10u", at<std::uint8_t>(r, 16));
    }
    // From here on the record's own size decides, because a field past the end of a shorter record
    // must not be read. The steps add up: at 136 bytes the resolution, saturation and EPub lines
    // appear, while the skew pointer still needs 152 and the pBinIPFilterInfo pointer 160.
    if (n.ulSize >= 128) {
        KezLogger::writeLog("\t.bDetectResolution    %10u", u32(n.bDetectResolution));
        KezLogger::writeLog("\t.bColorSaturation     %10u", u32(n.bColorSaturation));
    }
    if (n.ulSize >= 136) {
        KezLogger::writeLog("\t.pEPubFilterInfo      %10u", u32(n.pEPubFilterInfo));
        if (const void* r = n.pEPubFilterInfo; r != nullptr)
            sub("\t.ulLevel                  %10u", at<std::uint64_t>(r, 8));
    }
    if (n.ulSize >= 152) {
        KezLogger::writeLog("\t.pSkewCorrectionInfo  %10u", u32(n.pSkewCorrectionInfo));
        if (const void* r = n.pSkewCorrectionInfo; r != nullptr)
            sub("\t.type                     %10u", at<std::uint32_t>(r, 8));
    }
    if (n.ulSize >= 160) {
        KezLogger::writeLog("\t.pBinIPFilterInfo  %10u", u32(n.pBinIPFilterInfo));
        if (const void* r = n.pBinIPFilterInfo; r != nullptr)
            sub("\t.type                     %10u", at<std::uint64_t>(r, 8));
    }
    KezLogger::writeLog("</NORMALFILTERINFO>");
}

void ZeddikLogger::writeSPECIALFILTERINFO(tagSPECIALFILTERINFO& s) {
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<SPECIALFILTER>");
    // The family's corner record keeps the flag at 208, after its direction code.
    writeSpecialFields(s, dialect().carrierSheetLine ? 208 : 0);
    KezLogger::writeLog("</SPECIALFILTER>");
}

// `carrierAt` is the byte offset of the carrier-sheet flag in the corner record, or 0 for no such
// line. The flag is one byte, so ulSize must be greater than the offset: with 208, a record of 208
// bytes ends just before it and prints no flag, one of 209 does. The enclosing tags and the
// isLogOn test are left to the caller.
void ZeddikLogger::writeSpecialFields(const tagSPECIALFILTERINFO& s, std::size_t carrierAt) {
    constexpr const char* kSize = "\t    .ulSize                   %10u";
    const Dialect d = dialect();
    KezLogger::writeLog("\t.ulSize                   %10u", u32(s.ulSize));
    KezLogger::writeLog("\t.pShadingInfo             %10u", u32(s.pShadingInfo));
    // A record's fields only as far as its own size reaches: the caller's
    // record may be an older, shorter one, and nothing past it is read.
    if (tagSHADINGINFO* r = s.pShadingInfo; r != nullptr) {
        sub(kSize, r->ulSize);
        // All or nothing: a record shorter than the current struct shows its size alone, since its
        // image pointers may lie past its end. The sRGB, feeding-direction and shadow fields below
        // follow the same rule.
        if (r->ulSize >= sizeof *r) {
            writeIMAGEINFO(r->imgWhite);
            writeIMAGEINFO(r->imgBlack);
        }
    }
    KezLogger::writeLog("\t.pSRGBConversionInfo        %10u", u32(s.pSRGBConversionInfo));
    if (const tagSRGBCONVERSIONINFO* r = s.pSRGBConversionInfo; r != nullptr) {
        // The dialect drops only this line; the size still decides whether the type and matrix are
        // read.
        if (d.srgbSizeLine) sub(kSize, r->ulSize);
        if (r->ulSize >= sizeof *r) {
            sub("\t    .Type                     %10u", static_cast<std::uint32_t>(r->Type));
            KezLogger::writeLog("\t    .Matrix                   %10u, %10u, %10u", u32(r->Matrix[0][0]),
                                u32(r->Matrix[0][1]), u32(r->Matrix[0][2]));
            for (int row = 1; row < 3; ++row)
                KezLogger::writeLog("\t                              %10u, %10u, %10u", u32(r->Matrix[row][0]),
                                    u32(r->Matrix[row][1]), u32(r->Matrix[row][2]));
        }
    }
    KezLogger::writeLog("\t.pDetect4PointsInfo       %10u", u32(s.pDetect4PointsInfo));
    if (const tagDETECT4POINTSCOMMON* r = s.pDetect4PointsInfo; r != nullptr) {
        sub(kSize, r->ulSize);
        // The corners and margins from a record of 168 bytes on; each trim
        // where the record reaches it.
        if (r->ulSize >= offsetof(tagDETECT4POINTSCOMMON, lTopTrim)) {
            pair("LeftTop", r->LeftTop);
            pair("RightTop", r->RightTop);
            pair("LeftBottom", r->LeftBottom);
            pair("RightBottom", r->RightBottom);
            // The order is top, right, bottom, left, which a reader of the log has to know, as the
            // line does not name the sides.
            KezLogger::writeLog("\t    .rectDoc                  %10u, %10u, %10u, %10u", u32(r->rectDoc.top),
                                u32(r->rectDoc.right), u32(r->rectDoc.bottom), u32(r->rectDoc.left));
            pair("vectorSlant", r->vectorSlant);
            KezLogger::writeLog("\t    .Size                     %10u, %10u", u32(r->Size.cx), u32(r->Size.cy));
            sub("\t    .lTopMargin               %10u", static_cast<std::uint64_t>(r->lTopMargin));
            sub("\t    .lBottomMargin            %10u", static_cast<std::uint64_t>(r->lBottomMargin));
            sub("\t    .lLeftMargin              %10u", static_cast<std::uint64_t>(r->lLeftMargin));
            sub("\t    .lRightMargin             %10u", static_cast<std::uint64_t>(r->lRightMargin));
        }
        // True when the whole 8-byte field lies inside the record. With lTopTrim at 168, a size of
        // 176 prints it and 175 does not; each trim is tested alone, so a record can end between
        // two of them.
        const auto reaches = [r](std::size_t offset) { return r->ulSize >= offset + sizeof(std::int64_t); };
        if (reaches(offsetof(tagDETECT4POINTSCOMMON, lTopTrim)))
            sub("\t    .lTopTrim                 %10u", static_cast<std::uint64_t>(r->lTopTrim));
        if (reaches(offsetof(tagDETECT4POINTSCOMMON, lBottomTrim)))
            sub("\t    .lBottomTrim              %10u", static_cast<std::uint64_t>(r->lBottomTrim));
        if (reaches(offsetof(tagDETECT4POINTSCOMMON, lLeftTrim)))
            sub("\t    .lLeftTrim                %10u", static_cast<std::uint64_t>(r->lLeftTrim));
        if (reaches(offsetof(tagDETECT4POINTSCOMMON, lRightTrim)))
            sub("\t    .lRightTrim               %10u", static_cast<std::uint64_t>(r->lRightTrim));
        // Only a record that says it reaches the flag is read for it.
        if (carrierAt != 0 && r->ulSize > carrierAt)
            sub("\t    .bCarrierSheetMode        %10u", at<std::uint8_t>(r, carrierAt));
    }
    KezLogger::writeLog("\t.pFeedingDirectionInfo    %10u", u32(s.pFeedingDirectionInfo));
    if (const tagFEEDINGDIRECTIONINFO* r = s.pFeedingDirectionInfo; r != nullptr) {
        sub(kSize, r->ulSize);
        if (r->ulSize >= sizeof *r) {
            sub("\t    .ulDirection              %10u", static_cast<std::uint64_t>(r->ulDirection));
            sub("\t    .lLength                  %10u", static_cast<std::uint64_t>(r->lLength));
            sub("\t    .lTopMargin               %10u", static_cast<std::uint64_t>(r->lTopMargin));
            sub("\t    .lBottomMargin            %10u", static_cast<std::uint64_t>(r->lBottomMargin));
        }
    }
    KezLogger::writeLog("\t.pRemoveShadowInfo        %10u", u32(s.pRemoveShadowInfo));
    if (const tagRMVSHADOWINFO* r = s.pRemoveShadowInfo; r != nullptr) {
        sub(kSize, r->ulSize);
        if (r->ulSize >= sizeof *r) {
            sub("\t    .lLength                  %10u", static_cast<std::uint64_t>(r->lLength));
            sub("\t    .lScannerTopMargin        %10u", static_cast<std::uint64_t>(r->lScannerTopMargin));
            sub("\t    .lScannerBottomMargin     %10u", static_cast<std::uint64_t>(r->lScannerBottomMargin));
        }
    }
    KezLogger::writeLog("\t.bCardScan                %10u", u32(s.bCardScan));
}

void ZeddikLogger::writeFILTERSIMPLEXINFO(tagFILTERSIMPLEXINFO& info) {
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<FILTERSIMPLEXINFO>");
    KezLogger::writeLog("\t.ulSize                   %10u", u32(info.ulSize));
    writeIMAGEINFO(&info.input);
    writeIMAGEINFO(&info.output);
    writeNORMALFILTERINFO(info.normal);
    writeSPECIALFILTERINFO(info.special);
    KezLogger::writeLog("</FILTERSIMPLEXINFO>");
}

void ZeddikLogger::writeFILTERDUPLEXINFO(tagFILTERDUPLEXINFO& info) {
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<FILTERDUPLEXINFO>");
    KezLogger::writeLog("\t.ulSize                   %10u", u32(info.ulSize));
    writeIMAGEINFO(&info.input);
    writeIMAGEINFO(&info.output);
    // Front comes before back in both pairs, and the two blocks carry the same tags, so order
    // alone tells the sides apart in the log.
    writeNORMALFILTERINFO(info.normalFront);
    writeNORMALFILTERINFO(info.normalBack);
    writeSPECIALFILTERINFO(info.specialFront);
    writeSPECIALFILTERINFO(info.specialBack);
    KezLogger::writeLog("</FILTERDUPLEXINFO>");
}

void ZeddikLogger::writeAdjustFields(const AdjustFields& a) {
    if (!KezLogger::isLogOn()) return;
    KezLogger::writeLog("<ADJUSTINFO>");
    KezLogger::writeLog("    .bDuplex                    %10u", a.bDuplex);
    KezLogger::writeLog("    .lXResolution               %10u", a.lXResolution);
    KezLogger::writeLog("    .ScanMode                   %10u", a.ScanMode);
    KezLogger::writeLog("    .FrontLightSorce            %10u", a.FrontLightSorce);
    KezLogger::writeLog("    .BackLightSorce             %10u", a.BackLightSorce);
    for (const auto& [side, b] : {std::pair<const char*, const AdjustBlock*>{"FrontAdjustInfo", &a.front},
                                  {"BackAdjustInfo", &a.back}}) {
        const std::pair<const char*, std::uint32_t> fields[] = {
            {"Gain1", b->Gain1},       {"Reserved1", b->Reserved1}, {"Offset1", b->Offset1},
            {"Reserved2", b->Reserved2}, {"RedLED", b->RedLED},       {"GreenLED", b->GreenLED},
            {"BlueLED", b->BlueLED},   {"Reserved3", b->Reserved3}, {"Reserved4", b->Reserved4},
            {"Reserved5", b->Reserved5}};
        for (const auto& [name, value] : fields) {
            // The longest name, FrontAdjustInfo.Reserved1, takes 25 characters and the terminator,
            // well inside 40. It is then padded to 27, the width of the fixed lines in this block,
            // so the values stay in one column.
            char dotted[40];
            std::snprintf(dotted, sizeof dotted, "%s.%s", side, name);
            KezLogger::writeLog("    .%-27s%10u", dotted, value);
        }
    }
    KezLogger::writeLog("    .ScanInfo\t                 %10u", a.ScanInfo);
    KezLogger::writeLog("</ADJUSTINFO>");
}

void ZeddikLogger::writeADJUSTINFO(const tagADJUSTINFO& info) {
    // The initialisers are positional, so their order must follow AdjustBlock's declaration;
    // swapping two of them could still compile and log values under the wrong names.
    auto block = [](const SAdjustInfo& b) {
        return AdjustBlock{b.Gain1,  b.Reserved1, b.Offset1,   b.Reserved2, b.RedLED,
                           b.GreenLED, b.BlueLED, b.Reserved3, b.Reserved4, b.Reserved5};
    };
    AdjustFields f{};
    f.bDuplex = info.bDuplex;
    f.lXResolution = u32(info.lXResolution);
    f.ScanMode = u32(info.ScanMode);
    f.FrontLightSorce = u32(info.FrontLightSorce);
    f.BackLightSorce = u32(info.BackLightSorce);
    f.front = block(info.FrontAdjustInfo);
    f.back = block(info.BackAdjustInfo);
    f.ScanInfo = info.ScanInfo;
    writeAdjustFields(f);
}

void ZeddikLogger::dumpShadingReferences(CImg& white, CImg& black, bool front) {
    if (!Kez::KezLogger::isEnabled("ShadingDebug")) return;
    auto dump = [](CImg& img, const char* name) {
        // Each image gets a logger of its own, released as soon as its samples are written.
        // dumpFirstLine tests the logger for null, so no test comes before the call.
        Kez::KezLogger* logger = Kez::KezLogger::createLogger(name, true);
        dumpFirstLine(logger, img);
        Kez::KezLogger::releaseLogger(logger);
    };
    dump(white, front ? "Front_White_ShadingData.log" : "Back_White_ShadingData.log");
    dump(black, front ? "Front_Black_ShadingData.log" : "Back_Black_ShadingData.log");
}

// Writes the samples of the image's first line one by one as decimals. In line order each colour
// is a row of its own, lSync apart, so lSpp rows of lWidth samples are read; in any other order,
// one row of lWidth * lSpp samples. Four pixels of three 16-bit samples are thus 3 rows of 8
// bytes, or 1 row of 24.
void ZeddikLogger::dumpFirstLine(Kez::KezLogger* logger, Kez::tagIMAGEINFO* image) {
    if (logger == nullptr || !logger->hasFile() || image == nullptr || image->lWidth <= 0 || image->lSpp <= 0) return;
    const bool planar = image->ulRGBOrder == Kez::LINE_ORDER;
    const bool wide = image->lBps == 16;
    const std::int64_t samples = planar ? image->lWidth : image->lWidth * image->lSpp;
    const std::int64_t rows = planar ? image->lSpp : 1;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(samples, wide ? 2 : 1, &bytes)) return;
    if (!Kez::rowsFit(*image, {.rowBytes = bytes, .rows = rows})) return;
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::uint8_t* p = static_cast<const std::uint8_t*>(image->lpImage) + row * image->lSync;
        for (std::int64_t i = 0; i < samples; ++i) {
            if (wide) {
                std::uint16_t v;
                // The sample address need not be even, so the two bytes are copied; they are taken
                // in the machine's own byte order.
                std::memcpy(&v, p + 2 * i, 2);
                logger->log("%d", int{v});
            } else {
                logger->log("%d", int{p[i]});
            }
        }
    }
}

// Saves a copy of the image under the first free number from 000 to 999 after the prefix, and
// writes nothing once these thousand names are taken. With page000.kez and page001.kez present,
// the prefix "page" gives page002.kez.
void ZeddikLogger::writeKez(const CImg& image, const char* prefix) {
    if (!KezLogger::isLogOn() || prefix == nullptr || image.isNull()) return;
    char path[4096];
    for (int n = 0; n < 1000; ++n) {
        // snprintf returns the length it wanted to write, so a result of 4096 or more means a cut
        // name, which would be a different path.
        if (std::snprintf(path, sizeof path, "%s%03d.kez", prefix, n) >= static_cast<int>(sizeof path)) return;
        // Anything at the name takes it: a file, another user's, or a link
        // (even one pointing nowhere), which is never written through.
        struct stat st;
        // lstat looks at the link itself, where stat would follow it and report a dangling link as
        // absent.
        if (::lstat(path, &st) == 0) continue;
        std::FILE* f = Kez::KezPaths::openForWriting(path, Kez::KezPaths::OpenMode::Truncate);
        if (f == nullptr) return;
        CImgFile copy;
        if (copy.adoptCopy(image.info(), image.info().lpImage, image.info().tImageSize)) copy.saveKez(f);
        std::fclose(f);
        return;
    }
}

}  // namespace Kez::Morvi::Brenik
