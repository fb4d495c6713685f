// The scan, prescan, scan-complete, continue, cancel and reset actions,
// the full-automatic preset, discarding the preview, the alerts and help.
//
// The scan actions tell the data source what to do by posting
// "XferReadyNotification" with the scan mode (0 scan, 1 prescan, 2 scan in
// the prescan state, 3 scan complete, 4 continue) and, for 3 and 4, the
// number of images each sheet gives. The data source handles the post
// before it returns, so a prescan can set its capabilities, post, and put
// them back.
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/PreviewFrame.h"

#include <spawn.h>
#include <sys/wait.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Kez/QuietThread.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/Drawing.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/QZUIUtility.h"
#include "Platform/Notifications.h"
#include "Platform/Preferences.h"
#include "Kez/KezPaths.h"
#include "Platform/RunLoop.h"
#include "Halvo/UI/Model/PlatformNames.h"

extern char** environ;

namespace HalvoUI {

namespace {

constexpr const char* kModeKey = "scanModeParam.xferReady.qzds";
constexpr const char* kPendingKey = "pendingImageCount.xferReady.qzds";

enum ScanMode { kScan = 0, kPrescan = 1, kScanInPrescanState = 2, kScanComplete = 3, kContinue = 4 };

// The capabilities a prescan changes, in the order they are remembered.
constexpr std::array<TW_UINT16, 11> kPrescanCaps = {
    QZCAP_PRESCAN,     QZCAP_CONTINUEMODE,     ICAP_XRESOLUTION,        ICAP_YRESOLUTION,
    CAP_AUTOFEED,      CAP_XFERCOUNT,          QZCAP_MARGIN,            QZCAP_SKIPBLANKPAGE,
    QZCAP_DOUBLEFEEDLENGTH, QZCAP_DOUBLEFEEDULTRASONIC, QZCAP_AUTORESOLUTION,
};

// The text of a number or string, as a format's one argument shows it.
std::string DescribeValue(const Value& value) {
    if (const std::string* s = value.string()) return *s;
    if (value.isNumber()) return std::to_string(value.asInt64());
    return {};
}

}  // namespace

// ----------------------------------------------------------------- scan actions

// Posts the scan request; scan complete and continue also say how many
// images each sheet gives.
static void PostXferReady(CCapPool* settings, int mode) {
    auto param = Dictionary::make({{kModeKey, Value(mode)}});
    if (mode == kScanComplete || mode == kContinue) {
        const bool duplex = settings && GetCapUIntValue(settings, CAP_DUPLEXENABLED) != 0;
        param->set(kPendingKey, Value(duplex ? 2 : 1));
    }
    NotificationCenter::defaultCenter().post("XferReadyNotification", Value(param));
}

void QZUIController::performScan(UIObject*) {
    trace("performScan:");
    if (isSimpleMode()) {
        resetSettingsForSimpleScan();
    } else if (hasScanImage()) {
        performContinueScan(nullptr);
        return;
    }
    refrectScanAreaControls();
    decideScanArea(false);
    int mode = kScan;
    if (mSettings && GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1) {
        mode = kScanInPrescanState;
    } else {
        saveMainUISettings();
    }
    if (o.mWindow) FWindow::setShieldWindow(o.mWindow, true);
    PostXferReady(mSettings, mode);
}

void QZUIController::performPrescan(UIObject*) {
    trace("performPrescan:");
    if (!mSettings) return;
    std::array<std::int32_t, kPrescanCaps.size()> kept{};
    for (std::size_t i = 0; i < kPrescanCaps.size(); ++i) kept[i] = GetCapSIntValue(mSettings, kPrescanCaps[i]);
    decideScanArea(true);
    SetCapSIntValue(mSettings, QZCAP_PRESCAN, 1);
    SetCapSIntValue(mSettings, QZCAP_CONTINUEMODE, 0);
    SetCapSIntValue(mSettings, ICAP_XRESOLUTION, 100);
    SetCapSIntValue(mSettings, ICAP_YRESOLUTION, 100);
    SetCapSIntValue(mSettings, QZCAP_AUTORESOLUTION, 0);
    SetCapSIntValue(mSettings, CAP_XFERCOUNT, 1);
    SetCapSIntValue(mSettings, CAP_AUTOFEED, 0);
    SetCapSIntValue(mSettings, QZCAP_MARGIN, 0);
    SetCapSIntValue(mSettings, QZCAP_SKIPBLANKPAGE, 0);
    SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDLENGTH, 0);
    SetCapSIntValue(mSettings, QZCAP_DOUBLEFEEDULTRASONIC, 0);
    PostXferReady(mSettings, kPrescan);
    for (std::size_t i = 0; i < kPrescanCaps.size(); ++i) SetCapSIntValue(mSettings, kPrescanCaps[i], kept[i]);
    syncAll();
}

