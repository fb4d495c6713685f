// The alerts of device and source codes. Each code has a message and an
// informative text in the bundle's Localizable strings (a missing key shows
// the key itself); the alert is critical, its first button OK. A host that
// runs in the background gets it as a user notification instead of a
// window. Where nobody can answer (no window, no display, whatever the
// host), every alert answers its last button: the no-page alert, which
// waits for the user to load the feeder, Cancel; and a jam, a double feed
// or an open cover is kept for the application as its TWAIN condition and
// told on the error stream with the sheet it stopped.
//
// No text is ever used as a printf format: the unknown-error message gets
// its one number by substituting the first integer directive ourselves, and
// every other text is shown as it stands, so a stray "%s" in a string or a
// translation is harmless.
#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Base/ClientApp.h"
#include "Halvo/Core/Connection/OrvaQZ.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Platform/Alerts.h"
#include "Platform/Bundle.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

using namespace Kez::Platform;

namespace {

struct SAlertRow {
    std::uint32_t code;
    const char* message;
    const char* informative;
};

const SAlertRow kAlertRows[] = {
    {2, "Memory Error Message", "Memory Error Info"},
    {0x100, "Device Not Found Message", "Device Not Found Info"},
    {0x10000, "Not Ready Message", "Not Ready Info"},
    {0x20000, "Medium Not Present Message", "Medium Not Present Info"},
    {0x30000, "Paper Jam Message", "Paper Jam Info"},
    {0x40000, "Cover Open Message", "Cover Open Info"},
    {0x50000, "Double Feed Detect Message", "Double Feed Detect Info"},
    {0x60000, "Lamp Error Message", "Lamp Error Info"},
    {0x70000, "Hardware Error Message", "Hardware Error Info"},
    {0x80000, "Illegal Request Message", "Illegal Request Info"},
    {0xA0000, "Time out Error Message", "Time out Error Info"},
    {0xB0000, "Command Sequence Error Message", "Command Sequence Error Info"},
    {0xC0000, "System Resource Failure Message", "System Resource Failure Info"},
    {0xD0000, "Skew Detect Message", "Skew Detect Info"},
    {0xF0000, "Unknown DeviceError Message", "Unknown DeviceError Info"},
    {COrvaQZ::kNoPage, "No Page Message", "No Page Info"},
};

// A filter's failure carries this bit over its own code.
constexpr std::uint32_t kFilterErrorBit = 0x8000000;

std::string Localized(const char* key) {
    const std::shared_ptr<Bundle> bundle = Bundle::withIdentifier(kDataSourceIdentifier);
    return bundle ? bundle->localizedString(key, "") : std::string(key);
}

}  // namespace

std::string FormatWithInteger(const std::string& text, std::int64_t value) {
    std::string out;
    bool substituted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // "%d", "%i", "%u", with any 'l' or 'h' between.
        std::size_t j = i + 1;
        while (j < text.size() && (text[j] == 'l' || text[j] == 'h')) ++j;
        if (!substituted && j < text.size() && (text[j] == 'd' || text[j] == 'i' || text[j] == 'u')) {
            out += std::to_string(value);
            substituted = true;
            i = j;
        } else {
            out += text[i];
        }
    }
    return out;
}

const std::uint32_t COrvaQZDS::kAlertTestList[17] = {0x100,   0x40000, 0x50000, 0x30000, 0x20000, 0x60000,
                                                     0x10000, 0x70000, 0xB0000, 0xC0000, 0xA0000, 0x80000,
                                                     0x800000, 0xD0000, 0xF0000, 0x2,     0x8000001};

