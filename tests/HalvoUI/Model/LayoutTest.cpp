// Reading order, right-to-left mirroring and the item functions.
#include <algorithm>
#include <random>

#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/QZUIUtility.h"
#include "Halvo/UI/Model/Sliders.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using UITest::AddView;
using UITest::Container;

namespace {

// The layout direction lives in the shared Environment rather than in a view, so rightToLeft
// changes how later mirroring calls treat views that were built before it as well as after it.
class LayoutTest : public UITest::ModelTest {
protected:
    void rightToLeft() { Environment::shared().setLayoutDirection(LayoutDirection::RightToLeft); }
};

// Reduces a view list to its tags so one comparison checks both membership and order. Every
// pointer is dereferenced, so the list must hold no null.
std::vector<int> Tags(const std::vector<std::shared_ptr<View>>& views) {
    std::vector<int> tags;
    for (const auto& v : views) tags.push_back(v->tag());
    return tags;
}

}  // namespace

TEST_F(LayoutTest, ArrangeViewCountsTopsWithinEightPointsAsOneRow) {
    // An expected 1 means the first view comes after the second, and -1 means before. With y 72
    // the second top is 108, exactly 8 below 100, so both form one row and x 10 beats x 50. With y
    // 71.5 the top is 108.5, so the rows differ and the higher first view wins. At 88.5 the top is
    // 91.5, and the 1 comes from the second view being higher, not from its x.
    struct Case {
        double secondY;  // the first view's top is 100 points down
        int expected;    // ArrangeView(first at x 50, second at x 10)
    };
    // Superview 200 high, views 20 high, unflipped: top = 200 - y - 20.
    const Case cases[] = {{80, 1}, {72, 1}, {88, 1}, {71.5, -1}, {88.5, 1}, {60, -1}, {100, 1}};
    for (const Case& c : cases) {
        auto super = Container(300, 200);
        auto first = AddView(super, {50, 80, 40, 20});
        auto second = AddView(super, {10, c.secondY, 40, 20});
        EXPECT_EQ(ArrangeView(*first, *second), c.expected) << c.secondY;
    }
    // In a flipped content view the top is y itself.
    auto window = FWindow::make({0, 0, 300, 200}, kTitledWindowMask);
    // Flipping reverses the vertical reading, so the 8.5 point gap between 100 and 108.5 puts the
    // first view in an earlier row despite its larger x.
    window->contentView()->setFlipped(true);
    auto a = AddView(window->contentView(), {50, 100, 40, 20});
    auto b = AddView(window->contentView(), {10, 108.5, 40, 20});
    EXPECT_EQ(ArrangeView(*a, *b), -1);
    // The gap is now exactly 8, which still counts as one row, so the smaller x decides and the
    // answer turns round.
    b->setFrame({10, 108, 40, 20});
    EXPECT_EQ(ArrangeView(*a, *b), 1);
}

TEST_F(LayoutTest, SortingByTheIntransitiveRowTestStaysInBounds) {
    // Tops 0, 6 and 12: A~B and B~C are rows, A and C are not.
    auto super = Container(300, 200, true);
    auto a = AddView(super, {200, 0, 10, 10}, 1);
    auto b = AddView(super, {100, 6, 10, 10}, 2);
    auto c = AddView(super, {0, 12, 10, 10}, 3);
    std::vector<std::shared_ptr<View>> views = {a, b, c};
    SortViews(views, ArrangeView);
    // The comparison runs in a circle: 2 before 1 and 1 before 3 by its rules, but also 3 before
    // 2, because those two share a row and 3 is further left. No order satisfies all three pairs,
    // so this pins the result SortViews gives for the input 1, 2, 3. Another sorting method could
    // give a different one.
    EXPECT_EQ(Tags(views), (std::vector<int>{2, 1, 3}));

    // A long chain of such views, in a shuffled order: every view comes out
    // exactly once (an introsort with this comparison reads past the list).
    auto many = Container(2000, 2000, true);
    std::vector<std::shared_ptr<View>> chain;
    // The fixed seed makes the engine's numbers repeatable, but std::shuffle may use them
    // differently in each standard library. The check below therefore does not depend on the
    // shuffled order.
    std::mt19937 random(7);
    // Tops are 3 points apart, so views one or two steps apart share a row (3 or 6 points) while
    // those three steps apart do not (9 points). This chains the conflict through the whole list.
    for (int i = 0; i < 300; ++i) chain.push_back(AddView(many, {double(random() % 1000), i * 3.0, 10, 10}, i));
    std::shuffle(chain.begin(), chain.end(), random);
    SortViews(chain, ArrangeView);
    std::vector<int> tags = Tags(chain);
    // Sorting the tags gives up the order on purpose. If the result is exactly 0 to 299, no view
    // was lost or duplicated.
    std::sort(tags.begin(), tags.end());
    for (int i = 0; i < 300; ++i) ASSERT_EQ(tags[i], i);
}

