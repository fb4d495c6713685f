// The controller's own part: creation, setup, showing and hiding the
// window, the palettes' places, the close request, the setting-mode tab,
// the late actions of text fields and the table and text dispatch.
#include "Halvo/UI/Controller/QZUIController.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Controller/BasicSettings.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/QZUIUtility.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Platform/Alerts.h"
#include "Platform/Notifications.h"
#include "Platform/Preferences.h"
#include "Platform/RunLoop.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {

constexpr const char* kCloseSelector = "postCloseRequestNotification:";
// The name a pending filter run is cancelled by in windowWillClose. Cancelling goes by this
// string, so it has to stay equal to the one the run is queued under.
constexpr const char* kApplyImageFilter = "applyImageFilter";

// One palette and the two preference keys its state is kept under. The palette is a pointer to a
// member of Outlets, so the table can be constant and shared: savePaletteState and
// restorePaletteState apply it to their own controller's `o` and read the window that is there at
// that moment, which may be null.
struct PaletteKeys {
    std::shared_ptr<FWindow> QZUIController::Outlets::*palette;
    const char* position;
    const char* show;
};

// The palettes in the order their state is saved.
constexpr PaletteKeys kPalettes[] = {
    {&QZUIController::Outlets::mImagePalette, "ImagePalettePosition", "ShowImagePalette"},
    {&QZUIController::Outlets::mGammaPalette, "GammaPalettePosition", "ShowGammaPalette"},
    {&QZUIController::Outlets::mPreferencePalette, "PreferencePalettePosition", "ShowPreferencePalette"},
};

}  // namespace

// The description's owner: outlets by name, actions by selector. It holds
// the controller weakly in effect: the controller clears it when it goes.
class QZUIController::Owner final : public NibOwner {
public:
    // The back pointer is a plain one and does not keep the controller alive. The controller holds
    // the owner by shared pointer, so a strong pointer back would form a cycle and neither would
    // go.
    explicit Owner(QZUIController* controller) : m_controller(controller) {}
    // After this call each callback finds no controller: outlets and top-level objects are
    // dropped, actions do nothing and nibBundle answers null. A control that outlives the
    // controller can therefore still send its action.
    void detach() { m_controller = nullptr; }

    // Finds the outlet by its name in the description, first among the windows, then the views,
    // then the tab. The object is cast to the outlet's type, so an object of another type leaves
    // the outlet null rather than wrongly typed; a name in neither table is ignored. Code that
    // uses an outlet has to test it for null.
    void setOutlet(const std::string& name, const std::shared_ptr<UIObject>& object) override {
        if (!m_controller) return;
        Outlets& o = m_controller->o;
        // Built once, on the first call, and shared by later controllers. That works because the
        // table holds member pointers and no window of a particular controller.
        static const std::map<std::string, std::shared_ptr<FWindow> Outlets::*> windows = {
            {"mWindow", &Outlets::mWindow},
            {"mProgressWindow", &Outlets::mProgressWindow},
            {"mDetectPageTypePanel", &Outlets::mDetectPageTypePanel},
            {"mBlankSkipPanel", &Outlets::mBlankSkipPanel},
            {"mMaintenancePanel", &Outlets::mMaintenancePanel},
            {"mScanPanel", &Outlets::mScanPanel},
            {"mInfoPanel", &Outlets::mInfoPanel},
            {"mCustomPaperPanel", &Outlets::mCustomPaperPanel},
            {"mResetSettingsAlert", &Outlets::mResetSettingsAlert},
            {"mRollerExchangeAlert", &Outlets::mRollerExchangeAlert},
            {"mPadExchangeAlert", &Outlets::mPadExchangeAlert},
            {"mDoubleFeedErrorAlert", &Outlets::mDoubleFeedErrorAlert},
            {"mDetectDoubleFeedSettingPanel", &Outlets::mDetectDoubleFeedSettingPanel},
            {"mContinueModeAlert", &Outlets::mContinueModeAlert},
            {"mGammaPalette", &Outlets::mGammaPalette},
            {"mImagePalette", &Outlets::mImagePalette},
            {"mPreferencePalette", &Outlets::mPreferencePalette},
            {"mCustomGammaPanel", &Outlets::mCustomGammaPanel},
            {"mFavoritePanel", &Outlets::mFavoritePanel},
        };
        // These are kept as plain views whatever their real class. Code that needs more casts down
        // at the point of use, as setup does for the pattern views and the scrollable view.
        static const std::map<std::string, std::shared_ptr<View> Outlets::*> views = {
            {"mDoubleFeedImageProgress", &Outlets::mDoubleFeedImageProgress},
            {"mGammaView", &Outlets::mGammaView},
            {"mToolView", &Outlets::mToolView},
            {"mPreviewFrame", &Outlets::mPreviewFrame},
            {"mPreviewFrameBox", &Outlets::mPreviewFrameBox},
            {"mScanAreaSettingView", &Outlets::mScanAreaSettingView},
            {"mSimpleModeView", &Outlets::mSimpleModeView},
            {"mSimPreviewControlSeparator1", &Outlets::mSimPreviewControlSeparator1},
            {"mSimPreviewControlSeparator2", &Outlets::mSimPreviewControlSeparator2},
            {"mSimPreviewControllerView", &Outlets::mSimPreviewControllerView},
            {"mAdvanceModeView", &Outlets::mAdvanceModeView},
            {"mAdvToneSettingScroller", &Outlets::mAdvToneSettingScroller},
            {"mAdvImageSettingView", &Outlets::mAdvImageSettingView},
            {"mMaintenanceTextView", &Outlets::mMaintenanceTextView},
            {"mScannerInfoView", &Outlets::mScannerInfoView},
            {"mPadCountView", &Outlets::mPadCountView},
        };
        if (auto w = windows.find(name); w != windows.end()) {
            o.*(w->second) = std::dynamic_pointer_cast<FWindow>(object);
        } else if (auto v = views.find(name); v != views.end()) {
            o.*(v->second) = std::dynamic_pointer_cast<View>(object);
        } else if (name == "mSettingModeTab") {
            o.mSettingModeTab = std::dynamic_pointer_cast<TabView>(object);
        }
    }

    // The controller keeps these strong references for its whole life. The constructor walks them
    // to give the windows their owner, and the destructor to take the close handlers off.
    void setTopLevelObjects(std::vector<std::shared_ptr<UIObject>> objects) override {
        if (m_controller) m_controller->m_topLevel = std::move(objects);
    }

    std::shared_ptr<Kez::Platform::Bundle> nibBundle() const override {
        return m_controller ? m_controller->m_bundle : nullptr;
    }

