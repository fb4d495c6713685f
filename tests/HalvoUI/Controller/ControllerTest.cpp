// The settings-window controller without a toolkit: creation, setup in both
// kinds of run, showing and hiding with the preference file, the palettes'
// places, the close request, the setting-mode tab, the text fields' late
// actions, and what the destructor withdraws.
#include <algorithm>
#include <cstdio>
#include <set>

#include "ControllerFixtures.h"
#include "Halvo/UI/Controller/WindowGeometry.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Model/TextFields.h"

using namespace HalvoUI;
using Kez::Platform::Dictionary;
using Kez::Platform::Value;

namespace {

using UITest::ControllerTest;
using UITest::WindowPreferencePath;

Kez::Platform::DictionaryRef ReadPreferences() { return Kez::Platform::Preferences::read(WindowPreferencePath()); }

void WritePreferences(const Kez::Platform::DictionaryRef& dictionary) {
    ASSERT_TRUE(Kez::Platform::Preferences::write(WindowPreferencePath(), dictionary));
}

TEST_F(ControllerTest, CreationLoadsEveryOutletAndPlacesTheScanPanelAboveTheScreensFoot) {
    make();
    auto& w = o();
    for (const auto& window : {w.mWindow, w.mProgressWindow, w.mDetectPageTypePanel, w.mBlankSkipPanel,
                               w.mMaintenancePanel, w.mScanPanel, w.mInfoPanel, w.mCustomPaperPanel,
                               w.mResetSettingsAlert, w.mRollerExchangeAlert, w.mPadExchangeAlert,
                               w.mDoubleFeedErrorAlert, w.mDetectDoubleFeedSettingPanel, w.mContinueModeAlert,
                               w.mGammaPalette, w.mImagePalette, w.mPreferencePalette, w.mCustomGammaPanel,
                               w.mFavoritePanel}) {
        EXPECT_TRUE(window);
    }
    for (const auto& view : {w.mDoubleFeedImageProgress, w.mGammaView, w.mToolView, w.mPreviewFrame,
                             w.mPreviewFrameBox, w.mScanAreaSettingView, w.mSimpleModeView,
                             w.mSimPreviewControlSeparator1, w.mSimPreviewControlSeparator2,
                             w.mSimPreviewControllerView, w.mAdvanceModeView, w.mAdvToneSettingScroller,
                             w.mAdvImageSettingView, w.mMaintenanceTextView, w.mScannerInfoView, w.mPadCountView}) {
        EXPECT_TRUE(view);
    }
    ASSERT_TRUE(w.mSettingModeTab);
    // The preview's document view is the flipped preview frame.
    auto scroll = std::dynamic_pointer_cast<ScrollView>(w.mPreviewFrame);
    ASSERT_TRUE(scroll);
    auto preview = std::dynamic_pointer_cast<QZPreviewFrame>(scroll->documentView());
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isFlipped());
    EXPECT_EQ(preview->className(), std::string(kClassPrefix) + "QZPreviewFrame");
    // The scan panel is a key-only-when-needed panel: 110 points of content
    // and a title bar.
    EXPECT_EQ(w.mScanPanel->className(), std::string(kClassPrefix) + "FKeyPanel");
    EXPECT_EQ(controller->mScanPanelPoint, (Point{30, 1080 - 60 - 132}));
}

TEST_F(ControllerTest, RightToLeftCreationMirrorsTheWindowsButtons) {
    Environment::shared().setLayoutDirection(LayoutDirection::RightToLeft);
    make();
    // Button 2 stood at x 470 (146 wide) in a 780-point window.
    EXPECT_EQ(o().mWindow->contentView()->viewWithTag(2)->frame().x, 780 - 616);
    EXPECT_EQ(o().mScanPanel->contentView()->viewWithTag(800)->frame().x, 260 - 120);
}

