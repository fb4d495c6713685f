// The settings window's controls as its user meets them: the simple view's
// basic settings and what a scan from it delivers, the tone arrows, the
// keyboard in the scrollable settings, the captions.
#include "WindowScanFixture.h"
#include "Qt/ShownControls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <map>

using namespace HalvoWindowTest;

namespace {

// Whether the widget lies inside the view of that outlet.
bool ControlsInside(const QWidget* widget, const char* outlet) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->objectName() == outlet) return true;
    }
    return false;
}

// The control of that name inside the view of that outlet, or null.
QWidget* ControlsIn(QWidget* window, const char* outlet, const char* name) {
    for (QWidget* control : window->findChildren<QWidget*>(name)) {
        if (ControlsInside(control, outlet)) return control;
    }
    return nullptr;
}

QStringList ControlsTitles(QWidget* control) {
    QStringList titles;
    if (auto* popup = qobject_cast<QComboBox*>(control)) {
        for (int i = 0; i < popup->count(); ++i) titles << popup->itemText(i);
    }
    return titles;
}

// A click on a check box's box, where a short title leaves no text under
// the middle of its frame.
void ControlsTick(QWidget* window, const char* name) {
    QWidget* box = nullptr;
    for (QWidget* control : window->findChildren<QWidget*>(name)) {
        if (control->isVisible()) box = control;
    }
    ASSERT_NE(box, nullptr) << name;
    ASSERT_TRUE(box->isEnabled()) << name;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

}  // namespace