TEST_F(LayoutTest, DeepListsFollowReadingOrder) {
    auto window = FWindow::make({0, 0, 400, 300}, kTitledWindowMask);
    auto content = window->contentView();
    // The content view is unflipped, so the top edge is y plus height: 40 here, then 270, 275 and
    // 200 for the views below. Reading down gives tags 1, 2, 4, 3, and the tags are numbered apart
    // from the order of adding so that an unsorted list would fail.
    auto lower = AddView(content, {10, 20, 100, 20}, 3);
    auto right = AddView(content, {200, 250, 100, 20}, 2);
    auto left = AddView(content, {10, 255, 100, 20}, 1);
    auto scroll = AddView<ScrollView>(content, {10, 100, 200, 100}, 4);
    auto document = Container(200, 300);
    document->setTag(5);
    scroll->setDocumentView(document);
    // Added lowest first: the tops are 30 and 270, so tag 6 must come out before tag 7. In both
    // lists a view's descendants follow it directly, before its next sibling.
    AddView(document, {0, 10, 50, 20}, 7);
    AddView(document, {0, 250, 50, 20}, 6);
    AddView(lower, {0, 0, 10, 10}, 8);

    // Rows from the top; a scroll view lists its document's children.
    EXPECT_EQ(Tags(GetDeepSubViews(content)), (std::vector<int>{0, 1, 2, 4, 6, 7, 3, 8}));
    // No tolerance: 255 + 20 is above 250 + 20; the document view is listed.
    EXPECT_EQ(Tags(QZUIUtility::deepSubviewsAtView(content)), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 3, 8}));
    EXPECT_TRUE(QZUIUtility::deepSubviewsAtView(nullptr).empty());

    // Flipped: the smaller y comes first; ties by x.
    content->setFlipped(true);
    EXPECT_EQ(SortViewFunc(*lower, *left), -1);
    EXPECT_EQ(SortViewFunc(*left, *lower), 1);
    // Shares y 20 with the lower view but has another height. In a flipped view the height plays
    // no part, so x 5 against 10 decides.
    auto twin = AddView(content, {5, 20, 10, 10});
    EXPECT_EQ(SortViewFunc(*twin, *lower), -1);
}