    // Turns a selector into a call of the controller's method. Controls come here, and so does
    // performLateAction for a text field whose typing has paused. The sender's address is passed
    // on, so it is not null on this path, while direct calls such as performReset(nullptr) do pass
    // null; a handler that serves both has to allow for it.
    void performAction(const std::string& selector, UIObject& sender) override {
        QZUIController* c = m_controller;
        if (!c) return;
        using Action = void (QZUIController::*)(UIObject*);
        // The keys have to match the description's selectors letter for letter, trailing colon
        // included. An odd spelling such as "changScanOptionControls:" is part of the key, and
        // correcting it on one side alone would cut the control off from its action.
        static const std::map<std::string, Action> actions = {
            {"performScan:", &QZUIController::performScan},
            {"performPrescan:", &QZUIController::performPrescan},
            {"performScanComplete:", &QZUIController::performScanComplete},
            {"performContinueScan:", &QZUIController::performContinueScan},
            {"performCancel:", &QZUIController::performCancel},
            {"performReset:", &QZUIController::performReset},
            {"showQZHelp:", &QZUIController::showQZHelp},
            {"exitModalSheet:", &QZUIController::exitModalSheet},
            {"exitModalAlert:", &QZUIController::exitModalAlert},
            {"tableViewClickAction:", &QZUIController::tableViewClickAction},
            {"abortScan:", &QZUIController::abortScan},
            {"pressScanPanelButton:", &QZUIController::pressScanPanelButton},
            {"changeFavoriteControls:", &QZUIController::changeFavoriteControls},
            {"changeFavoriteItems:", &QZUIController::changeFavoriteItems},
            {"exitFavoritePanel:", &QZUIController::exitFavoritePanel},
            {"changeColorModeControls:", &QZUIController::changeColorModeControls},
            {"changeResolutionControls:", &QZUIController::changeResolutionControls},
            {"changeScanSideControls:", &QZUIController::changeScanSideControls},
            {"changeSkewCorrectionControls:", &QZUIController::changeSkewCorrectionControls},
            {"changeSkewMethodControls:", &QZUIController::changeSkewMethodControls},
            {"changeReduceMoireControls:", &QZUIController::changeReduceMoireControls},
            {"changScanOptionControls:", &QZUIController::changScanOptionControls},
            {"changePaperSizeControls:", &QZUIController::changePaperSizeControls},
            {"changeDetectPageTypePanelControls:", &QZUIController::changeDetectPageTypePanelControls},
            {"changeBlankSkipPanelControls:", &QZUIController::changeBlankSkipPanelControls},
            {"changeScanSize:", &QZUIController::changeScanSize},
            {"changeScanAreaSettingControls:", &QZUIController::changeScanAreaSettingControls},
            {"exitPaperEditPanel:", &QZUIController::exitPaperEditPanel},
            {"changeCustomPaper:", &QZUIController::changeCustomPaper},
            {"changeEdgeEmphasisControls:", &QZUIController::changeEdgeEmphasisControls},
            {"changeImageRotateControls:", &QZUIController::changeImageRotateControls},
            {"changeInverseControls:", &QZUIController::changeInverseControls},
            {"changeColorSaturationControls:", &QZUIController::changeColorSaturationControls},
            {"changeEPubFilterControls:", &QZUIController::changeEPubFilterControls},
            {"changeRemoveShadowControls:", &QZUIController::changeRemoveShadowControls},
            {"changeRecognizeDirectionDetectControls:", &QZUIController::changeRecognizeDirectionDetectControls},
            {"changeBleedThroughControls:", &QZUIController::changeBleedThroughControls},
            {"changeColorDropOutControls:", &QZUIController::changeColorDropOutControls},
            {"changePhotoModeControls:", &QZUIController::changePhotoModeControls},
            {"changeBinIPFilterControls:", &QZUIController::changeBinIPFilterControls},
            {"showHideImagePalette:", &QZUIController::showHideImagePalette},
            {"showHidePreferencePalette:", &QZUIController::showHidePreferencePalette},
            {"changeFeederJamlessControls:", &QZUIController::changeFeederJamlessControls},
            {"changeTrimmingControls:", &QZUIController::changeTrimmingControls},
            {"changeRotateFeedingDirectionControls:", &QZUIController::changeRotateFeedingDirectionControls},
            {"changeSkewDetectControls:", &QZUIController::changeSkewDetectControls},
            {"changeThinPaperControls:", &QZUIController::changeThinPaperControls},
            {"changeNonSeparationFeed:", &QZUIController::changeNonSeparationFeed},
            {"changeManualFeedControls:", &QZUIController::changeManualFeedControls},
            {"changeUnitControls:", &QZUIController::changeUnitControls},
            {"changeMarginControls:", &QZUIController::changeMarginControls},
            {"changeDoubleFeedControls:", &QZUIController::changeDoubleFeedControls},
            {"changeDetectDoubleFeedSettingPanelControls:", &QZUIController::changeDetectDoubleFeedSettingPanelControls},
            {"showScannerInformationPanel:", &QZUIController::showScannerInformationPanel},
            {"showMaintenancePanel:", &QZUIController::showMaintenancePanel},
            {"resetRollerCounter:", &QZUIController::resetRollerCounter},
            {"changeMaxScanLength:", &QZUIController::changeMaxScanLength},
            {"changeVerticalScalingControlValue:", &QZUIController::changeVerticalScalingControlValue},
            {"performClose:", &QZUIController::performClose},
            {"changeBrightnessControls:", &QZUIController::changeBrightnessControls},
            {"changeContrastControls:", &QZUIController::changeContrastControls},
            {"resetToneSettings:", &QZUIController::resetToneSettings},
            {"changeGammaControls:", &QZUIController::changeGammaControls},
            {"showHideGammaPalette:", &QZUIController::showHideGammaPalette},
            {"changeCustomGammaItems:", &QZUIController::changeCustomGammaItems},
            {"exitCustomGammaPanel:", &QZUIController::exitCustomGammaPanel},
            {"changePrescanControls:", &QZUIController::changePrescanControls},
            {"changePreviewZoom:", &QZUIController::changePreviewZoom},
            {"changePreviewMode:", &QZUIController::changePreviewMode},
        };
        if (auto it = actions.find(selector); it != actions.end()) {
            (c->*(it->second))(&sender);
        } else {
            c->trace(selector);  // a category's action, not built yet
        }
    }

private:
    QZUIController* m_controller;
};

// ----------------------------------------------------------------- creation

