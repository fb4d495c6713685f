// The window's actions against the data source's own capability pool: what
// the scan actions post and what they leave behind, the reset, the alerts
// with their suppression keys, the alert icon and the help book.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "ControllerFixtures.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Model/Drawing.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Kez/KezPaths.h"
#include "Platform/PropertyList.h"
#include "Platform/Alerts.h"

using namespace HalvoUI;
using Kez::Platform::Clock;
using Kez::Platform::DictionaryRef;
using Kez::Platform::NotificationCenter;
using Kez::Platform::Value;

namespace {

// A controller bound to a fresh pool of the data source; the scan requests
// it posts are recorded with their payloads.
class ActionsTest : public UITest::ControllerTest {
protected:
    // The observer is registered under the address of requests, and the destructor must pass that
    // same address to remove it. It captures this, so it may not outlive the fixture.
    ActionsTest() {
        NotificationCenter::defaultCenter().addObserver(&requests, "XferReadyNotification", [this](const auto& n) {
            const DictionaryRef param = n.object.dictionary();
            Request r;
            // A post without a dictionary is recorded as mode -99, which no test expects, so a
            // missing payload fails as a wrong mode instead of crashing in the observer.
            r.mode = param ? param->get("scanModeParam.xferReady.qzds").asInt() : -99;
            // A missing count is recorded as 0, so an expected pending of 0 holds both for a
            // payload without the key and for one that carries zero.
            r.pending = param && param->contains("pendingImageCount.xferReady.qzds")
                            ? param->get("pendingImageCount.xferReady.qzds").asInt()
                            : 0;
            requests.push_back(r);
            // The hook runs inside the post, before the action that posted regains control, so it
            // sees the capabilities as they stand while the scan is being asked for.
            if (duringPost) duringPost();
        });
    }
    // Runs before the members are destroyed, so no notification can reach a vector that is already
    // gone.
    ~ActionsTest() override { NotificationCenter::defaultCenter().removeObserver(&requests); }
    void SetUp() override {
        // The bundle is put in place before the capabilities are set up, and a failed set-up ends
        // the test here, before a test body uses the pool.
        HalvoTest::EnsureSourceBundle();
        ASSERT_TRUE(ds.SetupCapabilities());
    }
    // The pool stays owned by ds; callers get a borrowed pointer.
    CCapPool* pool() { return ds.mCapPool.get(); }
    std::int32_t SInt(TW_UINT16 id) { return GetCapSIntValue(pool(), id); }

    // One recorded scan request. The modes the tests expect are 0 for a plain scan, 1 for a
    // prescan, 2 for a scan with the prescan state set, 3 for the pages after a completed setup
    // with a preview, and 4 for continue.
    struct Request {
        int mode;
        int pending;
    };
    COrvaQZDS ds;
    std::vector<Request> requests;
    // Empty unless a test sets it, which is why the observer checks it before the call.
    std::function<void()> duringPost;
};

// Reads the file anew at each call, so a test sees what has been written so far. The result can be
// empty when nothing was stored, so tests that expect no key check the dictionary first.
DictionaryRef ReadPreferences() { return Kez::Platform::Preferences::read(UITest::WindowPreferencePath()); }

TEST_F(ActionsTest, ScanPostsTheModeItsStateCallsFor) {
    struct Case {
        const char* what;
        bool preview;
        std::int32_t prescanState;
        int mode;
        int pending;
        bool saved;
    };
    // The setup sequence shows the advanced view only.
    const Case cases[] = {
        {"plain scan", false, 0, 0, 0, true},
        {"preview of a normal prescan: continue", true, 0, 4, 2, true},
        {"prescan state set: no settings saved", false, 1, 2, 0, false},
    };
    // The rows share one fixture, so whatever a row looks at is cleared or set up again at its
    // start.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the file gone, a palette position found after the scan can only have been written
        // by this row, not by the one before.
        std::filesystem::remove(UITest::WindowPreferencePath());
        requests.clear();
        setup(false, pool());
        // Duplex gives two pages a sheet, hence the pending count of 2 in the continue row; with
        // duplex off, the completed setup sequence below expects 1.
        SetCapSIntValue(pool(), CAP_DUPLEXENABLED, 1);
        SetCapSIntValue(pool(), QZCAP_PRESCAN, c.prescanState);
        // A value that is not null is enough to count as a preview; the text is never used as a
        // picture here.
        if (c.preview) controller->mScanImage = Value("page");
        controller->performScan(nullptr);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].mode, c.mode);
        EXPECT_EQ(requests[0].pending, c.pending);
        // The palettes' state is what saving the window settings writes here.
        const DictionaryRef prefs = ReadPreferences();
        EXPECT_EQ(prefs && prefs->contains("ImagePalettePosition"), c.saved);
        // The shield is required for modes 0 and 2. For mode 4 the condition holds whether there
        // is one or not.
        EXPECT_TRUE(FWindow::shieldWindow(o().mWindow) || c.mode == 4);
    }
}

