// The Halvo data source's scan: setting the scanner up and ending it, the
// scan-parameter record and the scan area, the page operations the page
// loop and the transfers call, the idle step that keeps the window alive
// while the connection works, the wait at the scan panel, and the alerts
// until the alert table takes their place.
//
// Every wait of the main thread keeps its run loop turning: the page
// operations install a repeating idle timer (0.3 s while a page is
// scanned, 1 s while rows are read) in the common modes; waits that poll
// the scanner (the panel key's release, the scan panel without a window)
// turn the loop 0.1 s a round, the end of a continuous sheet 0.01 s, so a
// round never spins, and the wait for the panel key's release gives up after
// 10 s. Times come from the platform clock.
//
// Status codes are the connection's (OrvaQZ.h); 0x800000 is "no page" of
// the page operations. All of it runs on the host's main thread.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <string>

#include "Halvo/Core/Connection/ButtonStatus.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "MorviHalvo/HalvoFilter.h"
#include "Halvo/Core/Base/FloatSteps.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Platform/Alerts.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/Notifications.h"
#include "Platform/RunLoop.h"

using namespace Kez::Platform;

namespace {

constexpr std::uint32_t kNoPaper = COrvaQZ::kNoPaper;
constexpr std::uint32_t kCancelled = COrvaQZ::kCancelled;
constexpr std::uint32_t kNoPage = COrvaQZ::kNoPage;
constexpr std::uint32_t kBatchEnded = COrvaQZ::kBatchEnded;
constexpr std::uint32_t kKeptDoubleFeed = COrvaQZ::kKeptDoubleFeed;
// Local to the page operations here: ScanPage and ReadImage return it when the run loop gives them
// no idle timer. They then leave the scanner call out, since without the timer nothing would keep
// the window alive or notice a cancel while the connection works.
constexpr std::uint32_t kNoTimer = 2;
constexpr std::uint32_t kNoScanner = COrvaQZ::kWrongScanner;

constexpr std::uint32_t kPanelWaiting = 3;      // scan panel: continue and stop enabled
constexpr std::uint32_t kPanelScanning = 0x10002;
constexpr std::uint32_t kPanelStarting = 0x10003;
constexpr std::uint32_t kEventScanStarting = 0x8002;
constexpr std::uint32_t kEventScanStarted = 0x8003;
constexpr std::uint32_t kEventWaiting = 0x8004;

const Clock::Duration kPageIdle = Clock::seconds(0.3);
const Clock::Duration kRowIdle = Clock::seconds(1.0);
const Clock::Duration kPollStep = Clock::seconds(0.1);
const Clock::Duration kSheetPollStep = Clock::seconds(0.01);
const Clock::Duration kKeyReleaseLimit = Clock::seconds(10);

// Without a client application object the answer is false, so manual feed, continue mode and
// prescan stay available. PrepareScan switches all three off for a background-only host.
bool BackgroundOnly() { return CClientApp::sClientApp && CClientApp::sClientApp->IsBackgroundOnly(); }

std::int32_t HostCode() {
    return CClientApp::sClientApp ? CClientApp::sClientApp->GetHostCode() : CClientApp::kUnknown;
}

void TurnRunLoop() { RunLoop::current().runFor(kPollStep, RunLoopMode::Default); }

// A tone level of the scanner from a capability's value and its range's
// step: brightness 1 ... 255, contrast 1 ... 7.
std::int32_t ToneLevel(float value, float step) {
    // The capability value runs from -1000 to 1000. Adding 1000 makes it start at 0, the division
    // counts steps, and 1.5 is the base level 1 plus a half for rounding. With seven contrast
    // levels the step is 2000 / 6 = 333.3: -1000 gives 1.5, level 1; 0 gives 4.5, level 4; 1000
    // gives 7.5, level 7. A step of 0 gives 0, the value FillToneInputs also uses for "no level".
    return step > 0 ? FloatSteps::ToInt32((value + 1000.0f) / step + 1.5) : 0;
}

bool ErrorDiffusion(CCapPool* pool) {
    std::uint8_t item[256] = {};
    GetCapStrValue(pool, ICAP_HALFTONES, item);
    static constexpr char kName[] = "Error Diffusion";
    // The capability string carries its length in its first byte and the characters after it.
    // Comparing the length (15 here) as well as the text keeps a longer name that merely begins
    // the same way from matching.
    return item[0] == sizeof kName - 1 && std::memcmp(item + 1, kName, sizeof kName - 1) == 0;
}

// The binarisation filter: with error diffusion 3 becomes 2 and 1 becomes 0.
std::int32_t BinIPFilter(CCapPool* pool, bool errorDiffusion) {
    const std::int32_t filter = GetCapSIntValue(pool, QZCAP_BINIPFILTER);
    if (errorDiffusion && filter == 3) return 2;
    if (errorDiffusion && filter == 1) return 0;
    return filter;
}

// A tone curve: the channel's own curve when its mask bit is set, else the
// curve of its gamma value.
void GammaCurve(CCapPool* pool, TW_UINT16 curve, TW_UINT16 gamma, bool own, std::uint8_t* table) {
    // Both branches fill a table of 256 entries, so the caller must provide 256 bytes. A front
    // curve is asked for by its plain capability number, a back curve by the same number with
    // kBackSide set.
    if (own) {
        std::uint8_t item[256] = {};
        GetCapStrValue(pool, curve, item);
        std::memcpy(table, item, 256);
    } else {
        MakeGammaTable(table, GetCapFloatValue(pool, gamma));
    }
}

// Whether the page's geometry is found by the filter: deskew or folio.
bool FindsGeometry(CCapPool* pool) {
    // GetScanSize tests the same three capabilities itself, together with automatic size. A new
    // way of finding the geometry has to be added in both places, or the scan area and the
    // record's bDeskew would disagree.
    return GetCapUIntValue(pool, QZCAP_DESKEW) != 0 || GetCapUIntValue(pool, ICAP_AUTOMATICDESKEW) != 0 ||
           GetCapUIntValue(pool, QZCAP_FOLIO) != 0;
}

// What the scanner's own toning of a scan depends on (COrvaQZ::WindowTone):
// the tone levels (the back's own only when it has them and no prescan
// runs; none under a gamma method, whose curves tone the pages instead),
// the bleed-through step, automatic size, the geometry the filter finds and
// automatic colour. The scan-parameter record takes them from here, and so
// does the question below, so the two cannot part.
void FillToneInputs(CCapPool* pool, bool prescan, SQZScanParam& p) {
    // The back side has no step of its own here: its levels are counted in the front's steps. The
    // record must come in zeroed, because nBleedThrough and nColorMode are written just for some
    // settings and otherwise keep what they held.
    const float brightnessStep = GetCapStepSize(pool, ICAP_BRIGHTNESS);
    const float contrastStep = GetCapStepSize(pool, ICAP_CONTRAST);
    p.nBrightness[0] = ToneLevel(GetCapFloatValue(pool, ICAP_BRIGHTNESS), brightnessStep);
    p.nBrightness[1] = GetCapUIntValue(pool, QZCAP_BACKBRIGHTNESSON) != 0 && !prescan
                           ? ToneLevel(GetCapFloatValue(pool, QZCAP_BACKBRIGHTNESS), brightnessStep)
                           : p.nBrightness[0];
    p.nContrast[0] = ToneLevel(GetCapFloatValue(pool, ICAP_CONTRAST), contrastStep);
    p.nContrast[1] = GetCapUIntValue(pool, QZCAP_BACKCONTRASTON) != 0 && !prescan
                         ? ToneLevel(GetCapFloatValue(pool, QZCAP_BACKCONTRAST), contrastStep)
                         : p.nContrast[0];
    // This has to follow the four assignments above, which fill the levels whatever the gamma
    // method is.
    if (GetCapSIntValue(pool, QZCAP_GAMMAMETHOD) != 0) p.nBrightness[0] = p.nBrightness[1] = p.nContrast[0] = p.nContrast[1] = 0;

    const bool autoColour = GetCapUIntValue(pool, QZCAP_AUTOCOLORMODE) != 0;
    const bool pramix = GetCapUIntValue(pool, QZCAP_PRAMIX) != 0;
    const std::uint32_t bleedThrough = GetCapUIntValue(pool, QZCAP_BLEEDTHROUGH);
    // The step goes into the low 16 bits and its level into the high ones: step 1 at level 3
    // becomes 0x30001. A plain black and white scan and an automatic colour scan leave the field
    // at 0, while black and white with QZCAP_PRAMIX still gets it.
    if (!autoColour && (GetCapUIntValue(pool, ICAP_PIXELTYPE) != 0 || pramix) && bleedThrough != 0)
        p.nBleedThrough = bleedThrough | GetCapUIntValue(pool, QZCAP_BLEEDTHROUGHLEVEL) << 16;
    p.bAutoSize = GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0 ? 1 : 0;
    p.bDeskew = FindsGeometry(pool) ? 1 : 0;
    // The fixed colour modes are not entered here; PrepareScan sets them after this call.
    if (autoColour) p.nColorMode = 128;
}

// Whether the scanner tones the pages a prescan's batch goes on with
// itself, by its window's levels (they are scanned with the prescan's
// settings, not as a prescan): the prescanned page, toned by the host's
// filter, must then tone as they do.
bool ScannerTonesPages(CCapPool* pool) {
    // Passing true for the prescan gives both sides the front's levels, as PrepareScan does when a
    // prescan is set.
    SQZScanParam p{};
    FillToneInputs(pool, true, p);
    return COrvaQZ::WindowTone(p);
}

}  // namespace