TEST_F(LayoutTest, MirroringMovesViewsAndKeepsTheMarginTheyHeldAcross) {
    // A flexible left margin becomes a flexible right one and the reverse. A view with neither
    // margin nor width flexible gains kMinXMargin, since it was held at the left and must now be
    // held at the right. Vertical bits and kWidthSizable pass through unchanged.
    struct Case {
        unsigned mask;
        unsigned mirrored;
    };
    const Case cases[] = {
        {kMaxXMargin, kMinXMargin},
        {kMinXMargin, kMaxXMargin},
        {kMinXMargin | kMaxXMargin, kMinXMargin | kMaxXMargin},
        {kNotSizable, kMinXMargin},
        {kMinYMargin, kMinXMargin | kMinYMargin},
        {kWidthSizable, kWidthSizable},
        {kMaxXMargin | kWidthSizable | kMinYMargin, kMinXMargin | kWidthSizable | kMinYMargin},
    };
    rightToLeft();
    for (const Case& c : cases) {
        // A new superview for each case starts the control at x 10 again. The mirrored x is 400 -
        // 10 - 100 = 290, while y and the size stay.
        auto super = Container(400, 100);
        auto control = AddView<Button>(super, {10, 5, 100, 20});
        control->setAutoresizingMask(c.mask);
        QZUIUtility::layoutLeftToRight(*super);
        EXPECT_EQ(control->frame(), (Rect{290, 5, 100, 20}));
        EXPECT_EQ(control->autoresizingMask(), c.mirrored) << c.mask;
        EXPECT_EQ(control->layoutDirection(), LayoutDirection::RightToLeft);
    }
}

TEST_F(LayoutTest, MirroringKindBySpecialCases) {
    auto super = Container(400, 300);
    auto table = AddView<TableView>(super, {0, 0, 300, 100});
    // Three columns make a full reversal visible, which a swap of the two outer names in the
    // joined string confirms.
    for (const char* name : {"A", "B", "C"}) {
        auto column = std::make_shared<TableColumn>();
        column->setIdentifier(name);
        column->setHeaderCell(std::make_shared<Cell>());
        column->setDataCell(std::make_shared<Cell>());
        table->addColumn(column);
    }
    auto segmented = AddView<SegmentedControl>(super, {10, 200, 100, 20});
    auto slider = AddView<FSlider>(super, {10, 230, 100, 28});
    auto vertical = AddView<Slider>(super, {10, 100, 28, 90});
    vertical->sliderCell()->setVertical(true);
    vertical->sliderCell()->setTickMarkPosition(TickMarkPosition::Right);
    auto split = AddView<SplitView>(super, {0, 0, 400, 50});
    auto paneA = AddView(split, {0, 0, 200, 50}, 1);
    auto paneB = AddView(split, {200, 0, 200, 50}, 2);
    auto matrix = AddView<Matrix>(super, {300, 200, 100, 40});
    // The test keeps its own pointer to this cell, which is no view itself, to show that mirroring
    // reaches cells inside a matrix.
    auto radio = std::make_shared<ButtonCell>();
    radio->setImagePosition(ImagePosition::Left);
    matrix->addCell(radio);
    auto field = AddView<TextField>(super, {300, 260, 90, 20});
    field->cell()->setAlignment(TextAlignment::Center);
    auto button = AddView<Button>(super, {200, 260, 90, 20});
    button->cell()->setImagePosition(ImagePosition::Right);
    button->cell()->setAlignment(TextAlignment::Right);

    // Left to right nothing changes.
    QZUIUtility::layoutLeftToRight(*super);
    EXPECT_EQ(table->columns()[0]->identifier(), "A");
    EXPECT_EQ(button->frame().x, 200);

    // The same call did nothing under the left-to-right setting. Only the environment changes
    // between the two calls, so the differences below come from it.
    rightToLeft();
    QZUIUtility::layoutLeftToRight(*super);
    std::string order;
    for (const auto& column : table->columns()) order += column->identifier();
    EXPECT_EQ(order, "CBA");
    EXPECT_EQ(table->columns()[0]->headerCell()->layoutDirection(), LayoutDirection::RightToLeft);
    // A segmented control is left alone in both position and direction.
    EXPECT_EQ(segmented->frame().x, 10);
    EXPECT_EQ(segmented->layoutDirection(), LayoutDirection::LeftToRight);
    EXPECT_EQ(slider->layoutDirection(), LayoutDirection::LeftToRight);
    // The slider moves to 400 - 10 - 100 = 290 like other views, yet keeps its left-to-right
    // direction.
    EXPECT_EQ(slider->frame().x, 290);
    EXPECT_EQ(vertical->sliderCell()->tickMarkPosition(), TickMarkPosition::Left);
    // Both the subview order and the frames of the panes are reversed: the first pane goes from x
    // 0 to 400 - 0 - 200 = 200.
    EXPECT_EQ(Tags(split->subviews()), (std::vector<int>{2, 1}));
    EXPECT_EQ(paneA->frame().x, 200);
    EXPECT_EQ(paneB->frame().x, 0);
    EXPECT_EQ(radio->imagePosition(), ImagePosition::Right);
    EXPECT_EQ(radio->layoutDirection(), LayoutDirection::RightToLeft);
    EXPECT_EQ(field->cell()->alignment(), TextAlignment::Center);
    EXPECT_EQ(button->cell()->imagePosition(), ImagePosition::Left);
    EXPECT_EQ(button->cell()->alignment(), TextAlignment::Left);
}