// The same picture without the flag gives mode 4, as the preview row above shows. With the
// positioning flag set the scan must stay a plain one, mode 0.
TEST_F(ActionsTest, APositioningPrescansPictureDoesNotTurnScanIntoContinue) {
    setup(false, pool());
    controller->mScanImage = Value("page");
    controller->mPositioningPrescanMode = true;
    controller->performScan(nullptr);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, 0);
}

// The values are read at three moments: set before the call, sampled by the hook within the post,
// and read again after the return. Each starting value differs from the prescan's own, such as 300
// against 100 for the resolution, so both a setting not changed and one not put back would show.
TEST_F(ActionsTest, APrescanRunsWithItsOwnSettingsAndPutsTheElevenBack) {
    setup(true, pool());
    const std::vector<std::pair<TW_UINT16, std::int32_t>> before = {
        {QZCAP_PRESCAN, 0},          {QZCAP_CONTINUEMODE, 1}, {ICAP_XRESOLUTION, 300},
        {ICAP_YRESOLUTION, 300},     {CAP_AUTOFEED, 1},       {CAP_XFERCOUNT, -1},
        {QZCAP_MARGIN, 1},           {QZCAP_SKIPBLANKPAGE, 1}, {QZCAP_DOUBLEFEEDLENGTH, 1},
        {QZCAP_DOUBLEFEEDULTRASONIC, 1}, {QZCAP_AUTORESOLUTION, 1},
    };
    for (const auto& [id, value] : before) SetCapSIntValue(pool(), id, value);
    std::vector<std::int32_t> seen;
    // The core scans within the post.
    duringPost = [&] {
        // Sampled in the order of the list above, so position in seen matches position in the
        // list. A second post would append eleven more values and break the comparison.
        for (const auto& [id, value] : before) seen.push_back(SInt(id));
    };
    const std::vector<const char*> syncs = {"syncBasicSettingUI", "syncAreaSelectionUI", "syncImageEnhanceUI",
                                            "syncToneSettingUI",  "syncExtraSettingUI",  "syncPrescanUI",
                                            "syncPreferencePalette"};
    // Setup runs some of them already: count the prescan's own.
    std::vector<int> calledBefore;
    for (const char* sync : syncs) calledBefore.push_back(calledTimes(sync));
    controller->performPrescan(nullptr);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, 1);
    // Read against the list: prescan state 0 becomes 1, continue mode 1 becomes 0, both
    // resolutions drop from 300 to 100, autofeed goes off, the transfer count goes from -1 to 1,
    // and the last five settings go to 0.
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 0, 100, 100, 0, 1, 0, 0, 0, 0, 0}));
    for (const auto& [id, value] : before) EXPECT_EQ(SInt(id), value) << std::hex << id;
    // The difference must be exactly one, so a control group synchronised twice fails just as one
    // left out does.
    for (std::size_t i = 0; i < syncs.size(); ++i) EXPECT_EQ(calledTimes(syncs[i]) - calledBefore[i], 1) << syncs[i];
}