// --- the scanner --------------------------------------------------------------------

bool COrvaQZDS::SetupScanner() {
    // Clearing both counters makes the next PrepareScan start a new scan instead of filtering held
    // pages. The first scanner of the list is used. If a later step fails, the new object stays in
    // mScanner, where TerminateScanner can still release, close and delete it.
    mPendingImages = 0;
    mRequestedImages = 0;
    Array* list = nullptr;
    std::uint32_t tag = 0;
    // The tag decides which list is asked for: a stored record with the matching tag leads to the
    // network scanner it describes, anything else to the USB list. It is copied out as bytes, so
    // the record needs no alignment.
    if (mNetworkRecord) std::memcpy(&tag, mNetworkRecord->data() + kNetworkRecordTagAt, sizeof tag);
    if (tag == kNetworkRecordTag) {
        SScannerDesc request{};
        request.kind = kScannerKindNetwork;
        const std::uint8_t* record = mNetworkRecord->data();
        // The address field is 40 bytes; the request's ends with a NUL whatever the record holds.
        std::memcpy(request.form.network.address, record + 8, sizeof request.form.network.address - 1);
        // The port follows the 40-byte address field that begins at 8: 8 + 40 = 48.
        std::memcpy(&request.form.network.port, record + 48, sizeof request.form.network.port);
        list = CDocUniversalScanner::CreateScannerList(&request);
    } else {
        const std::shared_ptr<Bundle> bundle = Bundle::withIdentifier(kDataSourceIdentifier);
        const DictionaryRef info = bundle ? bundle->infoDictionary() : nullptr;
        list = HalvoLock::UsbScannerList(info.get());
    }
    if (list == nullptr) return false;
    // An empty list is still an object that has to be given back, unlike a null one, so the two
    // cases return separately.
    if (list->empty()) {
        CDocUniversalScanner::ReleaseScannerList(list);
        return false;
    }
    delete mScanner;
    // The description's bytes belong to the list, so the list is released after the constructor
    // has run. With the nothrow form a lack of memory leaves mScanner null, and the list is still
    // released before that is tested.
    mScanner = new (std::nothrow) COrvaQZ(list->at(0).bytes());
    CDocUniversalScanner::ReleaseScannerList(list);
    if (mScanner == nullptr) return false;

    // The recognition resources: the host application's frameworks when
    // this bundle lies directly in them, else this bundle's own.
    const std::shared_ptr<Bundle> own = Bundle::withIdentifier(kDataSourceIdentifier);
    const std::shared_ptr<Bundle> host = Bundle::main();
    std::string frameworks = own ? own->privateFrameworksPath() : std::string();
    if (own && host) {
        const std::string hostFrameworks = host->privateFrameworksPath();
        const std::string& path = own->path();
        // Cutting the path at its last slash gives the folder that holds this bundle, which must
        // equal the host's frameworks folder exactly. With the host folder /A/Frameworks,
        // /A/Frameworks/S.bundle matches, but /A/Frameworks/Sub/S.bundle does not and keeps its
        // own frameworks.
        const std::size_t slash = path.find_last_of('/');
        if (slash != std::string::npos && path.compare(0, slash, hostFrameworks) == 0 && slash == hostFrameworks.size())
            frameworks = hostFrameworks;
    }
    if (!frameworks.empty()) mScanner->SetOcrPath((frameworks + "/").c_str());

    std::uint32_t length = 0, width = 0;
    COrvaQZ& s = *mScanner;
    // The order matters: session, reservation, then a scan started without parameters, inside
    // which the limits are read. The chain stops at the first call that does not return 0, so
    // length and width are used below only when both queries succeeded.
    if (s.OpenSession() != 0 || s.ReserveScan() != 0 || s.StartScan(nullptr) != 0 ||
        s.GetStatus("MaxScanLength", &length) != 0 || s.GetStatus("MaxScanWidth", &width) != 0 ||
        s.FinishScan() != 0)
        return false;

    CCapability* height = mCapPool ? mCapPool->GetCapability(ICAP_PHYSICALHEIGHT) : nullptr;
    CCapability* physicalWidth = mCapPool ? mCapPool->GetCapability(ICAP_PHYSICALWIDTH) : nullptr;
    if (height == nullptr || physicalWidth == nullptr) return false;
    // Micrometres to 1/1200 inch.
    const auto lines = static_cast<float>(((length * 12u) >> 1) / 127u);
    height->WriteValue(lines, kCapDefault);
    height->WriteValue(lines, kCapCurrent);
    physicalWidth->WriteValue(static_cast<float>(width), kCapDefault);
    physicalWidth->WriteValue(static_cast<float>(width), kCapCurrent);
    return true;
}

// Needs a scanner; both callers have checked for one. The state is asked at least once before the
// time limit counts, and a failed query ends the wait just as a released key does. The caller is
// not told which of these it was and goes on in every case.
void COrvaQZDS::WaitForPanelKeyRelease() {
    Clock& clock = *Clock::shared();
    const Clock::TimePoint end = clock.after(kKeyReleaseLimit);
    for (;;) {
        std::uint32_t keys = 0;
        if (mScanner->GetStatus("OperationpanelEZKeyStatus", &keys) != 0 || keys == 0) return;
        if (clock.now() >= end) return;  // a key held for good does not hold the source
        TurnRunLoop();
    }
}

