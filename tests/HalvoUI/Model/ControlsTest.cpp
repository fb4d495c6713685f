// The text fields' filter and enabled state, and the slider's knob,
// mirrored values and arrow keys.
#include <cmath>
#include <limits>

#include "Halvo/UI/Model/BundleNib.h"
#include "Halvo/UI/Model/Sliders.h"
#include "Halvo/UI/Model/TextFields.h"
#include "UIFixtures.h"

using namespace HalvoUI;
using UITest::AddView;
using UITest::Container;

namespace {

class ControlsTest : public UITest::ModelTest {};

// The direction is written to the shared Environment before the slider is made, and it stays set
// after the return, so a test that mixes directions must rely on each call setting it again. The
// default width of 228 leaves 200 points of travel beside the 28-point knob, which keeps the
// expected positions round.
std::shared_ptr<FSlider> MakeSlider(double min, double max, double width = 228, bool rtl = false) {
    Environment::shared().setLayoutDirection(rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight);
    auto slider = MakeControl<FSlider>();
    slider->setFrame({0, 0, width, 28});
    slider->sliderCell()->setRange(min, max);
    slider->awakeFromNib();
    return slider;
}

}  // namespace

TEST_F(ControlsTest, TextFieldFilterOnProposedChanges) {
    struct Case {
        const char* valid;    // null: no set
        const char* invalid;  // null: no set
        int length;
        const char* text;
        std::size_t location, replaced;
        const char* replacement;
        bool allowed;
    };
    // The limit applies to the text as it would be after the change, not to the replacement alone:
    // one of four digits replaced by "9" gives 4 - 1 + 1 = 4 and fits, while all four replaced by
    // "56789" give 5 and do not. In the row with the largest size_t, location plus length would
    // wrap round (2 + max = 1) and look like a range inside the text, so a check that simply adds
    // them would let it through.
    const Case cases[] = {
        {"0123456789", nullptr, 4, "1234", 4, 0, "5", false},  // a fifth digit
        {"0123456789", nullptr, 4, "123", 3, 0, "a", false},   // a letter
        {"0123456789", nullptr, 4, "123", 3, 0, "4", true},
        {"0123456789", nullptr, 4, "1234", 1, 1, "9", true},  // a selected digit replaced
        {"0123456789", nullptr, 4, "1234", 0, 4, "56789", false},
        {"0123456789", nullptr, 4, "1234", 0, 4, "", true},
        {"0123456789", nullptr, 0, "1234", 4, 0, "567890", true},  // no limit
        {nullptr, nullptr, 4, "1234", 4, 0, "anything at all", true},  // a limit but no set
        {nullptr, "/:", 0, "name", 4, 0, "a/b", false},
        {nullptr, "/:", 0, "name", 4, 0, "-b", true},
        {nullptr, "/:", 3, "na", 2, 0, "\xC3\xA9", true},           // é: one unit
        {nullptr, "/:", 3, "na", 2, 0, "\xF0\x9F\x98\x80", false},  // an emoji: two units
        {nullptr, "/:", 4, "na", 2, 0, "\xF0\x9F\x98\x80", true},
        {"0123456789", nullptr, 4, "12", 3, 0, "3", false},   // past the end
        {"0123456789", nullptr, 4, "12", 1, 5, "", false},    // range past the end
        {nullptr, nullptr, 0, "12", 2, std::numeric_limits<std::size_t>::max(), "", false},
        {nullptr, nullptr, 0, "12", 2, 0, "\xFF", false},  // not UTF-8
    };
    for (const Case& c : cases) {
        auto field = MakeControl<FTextField>();
        if (c.valid) field->setValidCharsInString(c.valid);
        if (c.invalid) field->setInvalidCharsInString(c.invalid);
        field->setValidLength(c.length);
        field->setStringValue(c.text);
        // The question is put first and must leave the text as it was, because replaceText is then
        // given the same range and has to reach the same answer.
        EXPECT_EQ(field->shouldChangeText(c.location, c.replaced, c.replacement), c.allowed)
            << c.text << " @" << c.location << "+" << c.replaced << " " << c.replacement;
        EXPECT_EQ(field->replaceText(c.location, c.replaced, c.replacement), c.allowed);
        // Only refusals are compared here: a refused change must leave the whole text, not a part
        // that happened to fit.
        if (!c.allowed) {
            EXPECT_EQ(field->stringValue(), c.text);
        }
    }
}