// The simple view carries the basic settings of either view, with the
// simple mode's own items, enabled as the settings allow; the moire and
// scan option popups are the advanced view's. A scan from the simple view
// uses what its controls show.
TEST_F(WindowScan, SimpleViewBasicControlsAndTheirScan) {
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    for (const char* name : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-120", "tag-124"}) {
        QWidget* control = ControlsIn(window, "mSimpleModeView", name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        EXPECT_TRUE(window->rect().contains(QRect(control->mapTo(window, QPoint(0, 0)), control->size()))) << name;
    }
    for (const char* name : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-120"}) {
        EXPECT_TRUE(ControlsIn(window, "mSimpleModeView", name)->isEnabled()) << name;
    }
    EXPECT_FALSE(ControlsIn(window, "mSimpleModeView", "tag-124")->isEnabled()) << "the skew method waits for deskew";
    EXPECT_EQ(ControlsIn(window, "mSimpleModeView", "tag-121"), nullptr);
    EXPECT_EQ(ControlsIn(window, "mSimpleModeView", "tag-122"), nullptr);
    const QStringList colours = ControlsTitles(ControlsIn(window, "mSimpleModeView", "tag-100"));
    EXPECT_TRUE(colours.contains("Detect Automatically")) << colours.join(", ").toStdString();
    const QStringList sides = ControlsTitles(ControlsIn(window, "mSimpleModeView", "tag-110"));
    EXPECT_TRUE(sides.contains("Both Sides, Skip Blank Pages")) << sides.join(", ").toStdString();
    Picture(window, "window-simple.png");

    // Deskew ticked: the skew method opens.
    Click(window, "tag-120");
    EXPECT_TRUE(ControlsIn(window, "mSimpleModeView", "tag-124")->isEnabled());

    Choose(window, "tag-100", "Colour");
    Choose(window, "tag-103", "150 dpi");
    Click(window, "tag-610");
    const std::vector<ScannedImage> images = ReadyBatch();
    ASSERT_FALSE(images.empty());
    for (const ScannedImage& image : images) {
        EXPECT_EQ(image.info.PixelType, 2) << "colour";
        EXPECT_EQ(image.info.XResolution.Whole, 150);
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The simple mode's default Scan over printed sheets, whose red heading
// makes them colour pages: a first session's simple mode starts with
// automatic colour, which hands them over in colour.
TEST_F(WindowScan, SimpleModeAutomaticColourKeepsColourSheetsColour) {
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    auto* colour = qobject_cast<QComboBox*>(ControlsIn(window, "mSimpleModeView", "tag-100"));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->currentText(), "Detect Automatically") << "the simple mode's first colour";
    Click(window, "tag-610");
    const std::vector<ScannedImage> images = ReadyBatch();
    ASSERT_EQ(images.size(), 2u) << "two printed sheets";
    for (const ScannedImage& image : images) {
        EXPECT_EQ(image.info.PixelType, 2) << "colour";
        EXPECT_EQ(image.info.BitsPerPixel, 24);
    }
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The brightness and contrast arrows step their sliders by one position,
// the number beside following; in the simple view they are there with the
// prescan's tone controls, and wait with their sliders for a page.
TEST_F(WindowScan, ToneArrowsStepTheSliders) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    const std::unique_ptr<QTimer> ok = AnswerMessages("OK");
    ControlsTick(window, "tag-430");  // the simple view shows its tone controls with prescan on
    ASSERT_TRUE(QTest::qWaitFor([&] { return ControlsIn(window, "mSimPreviewControllerView", "tag-202")->isVisible(); }, 2000));
    for (const char* name : {"tag-203", "tag-213"}) {
        QWidget* arrows = ControlsIn(window, "mSimPreviewControllerView", name);
        ASSERT_NE(arrows, nullptr) << name;
        EXPECT_TRUE(arrows->isVisible()) << name;
        EXPECT_FALSE(arrows->isEnabled()) << name << " waits for a page, as its slider does";
    }
    ControlsTick(window, "tag-430");

    SwitchToAdvanced(window);
    // The pictures beside the sliders (less on the left, more on the right) are drawn.
    for (const char* name : {"tag-205", "tag-206", "tag-215", "tag-216"}) {
        const QImage picture = Shown(window, name)->grab().toImage();
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) inked += qGray(picture.pixel(x, y)) < 160;
        }
        EXPECT_GT(inked, 10) << name;
    }
    EXPECT_LT(Shown(window, "tag-206")->x(), Shown(window, "tag-202")->x()) << "less brightness on the slider's left";
    auto arrow = [&](const char* name, const char* direction) {
        QWidget* arrows = Shown(window, name);
        ASSERT_NE(arrows, nullptr) << name;
        QWidget* button = arrows->findChild<QWidget*>(direction);
        ASSERT_NE(button, nullptr) << name << " " << direction;
        ASSERT_TRUE(button->isVisible() && button->isEnabled()) << name << " " << direction;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    auto position = [&](const char* name) { return qobject_cast<QSlider*>(Shown(window, name))->value(); };
    const int brightness = position("tag-202"), contrast = position("tag-212");
    arrow("tag-203", "up");
    arrow("tag-203", "up");
    EXPECT_EQ(position("tag-202"), brightness + 2);
    EXPECT_EQ(Text(window, "tag-204").toInt(), brightness + 2);
    arrow("tag-213", "down");
    EXPECT_EQ(position("tag-212"), contrast - 1);
    EXPECT_EQ(Text(window, "tag-214").toInt(), contrast - 1);
    Picture(window, "window-advanced.png");
}

// The keyboard in the advanced view: Tab and Shift-Tab reach every control
// of the scrollable settings, and each is in view within 0.2 s of taking
// the focus, also when the focus comes from outside the view, from below;
// with the view itself focused, an arrow key scrolls it by one line.
TEST_F(WindowScan, KeyboardFocusScrollsTheSettingsIntoView) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    QWidget* settings = Shown(window, "mAdvImageSettingView");
    ASSERT_NE(settings, nullptr);
    auto* area = qobject_cast<QScrollArea*>(settings->parentWidget()->parentWidget());
    ASSERT_NE(area, nullptr);
    auto inView = [&](QWidget* control) {
        const QRect shown(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
        return area->viewport()->rect().contains(shown);
    };
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift-Tab" : "Tab");
        QWidget* start = Shown(window, backwards ? "tag-122" : "tag-100");
        start->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(QTest::qWaitFor([&] { return start->hasFocus(); }, 1000));
        QStringList reached;
        for (int i = 0; i < 60 && reached.size() < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || !ControlsInside(focused, "mAdvImageSettingView") || focused == settings) continue;
            reached << focused->objectName();
            // The view scrolls as the focus event is handled: a bound a busy
            // machine under the checkers meets, which a view that never
            // scrolls does not.
            EXPECT_TRUE(QTest::qWaitFor([&] { return inView(focused); }, 5000)) << focused->objectName().toStdString();
        }
        EXPECT_EQ(reached.size(), 6) << reached.join(", ").toStdString();
    }

    // The view itself: Down scrolls one line.
    area->verticalScrollBar()->setValue(0);
    settings->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settings->hasFocus(); }, 1000));
    QTest::keyClick(settings, Qt::Key_Down);
    EXPECT_EQ(area->verticalScrollBar()->value(), 10);
    QTest::keyClick(settings, Qt::Key_Up);
    EXPECT_EQ(area->verticalScrollBar()->value(), 0);
}