void QZUIController::performScanComplete(UIObject*) {
    trace("performScanComplete:");
    refrectScanAreaControls();
    decideScanArea(false);
    saveMainUISettings();
    if (!mIsSetupSequence || hasScanImage()) {
        if (o.mWindow) FWindow::setShieldWindow(o.mWindow, true);
        if (mIsSetupSequence) {
            setShield(false);
            if (o.mWindow) o.mWindow->orderOut();
        }
        if (mSettings) SetCapSIntValue(mSettings, QZCAP_PRESCAN, -1);
        PostXferReady(mSettings, kScanComplete);
        return;
    }
    // Setting up only, nothing scanned: the settings are done. Closing the
    // window asks for a close of its own; that request is withdrawn, since
    // the source is told it may close instead.
    closeMainWindow();
    RunLoop::main().cancelPerforms(this, "postCloseRequestNotification:");
    NotificationCenter::defaultCenter().post("CloseDSOkayNotification", Value(Dictionary::make()));
}

void QZUIController::performContinueScan(UIObject*) {
    trace("performContinueScan:");
    if (mSettings) SetCapSIntValue(mSettings, QZCAP_PRESCAN, -1);
    if (isSimpleMode()) resetSettingsForSimpleScan();
    refrectScanAreaControls();
    decideScanArea(false);
    saveMainUISettings();
    if (mIsSetupSequence) {
        setShield(false);
        if (o.mWindow) o.mWindow->orderOut();
    }
    PostXferReady(mSettings, kContinue);
}

void QZUIController::performCancel(UIObject*) {
    trace("performCancel:");
    if (mIsSetupSequence) {
        closeMainWindow();
        return;
    }
    if (isSimpleMode() && mSettings) {
        for (TW_UINT16 id : {ICAP_BRIGHTNESS, QZCAP_BACKBRIGHTNESS, QZCAP_PRAMIXBRIGHTNESS, ICAP_CONTRAST,
                             QZCAP_BACKCONTRAST, QZCAP_PRAMIXCONTRAST}) {
            ResetCapValue(mSettings, id);
        }
    }
    destroyPreviewImage();
    syncAll();
}

// Closes the settings window as its close button does: its close handler
// forgets it and asks the source to close.
void QZUIController::closeMainWindow() {
    std::shared_ptr<FWindow> window = o.mWindow;
    if (!window) return;
    window->setWillCloseHandler([this](FWindow& w) { windowWillClose(w); });
    window->close();
}

void QZUIController::syncAll() {
    syncBasicSettingUI();
    syncAreaSelectionUI();
    syncImageEnhanceUI();
    syncToneSettingUI();
    syncExtraSettingUI();
    syncPrescanUI();
    syncPreferencePalette();
}

