// The one object behind the data source's settings window.
//
// The data source makes it (through the maker registered under
// kControllerClassName), binds it with setupMainUIWithParam and calls it
// through IQZUIController; the controller loads the window description
// "OrvaQZUI", owns what it describes and reaches its windows and controls
// through the outlets below. It reads and writes settings only through the
// capability pool, and tells the source what the user wants with
// notifications on the default centre.
//
// The class is split by concern into one source file per category; every
// category works on the shared state declared here:
//   QZUIController.cpp   lifecycle, window, tabs, palettes, table and text dispatch
//   Actions.cpp          scan and reset actions, alerts, help
//   ProgressPanel.cpp    progress window and shields
//   ScanPanel.cpp        floating scan-button panel
//   ScannerAccess.cpp    calls on the scanner object
//   Basic.cpp, AreaSelection.cpp, Prescan.cpp, Favorite.cpp, Tone.cpp,
//   ImageEnhance.cpp, Extra.cpp: the settings of each group
//
// Delayed work (the close request, the text fields' late actions, the
// scroll view's focus scrolling) runs on the main run loop keyed by this
// object or its windows; the destructor withdraws all of it, so nothing
// scheduled outlives the controller.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Halvo/Core/Base/UIController.h"
#include "Halvo/UI/Controller/ScanAreaGeometry.h"
#include "Halvo/UI/Model/Application.h"
#include "Halvo/UI/Model/BundleNib.h"
#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Model/Window.h"
#include "Platform/Bitmap.h"
#include "Platform/Bundle.h"
#include "Platform/Notifications.h"
#include "Platform/Value.h"

class CCapPool;

namespace HalvoUI {

inline constexpr const char* kControllerClassName = "ComOrvatElectronicsHalvoQZUIController";
inline constexpr const char* kNibName = "OrvaQZUI";

class XJScrollableView;
class QZPreviewFrame;
class QZGammaView;
struct NamedSetPanel;

// The scanner object as the window uses it: named status queries, the
// maintenance writes, the preview filter and the copy of the page kept for
// a thumbnail. Answers 0 for success, as the scanner connection does. The
// window wraps the data source's scanner connection in one; tests script it.
class IWindowScanner {
public:
    virtual ~IWindowScanner() = default;
    virtual std::uint32_t GetStatus(const char* name, void* out) = 0;
    virtual std::uint32_t ClearRollerCounter(unsigned char pad) = 0;
    virtual std::uint32_t SetMaxScanLength(unsigned int length) = 0;
    virtual std::uint32_t SetVerticalScalingControlValue(double value) = 0;
    // Filters the page in place (the pointer unchanged) or hands back a new
    // buffer (allocated with malloc) with its new geometry.
    virtual std::uint32_t ApplyImageFilter(unsigned char** data, int* width, int* height, int* rowBytes,
                                           int bitsPerSample, int samplesPerPixel, int resolution,
                                           const Kez::Platform::DictionaryRef& attributes) = 0;
    virtual std::uint32_t GetThumbnailImageInfo(int* width, int* height, int* rowBytes, int* bitsPerSample,
                                                int* samplesPerPixel) = 0;
    // Copies the kept page line by line, asking `cancel(context)` after each
    // line; its non-zero answer stops the copy and is returned.
    virtual std::uint32_t CopyThumbnailImage(unsigned char* buffer, unsigned char (*cancel)(void*), void* context) = 0;
};

// What the copy asks after every line: the answer's low 8 bits, non-zero
// to stop. `context` is a ThumbnailCancelContext.
struct ThumbnailCancelContext {
    std::function<std::uint32_t()> ask;
};
unsigned char ThumbnailImageCancelCallback(void* context);

class QZUIController : public IQZUIController {
public:
    // Loads the description from `bundle` (the data source's bundle) and
    // prepares the windows; a description that cannot be loaded leaves the
    // outlets empty and every later operation on them does nothing.
    explicit QZUIController(std::shared_ptr<Kez::Platform::Bundle> bundle);
    ~QZUIController() override;
    QZUIController(const QZUIController&) = delete;
    QZUIController& operator=(const QZUIController&) = delete;