TEST_F(ControlsTest, TextFieldReplacesByUnitsAndDropsMarkedTextOnRefusal) {
    auto field = MakeControl<FTextField>();
    field->setStringValue("\xC3\xA9t\xC3\xA9");  // été
    // Offsets count UTF-16 units, not bytes. The text is 3 units but 5 bytes long, so unit 1 is
    // the "t", while byte 1 would fall inside the first accented letter and break it.
    ASSERT_TRUE(field->replaceText(1, 1, "T"));
    EXPECT_EQ(field->stringValue(), "\xC3\xA9T\xC3\xA9");

    int unmarked = 0;
    Environment& env = Environment::shared();
    env.setUnmarkHandler([&] { ++unmarked; });
    env.setMarkedText(true);
    field->setValidCharsInString("0123456789");
    // The refusal alone drops the marked text, without any call to replaceText. The mark is kept
    // in the Environment and not in the field, so both the handler's count and the flag are
    // checked there.
    EXPECT_FALSE(field->shouldChangeText(0, 0, "x"));
    EXPECT_EQ(unmarked, 1);
    EXPECT_FALSE(env.hasMarkedText());
    EXPECT_FALSE(field->shouldChangeText(0, 0, "y"));
    EXPECT_EQ(unmarked, 1);  // nothing marked any more
}

TEST_F(ControlsTest, StaticTextFollowsItsControl) {
    auto content = Container(400, 300);
    auto box = AddView<Box>(content, {0, 0, 400, 300});
    auto control = AddView<Button>(box, {0, 0, 100, 20}, 1);
    auto label = AddView<FStaticTextField>(box, {0, 30, 100, 20}, 2);
    auto loose = AddView<FStaticTextField>(content, {0, 60, 100, 20}, 3);
    label->setRelatedControl(control);
    // It starts disabled so that the sync has to switch it back on; a label left untouched would
    // fail the check below.
    loose->setEnabled(false);

    control->setEnabled(false);
    // The call gets the outermost view, yet the label sits one level down inside the box, so the
    // walk has to go into subviews.
    FStaticTextField::syncStaticTextInView(*content);
    EXPECT_FALSE(label->isEnabled());
    EXPECT_EQ(label->textColor(), TextColor::DisabledControlText);
    EXPECT_TRUE(loose->isEnabled());  // no related control: enabled
    EXPECT_EQ(loose->textColor(), TextColor::ControlText);

    control->setEnabled(true);
    // A label can also be brought up to date by itself, with no walk over the views.
    label->syncEnableState();
    EXPECT_TRUE(label->isEnabled());
    EXPECT_EQ(label->textColor(), TextColor::ControlText);
}