bool COrvaQZDS::TerminateScanner() {
    if (mUIController) {
        UI().setShield(false);
        UI().hideProgressWindow();
        UI().hideScanPanel();
    }
    if (mScanner == nullptr) return true;
    // The panel key is asked for inside a scan started without parameters, as SetupScanner does
    // for its limits. If that scan cannot start, the wait and FinishScan are skipped, but the
    // reservation and the session are still given up, in the reverse order of SetupScanner.
    if (mScanner->StartScan(nullptr) == 0) {
        WaitForPanelKeyRelease();
        mScanner->FinishScan();
    }
    mScanner->ReleaseScan();
    // Only the result of closing the session is reported; the object is deleted and mScanner
    // cleared whatever it was.
    const std::uint32_t result = mScanner->CloseSession();
    delete mScanner;
    mScanner = nullptr;
    return result == 0;
}

// False has two meanings, which the optional status tells apart: 0 means the scanner answered that
// no document is ready, another code means the question itself failed. PrepareScan turns the first
// into kNoPage and passes the second on.
bool COrvaQZDS::IsDocumentReady(std::uint32_t* status) {
    std::uint32_t ready = 0;
    const std::uint32_t code = mScanner ? mScanner->GetStatus("DocumentReadyStatus", &ready) : kNoScanner;
    if (status != nullptr) *status = code;
    return code == 0 && ready != 0;
}

bool COrvaQZDS::ScanContinues(bool feedAll) const {
    if (mScanner == nullptr) return false;
    const tagScanParam& p = mScanner->ScanParam();
    // The end of the batch overrules everything else. With feedAll the scan goes on even after a
    // kept double feed, while a scan that is merely continuous stops there.
    return p.bEndOfBatch == 0 && (feedAll || (p.bContinuous != 0 && !mScanner->DoubleFeedKept()));
}

// PassThru compares mDeviceEvent before it accepts "AbRq", so the value left here decides whether
// that command is allowed. With keep false the event holds just while the notification is posted,
// and the earlier one is then put back; with keep true it stays. The event is stored even when
// nobody wants its notification.
void COrvaQZDS::PostDeviceEvent(std::uint32_t event, bool keep) {
    const std::uint32_t before = mDeviceEvent;
    mDeviceEvent = event;
    if (DeviceEventWanted(event)) NotificationCenter::defaultCenter().post("DeviceEventNotification");
    if (!keep) mDeviceEvent = before;
}

TW_INT32 COrvaQZDS::GetPendingDocumentCount() {
    // A positive setting is a number of images, from which those already transferred are taken: 5
    // wanted and 2 done leaves 3, and 5 done leaves 0. A setting of -1 means all pages, and the
    // rest of the method then answers -1 for "more to come" or 0 for "none".
    std::int32_t count = GetCapSIntValue(mCapPool.get(), CAP_XFERCOUNT);
    if (count > 0) count -= mImagesTransferred;
    if (count >= 0) return count;
    // All pages wanted.
    if (mBatch.Pending() || mPendingImages != 0) return -1;
    if (mScanner != nullptr) {
        const tagScanParam& p = mScanner->ScanParam();
        // When the scanner will not bring a further sheet by itself, the paper in the feeder
        // decides whether another scan is possible.
        if (p.bContinuous == 0 || mScanner->DoubleFeedKept() || p.bEndOfBatch != 0)
            return IsDocumentReady(nullptr) ? -1 : 0;
        std::uint32_t sheets = 0;
        const std::uint32_t result = mScanner->GetStatus("BatchTransferCount", &sheets);
        // A sheet count other than 0 is believed even if the query returned an error, since that
        // sheet is already on its way.
        if (result == 0 || sheets != 0) return sheets != 0 ? -1 : 0;
        // Running out of paper in a continuous scan is its normal end, so the connection's error
        // is changed to kBatchEnded. The base class then gives the answer.
        if (result == kNoPaper) mScanner->SetScannerError(kBatchEnded);
    }
    return CDataSource::GetPendingDocumentCount();
}

// --- the scan area ------------------------------------------------------------------------

void COrvaQZDS::GetScanSize(tagKSize* size, bool forImageInfo) {
    CCapPool* pool = mCapPool.get();
    const bool autoSize = GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0;
    // With these settings the size is known only once a page has been scanned, so the answer is
    // what ScanPage measured. PrepareScan clears it before each new scan, and until a page arrives
    // it is 0 by 0.
    if (forImageInfo && (autoSize || GetCapSIntValue(pool, QZCAP_TEXTORIENTATION) != 0 ||
                         GetCapFloatValue(pool, QZCAP_AUTORESOLUTION) != 0)) {
        *size = {mDetectedWidth, mDetectedLength};
        return;
    }
    tagKSize paper;
    GetCurrentPaperSize(&paper);
    float x = GetCapFloatValue(pool, QZCAP_FRAMELEFT), y = GetCapFloatValue(pool, QZCAP_FRAMETOP);
    float w = GetCapFloatValue(pool, QZCAP_FRAMEWIDTH), h = GetCapFloatValue(pool, QZCAP_FRAMELENGTH);
    if (GetCapUIntValue(pool, QZCAP_DESKEW) != 0 || GetCapUIntValue(pool, ICAP_AUTOMATICDESKEW) != 0 || autoSize ||
        GetCapUIntValue(pool, QZCAP_FOLIO) != 0) {
        // No frame yet (a fresh install, or a reset layout) is the whole
        // paper here too, never an empty page.
        if (!(w > 0 && h > 0) || w > paper.width || h > paper.length) {
            w = paper.width;
            h = paper.length;
            SetCapFloatValue(pool, QZCAP_FRAMEWIDTH, w);
            SetCapFloatValue(pool, QZCAP_FRAMELENGTH, h);
        }
        *size = {w, h};
        return;
    }

    const float path = GetCapFloatValue(pool, ICAP_PHYSICALWIDTH);
    const std::int32_t margin = GetCapSIntValue(pool, QZCAP_MARGIN);
    // The resolution range starts far above 1 dpi.
    const float resolution = GetCapFloatValue(pool, ICAP_XRESOLUTION);
    assert(resolution >= 1.0f);
    // The least size is 64 pixels, expressed in 1/1200 inch: 64 * 1200 = 76800. At 300 dpi that is
    // 256 units, and 256 * 300 / 1200 = 64. The max keeps the division defined where assert is
    // compiled out.
    const float minimum = 76800.0f / std::max(resolution, 1.0f);
    // A frame that reaches past the paper on any side is not trimmed but replaced by the whole
    // paper, and SetFrame stores it. PrepareScan reads the frame's corner from the capabilities
    // after this call, so it sees the corrected one.
    if (!(w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= paper.width && y + h <= paper.length)) {
        x = y = 0;
        w = paper.width;
        h = paper.length;
        SetFrame(x, y, w, h);
    }
    // The paper lies centred in the path, and the margin is in millimetres. With a path of 10800,
    // paper of 10200, a full frame and a margin of 2, centre is 300 and m about 94.5, so left is
    // about 206, right about 10594 and the width about 10388. Both edges are held within the path.
    const std::int32_t centre = FloatSteps::ToInt32((path - paper.width) * 0.5);
    const double m = static_cast<double>(static_cast<float>(margin * 1200)) / 25.4;
    const std::int32_t left = std::max(0, FloatSteps::ToInt32(x - m) + centre);
    const std::int32_t right = std::min(FloatSteps::ToInt32(path), FloatSteps::ToInt32(w + x + m) + centre);
    size->width = std::max(minimum, static_cast<float>(right - left));
    // The length gets the margin at both ends and, unlike the width, has no upper limit here.
    size->length = std::max(minimum, static_cast<float>(2 * margin * 1200 / 25.4 + h));
}

