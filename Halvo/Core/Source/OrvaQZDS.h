// The Halvo data source: the model's capabilities on top of the general
// ones, the rules that tie them together when a host sets one, the paper
// lists and the check that clears a favourite's name once the settings no
// longer match it.
//
// The model table replaces general rows of the same id; the model's TWAIN
// ids are appended to CAP_SUPPORTEDCAPS (its own ids, 0x8000 and up, are
// never listed). With QZCAP_WINDOW at -1 the capabilities that have a
// back-side twin address the twin; with 0 a tone setting goes to both sides.
// Lengths are in 1/1200 inch, resolutions in dots per inch.
//
// A transfer-ready request from the window (or from the source itself when
// it has no window) carries a scan mode; a prescan never reaches the host,
// every other request does, through the network scanner's own callback entry
// when the source was opened for one.
//
// The paper list "QZPaperSize" is read from this source's own bundle, found
// by its identifier, each time the capabilities are set up; the user's
// custom papers and gamma sets come from the preference file at the same
// time. All of it runs on the host's main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Connection/ScanParam.h"
#include "Platform/Value.h"

namespace Kez::Platform {
class Timer;
}
class COrvaQZ;

// The Manufacturer by which a network scanner's wrapper source marks the
// identity it opens this source with (a 32-character length-byte string).
inline constexpr char kNetworkIdentityMarker[] = "7C2E94B1D05A3F68E1B7C4290D8A56F3";
// The application's notice that it is about to end; the source closes.
inline constexpr const char* kApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";
// mDeviceEvent: nothing to report, and waiting for the user at the scan panel.
inline constexpr std::uint32_t kDeviceEventIdle = 0x8001;
inline constexpr std::uint32_t kDeviceEventWaiting = 0x8004;

// The keys of a transfer-ready request.
inline constexpr const char* kScanModeKey = "scanModeParam.xferReady.qzds";
inline constexpr const char* kPendingImageCountKey = "pendingImageCount.xferReady.qzds";

// The network-scanner record: the tag at offset 4 and the callback entry at
// offset 56, a function with the source manager entry's signature.
inline constexpr std::uint32_t kNetworkRecordTag = 0x4E74776B;  // 'Ntwk'
inline constexpr std::size_t kNetworkRecordTagAt = 4;
inline constexpr std::size_t kNetworkRecordEntryAt = 56;

// The model's capability table and handler table.
extern const SMakeCapDesc sQZDSCapDesc[];
extern const std::uint32_t _QZDSCAPDESC_COUNT;
extern const SCapHandlerRow sQZDSCapHandlers[];
extern const std::uint32_t sQZDSCapHandlersCount;

// A capability the settings window resets: all on Reset, the simple ones
// when it prepares a simple scan.
struct SUIRelatedCap {
    TW_UINT16 id;
    TW_UINT16 simple;
};
extern const SUIRelatedCap sUIRelatedCaps[];
extern const std::uint32_t sUIRelatedCapsCount;

// `text` with its first integer directive ("%d", "%i", "%u", with any
// length letters) replaced by `value` and "%%" by "%"; every other '%' is
// kept as it is. Alert texts are never handed to printf.
std::string FormatWithInteger(const std::string& text, std::int64_t value);

class COrvaQZDS : public CDataSource {
public:
    COrvaQZDS();
    ~COrvaQZDS() override;

    CapHandler GetCapHandler(TW_UINT16 id) override;

