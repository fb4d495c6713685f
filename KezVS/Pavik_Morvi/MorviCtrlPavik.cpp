/*
 * Turns the settings and a page into request records, hands those to the library's filters and
 * reads results back for the host. Each set-up path runs init_infos() to clear both requests and
 * both sides' stage records, then fills and points at the records it needs. The getters read those
 * same records, so results have to be fetched before the next set-up. Blank-page skipping works
 * apart from this, on edge counts handed in by set_blankpage_info() and a computed threshold.
 */
#include "Pavik_Morvi/MorviCtrlPavik.h"

#include <new>

#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/Settings.h"
#include "Kez/Img.h"
#include "Kez/ImgJpg.h"
#include "MorviPavik/Morvi.h"
#include "Pavik_Morvi/BlankPageThreshold.h"
#include "Pavik_Morvi/ScannerInformationPavik.h"

namespace P = Kez::Morvi::Pavik;
using Kez::Morvi::CImg;
using Kez::Morvi::tagNORMALFILTERINFO;
using MorviCtrlSteps::runLogged;
using MorviCtrlSteps::sizeImage;

namespace {
// The patch codes the control enables: codes 2 and 5 (bits 1 and 4).
constexpr std::uint32_t kPatchCodes = 18;

CImg& img(void* p) { return *static_cast<CImg*>(p); }

int sideIndex(IMorviCtrl::SIDE_TYPE side) { return side == IMorviCtrl::BACK ? 1 : 0; }

// Turns a null handle into an exception, so a finished control has a handle to pass to the filters
// and to delete in its destructor.
void* makeHandle() {
    void* handle = P::createMorvi();
    if (handle == nullptr) throw std::bad_alloc();
    return handle;
}
}  // namespace

CMorviCtrlPavik::CMorviCtrlPavik(CKezDriver* driver)
    : CMorviCtrlQZChip(driver),
      CMorviCtrlSteps(driver, targets(*this)),
      m_handle(makeHandle()) {}

// Where the steps write: the addresses of this object's records, which the
// steps first use after construction.
CMorviCtrlSteps::Targets CMorviCtrlPavik::targets(CMorviCtrlPavik& self) {
    return {{&self.m_simplex.normal, &self.m_duplex.normalFront, &self.m_duplex.normalBack},
            {&self.m_simplex.special, &self.m_duplex.specialFront, &self.m_duplex.specialBack},
            &self.m_duplex.bFolio,
            {&self.m_simplex.input, &self.m_duplex.input},
            {&self.m_simplex.output, &self.m_duplex.output},
            {&self.m_rec[0], &self.m_rec[1]},
            {&self.m_rec[0].detect4points, &self.m_rec[1].detect4points}};
}

CMorviCtrlPavik::~CMorviCtrlPavik() {
    P::deleteMorvi(m_handle);
    for (Records& r : m_rec) {
        r.shading.imgWhite.deleteImg();
        r.shading.imgBlack.deleteImg();
    }
}

// ---- set-up

void CMorviCtrlPavik::init_infos() {
    // The clearing also nulls the pointers to stage records, so a stage of the previous page
    // cannot carry over; each step that applies to the new page has to run after this.
    m_simplex = {};
    m_simplex.ulSize = sizeof m_simplex;
    m_simplex.normal.ulSize = sizeof(tagNORMALFILTERINFO);
    m_simplex.special.ulSize = sizeof(P::tagSPECIALFILTERINFO);
    m_duplex = {};
    m_duplex.ulSize = sizeof m_duplex;
    m_duplex.normalFront.ulSize = m_duplex.normalBack.ulSize = sizeof(tagNORMALFILTERINFO);
    for (Records& r : m_rec) {
        r.reset();
        r.detect4points = {};
        r.detect4points.ulSize = sizeof r.detect4points;
        r.colorGap = sizeof r.colorGap;
        r.patch = {};
        r.patch.ulSize = sizeof r.patch;
    }
    // Colour-gap correction only up to 300 dpi; above, the duplex special
    // records stay unsized.
    if (s().ydpi_from_scanner() <= 300) {
        m_duplex.specialFront.ulSize = m_duplex.specialBack.ulSize = sizeof(P::tagSPECIALFILTERINFO);
        m_simplex.special.pColorGapCorrectInfo = m_duplex.specialFront.pColorGapCorrectInfo = &m_rec[0].colorGap;
        m_duplex.specialBack.pColorGapCorrectInfo = &m_rec[1].colorGap;
    }
}