    bool nibLoaded() const { return m_nibLoaded; }
    const std::shared_ptr<Kez::Platform::Bundle>& bundle() const { return m_bundle; }
    // The preference file this window reads and writes (empty: none).
    std::string preferencePath() const;
    std::string localized(const std::string& key) const;

    // ----- operations the data source calls
    void setupMainUIWithParam(const Kez::Platform::DictionaryRef& params, bool normalRun) override;
    void showMainWindow() override;
    void hideMainWindow() override;
    bool isMainWindowVisible() override;
    void closeRequest(bool saveSettings) override;
    void cancelDelayedPerforms() override;
    bool inModalRun() const override;
    void abandon() override;
    void updateColorModeControls() override;
    void setScanImage(const Kez::Platform::Value& image, const Kez::Platform::ArrayRef& params) override;

    // ProgressPanel
    void setShield(bool on) override;
    void showProgressWindow() override;
    void hideProgressWindow() override;
    void suspendProgressWindow() override;
    void resumeProgressWindow() override;
    bool idleProgress() override;
    void abortScan(UIObject* sender);

    // ScanPanel
    void showScanPanel() override;
    void hideScanPanel() override;
    void updateScanPanel(std::uint32_t flags) override;
    int scanPanelStatus() override;
    void clearScanPanelButtonStatus() override;
    ModalSession beginScanPanelModalSession() override;
    void endScanPanelModalSession(ModalSession session) override;
    void idleScanPanel() override;
    bool isScanPanelVisible() override;
    void setScanPanelWorksWhenModal(bool works) override;
    void setScanPanelEnabled(bool enabled) override;
    void setScanPanelOrigin() override;
    double isScanPanelAlphaValue() override;
    void pressScanPanelButton(UIObject* sender);

    // Alerts (Actions.cpp)
    int runModalContinueModeAlert(bool doubleFeed, const std::string& message) override;
    int runModalRollerExchangeAlert(const Kez::Platform::Value& value, bool isPad, bool isBOA) override;
    int runModalResetSettingsAlert();
    // The caution icon at `size`, badged with the application's icon in its
    // lower-right quarter; the image's name (see DrawAlertIcon).
    std::string createAlertIcon(Size size, bool badgeAppIcon) const;
    // Puts `window` one level above the modal panels.
    void bringToFront(const std::shared_ptr<FWindow>& window);
    // An alert, question or the progress window placed in the middle of
    // the shown settings window, else of the screen.
    void centreOverSettingsWindow(const std::shared_ptr<FWindow>& window);

    // ----- actions connected in the description
    void performScan(UIObject* sender);
    void performPrescan(UIObject* sender);
    void performScanComplete(UIObject* sender);
    void performContinueScan(UIObject* sender);
    void performCancel(UIObject* sender);
    void performReset(UIObject* sender);
    void performFullAutoSetting();
    void showQZHelp(UIObject* sender);
    // What opens the help book's location ("file://...#0001"); true when it
    // was opened. None: the desktop's opener (xdg-open). Tests record it.
    using HelpOpener = std::function<bool(const std::string& location)>;
    static void setHelpOpener(HelpOpener opener);
    void exitModalSheet(UIObject* sender);
    void exitModalAlert(UIObject* sender);
    void performClose(UIObject* sender);
    void tableViewClickAction(UIObject* sender);
    void destroyPreviewImage();
    void setPreviewFrameZoom(double zoom);

    // ----- services for the categories
    std::shared_ptr<View> currentView() const;
    bool isSimpleMode() const;
    bool hasScanImage() const;
    void updateCurrentView();
    void saveMainUISettings();
    void savePaletteState();
    void restorePaletteState();
    void resetSettingsForSimpleScan();
    void useSimpleModeColour();
    void setupRollOverButtons();

    // ----- delegate methods
    void windowWillClose(FWindow& window);
    void windowDidResize(FWindow& window);
    // A text change of `field`; the late action or the dispatch table.
    void controlTextDidChange(Control& field);
    bool tabViewShouldSelectTabViewItem(TabView& tabView, int index);
    void tabViewDidSelectTabViewItem(TabView& tabView, int index);
    int numberOfRowsInTableView(TableView& table);
    Kez::Platform::Value tableViewObjectValue(TableView& table, const TableColumn* column, int row);
    void tableViewSelectionDidChange(TableView& table);
    // The tab view's answer to whether the keyboard focus lies in an item;
    // tests and the toolkit layer may replace it.
    using FocusInTabQuery = std::function<bool(TabView&, int index)>;
    void setFocusInTabQuery(FocusInTabQuery query) { m_focusInTab = std::move(query); }

