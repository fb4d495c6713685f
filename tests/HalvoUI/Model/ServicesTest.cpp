// The model's application services (modal runs and sessions, sheets,
// events) and the keyboard-scrollable view, on the virtual clock.
#include <gtest/gtest.h>

#include "Halvo/UI/Model/Application.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "Platform/Alerts.h"
#include "Platform/Notifications.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using Kez::Platform::Clock;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;

namespace {

// Drives modal runs, sessions, sheets, events and keyboard scrolling on a virtual clock, so delays
// can be checked to the hundredth of a second without waiting. Each test begins with a reset
// application and a new clock. A modal run blocks its caller, so whatever is to end it, a timer, a
// posted event or a queued answer, has to be set up before the call, and the test then reads the
// returned code. The scrolling tests add a window with a long column of check boxes to the same
// set-up and work by moving the first responder.
class ServicesTest : public UITest::ModelTest {
protected:
    // The clock is exchanged before the application is reset, so the application starts on virtual
    // time.
    ServicesTest() {
        clock = std::make_shared<Kez::Platform::VirtualClock>();
        Clock::setShared(clock);
        Application::shared().reset();
    }
    // Undone in reverse: the application is reset while the virtual clock is still in place, and
    // only then is the shared clock given back.
    ~ServicesTest() override {
        Application::shared().reset();
        Clock::setShared(nullptr);
    }
    std::shared_ptr<FWindow> window() { return FWindow::make({100, 100, 300, 200}, kTitledWindowMask); }
    void run(double seconds) { RunLoop::main().runFor(Clock::seconds(seconds), RunLoopMode::Default); }

    std::shared_ptr<Kez::Platform::VirtualClock> clock;
};

TEST_F(ServicesTest, ModalRunsEndWithTheirCodeOrAborted) {
    struct Case {
        const char* name;
        std::function<void(Application&)> during;  // from a modal-panel timer 0.5 s in
        int code;
    };
    // A run can be ended through the application or through the platform, and the returned code
    // tells a stop from an abort. Aborting gives the same code by either way.
    const Case cases[] = {
        {"stopped", [](Application& a) { a.stopModal(); }, kRunStopped},
        {"stopped with a code", [](Application& a) { a.stopModalWithCode(3); }, 3},
        {"aborted by the platform", [](Application&) { Kez::Platform::abortModal(); }, kRunAborted},
        {"aborted", [](Application& a) { a.abortModal(); }, kRunAborted},
    };
    Application& app = Application::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<FWindow> w = window();
        bool modalDuring = false;
        // Scheduled before the blocking call and for the modal-panel mode, the mode in which the
        // run turns the loop. In the default mode it would not fire during the run.
        auto timer = RunLoop::main().schedule(Clock::seconds(0.5), {}, Kez::Platform::modes(RunLoopMode::ModalPanel),
                                              [&](Kez::Platform::Timer&) {
                                                  // The state is noted inside the timer, since by the
                                                  // time the call returns the run is already over.
                                                  modalDuring = Kez::Platform::isModalRunning() && app.modalWindow() == w;
                                                  c.during(app);
                                              });
        EXPECT_EQ(app.runModalForWindow(w), c.code);
        EXPECT_TRUE(modalDuring);
        // Both the platform and the application must have forgotten the run, or the next case
        // would start inside the old one.
        EXPECT_FALSE(Kez::Platform::isModalRunning());
        EXPECT_FALSE(app.modalWindow());
    }
}

TEST_F(ServicesTest, AScriptedAnswerEndsTheRunUnlessATimerAbortsItFirst) {
    Application& app = Application::shared();
    std::shared_ptr<FWindow> w = window();
    app.queueModalAnswer(1, Clock::seconds(1.0));
    EXPECT_EQ(app.runModalForWindow(w), 1);
    // The clock stands exactly at the delay of the answer: the run waited for it and no longer.
    EXPECT_EQ(clock->now(), Clock::seconds(1.0));

    // The abort at 0.2 s comes before the answer at 1.0 s. The aborted run also has to use up its
    // answer; left in the queue, it would make the last run return 1.
    app.queueModalAnswer(1, Clock::seconds(1.0));
    RunLoop::main().schedule(Clock::seconds(0.2), {}, Kez::Platform::modes(RunLoopMode::ModalPanel),
                             [](Kez::Platform::Timer&) { Kez::Platform::abortModal(); });
    EXPECT_EQ(app.runModalForWindow(w), kRunAborted);
    // Nothing scripted and nothing that could end it: headless, it ends aborted.
    EXPECT_EQ(app.runModalForWindow(w), kRunAborted);
}

