#include "Family_Morvi/MorviCtrlSteps.h"

#include <cstdlib>
#include <limits>

#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Kez/Img.h"
#include "Kez/KezResult.h"

using Kez::Morvi::CImg;
using Kez::Morvi::tagNORMALFILTERINFO;
using MorviCtrlSteps::scale;

namespace {
constexpr CSettings::tagSIDE_TYPE kFront = CSettings::FRONT;
constexpr CSettings::tagSIDE_TYPE kBack = CSettings::BACK;

// A window's brightness or contrast (its low byte), where 0 asks for the
// scanner's default: the neutral 128.
std::uint8_t defaultLevel(long v) {
    const auto level = static_cast<std::uint8_t>(v & 0xFF);
    return level != 0 ? level : std::uint8_t{128};
}
}  // namespace

long MorviCtrlSteps::scale(long value, long num, long den) {
    if (den <= 0) return 0;
    const __int128 v = static_cast<__int128>(value) * num / den;
    if (v > std::numeric_limits<long>::max() || v < std::numeric_limits<long>::min()) return 0;
    return static_cast<long>(v);
}

void MorviCtrlSteps::sizeImage(Kez::tagIMAGEINFO& d) {
    d.lSync = d.lWidth > 0 && d.lBps > 0 && d.lSpp > 0 ? CImg::calcMinSync(d.lWidth, d.lBps, d.lSpp, d.ulRGBOrder) : 0;
    d.tImageSize = d.lSync > 0 && d.lHeight > 0 ? CImg::calcSize(d.lSync, d.lHeight, d.lSpp, d.ulRGBOrder) : 0;
}

void MorviCtrlSteps::logResult(const char* error, bool errorLog, Kez::Morvi::tagRTN result) {
    if (errorLog)
        WriteErrorLog(error, Kez::Morvi::rtnName(result));
    else
        WriteLog(error, Kez::Morvi::rtnName(result));
}

void CMorviStageRecords::reset() {
    *this = CMorviStageRecords{};
    skew.ulSize = sizeof skew;
    feeding.ulSize = sizeof feeding;
    shading.ulSize = 232;
    collect.ulSize = sizeof collect;
    grc.ulSize = sizeof grc;
    binary.ulSize = sizeof binary;
    direction.ulSize = sizeof direction;
    detectColor.ulSize = sizeof detectColor;
    rotate.ulSize = sizeof rotate;
    edge.ulSize = sizeof edge;
    eraseBack.ulSize = sizeof eraseBack;
    dropout.ulSize = sizeof dropout;
    emphasis.ulSize = sizeof emphasis;
    blank.ulSize = sizeof blank;
    binIP.ulSize = sizeof binIP;
    shadow.ulSize = sizeof shadow;
    epub.ulSize = sizeof epub;
}

const CSettings& CMorviCtrlSteps::s() const { return *m_driver->settings(); }

void CMorviCtrlSteps::store(const Kez::tagIMAGEINFO& in, const Kez::tagIMAGEINFO& out) {
    *m_t.input[0] = *m_t.input[1] = in;
    *m_t.output[0] = *m_t.output[1] = out;
}

void CMorviCtrlSteps::log_images() const {
    const Kez::tagIMAGEINFO* images[] = {m_t.input[0], m_t.output[0]};
    const char* names[] = {" input_image", " output_image"};
    for (int i = 0; i < 2; ++i) {
        const Kez::tagIMAGEINFO& d = *images[i];
        WriteLog("%s.ulSize is %d", names[i], static_cast<int>(d.ulSize));
        WriteLog("%s.lpImage is %d", names[i], d.lpImage == nullptr ? 0 : 1);
        WriteLog("%s.lXpos is %d", names[i], static_cast<int>(d.lXpos));
        WriteLog("%s.lYpos is %d", names[i], static_cast<int>(d.lYpos));
        WriteLog("%s.lWidth is %d", names[i], static_cast<int>(d.lWidth));
        WriteLog("%s.lHeight is %d", names[i], static_cast<int>(d.lHeight));
        WriteLog("%s.lSync is %d", names[i], static_cast<int>(d.lSync));
        WriteLog("%s.lBps is %d", names[i], static_cast<int>(d.lBps));
        WriteLog("%s.lSpp is %d", names[i], static_cast<int>(d.lSpp));
        WriteLog("%s.ulRGBOrder is %d", names[i], static_cast<int>(d.ulRGBOrder));
        WriteLog("%s.lXResolution is %d", names[i], static_cast<int>(d.lXResolution));
        WriteLog("%s.lYResolution is %d", names[i], static_cast<int>(d.lYResolution));
    }
}