TEST_F(ControllerTest, BothKindsOfRun) {
    struct Case {
        bool normalRun;
        std::vector<std::string> setupCalls;
        int items;
        bool tabless;
        std::string button2;
        int focus;
        const char* frameKey;
    };
    const std::vector<std::string> steps = {"buildToneSettingView", "setupRollOverButtons", "buildFavoriteControls",
                                            "initBasicSettingUI", "syncBasicSettingUI", "initAreaSelectionUI", "resetScanArea",
                                            "decideScanArea:", "syncAreaSelectionUI", "initImageEnhanceUI",
                                            "syncImageEnhanceUI", "initToneSettingUI", "buildGammaControls", "updateGammaControls",
                                            "syncToneSettingUI", "initExtraSettingUI", "syncExtraSettingUI", "syncPreferencePalette",
                                            "initPrescanUI", "syncPrescanUI",
                                            "initScannerInformationPanel", "updateFavoriteControls"};
    std::vector<std::string> simple = {"getScannerInfo", "resetSettingsForSimpleScan"};
    simple.insert(simple.end(), steps.begin(), steps.end());
    std::vector<std::string> sequence = {"getScannerInfo"};
    sequence.insert(sequence.end(), steps.begin(), steps.end());
    const Case cases[] = {
        {true, simple, 2, false, "Discard Preview", 610, "WindowFrame"},
        {false, sequence, 1, true, "Cancel", 3, "SetupSequenceWindowFrame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normalRun ? "normal run" : "setup sequence");
        controller.reset();
        calls.clear();
        posted.clear();
        setup(c.normalRun);
        EXPECT_EQ(calls, c.setupCalls);
        EXPECT_EQ(controller->mIsSetupSequence, !c.normalRun);
        TabView& tab = *o().mSettingModeTab;
        EXPECT_EQ(tab.itemCount(), c.items);
        EXPECT_EQ(tab.isTabless(), c.tabless);
        EXPECT_EQ(controller->currentView(), c.normalRun ? o().mSimpleModeView : o().mAdvanceModeView);
        EXPECT_EQ(GetItemString(o().mWindow->contentView().get(), 2), c.button2);
        EXPECT_EQ(o().mWindow->title(), "Scan Settings") << "no colon without a scanner's name";
        EXPECT_FALSE(o().mWindow->autorecalculatesKeyViewLoop());
        EXPECT_EQ(controller->mMinWindowWidth, 780);

        controller->showMainWindow();
        EXPECT_TRUE(controller->isMainWindowVisible());
        EXPECT_EQ(count("ShowQZWindowNotification"), 1);
        auto focused = std::dynamic_pointer_cast<View>(o().mWindow->firstResponder());
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->tag(), c.focus);

        controller->hideMainWindow();
        EXPECT_EQ(count("HideQZWindowNotification"), 1);
        auto prefs = ReadPreferences();
        ASSERT_TRUE(prefs);
        EXPECT_TRUE(ParseStoredRect(prefs->get(c.frameKey)));
        EXPECT_EQ(prefs->contains("SettingMode"), c.normalRun);
        std::filesystem::remove(WindowPreferencePath());
    }
}

TEST_F(ControllerTest, SetupSequenceShowsTheAdvancedViewInTheInsetTabView) {
    make();
    const Rect before = o().mSettingModeTab->frame();
    controller->setupMainUIWithParam(Dictionary::make(), false);
    EXPECT_EQ(o().mSettingModeTab->frame(), before.insetBy(2, 4));
    EXPECT_EQ(o().mSettingModeTab->items()[0]->view(), o().mAdvanceModeView);
}