    // ----- the categories' operations this class calls (empty until their
    // groups are built)
    // Basic
    void initBasicSettingUI();
    void syncBasicSettingUI();
    void buildColorModeControls();
    void changeColorModeControls(UIObject* sender);
    void updateResolutionControls();
    void changeResolutionControls(UIObject* sender);
    void buildScanSideControls();
    void updateScanSideControls();
    void changeScanSideControls(UIObject* sender);
    void updateSkewCorrectionControls();
    void changeSkewCorrectionControls(UIObject* sender);
    void updateSkewMethodControls();
    void changeSkewMethodControls(UIObject* sender);
    void buildReduceMoireControls();
    void updateReduceMoireControls();
    void changeReduceMoireControls(UIObject* sender);
    void updateScanOptionControls();
    void changScanOptionControls(UIObject* sender);
    // AreaSelection
    void initAreaSelectionUI();
    void syncAreaSelectionUI();
    void refrectScanAreaControls();
    void decideScanArea(bool reset);
    void resetScanArea();
    void syncScanArea();
    // Paper size, the detect-page-type and blank-skip sheets (Basic.cpp),
    // the scan-area strip (AreaSelection.cpp) and the custom-paper panel
    // (CustomPaperPanel.cpp).
    void buildPaperSizeControls();
    void updatePaperSizeControls();
    void changePaperSizeControls(UIObject* sender);
    void changeDetectPageTypePanelControls(UIObject* sender);
    void detectPageTypeSheetDidEnd(int returnCode);
    void changeBlankSkipPanelControls(UIObject* sender);
    void blankSkipSheetDidEnd(int returnCode);
    void drawScanSize(double width, double height);
    void drawMarginSize();
    void changeScanSize(UIObject* sender);
    void updateScanAreaSettingControls();
    void changeScanAreaSettingControls(UIObject* sender);
    // The panel's modal result (1 for OK); `name` gets the name chosen when
    // it is in the list written, else nothing.
    int runModalPaperEditPanel(std::optional<std::string>* name);
    void exitPaperEditPanel(UIObject* sender);
    void changeCustomPaper(UIObject* sender);
    void drawCustomPaperSize();
    void setCustomPaperSize(double width, double height);
    void setPaperSizeEditTextBehavior();
    void syncCustomPaperUI();
    // A model paper's index or 1000 for a reserved name, else -1.
    int containsOriginalPaperNames(const std::string& name) const;
    int containsCustomPaperNames(const std::string& name) const;
    std::string untitledPaperName() const;
    // The unit of the length fields (the preference palette's popup) and
    // the view holding the strip's fields.
    ScanArea::Unit lengthUnit() const;
    View* scanAreaStrip() const;
    // The preview's document view, the area-editable condition (a user area
    // is on and nothing rules it out) and the page of the current paper.
    std::shared_ptr<QZPreviewFrame> previewFrame() const;
    bool isAreaEditable() const;
    Size paperSize() const;
    void handlePreviewFrameCropChange(const Kez::Platform::Notification& notification);
    void numberOfRowsInCustomPaperTableView(TableView& table, int& rows);
    Kez::Platform::Value customPaperTableViewObjectValue(TableView& table, const TableColumn* column, int row);
    void customPaperTableViewSelectionDidChange(TableView& table);
    void customPaperControlTextDidChange(Control& field);
    // Prescan
    void initPrescanUI();
    void syncPrescanUI();
    void showPreviewArea(bool show, bool adjustFrame);
    void updatePrescanControls();
    void changePrescanControls(UIObject* sender);
    // Zoom in (701) and out (702): 1, 2, 4, 6, 8.
    void changePreviewZoom(UIObject* sender);
    void updatePreviewMode();
    void changePreviewMode(UIObject* sender);
    void showScanAreaSettingView(bool show, bool animate);
    void animationDidEnd();
    // The zoom after one step in `direction` (+1 in, -1 out) from `zoom`.
    static float NextZoom(float zoom, int direction);
    // The scan area (turned with the rotation) in 1/1200 inch.
    Size scanAreaBaseSize() const;
    // One view animation: each view goes from `from` to `to` (the model has
    // set `to` already); `didEnd`, when given, is called at its end.
    struct AnimatedFrame {
        std::shared_ptr<View> view;
        Rect from, to;
    };
    using ViewAnimator = std::function<void(const std::vector<AnimatedFrame>& frames, std::function<void()> didEnd)>;
    // The toolkit's animator; none: frames change at once.
    static void setViewAnimator(ViewAnimator animator);
    // Favorite
    void buildFavoriteControls();
    void updateFavoriteControls();
    // The popup's action; without a sender, another group's report that
    // the settings changed (they are no longer the favourite).
    void changeFavoriteControls(UIObject* sender);
    // The favourites panel; `chosen` gets the name last saved when it is
    // still in the list at OK, else nothing. Only OK writes the file.
    int runModalFavoritePanel(std::optional<std::string>& chosen);
    void exitFavoritePanel(UIObject* sender);
    void changeFavoriteItems(UIObject* sender);
    void syncFavoriteUI();
    // The index of the first entry of the panel's list named `name`, else
    // Favorites::kReservedName for a title of the popup's own, else -1.
    int containsFavoriteDataNames(const std::string& name) const;
    std::string untitledFavoriteName() const;
    void numberOfRowsInFavoriteTableView(TableView& table, int& rows);
    Kez::Platform::Value favoriteTableViewObjectValue(TableView& table, const TableColumn* column, int row);
    void favoriteTableViewSelectionDidChange(TableView& table);
    void favoriteControlTextDidChange(Control& field);
    // The list editor of both named-set panels (NamedSetEditor.h).
    void openNamedSetPanel(const NamedSetPanel& sets);
    void showNamedSetList(const NamedSetPanel& sets);
    void syncNamedSetPanel(const NamedSetPanel& sets);
    void changeNamedSetItems(UIObject* sender, const NamedSetPanel& sets);
    int namedSetRows(const NamedSetPanel& sets) const;
    Kez::Platform::Value namedSetName(const NamedSetPanel& sets, int row) const;
    void namedSetSelectionDidChange(const NamedSetPanel& sets, TableView& table);
    // Tone
    void initToneSettingUI();
    void syncToneSettingUI();
    void buildToneSettingView();
    void adjustToneSettingView();
    void applyImageFilter();
    // Filters the preview once, 1.0 s after the last of a series of calls.
    void scheduleImageFilter();
    void handleViewFrameDidChange(const Kez::Platform::Notification& notification);
    void handleGammaViewCurveEdit(const Kez::Platform::Notification& notification);
    void updateBrightnessControls();
    void changeBrightnessControls(UIObject* sender);
    void updateContrastControls();
    void changeContrastControls(UIObject* sender);
    void resetToneSettings(UIObject* sender);
    void buildGammaControls();
    void updateGammaControls();
    void decideGammaSettings();
    // Without a sender: refresh only.
    void changeGammaControls(UIObject* sender);
    // After a new preview image: the active channel chosen again, the
    // favourite left as it is.
    void reselectGammaChannel();
    void showHideGammaPalette(UIObject* sender);
    // The panel's modal result (1 for OK); `name` gets the name last added
    // when it is still in the list written, else it is left untouched.
    int runModalCustomGammaPanel(std::optional<std::string>* name);
    void changeCustomGammaItems(UIObject* sender);
    void exitCustomGammaPanel(UIObject* sender);
    void syncCustomGammaUI();
    // The index of the first set named `name`, else Tone::kReservedGammaName
    // for a title of the popup's own, else -1.
    int containsCustomGammaDataNames(const std::string& name) const;
    std::string untitledGammaDataName() const;
    void numberOfRowsInCustomGammaTableView(TableView& table, int& rows);
    Kez::Platform::Value customGammaTableViewObjectValue(TableView& table, const TableColumn* column, int row);
    void customGammaTableViewSelectionDidChange(TableView& table);
    void customGammaControlTextDidChange(Control& field);
    QZGammaView* gammaView() const;
    // The page the preview shows (filtered), as the preview image's name
    // draws it; null when none.
    std::shared_ptr<const Kez::Platform::Bitmap> previewBitmap() const { return mPreviewBitmap; }
    // ImageEnhance
    void initImageEnhanceUI();
    void syncImageEnhanceUI();
    View* imagePaletteView() const;
    void removePhotoModeGroup();
    void updateEdgeEmphasisControls();
    void changeEdgeEmphasisControls(UIObject* sender);
    void updateImageRotateControls();
    void changeImageRotateControls(UIObject* sender);
    void updateInverseControls();
    void changeInverseControls(UIObject* sender);
    void updateColorSaturationControls();
    void changeColorSaturationControls(UIObject* sender);
    void updateEPubFilterControls();
    void changeEPubFilterControls(UIObject* sender);
    void updateRemoveShadowControls();
    void changeRemoveShadowControls(UIObject* sender);
    void updateRecognizeDirectionDetectControls();
    void changeRecognizeDirectionDetectControls(UIObject* sender);
    // The level when the sender is the level control, else the switch.
    void updateBleedThroughControls();
    void changeBleedThroughControls(UIObject* sender);
    // The back pair when the sender is the back popup, else the front pair.
    void updateColorDropOutControls();
    void changeColorDropOutControls(UIObject* sender);
    void updatePhotoModeControls();
    void changePhotoModeControls(UIObject* sender);
    void updateBinIPFilterControls();
    void changeBinIPFilterControls(UIObject* sender);
    void showHideImagePalette(UIObject* sender);
    // Extra
    void initExtraSettingUI();
    void syncExtraSettingUI();
    void syncPreferencePalette();
    View* preferencePaletteView() const;
    void showHidePreferencePalette(UIObject* sender);
    void updateFeederJamlessControls();
    void changeFeederJamlessControls(UIObject* sender);
    void updateTrimmingControls();
    void changeTrimmingControls(UIObject* sender);
    void updateRotateFeedingDirectionControls();
    void changeRotateFeedingDirectionControls(UIObject* sender);
    void updateSkewDetectControls();
    void changeSkewDetectControls(UIObject* sender);
    void updateThinPaperControls();
    void changeThinPaperControls(UIObject* sender);
    void updateNonSeparationFeed();
    void changeNonSeparationFeed(UIObject* sender);
    // The waiting time when the sender is its control, else the popup.
    void updateManualFeedControls();
    void changeManualFeedControls(UIObject* sender);
    void updateUnitControls();
    void changeUnitControls(UIObject* sender);
    void updateMarginControls();
    void changeMarginControls(UIObject* sender);
    // The scanner information's "SupportDfdByUSS".
    bool supportsUltrasonicDetection() const;
    void buildDoubleFeedControls();
    void updateDoubleFeedControls();
    void changeDoubleFeedControls(UIObject* sender);
    // Whether the method popup's item may be chosen (`action`: the popup's).
    bool validateMenuItem(const MenuItem& item, const std::string& action) const;
    void validateDoubleFeedMenu();
    // The sheet of the length excluded from double-feed detection, in
    // millimetres up to largestExcludedLength().
    int largestExcludedLength() const;
    void openDetectDoubleFeedSettingSheet();
    void updateDetectDoubleFeedSettingPanelControls();
    void changeDetectDoubleFeedSettingPanelControls(UIObject* sender);
    void detectDoubleFeedSettingSheetDidEnd(int returnCode);
    void initScannerInformationPanel();
    void showScannerInformationPanel(UIObject* sender);
    void updateScannerInformationPanelControls();
    void showMaintenancePanel(UIObject* sender);
    // `keep`: the values the controls hold, else the scanner information's.
    void updateMaintenancePanelControls(bool keep);
    void showLongDocumentText(bool active);
    void resetRollerCounter(UIObject* sender);
    void changeMaxScanLength(UIObject* sender);
    void changeVerticalScalingControlValue(UIObject* sender);
    void exitMaintenancePanel();
    void showDeviceNotFoundError();
    // ScannerAccess
    Kez::Platform::DictionaryRef getScannerInfo();
    // The scanner: the one set here, else the data source's scanner object
    // of the parameters ("ScannerObject"), else none.
    void setScanner(std::shared_ptr<IWindowScanner> scanner) { m_scanner = std::move(scanner); }
    std::shared_ptr<IWindowScanner> scanner();
    bool clearRollerCount(int pad);
    bool setMaxScanLength(unsigned int length);
    bool setVerticalScalingControlValue(double value);
    // A new bitmap when the filter made a page of its own; null when it
    // filtered `image` in place, failed, or the bitmap cannot be made.
    std::unique_ptr<Kez::Platform::Bitmap> applyFilterWithImage(Kez::Platform::Bitmap& image,
                                                                const Kez::Platform::DictionaryRef& attributes);
    // The kept page; null when stopped, when there is none, or its geometry
    // is not one a bitmap can have. With `filter` set (the prescan state),
    // the page filtered with `attributes` at `resolution`.
    std::unique_ptr<Kez::Platform::Bitmap> createThumbnailImage(const std::function<std::uint32_t()>& stop,
                                                                bool filter,
                                                                const Kez::Platform::DictionaryRef& attributes,
                                                                int resolution);
    // The filter attributes of the tone settings (none until they are built).
    Kez::Platform::DictionaryRef currentImageFilterParam();
    // The picture of the double-feed alert, shown by view 2000 as
    // kDoubleFeedPictureName while set.
    std::shared_ptr<const Kez::Platform::Bitmap> doubleFeedPicture() const { return mDoubleFeedPicture; }