// Left and right trade places; a picture with no side keeps its place.
TEST_F(LayoutTest, MirroringTurnsOnlyAPictureBesideTheTitle) {
    // NoImage becomes Right, just as Left does, so the change does not undo itself: a second call
    // would turn that Right into Left.
    const std::pair<ImagePosition, ImagePosition> cases[] = {
        {ImagePosition::Left, ImagePosition::Right},     {ImagePosition::Right, ImagePosition::Left},
        {ImagePosition::NoImage, ImagePosition::Right},  {ImagePosition::Above, ImagePosition::Above},
        {ImagePosition::Below, ImagePosition::Below},    {ImagePosition::ImageOnly, ImagePosition::ImageOnly},
        {ImagePosition::Overlaps, ImagePosition::Overlaps},
    };
    rightToLeft();
    for (const auto& [before, after] : cases) {
        ButtonCell cell;
        cell.setImagePosition(before);
        QZUIUtility::changeImagePosition(cell);
        EXPECT_EQ(cell.imagePosition(), after) << static_cast<int>(before);
    }
}

TEST_F(LayoutTest, ItemFunctionsOnSelectableItems) {
    auto content = Container(400, 300);
    auto popUp = AddView<PopUpButton>(content, {0, 0, 100, 20}, 10);
    // Tags, indexes and represented values all differ (tag 200 is index 1 and holds 400), so a
    // function that confuses them fails.
    for (int tag : {100, 200, 300}) {
        auto item = std::make_shared<MenuItem>();
        item->setTag(tag);
        item->setRepresentedObject(Kez::Platform::Value(tag * 2));
        popUp->addItem(item);
    }
    // For a pop-up the item value is the selected index, while the menu item value is the selected
    // item's tag, here 300 at index 2.
    SetItemIntValue(content.get(), 10, 2);
    EXPECT_EQ(GetItemIntValue(content.get(), 10), 2);
    EXPECT_EQ(GetMenuItemIntValue(content.get(), 10), 300);
    // Index 3 is one past the last item. Out-of-range values leave the selection as it was, except
    // -1, which clears it further down.
    for (int ignored : {3, 4, -2}) {
        SetItemIntValue(content.get(), 10, ignored);
        EXPECT_EQ(GetItemIntValue(content.get(), 10), 2) << ignored;
    }
    SetMenuItemIntValue(content.get(), 10, 100);
    EXPECT_EQ(GetItemIntValue(content.get(), 10), 0);
    // No item has this tag, so the selection stays at index 0.
    SetMenuItemIntValue(content.get(), 10, 999);
    EXPECT_EQ(GetItemIntValue(content.get(), 10), 0);
    // Asserted rather than expected, because the next check dereferences the item.
    ASSERT_TRUE(GetMenuItemWithTag(content.get(), 10, 200));
    EXPECT_EQ(GetMenuItemWithTag(content.get(), 10, 200)->representedObject().asInt(), 400);
    EXPECT_FALSE(GetMenuItemWithTag(content.get(), 10, 201));
    SetItemIntValue(content.get(), 10, -1);
    EXPECT_EQ(GetItemIntValue(content.get(), 10), -1);
    EXPECT_EQ(GetMenuItemIntValue(content.get(), 10), -1);

    auto segmented = AddView<SegmentedControl>(content, {0, 30, 100, 20}, 11);
    segmented->addSegment("a");
    segmented->addSegment("b");
    SetItemIntValue(content.get(), 11, 1);
    // With two segments the last index is 1, so 2 is ignored and the earlier selection remains.
    SetItemIntValue(content.get(), 11, 2);
    EXPECT_EQ(GetItemIntValue(content.get(), 11), 1);
    EXPECT_EQ(GetMenuItemIntValue(content.get(), 11), -1);  // not a pop-up
}

