// The gallery shown with Qt widgets: geometry against the model in both
// directions, fonts, images and selections carried to the widgets, and
// clicks and edits carried back to the model and the owner.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTextLayout>
#include <filesystem>

#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/QZUIUtility.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtWindow.h"
#include "support/Pictures.h"

using namespace HalvoUI;
using HalvoUI::QtUI::WindowWidgets;

namespace {

// The fixture loads the gallery's model, builds WindowWidgets on its window and finds a widget
// through the tag of its model view. Until show() has run, m_owner and m_widgets are null and
// content() and widget() must not be called. Each show() makes a new owner and new widgets, so a
// widget pointer taken earlier has to be fetched again.
class QtGalleryTest : public ::testing::Test {
protected:
    // The widgets go before the owner whose window they were built on, and the shared environment
    // is reset last, once the fixture has let go of both.
    ~QtGalleryTest() override {
        m_widgets.reset();
        m_owner.reset();
        Environment::shared().reset();
    }

    void show(LayoutDirection direction) {
        Environment& env = Environment::shared();
        env.reset();
        const QRect screen = QApplication::primaryScreen()->geometry();
        // Screen and direction are set between the reset and LoadGallery(), so the gallery is
        // loaded with both in force.
        env.setScreenFrame({0, 0, double(screen.width()), double(screen.height())});
        env.setLayoutDirection(direction);
        m_owner = QtUI::LoadGallery();
        ASSERT_TRUE(m_owner);
        m_widgets = std::make_unique<WindowWidgets>(m_owner->window());
        m_owner->window()->makeKeyAndOrderFront();
        // Pending events are delivered here, before a test reads geometry or state from the
        // widgets.
        QApplication::processEvents();
    }

    View* content() const { return m_owner->window()->contentView().get(); }
    template <typename W>
    W* widget(int tag) const {
        // qobject_cast answers null when the tag's widget is of another class, so a non-null
        // result also proves the widget's type.
        return qobject_cast<W*>(m_widgets->widgetFor(content()->viewWithTag(tag).get()));
    }

    // Every widget placed directly in its superview's widget sits where the
    // model's frame says; answers how many were checked.
    int checkGeometry(const std::shared_ptr<View>& view) {
        int checked = 0;
        for (const auto& child : view->childViews()) {
            QWidget* w = m_widgets->widgetFor(child.get());
            QWidget* parent = m_widgets->widgetFor(view.get());
            // A child whose widget has another parent is not compared, since its geometry is
            // relative to that parent, but its own children are still visited below.
            if (w && parent && w->parentWidget() == parent) {
                const Rect& f = child->frame();
                // Qt measures y from the top, an unflipped view from its bottom: a box 130 high at
                // y = 330 in a 480-high view lands at 480 - 330 - 130 = 20.
                const double y = view->isFlipped() ? f.y : view->frame().height - f.y - f.height;
                EXPECT_EQ(w->geometry(), QRect(int(f.x), int(y), int(f.width), int(f.height))) << child->className();
                ++checked;
            }
            checked += checkGeometry(child);
        }
        return checked;
    }

    void type(QWidget* target, const QString& text) {
        for (QChar c : text) {
            // The key code is 0 and the character travels in the event's text, which a line edit
            // inserts. sendEvent() returns after the widget has handled the press, so a test can
            // check the result at once.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
        }
    }

    std::shared_ptr<QtUI::GalleryOwner> m_owner;
    std::unique_ptr<WindowWidgets> m_widgets;
};

}  // namespace

TEST_F(QtGalleryTest, WidgetsSitWhereTheModelPutsThem) {
    for (LayoutDirection direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
        show(direction);
        // Right to left, the box keeps its distance from the opposite edge of the 640-wide window:
        // 640 - 20 - 400 = 220.
        const bool rtl = direction == LayoutDirection::RightToLeft;
        // checkGeometry() skips views without a widget, so the count guards against a pass in
        // which hardly anything was compared.
        EXPECT_GT(checkGeometry(m_owner->window()->contentView()), 20);
        // The box at (20, 330) in a 480-high window; the label at x = 10,
        // 100 wide, in the 400-wide box moves to 290 right to left.
        EXPECT_EQ(widget<QWidget>(100)->geometry(), QRect(rtl ? 220 : 20, 20, 400, 130));
        EXPECT_EQ(widget<QLabel>(101)->geometry(), QRect(rtl ? 290 : 10, 36, 100, 24));
        EXPECT_EQ(widget<QLabel>(101)->layoutDirection(), rtl ? Qt::RightToLeft : Qt::LeftToRight);
        EXPECT_EQ(m_widgets->widget()->size(), QSize(640, 480));

        // Changes of the model follow.
        content()->viewWithTag(114)->setFrame({30, 40, 200, 20});
        // From the top, y is 480 - 40 - 20 = 420. x stays 30 in both directions: a frame set after
        // loading is taken as given, not mirrored.
        EXPECT_EQ(widget<QWidget>(114)->geometry(), QRect(30, 420, 200, 20));
        SetItemHidden(content(), 114, true);
        EXPECT_TRUE(widget<QWidget>(114)->isHidden());
    }
}