TEST_F(ServicesTest, AModalRunDispatchesPostedEventsUntilOneStopsIt) {
    Application& app = Application::shared();
    std::shared_ptr<FWindow> w = window();
    int handled = 0;
    // All three are queued before the run starts. The first is handled, the second stops the run
    // with 7, and the third stays in the queue, which is why one is handled and one is pending.
    app.postEvent({w, [&] { ++handled; }});
    app.postEvent({w, [&] { app.stopModalWithCode(7); }});
    app.postEvent({w, [&] { ++handled; }});
    EXPECT_EQ(app.runModalForWindow(w), 7);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(app.pendingEvents(), 1u);
}

TEST_F(ServicesTest, SessionsAdvanceAnEventPerCallAndNest) {
    Application& app = Application::shared();
    std::shared_ptr<FWindow> outer = window();
    std::shared_ptr<FWindow> inner = window();
    ModalSessionRef a = app.beginModalSession(outer);
    ModalSessionRef b = app.beginModalSession(inner);
    // The session begun last is the modal one.
    EXPECT_EQ(app.modalWindow(), inner);
    int handled = 0;
    for (int i = 0; i < 3; ++i) app.postEvent({inner, [&] { ++handled; }});
    // One call takes a single event, although three are waiting, and reports that the session goes
    // on.
    EXPECT_EQ(app.runModalSession(b), kRunContinues);
    EXPECT_EQ(handled, 1);
    // The abort is noticed at the next call for the inner session. Ending that session makes the
    // outer window modal again, and the platform counts as modal until the outer one has ended as
    // well.
    Kez::Platform::abortModal();
    EXPECT_EQ(app.runModalSession(b), kRunAborted);
    app.endModalSession(b);
    EXPECT_EQ(app.modalWindow(), outer);
    EXPECT_TRUE(Kez::Platform::isModalRunning());
    app.endModalSession(a);
    EXPECT_FALSE(Kez::Platform::isModalRunning());
    EXPECT_EQ(app.runModalSession(a), kRunAborted);  // ended: nothing runs
}

TEST_F(ServicesTest, NextEventWaitsInTheGivenModeAtMostTheTimeOut) {
    Application& app = Application::shared();
    int modalFires = 0;
    // Due at 0.05 s, but only in the modal-panel mode. The first wait runs in the default mode and
    // lasts its full 0.1 s without firing it. The second finds the timer overdue and fires it
    // immediately.
    RunLoop::main().schedule(Clock::seconds(0.05), {}, Kez::Platform::modes(RunLoopMode::ModalPanel),
                             [&](Kez::Platform::Timer&) {
                                 ++modalFires;
                                 // An event without a window or a handler is enough to end a wait.
                                 app.postEvent({{}, nullptr});
                             });
    EXPECT_FALSE(app.nextEvent(Clock::seconds(0.1), RunLoopMode::Default));
    EXPECT_EQ(modalFires, 0);
    EXPECT_EQ(clock->now(), Clock::seconds(0.1));
    EXPECT_TRUE(app.nextEvent(Clock::seconds(0.1), RunLoopMode::ModalPanel));
    EXPECT_EQ(modalFires, 1);
    EXPECT_EQ(clock->now(), Clock::seconds(0.1));  // the event ended the wait at once
}

TEST_F(ServicesTest, ASheetEndsThroughItsHandlerWithTheCode) {
    Application& app = Application::shared();
    std::shared_ptr<FWindow> parent = window();
    std::shared_ptr<FWindow> sheet = window();
    int code = 0;
    app.beginSheet(sheet, parent, [&](int c) { code = c; });
    EXPECT_EQ(app.attachedSheet(parent), sheet);
    // The handler runs within this call: the code is checked right after it, without turning the
    // loop.
    app.endSheet(sheet, 5);
    EXPECT_EQ(code, 5);
    EXPECT_FALSE(app.attachedSheet(parent));
    app.endSheet(sheet, 6);  // once only
    EXPECT_EQ(code, 5);
}