QZUIController::QZUIController(std::shared_ptr<Kez::Platform::Bundle> bundle) : m_bundle(std::move(bundle)) {
    // The owner has to exist before the description is loaded, because the loader hands it the
    // outlets. The rest of the constructor reads those outlets, so nothing that uses `o` may move
    // above loadNib. Without a bundle nothing is loaded and the outlets stay null, which the tests
    // below allow for.
    m_owner = std::make_shared<Owner>(this);
    loadNib();
    mScanPanelPoint.x = 30;
    // Puts the panel's top edge 60 points below the top of the screen, with y counted upwards. On
    // a screen 900 high a panel 200 high gets y = 900 - 60 - 200 = 640, so its top is at 840.
    // Without a panel y is 0.
    mScanPanelPoint.y = o.mScanPanel
                            ? Environment::shared().screenFrame().height - 60 - o.mScanPanel->frame().height
                            : 0;
    mirrorForRightToLeft();
    // The description makes the controller the delegate of the information
    // and maintenance panels and of the double-feed alert: their close box
    // (or Escape) ends them as windowWillClose says.
    for (const auto& window : {o.mInfoPanel, o.mMaintenancePanel, o.mDoubleFeedErrorAlert}) {
        // The handler holds a plain `this`. The destructor clears it on the top-level windows,
        // since a window may be held elsewhere for longer than the controller lives.
        if (window) window->setWillCloseHandler([this](FWindow& w) { windowWillClose(w); });
    }
    // Every other window of the description belongs to the settings window.
    for (const auto& object : m_topLevel) {
        auto window = std::dynamic_pointer_cast<FWindow>(object);
        // The settings window is left out, so that it does not become its own owner.
        if (window && window != o.mWindow) window->setOwnerWindow(o.mWindow);
    }
    // The panels' tables take their rows from the controller, which hears
    // of the edits of their text fields.
    for (const auto& panel : {o.mCustomPaperPanel, o.mCustomGammaPanel, o.mFavoritePanel}) {
        if (!panel) continue;
        for (const std::shared_ptr<View>& view : GetDeepSubViews(panel->contentView())) {
            if (auto table = std::dynamic_pointer_cast<TableView>(view)) {
                // Both callbacks pass the table itself, because one pair of methods serves three
                // panels: they tell the panels apart by the window that holds the table.
                table->setDataSource({[this](TableView& t) { return numberOfRowsInTableView(t); },
                                      [this](TableView& t, const TableColumn* c, int row) {
                                          return tableViewObjectValue(t, c, row);
                                      }});
            } else if (auto field = std::dynamic_pointer_cast<TextField>(view); field && field->isEditable()) {
                field->setTextDidChangeHandler([this](TextField& f) { controlTextDidChange(f); });
            }
        }
    }
}

// Called from the constructor once m_owner is set. The outcome is kept in m_nibLoaded; with no
// bundle the method returns before touching it.
void QZUIController::loadNib() {
    if (!m_bundle) return;
    m_nibLoaded = LoadBundleNib(kNibName, m_owner, SettingsWindowClassMap(), ResourcePeeker);
}

// Called once, after the outlets are filled; it does nothing in a left-to-right layout. The set of
// turned views lives only as long as this call, so a second call would take each view for one not
// yet turned.
void QZUIController::mirrorForRightToLeft() {
    if (QZUIUtility::isLTR_LayoutDirection()) return;
    // The roots below overlap (the tab view holds both modes' views, the
    // tool view the buttons 705 and 706): each view turns once.
    std::set<const View*> mirrored;
    if (o.mWindow) {
        View* content = o.mWindow->contentView().get();
        // In the settings window just these five controls are looked up by tag, and its content
        // view is not turned as a whole. Its larger parts come in the last loop, and
        // showPreviewArea places the preview column for the reading direction itself.
        for (int tag : {2, 1, 3, 705, 706}) {
            if (std::shared_ptr<View> control = content->viewWithTag(tag)) QZUIUtility::layoutLeftToRight(*control, &mirrored);
        }
    }
    for (const auto& window : {o.mProgressWindow, o.mDetectPageTypePanel, o.mBlankSkipPanel, o.mMaintenancePanel,
                               o.mScanPanel, o.mInfoPanel, o.mCustomPaperPanel, o.mResetSettingsAlert,
                               o.mRollerExchangeAlert, o.mPadExchangeAlert, o.mDoubleFeedErrorAlert,
                               o.mDetectDoubleFeedSettingPanel, o.mContinueModeAlert, o.mGammaPalette, o.mImagePalette,
                               o.mPreferencePalette, o.mCustomGammaPanel, o.mFavoritePanel}) {
        if (window && window->contentView()) QZUIUtility::layoutLeftToRight(*window->contentView(), &mirrored);
    }
    const std::shared_ptr<View> views[] = {o.mToolView,           o.mPreviewFrame,           o.mPreviewFrameBox,
                                           o.mSettingModeTab,     o.mScanAreaSettingView,    o.mSimpleModeView,
                                           o.mAdvanceModeView,    o.mAdvToneSettingScroller, o.mAdvImageSettingView,
                                           o.mMaintenanceTextView};
    for (const auto& view : views) {
        if (view) QZUIUtility::layoutLeftToRight(*view, &mirrored);
    }
}

// Undoes setup in an order that matters: modal runs and shields end first, while the windows are
// still up; then the windows are hidden, which may still save their state and so needs the
// outlets; then the timers, observers and delayed calls go, each of which could call back into
// this object. The owner is detached last.
QZUIController::~QZUIController() {
    if (o.mMaintenancePanel) FWindow::endModalWindow(o.mMaintenancePanel);
    if (o.mInfoPanel) FWindow::endModalWindow(o.mInfoPanel);
    // This has to come before hideMainWindow: setShield(false) takes shields off visible windows
    // only, and hideMainWindow orders the settings window and the palettes out.
    setShield(false);
    hideProgressWindow();
    hideScanPanel();
    hideMainWindow();
    if (auto scrollable = std::dynamic_pointer_cast<XJScrollableView>(o.mAdvImageSettingView)) scrollable->terminateView();
    // Both are null when setupMainUIWithParam never ran, as that is where they are made.
    for (const auto& initiator : {mRollOverInitiator, mScanPanelRollOverInitiator}) {
        if (initiator) initiator->stop();
    }
    mRollOverInitiator.reset();
    mScanPanelRollOverInitiator.reset();
    for (auto& [id, session] : mScanPanelSessions) Application::shared().endModalSession(session);
    mScanPanelSessions.clear();
    // The observers and the delayed calls both captured a plain `this`, so both are taken back
    // before the members go. A close request still waiting is cancelled with the rest, and its
    // notification is then not posted.
    observeNotifications(false);
    cancelDelayedPerforms();
    for (const auto& object : m_topLevel) {
        if (auto window = std::dynamic_pointer_cast<FWindow>(object)) window->setWillCloseHandler(nullptr);
    }
    m_owner->detach();
}

std::string QZUIController::preferencePath() const {
    return m_bundle ? Kez::Platform::Preferences::pathFor(m_bundle->identifier()) : std::string();
}

// Without a bundle the key itself is returned, so the text is never empty for want of a bundle.
std::string QZUIController::localized(const std::string& key) const {
    return m_bundle ? m_bundle->localizedString(key) : key;
}

// A modal run on the stack (an alert, a modal window's run) cannot have the
// controller go from under it; the modal sessions (the progress window's,
// the scan panel's) are on no stack, and the controller ends them as it goes.
bool QZUIController::inModalRun() const {
    // Compares how deep the modal runs are with how many of them are sessions. With the progress
    // session alone, 1 > 1 is false and the controller may go; with an alert on top of it, 2 > 1
    // is true and it has to wait.
    return Kez::Platform::modalDepth() > Application::shared().openSessions();
}