// Right to left, an untranslated popup item ("300 dpi") keeps its number
// before its unit: laid out right to left as it stood, it read "dpi 300".
TEST_F(QtGalleryTest, RightToLeftPopUpItemsKeepTheirReadingOrder) {
    // Where a character of the text stands, laid out right to left.
    const auto x = [](const QString& text, int index) {
        QTextLayout layout(text);
        QTextOption option;
        option.setTextDirection(Qt::RightToLeft);
        layout.setTextOption(option);
        layout.beginLayout();
        const QTextLine line = layout.createLine();
        layout.endLayout();
        return line.cursorToX(index);
    };
    // A larger x is further right. This check on the plain string shows that the order really is
    // reversed without help; otherwise the check below could pass with InReadingOrder() changing
    // nothing.
    ASSERT_GT(x("300 dpi", 0), x("300 dpi", 4)) << "as it stood the number comes after the unit";
    const QString shown = QtUI::InReadingOrder("300 dpi", Qt::RightToLeft);
    // The returned string can hold more characters than the original, so both positions are
    // searched for instead of assumed to be 0 and 4.
    const int number = shown.indexOf('3'), unit = shown.indexOf('d');
    EXPECT_LT(x(shown, number), x(shown, unit)) << "the number reads first";
    EXPECT_EQ(QtUI::InReadingOrder("300 dpi", Qt::LeftToRight), "300 dpi");
    const QString hebrew = QString::fromUtf8("300 \u05D3\u05E0\u05F4\u05D9");
    EXPECT_EQ(QtUI::InReadingOrder(hebrew, Qt::RightToLeft), hebrew) << "a translated item is its own";

    show(LayoutDirection::RightToLeft);
    auto* combo = widget<QComboBox>(104);
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->itemText(0), QtUI::InReadingOrder("Letter", Qt::RightToLeft));
    // Without this, the line above would also pass if InReadingOrder() handed its text back
    // unchanged.
    EXPECT_NE(combo->itemText(0), "Letter");
    show(LayoutDirection::LeftToRight);
    // The second show() replaced the widgets, so the pop-up is looked up again and the earlier
    // pointer is not used.
    EXPECT_EQ(widget<QComboBox>(104)->itemText(0), "Letter");
}

TEST_F(QtGalleryTest, TitleDirectivesReachTheWidgets) {
    show(LayoutDirection::LeftToRight);
    QLabel* ok = widget<QLabel>(101);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->text(), "OK");
    // pointSizeF() is -1 for a font sized in pixels, so this also requires the size to be set in
    // points.
    EXPECT_EQ(ok->font().pointSizeF(), 9.0);
    auto* tabs = widget<QTabWidget>(117);
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->font().pointSizeF(), 11.0);
}

TEST_F(QtGalleryTest, DisabledImageViewShowsItsSecondImage) {
    show(LayoutDirection::LeftToRight);
    QLabel* image = widget<QLabel>(113);
    ASSERT_TRUE(image);
    // One pixel tells which of the two images is shown: blue for the first, grey for the second.
    EXPECT_EQ(image->pixmap().toImage().pixelColor(4, 4), QColor("#2a7fd4"));
    SetItemEnabled(content(), 113, false);
    EXPECT_FALSE(image->isEnabled());
    EXPECT_EQ(image->pixmap().toImage().pixelColor(4, 4), QColor("#b0b0b0"));
    // Enabling the view again must bring the first image back, so showing the second may not
    // discard it.
    SetItemEnabled(content(), 113, true);
    EXPECT_EQ(image->pixmap().toImage().pixelColor(4, 4), QColor("#2a7fd4"));
}