TEST_F(ActionsTest, ScanCompleteInASetupSequence) {
    // Without a preview the settings are done: one close-okay, and the close
    // request the window's closing scheduled is withdrawn.
    setup(false, pool());
    controller->showMainWindow();
    controller->performScanComplete(nullptr);
    // Time passes before the counting, so that a close request still scheduled would have been
    // posted and would be counted.
    run(1.0);
    EXPECT_EQ(count("CloseDSOkayNotification"), 1);
    EXPECT_EQ(count("CloseRequestNotification"), 0);
    EXPECT_TRUE(requests.empty());
    // Here the window is released altogether; in the second half, with a preview, it still exists
    // and is merely hidden.
    EXPECT_FALSE(o().mWindow);

    // With one: the window goes and the pages are asked for, one per sheet.
    posted.clear();
    // A second setup on the same pool gives the next sequence its own window; the first half ended
    // with none.
    setup(false, pool());
    controller->showMainWindow();
    controller->mScanImage = Value("page");
    SetCapSIntValue(pool(), CAP_DUPLEXENABLED, 0);
    controller->performScanComplete(nullptr);
    run(1.0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].mode, 3);
    EXPECT_EQ(requests[0].pending, 1);
    // The completed sequence leaves the prescan state at -1, a value neither the plain scan nor
    // the prescan test starts from.
    EXPECT_EQ(SInt(QZCAP_PRESCAN), -1);
    EXPECT_FALSE(o().mWindow->isVisible());
    EXPECT_EQ(count("CloseDSOkayNotification") + count("CloseRequestNotification"), 0);
}

TEST_F(ActionsTest, CancelInASetupSequenceClosesTheWindowAndAsksToClose) {
    setup(false, pool());
    controller->showMainWindow();
    controller->performCancel(nullptr);
    run(1.0);
    EXPECT_EQ(count("CloseRequestNotification"), 1);
    // No preview was set in this sequence, and cancelling it must not ask for an image to be
    // destroyed.
    EXPECT_EQ(count("DestroyImageRequestNotification"), 0);
}

TEST_F(ActionsTest, ResetGivesDefaultsAndTheWholePageAsTheFrame) {
    make();
    auto params = Kez::Platform::Dictionary::make();
    ds.SetupUserInterfaceParameters(params);
    controller->setupMainUIWithParam(params, true);
    // The default is noted before it is changed. One more than it is then stored, so the check
    // after the reset passes only if the reset wrote the default back.
    const std::int32_t edge = SInt(QZCAP_EDGEEMPHASIS);
    SetCapSIntValue(pool(), QZCAP_EDGEEMPHASIS, edge + 1);
    SetCapFloatValue(pool(), QZCAP_FRAMEWIDTH, 1000);
    SetCapFloatValue(pool(), QZCAP_FRAMELENGTH, 2000);
    controller->mScanImage = Value("page");
    controller->mActiveGammaChannel = 2;
    // Setting up records calls as well; clearing them makes the last entry below one that the
    // reset made.
    calls.clear();
    controller->performReset(nullptr);
    EXPECT_EQ(SInt(QZCAP_EDGEEMPHASIS), edge);
    EXPECT_TRUE(controller->mScanImage.isNull());
    // The whole page of the default paper, as the area shows it again.
    const Size paper = controller->paperSize();
    // Without this check a paper size of zero would match a frame of zero, and the two comparisons
    // below would prove nothing.
    EXPECT_GT(paper.width, 0);
    // The capability is read as a float, so the paper's size is narrowed the same way first; exact
    // equality could otherwise fail on rounding alone.
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMEWIDTH), static_cast<float>(paper.width));
    EXPECT_EQ(GetCapFloatValue(pool(), QZCAP_FRAMELENGTH), static_cast<float>(paper.height));
    EXPECT_EQ(controller->mActiveGammaChannel, 0);
    EXPECT_EQ(calls.back(), "updateFavoriteControls");

    controller->performFullAutoSetting();
    // Starts from the defaults the reset has just restored and lists what full auto must leave in
    // the pool. A failing entry prints its capability number in hexadecimal.
    for (const auto& [id, value] : std::vector<std::pair<TW_UINT16, std::int32_t>>{
             {ICAP_PIXELTYPE, 2}, {QZCAP_AUTOCOLORMODE, 1}, {QZCAP_PAPERSIZE, -2}, {QZCAP_AUTOSIZE, 1},
             {CAP_DUPLEXENABLED, 1}, {QZCAP_SKIPBLANKPAGE, 1}, {QZCAP_AUTORESOLUTION, 1}, {QZCAP_DESKEW, 1},
             {QZCAP_TEXTORIENTATION, 1}, {QZCAP_DOUBLEFEEDULTRASONIC, 1}}) {
        EXPECT_EQ(SInt(id), value) << std::hex << id;
    }
}