// A stored frame is applied when it parses; one whose title bar would lie
// off the screen (stored on a larger screen, or pushed above its top) is
// brought onto it whole, its size kept. (Such a frame was taken as it was,
// the title bar out of reach, or dropped.)
TEST_F(ControllerTest, AStoredFrameIsAppliedWhenItParsesAndBroughtOntoTheScreen) {
    enum class Use { AsStored, BroughtOn, Centred };
    struct Case {
        const char* name;
        Value stored;
        Use use;
    };
    const Rect screen = Environment::shared().screenFrame();
    char aboveTheTop[96], offEveryEdge[96];
    std::snprintf(aboveTheTop, sizeof aboveTheTop, "{{100, %g}, {780, 602}}", screen.maxY() - 200);
    std::snprintf(offEveryEdge, sizeof offEveryEdge, "{{%g, %g}, {780, 602}}", screen.x - 5000, screen.maxY() + 3000);
    const Case cases[] = {
        {"good", Value("{{100, 120}, {780, 602}}"), Use::AsStored},
        {"beyond the right edge", Value("{{5000, 120}, {780, 602}}"), Use::BroughtOn},
        {"title bar above the top", Value(aboveTheTop), Use::BroughtOn},
        {"off every edge", Value(offEveryEdge), Use::BroughtOn},
        {"not a rectangle", Value("{100, 120}"), Use::Centred},
        {"trailing text", Value("{{100, 120}, {780, 602}} and more"), Use::Centred},
        {"not a number", Value("{{nan, 120}, {780, 602}}"), Use::Centred},
        {"no area", Value("{{100, 120}, {0, 602}}"), Use::Centred},
        {"not a string", Value(12), Use::Centred},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        WritePreferences(Dictionary::make({{"WindowFrame", c.stored}, {"SettingMode", Value(1)}}));
        setup(true);
        const Rect frame = o().mWindow->frame();
        switch (c.use) {
        case Use::AsStored: EXPECT_EQ(frame, (Rect{100, 120, 780, 602})); break;
        case Use::BroughtOn:
            EXPECT_EQ(frame.width, 780);
            EXPECT_EQ(frame.height, 602);
            EXPECT_TRUE(screen.containsRect(frame)) << frame.x << "," << frame.y;
            EXPECT_NE(frame, CenteredFrame(frame)) << "moved the least way, not centred";
            break;
        case Use::Centred: EXPECT_EQ(frame, CenteredFrame(frame)); break;
        }
        EXPECT_EQ(o().mSettingModeTab->selectedIndex(), 1);  // the stored mode, with or without the frame
    }
}

// On a desktop of two screens side by side (the main one 1024 x 768, a
// taller 1280 x 1024 on its right, so below the main one's foot too), a
// window frame or palette place stored on either screen stays where it
// was; one whose title bar is on neither (above a screen's top, in the
// corner below the main screen that no screen covers, beyond the desktop)
// is brought onto a screen: the one holding the most of it, else the main
// one. (Every place off the main screen was
// brought onto it: the second screen's windows came back every session.)
TEST_F(ControllerTest, StoredPlacesOnAnyScreenOfTheDesktopStay) {
    const Rect main{0, 0, 1024, 768}, second{1024, -256, 1280, 1024};
    struct Case {
        const char* name;
        Point origin;      // the window's and the image palette's, as stored
        const Rect* onto;  // the screen it ends wholly on; null: stays as stored
    };
    const Case cases[] = {
        {"on the main screen", {100, 100}, nullptr},
        {"on the second screen", {1300, 100}, nullptr},
        {"on the second screen, below the main one's foot", {1500, -200}, nullptr},
        {"across both, title bar on the second", {800, 100}, nullptr},
        {"title bar above the second screen's top", {1300, 600}, &second},
        {"below the main screen, where no screen is", {100, -600}, &main},
        {"beyond the second screen's right edge", {2600, 100}, &main},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        Environment::shared().setScreenFrame(main);
        Environment::shared().setScreens({main, second});
        const Rect window{c.origin.x, c.origin.y, 780, 602};
        char frame[96], point[64];
        std::snprintf(frame, sizeof frame, "{{%g, %g}, {780, 602}}", window.x, window.y);
        std::snprintf(point, sizeof point, "{%g, %g}", c.origin.x, c.origin.y);
        WritePreferences(Dictionary::make({{"WindowFrame", Value(frame)},
                                           {"SettingMode", Value(1)},
                                           {"ImagePalettePosition", Value(point)},
                                           {"GammaPalettePosition", Value(point)},
                                           {"PreferencePalettePosition", Value(point)}}));
        setup(true);
        controller->restorePaletteState();
        const Rect placed = o().mWindow->frame();
        const Rect palette = o().mImagePalette->frame();
        if (!c.onto) {
            EXPECT_EQ(placed, window);
            EXPECT_EQ(palette.x, c.origin.x);
            EXPECT_EQ(palette.y, c.origin.y);
        } else {
            EXPECT_TRUE(c.onto->containsRect(placed)) << placed.x << "," << placed.y;
            EXPECT_TRUE(c.onto->containsRect(palette)) << palette.x << "," << palette.y;
        }
    }
}