Kez::tagIMAGEINFO CMorviCtrlPavik::scanner_image() const {
    Kez::tagIMAGEINFO d{};
    d.ulSize = sizeof d;
    d.lWidth = s().width_from_scanner(false);
    d.lHeight = s().length_from_scanner(false);
    d.lBps = s().bps_from_scanner();
    d.lSpp = s().spp_from_scanner();
    // Follows the compression CSetWindowPavik sets: none for 1-bit images, JPEG for the rest.
    d.ulRGBOrder = d.lBps == 1 ? Kez::PIXEL_ORDER : Kez::JPEG_ORDER;
    d.lXResolution = s().xdpi_from_scanner();
    d.lYResolution = s().ydpi_from_scanner();
    sizeImage(d);
    // The height is replaced only after sizeImage(), so line and image size are still worked out
    // from the set length rather than from -1.
    if (s().autosize_from_application() || s().skew_correction_from_application() ||
        s().feeding_direction_from_application() != 0)
        d.lHeight = -1;
    return d;
}

Kez::tagIMAGEINFO CMorviCtrlPavik::host_image() const {
    Kez::tagIMAGEINFO d{};
    d.ulSize = sizeof d;
    d.lWidth = s().width_from_application(false);
    d.lHeight = s().length_from_application(false);
    d.lBps = s().bps_from_application();
    d.lSpp = s().spp_from_application();
    d.ulRGBOrder = Kez::PIXEL_ORDER;
    d.lXResolution = s().xdpi_from_application();
    d.lYResolution = s().ydpi_from_application();
    sizeImage(d);
    if (s().autosize_from_application()) d.lHeight = 0;
    return d;
}

// Has to follow init_infos(), which would clear both the mode and the pointers. init_decmp() uses
// mode 0 and init_normal() mode 1; init_prescan() and init2() leave the pointers null.
void CMorviCtrlPavik::point_collect(std::int32_t mode) {
    for (Records& r : m_rec) r.collect.nCollectMode = mode;
    pointSpecial(&Kez::Morvi::Brenik::tagSPECIALFILTERINFO::pCollectModeInfo, &CMorviStageRecords::collect);
}

void CMorviCtrlPavik::init_decmp() {
    WriteLog("CMorviCtrlPavik::init_decmp() start");
    init_infos();
    const Kez::tagIMAGEINFO in = scanner_image();
    Kez::tagIMAGEINFO out = in;
    out.ulRGBOrder = Kez::PIXEL_ORDER;
    store(in, out);
    point_collect(0);
    log_images();
    WriteLog("CMorviCtrlPavik::init_decmp() end");
}

// Acts in two cases: a page outside a prescan, and no page during one. The other two combinations
// leave the records as they were. The counts are marked missing here, so set_blankpage_info() has
// to come after this call for skip_page() to use them.
void CMorviCtrlPavik::init1(void* page) {
    const bool prescan = driver()->is_prescan();
    if (page != nullptr && !prescan) {
        // A new sheet: its edge counts are still to come.
        m_countsGiven[0] = m_countsGiven[1] = false;
        init_normal(page);
    } else if (page == nullptr && prescan) {
        init_prescan();
    }
}

void CMorviCtrlPavik::init_normal(void* page) {
    WriteLog("CMorviCtrlPavik::init_normal() start");
    init_infos();
    Kez::tagIMAGEINFO in = img(page).info();
    // The records outlive this call, so they keep the page's description without the address of
    // its pixels.
    in.lpImage = nullptr;
    const bool binary = s().spp_from_application() == 1 && s().bps_from_application() == 1;
    // Only a 1-bit, one-sample result takes the host's descriptor and needs binarisation; for gray
    // and colour the output descriptor equals the input.
    store(in, binary ? host_image() : in);
    point_collect(1);
    if (binary) init_binalize();
    init_auto_rotation();
    log_images();
    WriteLog("CMorviCtrlPavik::init() end");
}

void CMorviCtrlPavik::init_prescan() {
    WriteLog("CMorviCtrlPavik::init_prescan() start");
    init_infos();
    Kez::tagIMAGEINFO in = scanner_image();
    store(in, host_image());
    log_images();
    WriteLog("CMorviCtrlPavik::init_prescan() end");
}