// Every setting of the window back to its default, the scan frame the
// whole physical page, and no preview.
void QZUIController::resetAllSettings() {
    if (mSettings) {
        for (std::uint32_t i = 0; i < sUIRelatedCapsCount; ++i) ResetCapValue(mSettings, sUIRelatedCaps[i].id);
        SetCapFloatValue(mSettings, QZCAP_FRAMEWIDTH, GetCapFloatValue(mSettings, ICAP_PHYSICALWIDTH));
        SetCapFloatValue(mSettings, QZCAP_FRAMELENGTH, GetCapFloatValue(mSettings, ICAP_PHYSICALHEIGHT));
    }
    setScanImage(Value(), nullptr);
}

void QZUIController::performReset(UIObject*) {
    trace("performReset:");
    mActiveGammaChannel = 0;
    resetAllSettings();
    if (isSimpleMode()) useSimpleModeColour();
    initBasicSettingUI();
    initAreaSelectionUI();
    initImageEnhanceUI();
    initToneSettingUI();
    initExtraSettingUI();
    initPrescanUI();
    updateFavoriteControls();
}

void QZUIController::performFullAutoSetting() {
    trace("performFullAutoSetting");
    resetAllSettings();
    if (!mSettings) return;
    static constexpr struct {
        TW_UINT16 id;
        std::int32_t value;
    } kPreset[] = {
        {ICAP_PIXELTYPE, 2},  {QZCAP_AUTOCOLORMODE, 1},   {QZCAP_PAPERSIZE, -2},
        {QZCAP_AUTOSIZE, 1},  {CAP_DUPLEXENABLED, 1},     {QZCAP_SKIPBLANKPAGE, 1},
        {QZCAP_AUTORESOLUTION, 1}, {QZCAP_DESKEW, 1},     {QZCAP_TEXTORIENTATION, 1},
        {QZCAP_DOUBLEFEEDULTRASONIC, 1},
    };
    for (const auto& [id, value] : kPreset) SetCapSIntValue(mSettings, id, value);
}

void QZUIController::destroyPreviewImage() {
    trace("destroyPreviewImage");
    NotificationCenter::defaultCenter().post("DestroyImageRequestNotification", Value());
    resetScanArea();
    decideScanArea(true);
    setScanImage(Value(), nullptr);
    setPreviewFrameZoom(1.0);
    resetScanArea();
}

void QZUIController::bringToFront(const std::shared_ptr<FWindow>& window) {
    if (window) window->setLevel(kUtilityWindowLevel);
}

void QZUIController::centreOverSettingsWindow(const std::shared_ptr<FWindow>& window) {
    if (!window) return;
    if (o.mWindow && o.mWindow->isVisible() && o.mWindow != window) {
        window->setFrame(CentredOn(window->frame(), o.mWindow->frame()));
    } else {
        window->center();
    }
}

// ----------------------------------------------------------------- alerts

// Runs one of the alerts with a suppression check box (1001): a stored
// YES under `key` answers 1 at once; ending with 1 and the box on stores it.
int QZUIController::runSuppressibleAlert(const std::shared_ptr<FWindow>& alert, const char* key,
                                         const std::function<void(View&)>& prepare) {
    PreferenceFile prefs = PreferenceFile::read(preferencePath());
    if (prefs.dictionary && prefs.dictionary->get(key).asBool()) return 1;
    if (!alert) return 1;
    View* content = alert->contentView().get();
    if (auto icon = std::dynamic_pointer_cast<ImageView>(content->viewWithTag(1000))) {
        icon->setImage(createAlertIcon({64, 64}, true));
    }
    if (prepare) prepare(*content);
    centreOverSettingsWindow(alert);
    // It opens with the keyboard on the answer Return gives (the mode
    // question's Cancel), never on the check box, which a Space would tick.
    if (std::shared_ptr<Button> answer = alert->returnButton()) alert->makeFirstResponder(answer);
    const int result = Application::shared().runModalForWindow(alert);
    if (result != 1) return result;
    if (GetItemIntValue(content, 1001) != 0) {
        PreferenceFile again = PreferenceFile::read(preferencePath());
        if (DictionaryRef dict = again.writable()) {
            dict->set(key, true);
            again.write();
        }
    }
    return 1;
}

