#include "Brenik_Morvi/Model/MorviCtrlBrenik.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "Brenik_Morvi/AdjustBrenik.h"
#include "Brenik_Morvi/Model/ScannerInformationBrenik.h"
#include "Brenik_Morvi/Transport.h"
#include "Command/StreamCmd.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"
#include "Kez/Img.h"
#include "MorviZeddik/Morvi.h"

namespace B = Kez::Morvi::Brenik;
using Kez::Morvi::CImg;
using Kez::Morvi::tagRTN;

namespace {
constexpr CSettings::tagSIDE_TYPE kFront = CSettings::FRONT;
constexpr CSettings::tagSIDE_TYPE kBack = CSettings::BACK;

// value * num / den truncated toward zero; 0 when den is 0 or below or the
// product would overflow.
long scale(long value, long num, long den) {
    if (den <= 0) return 0;
    const __int128 v = static_cast<__int128>(value) * num / den;
    if (v > std::numeric_limits<long>::max() || v < std::numeric_limits<long>::min()) return 0;
    return static_cast<long>(v);
}

// A descriptor's line and size for its width, depth and order; 0 when the
// width gives no line.
void sizeImage(Kez::tagIMAGEINFO& d) {
    d.lSync = d.lWidth > 0 && d.lBps > 0 && d.lSpp > 0 ? CImg::calcMinSync(d.lWidth, d.lBps, d.lSpp, d.ulRGBOrder) : 0;
    d.tImageSize = d.lSync > 0 && d.lHeight > 0 ? CImg::calcSize(d.lSync, d.lHeight, d.lSpp, d.ulRGBOrder) : 0;
}

CImg* img(void* p) { return static_cast<CImg*>(p); }

// A window's brightness or contrast (its low byte), where 0 asks for the
// scanner's default: the neutral 128.
std::uint8_t defaultLevel(long v) {
    const auto level = static_cast<std::uint8_t>(v & 0xFF);
    return level != 0 ? level : std::uint8_t{128};
}

template <class Call>
bool run(const char* start, const char* end, const char* error, bool errorLog, bool endFirst, Call call) {
    WriteLog("%s", start);
    const tagRTN r = call();
    if (endFirst) WriteLog("%s", end);
    if (r != Kez::Morvi::RTN_OK) {
        if (errorLog)
            WriteErrorLog(error, MorviError2Str(r));
        else
            WriteLog(error, MorviError2Str(r));
    }
    if (!endFirst) WriteLog("%s", end);
    return r == Kez::Morvi::RTN_OK;
}
}  // namespace

CMorviCtrlBrenik::CMorviCtrlBrenik(CKezDriver* driver) : m_driver(driver) {
    WriteLog("CMorviCtrlBrenik::CMorviCtrlBrenik() start");
    if (brenik_wireless(m_driver)) {
        m_handle = B::createMorvi();
        if (m_handle == nullptr) WriteErrorLog("CMorviCtrlBrenik::CMorviCtrlBrenik() createMorvi() error");
    } else {
        replay_calibration();
    }
    WriteLog("CMorviCtrlBrenik::CMorviCtrlBrenik() end");
}

CMorviCtrlBrenik::~CMorviCtrlBrenik() {
    if (m_handle != nullptr) B::deleteMorvi(m_handle);
    WriteLog("CMorviCtrlBrenik::~CMorviCtrlBrenik()");
}

void CMorviCtrlBrenik::replay_calibration() {
    auto* adjust = m_driver != nullptr ? dynamic_cast<CAdjustBrenik*>(m_driver->adjuster()) : nullptr;
    if (adjust == nullptr || !adjust->loaded()) return;
    const BrenikAdjustResults& stored = adjust->results();
    B::tagADJUSTINFO info{};
    info.ulSize = sizeof info;
    info.bDuplex = stored.info.bDuplex;
    info.lXResolution = stored.info.lXResolution;
    info.ScanMode = stored.info.ScanMode;
    info.FrontLightSorce = stored.info.FrontLightSorce;
    info.BackLightSorce = stored.info.BackLightSorce;
    B::tagADJUSTINFO fixInfo = stored.info;
    std::vector<unsigned char> curve = stored.curve;
    // The light adjustment takes its scans over: it works on copies.
    CImg srcWhite(stored.srcWhite), srcBlack(stored.srcBlack);
    CImg white[2], black[2];
    B::SpecialFilterHold hold;
    B::AdjustLightFirst(&info, 0);
    if (const tagRTN r = B::AdjustLightLast(white[0], white[1], srcWhite, &info); r != Kez::Morvi::RTN_OK)
        WriteLog("AdjustLightLast() error %d", static_cast<int>(r));
    if (const tagRTN r = B::AdjustLightLast(black[0], black[1], srcBlack, &info); r != Kez::Morvi::RTN_OK)
        WriteLog("AdjustLightLast() error %d", static_cast<int>(r));
    const int sides = s().duplex_from_scanner() ? 2 : 1;
    for (int side = 0; side < sides; ++side) {
        WriteLog(side == 0 ? "AdjustLightFix(front) start" : "AdjustLightFix(back) start");
        const tagRTN r = B::AdjustLightFix(white[side], black[side], &fixInfo,
                                           side == 0 ? Kez::Morvi::SIDE_FRONT : Kez::Morvi::SIDE_BACK,
                                           curve.empty() ? nullptr : curve.data(), curve.size());
        if (r != Kez::Morvi::RTN_OK) WriteErrorLog("AdjustLightFix() error %s", MorviError2Str(r));
        WriteLog(side == 0 ? "AdjustLightFix(front) end" : "AdjustLightFix(back) end");
    }
}