void CMorviCtrlPavik::init2(void* page) {
    WriteLog("CMorviCtrlPavik::init(void *pimg) start");
    // A prescan has no decompression stage: its pages come to re-processing
    // as the scanner's JPEG streams, which the normal filter cannot read.
    // They are decoded here, in place, before the records describe them.
    if (page != nullptr && img(page).info().ulRGBOrder == Kez::JPEG_ORDER) {
        // The result goes into the caller's page object, so info() below already describes pixels
        // instead of the JPEG stream. A failed decode is logged and the set-up goes on with the
        // page as it came.
        Kez::Morvi::CImg decoded;
        if (Kez::Morvi::CImgJpg::Decompress(img(page), decoded)) {
            WriteLog("decomp jpeg for re-processing");
            img(page).attachImg(decoded);
        } else {
            WriteErrorLog("decomp jpeg for re-processing failed");
        }
    }
    init_infos();
    Kez::tagIMAGEINFO in{};
    if (page != nullptr) {
        in = img(page).info();
        in.lpImage = nullptr;
    }
    const Kez::tagIMAGEINFO out = host_image();
    store(in, out);
    init_grc();
    // The test looks at the host's format, not the page's, so an 8-bit page is binarised here when
    // the host wants 1 bit.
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
    init_patch();
    init_auto_rotation();
    init_auto_colormode();
    init_auto_resolution();
    init_detect_blankpage();
    log_images();
    WriteLog("CIPSequence2Pavik::init(void *pimg) end");
}

void CMorviCtrlPavik::init_edgeemphasis() {
    const long level = s().edge_emphasis_from_application();
    // Level 0 returns before the record is pointed at, so the stage pointer stays null as
    // init_infos() left it.
    if (level == 0) return;
    WriteLog("edge emphasis(%d)", static_cast<int>(level));
    for (Records& r : m_rec) r.edge.ulEmphasisLevel = static_cast<std::uint64_t>(level);
    pointBoth(&tagNORMALFILTERINFO::pEmphasisEdgeInfo, &CMorviStageRecords::edge);
}

void CMorviCtrlPavik::init_dot_erasure() {
    if (!s().dot_erasure_from_application()) return;
    WriteLog("dot erasure");
    // Dot and notch erasure share this record, so each ORs in its own flag; a plain assignment
    // would drop the other's. Either may run first, and pointing at the record twice changes
    // nothing.
    for (Records& r : m_rec) r.binIP.ulFlags |= Kez::Morvi::BINIPFILTER_ERASEDOT;
    pointBoth(&tagNORMALFILTERINFO::pBinIPFilterInfo, &CMorviStageRecords::binIP);
}

void CMorviCtrlPavik::init_notch_erasure() {
    if (!s().notch_erasure_from_application()) return;
    WriteLog("notch erasure");
    for (Records& r : m_rec) r.binIP.ulFlags |= Kez::Morvi::BINIPFILTER_PATTERN;
    pointBoth(&tagNORMALFILTERINFO::pBinIPFilterInfo, &CMorviStageRecords::binIP);
}

void CMorviCtrlPavik::init_patch() {
    if (!s().patch_from_application()) return;
    const long angle = s().patch_orientation_from_application();
    WriteLog("patch code(%d)", static_cast<int>(angle));
    for (Records& r : m_rec) {
        r.patch.uiAngle = static_cast<std::uint32_t>(angle);
        r.patch.uiFilter = kPatchCodes;
    }
    // Set by hand because pointSpecial() takes only members of the shared CMorviStageRecords, and
    // the patch record is not among them.
    m_simplex.special.pPatchCodeInfo = m_duplex.specialFront.pPatchCodeInfo = &m_rec[0].patch;
    m_duplex.specialBack.pPatchCodeInfo = &m_rec[1].patch;
}

void CMorviCtrlPavik::init_detect_blankpage() {
    if (s().skip_blank_page_from_application())
        WriteLog("skip blank page");
    else if (s().detect_blank_page_from_application())
        WriteLog("detect blank page");
    else
        return;
    // Skipping and plain detection differ only in the log line here. The host's parameter goes in
    // unchanged, while skip_page() replaces a negative one with 30.
    for (Records& r : m_rec) r.blank.lBlankSkipSlice = s().blank_page_param_from_application();
    pointBoth(&tagNORMALFILTERINFO::pBlankPageInfo, &CMorviStageRecords::blank);
}