// ---- set-up

void CMorviCtrlSteps::init_detect4points() {
    if (!s().autosize_from_application() && !s().skew_correction_from_application()) return;
    WriteLog("4 points detection");
    m_t.special[0]->pDetect4PointsInfo = m_t.special[1]->pDetect4PointsInfo = m_t.corner[0];
    m_t.special[2]->pDetect4PointsInfo = m_t.corner[1];
}

void CMorviCtrlSteps::init_autosize() {
    if (!s().do_process_from_application() || !s().autosize_from_application()) return;
    WriteLog("autosize");
    flagAll(&tagNORMALFILTERINFO::bAutoSize);
}

void CMorviCtrlSteps::init_skew_correction() {
    if (!s().skew_correction_from_application()) return;
    const bool contents = s().skew_correction_option_from_application() != 0;
    WriteLog(contents ? "skew correction(contents)" : "skew correction(paper)");
    for (CMorviStageRecords* r : m_t.side) r->skew.type = contents ? 1 : 0;
    pointBoth(&tagNORMALFILTERINFO::pSkewCorrectionInfo, &CMorviStageRecords::skew);
    if (s().do_process_from_application()) flagAll(&tagNORMALFILTERINFO::bSkewCorrection);
}

void CMorviCtrlSteps::init_feeding_direction() {
    if (s().feeding_direction_from_application() == 0) return;
    WriteLog("feeding direction");
    for (CMorviStageRecords* r : m_t.side) r->feeding.ulDirection = 180;
    pointSpecial(&Kez::Morvi::Brenik::tagSPECIALFILTERINFO::pFeedingDirectionInfo, &CMorviStageRecords::feeding);
}

void CMorviCtrlSteps::init_folio() {
    if (!s().folio_from_application()) return;
    WriteLog("folio");
    *m_t.folio = 1;
}

void CMorviCtrlSteps::init_grc() {
    if (s().through_grc_from_application()) {
        WriteLog("through GRC");
        return;
    }
    Kez::Morvi::tagGRCINFO& front = m_t.side[0]->grc;
    Kez::Morvi::tagGRCINFO& back = m_t.side[1]->grc;
    if (s().custom_grc_from_application()) {
        WriteLog("custom GRC");
        s().custom_gamma_gray_front_from_application(front.ucGrayTable);
        s().custom_gamma_red_front_from_application(front.ucRedTable);
        s().custom_gamma_blue_front_from_application(front.ucBlueTable);
        s().custom_gamma_green_front_from_application(front.ucGreenTable);
        s().custom_gamma_gray_back_from_application(back.ucGrayTable);
        s().custom_gamma_red_back_from_application(back.ucRedTable);
        s().custom_gamma_blue_back_from_application(back.ucBlueTable);
        s().custom_gamma_green_back_from_application(back.ucGreenTable);
    } else {
        WriteLog("internal GRC");
        // Handed on as 0, a default brightness or contrast would tell the
        // tone-curve stage to use the record's tables as given, which are
        // all zero here: a black page.
        for (int side = 0; side < 2; ++side) {
            const auto st = side == 0 ? kFront : kBack;
            m_t.side[side]->grc.ucBrightness = defaultLevel(s().brightness_from_application(st));
            m_t.side[side]->grc.ucContrast = defaultLevel(s().contrast_from_application(st));
        }
    }
    pointBoth(&tagNORMALFILTERINFO::pGRCInfo, &CMorviStageRecords::grc);
}