const CSettings& CMorviCtrlBrenik::s() const { return *m_driver->settings(); }

bool CMorviCtrlBrenik::wireless_without_filter(const char* call) const {
    if (m_handle != nullptr || !brenik_wireless(m_driver)) return false;
    WriteErrorLog("%s error: no filter of its own (out of memory)", call);
    return true;
}

void CMorviCtrlBrenik::lock_sheet() { B::LockSpecialFilter(); }
void CMorviCtrlBrenik::unlock_sheet() { B::UnlockSpecialFilter(); }

// ---- set-up

void CMorviCtrlBrenik::init_infos() {
    m_simplex = {};
    m_simplex.ulSize = sizeof m_simplex;
    m_simplex.normal.ulSize = sizeof(Kez::Morvi::tagNORMALFILTERINFO);
    m_simplex.special.ulSize = sizeof(B::tagSPECIALFILTERINFO);
    m_duplex = {};
    m_duplex.ulSize = sizeof m_duplex;
    m_duplex.normalFront.ulSize = m_duplex.normalBack.ulSize = sizeof(Kez::Morvi::tagNORMALFILTERINFO);
    m_duplex.specialFront.ulSize = m_duplex.specialBack.ulSize = sizeof(B::tagSPECIALFILTERINFO);
    for (Records& r : m_rec) {
        r = Records{};
        r.detect4points.ulSize = sizeof r.detect4points;
        r.skew.ulSize = sizeof r.skew;
        r.feeding.ulSize = sizeof r.feeding;
        r.shading.ulSize = 232;
        r.collect.ulSize = sizeof r.collect;
        r.srgb.ulSize = sizeof r.srgb;
        r.grc.ulSize = sizeof r.grc;
        r.binary.ulSize = sizeof r.binary;
        r.direction.ulSize = sizeof r.direction;
        r.detectColor.ulSize = sizeof r.detectColor;
        r.rotate.ulSize = sizeof r.rotate;
        r.edge.ulSize = sizeof r.edge;
        r.eraseBack.ulSize = sizeof r.eraseBack;
        r.dropout.ulSize = sizeof r.dropout;
        r.emphasis.ulSize = sizeof r.emphasis;
        r.blank.ulSize = sizeof r.blank;
        r.binIP.ulSize = sizeof r.binIP;
        r.shadow.ulSize = sizeof r.shadow;
        r.epub.ulSize = sizeof r.epub;
    }
}

Kez::tagIMAGEINFO CMorviCtrlBrenik::init_input_image() const {
    Kez::tagIMAGEINFO d{};
    d.ulSize = sizeof d;
    d.lWidth = s().width_from_scanner(false);
    d.lHeight = s().length_from_scanner(false);
    d.lBps = s().bps_from_scanner();
    d.lSpp = s().spp_from_scanner();
    d.lXResolution = s().xdpi_from_scanner();
    d.lYResolution = s().ydpi_from_scanner();
    if (brenik_wireless(m_driver))
        d.ulRGBOrder = d.lBps == 1 ? Kez::PIXEL_ORDER : Kez::JPEG_ORDER;
    else
        d.ulRGBOrder = d.lSpp == 3 ? Kez::LINE_ORDER : Kez::PIXEL_ORDER;
    sizeImage(d);
    if (s().autosize_from_application() || s().skew_correction_from_application() ||
        s().feeding_direction_from_application() != 0) {
        const long ydpi = d.lYResolution;
        const long margin = std::labs(B::getOffset(ydpi)) + scale(ydpi, 472, 1200);
        d.lHeight = scale(s().max_length_of_scanner_from_scanner(false), 1, 1) + 2 * margin;
    }
    return d;
}