void CMorviCtrlPavik::init_detect4points() {
    // The shared step runs first, so nothing it writes can undo the carrier-sheet flag.
    CMorviCtrlSteps::init_detect4points();
    if (!s().A4_carriersheet_from_application()) return;
    WriteLog("\tA4 carriersheet");
    for (Records& r : m_rec) r.detect4points.bCarrierSheetMode = 1;
}

// ---- setters and getters

void CMorviCtrlPavik::set_paper_length(SIDE_TYPE side, CStreamCmd* reply) { CMorviCtrlSteps::set_paper_length(side, reply); }
void CMorviCtrlPavik::set_margin(SIDE_TYPE side, CStreamCmd* reply) { CMorviCtrlSteps::set_margin(side, reply); }
// The scanner measures and cuts its pages itself; the model's corners and
// size replace its answers only where the model's corner step found a
// sheet (a document rectangle in the side's corner record). Else the host
// would read an area and corners of 0 for a page the scanner measured, and
// could not tell the raster of a 1-bit page cut to the paper.
bool CMorviCtrlPavik::found_sheet(SIDE_TYPE side) const {
    // init_infos() leaves the rectangle at 0, 0, 0, 0, so the answer is false until one with a
    // positive width and height has been written. A rectangle with left 100 and right 100 is
    // turned down too.
    const auto& r = m_rec[side == BACK ? 1 : 0].detect4points.rectDoc;
    return r.right > r.left && r.bottom > r.top;
}
void CMorviCtrlPavik::get_4points(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) {
    if (found_sheet(side)) CMorviCtrlSteps::get_4points(side, cmd, margin);
}
void CMorviCtrlPavik::get_papersize(SIDE_TYPE side, CStreamCmd* cmd, CStreamCmd* margin) {
    if (found_sheet(side)) CMorviCtrlSteps::get_papersize(side, cmd, margin);
}

long CMorviCtrlPavik::get_patchcode_type(SIDE_TYPE side) {
    // Maps a single detected bit to its code: 2 gives 2 and 16 gives 5, the two codes init_patch()
    // enables. No bit, or several at once such as 18, gives 0.
    switch (m_rec[sideIndex(side)].patch.uiDetected) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 16: return 5;
    case 32: return 6;
    default: return 0;
    }
}

long CMorviCtrlPavik::get_angle_of_rotation(SIDE_TYPE side) {
    WriteLog("CMorviCtrlPavik::get_angle_of_rotation(%d) start", static_cast<int>(side));
    const long angle = static_cast<long>(m_rec[sideIndex(side)].direction.nDeg);
    WriteLog("angle is %d", static_cast<int>(angle));
    // Counts quarter turns: 270 and -90 are the same turn and both give 3. An angle that is none
    // of those listed, 0 included, gives 0.
    const long result = angle == 90 ? 1 : angle == 180 ? 2 : angle == 270 || angle == -90 ? 3 : 0;
    WriteLog("CMorviCtrlPavik::get_angle_of_rotation() end %d", static_cast<int>(result));
    return result;
}

void CMorviCtrlPavik::set_blankpage_info(SIDE_TYPE side, long xFront, long yFront, long xBack, long yBack) {
    const int i = sideIndex(side);
    // The indexes are the side reported on, then x or y, then the front or back value. Each side
    // needs a call of its own, because skip_page() looks only under the side it is asked about.
    m_counts[i][0][0] = xFront;
    m_counts[i][1][0] = yFront;
    m_counts[i][0][1] = xBack;
    m_counts[i][1][1] = yBack;
    m_countsGiven[i] = true;
}

bool CMorviCtrlPavik::skip_page(SIDE_TYPE side) {
    WriteLog("CMorviCtrlPavik::skip_page() start");
    if (!s().skip_blank_page_from_application()) {
        WriteLog("CMorviCtrlPavik::skip_page() end %s", "not skip");
        return false;
    }
    const int i = sideIndex(side);
    // The side picks both the first and the last index: the front reads xFront and yFront from its
    // own call, the back xBack and yBack from its own.
    const std::int64_t x = m_counts[i][0][i], y = m_counts[i][1][i];
    // A side without its counts, or with a count the device cannot have
    // made, is kept: losing a page is worse than keeping a blank one.
    if (!m_countsGiven[i] || x < 0 || y < 0) {
        WriteLog("CMorviCtrlPavik::skip_page() end %s (no edge counts for this side)", "not skip");
        return false;
    }
    const std::int64_t n = x + y;
    long p = s().blank_page_param_from_application();
    if (p < 0) p = 30;
    // Depth and resolution are the scanner's, not the host's, because the scanner counted the
    // edges in its own image. For 24-bit colour at 300 dpi a negative parameter becomes 30, and
    // 30.0667 * 30 - 117.3333 is truncated to 784.
    const long bits = s().bps_from_scanner() * s().spp_from_scanner();
    const std::int64_t threshold = PavikBlank::GetThresh(p, bits, s().xdpi_from_scanner());
    // Equality counts as blank: with a threshold of 784, counts of 400 and 384 skip the page and
    // one more change keeps it. An unknown depth gives 0, so only a side without a single change
    // is skipped.
    const bool skip = threshold >= n;
    WriteLog("CMorviCtrlPavik::skip_page() end %s (th, num)=(%d, %d)", skip ? "skip" : "not skip",
             static_cast<int>(threshold), static_cast<int>(n));
    return skip;
}