void CMorviCtrlSteps::init_binalize() {
    std::uint32_t method = 0;
    if (s().textmode_2_from_application()) {
        WriteLog("binalize(pramix)");
        method = 8;
    } else if (s().dither_from_application()) {
        WriteLog("binalize(dither)");
        method = 1;
    } else {
        WriteLog("binalize(simple)");
    }
    for (int side = 0; side < 2; ++side) {
        const auto st = side == 0 ? kFront : kBack;
        m_t.side[side]->binary.Method = method;
        // Handed on as 0, a default brightness would pick the threshold
        // table's first entry: a page of noise.
        m_t.side[side]->binary.ulBrightness = defaultLevel(s().brightness_from_application(st));
        m_t.side[side]->binary.ulContrast = defaultLevel(s().contrast_from_application(st));
    }
    pointBoth(&tagNORMALFILTERINFO::pGrayToBinaryInfo, &CMorviStageRecords::binary);
}

void CMorviCtrlSteps::init_auto_rotation() {
    if (s().auto_rotation_from_application() != 0) {
        WriteLog("auto rotation");
        for (CMorviStageRecords* r : m_t.side) {
            r->direction.tidlang = 3;
            r->direction.tidcodepage = 0;
        }
        pointBoth(&tagNORMALFILTERINFO::pTextImageDirectionInfo, &CMorviStageRecords::direction);
        return;
    }
    if (const long front = s().rotation_from_application(kFront); front != 0) {
        WriteLog("rotation(front) %d", static_cast<int>(front));
        m_t.side[0]->rotate.lDegree = front;
        m_t.normal[1]->pRotate90xInfo = &m_t.side[0]->rotate;
    }
    if (const long back = s().rotation_from_application(kBack); back != 0) {
        WriteLog("rotation(back) %d", static_cast<int>(back));
        m_t.side[1]->rotate.lDegree = back;
        m_t.normal[2]->pRotate90xInfo = &m_t.side[1]->rotate;
    }
    m_t.normal[0]->pRotate90xInfo = &m_t.side[0]->rotate;
}

void CMorviCtrlSteps::init_erase_bleedthrough() {
    if (!s().erase_bleedthrough_from_application(kFront)) return;
    WriteLog("erase bleedthrough");
    for (CMorviStageRecords* r : m_t.side) {
        r->eraseBack.ulCoefficient = static_cast<std::uint64_t>(s().erase_bleedthrough_level_from_application(kFront));
        r->eraseBack.ulThreshold = 30;
    }
    pointBoth(&tagNORMALFILTERINFO::pEraseBackPageInfo, &CMorviStageRecords::eraseBack);
}

template <class Record>
void CMorviCtrlSteps::init_side_colour(long (CSettings::*value)(CSettings::tagSIDE_TYPE) const, const char* frontLine,
                                       const char* backLine, Record* tagNORMALFILTERINFO::*field,
                                       Record CMorviStageRecords::*record) {
    for (int side = 0; side < 2; ++side) {
        const long v = (s().*value)(side == 0 ? kFront : kBack);
        if (v == 0) continue;
        WriteLog(side == 0 ? frontLine : backLine, static_cast<int>(v));
        (m_t.side[side]->*record).lpColor = v >= 1 && v <= 3 ? static_cast<std::uint64_t>(v) : 0;
        pointSide(side, field, record);
    }
}

void CMorviCtrlSteps::init_dropout() {
    init_side_colour(&CSettings::dropout_from_application, "dropout(front) %d", "dropout(back) %d",
                     &tagNORMALFILTERINFO::pDropOutColorInfo, &CMorviStageRecords::dropout);
}

void CMorviCtrlSteps::init_coloremphasis() {
    init_side_colour(&CSettings::coloremphasis_from_application, "color emphasis(front) %d",
                     "color emphasis(back) %d", &tagNORMALFILTERINFO::pEmphasisColorInfo,
                     &CMorviStageRecords::emphasis);
}