Kez::tagIMAGEINFO CMorviCtrlBrenik::init_output_image() const {
    Kez::tagIMAGEINFO d{};
    d.ulSize = sizeof d;
    if (!brenik_wireless(m_driver)) {
        d.lXpos = std::max(0L, s().xoffset_from_application(false));
        d.lYpos = std::max(0L, s().yoffset_from_application(false));
    }
    d.lWidth = s().width_from_application(false);
    d.lHeight = s().length_from_application(false);
    d.lBps = s().bps_from_application();
    d.lSpp = s().spp_from_application();
    d.lXResolution = s().xdpi_from_application();
    d.lYResolution = s().ydpi_from_application();
    d.ulRGBOrder = Kez::PIXEL_ORDER;
    sizeImage(d);
    if (s().autosize_from_application()) d.lHeight = 0;
    return d;
}

void CMorviCtrlBrenik::store(const Kez::tagIMAGEINFO& in, const Kez::tagIMAGEINFO& out) {
    m_simplex.input = m_duplex.input = in;
    m_simplex.output = m_duplex.output = out;
}

void CMorviCtrlBrenik::log_images() const {
    const Kez::tagIMAGEINFO* images[] = {&m_simplex.input, &m_simplex.output};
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

void CMorviCtrlBrenik::init1(void* page) {
    if (page != nullptr) {
        if (m_handle != nullptr) init_normal(page);
        return;
    }
    if (m_driver->is_prescan())
        init_prescan();
    else
        init_normal(nullptr);
}

void CMorviCtrlBrenik::init_normal(void* page) {
    WriteLog("CMorviCtrlBrenik::init_normal(0x%x) start", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(page)));
    init_infos();
    Kez::tagIMAGEINFO in{};
    if (page != nullptr) {
        in = img(page)->info();
        in.lpImage = nullptr;
    } else {
        in = init_input_image();
        if (m_handle != nullptr) {
            in.ulRGBOrder = Kez::PIXEL_ORDER;
            in.lSync = in.lWidth > 0 ? CImg::calcMinSync(in.lWidth, in.lBps, in.lSpp, 0) : 0;
        }
    }
    Kez::tagIMAGEINFO out = init_output_image();
    if (m_handle != nullptr && s().autosize_from_application()) out = in;
    store(in, out);
    if (m_handle != nullptr) {
        init_auto_rotation();
        init_filterinfo();
    } else {
        init_srgbconversion();
        init_shading();
        init_detect4points();
        init_autosize();
        init_skew_correction();
        init_feeding_direction();
        init_folio();
        init_grc();
        if (out.lSpp == 1 && out.lBps == 1) init_binalize();
        init_edgeemphasis();
        init_auto_rotation();
        init_auto_colormode();
        init_erase_bleedthrough();
        init_dropout();
        init_coloremphasis();
        init_skip_blankpage();
        init_dot_erasure();
        init_notch_erasure();
        init_moire_reduction();
        init_background_color_equalization();
        init_auto_resolution();
        init_shadow_erasure();
        init_ftf();
    }
    log_images();
    WriteLog("CMorviCtrlBrenik::init() end");
}

void CMorviCtrlBrenik::init_prescan() {
    WriteLog("CMorviCtrlBrenik::init_prescan() start");
    init_infos();
    const Kez::tagIMAGEINFO in = init_input_image();
    const Kez::tagIMAGEINFO app = init_output_image();
    Kez::tagIMAGEINFO out = app;
    out.ulSize = in.ulSize;
    out.lpImage = in.lpImage;
    out.lBps = in.lBps;
    out.lSpp = in.lSpp;
    out.ulRGBOrder = Kez::PIXEL_ORDER;
    sizeImage(out);
    store(in, out);
    init_shading();
    init_detect4points();
    init_autosize();
    init_skew_correction();
    init_feeding_direction();
    init_folio();
    log_images();
    WriteLog("CMorviCtrlBrenik::init_prescan() end");
}