// Laying out the preview column keeps the window on the screen: a frame
// past any edge (one stored on a larger screen) comes back whole, at least
// its minimum size.
TEST_F(ControllerTest, ThePreviewColumnsLayoutKeepsTheWindowOnTheScreen) {
    setup(true);
    const Rect screen = Environment::shared().screenFrame();
    const Size least = o().mWindow->minSize();
    const Rect cases[] = {
        {screen.maxX() + 40, screen.y + 100, least.width, least.height},  // beyond the right edge
        {screen.maxX() - 200, screen.y - 300, least.width, least.height},  // past the right and bottom
        {screen.x - 500, screen.maxY() - 100, least.width, least.height},  // past the left and top
        {screen.x + 10, screen.y + 10, least.width, least.height},         // on the screen: stays
    };
    for (const Rect& start : cases) {
        SCOPED_TRACE(testing::Message() << start.x << "," << start.y);
        o().mWindow->setFrame(start, false, false);
        controller->showPreviewArea(false, true);
        const Rect f = o().mWindow->frame();
        EXPECT_GE(f.x, screen.x);
        EXPECT_GE(f.y, screen.y);
        EXPECT_LE(f.maxX(), screen.maxX());
        EXPECT_LE(f.maxY(), screen.maxY());
        EXPECT_GE(f.width, o().mWindow->minSize().width);
        if (screen.containsRect(start)) {
            EXPECT_EQ(f, start);
        }
    }
}

TEST_F(ControllerTest, HidingAWindowThatWasNeverShownWritesNothing) {
    setup(true);
    controller->hideMainWindow();
    EXPECT_FALSE(std::filesystem::exists(WindowPreferencePath()));
    EXPECT_EQ(count("HideQZWindowNotification"), 1);
}

TEST_F(ControllerTest, HidingKeepsTheOtherPartsKeysAndLeavesAnUnreadableFileAlone) {
    WritePreferences(Dictionary::make({{"CapDataVersion", Value(7)}}));
    setup(true);
    Application::shared().queueModalAnswer(1);  // the reset question
    o().mSettingModeTab->selectIndex(1);
    controller->showMainWindow();
    controller->hideMainWindow();
    auto prefs = ReadPreferences();
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->get("CapDataVersion").asInt(), 7);
    EXPECT_EQ(prefs->get("SettingMode").asInt(), 1);
    EXPECT_TRUE(prefs->contains("ImagePalettePosition"));  // the advanced mode saves the palettes too

    // A file that exists but does not read is never written over.
    { std::ofstream(WindowPreferencePath(), std::ios::trunc) << "<plist><dict><key>"; }
    controller->showMainWindow();
    controller->hideMainWindow();
    controller->savePaletteState();
    std::ifstream file(WindowPreferencePath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "<plist><dict><key>");
}

TEST_F(ControllerTest, RestoringPalettesWithAnOriginMissingUsesTheDefaultColumnButStillShowsTheVisibleOnes) {
    WritePreferences(Dictionary::make({{"ImagePalettePosition", Value("{10, 20}")},
                                       {"GammaPalettePosition", Value("{30, 40}")},
                                       {"ShowImagePalette", Value(true)},
                                       {"ShowGammaPalette", Value(false)},
                                       {"ShowPreferencePalette", Value(true)}}));
    setup(true);
    controller->restorePaletteState();
    const Rect image = o().mImagePalette->frame();
    const Rect preference = o().mPreferencePalette->frame();
    const Rect gamma = o().mGammaPalette->frame();
    const Rect screen = Environment::shared().screenFrame();
    EXPECT_EQ(image.maxX(), screen.maxX() - 2);
    EXPECT_EQ(image.maxY(), screen.maxY() - 2);
    EXPECT_EQ(preference.maxX(), screen.maxX() - 2);
    EXPECT_EQ(preference.maxY(), image.y - 2);
    EXPECT_EQ(gamma.maxX(), screen.maxX() - 2);
    EXPECT_EQ(gamma.maxY(), preference.y - 2);
    EXPECT_TRUE(o().mImagePalette->isVisible());
    EXPECT_TRUE(o().mPreferencePalette->isVisible());
    EXPECT_FALSE(o().mGammaPalette->isVisible());
}