int QZUIController::runModalResetSettingsAlert() {
    trace("runModalResetSettingsAlert");
    return runSuppressibleAlert(o.mResetSettingsAlert, "ResetMessageNotDisplayed", nullptr);
}

int QZUIController::runModalRollerExchangeAlert(const Value& value, bool isPad, bool isBOA) {
    trace("runModalRollerExchangeAlert");
    const std::shared_ptr<FWindow>& alert = isPad ? o.mPadExchangeAlert : o.mRollerExchangeAlert;
    const char* key = isPad ? "PadExchangeMessageNotDisplayed" : "RollerExchangeMessageNotDisplayed";
    if (!isBOA) {
        return runSuppressibleAlert(alert, key, [&value](View& content) {
            if (value.isNull()) return;
            const std::string format = GetItemString(&content, 1002).value_or("");
            SetItemString(&content, 1002, FormatWithObject(format, DescribeValue(value)));
        });
    }
    // A host without a user interface of its own: the platform's user
    // notification, with the window's texts.
    {
        PreferenceFile prefs = PreferenceFile::read(preferencePath());
        if (prefs.dictionary && prefs.dictionary->get(key).asBool()) return 1;
    }
    if (!alert) return 1;
    View* content = alert->contentView().get();
    Kez::Platform::Alert note;
    note.style = Kez::Platform::Alert::Style::Critical;
    note.presentation = Kez::Platform::Alert::Presentation::UserNotification;
    note.message = GetItemString(content, 1002).value_or("");
    note.buttons = {GetItemString(content, 1).value_or("OK")};
    note.showsSuppression = true;
    note.suppressionText = GetItemString(content, 1001).value_or("");
    const Kez::Platform::AlertAnswer answer = Kez::Platform::alertPresenter()->present(note);
    if (answer.button == Kez::Platform::AlertAnswer::kFirstButton && answer.suppressed) {
        PreferenceFile prefs = PreferenceFile::read(preferencePath());
        if (DictionaryRef dict = prefs.writable()) {
            dict->set(key, true);
            prefs.write();
        }
    }
    return 1;
}

int QZUIController::runModalContinueModeAlert(bool doubleFeed, const std::string& message) {
    trace("runModalContinueModeAlert");
    const std::shared_ptr<FWindow> alert = doubleFeed ? o.mDoubleFeedErrorAlert : o.mContinueModeAlert;
    if (!alert) return kRunAborted;
    setScanPanelEnabled(false);
    SetItemString(alert->contentView().get(), 2001, message);
    centreOverSettingsWindow(alert);
    // Above the modal panel level once the modal run has begun.
    std::weak_ptr<FWindow> weak = alert;
    RunLoop::main().performAfter(Kez::Platform::Clock::Duration::zero(), this,
                                 Kez::Platform::modes(RunLoopMode::ModalPanel),
                                 [this, weak] { bringToFront(weak.lock()); }, "bringToFront:");
    int result;
    if (doubleFeed) {
        result = runDoubleFeedAlert(alert);
    } else {
        result = Application::shared().runModalForWindow(alert);
    }
    RunLoop::main().cancelPerforms(this, "bringToFront:");
    alert->setLevel(kModalPanelWindowLevel);
    setScanPanelEnabled(true);
    return result;
}

}  // namespace HalvoUI

