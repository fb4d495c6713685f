// Roll-over tracking on the virtual clock, and how a roll-over button is
// drawn.
#include "Halvo/UI/Model/RollOver.h"
#include "Platform/Clock.h"
#include "Platform/PlatformFixtures.h"
#include "Platform/RunLoop.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using Kez::Platform::Clock;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;
using UITest::AddView;

namespace {

// A key window at (100, 100) on the screen, 400 by 300 of content, with a
// roll-over button at (10, 10, 100, 30) and a plain button beside it.
class RollOverTest : public UITest::ModelTest {
protected:
    // The window is made key last, once both buttons are in place, because tracking depends on it:
    // a window that is not key shows no highlight.
    RollOverTest() {
        window = FWindow::make({100, 100, 400, 300}, kTitledWindowMask);
        auto cell = std::make_shared<FRollOverButtonCell>();
        // The cell has to opt in to roll-over; the plain button below gets the default cell, which
        // has no such switch.
        cell->setRollOverEnabled(true);
        button = MakeControl<Button>("Button", cell);
        button->setFrame({10, 10, 100, 30});
        window->contentView()->addSubview(button);
        plain = AddView<Button>(window->contentView(), {200, 10, 100, 30});
        window->makeKeyAndOrderFront();
    }

    // Takes a point in the window's content and adds the window's origin. For example (50, 20)
    // becomes (150, 120) on the screen, inside the first button, and (250, 20) falls on the plain
    // one.
    void mouseAt(double x, double y) { Environment::shared().setMouseLocation({100 + x, 100 + y}); }
    // Runs the loop in a single mode; a timer not scheduled for that mode does not fire, however
    // much time passes.
    void run(double seconds, RunLoopMode mode = RunLoopMode::Default) {
        RunLoop::current().runFor(Clock::seconds(seconds), mode);
    }
    // The unchecked cast relies on the constructor having given this button a roll-over cell. It
    // would be wrong for the plain button.
    bool lit() const { return std::static_pointer_cast<FRollOverButtonCell>(button->cell())->isRollOver(); }

    // Declared first, so it exists before the window and buttons are made and is destroyed after
    // them.
    PlatformTest::VirtualTime time;
    std::shared_ptr<FWindow> window;
    std::shared_ptr<Button> button;
    std::shared_ptr<Button> plain;
};

}  // namespace

TEST_F(RollOverTest, HighlightsWhileTheMouseIsOverAnAcceptingControl) {
    FRollOverInitiator initiator;
    mouseAt(50, 20);
    initiator.startWithWindow(window);
    run(0.0);  // fires at once
    EXPECT_TRUE(lit());
    EXPECT_EQ(initiator.currentRollOverControl(), button);
    // The count is taken after the highlight has been drawn. The wait that follows is long enough
    // for several more checks of the mouse, and none of them may ask for a redraw.
    const int redisplays = button->displayRequests();
    run(0.35);
    EXPECT_EQ(button->displayRequests(), redisplays);  // still the current one: nothing happens

    mouseAt(250, 20);  // over a button whose cell knows no roll-over
    run(0.1);
    EXPECT_FALSE(lit());
    EXPECT_FALSE(initiator.currentRollOverControl());

    mouseAt(50, 20);
    // The mouse is back over the button, but a disabled control does not accept the highlight.
    // Enabling it is enough to bring it back, without moving the mouse.
    button->setEnabled(false);
    run(0.1);
    EXPECT_FALSE(lit());
    button->setEnabled(true);
    run(0.1);
    EXPECT_TRUE(lit());

    // The window stops being key: the highlight goes within 0.1 s.
    Environment::shared().setKeyWindow(nullptr);
    run(0.1);
    EXPECT_FALSE(lit());
}

TEST_F(RollOverTest, TracksUnderAModalPanelAndStopsForGood) {
    FRollOverInitiator initiator;
    mouseAt(50, 20);
    initiator.startWithWindow(window);
    run(0.0, RunLoopMode::ModalPanel);
    EXPECT_TRUE(lit());
    // This point lies over neither button. The highlight stays until the loop runs in a mode the
    // tracking takes part in.
    mouseAt(300, 200);
    run(0.1, RunLoopMode::EventTracking);  // not one of its modes
    EXPECT_TRUE(lit());
    run(0.1, RunLoopMode::ModalPanel);
    EXPECT_FALSE(lit());

    // The mouse returns to the button before the stop, so only the stop can explain why it stays
    // dark.
    mouseAt(50, 20);
    initiator.stop();
    EXPECT_FALSE(initiator.window());
    run(0.3);
    EXPECT_FALSE(lit());
    // Starting without a window is allowed and tracks nothing.
    initiator.startWithWindow(nullptr);
    run(0.3);
    EXPECT_FALSE(lit());
}

TEST_F(RollOverTest, ForgetsAControlThatWentAway) {
    // Held by pointer so that the test can release it while its timer is still scheduled.
    auto initiator = std::make_unique<FRollOverInitiator>();
    mouseAt(50, 20);
    initiator->startWithWindow(window);
    run(0.0);
    ASSERT_TRUE(lit());
    // The superview and the test hold the strong references. Once both let go the button is gone
    // although it is still the current one, so the initiator must keep it by a weak reference.
    std::weak_ptr<Button> weak = button;
    button->removeFromSuperview();
    button.reset();
    EXPECT_TRUE(weak.expired());
    run(0.1);  // resigning a control that is gone must not touch it
    EXPECT_FALSE(initiator->currentRollOverControl());
    // Released while its timer is scheduled: the timer goes with it.
    initiator.reset();
    // Nothing is compared here: a timer that outlived its initiator would call into a destroyed
    // object during this run.
    run(0.3);
}