    // Records the names of the category operations and of actions without
    // a handler as they run, when given a list (tests); null stops it.
    void setCallTrace(std::vector<std::string>* trace) { m_trace = trace; }
    void trace(const std::string& name) {
        if (m_trace) m_trace->push_back(name);
    }

    // ----- state (shared by the categories)
    struct Outlets {
        std::shared_ptr<FWindow> mWindow, mProgressWindow, mDetectPageTypePanel, mBlankSkipPanel, mMaintenancePanel,
            mScanPanel, mInfoPanel, mCustomPaperPanel, mResetSettingsAlert, mRollerExchangeAlert, mPadExchangeAlert,
            mDoubleFeedErrorAlert, mDetectDoubleFeedSettingPanel, mContinueModeAlert, mGammaPalette, mImagePalette,
            mPreferencePalette, mCustomGammaPanel, mFavoritePanel;
        std::shared_ptr<View> mDoubleFeedImageProgress, mGammaView, mToolView, mPreviewFrame, mPreviewFrameBox,
            mScanAreaSettingView, mSimpleModeView, mSimPreviewControlSeparator1, mSimPreviewControlSeparator2,
            mSimPreviewControllerView, mAdvanceModeView, mAdvToneSettingScroller, mAdvImageSettingView,
            mMaintenanceTextView, mScannerInfoView, mPadCountView;
        std::shared_ptr<TabView> mSettingModeTab;
    };
    Outlets o;