TEST_F(ActionsTest, ResetAlertAnswersAndItsSuppressionKey) {
    setup(true, pool());
    View* content = o().mResetSettingsAlert->contentView().get();
    // Refused: the answer as it came, nothing stored.
    Application::shared().queueModalAnswer(0);
    // The box is ticked although the answer will be a refusal, to show that the tick alone stores
    // nothing. It is not ticked again before the accepted run.
    SetItemIntValue(content, 1001, 1);
    EXPECT_EQ(controller->runModalResetSettingsAlert(), 0);
    // Both outcomes pass: no preferences at all, or preferences without the key.
    EXPECT_FALSE(ReadPreferences() && ReadPreferences()->contains("ResetMessageNotDisplayed"));
    EXPECT_EQ(std::dynamic_pointer_cast<ImageView>(content->viewWithTag(1000))->image(),
              controller->createAlertIcon({64, 64}, true));
    // Accepted with the box on: stored, and the next time no dialog runs.
    Application::shared().queueModalAnswer(1);
    EXPECT_EQ(controller->runModalResetSettingsAlert(), 1);
    EXPECT_TRUE(ReadPreferences()->get("ResetMessageNotDisplayed").asBool());
    // An answer of 0 waits in the queue. The result of 1 below can therefore not come from a
    // dialog, but must come from the stored key.
    Application::shared().queueModalAnswer(0);  // would refuse, were it asked
    EXPECT_EQ(controller->runModalResetSettingsAlert(), 1);
}

TEST_F(ActionsTest, ExchangeReminderFormatsItsOneValueAndKeepsOtherPercentSequences) {
    setup(true, pool());
    View* content = o().mRollerExchangeAlert->contentView().get();
    // The item's text serves as the template and is replaced by the result. Only the %@ takes the
    // value; the bare percent sign after 100 and the %d must come through as they are, since there
    // is one value to insert.
    SetItemString(content, 1002, "Fed %@ sheets (100% of %d)");
    Application::shared().queueModalAnswer(1);
    // The second argument chooses the pad's reminder over the roller's; the third, true in the
    // next test, says that the host runs in the background only.
    EXPECT_EQ(controller->runModalRollerExchangeAlert(Value(250000), false, false), 1);
    EXPECT_EQ(GetItemString(content, 1002), "Fed 250000 sheets (100% of %d)");
    // This run was accepted without ticking the box, so no key may appear.
    EXPECT_FALSE(ReadPreferences() && ReadPreferences()->contains("RollerExchangeMessageNotDisplayed"));
    // The pad's reminder has its own window and key.
    SetItemIntValue(o().mPadExchangeAlert->contentView().get(), 1001, 1);
    Application::shared().queueModalAnswer(1);
    EXPECT_EQ(controller->runModalRollerExchangeAlert(Value(), true, false), 1);
    EXPECT_TRUE(ReadPreferences()->get("PadExchangeMessageNotDisplayed").asBool());
    // The pad's tick must not silence the roller's reminder: the two keys are stored apart.
    EXPECT_FALSE(ReadPreferences()->contains("RollerExchangeMessageNotDisplayed"));
}

