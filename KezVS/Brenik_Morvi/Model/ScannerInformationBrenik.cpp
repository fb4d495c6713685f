/*
 * Supplies the core with the Brenik's command, sequence and adjustment objects, its raw image
 * description and its read-ahead limits, and runs the gamma tone curve. The connection is asked
 * for again at each decision, so the sequence, the scan-start command and the mixed-image answer
 * agree only while the driver keeps reporting the same connection. Image description and
 * read-ahead count are worked out afresh from the driver's current settings on every call. The one
 * state kept here is the gamma filter, made on first use and guarded by its own mutex.
 */
#include "Brenik_Morvi/Model/ScannerInformationBrenik.h"

#include <limits>
#include <memory>
#include <mutex>

#include "Brenik_Morvi/AdjustBrenik.h"
#include "Brenik_Morvi/CommandChangerBrenik.h"
#include "Brenik_Morvi/LightAdjuster.h"
#include "Brenik_Morvi/Model/MorviCtrlBrenik.h"
#include "Brenik_Morvi/ScanSequenceBrenik.h"
#include "Brenik_Morvi/Transport.h"
#include "Core/Driver.h"
#include "Core/Log.h"
#include "Core/ModelLinks.h"
#include "Core/Settings.h"
#include "Kez/Img.h"
#include "Kez/KezTypes.h"
#include "MorviZeddik/Morvi.h"

IScanSequence* CScannerInformationBrenik::CreateScanSequence(CKezMsgQueue& out, CSequenceCtrl* ctrl) {
    if (brenik_wireless(m_driver)) return new CScanSequenceBrenikNet(out, m_driver, ctrl);
    return new CScanSequenceBrenik(out, m_driver, ctrl);
}

CCmdProc* CScannerInformationBrenik::CreateDefineScanMode(CKezDriver* driver) {
    return new CDefineScanModeBrenik(driver);
}

CCmdProc* CScannerInformationBrenik::CreateSetWindow(CKezDriver* driver) { return new CSetWindowBrenik(driver); }

CCmdProc* CScannerInformationBrenik::CreateInquiry(CKezDriver* driver) { return new CInquiryBrenik(driver); }

CCmdProc* CScannerInformationBrenik::CreateScanStart(CKezDriver* driver) {
    if (brenik_wireless(driver)) {
        // Held by a unique_ptr while the log line is written, so an exception there cannot leak
        // the command; release() then passes ownership to the caller.
        auto proc = std::make_unique<CScanStartBrenik>(driver);
        WriteLog("CScanStartBrenik::CScanStartOstrel()");
        return proc.release();
    }
    return new CScanStart(driver);
}

IAdjust* CScannerInformationBrenik::Adjust(CKezDriver* driver) {
    return new CAdjustBrenik(driver, makeBrenikLightAdjuster());
}

bool CScannerInformationBrenik::mixed_image() { return !brenik_wireless(m_driver); }

void CScannerInformationBrenik::makeinfo(void* out) {
    auto* info = static_cast<Kez::tagIMAGEINFO*>(out);
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    // With no target or no settings the function returns before the reset below, so a caller's
    // record keeps its old contents.
    if (info == nullptr || s == nullptr) return;
    *info = Kez::tagIMAGEINFO{};
    info->ulSize = sizeof(Kez::tagIMAGEINFO);
    const long width = s->width_from_scanner(false);
    // Largest width bound for doubling: a duplex width at or above half of long's maximum stays
    // single, because doubling it could overflow. An ordinary duplex width of 2480 becomes 4960.
    constexpr long kWidest = std::numeric_limits<long>::max() / 2;
    info->lWidth = s->duplex_from_scanner() && width < kWidest ? 2 * width : width;
    info->lHeight = s->length_from_application(false);
    info->lBps = s->bps_from_scanner();
    info->lSpp = s->spp_from_scanner();
    info->ulRGBOrder = Kez::LINE_ORDER;
    info->lXResolution = s->xdpi_from_scanner();
    info->lYResolution = s->ydpi_from_scanner();
    info->lSync = info->lWidth > 0 ? Kez::Morvi::CImg::calcMinSync(info->lWidth, info->lBps, info->lSpp, 1) : 0;
    info->tImageSize = info->lSync > 0 && info->lHeight > 0
                           ? Kez::Morvi::CImg::calcSize(info->lSync, info->lHeight, info->lSpp, 1)
                           : 0;
    // The sizes above were calculated with a literal order of 1, so changing the order here leaves
    // lSync and tImageSize as they are.
    if (s->compression_type_from_scanner() != 0) info->ulRGBOrder = Kez::JPEG_ORDER;
    WriteLog("Kez::IMAGEINFO::ulSize %d", static_cast<int>(info->ulSize));
    WriteLog("Kez::IMAGEINFO::lXpos %d", static_cast<int>(info->lXpos));
    WriteLog("Kez::IMAGEINFO::lYpos %d", static_cast<int>(info->lYpos));
    WriteLog("Kez::IMAGEINFO::lWidth %d", static_cast<int>(info->lWidth));
    WriteLog("Kez::IMAGEINFO::lHeight %d", static_cast<int>(info->lHeight));
    WriteLog("Kez::IMAGEINFO::lBps %d", static_cast<int>(info->lBps));
    WriteLog("Kez::IMAGEINFO::lSpp %d", static_cast<int>(info->lSpp));
    WriteLog("Kez::IMAGEINFO::lXResolution %d", static_cast<int>(info->lXResolution));
    WriteLog("Kez::IMAGEINFO::lYResolution %d", static_cast<int>(info->lYResolution));
    WriteLog("Kez::IMAGEINFO::lSync %d", static_cast<int>(info->lSync));
    WriteLog("Kez::IMAGEINFO::tImageSize %d", static_cast<int>(info->tImageSize));
    WriteLog("Kez::IMAGEINFO::ulRGBOrder %d", static_cast<int>(info->ulRGBOrder));
}

