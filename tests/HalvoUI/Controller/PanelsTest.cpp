// The progress window, the shields and the scan panel, driven the way the
// data source drives them, with events posted as a user would make them.
#include "ControllerFixtures.h"
#include "Halvo/UI/Model/ItemFunctions.h"

using namespace HalvoUI;

namespace {

using UITest::ControllerTest;

// The tests reach the windows through the fixture's o() and their controls by view tag. A click
// can be made in two ways here: sendAction runs the action at once, while postClick leaves it in
// the application's queue until one of the controller's idle calls takes it.
class PanelsTest : public ControllerTest {
protected:
    void SetUp() override { setup(true); }
    View* panel() { return o().mScanPanel->contentView().get(); }
    std::shared_ptr<Control> control(const std::shared_ptr<FWindow>& window, int tag) {
        // The cast gives null when no view has the tag or the view is no Control. Callers use the
        // result unchecked, so a wrong tag ends the test run instead of failing one expectation.
        return std::dynamic_pointer_cast<Control>(window->contentView()->viewWithTag(tag));
    }
    bool enabled(int tag) { return control(o().mScanPanel, tag)->isEnabled(); }
    // A click on a control, as the toolkit would post it.
    void postClick(const std::shared_ptr<FWindow>& window, int tag) {
        // Held weakly, so that a click still in the queue does not keep a control alive. If the
        // control is gone when the event runs, lock gives null and the click does nothing.
        std::weak_ptr<Control> target = control(window, tag);
        Application::shared().postEvent({window, [target] {
                                              if (auto c = target.lock()) c->sendAction();
                                          }});
    }
};

TEST_F(PanelsTest, TheFlagWordEnablesTheButtonsAndChoosesTheStatusText) {
    struct Case {
        std::uint32_t flags;
        bool continueOn, stopOn;
        const char* status;
    };
    // Bit 0 goes with Continue (800), bit 1 with Stop (801) and bit 16 with the text. So 0x10002
    // has bits 1 and 16 set: Stop alone is enabled and the text is "Scanning".
    const Case cases[] = {
        {0x10003, true, true, "Scanning"},
        {0, false, false, "Wainting"},
        {0x1, true, false, "Wainting"},
        {0x10002, false, true, "Scanning"},
        {0xFFFE0000, false, false, "Wainting"},  // only bit 16 of the high half counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        controller->updateScanPanel(c.flags);
        EXPECT_EQ(enabled(800), c.continueOn);
        EXPECT_EQ(enabled(801), c.stopOn);
        EXPECT_EQ(GetItemString(panel(), 802), controller->localized(c.status));
        // The status item keeps the whole word, bits without a meaning here included: 0xFFFE0000
        // has to come back unchanged.
        EXPECT_EQ(control(o().mScanPanel, 802)->cell()->representedObject().asUInt(), c.flags);
    }
    // The loop compares two lookups of the same key, which would agree on any text. This line pins
    // the English text itself, which is spelt differently from its key.
    EXPECT_EQ(controller->localized("Wainting"), "Waiting");
}

TEST_F(PanelsTest, EnablingThePanelFollowsTheKeptFlagWord) {
    // Only bit 0 is set. Disabling turns both buttons off, and enabling must bring back Continue
    // alone; a plain "enable everything" would fail at 801.
    controller->updateScanPanel(1);
    controller->setScanPanelEnabled(false);
    EXPECT_FALSE(enabled(800));
    EXPECT_FALSE(enabled(801));
    controller->setScanPanelEnabled(true);
    EXPECT_TRUE(enabled(800));
    EXPECT_FALSE(enabled(801));
}

TEST_F(PanelsTest, OnlyTheLastPressedButtonCountsAndStopWinsWhenBothAreMarked) {
    auto continueButton = control(o().mScanPanel, 800);
    auto stopButton = control(o().mScanPanel, 801);
    // The status is 0 with no press, 1 for Continue and 2 for Stop. Each press takes the mark from
    // the other button, which is why the answer goes 1, 2, 1 below.
    EXPECT_EQ(controller->scanPanelStatus(), 0);
    continueButton->sendAction();
    EXPECT_EQ(controller->scanPanelStatus(), 1);
    stopButton->sendAction();
    EXPECT_EQ(controller->scanPanelStatus(), 2);
    continueButton->sendAction();
    EXPECT_EQ(controller->scanPanelStatus(), 1);
    // Setting the mark directly skips the button's action, so Continue's mark is not taken away.
    // This is how the test gets both marked at once.
    stopButton->cell()->setRepresentedObject(true);  // both marked from outside
    EXPECT_EQ(controller->scanPanelStatus(), 2);
    controller->clearScanPanelButtonStatus();
    EXPECT_EQ(controller->scanPanelStatus(), 0);
}

TEST_F(PanelsTest, TheScanPanelShowsWhereItWasLastHiddenAndItsOriginMakesItTransparent) {
    controller->showScanPanel();
    EXPECT_TRUE(controller->isScanPanelVisible());
    EXPECT_TRUE(o().mScanPanel->worksWhenModal());
    EXPECT_EQ(controller->isScanPanelAlphaValue(), 0.0);  // no modal session begins after placing it
    // Stands for a user's move. Hiding must then record this origin, 400,300, as the place for the
    // panel.
    o().mScanPanel->setFrame({400, 300, 260, 132});
    controller->hideScanPanel();
    EXPECT_EQ(controller->mScanPanelPoint, (Point{400, 300}));
    EXPECT_EQ(count("ShowQZWindowNotification"), 1);
    EXPECT_EQ(count("HideQZWindowNotification"), 1);
    controller->hideScanPanel();  // not on screen: nothing
    // The count stays at 1, so a notification goes out for a panel that really leaves the screen
    // and not for every call.
    EXPECT_EQ(count("HideQZWindowNotification"), 1);
}

TEST_F(PanelsTest, AScanPanelSessionShieldsTheProgressWindowAndClearsThePresses) {
    controller->showProgressWindow();
    controller->showScanPanel();
    // A panel that has just been placed has alpha 0, and no session begins for it. Without this
    // line the session below would not start.
    o().mScanPanel->setAlphaValue(1.0);
    // Pressed before the session on purpose: beginning one must drop this press, so that the
    // status below reads 0 and not 1.
    control(o().mScanPanel, 800)->sendAction();
    const auto session = controller->beginScanPanelModalSession();
    ASSERT_NE(session, 0);
    EXPECT_EQ(Application::shared().modalWindow(), o().mScanPanel);
    // The progress window was modal until now. While the panel's session runs it drops to the
    // normal level and lies under a shield.
    EXPECT_EQ(o().mProgressWindow->level(), kNormalWindowLevel);
    EXPECT_TRUE(o().mProgressWindow->shieldWindow());
    EXPECT_EQ(controller->scanPanelStatus(), 0);
    postClick(o().mScanPanel, 801);
    // The posted click on Stop takes effect only here, when the idle call handles the queue.
    controller->idleScanPanel();
    EXPECT_EQ(controller->scanPanelStatus(), 2);
    // Ending the session undoes its effects together: the shield goes, the press on Stop is
    // cleared, and the progress window is modal again.
    controller->endScanPanelModalSession(session);
    EXPECT_FALSE(o().mProgressWindow->shieldWindow());
    EXPECT_EQ(controller->scanPanelStatus(), 0);
    EXPECT_EQ(Application::shared().modalWindow(), o().mProgressWindow);
}

TEST_F(PanelsTest, IdleProgressWhileAnotherWindowIsModalAnswersNoWithoutHandlingEvents) {
    controller->showProgressWindow();
    // This session lies on top of the progress window's own, so idleProgress must answer at once:
    // the click stays in the queue and the clock does not move.
    const ModalSessionRef other = Application::shared().beginModalSession(o().mContinueModeAlert);
    postClick(o().mProgressWindow, 2);
    const auto before = clock->now();
    EXPECT_FALSE(controller->idleProgress());
    EXPECT_EQ(Application::shared().pendingEvents(), 1u);
    EXPECT_EQ(clock->now(), before);  // it did not wait either
    Application::shared().endModalSession(other);
    EXPECT_TRUE(controller->idleProgress());  // now the click is taken: Cancel
}

TEST_F(PanelsTest, CancelAbortsUntilTheNextBatchShowsTheProgressWindow) {
    controller->showProgressWindow();
    EXPECT_TRUE(o().mProgressWindow->isVisible());
    EXPECT_TRUE(Kez::Platform::isModalRunning());
    EXPECT_FALSE(controller->idleProgress());
    postClick(o().mProgressWindow, 2);
    EXPECT_TRUE(controller->idleProgress());
    // No new event is posted for this call. The answer comes from the request kept since the
    // click, and it is false again only once the window has been hidden and shown anew.
    EXPECT_TRUE(controller->idleProgress());  // the request stays
    controller->hideProgressWindow();
    EXPECT_FALSE(Kez::Platform::isModalRunning());
    controller->showProgressWindow();
    EXPECT_FALSE(controller->idleProgress());
}

TEST_F(PanelsTest, IdleProgressWaitsATenthForAnEventInTheModalPanelMode) {
    controller->showProgressWindow();
    const auto start = clock->now();
    int fired = 0;
    // The timer is scheduled for the modal panel mode alone and falls due halfway through the
    // wait. If idleProgress waited in another mode, fired would stay 0.
    Kez::Platform::RunLoop::main().schedule(Kez::Platform::Clock::seconds(0.05), {},
                                            Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel),
                                            [&](Kez::Platform::Timer&) { ++fired; });
    EXPECT_FALSE(controller->idleProgress());
    EXPECT_EQ(fired, 1);
    // A timer that fires at 0.05 s must not cut the wait short. The comparison is exact, so the
    // test depends on the fixture's clock and not on real time.
    EXPECT_EQ(clock->now() - start, Kez::Platform::Clock::seconds(0.1));
}