namespace HalvoUI {

namespace {
constexpr const char* kAlertIconPrefix = "alert-icon:";
}

std::string QZUIController::createAlertIcon(Size size, bool badgeAppIcon) const {
    char name[96];
    std::snprintf(name, sizeof name, "%s%gx%g%s", kAlertIconPrefix, size.width, size.height,
                  badgeAppIcon ? ":badged" : "");
    return name;
}

bool DrawAlertIcon(const std::string& name, const Rect& bounds, DrawingContext& context) {
    if (name.rfind(kAlertIconPrefix, 0) != 0) return false;
    context.drawImage(kCautionIconName, bounds, false);
    if (name.size() >= 7 && name.compare(name.size() - 7, 7, ":badged") == 0) {
        // The lower-right quarter, in bottom-left coordinates.
        context.drawImage(kApplicationIconName,
                          {bounds.x + bounds.width / 2, bounds.y, bounds.width / 2, bounds.height / 2}, false);
    }
    return true;
}

// The double-feed alert and its thumbnail worker. The worker copies the
// kept page while the alert runs; they share one lock and a flag word
// (bit 0: the worker is busy, bit 31: stop). Bit 0 is set before the
// thread starts, so the alert cannot miss a worker that has not begun; the
// alert, once ended, sets bit 31 and waits on the condition until the
// worker has cleared the word. The worker's picture and the indicator
// change on the main thread.
namespace {

constexpr std::uint32_t kThumbnailBusy = 1u;
constexpr std::uint32_t kThumbnailCancel = 1u << 31;
constexpr const char* kShowThumbnailSelector = "showThumbnailImage:";

struct ThumbnailFlags {
    std::mutex lock;
    std::condition_variable cleared;
    std::uint32_t word = 0;
};

}  // namespace

int QZUIController::runDoubleFeedAlert(const std::shared_ptr<FWindow>& alert) {
    View* content = alert->contentView().get();
    auto picture = std::dynamic_pointer_cast<ImageView>(content->viewWithTag(2000));
    // What the worker needs from the pool, read here on the main thread.
    const bool prescanState = mSettings && GetCapSIntValue(mSettings, QZCAP_PRESCAN) == 1;
    const DictionaryRef filterParam = prescanState ? currentImageFilterParam() : nullptr;
    const int resolution = mSettings ? static_cast<int>(GetCapUIntValue(mSettings, ICAP_XRESOLUTION)) : 0;

    scanner();  // found here, read by the worker
    auto flags = std::make_shared<ThumbnailFlags>();
    flags->word = kThumbnailBusy;
    std::thread worker = Kez::quietThread([this, flags, prescanState, filterParam, resolution] {
        auto stop = [&flags] {
            std::lock_guard<std::mutex> hold(flags->lock);
            return (flags->word & kThumbnailCancel) ? 1u : 0u;  // bit 31 as 0 or 1
        };
        std::shared_ptr<const Bitmap> made = createThumbnailImage(stop, prescanState, filterParam, resolution);
        RunLoop::main().performAfter(
            Kez::Platform::Clock::Duration::zero(), this,
            Kez::Platform::modes(RunLoopMode::Default) | Kez::Platform::modes(RunLoopMode::ModalPanel),
            [this, made] { showThumbnailImage(made); }, kShowThumbnailSelector);
        {
            std::lock_guard<std::mutex> hold(flags->lock);
            flags->word = 0;
        }
        flags->cleared.notify_all();
    });

    if (o.mDoubleFeedImageProgress) o.mDoubleFeedImageProgress->setHidden(false);
    // A missing image leaves its button as described.
    static constexpr struct {
        int tag;
        const char* image;
    } kButtons[] = {{3, "DFR.tiff"}, {2, "stop.tiff"}, {1, "start.tiff"}};
    for (const auto& [tag, image] : kButtons) {
        const std::string found = ImageResource(m_bundle, image);
        if (found.empty()) continue;
        if (auto button = std::dynamic_pointer_cast<Button>(content->viewWithTag(tag))) button->buttonCell()->setImage(found);
    }
    const int result = Application::shared().runModalForWindow(alert);
    {
        std::unique_lock<std::mutex> hold(flags->lock);
        flags->word |= kThumbnailCancel;
        flags->cleared.wait(hold, [&flags] { return (flags->word & kThumbnailBusy) == 0; });
    }
    worker.join();
    // A picture handed over after the run ended is not shown.
    RunLoop::main().cancelPerforms(this, kShowThumbnailSelector);
    mDoubleFeedPicture.reset();
    if (picture) picture->setImage("");
    return result;
}

void QZUIController::showThumbnailImage(std::shared_ptr<const Bitmap> picture) {
    mDoubleFeedPicture = std::move(picture);
    if (o.mDoubleFeedErrorAlert) {
        if (auto view = std::dynamic_pointer_cast<ImageView>(o.mDoubleFeedErrorAlert->contentView()->viewWithTag(2000))) {
            view->setImage(mDoubleFeedPicture ? kDoubleFeedPictureName : "");
        }
    }
    if (o.mDoubleFeedImageProgress) o.mDoubleFeedImageProgress->setHidden(true);
}

void QZUIController::setPreviewFrameZoom(double zoom) {
    trace("setZoom:");
    if (std::shared_ptr<QZPreviewFrame> preview = previewFrame()) {
        preview->setZoomRatio(static_cast<float>(zoom));
        preview->setNeedsDisplay();
    }
}

}  // namespace HalvoUI