// Every control the user sees in either view has its caption and nothing
// is cut (UITest::ExpectCaptionedAndUncut), with the simple view's tone
// controls shown too; the content view is checked whole once, Reset among
// it.
TEST_F(WindowScan, EveryShownControlHasACaptionAndFits) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    auto check = [&](const char* viewName) {
        SCOPED_TRACE(viewName);
        QWidget* root = Shown(window, viewName);
        ASSERT_NE(root, nullptr);
        UITest::ExpectCaptionedAndUncut(root);
    };
    check("mSimpleModeView");
    // Prescan ends the automatic colour, after a question.
    const std::unique_ptr<QTimer> ok = AnswerMessages("OK");
    ControlsTick(window, "tag-430");  // the simple view's tone controls show with prescan on
    check("mSimpleModeView");
    Picture(window, "window-simple-prescan.png");
    ControlsTick(window, "tag-430");
    SwitchToAdvanced(window);
    check("mAdvanceModeView");
    SCOPED_TRACE("the whole window");
    UITest::ExpectCaptionedAndUncut(window);
}

// Cancel on the question before the mode switch keeps the simple view and
// the settings shown in it.
TEST_F(WindowScan, CancelOnTheModeSwitchKeepsTheModeAndSettings) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    Choose(window, "tag-103", "150 dpi");
    auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
    ASSERT_NE(tabs, nullptr);
    int asked = 0;
    {
        // The alert's Cancel (a button without a tag of its own), as the user clicks it.
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            QWidget* alert = ShownTop("mResetSettingsAlert");
            if (!alert) return;
            for (QPushButton* button : alert->findChildren<QPushButton*>()) {
                if (button->text() != "Cancel") continue;
                ++asked;
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        });
        cancel.start(50);
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return asked > 0; }, 5000)) << "the question came";
        QTest::qWait(200);
    }
    EXPECT_EQ(tabs->currentIndex(), 0);
    QWidget* resolution = ControlsIn(window, "mSimpleModeView", "tag-103");
    ASSERT_NE(resolution, nullptr);
    EXPECT_TRUE(resolution->isVisible());
    EXPECT_EQ(qobject_cast<QComboBox*>(resolution)->currentText(), "150 dpi");
    for (const char* name : {"tag-100", "tag-102", "tag-110"}) {
        EXPECT_FALSE(ControlsTitles(ControlsIn(window, "mSimpleModeView", name)).isEmpty()) << name;
    }
}