void CMorviCtrlBrenik::init_decmp() {
    WriteLog("CMorviCtrlBrenik::init_decmp() start");
    init_infos();
    Kez::tagIMAGEINFO in = init_input_image();
    if (s().autosize_from_application()) in.lHeight = -1;
    const Kez::tagIMAGEINFO app = init_output_image();
    Kez::tagIMAGEINFO out = app;
    out.ulSize = in.ulSize;
    out.lpImage = in.lpImage;
    out.lSync = in.lSync;
    out.tImageSize = in.tImageSize;
    out.lBps = in.lBps;
    out.lSpp = in.lSpp;
    out.ulRGBOrder = Kez::PIXEL_ORDER;
    store(in, out);
    for (Records& r : m_rec) r.collect.nCollectMode = 0;
    m_simplex.special.pCollectModeInfo = m_duplex.specialFront.pCollectModeInfo = &m_rec[0].collect;
    m_duplex.specialBack.pCollectModeInfo = &m_rec[1].collect;
    if (m_handle == nullptr) {
        init_detect4points();
        init_autosize();
        init_skew_correction();
    }
    log_images();
    WriteLog("CMorviCtrlBrenik::init_decmp() end");
}

void CMorviCtrlBrenik::init2(void* page) {
    WriteLog("CMorviCtrlBrenik::init2(0x%d) start", page != nullptr ? 1 : 0);
    init_infos();
    Kez::tagIMAGEINFO in{};
    if (page != nullptr) {
        in = img(page)->info();
        in.lpImage = nullptr;
    }
    const Kez::tagIMAGEINFO out = init_output_image();
    store(in, out);
    init_srgbconversion();
    init_grc();
    if (out.lSpp == 1 && out.lBps == 1) init_binalize();
    init_edgeemphasis();
    init_erase_bleedthrough();
    init_dropout();
    init_coloremphasis();
    init_dot_erasure();
    init_notch_erasure();
    init_moire_reduction();
    init_background_color_equalization();
    init_shadow_erasure();
    init_ftf();
    init_auto_rotation();
    init_auto_colormode();
    init_auto_resolution();
    log_images();
    WriteLog("CIPSequence2Brenik::init(void *pimg) end");
}

// Points one side's normal records at that side's record: the front is the
// simplex request's and the duplex front's, the back the duplex back's.
#define SIDE_NORMAL(side, field, member)                                                  \
    do {                                                                                  \
        if ((side) == 0) {                                                                \
            m_simplex.normal.field = m_duplex.normalFront.field = &m_rec[0].member;       \
        } else {                                                                          \
            m_duplex.normalBack.field = &m_rec[1].member;                                 \
        }                                                                                 \
    } while (0)
// Both sides at once.
#define BOTH_NORMAL(field, member)    \
    do {                              \
        SIDE_NORMAL(0, field, member); \
        SIDE_NORMAL(1, field, member); \
    } while (0)
#define BOTH_SPECIAL(field, member)                            \
    do {                                                       \
        m_simplex.special.field = &m_rec[0].member;            \
        m_duplex.specialFront.field = &m_rec[0].member;        \
        m_duplex.specialBack.field = &m_rec[1].member;         \
    } while (0)
#define ALL_NORMAL_FLAG(field)                                                        \
    do {                                                                              \
        m_simplex.normal.field = m_duplex.normalFront.field = m_duplex.normalBack.field = 1; \
    } while (0)

void CMorviCtrlBrenik::init_filterinfo() {
    WriteLog("init_filterinfo()");
    for (Records& r : m_rec) r.collect.nCollectMode = 1;
    BOTH_SPECIAL(pCollectModeInfo, collect);
}

void CMorviCtrlBrenik::init_srgbconversion() {
    for (Records& r : m_rec) r.srgb.Type = 0;
    BOTH_SPECIAL(pSRGBConversionInfo, srgb);
}

void CMorviCtrlBrenik::init_shading() {
    WriteLog("shading");
    auto* adjust = m_driver != nullptr ? dynamic_cast<CAdjustBrenik*>(m_driver->adjuster()) : nullptr;
    if (adjust != nullptr) {
        m_rec[0].shading.imgWhite = adjust->results().white[0];
        m_rec[0].shading.imgBlack = adjust->results().black[0];
    }
    m_simplex.special.pShadingInfo = &m_rec[0].shading;
    if (s().duplex_from_scanner()) {
        if (adjust != nullptr) {
            m_rec[1].shading.imgWhite = adjust->results().white[1];
            m_rec[1].shading.imgBlack = adjust->results().black[1];
        }
        m_duplex.specialFront.pShadingInfo = &m_rec[0].shading;
        m_duplex.specialBack.pShadingInfo = &m_rec[1].shading;
    }
}