TEST_F(ActionsTest, ABackgroundOnlyHostGetsTheReminderAsAUserNotification) {
    setup(true, pool());
    auto presenter = std::make_shared<Kez::Platform::ScriptedAlertPresenter>();
    Kez::Platform::setAlertPresenter(presenter);
    // The scripted answer is the first button with the suppression box ticked. The call must turn
    // this into the return value 1 and the same stored key that the window form uses.
    presenter->queue({Kez::Platform::AlertAnswer::kFirstButton, true});
    EXPECT_EQ(controller->runModalRollerExchangeAlert(Value(7), false, true), 1);
    // Taken out before the assertions, since a failing ASSERT returns at once and would leave the
    // presenter installed for later tests.
    Kez::Platform::setAlertPresenter(nullptr);
    const std::vector<Kez::Platform::Alert> alerts = presenter->shown();
    ASSERT_EQ(alerts.size(), 1u);
    const Kez::Platform::Alert& shown = alerts[0];
    EXPECT_EQ(shown.presentation, Kez::Platform::Alert::Presentation::UserNotification);
    EXPECT_EQ(shown.message, "The rollers have fed %@ sheets: time to change them.");  // unformatted
    EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(shown.showsSuppression);
    EXPECT_EQ(shown.suppressionText, "Do not show this message again");
    EXPECT_TRUE(ReadPreferences()->get("RollerExchangeMessageNotDisplayed").asBool());
}

TEST_F(ActionsTest, ContinueModeAlertRisesAboveModalPanelsAndAnAbortEndsIt) {
    setup(true, pool());
    // Both variables start at values the expectations reject, so the test also fails if the timer
    // never runs.
    int levelDuringRun = -1;
    bool panelEnabledDuringRun = true;
    // The timer is registered for the modal panel mode, so it fires while the alert's own loop
    // turns, which is when the level and the panel's control must be looked at.
    Kez::Platform::RunLoop::main().performAfter(
        Clock::seconds(0.5), this, Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&] {
            levelDuringRun = o().mContinueModeAlert->level();
            panelEnabledDuringRun = o().mScanPanel->contentView()->viewWithTag(800)
                                        ? std::dynamic_pointer_cast<Control>(
                                              o().mScanPanel->contentView()->viewWithTag(800))
                                              ->isEnabled()
                                        : false;
            Kez::Platform::abortModal();  // the panel key's timer
        });
    // The answer is due after 2 seconds and the abort after 0.5, so the abort ends the run first
    // and its code is what comes back.
    Application::shared().queueModalAnswer(1, Clock::seconds(2));
    EXPECT_EQ(controller->runModalContinueModeAlert(false, "Paper jam"), kRunAborted);
    EXPECT_EQ(levelDuringRun, kUtilityWindowLevel);
    EXPECT_FALSE(panelEnabledDuringRun);
    // The raised level lasts for the run only; afterwards the window is back at the modal panel
    // level, after an abort too.
    EXPECT_EQ(o().mContinueModeAlert->level(), kModalPanelWindowLevel);
    EXPECT_EQ(GetItemString(o().mContinueModeAlert->contentView().get(), 2001), "Paper jam");
    // Answered: the button's tag.
    Application::shared().queueModalAnswer(2);
    EXPECT_EQ(controller->runModalContinueModeAlert(false, "Paper jam"), 2);
}