TEST_F(ServicesTest, AFrameChangeIsPostedOnlyByViewsThatPostThem) {
    int posts = 0;
    // The handler refers to a local variable, so the observer has to be removed before the test
    // returns.
    Kez::Platform::NotificationCenter::defaultCenter().addObserver(this, kViewFrameDidChangeNotification,
                                                                   [&](const auto&) { ++posts; });
    auto view = std::make_shared<View>();
    view->setFrame({0, 0, 10, 10});
    view->setPostsFrameChangedNotifications(true);
    // Of the three frames set, the first comes before posting is switched on and the second
    // changes nothing, which leaves one post.
    view->setFrame({0, 0, 10, 10});  // the same frame
    view->setFrame({0, 0, 20, 10});
    Kez::Platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(posts, 1);
}

// A window with a 200-point high scroll view over a 600-point scrollable
// view holding a column of check boxes every 50 points.
class ScrollableTest : public ServicesTest {
protected:
    // The scroll view shows 160 of the document's 600 points, so the offset can range from 0 to
    // 440.
    void SetUp() override {
        win = window();
        scroll = UITest::AddView<ScrollView>(win->contentView(), {20, 20, 200, 160});
        // Given a mask of its own so that the ring test can see it passed on to the ring.
        scroll->setAutoresizingMask(kWidthSizable);
        scrollable = std::make_shared<XJScrollableView>();
        scrollable->setFrame({0, 0, 200, 600});
        scroll->setDocumentView(scrollable);
        // Tags start at 1, and the box with tag n begins at 10 + 50 * (n - 1): tag 5 covers 210 to
        // 234, tag 12 560 to 584.
        for (int i = 0; i < 12; ++i) UITest::AddView<Button>(scrollable, {10, 10.0 + 50 * i, 150, 24}, i + 1);
    }
    void focus(int tag) { win->makeFirstResponder(scrollable->viewWithTag(tag)); }

    std::shared_ptr<FWindow> win;
    std::shared_ptr<ScrollView> scroll;
    std::shared_ptr<XJScrollableView> scrollable;
};

TEST_F(ScrollableTest, SetupWrapsTheScrollViewInARingOnceAndASecondSetupWrapsNothing) {
    scrollable->setup();
    auto ring = scrollable->focusRingView();
    ASSERT_TRUE(ring);
    // The scroll view's frame grown by 6 on each side: 20 - 6 = 14, 200 + 12 = 212, 160 + 12 =
    // 172.
    EXPECT_EQ(ring->frame(), (Rect{14, 14, 212, 172}));
    EXPECT_EQ(ring->autoresizingMask(), static_cast<unsigned>(kWidthSizable));
    EXPECT_EQ(scroll->superview(), ring);
    // Inside the ring it sits at 6, and 14 + 6 = 20, so it has not moved within the window.
    EXPECT_EQ(scroll->frame(), (Rect{6, 6, 200, 160}));
    EXPECT_EQ(ring->superview(), win->contentView());
    scrollable->setup();
    EXPECT_EQ(scrollable->focusRingView(), ring);
    EXPECT_EQ(scroll->superview(), ring);
    // Just the ring: the scroll view has moved into it, and the second setup added no other.
    EXPECT_EQ(win->contentView()->subviews().size(), 1u);

    // Not inside a scroll view: nothing.
    auto loose = std::make_shared<XJScrollableView>();
    loose->setup();
    EXPECT_FALSE(loose->focusRingView());
}