TEST_F(PanelsTest, AnEventForAWindowThatWorksWhenModalRunsWithTheSessionSuspended) {
    controller->showProgressWindow();
    controller->showScanPanel();
    // Starts as true, so the test also fails if the event is never run.
    bool sessionDuring = true;
    std::shared_ptr<FWindow> progress = o().mProgressWindow;
    // The handler refers to this test's locals, so it has to run before the test returns; the
    // idleProgress call below takes it.
    Application::shared().postEvent({o().mScanPanel, [&] { sessionDuring = Application::shared().modalWindow() == progress; }});
    controller->idleProgress();
    EXPECT_FALSE(sessionDuring);
    EXPECT_EQ(progress->level(), kModalPanelWindowLevel);
    EXPECT_EQ(Application::shared().modalWindow(), progress);
}

TEST_F(PanelsTest, SuspendAndResumeEndAndBeginTheSessionOnlyWhenTheyShould) {
    controller->suspendProgressWindow();  // no session: nothing
    controller->resumeProgressWindow();   // not on screen: nothing
    EXPECT_FALSE(Application::shared().modalWindow());
    controller->showProgressWindow();
    controller->suspendProgressWindow();
    // Suspending ends the session but leaves the window on screen, which lets resume begin a new
    // one. Hiding, further down, ends both.
    EXPECT_FALSE(Application::shared().modalWindow());
    EXPECT_TRUE(o().mProgressWindow->isVisible());
    controller->resumeProgressWindow();
    EXPECT_EQ(Application::shared().modalWindow(), o().mProgressWindow);
    controller->hideProgressWindow();
    EXPECT_FALSE(Application::shared().modalWindow());
    EXPECT_FALSE(o().mProgressWindow->isVisible());
}