// --- the scan-parameter record ------------------------------------------------------------

TW_UINT16 COrvaQZDS::PrepareScan() {
    // The return value steers the callers: 0 means a page is ready or the user chose to go on, and
    // 2 with the condition code TWCC_SUCCESS means "prepare again". The batch is set going first,
    // and the paths that give up end it again.
    CCapPool* pool = mCapPool.get();
    mBatch.GoOn();
    const bool backgroundOnly = BackgroundOnly();
    const std::int32_t manualFeed = backgroundOnly ? 0 : GetCapSIntValue(pool, QZCAP_MANUALFEED);
    const bool continueMode = GetCapUIntValue(pool, QZCAP_CONTINUEMODE) != 0 && !backgroundOnly;
    const bool gammaMethod = GetCapSIntValue(pool, QZCAP_GAMMAMETHOD) != 0;
    const std::uint32_t curveMask = GetCapUIntValue(pool, QZCAP_GAMMACURVEMASK);
    const bool indicators = GetCapUIntValue(pool, CAP_INDICATORS) != 0;
    if (mScanner == nullptr) {
        const TW_UINT16 answer = ShowAlert(kNoScanner);
        if (answer != 0) mBatch.End();
        return answer;
    }

    std::uint32_t code = 0;
    // Pages of the current scan are still held, for example the back of a duplex sheet, so neither
    // the record nor the scanner is touched. Modes 1 and 6, and a scan with no requested images,
    // skip the filter too.
    if (mPendingImages != 0) {
        // A later page of the scan: only the held pages are filtered again.
        if (mRequestedImages != 0 && mScanMode != 1 && mScanMode != 6) code = ApplyFinalImageFilter();
    } else {
        std::int32_t count = GetCapSIntValue(pool, CAP_XFERCOUNT);
        // Judged on the setting itself, before the transferred images are taken off below; it must
        // read -1, all pages, for the feeder to run on.
        const bool feedAll =
            (GetCapUIntValue(pool, CAP_AUTOFEED) != 0 || GetCapUIntValue(pool, CAP_AUTOSCAN) != 0) && count == -1;
        if (count > 0) count -= mImagesTransferred;
        const bool duplex = GetCapUIntValue(pool, CAP_DUPLEXENABLED) != 0;
        const bool autoSize = GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0;
        const bool autoColour = GetCapUIntValue(pool, QZCAP_AUTOCOLORMODE) != 0;
        const bool geometry = FindsGeometry(pool);
        // The page's real type is not known yet, so colour is assumed. ScanPage replaces it with
        // the type the page turned out to have, which is why it has to be set again for each new
        // scan. The code below reads it back, so this comes first.
        if (autoColour) SetCapUIntValue(pool, ICAP_PIXELTYPE, 2);
        const bool prescan = GetCapSIntValue(pool, QZCAP_PRESCAN) != 0 && !backgroundOnly;
        mDetectedWidth = mDetectedLength = 0;
        tagKSize paper, area;
        GetCurrentPaperSize(&paper);
        GetScanSize(&area, false);

        // The area's corner, the paper centred in the path.
        const float path = GetCapFloatValue(pool, ICAP_PHYSICALWIDTH);
        // The margin moves the corner outwards just where GetScanSize widened the area by it,
        // which is not the case when the geometry is found or the size is automatic.
        const double adj = geometry || autoSize
                               ? 0.0
                               : static_cast<double>(static_cast<float>(GetCapSIntValue(pool, QZCAP_MARGIN) * 1200)) / 25.4;
        std::int32_t x = std::max(0, FloatSteps::ToInt32(GetCapFloatValue(pool, QZCAP_FRAMELEFT) - adj) +
                                         FloatSteps::ToInt32((path - paper.width) * 0.5));
        // GetScanSize may have raised the width to its minimum, so an area near the right edge
        // could leave the path; it is moved left until it ends there.
        if (x + area.width > path) x = FloatSteps::ToInt32(path - area.width);
        // The top is not held at 0: with a frame at 0 and a margin of 2 it comes to about -94, a
        // start ahead of the sheet.
        const std::int32_t y = FloatSteps::ToInt32(GetCapFloatValue(pool, QZCAP_FRAMETOP) - adj);

        const std::uint32_t skipBlank = GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE);
        const bool previewMode = mScanMode == 1 || mScanMode == 2;
        SQZScanParam p{};
        // Modes 1, 2 and 5 scan one sheet at a time. In the others, skipping blank pages also
        // makes the scan continuous, because a dropped page has to be replaced by the next one.
        p.bContinuous = mScanMode == 1 || mScanMode == 2 || mScanMode == 5 ? 0 : (feedAll || skipBlank != 0 ? 1 : 0);
        p.nResolution = FloatSteps::ToInt32(GetCapFloatValue(pool, ICAP_XRESOLUTION));
        p.fLeft = static_cast<float>(x);
        p.fTop = static_cast<float>(y);
        p.fWidth = area.width;
        p.fLength = area.length;
        p.nDuplex = duplex ? 2 : 0;
        const bool ultrasonic = GetCapUIntValue(pool, QZCAP_DOUBLEFEEDULTRASONIC) != 0;
        p.bDoubleFeedLength = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_DOUBLEFEEDLENGTH));
        p.bDoubleFeedUltrasonic = ultrasonic ? 1 : 0;
        p.bContinueMode = continueMode ? 1 : 0;
        p.bPrescanMode = mScanMode == 2 ? 1 : 0;
        p.nBlankSkip = previewMode ? 0
                                   : GetCapUIntValue(pool, QZCAP_BLANKSKIPLEVEL) << 16 | (skipBlank & 0xFF);
        p.bFolio = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_FOLIO));
        p.nRotation = GetCapSIntValue(pool, QZCAP_ROTATION);
        p.nSkewMethod = GetCapSIntValue(pool, QZCAP_SKEWMETHOD);
        p.nSideOption[0] = GetCapSIntValue(pool, QZCAP_SIDEOPTION);
        p.nSideOption[1] = GetCapSIntValue(pool, QZCAP_BACKSIDEOPTION);
        p.nDropOut[0] = GetCapSIntValue(pool, QZCAP_DROPOUTCOLOR);
        p.nDropOut[1] = GetCapSIntValue(pool, QZCAP_BACKDROPOUTCOLOR);
        p.nPramixBrightness = GetCapSIntValue(pool, QZCAP_PRAMIXBRIGHTNESS);
        p.nPramixContrast = GetCapSIntValue(pool, QZCAP_PRAMIXCONTRAST);
        p.bInverse = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_INVERSE));
        // The setting sits in the high 16 bits and the low bits are always 1: a setting of 2 gives
        // 0x20001. FinalFilterSettings builds "EmphasisEdge" the same way, and the two must stay
        // alike.
        p.nEdgeEmphasis = GetCapUIntValue(pool, QZCAP_EDGEEMPHASIS) << 16 | 1;
        const std::int32_t moire = GetCapSIntValue(pool, QZCAP_REDUCEMOIRE);
        // The capability counts from 1 and the record from 0, with the low bit as a switch: 1
        // gives 0, which is off, and 3 gives 2 << 16 | 1 = 0x20001.
        p.nMoire = static_cast<std::uint32_t>(moire - 1) << 16 | (moire != 1 ? 1u : 0u);
        p.nTextOrientation = GetCapSIntValue(pool, QZCAP_TEXTORIENTATION) & 0xFF;
        p.bAutoResolution = static_cast<std::uint8_t>(FloatSteps::ToInt32(GetCapFloatValue(pool, QZCAP_AUTORESOLUTION)));
        p.bFeedOption = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_FEEDOPTION));
        p.bRemoveShadow = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_REMOVESHADOW));
        p.bColorSaturation = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_COLORSATURATION));
        p.bRotateFeedingDirection = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_ROTATEFEEDINGDIRECTION));
        p.nEPubFilter = GetCapSIntValue(pool, QZCAP_EPUBFILTER) - 1;
        p.bPhotoMode = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_PHOTOMODE));
        p.bTrimming = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_TRIMMING));
        p.bSkewDetect = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_SKEWDETECT));
        // Without ultrasonic detection the excluded range stays 0 from the record's
        // initialisation.
        if (ultrasonic) {
            p.nDfdExcludeStart = GetCapSIntValue(pool, QZCAP_DFDEXCLUDESTART);
            p.nDfdExcludeEnd = GetCapSIntValue(pool, QZCAP_DFDEXCLUDEEND);
            p.bDfdExclude = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_DFDEXCLUDE));
        }
        p.bNonSeparationFeed = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_NONSEPARATIONFEED));
        p.bThinPaper = static_cast<std::uint8_t>(GetCapUIntValue(pool, QZCAP_THINPAPER));
        const bool errorDiffusion = ErrorDiffusion(pool);
        p.nBinIPFilter = BinIPFilter(pool, errorDiffusion);

        // Called on the zeroed record and before the colour mode is chosen below, which completes
        // what this leaves open.
        FillToneInputs(pool, prescan, p);
        if (gammaMethod) {
            for (TW_UINT16 i = 0; i < 4; ++i) {
                // Bits 0 to 3 of the mask belong to the front's curves and bits 4 to 7 to the
                // back's. A mask of 0x24 has bits 2 and 5 set, so front curve 2 and back curve 1
                // are the user's own and the others come from gamma values. With a prescan the
                // back copies the front, as FillToneInputs does for the levels.
                GammaCurve(pool, QZCAP_GAMMACURVE + i, QZCAP_GAMMAVALUE + i, (curveMask >> i & 1) != 0, p.GammaFront[i]);
                if (prescan) {
                    std::memcpy(p.GammaBack[i], p.GammaFront[i], 256);
                } else {
                    GammaCurve(pool, (QZCAP_GAMMACURVE + i) | kBackSide, (QZCAP_GAMMAVALUE + i) | kBackSide,
                               (curveMask >> (4 + i) & 1) != 0, p.GammaBack[i]);
                }
            }
            p.bPhotoMode = 0;
        }

        const std::uint32_t pixelType = GetCapUIntValue(pool, ICAP_PIXELTYPE);
        const bool pramix = GetCapUIntValue(pool, QZCAP_PRAMIX) != 0;
        if (pixelType == 0) p.bPhotoMode = 0;

        // The branches undo earlier fields that do not suit the colour mode, so they must stay
        // after those assignments. The two black and white filters survive only in a fixed black
        // and white scan, and with automatic colour the saturation is kept only for type 1.
        if (autoColour) {
            const std::int32_t type = GetCapSIntValue(pool, QZCAP_AUTOCOLORTYPE);
            p.nColorMode = 128;
            p.nAutoColorLevel[0] = GetCapSIntValue(pool, QZCAP_AUTOCOLORLEVEL1);
            p.nAutoColorLevel[1] = GetCapSIntValue(pool, QZCAP_AUTOCOLORLEVEL2);
            p.nAutoColorLevel2[0] = GetCapSIntValue(pool, QZCAP_AUTOCOLORLEVEL3);
            p.nAutoColorLevel2[1] = GetCapSIntValue(pool, QZCAP_AUTOCOLORLEVEL4);
            p.nBinarizeType = GetCapSIntValue(pool, QZCAP_AUTOCOLORBWTYPE);
            p.nAutoColorType = static_cast<std::uint8_t>(type == 1 || type == 2 ? type : 0);
            p.nEPubFilter = p.nBinIPFilter = 0;
            if (type != 1) p.bColorSaturation = 0;
        } else if (pixelType == 2 || pixelType == 1) {
            p.nColorMode = static_cast<std::int32_t>(pixelType);
            p.nEPubFilter = p.nBinIPFilter = 0;
        } else {
            p.nColorMode = 0;
            p.bColorSaturation = 0;
            // Error diffusion wins over QZCAP_PRAMIX when both are set. FinalFilterSettings keeps
            // the same precedence but uses other numbers, 1 and 8.
            p.nBinarizeType = errorDiffusion ? 1 : pramix ? 2 : 0;
        }

        // Start: the panel key stops the batch only while the scan panel is up.
        mScanner->SetEzKeyAbort(0);
        // Modes 2 and 5 take part only in a session without the source's own window, and mode 1
        // never does. The 0x8000 armed below is the same bit that WaitForUserAction reads as the
        // stop key.
        if (mScanMode == 0 || mScanMode == 3 || mScanMode == 4 || mScanMode == 6 ||
            ((mScanMode == 2 || mScanMode == 5) && mShowUI == 0)) {
            // A headless session makes its window only for the scan panel
            // manual feed shows; otherwise it starts no toolkit, and the
            // window's calls below go to no window.
            if (!mUIController && manualFeed != 0) mUIController = makeUIController(kUIControllerClassName);
            UI().updateScanPanel(kPanelStarting);
            mScanner->SetEzKeyAbort(0x8000);
            if (manualFeed != 0)
                UI().showScanPanel();
            else
                UI().hideScanPanel();
        }
        if (mScanMode != 1) PostDeviceEvent(kEventScanStarting, true);
        UI().setShield(true);
        if (indicators) {
            // A headless session shows its progress where a display is
            // reachable (the maker answers none where none is).
            if (!mUIController && mShowUI == 0) mUIController = makeUIController(kUIControllerClassName);
            UI().showProgressWindow();
            UI().resumeProgressWindow();
        }
        // The error state is kept from before the key wait and the readiness query and put back
        // just before StartScan, so nothing those two calls leave behind counts against the new
        // scan.
        const std::uint32_t scannerError = mScanner->GetScannerError();
        WaitForPanelKeyRelease();
        std::uint32_t status = 0;
        // A scan is not started without paper. A failed query keeps its own code, while an empty
        // feeder becomes kNoPage, which the manual feed branch below answers with the scan panel.
        if (IsDocumentReady(&status)) {
            mScanner->SetScannerError(scannerError);
            code = mScanner->StartScan(&p);
            if (code == 0) {
                if (mScanMode != 1) PostDeviceEvent(kEventScanStarted, true);
                code = ScanPage(&p);
                // A duplex sheet counts as two images only if two are still wanted. With 3 wanted
                // and 2 transferred, count is 1 here, so just the front is pending. A kept double
                // feed did deliver its page and is counted like a success.
                if (code == 0 || code == kKeptDoubleFeed) mPendingImages = duplex && (count > 1 || count == -1) ? 2 : 1;
            }
        } else {
            code = status != 0 ? status : kNoPage;
        }
    }

    if (indicators) UI().resumeProgressWindow();
    if (code == 0) return TWRC_SUCCESS;

    TW_UINT16 result = TWRC_SUCCESS;
    if (continueMode) {
        switch (code) {
        case COrvaQZ::kNoPaper:
        case COrvaQZ::kPaperJam:
        case COrvaQZ::kCoverOpen:
        case COrvaQZ::kDoubleFeed:
        case COrvaQZ::kSkew:
        case kKeptDoubleFeed:
            result = ShowContinueModeAlert(code);
            // Answer 3 leaves the code standing, so the manual feed or alert step below still
            // deals with it; a kept double feed is then treated as an ordinary one. Any other
            // answer clears the code and is itself returned.
            if (result == 3) {
                if (code == kKeptDoubleFeed) code = COrvaQZ::kDoubleFeed;
            } else {
                code = 0;
            }
            break;
        default: break;
        }
    }
    if (manualFeed != 0 && (code == kNoPaper || code == kNoPage)) {
        UI().updateScanPanel(kPanelWaiting);
        // Mode 3 of manual feed also goes on by itself once a sheet has lain long enough. Going on
        // returns 2 with the condition code cleared, which makes PerformSkipBlankPages call this
        // method again. Stopping or cancelling ends the batch and returns 3.
        const int answer = WaitForUserAction(manualFeed == 3);
        if (answer == 1) {
            mConditionCode = TWCC_SUCCESS;
            UI().updateScanPanel(kPanelScanning);
            return 2;
        }
        mBatch.End();
        UI().updateScanPanel(0);
        return 3;
    }
    if (code != 0) {
        result = ShowAlert(code);
        if (result != 0) mBatch.End();
    }
    return result;
}