void CMorviCtrlSteps::init_auto_colormode(bool grayPair) {
    if (!s().auto_colormode_from_application()) return;
    WriteLog("auto colormode");
    const long type = s().auto_colormode_type_from_application();
    const long colourSaturation = s().auto_colormode_saturation_of_color_from_application();
    const long colourProportion = s().auto_colormode_proportion_of_color_from_application();
    const long graySaturation = s().auto_colormode_saturation_of_gray_from_application();
    const long grayProportion = s().auto_colormode_proportion_of_gray_from_application();
    const auto i = [](long v) { return static_cast<int>(v); };
    std::uint32_t mode = 2;
    if (type == 6) {
        mode = 1;
        if (grayPair)
            WriteLog("\tcolor-gray %d/%d", i(graySaturation), i(grayProportion));
        else
            WriteLog("\tcolor-gray");
    } else if (type == 7) {
        mode = 0;
        if (grayPair)
            WriteLog("\tcolor-gray-binary %d/%d/%d/%d", i(colourSaturation), i(colourProportion), i(graySaturation),
                     i(grayProportion));
        else
            WriteLog("\tcolor-gray-binary");
    } else {
        if (grayPair)
            WriteLog("\tcolor-binary %d/%d", i(colourSaturation), i(colourProportion));
        else
            WriteLog("\tcolor-binary");
    }
    std::uint32_t method = 0;
    if (type == 5 || type == 7) {
        const long binary = s().auto_colormode_binary_type_from_application();
        if (binary == 2) {
            method = 1;
            WriteLog("\t\tdither");
        } else if (binary == 15) {
            method = 8;
            WriteLog("\t\tPramix");
        } else {
            WriteLog("\t\tsimple binalize");
        }
    }
    for (int side = 0; side < 2; ++side) {
        const auto st = side == 0 ? kFront : kBack;
        CMorviStageRecords& r = *m_t.side[side];
        r.detectColor.lSensitivityOfAutoColor = colourSaturation;
        r.detectColor.ulIntensityOfAutoColor = static_cast<std::uint64_t>(colourProportion);
        if (grayPair) {
            r.detectColor.ulSlice[0] = static_cast<std::uint64_t>(graySaturation);
            r.detectColor.ulSlice[1] = static_cast<std::uint64_t>(grayProportion);
        }
        r.detectColor.Mode = mode;
        r.binary.Method = method;
        r.binary.ulBrightness = defaultLevel(s().brightness_from_application(st));
        r.binary.ulContrast = defaultLevel(s().contrast_from_application(st));
    }
    pointBoth(&tagNORMALFILTERINFO::pDetectColorOrGrayInfo, &CMorviStageRecords::detectColor);
    pointBoth(&tagNORMALFILTERINFO::pGrayToBinaryInfo, &CMorviStageRecords::binary);
}

void CMorviCtrlSteps::init_moire_reduction() {
    if (!s().moire_reduction_from_application(kFront)) return;
    WriteLog("moire reduction");
    flagAll(&tagNORMALFILTERINFO::bReduceMoire);
}

void CMorviCtrlSteps::init_background_color_equalization() {
    if (!s().background_color_equalization_from_application()) return;
    WriteLog("background color equalization");
    flagAll(&tagNORMALFILTERINFO::bColorSaturation);
}

void CMorviCtrlSteps::init_auto_resolution() {
    if (!s().auto_resolution_from_application()) return;
    WriteLog("auto resolution");
    flagAll(&tagNORMALFILTERINFO::bDetectResolution);
}

void CMorviCtrlSteps::init_shadow_erasure() {
    if (!s().shadow_erasure_from_application()) return;
    WriteLog("shadow erasure");
    pointSpecial(&Kez::Morvi::Brenik::tagSPECIALFILTERINFO::pRemoveShadowInfo, &CMorviStageRecords::shadow);
}

void CMorviCtrlSteps::init_ftf() {
    const long level = s().ftf_from_application();
    if (level < 2) return;
    WriteLog("ftf:level %d", static_cast<int>(level));
    for (CMorviStageRecords* r : m_t.side) r->epub.ulLevel = static_cast<std::uint64_t>(level - 1);
    pointBoth(&tagNORMALFILTERINFO::pEPubFilterInfo, &CMorviStageRecords::epub);
}