TEST_F(LayoutTest, ItemFunctionsOnValuesStringsAndMissingControls) {
    auto content = Container(400, 300);
    auto box = AddView<Box>(content, {0, 0, 400, 300}, 1);
    // The controls sit inside the box, while the calls below pass the outer content view, so the
    // tag search has to go down through nested views.
    auto check = AddView<Button>(box, {0, 0, 100, 20}, 20);
    auto slider = AddView<FSlider>(box, {0, 40, 228, 28}, 21);
    slider->sliderCell()->setRange(0, 255);
    auto field = AddView<TextField>(box, {0, 80, 100, 20}, 22);

    SetItemIntValue(content.get(), 20, 1);
    EXPECT_EQ(GetItemIntValue(content.get(), 20), 1);
    // The range set above includes 128. Read as a string, the slider's value is formatted as a
    // floating-point number with six decimals.
    SetItemIntValue(content.get(), 21, 128);
    EXPECT_EQ(GetItemString(content.get(), 21), "128.000000");
    SetItemString(content.get(), 22, "300 dpi");
    EXPECT_EQ(GetItemString(content.get(), 22), "300 dpi");
    SetItemHidden(content.get(), 22, true);
    EXPECT_TRUE(field->isHidden());
    SetItemEnabled(content.get(), 20, false);
    EXPECT_FALSE(check->isEnabled());

    // No such control, or a view that is no control.
    EXPECT_EQ(GetItemIntValue(content.get(), 99), -1);
    // Tag 1 is found but belongs to the box, so it gives the same -1 as a missing tag.
    EXPECT_EQ(GetItemIntValue(content.get(), 1), -1);
    EXPECT_EQ(GetItemString(content.get(), 99), std::nullopt);
    EXPECT_EQ(GetItemIntValue(nullptr, 20), -1);
    // These setters have no result to compare. The test requires that they return normally for a
    // missing tag, a null view and a view that is no control.
    SetItemIntValue(content.get(), 99, 5);
    SetItemString(nullptr, 22, "x");
    SetItemEnabled(content.get(), 1, false);
    EXPECT_FALSE(GetMenuItemWithTag(content.get(), 99, 1));
}

TEST_F(LayoutTest, SetItemEnabledShowsTheImageOfTheState) {
    auto content = Container(400, 300);
    auto pair = AddView<ImageView>(content, {0, 0, 48, 48}, 30);
    // The first image stands for the enabled state and the second for the disabled one.
    pair->setCellImages({"on.png", "off.png"});
    pair->setImage("on.png");
    auto single = AddView<ImageView>(content, {60, 0, 48, 48}, 31);
    single->setCellImages({"only.png"});
    single->setImage("only.png");

    SetItemEnabled(content.get(), 30, false);
    EXPECT_EQ(pair->image(), "off.png");
    EXPECT_FALSE(pair->isEnabled());
    SetItemEnabled(content.get(), 30, true);
    EXPECT_EQ(pair->image(), "on.png");

    // With a single image there is none to switch to, so the picture stays, but the enabled state
    // must still change.
    SetItemEnabled(content.get(), 31, false);
    EXPECT_EQ(single->image(), "only.png");
    EXPECT_FALSE(single->isEnabled());
}