// ----------------------------------------------------------------- help

namespace HalvoUI {

namespace {

// A name that stays in its folder: one component, not "." or "..".
bool IsSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// The desktop's opener, started without a shell; false when it cannot be.
bool SpawnOpener(const std::string& location) {
    const char* argv[] = {"xdg-open", location.c_str(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QZUIController::HelpOpener& SharedHelpOpener() {
    static QZUIController::HelpOpener opener;
    return opener;
}

}  // namespace

void QZUIController::setHelpOpener(HelpOpener opener) { SharedHelpOpener() = std::move(opener); }

void QZUIController::showQZHelp(UIObject*) {
    trace("showQZHelp:");
    namespace fs = std::filesystem;
    const std::string& home = Kez::KezPaths::homeRoot();
    std::error_code error;
    const fs::path library = fs::path(home) / "Library";
    if (home.empty() || !fs::is_directory(library, error)) {
        std::fprintf(stderr, "User's Library folder is not found\n");
        return;
    }
    const Kez::Platform::DictionaryRef info = m_bundle ? m_bundle->infoDictionary() : nullptr;
    const std::string* name = info ? info->get("CFBundleHelpBookName").string() : nullptr;
    const std::string* folder = info ? info->get("CFBundleHelpBookFolder").string() : nullptr;
    if (!name || !folder || !IsSingleComponent(*name) || !IsSingleComponent(*folder)) {
        std::fprintf(stderr, "The help book is not named in the bundle\n");
        return;
    }
    const fs::path parent = library / "paperVORTA" / *name;
    const fs::path book = parent / *folder;
    if (!fs::exists(fs::symlink_status(book, error))) {
        const fs::path source = fs::path(m_bundle->resourcesPath()) / *folder;
        // Copied under a temporary name and renamed, so a half-made copy is
        // never taken for the book; links in the source are not followed.
        const fs::path partial = parent / ("." + *folder + ".partial");
        bool copied = fs::is_directory(fs::symlink_status(source, error));
        if (copied) {
            fs::create_directories(parent, error);
            fs::remove_all(partial, error);
            fs::copy(source, partial, fs::copy_options::recursive | fs::copy_options::skip_symlinks, error);
            copied = !error;
            if (copied) {
                fs::rename(partial, book, error);
                copied = !error;
            }
            if (!copied) fs::remove_all(partial, error);
        }
        if (!copied) {
            std::fprintf(stderr, "Failed copy %s to %s\n", source.c_str(), book.c_str());
            return;
        }
    }
    const std::string location = "file://" + (book / "index.html").string() + "#0001";
    const bool opened = SharedHelpOpener() ? SharedHelpOpener()(location) : SpawnOpener(location);
    if (!opened) std::fprintf(stderr, "No program opens the help book %s\n", location.c_str());
}

}  // namespace HalvoUI