// Cuts the controller off from the source without destroying it. Waiting calls are cancelled and
// modal runs aborted first, so that none resumes with the old settings. mSettings does not own the
// pool it points to, so it is set to null, and the methods that test it then do nothing. The
// windows are not hidden here.
void QZUIController::abandon() {
    cancelDelayedPerforms();
    Application::shared().abortAllRuns();
    mSettings = nullptr;
    if (mUIParameters) {
        // The spelling is the key's own: setup looks the settings up under the same string, so the
        // two have to change together.
        mUIParameters->remove("CapabiltyObject");
        mUIParameters->remove("ScannerObject");
    }
}

void QZUIController::cancelDelayedPerforms() {
    RunLoop& loop = RunLoop::main();
    // Drops whatever is queued with this controller as target: the close request, the filter run
    // and the late actions of text fields.
    loop.cancelPerforms(this);
    // The windows' own: the scrollable view's focus scrolling.
    if (auto scrollable = std::dynamic_pointer_cast<XJScrollableView>(o.mAdvImageSettingView)) loop.cancelPerforms(scrollable.get());
}

// ----------------------------------------------------------------- setup

void QZUIController::observeNotifications(bool on) {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    if (!on) {
        // m_observing makes the call safe to repeat: a second `true` does not register the
        // handlers twice, which would run each of them twice per notification, and `false` without
        // an earlier `true` does nothing.
        if (m_observing) center.removeObserver(this);
        m_observing = false;
        return;
    }
    if (m_observing) return;
    m_observing = true;
    // No sender is named in these registrations, so the handlers have to find out for themselves
    // whether a notification concerns this controller's views.
    center.addObserver(this, kViewFrameDidChangeNotification, [this](const auto& n) { handleViewFrameDidChange(n); });
    center.addObserver(this, "GAMMAVIEW_CURVEEDIT", [this](const auto& n) { handleGammaViewCurveEdit(n); });
    // The notifications during a crop and at its end go to the same handler, which gets the
    // notification itself and can tell them apart by it.
    center.addObserver(this, "PreviewFrameCropChanging", [this](const auto& n) { handlePreviewFrameCropChange(n); });
    center.addObserver(this, "PreviewFrameCropChanged", [this](const auto& n) { handlePreviewFrameCropChange(n); });
}

// Prepares the window for one session; normalRun false means the setup sequence, which keeps just
// the advanced view. The order of the steps counts: the settings pointer is set before anything
// reads a capability, the tab gets its views before the stored mode is selected, the tab's
// delegate comes after that, and the controls are filled before the window is centred.
void QZUIController::setupMainUIWithParam(const DictionaryRef& params, bool normalRun) {
    // 1
    const PreferenceFile prefs = PreferenceFile::read(preferencePath());
    // Holds an empty name when the bundle lacks the picture; step 6 hands it to the separators
    // either way.
    mLineLinkImage = m_bundle && !m_bundle->resourcePath("SPL_LineLink_N", "tiff").empty() ? "SPL_LineLink_N.tiff" : "";
    // 2
    mUIParameters = params;
    // Cleared first, so that parameters without a settings object leave null here and not the
    // pointer of an earlier session.
    mSettings = nullptr;
    mIsSetupSequence = !normalRun;
    mActiveGammaChannel = 0;
    // Has to be read before initPrescanUI. showPreviewArea lowers the window's minimum width when
    // it takes the preview column out, and restores this value when it puts the column back.
    mMinWindowWidth = o.mWindow ? static_cast<int>(o.mWindow->minSize().width) : 0;
    mRollOverInitiator = std::make_shared<FRollOverInitiator>();
    mScanPanelRollOverInitiator = std::make_shared<FRollOverInitiator>();
    // 3
    if (DictionaryRef info = getScannerInfo()) mScannerInfo = info;
    // 4
    if (params && params->contains("CapabiltyObject")) mSettings = static_cast<CCapPool*>(params->get("CapabiltyObject").pointer());
    // 5
    if (o.mWindow) {
        std::string name;
        if (mScannerInfo) {
            if (const std::string* s = mScannerInfo->get("ScannerName").string()) name = *s;
        }
        // Without a scanner's name the window keeps its own title: no
        // colon left with nothing after it.
        if (!name.empty()) o.mWindow->setTitle(FormatWithObject(localized("WindowTitle"), name));
    }
    // 6
    for (const auto& separator : {o.mSimPreviewControlSeparator1, o.mSimPreviewControlSeparator2}) {
        if (auto pattern = std::dynamic_pointer_cast<FPatternView>(separator)) pattern->setPatternImage(mLineLinkImage);
    }
    if (auto pattern = std::dynamic_pointer_cast<FPatternView>(o.mScanAreaSettingView)) {
        pattern->setColor("secondarySelectedControlColor");
    }
    // 7
    if (TabView* tab = o.mSettingModeTab.get()) {
        // The two branches leave the tab with a different number of items, so an index means a
        // different view in each: in a normal run 0 is the simple view and 1 the advanced one,
        // while in the setup sequence 0 is the advanced view.
        if (mIsSetupSequence) {
            // Cancel and OK: the setup ends with its settings kept (button 3
            // is scan complete), or without.
            if (o.mWindow) {
                SetItemString(o.mWindow->contentView().get(), 2, localized("Cancel"));
                SetItemString(o.mWindow->contentView().get(), 3, localized("OK"));
            }
            tab->setFrame(tab->frame().insetBy(2, 4));
            tab->setTabless(true);
            // Removing item 0 moves the old item 1 to index 0, which is why the next line gives
            // the advanced view to item 0. From here on isSimpleMode is false for the whole setup
            // sequence.
            tab->removeItem(0);
            tab->setItemView(0, o.mAdvanceModeView);
        } else {
            tab->setItemView(0, o.mSimpleModeView);
            tab->setItemView(1, o.mAdvanceModeView);
        }
    }
    // 8
    observeNotifications(true);
    // 9
    bool frameApplied = false;
    if (prefs.dictionary && o.mWindow) {
        const char* key = mIsSetupSequence ? "SetupSequenceWindowFrame" : "WindowFrame";
        // A missing or unreadable frame leaves frameApplied false, and the window is centred in
        // step 12. A stored frame is the one with the preview column open, since hideMainWindow
        // puts the column back before saving; initPrescanUI then narrows the window where the
        // column is not wanted.
        if (std::optional<Rect> frame = ParseStoredRect(prefs.dictionary->get(key))) {
            o.mWindow->setFrame(BroughtOnScreen(*frame), false, false);
            frameApplied = true;
        }
        if (!mIsSetupSequence && o.mSettingModeTab && prefs.dictionary->get("SettingMode").isNumber()) {
            const std::int64_t mode = prefs.dictionary->get("SettingMode").asInt64();
            // A stored mode outside the tab's items is ignored and the current tab stays. With two
            // items, 0 and 1 are taken and 2 is not.
            if (mode >= 0 && mode < o.mSettingModeTab->itemCount()) o.mSettingModeTab->selectIndex(static_cast<int>(mode));
        }
    }
    // 10
    if (o.mSettingModeTab) {
        // Set only after the stored mode was selected. With the delegate in place earlier, that
        // selection could ask the reset question and would run performReset before the controls
        // are set up.
        o.mSettingModeTab->setDelegate({[this](TabView& t, int i) { return tabViewShouldSelectTabViewItem(t, i); },
                                        [this](TabView& t, int i) { tabViewDidSelectTabViewItem(t, i); }});
    }
    // 11
    std::uint8_t favoriteName[256] = {};
    // The favourite's name is put aside here and written back after the controls are set up,
    // because the steps between may change it. The buffer starts as zeros, so it is an empty name
    // when nothing is read into it.
    if (mSettings) GetCapStrValue(mSettings, QZCAP_FAVORITENAME, favoriteName);
    if (!mIsSetupSequence && isSimpleMode()) {
        // Done before the controls are initialised, so that they are filled from the values the
        // reset leaves.
        resetSettingsForSimpleScan();
        // A first session (no settings kept from an earlier one) whose colour
        // nobody chose scans with the simple mode's automatic colour: colour
        // sheets stay colour, text pages go black and white. A pixel type or
        // bit depth the application set in this session stays.
        const bool keptSettings = prefs.dictionary && !prefs.dictionary->get("CapData").isNull();
        const bool applicationChose = params && params->get("ApplicationChoseColour").asBool();
        if (!keptSettings && !applicationChose) useSimpleModeColour();
    }
    buildToneSettingView();
    setupRollOverButtons();
    buildFavoriteControls();
    initBasicSettingUI();
    initAreaSelectionUI();
    initImageEnhanceUI();
    initToneSettingUI();
    initExtraSettingUI();
    // This ends in syncPrescanUI, which can take the preview column out and change the window's
    // frame. For that reason centring waits until after it; centred earlier, the window would end
    // up off the middle by half the column's width.
    initPrescanUI();
    initScannerInformationPanel();
    // Written back before updateFavoriteControls, so that the favourites are brought up to date
    // with the kept name in place.
    if (mSettings) SetCapStrValue(mSettings, QZCAP_FAVORITENAME, favoriteName);
    updateFavoriteControls();
    // 12
    if (o.mWindow && !frameApplied) o.mWindow->setFrame(CenteredFrame(o.mWindow->frame()));
    // 13
    if (o.mWindow) mRollOverInitiator->startWithWindow(o.mWindow);
    if (o.mScanPanel) mScanPanelRollOverInitiator->startWithWindow(o.mScanPanel);
    // 14
    if (o.mWindow) o.mWindow->setAutorecalculatesKeyViewLoop(false);
    // 15
    if (auto scrollable = std::dynamic_pointer_cast<XJScrollableView>(o.mAdvImageSettingView)) scrollable->setup();
}