// --- pages ----------------------------------------------------------------------------------

std::uint32_t COrvaQZDS::ScanPage(SQZScanParam* param) {
    if (mScanner == nullptr) return kNoScanner;
    CCapPool* pool = mCapPool.get();
    const bool autoSize = GetCapUIntValue(pool, QZCAP_AUTOSIZE) != 0;
    const bool textOrientation = GetCapSIntValue(pool, QZCAP_TEXTORIENTATION) != 0;
    const bool autoColour = GetCapUIntValue(pool, QZCAP_AUTOCOLORMODE) != 0;
    const bool autoResolution = GetCapFloatValue(pool, QZCAP_AUTORESOLUTION) != 0;

    // The timer calls Idle while the connection works, which is how a cancel reaches the scanner.
    // Its callback uses this object, so it is invalidated as soon as the scan returns, before the
    // result is looked at. Running out of memory is handled like getting no timer.
    std::shared_ptr<Timer> idle;
    try {
        idle = RunLoop::current().schedule(kPageIdle, kPageIdle, kCommonModes, [this](Timer&) { Idle(); });
    } catch (const std::bad_alloc&) {
    }
    if (!idle) return kNoTimer;
    const std::uint32_t code = mScanner->ScanPage(param);
    idle->invalidate();
    // A kept double feed delivered a page, so its size and colour are recorded as well, and the
    // code is still returned for the caller to act on.
    if (code != 0 && code != kKeptDoubleFeed) return code;

    if (autoSize || textOrientation || autoResolution) {
        // The page's pixels are turned into 1/1200 inch by its resolution: 2550 pixels at 300 dpi
        // are 2550 * 1200 / 300 = 10200, or 8.5 inches. A resolution chosen by the scanner is also
        // written to the capabilities, so the host sees the page's real one; RecoverScan sets it
        // back.
        const std::int32_t r = autoResolution ? param->nPageResolution : param->nResolution;
        if (autoResolution && r > 0) {
            SetCapFloatValue(pool, ICAP_XRESOLUTION, static_cast<float>(r));
            SetCapFloatValue(pool, ICAP_YRESOLUTION, static_cast<float>(r));
        }
        // A page without a resolution has no size to tell.
        mDetectedWidth = r > 0 ? static_cast<float>(param->nPageWidth * 1200.0 / r) : 0.0f;
        mDetectedLength = r > 0 ? static_cast<float>(param->nPageLength * 1200.0 / r) : 0.0f;
    }
    if (autoColour) {
        const std::int32_t mode = param->nPageColorMode;
        SetCapUIntValue(pool, ICAP_PIXELTYPE, mode == 0 ? 0u : mode == 1 ? 1u : 2u);
    }
    return code;
}