void CMorviCtrlBrenik::init_detect4points() {
    if (!s().autosize_from_application() && !s().skew_correction_from_application()) return;
    WriteLog("4 points detection");
    m_simplex.special.pDetect4PointsInfo = m_duplex.specialFront.pDetect4PointsInfo = &m_rec[0].detect4points;
    m_duplex.specialBack.pDetect4PointsInfo = &m_rec[1].detect4points;
}

void CMorviCtrlBrenik::init_autosize() {
    if (!s().do_process_from_application() || !s().autosize_from_application()) return;
    WriteLog("autosize");
    ALL_NORMAL_FLAG(bAutoSize);
}

void CMorviCtrlBrenik::init_skew_correction() {
    if (!s().skew_correction_from_application()) return;
    const bool contents = s().skew_correction_option_from_application() != 0;
    WriteLog(contents ? "skew correction(contents)" : "skew correction(paper)");
    for (Records& r : m_rec) r.skew.type = contents ? 1 : 0;
    BOTH_NORMAL(pSkewCorrectionInfo, skew);
    if (s().do_process_from_application()) ALL_NORMAL_FLAG(bSkewCorrection);
}

void CMorviCtrlBrenik::init_feeding_direction() {
    if (s().feeding_direction_from_application() == 0) return;
    WriteLog("feeding direction");
    for (Records& r : m_rec) r.feeding.ulDirection = 180;
    BOTH_SPECIAL(pFeedingDirectionInfo, feeding);
}

void CMorviCtrlBrenik::init_folio() {
    if (!s().folio_from_application()) return;
    WriteLog("folio");
    m_duplex.bFolio = 1;
}

void CMorviCtrlBrenik::init_grc() {
    if (s().through_grc_from_application()) {
        WriteLog("through GRC");
        return;
    }
    if (s().custom_grc_from_application()) {
        WriteLog("custom GRC");
        s().custom_gamma_gray_front_from_application(m_rec[0].grc.ucGrayTable);
        s().custom_gamma_red_front_from_application(m_rec[0].grc.ucRedTable);
        s().custom_gamma_blue_front_from_application(m_rec[0].grc.ucBlueTable);
        s().custom_gamma_green_front_from_application(m_rec[0].grc.ucGreenTable);
        s().custom_gamma_gray_back_from_application(m_rec[1].grc.ucGrayTable);
        s().custom_gamma_red_back_from_application(m_rec[1].grc.ucRedTable);
        s().custom_gamma_blue_back_from_application(m_rec[1].grc.ucBlueTable);
        s().custom_gamma_green_back_from_application(m_rec[1].grc.ucGreenTable);
    } else {
        WriteLog("internal GRC");
        // Handed on as 0, a default brightness or contrast would tell the
        // tone-curve stage to use the record's tables as given, which are
        // all zero here: a black page.
        for (int side = 0; side < 2; ++side) {
            const auto st = side == 0 ? kFront : kBack;
            m_rec[side].grc.ucBrightness = defaultLevel(s().brightness_from_application(st));
            m_rec[side].grc.ucContrast = defaultLevel(s().contrast_from_application(st));
        }
    }
    BOTH_NORMAL(pGRCInfo, grc);
}

void CMorviCtrlBrenik::init_binalize() {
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
        m_rec[side].binary.Method = method;
        // Handed on as 0, a default brightness would pick the threshold
        // table's first entry: a page of noise.
        m_rec[side].binary.ulBrightness = defaultLevel(s().brightness_from_application(st));
        m_rec[side].binary.ulContrast = defaultLevel(s().contrast_from_application(st));
    }
    BOTH_NORMAL(pGrayToBinaryInfo, binary);
}

void CMorviCtrlBrenik::init_edgeemphasis() {
    const long level = s().edge_emphasis_from_application();
    if (level == 0) return;
    WriteLog("edge emphasis");
    for (Records& r : m_rec) r.edge.ulEmphasisLevel = static_cast<std::uint64_t>(level);
    BOTH_NORMAL(pEmphasisEdgeInfo, edge);
}

void CMorviCtrlBrenik::init_auto_rotation() {
    if (s().auto_rotation_from_application() != 0) {
        WriteLog("auto rotation");
        for (Records& r : m_rec) {
            r.direction.tidlang = 3;
            r.direction.tidcodepage = 0;
        }
        BOTH_NORMAL(pTextImageDirectionInfo, direction);
        return;
    }
    if (const long front = s().rotation_from_application(kFront); front != 0) {
        WriteLog("rotation(front) %d", static_cast<int>(front));
        m_rec[0].rotate.lDegree = front;
        m_duplex.normalFront.pRotate90xInfo = &m_rec[0].rotate;
    }
    if (const long back = s().rotation_from_application(kBack); back != 0) {
        WriteLog("rotation(back) %d", static_cast<int>(back));
        m_rec[1].rotate.lDegree = back;
        m_duplex.normalBack.pRotate90xInfo = &m_rec[1].rotate;
    }
    m_simplex.normal.pRotate90xInfo = &m_rec[0].rotate;
}