TEST_F(PanelsTest, ShieldsTwiceLayOneShieldPerWindow) {
    controller->showMainWindow();
    o().mGammaPalette->orderFront();
    o().mImagePalette->orderFront();  // the preference palette stays hidden
    controller->setShield(true);
    controller->setShield(true);
    auto shields = [](const std::shared_ptr<FWindow>& window) {
        int n = 0;
        // A shield is known by two traits: it is a child window that is fully transparent and yet
        // takes the mouse.
        for (const auto& child : window->childWindows()) n += child->alphaValue() == 0.0 && !child->ignoresMouseEvents();
        return n;
    };
    EXPECT_EQ(shields(o().mWindow), 1);
    EXPECT_EQ(shields(o().mGammaPalette), 1);
    EXPECT_EQ(shields(o().mImagePalette), 1);
    EXPECT_EQ(shields(o().mPreferencePalette), 0);
    EXPECT_FALSE(o().mWindow->canBecomeKeyWindow());
    // One call removes what two calls laid: the shield is a state, not a count, so callers need
    // not pair their calls.
    controller->setShield(false);
    EXPECT_EQ(shields(o().mWindow), 0);
    EXPECT_EQ(shields(o().mGammaPalette), 0);
    EXPECT_TRUE(o().mWindow->canBecomeKeyWindow());
}