    Kez::Platform::Value mScanImage;
    Kez::Platform::DictionaryRef mScannerInfo;
    bool mIsSetupSequence = false;
    bool mPositioningPrescanMode = false;
    CCapPool* mSettings = nullptr;
    Kez::Platform::DictionaryRef mUIParameters;
    ModalSessionRef mProgressSession;
    Kez::Platform::Value mTemporaryData;
    std::shared_ptr<FRollOverInitiator> mRollOverInitiator;
    std::shared_ptr<FRollOverInitiator> mScanPanelRollOverInitiator;
    int mActiveGammaChannel = 0;
    int mMinWindowWidth = 0;
    int mPreviewFramePos = 0;
    int mPreviewFramePosX = 0;
    Point mScanPanelPoint;

    std::shared_ptr<const Kez::Platform::Bitmap> mDoubleFeedPicture;
    // The preview's page as shown, and a count that renames its image and
    // the gamma bars' on every change.
    std::shared_ptr<const Kez::Platform::Bitmap> mPreviewBitmap;
    unsigned mImageSerial = 0;
    // The strip slides out and leaves the box at the animation's end.
    bool mStripLeaving = false;
    // The tone area's height as described (0: not built).
    int mToneSettingViewHeight = 0;

    // The pattern image of the separators, by name (empty: not loaded).
    std::string mLineLinkImage;
    // Modal sessions of the scan panel handed to the data source.
    std::map<ModalSession, ModalSessionRef> mScanPanelSessions;

private:
    class Owner;
    void closeMainWindow();
    void syncAll();
    void resetAllSettings();
    int runSuppressibleAlert(const std::shared_ptr<FWindow>& alert, const char* key,
                             const std::function<void(View&)>& prepare);
    int runDoubleFeedAlert(const std::shared_ptr<FWindow>& alert);
    void showThumbnailImage(std::shared_ptr<const Kez::Platform::Bitmap> picture);
    void loadNib();
    void mirrorForRightToLeft();
    void postCloseRequestNotification(bool save);
    void observeNotifications(bool on);
    std::shared_ptr<FWindow> windowHolding(const View& view) const;
    void performLateAction(const std::weak_ptr<Control>& field);
    void gammaControlsChanged(UIObject* sender, bool reselect);
    // The preview filter over `page` with the current filter dictionary:
    // the page filtered in place or replaced by the filter's own; false
    // when the filter fails or its page cannot be kept.
    bool filterPreviewPage(std::unique_ptr<Kez::Platform::Bitmap>& page);
    void sliderChanged(bool contrast, UIObject* sender);
    void updateSlider(bool contrast);