void CMorviCtrlBrenik::init_auto_colormode() {
    if (!s().auto_colormode_from_application()) return;
    WriteLog("auto colormode");
    const long type = s().auto_colormode_type_from_application();
    std::uint32_t mode = 2;
    if (type == 6) {
        mode = 1;
        WriteLog("\tcolor-gray");
    } else if (type == 7) {
        mode = 0;
        WriteLog("\tcolor-gray-binary");
    } else {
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
        Records& r = m_rec[side];
        r.detectColor.lSensitivityOfAutoColor = s().auto_colormode_saturation_of_color_from_application();
        r.detectColor.ulIntensityOfAutoColor =
            static_cast<std::uint64_t>(s().auto_colormode_proportion_of_color_from_application());
        r.detectColor.Mode = mode;
        r.binary.Method = method;
        r.binary.ulBrightness = defaultLevel(s().brightness_from_application(st));
        r.binary.ulContrast = defaultLevel(s().contrast_from_application(st));
    }
    BOTH_NORMAL(pDetectColorOrGrayInfo, detectColor);
    BOTH_NORMAL(pGrayToBinaryInfo, binary);
}

void CMorviCtrlBrenik::init_erase_bleedthrough() {
    if (!s().erase_bleedthrough_from_application(kFront)) return;
    WriteLog("erase bleedthrough");
    for (Records& r : m_rec) {
        r.eraseBack.ulCoefficient = static_cast<std::uint64_t>(s().erase_bleedthrough_level_from_application(kFront));
        r.eraseBack.ulThreshold = 30;
    }
    BOTH_NORMAL(pEraseBackPageInfo, eraseBack);
}

void CMorviCtrlBrenik::init_dropout() {
    for (int side = 0; side < 2; ++side) {
        const long v = s().dropout_from_application(side == 0 ? kFront : kBack);
        if (v == 0) continue;
        WriteLog(side == 0 ? "dropout(front) %d" : "dropout(back) %d", static_cast<int>(v));
        m_rec[side].dropout.lpColor = v >= 1 && v <= 3 ? static_cast<std::uint64_t>(v) : 0;
        SIDE_NORMAL(side, pDropOutColorInfo, dropout);
    }
}

void CMorviCtrlBrenik::init_coloremphasis() {
    for (int side = 0; side < 2; ++side) {
        const long v = s().coloremphasis_from_application(side == 0 ? kFront : kBack);
        if (v == 0) continue;
        WriteLog(side == 0 ? "color emphasis(front) %d" : "color emphasis(back) %d", static_cast<int>(v));
        m_rec[side].emphasis.lpColor = v >= 1 && v <= 3 ? static_cast<std::uint64_t>(v) : 0;
        SIDE_NORMAL(side, pEmphasisColorInfo, emphasis);
    }
}

void CMorviCtrlBrenik::init_skip_blankpage() {
    if (s().skip_blank_page_from_application())
        WriteLog("skip blank page");
    else if (s().detect_blank_page_from_application())
        WriteLog("detect blank page");
    else
        return;
    for (Records& r : m_rec) r.blank.lBlankSkipSlice = 10;
    BOTH_NORMAL(pBlankPageInfo, blank);
}

void CMorviCtrlBrenik::init_dot_erasure() {
    if (s().spp_from_application() != 1 || s().bps_from_application() != 1 || !s().dot_erasure_from_application())
        return;
    WriteLog("dot erasure");
    for (Records& r : m_rec) r.binIP.ulFlags |= Kez::Morvi::BINIPFILTER_ERASEDOT;
    BOTH_NORMAL(pBinIPFilterInfo, binIP);
}

void CMorviCtrlBrenik::init_notch_erasure() {
    if (!s().notch_erasure_from_application()) return;
    WriteLog("notch erasure");
    for (Records& r : m_rec) r.binIP.ulFlags |= Kez::Morvi::BINIPFILTER_PATTERN;
    BOTH_NORMAL(pBinIPFilterInfo, binIP);
}

void CMorviCtrlBrenik::init_moire_reduction() {
    if (!s().moire_reduction_from_application(kFront)) return;
    WriteLog("moire reduction");
    ALL_NORMAL_FLAG(bReduceMoire);
}