// Replaces the cells of the scan and tool buttons with roll-over cells and gives the up and down
// pictures of the tone sliders their files. A button that is not found is passed over, so the same
// table serves whatever the description holds.
void QZUIController::setupRollOverButtons() {
    trace("setupRollOverButtons");
    struct Row {
        std::shared_ptr<View> container;
        int tag;
        std::vector<std::string> names;
    };
    // A picture the bundle lacks is drawn by the window (the normal and
    // disabled entries), a scan button's as big as the button.
    auto six = [this](const std::string& prefix, const std::shared_ptr<View>& container, int tag) {
        // The position in this list is what gives a picture its role, so the order has to stay.
        // Entry 0 is the normal picture and entry 4 the disabled one; those two are the ones
        // replaced below when the bundle lacks them.
        std::vector<std::string> images{prefix + "Scan_N.tiff",  prefix + "Scan_S.tiff", prefix + "Scan_NF.tiff",
                                        prefix + "Scan_SF.tiff", prefix + "Scan_G.tiff", prefix + "Scan_C.tiff"};
        auto button = container ? std::dynamic_pointer_cast<Button>(container->viewWithTag(tag)) : nullptr;
        // The drawn picture's name is made from the button's size and image position, so without a
        // button the names stay as they are.
        if (!button) return images;
        const Size size{button->frame().width, button->frame().height};
        const ImagePosition position = button->buttonCell()->imagePosition();
        for (std::size_t i : {0u, 4u}) {
            if (ImageResource(m_bundle, images[i]).empty()) images[i] = ScanImageName(size, position, i == 4);
        }
        return images;
    };
    auto tool = [this](const std::string& name) {
        // Tool buttons have pictures for the normal and the disabled state. The other four entries
        // are empty but keep their places, so that the disabled picture stays at index 4.
        std::vector<std::string> images{"TPL_" + name + "_N.tiff", "", "", "", "TPL_" + name + "_G.tiff", ""};
        for (std::size_t i : {0u, 4u}) {
            if (ImageResource(m_bundle, images[i]).empty()) images[i] = ToolImageName(name, i == 4);
        }
        return images;
    };
    std::shared_ptr<View> content = o.mWindow ? o.mWindow->contentView() : nullptr;
    std::shared_ptr<View> panel = o.mScanPanel ? o.mScanPanel->contentView() : nullptr;
    // Unlike the constant tables this one is built on each call, since it holds this controller's
    // views and names worked out from their buttons.
    const Row rows[] = {
        {content, 701, tool("ZoomIn")},       {content, 702, tool("ZoomOut")},
        {content, 703, tool("DragSwitch")},   {content, 704, tool("GloveSwitch")},
        {content, 705, tool("Info")},         {content, 706, tool("Help")},
        {o.mSimpleModeView, 610, six("SPL_", o.mSimpleModeView, 610)},
        {o.mSimpleModeView, 611, six("SPL_", o.mSimpleModeView, 611)},
        {o.mAdvanceModeView, 600, six("DTL_", o.mAdvanceModeView, 600)},
        {panel, 800, six("SPN_", panel, 800)},
    };
    const bool rightToLeft = !QZUIUtility::isLTR_LayoutDirection();
    for (const Row& row : rows) {
        if (!row.container) continue;
        auto button = std::dynamic_pointer_cast<Button>(row.container->viewWithTag(row.tag));
        if (!button) continue;
        std::shared_ptr<ButtonCell> old = button->buttonCell();
        // The new cell takes the place of the one the description made, so the old cell's
        // properties are copied one by one. A property missing from this list would fall back to
        // the new cell's default.
        auto cell = std::make_shared<FRollOverButtonCell>();
        cell->setHighlightsByContents(old->highlightsByContents());
        cell->setButtonType(old->buttonType());
        cell->setTitle(old->title());
        cell->setImagePosition(old->imagePosition());
        cell->setFont(old->font());
        cell->setTag(old->tag());
        cell->setEnabled(old->isEnabled());
        cell->setLayoutDirection(old->layoutDirection());
        cell->setAlignment(old->alignment());
        std::vector<std::string> images;
        for (const std::string& name : row.names) {
            // A name with the tool prefix is already that of a drawn picture and is used as it
            // stands; the others are looked up in the bundle.
            std::string image = name.starts_with(kToolImagePrefix) ? name : ImageResource(m_bundle, name);
            // In a right-to-left layout only the help pictures are mirrored, whether they come
            // from the bundle or are drawn. An empty entry is left empty.
            if (rightToLeft && !image.empty() &&
                (name == "TPL_Help_N.tiff" || name == "TPL_Help_G.tiff" || name.starts_with(ToolImageName("Help", false)))) {
                image = MirroredImageName(image);
            }
            images.push_back(image);
        }
        cell->setButtonImages(std::move(images));
        cell->setRollOverEnabled(true);
        button->setCell(cell);
        cell->setControlView(button);
    }
    struct Pair {
        int tag;
        const char* enabled;
        const char* disabled;
    };
    // The order counts as well as the tags: the last loop of the method walks the same rows and
    // adds 2 to each tag. The file names, odd spelling included, are the ones looked up in the
    // bundle.
    static const Pair pairs[] = {
        {205, "SPL_BrightnessHi_N.tiff", "SPL_BrightnessHi_G.tiff"},
        {206, "SPL_BirghtnessLow_N.tiff", "SPL_BirghtnessLow_G.tiff"},
        {215, "SPL_ContrastHi_N.tiff", "SPL_ContrastHi_G.tiff"},
        {216, "SPL_ContrastLow_N.tiff", "SPL_ContrastLow_G.tiff"},
    };
    auto give = [&](const std::shared_ptr<View>& container, int tag, const Pair& pair) {
        // Each container is tried with each tag, and a container without such an image view is
        // simply passed over.
        if (!container) return;
        if (auto image = std::dynamic_pointer_cast<ImageView>(container->viewWithTag(tag))) {
            // A picture the bundle lacks keeps its name: the window may draw it.
            auto resource = [&](const char* name) {
                const std::string file = ImageResource(m_bundle, name);
                return file.empty() ? std::string(name) : file;
            };
            image->setCellImages({resource(pair.enabled), resource(pair.disabled)});
        }
    };
    std::shared_ptr<View> pageType = o.mDetectPageTypePanel ? o.mDetectPageTypePanel->contentView() : nullptr;
    for (const auto& container : {o.mSimpleModeView, o.mAdvanceModeView, pageType}) {
        for (const Pair& pair : pairs) give(container, pair.tag, pair);
    }
    // The advanced view has a second set of these pictures whose tags are 2 higher, so 205, 206,
    // 215 and 216 give 207, 208, 217 and 218.
    for (int i = 0; i < 4; ++i) give(o.mAdvanceModeView, pairs[i].tag + 2, pairs[i]);
}