// ---- setters

void CMorviCtrlSteps::set_paper_length(IMorviCtrl::SIDE_TYPE side, CStreamCmd* reply) {
    if (reply == nullptr) return;
    const int i = side == IMorviCtrl::BACK ? 1 : 0;
    CMorviStageRecords& r = *m_t.side[i];
    const long length = scale(reply->paper_length(), s().ydpi_from_scanner(), s().mud());
    m_t.corner[i]->Size.cy = length;
    r.feeding.lLength = length;
    r.shadow.lLength = length;
    m_t.side[0]->detectColor.lLength = length;
}

void CMorviCtrlSteps::set_margin(IMorviCtrl::SIDE_TYPE side, CStreamCmd* reply) {
    if (reply == nullptr) return;
    const int i = side == IMorviCtrl::BACK ? 1 : 0;
    CMorviStageRecords& r = *m_t.side[i];
    Kez::Morvi::Brenik::tagDETECT4POINTSCOMMON& corner = *m_t.corner[i];
    const long ydpi = s().ydpi_from_scanner(), xdpi = s().xdpi_from_scanner(), mud = s().mud();
    const long top = scale(reply->margin_top(), ydpi, mud), bottom = scale(reply->margin_bottom(), ydpi, mud);
    corner.lTopMargin = top;
    corner.lBottomMargin = bottom;
    corner.lLeftMargin = scale(reply->margin_left(), xdpi, mud);
    corner.lRightMargin = scale(reply->margin_right(), xdpi, mud);
    r.feeding.lTopMargin = top;
    r.feeding.lBottomMargin = bottom;
    if (s().feeding_direction_from_application() != 0) m_t.output[0]->lYpos = m_t.output[1]->lYpos = top;
    r.shadow.lScannerTopMargin = top;
    r.shadow.lScannerBottomMargin = bottom;
    m_t.side[0]->detectColor.lTopMargin = top;
    m_t.side[0]->detectColor.lBottomMargin = bottom;
}

// ---- getters

void CMorviCtrlSteps::get_4points(IMorviCtrl::SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd*) const {
    if (cmd == nullptr) return;
    const auto& d = *m_t.corner[side == IMorviCtrl::BACK ? 1 : 0];
    const long mud = s().mud(), xdpi = s().xdpi_from_application(), ydpi = s().ydpi_from_application();
    cmd->p4_upperleftx(scale(d.LeftTop.x, mud, xdpi));
    cmd->p4_upperlefty(scale(d.LeftTop.y, mud, ydpi));
    cmd->p4_upperrightx(scale(d.RightTop.x, mud, xdpi));
    cmd->p4_upperrighty(scale(d.RightTop.y, mud, ydpi));
    cmd->p4_lowerleftx(scale(d.LeftBottom.x, mud, xdpi));
    cmd->p4_lowerlefty(scale(d.LeftBottom.y, mud, ydpi));
    cmd->p4_lowerrightx(scale(d.RightBottom.x, mud, xdpi));
    cmd->p4_lowerrighty(scale(d.RightBottom.y, mud, ydpi));
}

void CMorviCtrlSteps::get_papersize(IMorviCtrl::SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) const {
    if (cmd == nullptr) return;
    const auto& rect = m_t.corner[side == IMorviCtrl::BACK ? 1 : 0]->rectDoc;
    const long mud = s().mud(), xdpi = s().xdpi_from_application(), ydpi = s().ydpi_from_application();
    const long top = margin != nullptr ? margin->margin_top() : 0;
    cmd->autosize_upperleftx(scale(rect.left, mud, xdpi));
    cmd->autosize_upperlefty(ydpi > 0 ? scale(rect.top, mud, ydpi) - top : 0);
    cmd->autosize_width(scale(rect.right - rect.left, mud, xdpi));
    cmd->autosize_length(scale(rect.bottom - rect.top, mud, ydpi));
}