void CMorviCtrlBrenik::init_background_color_equalization() {
    if (!s().background_color_equalization_from_application()) return;
    WriteLog("background color equalization");
    ALL_NORMAL_FLAG(bColorSaturation);
}

void CMorviCtrlBrenik::init_auto_resolution() {
    if (!s().auto_resolution_from_application()) return;
    WriteLog("auto resolution");
    ALL_NORMAL_FLAG(bDetectResolution);
}

void CMorviCtrlBrenik::init_shadow_erasure() {
    if (!s().shadow_erasure_from_application()) return;
    WriteLog("shadow erasure");
    BOTH_SPECIAL(pRemoveShadowInfo, shadow);
}

void CMorviCtrlBrenik::init_ftf() {
    const long level = s().ftf_from_application();
    if (level < 2) return;
    WriteLog("ftf:level %d", static_cast<int>(level));
    for (Records& r : m_rec) r.epub.ulLevel = static_cast<std::uint64_t>(level - 1);
    BOTH_NORMAL(pEPubFilterInfo, epub);
}

// ---- setters

void CMorviCtrlBrenik::set_paper_length(SIDE_TYPE side, CStreamCmd* reply) {
    if (reply == nullptr) return;
    Records& r = m_rec[side == BACK ? 1 : 0];
    const long length = scale(reply->paper_length(), s().ydpi_from_scanner(), s().mud());
    r.detect4points.Size.cy = length;
    r.feeding.lLength = length;
    r.shadow.lLength = length;
    m_rec[0].detectColor.lLength = length;
}

void CMorviCtrlBrenik::set_margin(SIDE_TYPE side, CStreamCmd* reply) {
    if (reply == nullptr) return;
    Records& r = m_rec[side == BACK ? 1 : 0];
    const long ydpi = s().ydpi_from_scanner(), xdpi = s().xdpi_from_scanner(), mud = s().mud();
    const long top = scale(reply->margin_top(), ydpi, mud), bottom = scale(reply->margin_bottom(), ydpi, mud);
    r.detect4points.lTopMargin = top;
    r.detect4points.lBottomMargin = bottom;
    r.detect4points.lLeftMargin = scale(reply->margin_left(), xdpi, mud);
    r.detect4points.lRightMargin = scale(reply->margin_right(), xdpi, mud);
    r.feeding.lTopMargin = top;
    r.feeding.lBottomMargin = bottom;
    if (s().feeding_direction_from_application() != 0) m_simplex.output.lYpos = m_duplex.output.lYpos = top;
    r.shadow.lScannerTopMargin = top;
    r.shadow.lScannerBottomMargin = bottom;
    m_rec[0].detectColor.lTopMargin = top;
    m_rec[0].detectColor.lBottomMargin = bottom;
}

// ---- getters