// These tests ask a cell for its look directly and so need neither a window nor a clock, just the
// fresh environment.
class RollOverCellTest : public UITest::ModelTest {};

TEST_F(RollOverCellTest, LookByState) {
    struct Case {
        const char* what;
        bool enabled, pressed, rollOver, focused, on, byContents;
        std::vector<std::string> images;
        int index;
        std::optional<std::pair<double, double>> plate;
        const char* image;
    };
    // Position is meaning: normal, over, focus, focus and over, disabled, pressed. An empty string
    // marks a missing entry.
    const std::vector<std::string> all = {"n", "o", "f", "fo", "d", "p"};
    const std::vector<std::string> noOver = {"n", "", "f", "fo", "d", "p"};
    using P = std::pair<double, double>;
    // Disabled wins over every other state and pressed over the mouse. The index names the state
    // asked for, the image what is found for it: with entry 1 empty, "over" keeps index 1 but
    // falls back to "n", and a plate makes up for the missing picture. A cell that is on shows "n"
    // with its own plate even when pressed, unless it highlights by contents.
    const Case cases[] = {
        {"normal", true, false, false, false, false, false, all, 0, std::nullopt, "n"},
        {"over", true, false, true, false, false, false, all, 1, std::nullopt, "o"},
        {"focus", true, false, false, true, false, false, all, 2, std::nullopt, "f"},
        {"focus and over", true, false, true, true, false, false, all, 3, std::nullopt, "fo"},
        {"disabled", false, true, true, true, true, false, all, 4, std::nullopt, "d"},
        {"pressed", true, true, true, false, false, false, all, 5, std::nullopt, "p"},
        {"over, entry missing", true, false, true, false, false, false, noOver, 1, P{0.16, 0.40}, "n"},
        {"pressed, no images", true, true, false, false, false, false, {}, 5, P{0.24, 0.26}, ""},
        {"on", true, false, false, false, true, false, all, 0, P{0.32, 0.34}, "n"},
        {"on, pressed", true, true, false, false, true, false, all, 5, P{0.32, 0.34}, "n"},
        {"on, highlights by contents", true, false, false, false, true, true, all, 0, std::nullopt, "n"},
        {"normal, entry missing", true, false, false, false, false, false, {""}, 0, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        FRollOverButtonCell cell;
        cell.setButtonImages(c.images);
        cell.setEnabled(c.enabled);
        cell.setHighlighted(c.pressed);
        cell.setRollOver(c.rollOver);
        cell.setState(c.on ? 1 : 0);
        cell.setHighlightsByContents(c.byContents);
        const RollOverLook look = cell.look({0, 0, 80, 30}, {40, 14}, c.focused);
        EXPECT_EQ(look.imageIndex, c.index) << c.what;
        EXPECT_EQ(look.image, c.image) << c.what;
        // An ASSERT, because the lines below read the plate and may do so only if the look has
        // one.
        ASSERT_EQ(look.plate.has_value(), c.plate.has_value()) << c.what;
        if (c.plate) {
            // Compared without a tolerance, so the look has to carry exactly these values.
            EXPECT_EQ(look.plate->outerBlackAlpha, c.plate->first) << c.what;
            EXPECT_EQ(look.plate->innerWhiteAlpha, c.plate->second) << c.what;
        }
    }
}

TEST_F(RollOverCellTest, TitlePlacement) {
    FRollOverButtonCell cell;
    cell.setTitle("Scan");
    // The title is centred by its size: (80 - 40) / 2 = 20 to the right and (30 - 14) / 2 = 8
    // down.
    RollOverLook look = cell.look({0, 0, 80, 30}, {40, 14}, false);
    EXPECT_EQ(look.titleRight, 20);
    EXPECT_EQ(look.titleDown, 8);
    EXPECT_EQ(look.titleColor, TextColor::ControlText);

    cell.setHighlighted(true);  // pressed: one point lower and further right
    look = cell.look({0, 0, 80, 30}, {40, 14}, false);
    EXPECT_EQ(look.titleRight, 21);
    EXPECT_EQ(look.titleDown, 9);

    cell.setHighlighted(false);
    cell.setEnabled(false);
    // From right to left the same distance is counted the other way, hence -20. The setting is
    // shared, and the fixture's reset takes it back.
    Environment::shared().setLayoutDirection(LayoutDirection::RightToLeft);
    look = cell.look({0, 0, 80, 30}, {40, 14}, false);
    EXPECT_EQ(look.titleRight, -20);
    EXPECT_EQ(look.titleColor, TextColor::DisabledControlText);
}

TEST_F(RollOverCellTest, RoundedPathWithTheNegativeRadius) {
    using Op = PathElement::Op;
    // The rectangle spans 10 to 110 and 20 to 40. Corners would normally begin inside the edges,
    // but a radius of -2 moves those points 2 outside: 20 - 2 = 18, 110 + 2 = 112, 40 + 2 = 42, 10
    // - 2 = 8. The arcs still aim at the true corners and carry the radius with its sign.
    const std::vector<PathElement> expected = {
        {Op::Move, 10, 42},           {Op::Line, 10, 18},
        {Op::ArcTo, 10, 20, 8, 20, -2}, {Op::Line, 112, 20},
        {Op::ArcTo, 110, 20, 110, 18, -2}, {Op::Line, 110, 42},
        {Op::ArcTo, 110, 40, 112, 40, -2}, {Op::Line, 8, 40},
        {Op::ArcTo, 10, 40, 10, 42, -2}, {Op::Close},
    };
    EXPECT_EQ(FRollOverButtonCell::bezierPathWithRoundingRect({10, 20, 100, 20}, -2.0f), expected);
}
