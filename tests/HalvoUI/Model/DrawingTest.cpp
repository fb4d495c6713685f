// What the window's own views draw, recorded: the roll-over plates, the
// pattern views and the focus ring; and an image-only button's name.
#include <gtest/gtest.h>

#include "Halvo/UI/Model/Drawing.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using Op = RecordingContext::Op;

namespace {

class DrawingTest : public UITest::ModelTest {
protected:
    // The cell made here is handed to the button, which is why tests may cast button->cell() back
    // to FRollOverButtonCell. In the image list the first entry is the resting picture and the
    // second the mouse-over one; an empty string stands for no picture.
    std::shared_ptr<Button> rollOverButton(std::vector<std::string> images) {
        auto cell = std::make_shared<FRollOverButtonCell>();
        cell->setButtonImages(std::move(images));
        cell->setRollOverEnabled(true);
        cell->setTitle("Scan");
        auto button = MakeControl<Button>("Button", cell);
        button->setFrame({0, 0, 100, 40});
        return button;
    }
    // Each call records into a new context, so the operations of one drawing never mix with those
    // of another.
    std::vector<Op> draw(const View& view, bool focused = false) {
        RecordingContext context;
        DrawView(view, context, focused);
        return context.ops;
    }
};

TEST_F(DrawingTest, ThePlateBehindARollOverButtonWithoutItsOwnImage) {
    struct Case {
        const char* name;
        bool rollOver, pressed;
        double outer, inner;  // 0: no plate
        std::string image;
    };
    // The second entry is empty, so there is no mouse-over picture to switch to: the plate has to
    // show the state, and the resting picture is drawn in every row.
    const std::vector<std::string> noMouseOver = {"N.tiff", "", "", "", "G.tiff", ""};
    const Case cases[] = {
        {"mouse over", true, false, 0.16, 0.40, "N.tiff"},
        {"pressed", false, true, 0.24, 0.26, "N.tiff"},
        {"resting", false, false, 0, 0, "N.tiff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto button = rollOverButton(noMouseOver);
        auto cell = std::static_pointer_cast<FRollOverButtonCell>(button->cell());
        cell->setRollOver(c.rollOver);
        cell->setHighlighted(c.pressed);
        const std::vector<Op> ops = draw(*button);
        std::size_t at = 0;
        // The plate is two fills laid down before the picture: black over the full bounds, then
        // white one point further in on each side (98 x 38 in 100 x 40), which leaves a one-point
        // rim. Without a plate the picture is the first operation, hence the moving index.
        if (c.outer > 0) {
            ASSERT_GE(ops.size(), 2u);
            EXPECT_EQ(ops[0].kind, Op::Kind::FillPath);
            EXPECT_EQ(ops[0].color, Color::black(c.outer));
            EXPECT_EQ(ops[0].path, FRollOverButtonCell::bezierPathWithRoundingRect({0, 0, 100, 40}, -2.0f));
            EXPECT_EQ(ops[1].color, Color::white(c.inner));
            EXPECT_EQ(ops[1].path, FRollOverButtonCell::bezierPathWithRoundingRect({1, 1, 98, 38}, -2.0f));
            at = 2;
        }
        ASSERT_GT(ops.size(), at + 1);
        EXPECT_EQ(ops[at].kind, Op::Kind::Image);
        EXPECT_EQ(ops[at].text, c.image);
        EXPECT_EQ(ops[at + 1].kind, Op::Kind::Text);
        // "Scan" is 28 points wide in the recording metrics, 13 high.
        const double shift = c.pressed ? 1 : 0;
        // The title is centred on the whole button: (100 - 28) / 2 = 36 and (40 - 13) / 2 = 13.5.
        // Pressing moves it one point along both axes, to 37 and 14.5.
        EXPECT_EQ(ops[at + 1].rect, (Rect{36 + shift, 13.5 + shift, 28, 13}));
    }
}

// Right to left the title is centred from the button's right edge: it
// stays on the button, where it is left to right.
TEST_F(DrawingTest, ARightToLeftTitleIsDrawnOnItsButton) {
    Environment::shared().setLayoutDirection(LayoutDirection::RightToLeft);
    auto button = rollOverButton({"N.tiff", "S.tiff", "", "", "", ""});
    const std::vector<Op> ops = draw(*button);
    // With the mouse elsewhere there is no plate, only the picture and then the title.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[1].kind, Op::Kind::Text);
    // These are the same numbers as for the resting button laid out left to right.
    EXPECT_EQ(ops[1].rect, (Rect{36, 13.5, 28, 13}));
}

// Beside its picture the title is centred in the room the picture leaves,
// whichever side the picture takes and whichever way the layout runs
// ("Continue Scan" once started over the picture).
TEST_F(DrawingTest, ATitleBesideAPictureOnEitherSideIsDrawnClearOfIt) {
    struct Case {
        LayoutDirection direction;
        ImagePosition position;
        double titleX;
    };
    // 91 points of title in the 148 beside a 32-point picture.
    const Case cases[] = {
        {LayoutDirection::LeftToRight, ImagePosition::Left, 32 + 28.5},
        {LayoutDirection::LeftToRight, ImagePosition::Right, 28.5},
        {LayoutDirection::RightToLeft, ImagePosition::Right, 28.5},
        {LayoutDirection::RightToLeft, ImagePosition::Left, 32 + 28.5},
    };
    for (const Case& c : cases) {
        // The direction is set again for each row, before the button is made, because it belongs
        // to the shared Environment and not to the button.
        Environment::shared().setLayoutDirection(c.direction);
        auto button = rollOverButton({"N.tiff", "", "", "", "G.tiff", ""});
        button->setFrame({0, 0, 180, 32});
        button->buttonCell()->setImagePosition(c.position);
        button->buttonCell()->setTitle("Continue Scan");
        const std::vector<Op> ops = draw(*button);
        ASSERT_EQ(ops.size(), 2u);
        ASSERT_EQ(ops[1].kind, Op::Kind::Text);
        // The room left is 180 - 32 = 148, so the title starts (148 - 91) / 2 = 28.5 into it, and
        // 32 further on when the picture is at the left. Vertically it is (32 - 13) / 2 = 9.5. The
        // position is taken literally: Left stays left even when the layout runs right to left.
        EXPECT_EQ(ops[1].rect, (Rect{c.titleX, 9.5, 91, 13})) << static_cast<int>(c.direction) << " "
                                                               << static_cast<int>(c.position);
    }
}

TEST_F(DrawingTest, AMouseOverImageIsDrawnWithoutAPlate) {
    auto button = rollOverButton({"N.tiff", "S.tiff", "", "", "", ""});
    std::static_pointer_cast<FRollOverButtonCell>(button->cell())->setRollOver(true);
    const std::vector<Op> ops = draw(*button);
    // The second entry is filled this time, so its picture replaces the resting one and must be
    // the very first operation, with no fill before it.
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops[0].kind, Op::Kind::Image);
    EXPECT_EQ(ops[0].text, "S.tiff");
}

TEST_F(DrawingTest, PatternViewsTileTheirImageOrFillWithTheirColour) {
    FPatternView view;
    view.setFrame({5, 5, 300, 2});
    std::vector<Op> ops = draw(view);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, Op::Kind::FillRect);
    EXPECT_EQ(ops[0].color, Color::white());
    // Drawing uses the view's own coordinates, so the frame's origin of (5, 5) does not appear.
    EXPECT_EQ(ops[0].rect, (Rect{0, 0, 300, 2}));
    view.setColor("secondarySelectedControlColor");
    EXPECT_EQ(draw(view)[0].color, Color::named("secondarySelectedControlColor"));
    view.setPatternImage("SPL_LineLink_N.tiff");
    ops = draw(view);
    // The image takes the place of the fill and is not drawn over it: the colour set above is
    // still there, yet one operation is recorded.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, Op::Kind::Image);
    EXPECT_TRUE(ops[0].tile);
}