    // ----- the session (OrvaQZDSSession.cpp)
    // OPENDS: the network record when the identity carries the marker,
    // then the base's open; the settings snapshot on success.
    TW_UINT16 OpenDS(TW_IDENTITY* origin, TW_MEMREF data) override;
    // CLOSEDS in any state: a batch under way is stopped first.
    TW_UINT16 CloseDS(TW_IDENTITY* origin, TW_MEMREF data) override;
    // ENABLEDS: in state open only (the capture host's repeated ENABLEDS
    // with its window up excepted, answered at once); duplex for skip-blank
    // with the window, the roller reminder, the favourite check.
    TW_UINT16 EnableDS(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 EnableDSUIOnly(TW_IDENTITY* origin, TW_MEMREF data) override;
    // DISABLEDS, then a fresh settings snapshot.
    TW_UINT16 DisableDS(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 HandleApplicationWillTerminateNotification(const Kez::Platform::Value& object);
    // The window dropped its preview: the kept page and the session are reset.
    TW_UINT16 HandleDestroyImageRequestNotification(const Kez::Platform::Value& object);

    // ----- the page loop (OrvaQZDSPageLoop.cpp)
    // MSG_ENDXFER: Count the images still to come (-1 unknown, 0 the end);
    // 3 for the maker's own application after a cancel.
    TW_UINT16 PendingEndXfers(TW_IDENTITY* origin, TW_MEMREF data) override;
    // MSG_RESET: a waiting transfer-ready timer is cancelled, the scan
    // aborted and recovered; state 2.
    TW_UINT16 ResetPendingXfers(TW_IDENTITY* origin, TW_MEMREF data) override;
    // DAT_DEVICEEVENT: the record cleared but for Event, mDeviceEvent.
    TW_UINT16 GetDeviceEvent(TW_IDENTITY* origin, TW_MEMREF data) override;
    // The capability triplets, CAP_DEVICEEVENT answered here (the rest by
    // the pool): the device events the application wants called back, an
    // array of event codes, empty until it sets them.
    TW_UINT16 GetCapability(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 GetCurrentCapability(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 GetDefaultCapability(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 ResetCapability(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 SetCapability(TW_IDENTITY* origin, TW_MEMREF data) override;
    TW_UINT16 QuerySupportCapability(TW_IDENTITY* origin, TW_MEMREF data) override;
    // ICAP_UNITS as resolutions answer in it (pixels per centimetre in
    // centimetres, else dots per inch); the pool keeps dots per inch.
    TW_UINT16 ResolutionUnit() const;
    // Resolutions answered in the application's unit.
    void InApplicationUnits(TW_UINT16 id, TW_UINT16 conType, TW_HANDLE handle) override;
    // MSG_SET of a resolution capability: a value in the application's
    // unit sets the listed resolution it names.
    TW_UINT16 SetInDotsPerInch(TW_IDENTITY* origin, TW_CAPABILITY* cap);
    // DAT_PASSTHRU: the service commands (OrvaQZDSPassThru.cpp).
    TW_UINT16 PassThru(TW_IDENTITY* origin, TW_MEMREF data) override;
    // The one-shot transfer-ready timer's call: a transfer-ready request
    // without an object.
    static void PerformXferReadyNotification(Kez::Platform::Timer& timer, void* info);
    // Set by the loadable module: makes the host's event loop fire the
    // source's timers on its thread while no window's toolkit does (the
    // transfer-ready timer of a headless batch). None in process: the
    // caller turns the run loop itself.
    static void (*sServeTimersInHostLoop)();
    // Steps of a transfer-ready request with skip-blank or continue mode:
    // pages prepared until one is to be handed over (0). A batch that ended
    // before: state 2 and 3, no callback (0 for the bridge host, which is
    // called back all the same); else the continue alert's stop (3).
    TW_UINT16 SkipBlankBeforeCallback(bool continueMode);
    TW_UINT16 HandleCapFrames(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                              TW_UINT16* handled) override;
    TW_UINT16 HandlePixelType(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                              TW_UINT16* handled) override;
    TW_UINT16 HandleBitDepth(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                             TW_UINT16* handled) override;
    // The base's pool plus the model's capabilities, the record hooks, the
    // supported list, the unit-dependent default paper, identity curves, the
    // paper lists and the gamma sets. False when the base fails, memory runs
    // out, or CAP_SUPPORTEDCAPS or QZCAP_PAPERSIZE is missing.
    bool SetupCapabilities() override;
    // Adds "ScannerObject", "SupportedPapers" and "UserGammaDatas".
    bool SetupUserInterfaceParameters(const Kez::Platform::DictionaryRef& parameters) override;
    // The images still to come: what CAP_XFERCOUNT leaves, else -1 while a
    // transfer or an image is pending, else whether the feeder or the
    // connection's continuous scan has more (-1) or not (0), else the
    // base's count (OrvaQZDSScan.cpp).
    TW_INT32 GetPendingDocumentCount() override;
    // The image information of the next page (OrvaQZDSXfer.cpp): the page
    // is scanned first when its size, orientation, colour or resolution is
    // found on it; the page's own size in the scan modes that scanned it
    // before; folio and a quarter turn change the frame's size. A failure
    // ends the batch.
    TW_UINT16 GetImageInfo(TW_IDENTITY* origin, TW_MEMREF data) override;
    // A transfer-ready request: the scan mode and counts it carries, a
    // prescan handled without calling the host; then the window's progress
    // is suspended and the host called back (every other message goes
    // straight to the host).
    TW_UINT16 InvokeCallback(TW_CALLBACK* callback, const Kez::Platform::Value& object) override;
    // 0xFFFF (not held) for QZCAP_TEXTORIENTATION with the partner host;
    // the back-side twin while QZCAP_WINDOW is -1; else the id.
    TW_UINT16 CapID(TW_UINT16 id) override;

    TW_UINT16 HandleFeederEnabled(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    // CAP_FEEDERLOADED (read-only), MSG_GET: TRUE during a batch (sheets
    // are pending), else the scanner's document-ready status.
    TW_UINT16 HandleFeederLoaded(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleResolution(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleThreshold(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleDocumentSize(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleToneSettings(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleSupportedSize(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleScanArea(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleXferCount(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleDuplexEnabled(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleAutoFeed(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability, TW_UINT16* handled);
    TW_UINT16 HandleAutomaticDeskew(TW_UINT16 msg, TW_CAPABILITY* cap, CCapability* capability,
                                    TW_UINT16* handled);

    // Clears QZCAP_FAVORITENAME when the settings no longer equal the named
    // favourite (or, for the full-automatic marker, the snapshot in
    // mSavedSettings); without the window only the marker is checked. With
    // the window a prescan mode of -1 becomes 0.
    void CheckCapabilities(bool showWindow);
    // The prescan of a prescan request (scan modes 1 and 2; any other mode
    // answers condition 11): the page read whole and handed to the window
    // as TIFF data with {resolution, positioning}, a black-and-white setting
    // scanned as gray in mode 2 and put back afterwards (OrvaQZDSXfer.cpp).
    TW_UINT16 Prescan();

    // ----- the scanner (OrvaQZDSScan.cpp)
    // Finds the scanner (the network record's, else the first USB list of
    // the bundle's ids), opens it and reads its limits into the physical
    // sizes; false when there is none or it fails (a connection made stays
    // for TerminateScanner).
    bool SetupScanner() override;
    // Ends the connection (waiting at most 10 s for the panel key to be
    // let go); true when its session closed cleanly or there was none.
    bool TerminateScanner() override;
    // The scan area: with the image information and a detected page, its
    // size; with the geometry steps, the frame within the paper; else the
    // frame widened by the margin within the path, never below 76800 / dpi.
    void GetScanSize(tagKSize* size, bool forImageInfo) override;
    // One page ready: 0; 2 go on from the manual-feed panel (call again);
    // 3 the user stopped; else an alert's answer.
    TW_UINT16 PrepareScan() override;
    TW_UINT16 ReadImage(void* buffer, TW_UINT32 bytesPerRow, TW_UINT32* rows) override;
    TW_UINT16 FinishScan() override;
    void RecoverScan() override;
    // The connection's next page with the idle handler every 0.3 s; 2 when
    // no timer could be made.
    std::uint32_t ScanPage(SQZScanParam* param);
    // The next page and whether it is blank; a failed or blank page is
    // dropped unless it is a kept double feed.
    std::uint32_t IsBlankPage(std::uint8_t* blank, SQZScanParam* out);
    // Prepares pages until one is not blank (0), or the batch ends.
    std::uint32_t PerformSkipBlankPages(std::uint8_t* blank);
    // Whether the feeder holds a sheet; `status` the query's code.
    bool IsDocumentReady(std::uint32_t* status);
    // Filters the held page again with the current settings.
    std::uint32_t ApplyFinalImageFilter();
    // The filter dictionary ApplyFinalImageFilter sends, for a page of
    // colour mode `pageColour` (ICAP_PIXELTYPE's values).
    Kez::Platform::DictionaryRef FinalFilterSettings(std::uint32_t pageColour);
    // Keeps the window alive while the connection works: the scan panel's
    // stop and the progress window's Cancel abort the scan.
    virtual void Idle();
    // Waits at the scan panel: 1 go on, 2 stop, 3 abort.
    int WaitForUserAction(bool watchPaper);
    // The window controller without showing the window: 0, or 1 with
    // condition 5 (no window class) or 2.
    TW_UINT16 CreateUserInterface();
    // The alert of a device or source code (OrvaQZDSAlerts.cpp): 0 for no
    // error and the batch's normal end, 2 for OK at the no-page alert (scan
    // again), else 3; the condition is cleared. The maker's own application
    // (host code 10) may register a presenter of its own under
    // kOwnAlertPresenterName (Platform/Alerts.h), used for the table's codes.
    TW_UINT16 ShowAlert(std::uint32_t code);
    // A feeder fault's alert that nobody answered: its condition kept for
    // the application (mBatch), and the sheet it stopped told.
    void KeepUnansweredFault(std::uint32_t code);
    static constexpr const char* kOwnAlertPresenterName = "ZuAlert";
    // The codes whose alerts the roller check shows when the preferences ask
    // for all of them, in order.
    static const std::uint32_t kAlertTestList[17];
    // After a feeding error in continue mode: 2 go on with the next sheet,
    // 0 keep a double-fed sheet (both its images are handed over), 3 stop.
    // While a kept double feed's alert is up the scanner's panel keys answer
    // it: bit 0x4000 keeps the sheet, 0x8000 stops, any other goes on.
    TW_UINT16 ShowContinueModeAlert(std::uint32_t code);
    // At enable time, once per OPENDS and only before the window exists:
    // the roller and pad exchange reminders when the scanner's counts
    // reached the preference file's thresholds ("ExchangeRollerCount",
    // 200000; "ExchangePadCount", 10000), through a controller used and
    // released; with "CheckErrorMessage" every alert of kAlertTestList.
    void ShowRollerExchangeAlert();
    // The panel-key timer of that alert, in the modal-panel mode: first 0.2 s
    // after it is installed (once a key held from before is let go), then
    // every 0.5 s. Null when it cannot be made.
    std::shared_ptr<Kez::Platform::Timer> installScannerButtonModalTimer();
    static void removeScannerButtonModalTimer(const std::shared_ptr<Kez::Platform::Timer>& timer);
    // The timer's check: a pressed key ends the modal alert with its answer.
    static void modalAbortCheck(COrvaQZ* scanner);
    // The answer a panel key chose (1 go on, 2 stop, 3 keep); -1 when none.
    static int sResultAbortModal;
    // The callback entry of a network-scanner record tagged 'Ntwk'; null
    // without one.
    DSMENTRYPROC NetworkCallbackEntry() const;
    // The paper QZCAP_PAPERSIZE names: a model paper by id, a custom paper
    // by name (an unknown name falls back to the default paper and resets
    // the frame), else the physical size.
    void GetCurrentPaperSize(tagKSize* size);

    // The pool's record hooks (CapDataRecord.h).
    static CapData FlattenCapabilities(CCapPool& pool, int* version);
    static void UnflattenCapabilities(CCapPool& pool, const CapData& data, int version);

    // Members added to the base's, in this order.
    COrvaQZ* mScanner = nullptr;  // the scanner connection, owned; null until the scanner is set up
    std::int32_t mPendingImages = 0;
    std::int32_t mRequestedImages = 0;
    std::uint8_t mRollerCheckPending = 0;
    std::uint32_t mScanMode = 0;
    std::shared_ptr<Kez::Platform::Timer> mXferReadyTimer;
    // "OriginalPapers" and "CustomPapers", and the user's gamma sets: what
    // the window gets as "SupportedPapers" and "UserGammaDatas".
    Kez::Platform::DictionaryRef mSupportedPapers;
    Kez::Platform::ArrayRef mUserGammaDatas;
    float mDetectedWidth = 0;  // the last page's detected size
    float mDetectedLength = 0;
    std::uint32_t mDeviceEvent = 0x8001;
    CapData mSavedSettings;  // the record taken after OPENDS and each DISABLEDS
    std::unique_ptr<std::array<std::uint8_t, 64>> mNetworkRecord;

private:
    // The application's end and the window's preview drop, routed.
    bool AddModelNotificationHandlers();
    // Cancels the transfer-ready timer, if any.
    void StopXferReadyTimer();
    // Stops the connection's batch and waits for its threads.
    void StopBatch();
    // The batch is over: the window, progress window and scan panel go, the
    // window's close request is withdrawn and the source is enabled again.
    void EndBatchUI();
    // The continue-mode alert for `code` inside the page loop: the answer;
    // `goOn` when it was 2 (the connection's scan restarted); 3 turns a kept
    // double feed into a double feed.
    std::uint32_t AnswerContinueMode(std::uint32_t& code, bool* goOn);
    // MSG_ENDXFER's steps, in this order, over what one MSG_ENDXFER knows
    // (OrvaQZDSPageLoop.cpp): the next image found by the simple route (the
    // base's count, the connection's error shown) or by the look-ahead route
    // (blank pages dropped, continue mode asked, the next sheet scanned);
    // the scan released when no image is left; then either the next image is
    // handed over or the batch ends.
    struct EndXferRun;
    TW_UINT16 SimpleRoute(EndXferRun& run, TW_IDENTITY* origin, TW_MEMREF data);
    void LookAheadRoute(EndXferRun& run);
    // The look-ahead's failure, 0 when the next image is ready or none is
    // wanted.
    std::uint32_t LookAhead(EndXferRun& run);
    std::uint32_t RequestNextImage(EndXferRun& run);
    void ReleaseScan(EndXferRun& run);
    // Whether another image follows: the batch's way, the counts and, in
    // manual feed, the wait for the next sheet decide.
    bool MoreImages(EndXferRun& run);
    bool WaitForNextSheet(EndXferRun& run);
    TW_UINT16 HandOverNextImage(EndXferRun& run, TW_MEMREF data);
    TW_UINT16 EndTheBatch(EndXferRun& run, TW_MEMREF data);
    // Sets the scan frame (x, y, width, length).
    void SetFrame(float x, float y, float width, float length);
    // Whether the connection's scan goes on by itself to the next sheet.
    bool ScanContinues(bool feedAll) const;
    // Asks for the panel key every 0.1 s, the run loop turning, until it is
    // let go or 10 s have passed.
    void WaitForPanelKeyRelease();
    // Sets mDeviceEvent to `event` (for its time unless `keep`) and posts
    // "DeviceEventNotification" when the host wants to hear of it: host
    // code 10 always, another application when it set CAP_DEVICEEVENT to
    // include the event.
    void PostDeviceEvent(std::uint32_t event, bool keep);
    bool DeviceEventWanted(std::uint32_t event) const;
    // CAP_DEVICEEVENT for message `msg`: TWRC_SUCCESS, or a refusal.
    TW_UINT16 DeviceEventCapability(TW_UINT16 msg, TW_MEMREF data);
    std::vector<TW_UINT16> mWantedDeviceEvents;
    bool LoadPaperLists();
    // After a pixel type or bit depth set in state open: automatic colour off.
    TW_UINT16 EndAutomaticColour(TW_UINT16 msg, TW_UINT16 code);
    // The application set ICAP_PIXELTYPE or ICAP_BITDEPTH in this session.
    bool mApplicationChoseColour = false;
    // After a refused DAT_IMAGEINFO ended the batch (mBatch), the
    // application's MSG_ENDXFER or MSG_RESET answers Count 0 instead of a
    // sequence error; false when none is owed.
    bool AnswerEndAfterRefusedImageInfo(TW_MEMREF data);
};