TEST_F(QtGalleryTest, PopUpSelectionBothWays) {
    show(LayoutDirection::LeftToRight);
    auto* combo = widget<QComboBox>(104);
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->count(), 3);
    // This call selects by the menu item's own tag, and 30 belongs to the third item, index 2.
    // SetItemIntValue below selects by position, counted from 0, so with three items 3 is out of
    // range.
    SetMenuItemIntValue(content(), 104, 30);
    EXPECT_EQ(combo->currentIndex(), 2);
    SetItemIntValue(content(), 104, 3);  // the item count: nothing
    EXPECT_EQ(combo->currentIndex(), 2);

    // setCurrentIndex() does not emit activated(), which Qt keeps for a user's choice, so the test
    // emits it by hand to reach the model and the owner.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(GetItemIntValue(content(), 104), 1);
    EXPECT_EQ(GetMenuItemIntValue(content(), 104), 20);
    EXPECT_EQ(GetMenuItemWithTag(content(), 104, 20)->representedObject(), Kez::Platform::Value("a4"));
    // back() on an empty list is undefined, so the test stops here if no action was recorded.
    ASSERT_FALSE(m_owner->actions().empty());
    EXPECT_EQ(m_owner->actions().back().selector, "choose:");
    EXPECT_EQ(m_owner->actions().back().tag, 104);
}

TEST_F(QtGalleryTest, ClicksReachTheOwnerWithTheSendersTag) {
    show(LayoutDirection::LeftToRight);
    widget<QPushButton>(102)->click();
    // Exactly one action also means that showing the window sent none of its own.
    ASSERT_EQ(m_owner->actions().size(), 1u);
    EXPECT_EQ(m_owner->actions()[0].selector, "scan:");
    EXPECT_EQ(m_owner->actions()[0].tag, 102);

    auto* check = widget<QCheckBox>(103);
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isChecked());
    check->click();
    EXPECT_EQ(GetItemIntValue(content(), 103), 0);
    EXPECT_EQ(m_owner->actions().back().tag, 103);
    SetItemIntValue(content(), 103, 1);
    EXPECT_TRUE(check->isChecked());
}

TEST_F(QtGalleryTest, TextFieldEditsPassTheModelsFilter) {
    show(LayoutDirection::LeftToRight);
    auto* edit = widget<QLineEdit>(111);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), "300");
    edit->setFocus();
    // The caret goes to the end with nothing selected, so the first digit typed is appended to
    // "300".
    edit->end(false);
    type(edit, "4");  // 3004
    type(edit, "5");  // a fifth digit
    type(edit, "a");
    EXPECT_EQ(edit->text(), "3004");
    // The model has the text after the key presses alone, with no Return and no loss of focus.
    EXPECT_EQ(GetItemString(content(), 111), "3004");
    // The limit has to count the text as it will be after the edit: four digits, less the selected
    // one, plus the new one, is four again.
    edit->setSelection(0, 1);
    type(edit, "9");  // a selected digit replaced at the limit
    EXPECT_EQ(edit->text(), "9004");
    EXPECT_EQ(GetItemString(content(), 111), "9004");

    // The label follows the field's enabled state.
    SetItemEnabled(content(), 111, false);
    FStaticTextField::syncStaticTextInView(*content());
    EXPECT_FALSE(widget<QLabel>(112)->isEnabled());
}

TEST_F(QtGalleryTest, RightToLeftSliderKeepsQtsDirection) {
    show(LayoutDirection::RightToLeft);
    auto* slider = widget<QSlider>(110);
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->layoutDirection(), Qt::LeftToRight);
    // The model's slider is 228 wide and 20 from the left, so it is mirrored to 640 - 20 - 228 =
    // 392; its top is 480 - 290 - 28 = 162.
    EXPECT_EQ(slider->geometry(), QRect(640 - 248, 480 - 290 - 28, 228, 28));
    EXPECT_EQ(slider->value(), 128);
    // The widget keeps its left-to-right direction, so the value is mirrored instead: slider and
    // model add up to 256. Model 1 shows as 255, and a slider at 200 gives the model 56.
    SetItemIntValue(content(), 110, 1);
    EXPECT_EQ(slider->value(), 255);
    // Moving the slider from the model must not come back as an edit that changes the model's
    // value.
    EXPECT_EQ(GetItemIntValue(content(), 110), 1);

    slider->setValue(200);  // as the user would drag it
    EXPECT_EQ(GetItemIntValue(content(), 110), 56);
    EXPECT_EQ(m_owner->actions().back().selector, "brightness:");
    EXPECT_EQ(m_owner->actions().back().tag, 110);
}

// No pixels are compared: the test fails only if a picture cannot be written, and prints each path
// so that the pictures can be looked at.
TEST_F(QtGalleryTest, PicturesOfTheGallery) {
    for (auto [direction, name] : {std::pair{LayoutDirection::LeftToRight, "gallery-ltr.png"},
                                   std::pair{LayoutDirection::RightToLeft, "gallery-rtl.png"}}) {
        show(direction);
        const std::string path = KezTest::PicturePath(name);
        ASSERT_TRUE(QtUI::GrabToFile(m_widgets->widget(), path)) << path;
        std::printf("picture: %s\n", path.c_str());
    }
}