TEST_F(ControlsTest, KnobPositions) {
    struct Case {
        double min, max, value, width;
        double x;
    };
    // Knob x is (value - min) * (width - 28) / (max - min), rounded down. For 2 in 0..3 at width
    // 129 that is 2 * 101 / 3 = 67.33, so 67.
    const Case cases[] = {
        {0, 100, 50, 228, 100},
        {0, 100, 0, 228, 0},
        {0, 100, 100, 228, 200},
        {1, 255, 128, 228, 100},  // 127 * 200 / 254 = 100.0
        {0, 3, 1, 128, 33},       // 33.33 rounds down
        {0, 3, 2, 129, 67},       // 67.33
        {5, 5, 5, 228, 0},        // an empty range: no division by zero
        {0, 100, 50, 0, -14},     // no width: (W - 28) is negative
    };
    for (const Case& c : cases) {
        std::shared_ptr<FSlider> slider = MakeSlider(c.min, c.max, c.width);
        slider->setDoubleValue(c.value);
        EXPECT_EQ(slider->sliderCell()->knobRect(), (Rect{c.x, 0, 28, 28})) << c.min << ".." << c.max << " " << c.value;
    }
    // A cell that belongs to no slider still has to answer: its knob rests at 0, and its size
    // takes the height of the bounds but keeps a width of 28, even where the bounds are only 10
    // wide.
    FSliderCell orphan;
    EXPECT_EQ(orphan.knobRect(), (Rect{0, 0, 28, 28}));
    EXPECT_EQ(orphan.cellSizeForBounds({0, 0, 10, 40}), (Size{28, 40}));
}

TEST_F(ControlsTest, RightToLeftValuesAreMirroredAndClamped) {
    std::shared_ptr<FSlider> slider = MakeSlider(1, 255, 228, true);
    EXPECT_FALSE(slider->isLTR());
    slider->setIntValue(1);
    // Right to left the cell stores min + max - value, here 1 + 255 - 1 = 255, and the slider's
    // getters mirror it back. Code that reads the cell directly therefore sees the mirrored
    // number.
    EXPECT_EQ(slider->sliderCell()->doubleValue(), 255);
    EXPECT_EQ(slider->intValue(), 1);
    slider->setIntValue(128);
    EXPECT_EQ(slider->sliderCell()->doubleValue(), 128);
    EXPECT_EQ(slider->intValue(), 128);
    EXPECT_EQ(slider->stringValue(), "128.000000");
    slider->setStringValue("10.5");
    EXPECT_EQ(slider->sliderCell()->doubleValue(), 245.5);
    EXPECT_EQ(slider->floatValue(), 10.5f);
    // The value is mirrored back before it is rounded: 256 - 245.5 = 10.5 gives 11. Rounding the
    // stored 245.5 first would give 246 and then 10.
    EXPECT_EQ(slider->intValue(), 11);  // halves away from zero
    EXPECT_EQ(slider->integerValue(), 11);

    // Outside the range: clamped before anything rounds; NaN is ignored.
    slider->setDoubleValue(1e12);
    // 1e12 does not fit a 32-bit int, so it has to be brought down to 255 while it is still a
    // double.
    EXPECT_EQ(slider->intValue(), 255);
    slider->setDoubleValue(-1e300);
    EXPECT_EQ(slider->intValue(), 1);
    slider->setDoubleValue(std::nan(""));
    // This 1 is what the clamped -1e300 left behind; NaN compares false with both limits, so a
    // plain comparison would not catch it.
    EXPECT_EQ(slider->intValue(), 1);
    slider->setDoubleValue(std::numeric_limits<double>::infinity());
    EXPECT_EQ(slider->intValue(), 255);

    std::shared_ptr<FSlider> plain = MakeSlider(1, 255);
    plain->setIntValue(1);
    EXPECT_EQ(plain->sliderCell()->doubleValue(), 1);
    EXPECT_EQ(plain->intValue(), 1);
}