TEST_F(ControllerTest, PaletteStateSurvivesSaveAndRestore) {
    setup(true);
    o().mImagePalette->setFrame({100, 200, 220, 182});
    o().mGammaPalette->setFrame({300, 200, 220, 262});
    o().mPreferencePalette->setFrame({500, 200, 220, 142});
    o().mGammaPalette->orderFront();
    controller->savePaletteState();
    o().mGammaPalette->orderOut();
    o().mImagePalette->setFrame({0, 0, 220, 182});
    controller->restorePaletteState();
    EXPECT_EQ(o().mImagePalette->frame(), (Rect{100, 200, 220, 182}));
    EXPECT_EQ(o().mPreferencePalette->frame(), (Rect{500, 200, 220, 142}));
    EXPECT_TRUE(o().mGammaPalette->isVisible());
    EXPECT_FALSE(o().mImagePalette->isVisible());
}

TEST_F(ControllerTest, TwoCloseRequestsWithinATenthPostTwoCloseRequests) {
    setup(true);
    controller->closeRequest(true);
    run(0.05);
    controller->closeRequest(false);
    run(0.04);
    EXPECT_EQ(count("CloseRequestNotification"), 0);
    run(0.5);
    ASSERT_EQ(count("CloseRequestNotification"), 2);
    EXPECT_EQ(closeRequestTimes[0], Kez::Platform::Clock::seconds(0.1));
    EXPECT_EQ(closeRequestTimes[1], Kez::Platform::Clock::seconds(0.15));
}

TEST_F(ControllerTest, ClosingTheWindowHidesItForgetsItAndAsksToCloseATenthLater) {
    setup(true);
    controller->showMainWindow();
    calls.clear();
    o().mWindow->close();
    EXPECT_FALSE(o().mWindow);
    EXPECT_EQ(calledTimes("refrectScanAreaControls"), 1);
    EXPECT_EQ(calledTimes("decideScanArea:"), 1);
    EXPECT_EQ(count("HideQZWindowNotification"), 1);
    run(0.2);
    EXPECT_EQ(count("CloseRequestNotification"), 1);
    // Later window operations do nothing.
    controller->showMainWindow();
    controller->hideMainWindow();
    EXPECT_FALSE(controller->isMainWindowVisible());
}

TEST_F(ControllerTest, ThreeKeystrokesLessThanASecondApartRunTheActionOnceASecondAfterTheThird) {
    setup(false);
    std::shared_ptr<FTextField> field = lateField();
    for (int i = 0; i < 3; ++i) {
        field->replaceText(0, 0, "1");
        controller->controlTextDidChange(*field);
        run(0.9);
    }
    EXPECT_EQ(calledTimes("changeBlankSkipControls:"), 0);
    run(0.05);
    EXPECT_EQ(calledTimes("changeBlankSkipControls:"), 0);  // 0.95 s after the third
    run(0.1);
    EXPECT_EQ(calledTimes("changeBlankSkipControls:"), 1);
    run(2.0);
    EXPECT_EQ(calledTimes("changeBlankSkipControls:"), 1);
}

TEST_F(ControllerTest, ALateActionRunsUnderAModalPanelToo) {
    setup(false);
    std::shared_ptr<FTextField> field = lateField();
    controller->controlTextDidChange(*field);
    run(1.5, Kez::Platform::RunLoopMode::ModalPanel);
    EXPECT_EQ(calledTimes("changeBlankSkipControls:"), 1);
}

TEST_F(ControllerTest, TheDestructorWithdrawsEveryDelayedCall) {
    setup(false);
    controller->showMainWindow();
    std::shared_ptr<FTextField> field = lateField();
    controller->controlTextDidChange(*field);
    controller->closeRequest(true);
    // A focus change inside the scrollable view schedules its scroll too.
    o().mWindow->makeFirstResponder(o().mAdvImageSettingView->viewWithTag(606));
    controller.reset();
    run(2.0);  // under AddressSanitizer a call into the freed controller would show
    EXPECT_EQ(count("CloseRequestNotification"), 0);
    EXPECT_TRUE(calls.empty() || std::find(calls.begin(), calls.end(), "changeBlankSkipControls:") == calls.end());
}

