/*
 * Turns the driver's settings into filter records and runs the image bands of a sheet through the
 * model's filter. A wireless driver gets a filter handle of its own, which the Decomp calls use;
 * the other calls go to the static filter, whose light adjustment is replayed at construction when
 * the calibration came from a file. One of the init calls has to come before the bands: it clears
 * m_simplex, m_duplex and m_rec, stores the image descriptions and points the records at the
 * wanted stages. The band calls then hand those same records to the filter, first, middle and
 * last.
 */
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
using MorviCtrlSteps::runLogged;
using MorviCtrlSteps::scale;
using MorviCtrlSteps::sizeImage;

namespace {

// Images cross the class's interface as void pointers. Each has to point at a CImg, and the band
// and page calls need it to be non-null because they dereference it at once.
CImg* img(void* p) { return static_cast<CImg*>(p); }

// How much of the lamp's shadow along the front's leading edge the corner
// detector leaves above the paper (it finds that edge within the shadow
// band), in micrometres.
constexpr long kLampShadowMicrons = 400;

}  // namespace

// The base class is given the addresses of the records, so its shared steps write into the very
// records that the filter calls read. The records get their sizes in init_infos, not here.
CMorviCtrlBrenik::CMorviCtrlBrenik(CKezDriver* driver)
    : CMorviCtrlSteps(driver, {{&m_simplex.normal, &m_duplex.normalFront, &m_duplex.normalBack},
                               {&m_simplex.special, &m_duplex.specialFront, &m_duplex.specialBack},
                               &m_duplex.bFolio,
                               {&m_simplex.input, &m_duplex.input},
                               {&m_simplex.output, &m_duplex.output},
                               {&m_rec[0], &m_rec[1]},
                               {&m_rec[0].detect4points, &m_rec[1].detect4points}}) {
    WriteLog("CMorviCtrlBrenik::CMorviCtrlBrenik() start");
    // A failed creation does not stop the construction: the handle stays null, and
    // wireless_without_filter refuses the later band calls.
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
    // Only results read from a file need this. Those made by a calibration in this process have
    // already taken the static filter through the same steps.
    if (adjust == nullptr || !adjust->loaded()) return;
    const BrenikAdjustResults& stored = adjust->results();
    // The start gets a fresh record that holds just the scan's mode: duplex, resolution, scan mode
    // and light sources. The stored final record goes to the fix step instead, as a copy, because
    // the results are const here and the call wants a writable record.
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
    // Held to the end of the function, since the start, the reference lines and the fix all build
    // on the same static state and another sheet in between would disturb it.
    B::SpecialFilterHold hold;
    B::AdjustLightFirst(&info, 0);
    // Failures from here on are logged and the replay goes on, since a constructor has no result
    // to return and one side's error need not keep the other side from its data.
    if (const tagRTN r = B::AdjustLightLast(white[0], white[1], srcWhite, &info); r != Kez::Morvi::RTN_OK)
        WriteLog("AdjustLightLast() error %d", static_cast<int>(r));
    if (const tagRTN r = B::AdjustLightLast(black[0], black[1], srcBlack, &info); r != Kez::Morvi::RTN_OK)
        WriteLog("AdjustLightLast() error %d", static_cast<int>(r));
    // The scanner copy decides, as it may be duplex where the host asked for one side.
    const int sides = s().duplex_from_scanner() ? 2 : 1;
    for (int side = 0; side < sides; ++side) {
        WriteLog(side == 0 ? "AdjustLightFix(front) start" : "AdjustLightFix(back) start");
        // An empty curve is passed as a null pointer with length 0, because data() of an empty
        // vector gives no pointer worth relying on.
        const tagRTN r = B::AdjustLightFix(white[side], black[side], &fixInfo,
                                           side == 0 ? Kez::Morvi::SIDE_FRONT : Kez::Morvi::SIDE_BACK,
                                           curve.empty() ? nullptr : curve.data(), curve.size());
        if (r != Kez::Morvi::RTN_OK) WriteErrorLog("AdjustLightFix() error %s", MorviError2Str(r));
        WriteLog(side == 0 ? "AdjustLightFix(front) end" : "AdjustLightFix(back) end");
    }
}

bool CMorviCtrlBrenik::wireless_without_filter(const char* call) const {
    // A null handle is normal over USB, where the static filter does the work. It counts as an
    // error only on a wireless driver, where it means that createMorvi failed.
    if (m_handle != nullptr || !brenik_wireless(m_driver)) return false;
    WriteErrorLog("%s error: no filter of its own (out of memory)", call);
    return true;
}