TEST_F(ControlsTest, AwakeningMakesTheSliderTwentyEightHigh) {
    // The owner keeps whatever object arrives as an outlet, under any name, and holds it by
    // shared_ptr, so the slider can still be examined after the load although the list of
    // top-level objects is dropped.
    struct Owner : NibOwner {
        void performAction(const std::string&, UIObject&) override {}
        void setOutlet(const std::string&, const std::shared_ptr<UIObject>& object) override { slider = object; }
        void setTopLevelObjects(std::vector<std::shared_ptr<UIObject>>) override {}
        std::shared_ptr<Kez::Platform::Bundle> nibBundle() const override { return nullptr; }
        std::shared_ptr<UIObject> slider;
    };
    auto owner = std::make_shared<Owner>();
    ASSERT_TRUE(LoadNibDescription(R"({"objects": [{"kind": "slider", "class": "FSlider", "cellClass": "FSliderCell",
        "frame": [5, 6, 200, 40], "outlet": "s"}]})",
                                   owner, SettingsWindowClassMap(), nullptr));
    // Loading the description is enough to awaken the slider: the height goes from 40 to 28, while
    // origin and width stay as described.
    EXPECT_EQ(std::dynamic_pointer_cast<View>(owner->slider)->frame(), (Rect{5, 6, 200, 28}));
}

// The checks read the cell's stored value, which Right and Up raise and Down and Left lower in
// both layouts. Starting from 500, the middle of 0..1000, the mirrored value is also 500, so one
// set of numbers serves both directions.
TEST_F(ControlsTest, ArrowKeysMoveByExactlyOne) {
    for (bool rtl : {false, true}) {
        std::shared_ptr<FSlider> slider = MakeSlider(0, 1000, 228, rtl);
        ResourcePeeker(*slider->cell());
        slider->setIntValue(500);
        slider->keyDown(Slider::Arrow::Right, 0);
        EXPECT_EQ(slider->sliderCell()->doubleValue(), 501) << rtl;
        slider->keyDown(Slider::Arrow::Down, kControlKeyMask);
        EXPECT_EQ(slider->sliderCell()->doubleValue(), 500) << rtl;
        // Shift keeps the toolkit's own step.
        slider->keyDown(Slider::Arrow::Left, kShiftKeyMask);
        // 500 - 450 = 50, a twentieth of this range. Control and Option, unlike Shift, leave the
        // step at one.
        EXPECT_EQ(slider->sliderCell()->doubleValue(), 450) << rtl;
        slider->keyDown(Slider::Arrow::Up, kOptionKeyMask);
        EXPECT_EQ(slider->sliderCell()->doubleValue(), 451) << rtl;
    }
}

namespace {

TEST(TableViewRows, RowsComeFromTheDataSourceAndTheSelectionStaysInsideThem) {
    auto table = MakeControl<TableView>();
    EXPECT_EQ(table->numberOfRows(), 0);  // no data source
    table->selectRow(0);
    EXPECT_EQ(table->selectedRow(), -1);

    std::vector<std::string> rows = {"Office", "Home", "Receipts"};
    int changes = 0;
    table->setChangeHandler([&](UIObject&) { ++changes; });
    // Both functions hold rows by reference, so a later change to the vector shows up in the next
    // answer without setting the source again.
    table->setDataSource({[&](TableView&) { return static_cast<int>(rows.size()); },
                          [&](TableView&, const TableColumn*, int row) { return Kez::Platform::Value(rows[row]); }});
    EXPECT_EQ(table->numberOfRows(), 3);
    EXPECT_EQ(*table->objectValue(nullptr, 1).string(), "Home");
    // The table has to check the row itself, since this source indexes the vector unchecked and
    // row 3 would read beyond its end.
    EXPECT_TRUE(table->objectValue(nullptr, 3).isNull());  // past the rows: the source is not asked
    EXPECT_TRUE(table->objectValue(nullptr, -1).isNull());

    table->selectRow(2);
    EXPECT_EQ(table->selectedRow(), 2);
    table->selectRow(3);  // outside: nothing changes
    EXPECT_EQ(table->selectedRow(), 2);
    rows.pop_back();
    // Earlier selections may already have called the handler, so the count is taken just before
    // the reload and only its growth is checked.
    const int before = changes;
    table->reloadData();  // the selected row went
    EXPECT_EQ(table->selectedRow(), -1);
    EXPECT_GT(changes, before);
    table->selectRow(1);
    table->deselectAll();
    EXPECT_EQ(table->selectedRow(), -1);
}

}  // namespace