std::uint32_t COrvaQZDS::IsBlankPage(std::uint8_t* blank, SQZScanParam* out) {
    SQZScanParam page{};
    const std::uint32_t code = ScanPage(&page);
    const bool ready = code == 0 || code == kKeptDoubleFeed;
    if (ready && blank != nullptr) *blank = page.bBlankPage;
    if (out != nullptr) *out = page;
    // A blank or failed page is completed here, since nobody will transfer it. A page with content
    // stays open for its transfer, and so does a kept double feed. On failure *blank is left
    // untouched, so the caller must have set it.
    if (code != kKeptDoubleFeed && mScanner != nullptr && (code != 0 || page.bBlankPage != 0)) mScanner->ScanComplete();
    return code;
}

std::uint32_t COrvaQZDS::PerformSkipBlankPages(std::uint8_t* blankOut) {
    CCapPool* pool = mCapPool.get();
    const bool feedAll = (GetCapUIntValue(pool, CAP_AUTOFEED) != 0 || GetCapUIntValue(pool, CAP_AUTOSCAN) != 0) &&
                         GetCapSIntValue(pool, CAP_XFERCOUNT) == -1;
    const std::int32_t perSheet = GetCapUIntValue(pool, CAP_DUPLEXENABLED) != 0 ? 2 : 1;
    const bool skip = GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) != 0;
    std::uint8_t blank = 0;
    std::uint32_t result = 0;
    for (;;) {
        const TW_UINT16 prepared = PrepareScan();
        // A 2 with the condition code cleared comes from the scan panel: the user has put paper
        // in, so the scan is prepared again. With kNoPageCondition it means there is no page, and
        // the scan is closed properly. Every other answer but 0 counts as cancelled.
        if (prepared == 2 && mConditionCode == TWCC_SUCCESS) continue;
        if (prepared == 2 && mConditionCode == kNoPageCondition) {
            mScanner->ScanComplete();
            mScanner->FinishScan();
            mConditionCode = TWCC_SUCCESS;
            result = kNoPage;
            break;
        }
        if (prepared != 0) {
            result = kCancelled;
            break;
        }
        // Whether the page before was blank has to be remembered, because the next call overwrites
        // it and the end of the batch is judged by it. Without skipping, the first prepared page
        // ends the loop and is reported as not blank.
        const std::uint8_t previous = blank;
        blank = 0;
        if (!skip) break;
        const std::uint32_t code = IsBlankPage(&blank, nullptr);
        if (code == kBatchEnded) {
            // The feeder ran empty: after a blank page nothing is left.
            blank = previous;
            if (previous != 0) mPendingImages = 0;
            result = previous != 0 ? kNoPage : kBatchEnded;
            break;
        }
        if (code != 0 || blank == 0) {
            result = code;
            break;
        }
        // A blank page is dropped.
        if (mRequestedImages != 0) --mRequestedImages;
        --mPendingImages;
        // With duplex, two images are pending. A blank front leaves 1, and the loop goes on to the
        // back of the same sheet. A blank back leaves 0, and if the feeder runs on, the count is
        // set to 2 for the next sheet. That count above 0 keeps PrepareScan from starting a new
        // scan.
        if (ScanContinues(feedAll) && mScanMode == 0 && mPendingImages == 0) {
            mPendingImages = perSheet;
            continue;
        }
        if (mPendingImages != 0) continue;
        // The sheet is used up, so the modes fall back to the ones a fresh scan is made in: 3
        // becomes 5, while 4 and 6 become 0.
        if (mScanMode == 3)
            mScanMode = 5;
        else if (mScanMode == 4 || mScanMode == 6)
            mScanMode = 0;
        // The feeder is asked while the scan is still open, then the scan is finished in either
        // case. With paper there, the loop starts over with nothing pending, so PrepareScan begins
        // a new scan.
        const bool ready = IsDocumentReady(nullptr);
        mScanner->FinishScan();
        if (ready) continue;  // a new scan
        result = kNoPage;
        break;
    }
    if (blankOut != nullptr) *blankOut = blank;
    return result;
}