// ----------------------------------------------------------------- show and hide

bool QZUIController::isMainWindowVisible() { return o.mWindow && o.mWindow->isVisible(); }

void QZUIController::showMainWindow() {
    if (!o.mWindow) return;
    FWindow& window = *o.mWindow;
    // The settings window gets its close handler here and not in the constructor. Setting it again
    // on a later call just replaces the same handler.
    window.setWillCloseHandler([this](FWindow& w) { windowWillClose(w); });
    if (window.isVisible()) {
        window.recalculateKeyViewLoop();
        return;
    }
    // The palettes are brought up before the settings window, so that the window comes to the
    // front last and takes the keyboard. The simple mode shows none.
    if (!isSimpleMode()) restorePaletteState();
    window.makeKeyAndOrderFront();
    NotificationCenter::defaultCenter().post("ShowQZWindowNotification", Value(static_cast<const void*>(o.mWindow.get())));
    window.recalculateKeyViewLoop();
    // The first focus goes to the button that starts the work: OK (3) in the setup sequence,
    // otherwise the scan button of the simple (610) or advanced view (600). Button 3 lies outside
    // the tab's views, which is why the setup sequence searches the whole content view.
    const int focus = mIsSetupSequence ? 3 : (isSimpleMode() ? 610 : 600);
    std::shared_ptr<View> root = mIsSetupSequence ? window.contentView() : currentView();
    if (!root) root = window.contentView();
    if (std::shared_ptr<View> control = root->viewWithTag(focus)) window.makeFirstResponder(control);
}

// Hides the settings window and the palettes, saving their state on the way if the window was
// showing. After windowWillClose has dropped the window, a further call, such as the destructor's,
// just orders the palettes out.
void QZUIController::hideMainWindow() {
    if (std::shared_ptr<FWindow> window = o.mWindow) {
        PreferenceFile prefs = PreferenceFile::read(preferencePath());
        NotificationCenter::defaultCenter().post("HideQZWindowNotification", Value(static_cast<const void*>(window.get())));
        // Read before orderOut, after which it would be false and nothing would be saved.
        const bool wasVisible = window->isVisible();
        window->orderOut();
        // The column is put back so that the frame is stored at full width, and after orderOut so
        // that the widening is not seen. With a column of 300 in a left-to-right layout, a window
        // 700 wide at x = 400 is stored as 1000 wide at x = 100.
        showPreviewArea(true, false);
        if (DictionaryRef dict = prefs.writable()) {
            const std::string frame = RectString(window->frame());
            if (mIsSetupSequence) {
                dict->set("SetupSequenceWindowFrame", frame);
            } else {
                dict->set("WindowFrame", frame);
                if (o.mSettingModeTab) dict->set("SettingMode", o.mSettingModeTab->selectedIndex());
            }
            // A window that was not showing writes nothing, so hiding it twice does not store it
            // twice.
            if (wasVisible) {
                // This write has to come before savePaletteState, which reads the file afresh and
                // adds its own entries. Written afterwards, this older copy would put the previous
                // palette entries back.
                prefs.write();
                if (!isSimpleMode()) savePaletteState();
            }
        }
    }
    // Comes after the palettes' state is saved, because that state includes whether each one is
    // visible.
    for (const auto& palette : {o.mGammaPalette, o.mImagePalette, o.mPreferencePalette}) {
        if (palette) palette->orderOut();
    }
}

// ----------------------------------------------------------------- palettes

void QZUIController::saveMainUISettings() {
    // The setup sequence is left out because its tab has a single item: its index 0 would
    // overwrite the stored mode and stand for the simple view in the next normal run.
    if (!mIsSetupSequence && o.mSettingModeTab) {
        PreferenceFile prefs = PreferenceFile::read(preferencePath());
        if (DictionaryRef dict = prefs.writable()) {
            dict->set("SettingMode", o.mSettingModeTab->selectedIndex());
            prefs.write();
        }
    }
    if (!isSimpleMode()) savePaletteState();
}

void QZUIController::savePaletteState() {
    // Reads the file anew so that entries written a moment ago by the caller are kept. A palette
    // the description lacks is skipped, and what is stored for it stays.
    PreferenceFile prefs = PreferenceFile::read(preferencePath());
    DictionaryRef dict = prefs.writable();
    if (!dict) return;
    for (const PaletteKeys& keys : kPalettes) {
        const std::shared_ptr<FWindow>& palette = o.*(keys.palette);
        if (!palette) continue;
        // Only the origin is stored; restorePaletteState takes the size from the palette itself.
        dict->set(keys.position, PointString({palette->frame().x, palette->frame().y}));
        dict->set(keys.show, palette->isVisible());
    }
    prefs.write();
}