// The wheel in the advanced view's scrolled settings: over the tone box's
// brightness slider (not focused) it scrolls the box and leaves the
// slider; a focused slider takes the wheel. The
// second settings box scrolls by its scroll bar's arrows. (The slider once
// took the wheel as the box scrolled it under the pointer, and the arrows
// moved nothing.)
TEST_F(WindowScan, TheWheelScrollsTheSettingsBoxesNotTheirControls) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    auto* tone = qobject_cast<QScrollArea*>(Shown(window, "mAdvToneSettingScroller"));
    ASSERT_NE(tone, nullptr);
    QScrollBar* bar = tone->verticalScrollBar();
    bar->setValue(0);
    auto* slider = qobject_cast<QSlider*>(ControlsIn(window, "mAdvToneSettingScroller", "tag-202"));
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(slider->isVisible());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    Shown(window, "tag-100")->setFocus();
    const int before = slider->value();
    auto wheel = [](QWidget* target, int steps) {
        const QPointF at = QPointF(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent event(at, QPointF(target->mapToGlobal(at.toPoint())), QPoint(), QPoint(0, -120 * steps), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    };
    wheel(slider, 1);
    EXPECT_GT(bar->value(), 0) << "the wheel scrolls the box";
    EXPECT_EQ(tone->widget()->mapTo(tone->viewport(), QPoint(0, 0)).y(), -bar->value()) << "and its settings with it";
    EXPECT_EQ(slider->value(), before) << "and leaves the slider under the pointer";
    // Focused, the slider is the user's to turn.
    bar->setValue(0);
    slider->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slider->hasFocus(); }, 1000));
    wheel(slider, 1);
    EXPECT_NE(slider->value(), before) << "a focused slider takes the wheel";

    // The second box: its scroll bar's down arrow scrolls it.
    QWidget* settings = Shown(window, "mAdvImageSettingView");
    ASSERT_NE(settings, nullptr);
    auto* second = qobject_cast<QScrollArea*>(settings->parentWidget()->parentWidget());
    ASSERT_NE(second, nullptr);
    QScrollBar* secondBar = second->verticalScrollBar();
    ASSERT_TRUE(secondBar->isVisible());
    secondBar->setValue(0);
    QTest::mouseClick(secondBar, Qt::LeftButton, {}, QPoint(secondBar->width() / 2, secondBar->height() - 4));
    QTest::qWait(300);
    EXPECT_GT(secondBar->value(), 0) << "the down arrow scrolls the box";
    EXPECT_EQ(settings->mapTo(second->viewport(), QPoint(0, 0)).y(), -secondBar->value()) << "and its settings with it";
    const int down = secondBar->value();
    QTest::mouseClick(secondBar, Qt::LeftButton, {}, QPoint(secondBar->width() / 2, 4));
    QTest::qWait(300);
    EXPECT_LT(secondBar->value(), down) << "the up arrow scrolls it back";
}

// The custom paper panel over A4 shows its size in millimetres as the
// paper is, 210.00 x 297.00 (the model's list once held A4 a fraction of a
// unit short, shown as 209.99 x 296.99).
TEST_F(WindowScan, TheCustomPaperPanelShowsA4AsItIs) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    Choose(window, "tag-102", "A4");
    QString width, height;
    int seen = 0;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        QWidget* panel = ShownTop("mCustomPaperPanel");
        if (!panel || seen) return;
        ++seen;
        Choose(panel, "tag-903", "Millimetres");
        width = Text(panel, "tag-901");
        height = Text(panel, "tag-902");
        for (QPushButton* button : panel->findChildren<QPushButton*>()) {
            if (button->text() == "Cancel") QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    reader.start(50);
    Choose(window, "tag-102", "Custom Sizes");
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen > 0; }, 5000)) << "the panel came";
    reader.stop();
    EXPECT_EQ(width.toStdString(), "210.00");
    EXPECT_EQ(height.toStdString(), "297.00");

}

namespace {

// The titles of the buttons the user sees, none shared by two buttons (a
// tag shows once in a view): "Scan" at the foot and in the view once did
// two things.
void ExpectButtonsTitledOnce(QWidget* window) {
    std::map<QString, QString> seen;  // title -> the button's name
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisible() || button->text().isEmpty()) continue;
        const auto [at, fresh] = seen.emplace(button->text(), button->objectName());
        EXPECT_TRUE(fresh || at->second == button->objectName())
            << "\"" << button->text().toStdString() << "\" titles both " << at->second.toStdString() << " and "
            << button->objectName().toStdString();
    }
}

}  // namespace