// Builds the settings from the current capabilities each time, so changes made after a prescan
// take effect on the held page. A pageColour of 0 is black and white, 1 grey, and 2 or more
// colour. Making the dictionary may throw bad_alloc, which ApplyFinalImageFilter catches.
DictionaryRef COrvaQZDS::FinalFilterSettings(std::uint32_t pageColour) {
    CCapPool* pool = mCapPool.get();
    const bool blackAndWhite = pageColour == 0;
    const bool colour = pageColour >= 2;
    const bool errorDiffusion = ErrorDiffusion(pool);
    const bool pramix = GetCapUIntValue(pool, QZCAP_PRAMIX) != 0;
    const bool gammaMethod = GetCapSIntValue(pool, QZCAP_GAMMAMETHOD) != 0;
    const auto integer = [&](TW_UINT16 id) { return Value(GetCapSIntValue(pool, id)); };

    DictionaryRef settings = Dictionary::make();
    if (blackAndWhite) {
        settings->set("GrayToBin", Value(errorDiffusion ? 1 : pramix ? 8 : 0));
        settings->set("Inverse", integer(QZCAP_INVERSE));
    }
    if (gammaMethod) {
        const std::uint32_t mask = GetCapUIntValue(pool, QZCAP_GAMMACURVEMASK);
        static const char* const kTables[4] = {"GrayGammaTable", "RedGammaTable", "GreenGammaTable", "BlueGammaTable"};
        // A colour page gets tables 1 to 3, red, green and blue; other pages get just table 0,
        // grey. The mask bits are the front's, numbered as in PrepareScan.
        for (TW_UINT16 i = colour ? 1 : 0; i < (colour ? 4 : 1); ++i) {
            Bytes table(256);
            GammaCurve(pool, QZCAP_GAMMACURVE + i, QZCAP_GAMMAVALUE + i, (mask >> i & 1) != 0, table.data());
            settings->set(kTables[i], Value(std::move(table)));
        }
    }
    // Gamma curves take the place of brightness and contrast, except on a black and white page
    // with QZCAP_PRAMIX, which gets its own two values in addition to the grey curve.
    if (!gammaMethod || (blackAndWhite && pramix)) {
        if (blackAndWhite && pramix) {
            settings->set("Brightness", integer(QZCAP_PRAMIXBRIGHTNESS));
            settings->set("Contrast", integer(QZCAP_PRAMIXCONTRAST));
        } else {
            settings->set("Brightness", Value(ToneLevel(GetCapFloatValue(pool, ICAP_BRIGHTNESS),
                                                        GetCapStepSize(pool, ICAP_BRIGHTNESS))));
            settings->set("Contrast",
                          Value(ToneLevel(GetCapFloatValue(pool, ICAP_CONTRAST), GetCapStepSize(pool, ICAP_CONTRAST))));
        }
    }
    settings->set("CheckBlankPage", Value(static_cast<int>(GetCapUIntValue(pool, QZCAP_BLANKSKIPLEVEL) << 16 |
                                                           (GetCapUIntValue(pool, QZCAP_SKIPBLANKPAGE) & 0xFF))));
    settings->set("EmphasisEdge", Value(static_cast<int>((GetCapUIntValue(pool, QZCAP_EDGEEMPHASIS) << 16) + 1)));
    settings->set("Orientation", integer(QZCAP_ROTATION));
    settings->set("ColorSaturation", integer(QZCAP_COLORSATURATION));
    settings->set("TextImageDirection", integer(QZCAP_TEXTORIENTATION));
    settings->set("AutoResolution", Value(FloatSteps::ToInt32(GetCapFloatValue(pool, QZCAP_AUTORESOLUTION))));
    // Left out for automatic colour, as PrepareScan clears the same two filters in the record
    // then.
    if (blackAndWhite && GetCapUIntValue(pool, QZCAP_AUTOCOLORMODE) == 0) {
        settings->set("EPubFilter", Value(GetCapSIntValue(pool, QZCAP_EPUBFILTER) - 1));
        settings->set("BinIPFilter", Value(BinIPFilter(pool, errorDiffusion)));
    }
    if (!blackAndWhite) settings->set("PhotoMode", integer(QZCAP_PHOTOMODE));
    settings->set("ScannerTone", Value(ScannerTonesPages(pool) ? 1 : 0));
    return settings;
}

std::uint32_t COrvaQZDS::ApplyFinalImageFilter() {
    if (mScanner == nullptr) return kNoScanner;
    DictionaryRef settings;
    try {
        settings = FinalFilterSettings(GetCapUIntValue(mCapPool.get(), ICAP_PIXELTYPE));
    } catch (const std::bad_alloc&) {
        return COrvaQZ::kOutOfMemory;
    }
    UI().setShield(true);
    if (GetCapUIntValue(mCapPool.get(), CAP_INDICATORS) != 0) UI().showProgressWindow();
    return mScanner->ApplyImageFilter(settings);
}

TW_UINT16 COrvaQZDS::ReadImage(void* buffer, TW_UINT32 bytesPerRow, TW_UINT32* rows) {
    std::uint32_t code = kNoScanner;
    if (mScanner != nullptr) {
        // The timer first fires after a second, and a short read may be over by then. This call
        // makes sure that each read looks for a cancel at least once.
        Idle();
        std::shared_ptr<Timer> idle;
        try {
            idle = RunLoop::current().schedule(kRowIdle, kRowIdle, kCommonModes, [this](Timer&) { Idle(); });
        } catch (const std::bad_alloc&) {
        }
        if (idle) {
            code = mScanner->ReadLines(static_cast<unsigned char*>(buffer), bytesPerRow, rows);
            idle->invalidate();
        } else {
            code = kNoTimer;
        }
    }
    if (code == 0) return TWRC_SUCCESS;
    const TW_UINT16 answer = ShowAlert(code);
    if (answer != 0) mBatch.End();
    return answer;
}