void QZUIController::restorePaletteState() {
    const PreferenceFile prefs = PreferenceFile::read(preferencePath());
    // The stored places are used together or not at all. If one of the three is absent or
    // unreadable, all palettes go to the default column, so that a palette placed by default does
    // not land on one placed by the user.
    bool allStored = prefs.dictionary != nullptr;
    std::optional<Point> origins[3];
    for (int i = 0; i < 3 && allStored; ++i) {
        origins[i] = ParseStoredPoint(prefs.dictionary->get(kPalettes[i].position));
        if (!origins[i]) allStored = false;
    }
    if (allStored) {
        for (int i = 0; i < 3; ++i) {
            if (const std::shared_ptr<FWindow>& palette = o.*(kPalettes[i].palette)) {
                Rect f = palette->frame();
                // The palette keeps its present size, and the stored origin is corrected if it no
                // longer lies on a screen.
                palette->setFrame(BroughtOnScreen({origins[i]->x, origins[i]->y, f.width, f.height}));
            }
        }
    } else {
        // The default column at the top right of the screen.
        const Rect area = Environment::shared().screenFrame();
        // Stacks the palettes downwards with 2 points between them. If the screen's top is 900,
        // `top` starts at 898; a palette 200 high gets y = 698 and leaves top = 696, so the next,
        // 100 high, gets y = 596. An absent palette takes no room.
        double top = area.maxY() - 2;
        for (const auto& palette : {o.mImagePalette, o.mPreferencePalette, o.mGammaPalette}) {
            if (!palette) continue;
            const Rect f = palette->frame();
            palette->setFrame({area.maxX() - 2 - f.width, top - f.height, f.width, f.height});
            top -= f.height + 2;
        }
    }
    // Shows the palettes that were visible when saved, now that they are in place. It does not
    // hide the others, so a caller that wants them gone orders them out first, as
    // tabViewDidSelectTabViewItem does.
    if (prefs.dictionary) {
        for (const PaletteKeys& keys : kPalettes) {
            const std::shared_ptr<FWindow>& palette = o.*(keys.palette);
            if (palette && prefs.dictionary->get(keys.show).asBool()) palette->orderFront();
        }
    }
}

// ----------------------------------------------------------------- services

std::shared_ptr<View> QZUIController::currentView() const {
    // Null without a tab or a selected item, so callers test the result before searching it for
    // controls.
    if (!o.mSettingModeTab) return nullptr;
    const int selected = o.mSettingModeTab->selectedIndex();
    if (selected < 0) return nullptr;
    return o.mSettingModeTab->items()[static_cast<std::size_t>(selected)]->view();
}

bool QZUIController::isSimpleMode() const {
    std::shared_ptr<View> view = currentView();
    // The test for a view comes first: without it, a controller with neither a current view nor a
    // simple view would compare null with null and count as simple. With no view the answer is
    // false, and callers take the advanced path.
    return view && view == o.mSimpleModeView;
}

bool QZUIController::hasScanImage() const { return !mPositioningPrescanMode && !mScanImage.isNull(); }

void QZUIController::updateCurrentView() {
    if (std::shared_ptr<View> view = currentView()) view->setNeedsDisplay();
}

// The source's own colour (black and white, never chosen) becomes the
// simple mode's automatic colour; a colour the host or the user chose stays.
void QZUIController::useSimpleModeColour() {
    // Not done while the prescan is on, since automatic colour and the prescan do not go together:
    // changePrescanControls asks before it combines them.
    if (mSettings && BasicSettings::ShownColorMode(mSettings) == 1 && GetCapSIntValue(mSettings, QZCAP_PRESCAN) != 1)
        BasicSettings::ChooseColorMode(mSettings, 0);
}

void QZUIController::resetSettingsForSimpleScan() {
    trace("resetSettingsForSimpleScan");
    if (!mSettings) return;
    for (std::uint32_t i = 0; i < sUIRelatedCapsCount; ++i) {
        // Touches just the capabilities marked for the simple mode in the table; the rest keep
        // their values.
        if (sUIRelatedCaps[i].simple) ResetCapValue(mSettings, sUIRelatedCaps[i].id);
    }
}

// ----------------------------------------------------------------- closing

void QZUIController::closeRequest(bool saveSettings) {
    // The notification is sent a little later and in the default mode only, so it reaches its
    // observers after the closing code has returned and not from inside a modal panel's loop.
    // Queued under `this`, it goes with cancelDelayedPerforms.
    RunLoop::main().performAfter(Clock::seconds(0.1), this, Kez::Platform::modes(RunLoopMode::Default),
                                 [this, saveSettings] { postCloseRequestNotification(saveSettings); }, kCloseSelector);
}

void QZUIController::postCloseRequestNotification(bool save) {
    NotificationCenter::defaultCenter().post("CloseRequestNotification", Value(save));
}

// Handles the close of several windows that share this handler, telling them apart by address. For
// the settings window the order counts: the area fields are read and the area settled while the
// window still exists, hideMainWindow saves the frame, and only then is the outlet dropped and the
// close request queued.
void QZUIController::windowWillClose(FWindow& window) {
    if (o.mWindow.get() == &window) {
        // A filter run still waiting would otherwise come after the window is gone.
        RunLoop::main().cancelPerforms(this, kApplyImageFilter);
        refrectScanAreaControls();
        decideScanArea(false);
        hideMainWindow();
        // From here on the methods that test mWindow treat the window as gone, and
        // isMainWindowVisible answers false.
        o.mWindow.reset();
        closeRequest(true);
    } else if (o.mInfoPanel.get() == &window || o.mMaintenancePanel.get() == &window) {
        const bool maintenance = o.mMaintenancePanel.get() == &window;
        // Both panels end their modal run here, but what follows differs: the maintenance panel
        // leaves the rest to exitMaintenancePanel, while for the information panel the palettes
        // are freed of their shields in this method.
        FWindow::endModalWindow(maintenance ? o.mMaintenancePanel : o.mInfoPanel);
        if (maintenance) {
            exitMaintenancePanel();
        } else {
            for (const auto& palette : {o.mGammaPalette, o.mImagePalette, o.mPreferencePalette}) {
                if (!palette) continue;
                FWindow::removeShieldWindow(palette);
                palette->setBecomesKeyOnlyIfNeeded(false);
            }
        }
    } else if (o.mDoubleFeedErrorAlert.get() == &window) {
        // Closing the alert counts as pressing its button 2, so the modal run ends with code 2.
        // Without that the window would go and the run would go on.
        if (std::shared_ptr<View> button = window.contentView()->viewWithTag(2)) exitModalAlert(button.get());
    }
}