TEST(AlertIcon, TheBadgeTakesTheLowerRightQuarter) {
    RecordingContext context;
    // The size and the badge are both read from the name. The order of drawing matters: the
    // caution picture comes first and the badge goes over it.
    ASSERT_TRUE(DrawAlertIcon("alert-icon:64x64:badged", {0, 0, 64, 64}, context));
    ASSERT_EQ(context.ops.size(), 2u);
    EXPECT_EQ(context.ops[0].text, kCautionIconName);
    EXPECT_EQ(context.ops[0].rect, (Rect{0, 0, 64, 64}));
    EXPECT_EQ(context.ops[1].text, kApplicationIconName);
    // Half of 64 is 32, so the badge starts at x 32 and is 32 on a side. Its y of 0 is the lower
    // edge, as y grows upwards here.
    EXPECT_EQ(context.ops[1].rect, (Rect{32, 0, 32, 32}));
    RecordingContext plain;
    EXPECT_TRUE(DrawAlertIcon("alert-icon:64x64", {0, 0, 64, 64}, plain));
    EXPECT_EQ(plain.ops.size(), 1u);
    // A name of another kind is refused with false, which lets a caller tell it from a picture
    // that was drawn.
    EXPECT_FALSE(DrawAlertIcon("caution", {0, 0, 64, 64}, plain));
}

TEST(ToolImage, EveryToolIsDrawnInsideItsSquareAndTheDisabledFormOnlyChangesTheInk) {
    // The side is the smaller extent, 30, centred across the width: 10 + (40 - 30) / 2 = 15.
    // Bounds that are neither square nor at the origin show up a drawing that ignores either.
    const Rect bounds{10, 20, 40, 30};  // the square: x 15..45, y 20..50
    for (const char* tool : {"ZoomIn", "ZoomOut", "DragSwitch", "GloveSwitch", "Info", "Help"}) {
        SCOPED_TRACE(tool);
        RecordingContext normal, disabled;
        ASSERT_TRUE(DrawToolImage(ToolImageName(tool, false), bounds, normal));
        ASSERT_TRUE(DrawToolImage(ToolImageName(tool, true), bounds, disabled));
        ASSERT_FALSE(normal.ops.empty());
        // Equal counts are required first, because the loop compares the two drawings operation by
        // operation.
        ASSERT_EQ(normal.ops.size(), disabled.ops.size());
        for (std::size_t i = 0; i < normal.ops.size(); ++i) {
            const auto& a = normal.ops[i];
            const auto& b = disabled.ops[i];
            EXPECT_EQ(a.path, b.path);
            EXPECT_EQ(a.rect, b.rect);
            // The white marks of the round pictures stay white.
            if (a.color != Color::white()) {
                EXPECT_NE(a.color, b.color);
            }
            for (const PathElement& e : a.path) {
                // A close element carries no point of its own, so its coordinates are not
                // compared.
                if (e.op == PathElement::Op::Close) continue;
                EXPECT_GE(e.x1, 15 - 0.01);
                EXPECT_LE(e.x1, 45 + 0.01);
                EXPECT_GE(e.y1, 20 - 0.01);
                EXPECT_LE(e.y1, 50 + 0.01);
            }
        }
    }
    // Zoom in is zoom out with the upright of its plus.
    RecordingContext in, out;
    DrawToolImage(ToolImageName("ZoomIn", false), bounds, in);
    DrawToolImage(ToolImageName("ZoomOut", false), bounds, out);
    // The extra operation is the plus's upright; the rest of the two pictures must match in
    // number.
    EXPECT_EQ(in.ops.size(), out.ops.size() + 1);
    for (const char* other : {"tool-image:Scan", "tool-image:", "caution", "alert-icon:32x32", ""}) {
        RecordingContext none;
        EXPECT_FALSE(DrawToolImage(other, bounds, none)) << other;
        EXPECT_TRUE(none.ops.empty()) << other;
    }
    RecordingContext empty;
    // A width of 0 leaves no square to draw in, so even a known tool is refused.
    EXPECT_FALSE(DrawToolImage(ToolImageName("Info", false), {0, 0, 0, 30}, empty));
}