TEST_F(ControllerTest, TheSettingModeTabAsksForAResetOnlyWhenTheFocusIsNotInTheItem) {
    struct Case {
        bool focusInItem;
        int alerts;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        SCOPED_TRACE(c.focusInItem);
        controller.reset();
        calls.clear();
        setup(true);
        controller->setFocusInTabQuery([&](TabView&, int) { return c.focusInItem; });
        calls.clear();
        if (!c.focusInItem) Application::shared().queueModalAnswer(1);  // the reset question
        o().mSettingModeTab->selectIndex(1);
        EXPECT_EQ(calledTimes("runModalResetSettingsAlert"), c.alerts);
        EXPECT_EQ(o().mSettingModeTab->selectedIndex(), 1);
        EXPECT_EQ(calledTimes("performReset:"), 1);
        EXPECT_EQ(calledTimes("destroyPreviewImage"), 1);
    }
}

TEST_F(ControllerTest, RollOverButtonsGetTheirImagesAndTheHelpPairIsMirroredRightToLeft) {
    for (LayoutDirection direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
        controller.reset();
        Environment::shared().setLayoutDirection(direction);
        setup(true);
        View* content = o().mWindow->contentView().get();
        auto cellOf = [&](View* container, int tag) {
            auto button = std::dynamic_pointer_cast<Button>(container->viewWithTag(tag));
            return button ? std::dynamic_pointer_cast<FRollOverButtonCell>(button->cell()) : nullptr;
        };
        for (int tag : {701, 702, 703, 704, 705, 706}) {
            auto cell = cellOf(content, tag);
            ASSERT_TRUE(cell) << tag;
            EXPECT_TRUE(cell->isRollOverEnabled());
            EXPECT_EQ(cell->buttonImages().size(), 6u);
        }
        const bool rtl = direction == LayoutDirection::RightToLeft;
        EXPECT_EQ(cellOf(content, 706)->buttonImages()[0], rtl ? "TPL_Help_N.tiff|mirrored" : "TPL_Help_N.tiff");
        EXPECT_EQ(cellOf(content, 701)->buttonImages()[0], "TPL_ZoomIn_N.tiff");  // never mirrored
        // A tool picture the bundle lacks is drawn by the window; the other
        // missing entries stay empty.
        EXPECT_EQ(cellOf(content, 701)->buttonImages()[4], "tool-image:ZoomIn:disabled");
        EXPECT_EQ(cellOf(content, 701)->buttonImages()[1], "");
        EXPECT_EQ(cellOf(content, 704)->buttonImages()[0], "tool-image:GloveSwitch");
        EXPECT_EQ(cellOf(content, 706)->buttonImages()[4],
                  rtl ? "tool-image:Help:disabled|mirrored" : "tool-image:Help:disabled");
        EXPECT_EQ(cellOf(content, 706)->title(), "Help");
        EXPECT_TRUE(cellOf(o().mScanPanel->contentView().get(), 800));
        EXPECT_TRUE(cellOf(o().mSimpleModeView.get(), 610));
        EXPECT_TRUE(cellOf(o().mAdvanceModeView.get(), 600));
        // The action still reaches the controller through the new cell.
        calls.clear();
        std::dynamic_pointer_cast<Control>(content->viewWithTag(706))->sendAction();
        EXPECT_EQ(calledTimes("showQZHelp:"), 1);
    }
}

TEST_F(ControllerTest, SetupKeepsTheFavouriteNameTheInitStepsMayChange) {
    // A pool of the data source's own capabilities.
    HalvoTest::EnsureSourceBundle();
    COrvaQZDS ds;
    ASSERT_TRUE(ds.SetupCapabilities());
    CCapPool* pool = ds.mCapPool.get();
    const std::vector<std::uint8_t> name = HalvoTest::Pascal("Receipts", 256);
    ASSERT_TRUE(SetCapStrValue(pool, QZCAP_FAVORITENAME, name.data()));
    const std::int32_t byDefault = GetCapSIntValue(pool, QZCAP_EDGEEMPHASIS);  // a simple-scan capability
    ASSERT_TRUE(SetCapSIntValue(pool, QZCAP_EDGEEMPHASIS, byDefault + 1));
    setup(true, pool);
    EXPECT_EQ(controller->mSettings, pool);
    std::uint8_t after[256] = {};
    GetCapStrValue(pool, QZCAP_FAVORITENAME, after);
    EXPECT_TRUE(std::equal(name.begin(), name.begin() + 9, after));
    // The simple mode was selected: its capabilities went back to their defaults.
    EXPECT_EQ(GetCapSIntValue(pool, QZCAP_EDGEEMPHASIS), byDefault);
}

