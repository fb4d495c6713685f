// Modal stacks and shields of the settings window's windows.
#include "Halvo/UI/Model/Window.h"
#include "UIFixtures.h"

using namespace HalvoUI;

namespace {

class WindowsTest : public UITest::ModelTest {
protected:
    std::shared_ptr<FWindow> titled(Rect content = {100, 100, 400, 300}) {
        return FWindow::make(content, kTitledWindowMask, std::string(kClassPrefix) + "FWindow");
    }
};

}  // namespace

TEST_F(WindowsTest, TwoModalWindowsShareOneShield) {
    auto parent = titled();
    auto first = titled({150, 150, 200, 100});
    auto second = titled({160, 160, 200, 100});
    parent->makeKeyAndOrderFront();
    ASSERT_TRUE(parent->canBecomeKeyWindow());

    FWindow::beginModalWindow(first, parent);
    std::shared_ptr<FWindow> shield = parent->shieldWindow();
    ASSERT_TRUE(shield);
    EXPECT_EQ(shield->alphaValue(), 0.0);
    EXPECT_FALSE(shield->ignoresMouseEvents());
    EXPECT_EQ(shield->frame(), parent->frame());  // the whole frame, title bar included
    EXPECT_TRUE(shield->isVisible());
    EXPECT_EQ(first->parentWindow(), shield);
    EXPECT_TRUE(first->isKeyWindow());
    EXPECT_FALSE(parent->canBecomeKeyWindow());
    EXPECT_FALSE(parent->canBecomeMainWindow());

    FWindow::beginModalWindow(second, parent);
    EXPECT_EQ(parent->shieldWindow(), shield);
    EXPECT_EQ(parent->childWindows().size(), 1u);
    EXPECT_EQ(parent->modalWindows(), (std::vector<std::shared_ptr<FWindow>>{first, second}));
    EXPECT_EQ(FWindow::behindWindow(second.get()), parent);

    FWindow::endModalWindow(first);
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(parent->shieldWindow(), shield);
    EXPECT_FALSE(first->parentWindow());

    FWindow::endModalWindow(second);
    EXPECT_FALSE(parent->shieldWindow());
    EXPECT_FALSE(shield->isVisible());
    EXPECT_TRUE(parent->modalWindows().empty());
    EXPECT_TRUE(parent->canBecomeKeyWindow());

    // A window in no stack is only ordered out, when asked.
    second->orderFront();
    FWindow::endModalWindow(second, false);
    EXPECT_TRUE(second->isVisible());
    FWindow::endModalWindow(second);
    EXPECT_FALSE(second->isVisible());
}

TEST_F(WindowsTest, ShieldsOfTheWholeFrameOrTheContent) {
    auto window = titled();
    FWindow::setShieldWindow(window, false);
    ASSERT_TRUE(FWindow::shieldWindow(window));
    EXPECT_EQ(FWindow::shieldWindow(window)->frame(), window->contentRect());
    EXPECT_FALSE(window->canBecomeKeyWindow());
    window->makeKeyAndOrderFront();
    EXPECT_FALSE(window->isKeyWindow());

    std::shared_ptr<FWindow> shield = window->shieldWindow();
    window->setShieldWindow(true);  // has one: nothing
    EXPECT_EQ(window->shieldWindow(), shield);
    window->removeShieldWindow();
    EXPECT_FALSE(window->shieldWindow());
    EXPECT_FALSE(shield->parentWindow());
    FWindow::removeShieldWindow(window);  // none: nothing
    FWindow::removeShieldWindow(nullptr);

    // Only a transparent child that takes the mouse counts as the shield.
    auto child = titled();
    window->addChildWindow(child);
    EXPECT_FALSE(window->shieldWindow());
    child->setAlphaValue(0.0);
    child->setIgnoresMouseEvents(true);
    EXPECT_FALSE(window->shieldWindow());
}