// ---- filter calls

bool CMorviCtrlPavik::DecompSimplexFirstMorvi(void* out, void* in) {
    // The first, middle and last calls pass the same handle and the same m_simplex. A set-up in
    // between would clear the request, so init_decmp() belongs before the first call.
    return runLogged("FilterSimplexFirstMorvi() start", "FilterSimplexFirstMorvi() end",
                     "FilterSimplexFirstMorvi() error %s", true, false,
                     [&] { return P::FilterSimplexFirst(m_handle, img(out), img(in), &m_simplex); });
}

bool CMorviCtrlPavik::DecompSimplexMiddleMorvi(void* out, void* in) {
    return runLogged("FilterSimplexMiddle() start", "FilterSimplexMiddle() end", "FilterSimplexMiddleMorvi() error %s",
                     false, false, [&] { return P::FilterSimplexMiddle(m_handle, img(out), img(in), &m_simplex); });
}

bool CMorviCtrlPavik::DecompSimplexLastMorvi(void* out, void* in) {
    return runLogged("FilterSimplexLastMorvi() start", "FilterSimplexLastMorvi() end",
                     "FilterSimplexFirstMorvi() error %s", true, false,
                     [&] { return P::FilterSimplexLast(m_handle, img(out), img(in), &m_simplex); });
}

bool CMorviCtrlPavik::normal_filter(void* out, void* in, SIDE_TYPE side) {
    // The front goes to NormalFilter(), which comes back here with BACK when m_pageSide says so.
    // BACK is not passed on again, so the two cannot call each other endlessly.
    if (side != BACK) return NormalFilter(out, in);
    // The back through the simplex form of its own records.
    P::tagFILTERSIMPLEXINFO back = m_simplex;
    // The copy keeps the descriptors of m_simplex and leaves m_simplex itself untouched. The stage
    // pointers taken over still lead to the back's own records, so what a filter writes there
    // reaches the getters.
    back.normal = m_duplex.normalBack;
    back.special = m_duplex.specialBack;
    // Above 300 dpi init_infos() leaves this size at 0, so it is written here at every resolution.
    back.special.ulSize = sizeof back.special;
    return runLogged("NormalFilterSimplex() start", "NormalFilterSimplex() end", "NormalFilterSimplex() error %s", true,
                     false, [&] { return P::NormalFilterSimplex(img(out), img(in), &back, false); });
}

bool CMorviCtrlPavik::NormalFilter(void* out, void* in) {
    if (m_pageSide == BACK) return normal_filter(out, in, BACK);
    return runLogged("NormalFilterSimplex() start", "NormalFilterSimplex() end", "NormalFilterSimplex() error %s", true,
                     false, [&] { return P::NormalFilterSimplex(img(out), img(in), &m_simplex, true); });
}

bool CMorviCtrlPavik::FolioFilter(void* out, void* in) {
    // Takes m_duplex rather than m_simplex, so both sides' records go into one call.
    return runLogged("NormalFilterFolio() start", "NormalFilterFolio() end", "NormalFilterFolio() error %s", true, false,
                     [&] { return P::NormalFilterFolio(img(out), img(in), &m_duplex); });
}

long CMorviCtrlPavik::copy_line(CopyCase where) const {
    // Without a default label a compiler can warn when an enumerator has no case; a value outside
    // the four falls through to 0.
    switch (where) {
    case CopyCase::SimplexBinary: return 344;
    case CopyCase::SimplexOther: return 353;
    case CopyCase::DuplexBinary: return 428;
    case CopyCase::DuplexOther: return 440;
    }
    return 0;
}