TW_UINT16 COrvaQZDS::ShowAlert(std::uint32_t code) {
    mConditionCode = TWCC_SUCCESS;
    if (code == 0 || code == COrvaQZ::kBatchEnded) return 0;
    if (code == COrvaQZ::kCancelled) return 3;

    Alert alert;
    alert.style = Alert::Style::Critical;
    const SAlertRow* row = nullptr;
    for (const SAlertRow& r : kAlertRows)
        if (r.code == code) row = &r;
    if (row) {
        alert.message = Localized(row->message);
        alert.informative = Localized(row->informative);
    } else {
        const std::int64_t shown = (code & kFilterErrorBit) ? code & ~kFilterErrorBit : 0;
        alert.message = FormatWithInteger(Localized("Unknown Error Message"), shown);
        alert.informative = Localized("Unknown Error Info");
    }
    alert.buttons = {Localized("OK")};
    if (code == COrvaQZ::kNoPage) alert.buttons.push_back(Localized("Cancel"));

    // The maker's own application brings its alert presenter, registered
    // as kOwnAlertPresenterName; a code outside the table, or a host
    // without one, gets the platform's.
    std::shared_ptr<IAlertPresenter> presenter;
    if (row && CClientApp::sClientApp && CClientApp::sClientApp->GetHostCode() == CClientApp::kOwnApplication)
        presenter = registeredAlertPresenter(kOwnAlertPresenterName);
    if (!presenter) presenter = alertPresenter();
    const bool backgroundOnly = CClientApp::sClientApp && CClientApp::sClientApp->IsBackgroundOnly();
    if (backgroundOnly) alert.presentation = Alert::Presentation::UserNotification;
    bool ok;
    if (!presenter->canAnswer()) {
        // No window and no display, whatever the host: nobody can load the
        // feeder and answer OK, so the alert is told (one line) and answers
        // its Cancel, and a scan is never tried again unchanged. A feeder
        // fault is kept for the application, which has to hear of it.
        alert.returnButton = static_cast<int>(alert.buttons.size()) - 1;
        ok = presenter->present(alert).button == AlertAnswer::kFirstButton;
        KeepUnansweredFault(code);
    } else if (backgroundOnly) {
        ok = presenter->present(alert).button == AlertAnswer::kFirstButton;
    } else {
        UI().setScanPanelWorksWhenModal(false);
        {
            ModalScope modal;
            ok = presenter->present(alert).button == AlertAnswer::kFirstButton;
        }
        UI().setScanPanelWorksWhenModal(true);
    }
    mConditionCode = TWCC_SUCCESS;
    return code == COrvaQZ::kNoPage && ok ? 2 : 3;
}

void COrvaQZDS::KeepUnansweredFault(std::uint32_t code) {
    TW_INT16 condition;
    const char* what;
    switch (code) {
        case COrvaQZ::kPaperJam: condition = TWCC_PAPERJAM, what = "paper jam"; break;
        case COrvaQZ::kDoubleFeed: condition = TWCC_PAPERDOUBLEFEED, what = "double feed"; break;
        case COrvaQZ::kCoverOpen: condition = TWCC_INTERLOCK, what = "cover open"; break;
        default: return;
    }
    mBatch.KeepFault(condition);
    // The sheet under way: the one after those whose images were handed over.
    const std::int32_t perSheet = GetCapUIntValue(mCapPool.get(), CAP_DUPLEXENABLED) != 0 ? 2 : 1;
    std::fprintf(stderr, "[fault] sheet %d: %s, not scanned; the application is told (condition %d)\n",
                 static_cast<int>(mImagesTransferred / perSheet + 1), what, static_cast<int>(condition));
}

// --- continue mode ---------------------------------------------------------------------

int COrvaQZDS::sResultAbortModal = -1;