void QZUIController::windowDidResize(FWindow& window) {
    // The double-feed alert keeps its indicator in the middle of the picture.
    if (o.mDoubleFeedErrorAlert.get() != &window || !o.mDoubleFeedImageProgress) return;
    std::shared_ptr<View> picture = window.contentView()->viewWithTag(2000);
    if (!picture) return;
    // Rounded down to whole points. For a picture at x = 20 and 301 wide with an indicator 32
    // wide, 20 + 269 / 2 = 154.5 becomes 154.
    const Rect p = picture->frame();
    const Rect f = o.mDoubleFeedImageProgress->frame();
    o.mDoubleFeedImageProgress->setFrame(
        {std::floor(p.x + (p.width - f.width) / 2), std::floor(p.y + (p.height - f.height) / 2), f.width, f.height});
}

void QZUIController::exitModalSheet(UIObject* sender) {
    auto view = dynamic_cast<View*>(sender);
    std::shared_ptr<FWindow> window = view ? view->window() : nullptr;
    if (!window) return;
    window->orderOut();
    // The pressed button's tag becomes the sheet's result, so the tags in the description are what
    // the code that opened the sheet has to test.
    Application::shared().endSheet(window, view->tag());
}

// A panel's Close button closes its window as the close box does.
void QZUIController::performClose(UIObject* sender) {
    auto view = dynamic_cast<View*>(sender);
    if (std::shared_ptr<FWindow> window = view ? view->window() : nullptr) window->close();
}

// A modal alert's or panel's button (the panels' exits come here): its
// window goes and the modal run ends with the button's tag.
void QZUIController::exitModalAlert(UIObject* sender) {
    auto view = dynamic_cast<View*>(sender);
    if (!view) return;
    if (std::shared_ptr<FWindow> window = view->window()) window->orderOut();
    // Outside the window test on purpose of the result: the run ends with the tag even when the
    // button is in no window, whereas exitModalSheet does nothing in that case.
    Application::shared().stopModalWithCode(view->tag());
}

// ----------------------------------------------------------------- tabs

bool QZUIController::tabViewShouldSelectTabViewItem(TabView& tabView, int index) {
    if (&tabView != o.mSettingModeTab.get()) return true;
    // m_focusInTab, when set, answers in place of the usual focus test. With the keyboard focus in
    // the item the change goes through without a question; otherwise the user is asked first, and
    // an answer of 0 keeps the old tab.
    const bool focusInItem = m_focusInTab ? m_focusInTab(tabView, index) : KeyboardFocusInTabItem(tabView, index);
    if (!focusInItem) return runModalResetSettingsAlert() != 0;
    return true;
}

void QZUIController::tabViewDidSelectTabViewItem(TabView& tabView, int) {
    if (&tabView != o.mSettingModeTab.get()) return;
    // The new tab is already selected here, so `simple` means the user has just left the advanced
    // mode. Its palettes are saved before the loop below orders them out, as their visibility is
    // part of what is saved.
    const bool simple = isSimpleMode();
    if (simple) savePaletteState();
    for (const auto& palette : {o.mGammaPalette, o.mImagePalette, o.mPreferencePalette}) {
        if (palette) palette->orderOut();
    }
    performReset(nullptr);
    destroyPreviewImage();
    // Comes after the reset and the removal of the preview, so that the palettes reappear with the
    // new mode's settings.
    if (!simple) restorePaletteState();
    if (o.mWindow) o.mWindow->recalculateKeyViewLoop();
}

// ----------------------------------------------------------------- tables and text

std::shared_ptr<FWindow> QZUIController::windowHolding(const View& view) const { return view.window(); }

int QZUIController::numberOfRowsInTableView(TableView& table) {
    int rows = 0;
    std::shared_ptr<FWindow> window = windowHolding(table);
    // Tested before the comparisons, because a panel the description lacks is a null outlet and
    // would match a table that is in no window. A table in some other window has 0 rows.
    if (!window) return 0;
    if (window == o.mCustomPaperPanel) numberOfRowsInCustomPaperTableView(table, rows);
    else if (window == o.mCustomGammaPanel) numberOfRowsInCustomGammaTableView(table, rows);
    else if (window == o.mFavoritePanel) numberOfRowsInFavoriteTableView(table, rows);
    return rows;
}

Value QZUIController::tableViewObjectValue(TableView& table, const TableColumn* column, int row) {
    std::shared_ptr<FWindow> window = windowHolding(table);
    if (!window) return {};
    if (window == o.mCustomPaperPanel) return customPaperTableViewObjectValue(table, column, row);
    if (window == o.mCustomGammaPanel) return customGammaTableViewObjectValue(table, column, row);
    if (window == o.mFavoritePanel) return favoriteTableViewObjectValue(table, column, row);
    return {};
}

void QZUIController::tableViewSelectionDidChange(TableView& table) {
    std::shared_ptr<FWindow> window = windowHolding(table);
    if (!window) return;
    if (window == o.mCustomPaperPanel) customPaperTableViewSelectionDidChange(table);
    else if (window == o.mCustomGammaPanel) customGammaTableViewSelectionDidChange(table);
    else if (window == o.mFavoritePanel) favoriteTableViewSelectionDidChange(table);
}

void QZUIController::tableViewClickAction(UIObject* sender) {
    // A click takes the same path as a change of selection, so the panel's handler has to bear
    // being called again for the row already selected.
    if (auto* table = dynamic_cast<TableView*>(sender)) tableViewSelectionDidChange(*table);
}

void QZUIController::controlTextDidChange(Control& field) {
    if (!dynamic_cast<FTextField*>(&field)) return;
    // A field with an action of its own reports through that action, delayed, and does not reach
    // the panels' handlers below; those are for fields without one, such as a name field that has
    // to be followed at each keystroke.
    if (!field.action().empty()) {
        // Once, 1.0 s after the last keystroke.
        const std::string selector = LateActionSelector(field);
        RunLoop& loop = RunLoop::main();
        // Each keystroke takes back the call queued by the one before. Typing at 0.0, 0.4 and 0.9
        // s runs the action once, at 1.9 s.
        loop.cancelPerforms(this, selector);
        // Held weakly because the field may be gone within that second; performLateAction then
        // finds nothing and returns.
        std::weak_ptr<Control> weak = std::static_pointer_cast<Control>(field.shared_from_this());
        // Queued for the modal panel mode as well, so that fields in a panel get their action
        // while the panel is still open.
        loop.performAfter(Clock::seconds(1.0), this,
                          Kez::Platform::modes(RunLoopMode::Default) | Kez::Platform::modes(RunLoopMode::ModalPanel),
                          [this, weak] { performLateAction(weak); }, selector);
        return;
    }
    std::shared_ptr<FWindow> window = windowHolding(field);
    if (!window) return;
    if (window == o.mCustomPaperPanel) customPaperControlTextDidChange(field);
    else if (window == o.mCustomGammaPanel) customGammaControlTextDidChange(field);
    else if (window == o.mFavoritePanel) favoriteControlTextDidChange(field);
}

void QZUIController::performLateAction(const std::weak_ptr<Control>& weak) {
    // Goes through the owner's table as if the control had sent the action itself. The action is
    // read now and not when the key was pressed.
    if (std::shared_ptr<Control> field = weak.lock()) m_owner->performAction(field->action(), *field);
}

}  // namespace HalvoUI