// Picks how many pages may be scanned ahead, falling as resolution, colour and duplex raise the
// data per sheet. Without settings it answers 1.
long CScannerInformationBrenik::get_max_scanahead_count() {
    const CSettings* s = m_driver != nullptr ? m_driver->settings() : nullptr;
    if (s == nullptr) return 1;
    const long dpi = s->ydpi_from_scanner();
    const bool duplex = s->duplex_from_scanner();
    if (s->spp_from_scanner() == 3) {
        if (!duplex) return dpi <= 300 ? 20 : 1;
        if (s->folio_from_application()) return 1;
        // These two limits are exclusive, unlike the others: colour duplex gives 12 at 299 dpi, 5
        // at 300 and 1 at 400. Folio has already answered 1 at any resolution.
        if (dpi < 300) return 12;
        return dpi < 400 ? 5 : 1;
    }
    // Reached for any sample count other than 3, where folio plays no part. At 600 dpi simplex
    // still gives 10, while duplex gives 1.
    if (!duplex) return dpi <= 400 ? 20 : 10;
    if (dpi <= 300) return 20;
    return dpi <= 400 ? 10 : 1;
}

long margin_mud() { return 472; }
long dummy_pixel_mud() { return 160; }

// The result's numeric value indexes the table, so the names must stay in the order of the enum's
// values. The range check keeps a value such as -1 or 6 from reading outside it.
const char* MorviError2Str(Kez::Morvi::tagRTN result) {
    static constexpr const char* kNames[] = {"RTN_OK", "RTN_NOSPT", "RTN_PAR", "RTN_NOMEM", "RTN_DEBUG", "RTN_SEQ"};
    const auto code = static_cast<long>(result);
    return code >= 0 && code < 6 ? kNames[code] : "unknown";
}

CScannerInformation* CreateScannerInformation(CKezDriver* driver) { return new CScannerInformationBrenik(driver); }

const char* ScannerName() { return "Brenik"; }

IMorviCtrl* MorviCtrl(CKezDriver* driver) { return new CMorviCtrlBrenik(driver); }

namespace {
// The tone curve of the scan job's gamma runs on a filter of its own, so
// that it never touches the static filter the batch's sheets run on.
std::mutex& gammaLock() {
    static std::mutex lock;
    return lock;
}
// Returns a reference so that the caller can store the filter it creates. Touch it only while
// holding gammaLock().
void*& gammaFilter() {
    static void* filter = nullptr;
    return filter;
}
}  // namespace

Kez::Morvi::tagRTN Morvi_GRC(Kez::Morvi::CImg& image, Kez::Morvi::tagGRCINFO* info, Kez::Morvi::ColorMode mode,
                             bool flag) {
    namespace B = Kez::Morvi::Brenik;
    // Read under the static lock alone, before the gamma filter's own lock:
    // the two are never held together.
    const std::int32_t selector = B::GetCurveSet();
    std::lock_guard<std::mutex> hold(gammaLock());
    void*& filter = gammaFilter();
    // A failed creation leaves the pointer null, so this call reports RTN_NOMEM and the next one
    // tries again. Once made, the filter is reused by later calls.
    if (filter == nullptr) filter = B::createMorvi();
    if (filter == nullptr) return Kez::Morvi::RTN_NOMEM;
    // The filter is shared, so the curve set is written before every run; the lock stays held
    // until GRC returns, so no other call can switch the set in between.
    B::SetCurveSet(filter, selector);
    return B::GRC(filter, image, info, mode, flag);
}