std::shared_ptr<Timer> COrvaQZDS::installScannerButtonModalTimer() {
    const Clock::TimePoint start = Clock::shared()->now();
    // A key still held from before does not answer the alert.
    WaitForPanelKeyRelease();
    COrvaQZ* scanner = mScanner;
    try {
        auto timer = Timer::make(start + Clock::seconds(0.2), Clock::seconds(0.5),
                                 [scanner](Timer&) { modalAbortCheck(scanner); });
        RunLoop::current().addTimer(timer, modes(RunLoopMode::ModalPanel));
        return timer;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void COrvaQZDS::removeScannerButtonModalTimer(const std::shared_ptr<Timer>& timer) {
    if (timer) timer->invalidate();
}

void COrvaQZDS::modalAbortCheck(COrvaQZ* scanner) {
    std::uint32_t keys = 0;
    if (!scanner || scanner->GetStatus("OperationpanelEZKeyStatus", &keys) != 0) return;
    if (keys == 0 || !isModalRunning()) return;
    sResultAbortModal = (keys & 0x4000) ? 3 : (keys & 0x8000) ? 2 : 1;
    abortModal();
}

TW_UINT16 COrvaQZDS::ShowContinueModeAlert(std::uint32_t code) {
    const char* key = nullptr;
    switch (code) {
        case COrvaQZ::kNoPaper: key = "Medium Not Present Message"; break;
        case COrvaQZ::kPaperJam: key = "Paper Jam Message"; break;
        case COrvaQZ::kCoverOpen: key = "Cover Open Message"; break;
        case COrvaQZ::kDoubleFeed:
        case COrvaQZ::kKeptDoubleFeed: key = "Double Feed Detect Message"; break;
        case COrvaQZ::kSkew: key = "Skew Detect Message"; break;
        default: break;
    }
    const std::string message =
        key ? Localized(key)
            : FormatWithInteger(Localized("Unknown Error Message"), (code & kFilterErrorBit) ? code & ~kFilterErrorBit : 0);

    int answer;
    if (code == COrvaQZ::kKeptDoubleFeed) {
        const std::shared_ptr<Timer> timer = installScannerButtonModalTimer();
        if (mScanner) mScanner->SetDFRLamp(1);
        answer = UI().runModalContinueModeAlert(true, message);
        if (mScanner) mScanner->SetDFRLamp(0);
        if (answer == AlertAnswer::kAborted) {
            answer = sResultAbortModal;
            sResultAbortModal = -1;
        }
        removeScannerButtonModalTimer(timer);
    } else {
        answer = UI().runModalContinueModeAlert(false, message);
    }

    TW_UINT16 result;
    if (answer == 1) {
        mPendingImages = 0;
        result = 2;
    } else if (answer == 3) {
        mScanMode = 6;
        mRequestedImages = mPendingImages = GetCapUIntValue(mCapPool.get(), CAP_DUPLEXENABLED) != 0 ? 2 : 1;
        result = 0;
    } else {
        mPendingImages = 0;
        result = 3;
    }
    if (mScanner) {
        mScanner->SetScannerError(0);
        mScanner->Refresh();
    }
    mConditionCode = TWCC_SUCCESS;
    return result;
}

// --- exchange reminders ------------------------------------------------------------------

void COrvaQZDS::ShowRollerExchangeAlert() {
    if (!mRollerCheckPending || mUIController) return;
    if (!hasUIControllerMaker(kUIControllerClassName)) return;  // no window class: nothing to show them with
    std::uint32_t rollerLimit = 200000, padLimit = 10000;
    bool checkMessages = false;
    if (const DictionaryRef preferences = GetDataSourcePreference()) {
        if (preferences->contains("ExchangeRollerCount"))
            rollerLimit = preferences->get("ExchangeRollerCount").asUInt();
        if (preferences->contains("ExchangePadCount")) padLimit = preferences->get("ExchangePadCount").asUInt();
        checkMessages = preferences->get("CheckErrorMessage").asBool();
    }
    ScannerInfo info{};
    std::uint32_t counts[3] = {};
    if (mScanner && mScanner->GetStatus("ScannerInfo", &info) == 0 && mScanner->GetStatus("ServiceData", counts) == 0) {
        const bool backgroundOnly = CClientApp::sClientApp && CClientApp::sClientApp->IsBackgroundOnly();
        // The window (and its toolkit) only for a reminder that is due.
        std::unique_ptr<IQZUIController> controller;
        if (counts[1] >= rollerLimit || counts[2] >= padLimit) controller = makeUIController(kUIControllerClassName);
        if (controller && counts[1] >= rollerLimit) controller->runModalRollerExchangeAlert(Value(0), false, backgroundOnly);
        if (controller && counts[2] >= padLimit) controller->runModalRollerExchangeAlert(Value(0), true, backgroundOnly);
    }
    mRollerCheckPending = 0;
    if (checkMessages)
        for (const std::uint32_t code : kAlertTestList) ShowAlert(code);
}