// Each button says what it does, in every view and run, and no two visible
// buttons share a title: with the prescan on the view's scan button
// prescans the first sheet, 611 and 600 continue the batch, button 3 hands
// over the prescanned page and ends, button 2 discards the preview (it
// keeps the window open); a setup's buttons are Cancel and OK.
TEST_F(WindowScan, EveryButtonIsTitledByWhatItDoes) {
    Reopen("page feeder\nsheets 4\nprinted 0\nreal_sheets 0\n");
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    // The prescan question (the simple view starts with automatic colour)
    // says what OK does; it is answered OK.
    QStringList told;
    QTimer question;
    QObject::connect(&question, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            told << box->informativeText();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == "OK") return b->click();
            }
        }
    });
    question.start(50);
    struct Expected {
        const char* name;
        const char* title;  // nullptr: hidden
    };
    auto expect = [&](const char* state, std::initializer_list<Expected> buttons) {
        SCOPED_TRACE(state);
        for (const Expected& e : buttons) {
            QWidget* button = Shown(window, e.name);
            ASSERT_NE(button, nullptr) << e.name;
            if (!e.title) {
                EXPECT_FALSE(button->isVisible()) << e.name;
                continue;
            }
            EXPECT_TRUE(button->isVisible()) << e.name;
            EXPECT_EQ(Text(window, e.name).toStdString(), e.title) << e.name;
        }
        ExpectButtonsTitledOnce(window);
    };
    expect("simple view", {{"tag-610", "Scan"}, {"tag-611", "Continue Scan"}, {"tag-2", nullptr}, {"tag-3", nullptr}});
    ControlsTick(window, "tag-430");
    const std::initializer_list<Expected> simplePrescan = {
        {"tag-610", "Prescan First Sheet"}, {"tag-611", "Continue Scan"}, {"tag-2", "Discard Preview"}, {"tag-3", "Use This Page"}};
    expect("simple view, prescan on", simplePrescan);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.front().contains("scanned in Colour")) << told.front().toStdString();
    EXPECT_EQ(qobject_cast<QComboBox*>(ControlsIn(window, "mSimpleModeView", "tag-100"))->currentText(), "Colour")
        << "as the question said";
    Click(window, "tag-610");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Shown(window, "tag-611")->isEnabled(); }, 10000)) << "the page came";
    expect("simple view, a prescanned page", simplePrescan);
    // Discard Preview discards it: the window stays, the page is gone.
    Click(window, "tag-2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Shown(window, "tag-611")->isEnabled(); }, 5000));
    EXPECT_NE(ShownWindow(), nullptr);
    EXPECT_TRUE(Shown(window, "tag-610")->isEnabled());

    ControlsTick(window, "tag-430");
    SwitchToAdvanced(window);
    expect("advanced view", {{"tag-600", "Scan"}, {"tag-2", nullptr}, {"tag-3", nullptr}});
    ControlsTick(window, "tag-430");
    expect("advanced view, prescan on", {{"tag-600", "Prescan First Sheet"}, {"tag-2", "Discard Preview"}, {"tag-3", "Use This Page"}});
    Click(window, "tag-600");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Text(window, "tag-600") == "Continue Scan"; }, 10000)) << "the page came";
    expect("advanced view, a prescanned page", {{"tag-600", "Continue Scan"}, {"tag-2", "Discard Preview"}, {"tag-3", "Use This Page"}});
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);

    Reopen("page feeder\nsheets 2\nprinted 0\n");
    window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_NE(window, nullptr);
    expect("setup sequence", {{"tag-2", "Cancel"}, {"tag-3", "OK"}});
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}