TEST(ToolImage, TheMirroredHelpIsTheHelpFlippedAboutItsSquaresMiddle) {
    const Rect bounds{0, 0, 30, 30};
    RecordingContext plain, mirrored;
    ASSERT_TRUE(DrawToolImage(ToolImageName("Help", false), bounds, plain));
    ASSERT_TRUE(DrawToolImage(ToolImageName("Help", false) + "|mirrored", bounds, mirrored));
    ASSERT_EQ(plain.ops.size(), mirrored.ops.size());
    bool asymmetric = false;
    for (std::size_t i = 0; i < plain.ops.size(); ++i) {
        ASSERT_EQ(plain.ops[i].path.size(), mirrored.ops[i].path.size());
        for (std::size_t k = 0; k < plain.ops[i].path.size(); ++k) {
            const PathElement& a = plain.ops[i].path[k];
            const PathElement& b = mirrored.ops[i].path[k];
            if (a.op == PathElement::Op::Close) continue;
            // The square is 30 wide, so mirroring takes x to 30 - x: a point at 10 must turn up at
            // 20, with its height unchanged. The small tolerance covers the rounding of the
            // subtraction.
            EXPECT_NEAR(a.x1, 30 - b.x1, 1e-4);
            EXPECT_EQ(a.y1, b.y1);
            // A point on the middle line at 15 maps to itself and shows nothing. One at 14 goes to
            // 16, a difference of 2, and proves that the flip moved something.
            if (std::abs(a.x1 - b.x1) > 1) asymmetric = true;
        }
    }
    EXPECT_TRUE(asymmetric);  // the hook opens the other way
}

// A scan button's picture lies where its cell's image position says: a
// 180 x 32 button gives a 26-point square 6 in from the left or the right
// edge, or none above a title that leaves it no room.
TEST(ToolImage, AScanPictureLiesOnTheSideItsPositionNames) {
    struct Case {
        ImagePosition position;
        double left, right;  // the pictogram's extent across; none when equal
    };
    // Left runs from 6 to 6 + 26 = 32. Right ends 6 short of the edge, at 180 - 6 = 174, and
    // starts at 174 - 26 = 148. The equal pair stands for no pictogram.
    const Case cases[] = {
        {ImagePosition::Left, 6, 32},
        {ImagePosition::Right, 148, 174},
        {ImagePosition::Above, 0, 0},
    };
    const Rect bounds{0, 0, 180, 32};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.position));
        // The position reaches the drawing through the name alone; the bounds are the same for all
        // three rows.
        const std::string name = ScanImageName({180, 32}, c.position, false);
        RecordingContext drawn;
        ASSERT_TRUE(DrawToolImage(name, bounds, drawn));
        // The limits start crossed over, so a drawing without any point leaves lo above hi, which
        // the check for the empty case relies on.
        double lo = 1e9, hi = -1e9;
        for (const auto& op : drawn.ops) {
            for (const PathElement& e : op.path) {
                if (e.op == PathElement::Op::Close) continue;
                lo = std::min(lo, double{e.x1});
                hi = std::max(hi, double{e.x1});
            }
        }
        if (c.left == c.right) {
            EXPECT_TRUE(drawn.ops.empty() || lo > hi);
            continue;
        }
        EXPECT_GE(lo, c.left - 0.01);
        EXPECT_LE(hi, c.right + 0.01);
        // Lying within the limits is not enough, as a sliver would too; the picture must also be
        // more than 10 across.
        EXPECT_GT(hi - lo, 10);
    }
}