TEST_F(WindowsTest, StacksHoldTheirWindowsWeakly) {
    auto parent = titled();
    auto kept = titled();
    FWindow::beginModalWindow(kept, parent);
    {
        auto gone = titled();
        FWindow::beginModalWindow(gone, parent);
        EXPECT_EQ(parent->modalWindows().size(), 2u);
        // The shield holds it as a child: released by its owner and
        // detached, it is gone.
        parent->shieldWindow()->removeChildWindow(gone);
    }
    EXPECT_EQ(parent->modalWindows(), (std::vector<std::shared_ptr<FWindow>>{kept}));
    EXPECT_EQ(FWindow::behindWindow(kept.get()), parent);
    FWindow::endModalWindow(kept);
    EXPECT_FALSE(parent->shieldWindow());

    // A parent that goes first leaves nothing behind for its modal window.
    auto orphan = titled();
    {
        auto shortLived = titled();
        FWindow::beginModalWindow(orphan, shortLived);
    }
    EXPECT_FALSE(FWindow::behindWindow(orphan.get()));
    Environment::shared().setKeyWindow(orphan);
    FWindow::endModalWindow(orphan);
    EXPECT_FALSE(orphan->isVisible());
}

TEST_F(WindowsTest, KeyChangesAndUnhidingKeepTheChildOrder) {
    auto parent = titled();
    auto first = titled();
    auto second = titled();
    FWindow::beginModalWindow(first, parent);
    FWindow::beginModalWindow(second, parent);
    std::shared_ptr<FWindow> shield = parent->shieldWindow();
    EXPECT_EQ(shield->childWindows(), (std::vector<std::shared_ptr<FWindow>>{first, second}));

    first->makeKeyAndOrderFront();
    EXPECT_EQ(shield->childWindows(), (std::vector<std::shared_ptr<FWindow>>{second, first}));

    // Hidden and shown again: the shield goes back on top of the parent's
    // children and the windows above it.
    auto other = titled();
    parent->addChildWindow(other);
    Environment::shared().postWillUnhide();
    EXPECT_EQ(parent->childWindows().back(), shield);
    EXPECT_EQ(first->parentWindow(), shield);
    EXPECT_EQ(second->parentWindow(), shield);

}

TEST_F(WindowsTest, AnimatedFramesAreNotConstrained) {
    Environment::shared().setScreenFrame({0, 0, 1000, 800});
    auto window = titled();
    window->setFrame({0, 700, 300, 200});
    EXPECT_EQ(window->frame(), (Rect{0, 600, 300, 200}));
    window->setFrame({0, 700, 300, 200}, true, true);
    EXPECT_EQ(window->frame(), (Rect{0, 700, 300, 200}));
    EXPECT_EQ(window->contentView()->frame(), (Rect{0, 0, 300, 200 - kTitleBarHeight}));
    EXPECT_EQ(window->constrainFrameRect({0, 900, 10, 10}, {0, 0, 1000, 800}), (Rect{0, 790, 10, 10}));
}

// The window's content follows a change of its width by each child's
// horizontal autoresizing: a flexible left margin keeps the distance to the
// right edge, a flexible width takes the change, fixed views stay put, and
// two flexible parts share it.
TEST_F(WindowsTest, ContentFollowsTheWidthByItsAutoresizing) {
    Environment::shared().setScreenFrame({0, 0, 2000, 1000});
    auto window = titled({100, 100, 780, 580});
    struct Case {
        unsigned mask;
        Rect after;  // of a view at {540, 10, 110, 30} once the window is 100 narrower
    };
    const Case cases[] = {
        {0, {540, 10, 110, 30}},
        {kMaxXMargin, {540, 10, 110, 30}},
        {kMinXMargin, {440, 10, 110, 30}},
        {kMinXMargin | kMinYMargin, {440, 10, 110, 30}},
        {kWidthSizable, {540, 10, 10, 30}},
        {kMinXMargin | kMaxXMargin, {490, 10, 110, 30}},
    };
    std::vector<std::shared_ptr<View>> views;
    for (const Case& c : cases) {
        auto view = std::make_shared<View>();
        view->setFrame({540, 10, 110, 30});
        view->setAutoresizingMask(c.mask);
        window->contentView()->addSubview(view);
        views.push_back(view);
    }
    Rect frame = window->frame();
    frame.x += 100;
    frame.width -= 100;
    window->setFrame(frame, true, false);
    for (std::size_t i = 0; i < views.size(); ++i) {
        SCOPED_TRACE(cases[i].mask);
        EXPECT_EQ(views[i]->frame(), cases[i].after);
    }
    // Widened again: every view back where it was, the width sizable one too.
    frame.x -= 100;
    frame.width += 100;
    window->setFrame(frame, true, false);
    for (const auto& view : views) EXPECT_EQ(view->frame(), (Rect{540, 10, 110, 30}));
}