TW_UINT16 COrvaQZDS::FinishScan() {
    if (mScanner == nullptr) return TWRC_SUCCESS;
    CCapPool* pool = mCapPool.get();
    const std::int32_t count = GetCapSIntValue(pool, CAP_XFERCOUNT);
    const bool continueMode = GetCapUIntValue(pool, QZCAP_CONTINUEMODE) != 0 && !BackgroundOnly();
    const bool feedAll = mScanMode == 0 &&
                         (GetCapUIntValue(pool, CAP_AUTOFEED) != 0 || GetCapUIntValue(pool, CAP_AUTOSCAN) != 0) &&
                         count == -1;
    std::uint32_t error = 0;
    // In continue mode the sheet is completed without waiting, as both branches below are skipped.
    // Otherwise the scanner must first confirm the next sheet or the end of the batch, or, in a
    // single scan, answer three queries without an error.
    bool complete = continueMode;
    if (!continueMode && ScanContinues(feedAll)) {
        // The next sheet of a continuous scan: wait until it is on its way or the batch ended.
        std::uint32_t sheets = 0;
        for (;;) {
            error = mScanner->GetScannerError();
            if (error == 0) error = mScanner->GetStatus("BatchTransferCount", &sheets);
            if (error != 0 || sheets != 0) break;
            Idle();
            // A short step: the next sheet is usually on its way within milliseconds.
            if (!mUIController) RunLoop::current().runFor(kSheetPollStep, RunLoopMode::Default);
        }
        // No paper, a cancel and the end of the batch concern the next sheet; the present one is
        // still completed. Any other error skips ScanComplete and goes to the alert.
        complete = sheets != 0 || error == kNoPaper || error == kCancelled || error == kBatchEnded;
    } else if (!continueMode) {
        std::uint32_t ready = 0;
        error = mScanner->GetScannerError();
        if (error == 0) error = mScanner->GetStatus("ScannerErrorStatus", nullptr);
        if (error == 0) error = mScanner->GetStatus("DocumentReadyStatus", &ready);
        complete = error == 0;
    }
    if (complete) {
        // The result replaces the error found above, so the alert below shows a failed completion
        // rather than the harmless end of the batch.
        error = mScanner->ScanComplete();
        if (error == 0) return TWRC_SUCCESS;
    }
    const TW_UINT16 answer = ShowAlert(error);
    if (answer != 0) mBatch.End();
    return answer;
}

void COrvaQZDS::RecoverScan() {
    CCapPool* pool = mCapPool.get();
    // ScanPage overwrote the resolution with the one found for the last page; without this the
    // next scan would start from that page's value.
    if (GetCapFloatValue(pool, QZCAP_AUTORESOLUTION) != 0) {
        SetCapFloatValue(pool, ICAP_XRESOLUTION, 300.0f);
        SetCapFloatValue(pool, ICAP_YRESOLUTION, 300.0f);
    }
    mPendingImages = 0;
    mRequestedImages = 0;
    if (mScanner != nullptr) {
        mScanner->ScanComplete();
        mScanner->FinishScan();
    }
    UI().setShield(false);
    UI().hideProgressWindow();
    UI().hideScanPanel();
}

// --- the window while the scanner works -------------------------------------------------------

void COrvaQZDS::Idle() {
    // Called by the timers as well as directly, also in a session without a window. Status 2 of
    // the panel is its stop button and a true idleProgress a cancel; both abort the scan through
    // the connection, and the running scanner call then returns its code to the page operation.
    IQZUIController& ui = UI();
    if (ui.isScanPanelVisible()) {
        ui.idleScanPanel();
        if (ui.scanPanelStatus() == 2 && mScanner) mScanner->AbortScan();
    }
    if (ui.idleProgress() && mScanner) mScanner->AbortScan();
    if (HostCode() == CClientApp::kOwnApplication) PostDeviceEvent(kEventWaiting, false);
}

// Returns 1 to go on, 2 for stop and 3 for a cancel or when nothing can answer. The keys on the
// scanner are asked before the panel's buttons, and those before an abort of the connection or the
// progress window.
int COrvaQZDS::WaitForUserAction(bool watchPaper) {
    if (mScanner == nullptr && !mUIController) return 3;  // nothing could ever answer
    const std::int32_t waitSeconds = GetCapSIntValue(mCapPool.get(), QZCAP_MANUALFEEDWAIT);
    IQZUIController& ui = UI();
    ui.setScanPanelOrigin();
    // The modal session begun here is ended after the loop with the same handle. The loop has no
    // return inside it, and a new way out must keep this pairing.
    const bool modal = ui.isScanPanelAlphaValue() != 0;
    const IQZUIController::ModalSession session = modal ? ui.beginScanPanelModalSession() : 0;
    Clock& clock = *Clock::shared();
    bool lying = false;  // a sheet lies in the feeder since `arrived`
    Clock::TimePoint arrived{};
    int result = 0;
    while (result == 0) {
        ui.idleScanPanel();
        if (!mUIController) TurnRunLoop();  // nothing else would wait
        bool decided = false;
        if (watchPaper) {
            // Taking the sheet away restarts the time. With a wait of 5 seconds, a sheet seen at 0
            // and gone at 3 does not count; put back at 4, it starts the scan shortly after 9.
            if (!IsDocumentReady(nullptr)) {
                lying = false;
            } else if (!lying) {
                lying = true;
                arrived = clock.now();
            } else if (clock.now() - arrived > Clock::seconds(waitSeconds)) {
                result = 1;  // the sheet has lain long enough
                decided = true;
            }
        }
        if (!decided) {
            std::uint32_t keys = 0;
            if (mScanner && mScanner->GetStatus("OperationpanelEZKeyStatus", &keys) == 0 && keys != 0) {
                // The low 12 bits mean "go on" and are tested first, so they win over the stop bit
                // 0x8000 if both are set. Other bits decide nothing, and the loop goes on to the
                // panel.
                if ((keys & 0xFFF) != 0)
                    result = 1;
                else if ((keys & 0x8000) != 0)
                    result = 2;
            }
            if (result == 0) {
                const int status = ui.scanPanelStatus();
                if (status == 1 || status == 2)
                    result = status;
                else if ((mScanner && mScanner->AbortState() == 1) || ui.idleProgress())
                    result = 3;
            }
        }
        if (HostCode() == CClientApp::kOwnApplication) PostDeviceEvent(kEventWaiting, false);
    }
    if (modal) ui.endScanPanelModalSession(session);
    return result;
}

// The new controller stays in a local pointer until it is fully set up. If a step fails it is
// destroyed on return, and mUIController keeps what it had.
TW_UINT16 COrvaQZDS::CreateUserInterface() {
    std::unique_ptr<IQZUIController> controller = makeUIController(kUIControllerClassName);
    if (!controller) return SetConditionCode(TWCC_OPERATIONERROR, TWRC_FAILURE);
    DictionaryRef parameters;
    try {
        parameters = Dictionary::make();
    } catch (const std::bad_alloc&) {
        return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    }
    if (!SetupUserInterfaceParameters(parameters)) return SetConditionCode(TWCC_LOWMEMORY, TWRC_FAILURE);
    controller->setupMainUIWithParam(parameters, false);
    mUIController = std::move(controller);
    return TWRC_SUCCESS;
}

// --- alerts -------------------------------------------------------------------------------------