// This is the static filter's lock, shared by all drivers in the process, so a sheet holds off
// others from its first band to its last. Each lock_sheet needs its unlock_sheet on every way out.
void CMorviCtrlBrenik::lock_sheet() { B::LockSpecialFilter(); }
void CMorviCtrlBrenik::unlock_sheet() { B::UnlockSpecialFilter(); }

// ---- set-up

void CMorviCtrlBrenik::init_infos() {
    // Clearing the records switches the optional stages off: the init steps that follow set a
    // stage's pointer only when it is wanted, so a pointer left from the page before would keep
    // its stage running.
    m_simplex = {};
    m_simplex.ulSize = sizeof m_simplex;
    m_simplex.normal.ulSize = sizeof(Kez::Morvi::tagNORMALFILTERINFO);
    m_simplex.special.ulSize = sizeof(B::tagSPECIALFILTERINFO);
    m_duplex = {};
    m_duplex.ulSize = sizeof m_duplex;
    m_duplex.normalFront.ulSize = m_duplex.normalBack.ulSize = sizeof(Kez::Morvi::tagNORMALFILTERINFO);
    m_duplex.specialFront.ulSize = m_duplex.specialBack.ulSize = sizeof(B::tagSPECIALFILTERINFO);
    for (Records& r : m_rec) {
        r.reset();
        r.detect4points = {};
        r.detect4points.ulSize = sizeof r.detect4points;
        r.srgb = {};
        r.srgb.ulSize = sizeof r.srgb;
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
    // The order has to match what the SET WINDOW rewrite asked of the scanner: over the wireless
    // connection JPEG unless the window is 1 bit deep, over USB uncompressed lines.
    if (brenik_wireless(m_driver))
        d.ulRGBOrder = d.lBps == 1 ? Kez::PIXEL_ORDER : Kez::JPEG_ORDER;
    else
        d.ulRGBOrder = d.lSpp == 3 ? Kez::LINE_ORDER : Kez::PIXEL_ORDER;
    sizeImage(d);
    // These wishes need the whole sheet with its surroundings, so the height becomes the longest
    // page plus a margin at each end. The 472 units are 118 lines at 300 dpi and 236 at 600, and
    // the filter's own line offset is added to them. It is done after sizeImage, which therefore
    // still works on the window's height.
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
        // A negative offset means a start before the paper, which the output cannot have, so it
        // becomes 0. Over the wireless connection both positions stay 0 from the initialisation.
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
    // The length is not known before the paper has been measured, so it is left at 0. This comes
    // after sizeImage, which still sees the host's height.
    if (s().autosize_from_application()) d.lHeight = 0;
    return d;
}

void CMorviCtrlBrenik::init1(void* page) {
    // A given page is used only by a driver with its own filter; over USB the call then returns
    // with the records untouched. Without a page the prescan state picks the set-up.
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
        // Only the description is taken over. Dropping the address keeps the stored record from
        // pointing at pixels that belong to the caller's page.
        in.lpImage = nullptr;
    } else {
        in = init_input_image();
        // With its own filter these stages work on unpacked lines, so the JPEG order set by
        // init_input_image is replaced and the line length worked out anew. A width of 0 or less
        // gives a length of 0.
        if (m_handle != nullptr) {
            in.ulRGBOrder = Kez::PIXEL_ORDER;
            in.lSync = in.lWidth > 0 ? CImg::calcMinSync(in.lWidth, in.lBps, in.lSpp, 0) : 0;
        }
    }
    Kez::tagIMAGEINFO out = init_output_image();
    // The output made from the settings has height 0 under automatic size, so the input's whole
    // description is used in its place.
    if (m_handle != nullptr && s().autosize_from_application()) out = in;
    store(in, out);
    // With its own filter only rotation and collecting are set up here; tone curve, edge emphasis
    // and the other picture stages come from init2. Over USB this one pass has to set up
    // everything, from shading on.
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
        // The scanner copy was raised to 8 bits for such a host, so the reduction to 1 bit is left
        // to the filter.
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
    // The prescan keeps the host's geometry but the scanner's depth and samples: a host wanting 1
    // bit gets 8-bit gray here, because no stage that binarises is set up. The sizes are worked
    // out again below, since those of app belong to the host's depth.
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
    // Under automatic size the page's length is not known beforehand, so -1 stands in place of the
    // longest page that init_input_image gives.
    if (s().autosize_from_application()) in.lHeight = -1;
    const Kez::tagIMAGEINFO app = init_output_image();
    Kez::tagIMAGEINFO out = app;
    out.ulSize = in.ulSize;
    out.lpImage = in.lpImage;
    // Line length and image size are taken from the input and not worked out with sizeImage as in
    // the prescan, although the width is still the host's.
    out.lSync = in.lSync;
    out.tImageSize = in.tImageSize;
    out.lBps = in.lBps;
    out.lSpp = in.lSpp;
    out.ulRGBOrder = Kez::PIXEL_ORDER;
    store(in, out);
    // init_filterinfo sets the same field to 1, so the set-up that ran last decides the mode the
    // filter sees.
    for (Records& r : m_rec) r.collect.nCollectMode = 0;
    // Simplex and the duplex front share the first record and the back has the second, a pairing
    // the other stages of this class keep too.
    m_simplex.special.pCollectModeInfo = m_duplex.specialFront.pCollectModeInfo = &m_rec[0].collect;
    m_duplex.specialBack.pCollectModeInfo = &m_rec[1].collect;
    // Corner detection, automatic size and skew correction are pointed at here only for the static
    // filter.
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
    // Without a page the input description stays all zero and is stored like that. Shading, corner
    // detection, automatic size and skew correction are not set up below, so they remain off after
    // init_infos.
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

void CMorviCtrlBrenik::init_filterinfo() {
    WriteLog("init_filterinfo()");
    for (Records& r : m_rec) r.collect.nCollectMode = 1;
    // Sets the pointers for simplex and both duplex sides in one go, as init_decmp does by hand.
    pointSpecial(&B::tagSPECIALFILTERINFO::pCollectModeInfo, &CMorviStageRecords::collect);
}

void CMorviCtrlBrenik::init_srgbconversion() {
    for (Records& r : m_rec) r.srgb.Type = 0;
    m_simplex.special.pSRGBConversionInfo = m_duplex.specialFront.pSRGBConversionInfo = &m_rec[0].srgb;
    m_duplex.specialBack.pSRGBConversionInfo = &m_rec[1].srgb;
}

void CMorviCtrlBrenik::init_shading() {
    WriteLog("shading");
    // The cast gives null for any other kind of calibration. The shading records are then still
    // pointed at, but no references are put into them here.
    auto* adjust = m_driver != nullptr ? dynamic_cast<CAdjustBrenik*>(m_driver->adjuster()) : nullptr;
    if (adjust != nullptr) {
        m_rec[0].shading.imgWhite = adjust->results().white[0];
        m_rec[0].shading.imgBlack = adjust->results().black[0];
    }
    m_simplex.special.pShadingInfo = &m_rec[0].shading;
    // Asks the scanner copy and not the host's, because automatic size and skew correction turn
    // the scanner to duplex even for a one-sided job, and the back's lines then need their own
    // references.
    if (s().duplex_from_scanner()) {
        if (adjust != nullptr) {
            m_rec[1].shading.imgWhite = adjust->results().white[1];
            m_rec[1].shading.imgBlack = adjust->results().black[1];
        }
        m_duplex.specialFront.pShadingInfo = &m_rec[0].shading;
        m_duplex.specialBack.pShadingInfo = &m_rec[1].shading;
    }
}

void CMorviCtrlBrenik::init_edgeemphasis() {
    const long level = s().edge_emphasis_from_application();
    // Returning before the pointer is set is what leaves the stage off.
    if (level == 0) return;
    WriteLog("edge emphasis");
    for (Records& r : m_rec) r.edge.ulEmphasisLevel = static_cast<std::uint64_t>(level);
    pointBoth(&Kez::Morvi::tagNORMALFILTERINFO::pEmphasisEdgeInfo, &CMorviStageRecords::edge);
}

void CMorviCtrlBrenik::init_skip_blankpage() {
    if (s().skip_blank_page_from_application())
        WriteLog("skip blank page");
    else if (s().detect_blank_page_from_application())
        WriteLog("detect blank page");
    else
        return;
    // Skipping and detecting get the same set-up and differ here only in the log line. The
    // filter's verdict is read back through skip_page.
    for (Records& r : m_rec) r.blank.lBlankSkipSlice = 10;
    pointBoth(&Kez::Morvi::tagNORMALFILTERINFO::pBlankPageInfo, &CMorviStageRecords::blank);
}

void CMorviCtrlBrenik::init_dot_erasure() {
    if (s().spp_from_application() != 1 || s().bps_from_application() != 1 || !s().dot_erasure_from_application())
        return;
    WriteLog("dot erasure");
    // Dot and notch erasure share this one record, so each adds its flag with |= and the two steps
    // can run in either order without losing the other's wish.
    for (Records& r : m_rec) r.binIP.ulFlags |= Kez::Morvi::BINIPFILTER_ERASEDOT;
    pointBoth(&Kez::Morvi::tagNORMALFILTERINFO::pBinIPFilterInfo, &CMorviStageRecords::binIP);
}

void CMorviCtrlBrenik::init_notch_erasure() {
    if (!s().notch_erasure_from_application()) return;
    WriteLog("notch erasure");
    for (Records& r : m_rec) r.binIP.ulFlags |= Kez::Morvi::BINIPFILTER_PATTERN;
    pointBoth(&Kez::Morvi::tagNORMALFILTERINFO::pBinIPFilterInfo, &CMorviStageRecords::binIP);
}

// ---- setters and getters

void CMorviCtrlBrenik::set_paper_length(SIDE_TYPE side, CStreamCmd* reply) { CMorviCtrlSteps::set_paper_length(side, reply); }
void CMorviCtrlBrenik::set_margin(SIDE_TYPE side, CStreamCmd* reply) {
    // The base class's step runs first and the trim is set after it, for every side but BACK. At
    // 300 dpi 400 micrometres are 4.7 lines: (120000 + 25399) / 25400 gives 5, and the extra line
    // makes 6. At 600 dpi the result is 11.
    CMorviCtrlSteps::set_margin(side, reply);
    // The front's top is trimmed by what its corners leave of the lamp's
    // shadow, so that the page begins at the paper, as the back's does.
    // Rounded up, and the line the detector's distance rounds away.
    if (reply != nullptr && side != BACK)
        m_rec[0].detect4points.lTopTrim = (s().ydpi_from_scanner() * kLampShadowMicrons + 25399) / 25400 + 1;
}
void CMorviCtrlBrenik::get_4points(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) {
    CMorviCtrlSteps::get_4points(side, cmd, margin);
}
void CMorviCtrlBrenik::get_papersize(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) {
    CMorviCtrlSteps::get_papersize(side, cmd, margin);
}
// Meaningful once the page has been through the filter, which reports into this record. Any side
// other than BACK reads the front's.
bool CMorviCtrlBrenik::skip_page(SIDE_TYPE side) { return m_rec[side == BACK ? 1 : 0].blank.bBlankPage != 0; }

// ---- band and page calls

#define DECOMP_GUARD(name) \
    if (wireless_without_filter(name)) return false

// The Decomp calls pass m_handle, so the state between bands lies in this object's own filter. The
// guard comes first, so a wireless driver whose filter could not be created gets false before any
// image is dereferenced.
bool CMorviCtrlBrenik::DecompSimplexFirst(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexFirst()");
    return runLogged("FilterSimplexFirst() in decmp start", "FilterSimplexFirst()  in decmp end",
               "FilterSimplexFirst() error %s", true, false,
               [&] { return B::FilterSimplexFirst(m_handle, *img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::DecompSimplexMiddle(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexMiddle()");
    return runLogged("FilterSimplexMiddle()  in decmp start", "FilterSimplexMiddle()  in decmp end",
               "FilterSimplexMiddle() error %s", false, false,
               [&] { return B::FilterSimplexMiddle(m_handle, *img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::DecompSimplexLast(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexLast()");
    return runLogged("FilterSimplexLast() in decmp  start", "FilterSimplexLast()  in decmp end",
               "FilterSimplexLast() error %s", true, false,
               [&] { return B::FilterSimplexLast(m_handle, *img(out), *img(in), &m_simplex); });
}
// One input band carries both sides, and the filter parts it into a front and a back image. The
// settings come from m_duplex, not m_simplex.
bool CMorviCtrlBrenik::DecompDuplexFirst(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexFirst()");
    return runLogged("FilterDuplexFirst() in decmp start", "FilterDuplexFirst() in decmp end",
               "FilterDuplexFirst() error %s", true, false,
               [&] { return B::FilterDuplexFirst(m_handle, *img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DecompDuplexMiddle(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexMiddle()");
    return runLogged("FilterDuplexMiddle() in decmp start", "FilterDuplexMiddle() in decmp end",
               "FilterDuplexMiddle() error %s", true, false,
               [&] { return B::FilterDuplexMiddle(m_handle, *img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DecompDuplexLast(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexLast()");
    return runLogged("FilterDuplexLast() in decmp start", "FilterDuplexLast() in decmp end", "FilterDuplexLast() error %s",
               true, false,
               [&] { return B::FilterDuplexLast(m_handle, *img(front), *img(back), *img(in), &m_duplex); });
}

// Without a handle the call goes to the static filter, which keeps its state from band to band.
// The sheet's lock therefore has to be held from the first band to the last.
bool CMorviCtrlBrenik::SimplexFirst(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexFirst()");
    return runLogged("FilterSimplexFirst() start", "FilterSimplexFirst() end", "FilterSimplexFirst() error %s", true, false,
               [&] { return B::FilterSimplexFirst(*img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::SimplexMiddle(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexMiddle()");
    return runLogged("FilterSimplexMiddle() start", "FilterSimplexMiddle() end", "FilterSimplexMiddle() error %s", false,
               false, [&] { return B::FilterSimplexMiddle(*img(out), *img(in), &m_simplex); });
}
bool CMorviCtrlBrenik::SimplexLast(void* out, void* in) {
    DECOMP_GUARD("FilterSimplexLast()");
    return runLogged("FilterSimplexLast() start", "FilterSimplexLast() end", "FilterSimplexLast() error %s", true, false,
               [&] { return B::FilterSimplexLast(*img(out), *img(in), &m_simplex); });
}
// The duplex counterpart on the static filter, under the same lock rule as the simplex calls.
bool CMorviCtrlBrenik::DuplexFirst(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexFirst()");
    return runLogged("FilterDuplexFirst() start", "FilterDuplexFirst() end", "FilterDuplexFirst() error %s", true, false,
               [&] { return B::FilterDuplexFirst(*img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DuplexMiddle(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexMiddle()");
    return runLogged("FilterDuplexMiddle() start", "FilterDuplexMiddle() end", "FilterDuplexMiddle() error %s", true, true,
               [&] { return B::FilterDuplexMiddle(*img(front), *img(back), *img(in), &m_duplex); });
}
bool CMorviCtrlBrenik::DuplexLast(void* front, void* back, void* in) {
    DECOMP_GUARD("FilterDuplexLast()");
    return runLogged("FilterDuplexLast() start", "FilterDuplexLast() end", "FilterDuplexLast() error %s", true, false,
               [&] { return B::FilterDuplexLast(*img(front), *img(back), *img(in), &m_duplex); });
}

// Handles a whole page in one call, with no first, middle and last. NormalFilter makes the same
// filter call and differs in its log texts and logging flags.
bool CMorviCtrlBrenik::SimplexFilter(void* out, void* in) {
    DECOMP_GUARD("FilterSimplex()");
    return runLogged("FilterSimplex() start", "FilterSimplex() end", "FilterSimplex() error %s", false, false,
               [&] { return B::NormalFilterSimplex(*img(out), *img(in), &m_simplex, true); });
}
bool CMorviCtrlBrenik::NormalFilter(void* out, void* in) {
    DECOMP_GUARD("NormalFilterSimplex()");
    return runLogged("NormalFilterSimplex() start", "NormalFilterSimplex() end", "NormalFilterSimplex() error %s", true,
               false, [&] { return B::NormalFilterSimplex(*img(out), *img(in), &m_simplex, true); });
}
// One image in and one out, yet the duplex record is used, because that is where the folio flag
// lies.
bool CMorviCtrlBrenik::FolioFilter(void* out, void* in) {
    DECOMP_GUARD("NormalFilterFolio()");
    return runLogged("NormalFilterFolio() start", "NormalFilterFolio() end", "NormalFilterFolio() error %s", true, false,
               [&] { return B::NormalFilterFolio(*img(out), *img(in), &m_duplex); });
}

bool CMorviCtrlBrenik::DuplexFilter(void* frontOut, void* backOut, void* frontIn, void* backIn) {
    DECOMP_GUARD("NormalFilterSimplex()");
    WriteLog("NormalFilterSimplex(front) start");
    // The back is filtered only after the front has succeeded. A failure at the back returns false
    // with the front's output already made, so the caller must not take either image as finished.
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
    // Reached from either side's failure, with r holding the code of the call that failed. The
    // last start line in the log tells which side it was.
    WriteErrorLog("NormalFilterSimplex() error %s", MorviError2Str(r));
    return false;
}