// The help book: a bundle of its own naming the book in its information.
class HelpTest : public UITest::ControllerTest {
protected:
    // Starts at 0 for every test, since each test gets a new fixture; numbers can thus repeat
    // between tests, and the root is removed before it is written.
    int made = 0;
    static std::string homeDir() { return std::filesystem::path(Kez::KezPaths::homeRoot()).parent_path().string(); }
    // The tests' openers hold references to vectors local to the test body, so the opener must be
    // cleared before anything could call it again.
    void TearDown() override { QZUIController::setHelpOpener(nullptr); }
    // Both arguments go into the property list only. The folder on disk is HalvoHelp whatever is
    // passed, so another folder name describes a book that is not there.
    std::shared_ptr<Kez::Platform::Bundle> helpBundle(const std::string& name, const std::string& folder) {
        // A root of its own each time: bundles are kept by their path.
        const std::string root = homeDir() + "/Help" + std::to_string(++made) + ".ds";
        std::filesystem::remove_all(root);
        HalvoTest::WriteBundle(root, "test.halvo.help", "Halvo");
        using namespace Kez::Platform;
        const auto info = PropertyList::write(
            Value(Dictionary::make({{"CFBundleIdentifier", Value("test.halvo.help")},
                                    {"CFBundleExecutable", Value("Halvo")},
                                    {"CFBundleHelpBookName", Value(name)},
                                    {"CFBundleHelpBookFolder", Value(folder)}})),
            PropertyList::Format::Xml);
        // Replaces the bundle's property list with one that names the book, so it must follow
        // WriteBundle. The stream is a temporary, closed at the end of the statement, and the file
        // is complete before the bundle is opened.
        std::ofstream(root + "/Contents/Info.plist", std::ios::binary)
            .write(reinterpret_cast<const char*>(info->data()), static_cast<std::streamsize>(info->size()));
        std::filesystem::create_directories(root + "/Contents/Resources/HalvoHelp");
        std::ofstream(root + "/Contents/Resources/HalvoHelp/index.html") << "<h1 id=\"0001\">Help</h1>";
        return Kez::Platform::Bundle::open(root);
    }
};

TEST_F(HelpTest, TheBookIsCopiedOnceAndOpenedAtItsAnchor) {
    // The help needs this folder to exist already; the next test shows that without it nothing is
    // opened.
    std::filesystem::create_directories(homeDir() + "/Library");
    std::vector<std::string> opened;
    QZUIController::setHelpOpener([&](const std::string& location) {
        opened.push_back(location);
        return true;
    });
    QZUIController window(helpBundle("Halvo Help", "HalvoHelp"));
    const std::string book = homeDir() + "/Library/paperVORTA/Halvo Help/HalvoHelp";
    window.showQZHelp(nullptr);
    ASSERT_TRUE(std::filesystem::exists(book + "/index.html"));
    // Marks the copy with a text the bundle's page does not have. If the second call copied again,
    // the mark would be lost.
    std::ofstream(book + "/index.html") << "kept";
    window.showQZHelp(nullptr);  // present: not copied again
    std::ifstream in(book + "/index.html");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "kept");
    // Skipping the copy must not skip the opening: both calls reach the opener.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "file://" + book + "/index.html#0001");
}

TEST_F(HelpTest, NamesThatLeaveTheFolderAndAMissingLibraryOpenNothing) {
    std::vector<std::string> opened;
    QZUIController::setHelpOpener([&](const std::string& location) {
        opened.push_back(location);
        return true;
    });
    {
        QZUIController window(helpBundle("Halvo Help", "HalvoHelp"));
        testing::internal::CaptureStderr();
        window.showQZHelp(nullptr);  // no Library folder yet
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "User's Library folder is not found\n");
    }
    // Created before the bad names are tried, so that a missing Library folder cannot be the
    // reason nothing opens.
    std::filesystem::create_directories(homeDir() + "/Library");
    // The book's name becomes a folder two levels below the home folder, so "../../escape" would
    // resolve to "escape" in the home folder itself, the path checked at the end. The other two
    // rows try the same with the folder: a parent step, and a name containing a separator.
    for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
             {"../../escape", "HalvoHelp"}, {"Halvo Help", ".."}, {"Halvo Help", "a/b"}}) {
        QZUIController window(helpBundle(name, folder));
        window.showQZHelp(nullptr);
    }
    {
        // A well-formed name, but the bundle has no such folder, so this attempt gets as far as
        // the copy and fails there.
        QZUIController window(helpBundle("Halvo Help", "Missing"));
        testing::internal::CaptureStderr();
        window.showQZHelp(nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed copy "), std::string::npos);
    }
    // One list gathers the locations from all five windows of this test, so a single opening by
    // any of them fails here.
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(std::filesystem::exists(homeDir() + "/escape"));
}

}  // namespace