TEST_F(ScrollableTest, AFocusChangeToAPartlyHiddenControlScrollsOnceATenthLater) {
    scrollable->setup();
    int changes = 0;
    scroll->setChangeHandler([&](UIObject&) { ++changes; });
    // Each change of focus starts the tenth of a second again. The change to 4 comes at 0.05 s, so
    // the scroll is due at 0.15 s: nothing has moved at 0.14 s, and it has happened by 0.16 s. The
    // pending scroll for 5 is dropped.
    focus(2);  // inside the visible rectangle (0..160)
    focus(5);  // y 210: below it
    run(0.05);
    focus(4);  // y 160..184: partly hidden, the last one within the tenth
    EXPECT_EQ(scroll->documentVisibleRect().y, 0);
    run(0.09);
    EXPECT_EQ(scroll->documentVisibleRect().y, 0);  // 0.09 s after the last change
    run(0.02);
    EXPECT_EQ(changes, 1);
    // The control's frame grown by 26 above and below is visible.
    EXPECT_EQ(scroll->documentVisibleRect().y, 160 + 24 + 26 - 160);
    // The scroll does not repeat once it is done.
    run(1.0);
    EXPECT_EQ(changes, 1);
    // A control already wholly visible: no scroll.
    focus(3);
    // The box covers 110 to 134, or 84 to 160 with the margin, and the visible part is now 50 to
    // 210.
    run(0.2);
    EXPECT_EQ(changes, 1);
}

TEST_F(ScrollableTest, TerminateViewWithdrawsThePendingScroll) {
    scrollable->setup();
    // Box 8 begins at 360, far below the visible part, so without the withdrawal the view would
    // certainly scroll.
    focus(8);
    scrollable->terminateView();
    run(0.5);
    EXPECT_EQ(scroll->documentVisibleRect().y, 0);
}

TEST_F(ScrollableTest, ArrowsScrollByTheLineAmountOnlyWhileTheViewIsFirstResponder) {
    scroll->setLineScroll(12);
    EXPECT_TRUE(scrollable->acceptsFirstResponder());
    scrollable->move(XJScrollableView::Move::Up);
    EXPECT_EQ(scroll->documentVisibleRect().y, 0);  // not the first responder
    win->makeFirstResponder(scrollable);
    // Up raises the offset and Down lowers it, 12 points at a time: 24 after two, then 12.
    scrollable->move(XJScrollableView::Move::Up);
    scrollable->move(XJScrollableView::Move::Up);
    EXPECT_EQ(scroll->documentVisibleRect().y, 24);
    scrollable->move(XJScrollableView::Move::Down);
    EXPECT_EQ(scroll->documentVisibleRect().y, 12);
    // A hundred more steps would lead to 12 + 1200 = 1212; the offset stops at 440.
    for (int i = 0; i < 100; ++i) scrollable->move(XJScrollableView::Move::Up);
    EXPECT_EQ(scroll->documentVisibleRect().y, 600 - 160);  // kept within the document
    // The document is as wide as the scroll view, so there is no room to move sideways.
    scrollable->move(XJScrollableView::Move::Left);
    EXPECT_EQ(scroll->documentVisibleRect().x, 0);
}

TEST_F(ScrollableTest, TheRingIsDrawnOnlyForTheKeyWindowsFocusedScrollableView) {
    scrollable->setup();
    auto ring = scrollable->focusRingView();
    win->makeKeyAndOrderFront();
    // Being in the key window is not enough; the scrollable view must also be its first responder.
    EXPECT_FALSE(ring->drawsFocusRing());
    win->makeFirstResponder(scrollable);
    EXPECT_TRUE(ring->drawsFocusRing());
    Environment::shared().setActive(false);
    EXPECT_FALSE(ring->drawsFocusRing());
    Environment::shared().setActive(true);
    // The unchecked cast holds because the fixture adds nothing but buttons to this view.
    for (const auto& child : scrollable->subviews()) std::static_pointer_cast<Control>(child)->setEnabled(false);
    EXPECT_FALSE(ring->drawsFocusRing());  // no control to reach with the keyboard
}

TEST_F(ServicesTest, AKeyOnlyWhenNeededPanelDoesNotBecomeKeyOnItsOwn) {
    std::shared_ptr<FWindow> panel = window();
    panel->setBecomesKeyOnlyIfNeeded(true);
    // The request to become key is dropped, but the panel still comes to the front and is visible.
    panel->makeKeyAndOrderFront();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isKeyWindow());
}

}  // namespace