    std::shared_ptr<Kez::Platform::Bundle> m_bundle;
    std::shared_ptr<Owner> m_owner;
    std::vector<std::shared_ptr<UIObject>> m_topLevel;
    bool m_nibLoaded = false;
    bool m_observing = false;
    ModalSession m_nextSession = 0;
    FocusInTabQuery m_focusInTab;
    std::vector<std::string>* m_trace = nullptr;
    std::shared_ptr<IWindowScanner> m_scanner;
};

inline constexpr const char* kDoubleFeedPictureName = "double-feed-picture";
// The images the window draws itself: the preview's page
// ("preview-image:SERIAL", drawn from previewBitmap()) and the gamma
// palette's bars ("gamma-bar:LINEAR:WIDTHxHEIGHT:SERIAL", drawn by the
// gamma view's createGammaCurveBarWithSize).
inline constexpr const char* kPreviewImagePrefix = "preview-image:";
inline constexpr const char* kGammaBarPrefix = "gamma-bar:";

// Registers the controller's maker under kControllerClassName. Without a
// toolkit the maker answers none (the window class is missing, and the
// data source stays headless); with `headless` set it makes a controller
// that shows nothing, for tests and tools. The window's resources come from
// `bundle`, or, when null, from the bundle holding this code.
inline constexpr const char* kCautionIconName = "caution";
inline constexpr const char* kApplicationIconName = "application-icon";
// The alert icon named `name` (made by createAlertIcon) drawn into
// `bounds`: the caution icon over the whole, the application's icon in the
// lower-right quarter when badged. False for another name.
bool DrawAlertIcon(const std::string& name, const Rect& bounds, class DrawingContext& context);

// The preview tool strip's pictures when the bundle has no file for them:
// "tool-image:TOOL", "tool-image:TOOL:disabled" (TOOL: ZoomIn, ZoomOut,
// DragSwitch, GloveSwitch, Info, Help), "|mirrored" at the end mirroring
// them; DrawToolImage draws one into `bounds` (false for another name).
inline constexpr const char* kToolImagePrefix = "tool-image:";
std::string ToolImageName(const std::string& tool, bool disabled);
bool DrawToolImage(const std::string& name, const Rect& bounds, class DrawingContext& context);
// A scan button's drawn picture, as big as the button (each side 1 to
// kMaxScanImageSide), its pictogram at the title's left or right as the
// cell's image position says, else above it; the size a name of
// ScanImageName asks for, none for another name.
inline constexpr int kMaxScanImageSide = 1024;
std::string ScanImageName(Size button, ImagePosition position, bool disabled);
std::optional<Size> ScanImageSize(const std::string& name);

void RegisterQZUIController(bool headless = false, std::shared_ptr<Kez::Platform::Bundle> bundle = nullptr);

}  // namespace HalvoUI