TEST_F(PanelsTest, ReleasingTheControllerEndsItsSessionsAndShields) {
    controller->showMainWindow();
    controller->setShield(true);
    controller->showProgressWindow();
    controller->showScanPanel();
    // Needed as above for the panel's session to begin. The controller is then released with two
    // sessions open and the shields still laid.
    o().mScanPanel->setAlphaValue(1.0);
    controller->beginScanPanelModalSession();
    // A weak pointer watches the window without owning it. It expires only if nothing, neither a
    // session nor a shield, still holds the window after the release.
    std::weak_ptr<FWindow> window = o().mWindow;
    controller.reset();
    EXPECT_FALSE(Application::shared().modalWindow());
    EXPECT_FALSE(Kez::Platform::isModalRunning());
    EXPECT_TRUE(window.expired());
}

}  // namespace

// The progress window stands in the middle of the settings window while
// that is shown (wherever its user put it), else in the middle of the
// screen, and an alert over the window does too. (It kept the place of its
// description, away from the window.)
TEST_F(PanelsTest, TheProgressWindowAndAlertsStandInTheMiddleOfTheSettingsWindow) {
    const auto centre = [](const Rect& r) { return Point{r.x + r.width / 2, r.y + r.height / 2}; };
    // One unit of slack on each axis leaves room for rounding when an odd size is halved.
    const auto near = [](Point a, Point b) { return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1; };
    const Rect screen = Environment::shared().screenFrame();

    controller->showProgressWindow();  // no settings window: the screen's middle
    EXPECT_TRUE(near(centre(o().mProgressWindow->contentRect()), centre(screen)));
    controller->hideProgressWindow();

    controller->showMainWindow();
    // Moved away from where it opened. Its middle is now at screen.x + 430 and screen.y + 361 (40
    // + 780 / 2 and 60 + 602 / 2), and the progress window must follow it there.
    o().mWindow->setFrame({screen.x + 40, screen.y + 60, 780, 602}, false, false);
    controller->showProgressWindow();
    EXPECT_TRUE(near(centre(o().mProgressWindow->frame()), centre(o().mWindow->frame())))
        << o().mProgressWindow->frame().x << "," << o().mProgressWindow->frame().y;
    controller->hideProgressWindow();

    // Queued before the call because the alert runs modally inside it, and the test gets no turn
    // until it has an answer.
    Application::shared().queueModalAnswer(0);
    controller->runModalResetSettingsAlert();
    EXPECT_TRUE(near(centre(o().mResetSettingsAlert->frame()), centre(o().mWindow->frame())));
}