TEST_F(DrawingTest, TheFocusRingIsDrawnAroundTheScrollViewOnlyWhileItsDocumentHasTheFocus) {
    auto window = FWindow::make({0, 0, 300, 300}, kTitledWindowMask);
    auto scroll = UITest::AddView<ScrollView>(window->contentView(), {20, 20, 200, 100});
    auto scrollable = std::make_shared<XJScrollableView>();
    scrollable->setFrame({0, 0, 200, 300});
    scroll->setDocumentView(scrollable);
    UITest::AddView<Button>(scrollable, {10, 10, 80, 24});
    scrollable->setup();
    window->makeKeyAndOrderFront();
    // A key window is not enough: until the scrollable itself is first responder, the ring view
    // draws nothing.
    EXPECT_TRUE(draw(*scrollable->focusRingView()).empty());
    window->makeFirstResponder(scrollable);
    const std::vector<Op> ops = draw(*scrollable->focusRingView());
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, Op::Kind::StrokeRect);
    // The ring is sized from the scroll view and not from the taller document: 200 x 100 grows by
    // 4 each way to 204 x 104, where the document would have given a height of 304.
    EXPECT_EQ(ops[0].rect, (Rect{4, 4, 204, 104}));
}

TEST_F(DrawingTest, AnImageOnlyButtonIsNamedByItsTitle) {
    FRollOverButtonCell cell;
    cell.setTitle("Help");
    // While the title is drawn the cell offers no separate name; once only the picture shows, the
    // hidden title becomes the name, so it is worth setting even on buttons that never display it.
    EXPECT_FALSE(cell.accessibilityTitle());
    cell.setImagePosition(ImagePosition::ImageOnly);
    EXPECT_EQ(cell.accessibilityTitle(), "Help");
}

}  // namespace