void CMorviCtrlBrenik::get_4points(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd*) {
    if (cmd == nullptr) return;
    const auto& d = m_rec[side == BACK ? 1 : 0].detect4points;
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

void CMorviCtrlBrenik::get_papersize(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) {
    if (cmd == nullptr) return;
    const auto& rect = m_rec[side == BACK ? 1 : 0].detect4points.rectDoc;
    const long mud = s().mud(), xdpi = s().xdpi_from_application(), ydpi = s().ydpi_from_application();
    const long top = margin != nullptr ? margin->margin_top() : 0;
    cmd->autosize_upperleftx(scale(rect.left, mud, xdpi));
    cmd->autosize_upperlefty(ydpi > 0 ? scale(rect.top, mud, ydpi) - top : 0);
    cmd->autosize_width(scale(rect.right - rect.left, mud, xdpi));
    cmd->autosize_length(scale(rect.bottom - rect.top, mud, ydpi));
}

bool CMorviCtrlBrenik::skip_page(SIDE_TYPE side) { return m_rec[side == BACK ? 1 : 0].blank.bBlankPage != 0; }

// ---- band and page calls

#define DECOMP_GUARD(name) \
    if (wireless_without_filter(name)) return false

bool CMorviCtrlBrenik::DecompSimplexFirst(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexFirst()");
    return run("FilterSimplexFirst() in decmp start", "FilterSimplexFirst()  in decmp end",
               "FilterSimplexFirst() error %s", true, false,
               [&] { return B::FilterSimplexFirst(m_handle, *img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::DecompSimplexMiddle(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexMiddle()");
    return run("FilterSimplexMiddle()  in decmp start", "FilterSimplexMiddle()  in decmp end",
               "FilterSimplexMiddle() error %s", false, false,
               [&] { return B::FilterSimplexMiddle(m_handle, *img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::DecompSimplexLast(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexLast()");
    return run("FilterSimplexLast() in decmp  start", "FilterSimplexLast()  in decmp end",
               "FilterSimplexLast() error %s", true, false,
               [&] { return B::FilterSimplexLast(m_handle, *img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::DecompDuplexFirst(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexFirst()");
    return run("FilterDuplexFirst() in decmp start", "FilterDuplexFirst() in decmp end",
               "FilterDuplexFirst() error %s", true, false,
               [&] { return B::FilterDuplexFirst(m_handle, *img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DecompDuplexMiddle(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexMiddle()");
    return run("FilterDuplexMiddle() in decmp start", "FilterDuplexMiddle() in decmp end",
               "FilterDuplexMiddle() error %s", true, false,
               [&] { return B::FilterDuplexMiddle(m_handle, *img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DecompDuplexLast(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexLast()");
    return run("FilterDuplexLast() in decmp start", "FilterDuplexLast() in decmp end", "FilterDuplexLast() error %s",
               true, false,
               [&] { return B::FilterDuplexLast(m_handle, *img(front), *img(back), *img(in), &m_duplex); });
}

bool CMorviCtrlBrenik::SimplexFirst(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexFirst()");
    return run("FilterSimplexFirst() start", "FilterSimplexFirst() end", "FilterSimplexFirst() error %s", true, false,
               [&] { return B::FilterSimplexFirst(*img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::SimplexMiddle(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexMiddle()");
    return run("FilterSimplexMiddle() start", "FilterSimplexMiddle() end", "FilterSimplexMiddle() error %s", false,
               false, [&] { return B::FilterSimplexMiddle(*img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::SimplexLast(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexLast()");
    return run("FilterSimplexLast() start", "FilterSimplexLast() end", "FilterSimplexLast() error %s", true, false,
               [&] { return B::FilterSimplexLast(*img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::DuplexFirst(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexFirst()");
    return run("FilterDuplexFirst() start", "FilterDuplexFirst() end", "FilterDuplexFirst() error %s", true, false,
               [&] { return B::FilterDuplexFirst(*img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DuplexMiddle(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexMiddle()");
    return run("FilterDuplexMiddle() start", "FilterDuplexMiddle() end", "FilterDuplexMiddle() error %s", true, true,
               [&] { return B::FilterDuplexMiddle(*img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DuplexLast(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexLast()");
    return run("FilterDuplexLast() start", "FilterDuplexLast() end", "FilterDuplexLast() error %s", true, false,
               [&] { return B::FilterDuplexLast(*img(front), *img(back), *img(in), &m_duplex); });
}

bool CMorviCtrlBrenik::SimplexFilter(void* out, void* in) {
    DECOMP_GUARD("FilterSimplex()");
    return run("FilterSimplex() start", "FilterSimplex() end", "FilterSimplex() error %s", false, false,
               [&] { return B::NormalFilterSimplex(*img(out), *img(in), &m_simplex, true); });
}
bool CMorviCtrlBrenik::NormalFilter(void* out, void* in) {
    DECOMP_GUARD("NormalFilterSimplex()");
    return run("NormalFilterSimplex() start", "NormalFilterSimplex() end", "NormalFilterSimplex() error %s", true,
               false, [&] { return B::NormalFilterSimplex(*img(out), *img(in), &m_simplex, true); });
}
bool CMorviCtrlBrenik::FolioFilter(void* out, void* in) {
    DECOMP_GUARD("NormalFilterFolio()");
    return run("NormalFilterFolio() start", "NormalFilterFolio() end", "NormalFilterFolio() error %s", true, false,
               [&] { return B::NormalFilterFolio(*img(out), *img(in), &m_duplex); });
}

bool CMorviCtrlBrenik::DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) {
    DECOMP_GUARD("NormalFilterSimplex()");
    WriteLog("NormalFilterSimplex(front) start");
    tagRTN r = B::NormalFilterSimplex(*img(frontOut), *img(frontIn), &m_simplex, true);
    if (r == Kez::Morvi::RTN_OK) {
        WriteLog("NormalFilterSimplex(front) end");
        WriteLog("NormalFilterSimplex(back) start");
        r = B::NormalFilterSimplex(*img(backOut), *img(backIn), &m_simplex, true);
        if (r == Kez::Morvi::RTN_OK) {
            WriteLog("NormalFilterSimplex(back) end");
            return true;
        }
    }
    WriteErrorLog("NormalFilterSimplex() error %s", MorviError2Str(r));
    return false;
}