TEST_F(ControllerTest, TheMakerAnswersNoneWithoutAToolkitAndAControllerHeadless) {
    registerUIControllerMaker(kControllerClassName, nullptr);
    EXPECT_FALSE(makeUIController(kControllerClassName));
    RegisterQZUIController(false);
    EXPECT_FALSE(makeUIController(kControllerClassName));
    RegisterQZUIController(true, UITest::WindowBundle().bundle);
    std::unique_ptr<IQZUIController> made = makeUIController(kControllerClassName);
    ASSERT_TRUE(made);
    EXPECT_TRUE(dynamic_cast<QZUIController&>(*made).nibLoaded());
    EXPECT_FALSE(makeUIController("SomeOtherController"));
    registerUIControllerMaker(kControllerClassName, nullptr);
}

TEST_F(ControllerTest, WithoutADescriptionEveryOperationDoesNothing) {
    auto bare = std::make_unique<QZUIController>(nullptr);
    EXPECT_FALSE(bare->nibLoaded());
    bare->setupMainUIWithParam(Dictionary::make(), true);
    bare->showMainWindow();
    EXPECT_FALSE(bare->isMainWindowVisible());
    bare->setShield(true);
    bare->showProgressWindow();
    EXPECT_FALSE(bare->idleProgress());
    bare->showScanPanel();
    bare->updateScanPanel(0x10003);
    EXPECT_EQ(bare->scanPanelStatus(), 0);
    EXPECT_EQ(bare->beginScanPanelModalSession(), 0);
    EXPECT_EQ(bare->isScanPanelAlphaValue(), 0.0);
    bare->hideMainWindow();
    EXPECT_FALSE(std::filesystem::exists(WindowPreferencePath()));
}

}  // namespace

// Every tagged control of the shipped settings window lies in a view that
// its settings give it: no control of a test's own, and none of one view's
// settings in the other. Tag and view together, over the bundle's window.
TEST_F(ControllerTest, TheShippedWindowHoldsOnlyTheControlsOfItsViews) {
    make();
    // Tone settings of both views, the basic settings both views share.
    const std::set<int> shared = {100, 102, 103, 110, 120, 124, 202, 203, 204, 205, 206,
                                  212, 213, 214, 215, 216, 330, 411, 430};
    std::set<int> simple = shared, advanced = shared;
    simple.insert({610, 611});
    // The scan option, back-side tone, double-feed method, favourites, the
    // scan area box, the advanced scan and preview buttons, the palettes and
    // the information panel.
    advanced.insert({122, 207, 208, 217, 218, 220, 223, 225, 230, 233, 235, 412, 50, 182, 600, 601, 605, 606, 607});
    // The window's own buttons, the preview's tools and the scan-area strip.
    const std::set<int> content = {1, 2, 3, 701, 702, 703, 704, 705, 706, 180, 181, 185, 186};
    struct Where {
        const char* name;
        std::shared_ptr<View> view;
        const std::set<int>* tags;
    };
    const Where places[] = {{"simple view", o().mSimpleModeView, &simple},
                            {"advanced view", o().mAdvanceModeView, &advanced},
                            {"window", o().mWindow->contentView(), &content}};
    for (const Where& where : places) {
        ASSERT_TRUE(where.view) << where.name;
        std::vector<std::shared_ptr<View>> pending{where.view};
        while (!pending.empty()) {
            std::shared_ptr<View> view = pending.back();
            pending.pop_back();
            if (view->tag() != 0) {
                EXPECT_TRUE(where.tags->count(view->tag())) << where.name << ": tag " << view->tag();
            }
            for (const auto& child : view->subviews()) pending.push_back(child);
        }
    }
}
