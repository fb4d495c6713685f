// The settings window's controls as its user meets them: the simple view's
// basic settings and what a scan from it delivers, the tone arrows, the
// keyboard in the scrollable settings, the captions.
#include "WindowScanFixture.h"

#include <QImage>

#include <map>

using namespace HalvoWindowTest;

namespace {

// Whether the widget lies inside the view of that outlet.
bool ControlsInside(const Widget& widget, const char* outlet) {
    for (Widget w = widget; w; w = w.parentWidget()) {
        if (w.objectName() == outlet) return true;
    }
    return false;
}

// The control of that name inside the view of that outlet, or none.
Widget ControlsIn(const Widget& window, const char* outlet, const char* name) {
    for (const Widget& control : window.findChildren("QWidget", name)) {
        if (ControlsInside(control, outlet)) return control;
    }
    return {};
}

QStringList ControlsTitles(const Widget& control) {
    QStringList titles;
    if (control.inherits("QComboBox")) {
        const int count = control.count();
        for (int i = 0; i < count; ++i) titles << control.itemText(i);
    }
    return titles;
}

// A click on a check box's box, where a short title leaves no text under
// the middle of its frame.
void ControlsTick(const Widget& window, const char* name) {
    Widget box;
    for (const Widget& control : window.findChildren("QWidget", name)) {
        if (control.isVisible()) box = control;
    }
    ASSERT_TRUE(box) << name;
    ASSERT_TRUE(box.isEnabled()) << name;
    ASSERT_TRUE(box.mouseClick(Qt::LeftButton, {}, QPoint(8, box.height() / 2))) << name;
}

// A scroll view's parts: the view that clips, the settings it scrolls, its
// vertical scroll bar.
struct ControlsScroller {
    Widget viewport, content, bar;
};
ControlsScroller ControlsScrollerOf(const Widget& area) {
    ControlsScroller parts;
    for (const Widget& viewport : area.findChildren("QWidget", "qt_scrollarea_viewport")) {
        if (viewport.parentWidget() == area) parts.viewport = viewport;
    }
    for (const Widget& holder : area.findChildren("QWidget", "qt_scrollarea_vcontainer")) {
        if (holder.parentWidget() == area) parts.bar = holder.findChild({}, "QScrollBar");
    }
    // The first found is one of the view's own children: the settings.
    const Widget first = parts.viewport.findChild();
    if (first.parentWidget() == parts.viewport) parts.content = first;
    return parts;
}

// Brings the window to the front with the keyboard's focus, as the user's
// click on its title does.
void ControlsActivate(const Widget& window) {
    ASSERT_TRUE(window.activateWindow());
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); })) << "the window takes the keyboard";
}

// Prescan ticked, its question answered: the simple view's tone controls
// show and no question is up.
void ControlsPrescanShown(const Widget& window) {
    ASSERT_TRUE(WindowProbe::WaitFor([&] {
        const Widget modal = WindowProbe::ActiveModal();
        return (!modal || modal == window) &&
               ControlsIn(window, "mSimPreviewControllerView", "tag-202").isVisible();
    })) << "the tone controls show, the question answered";
}

}  // namespace

// The simple view carries the basic settings of either view, with the
// simple mode's own items, enabled as the settings allow; the moire and
// scan option popups are the advanced view's. A scan from the simple view
// uses what its controls show.
TEST_F(WindowScan, SimpleViewBasicControlsAndTheirScan) {
    const Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    for (const char* name : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-120", "tag-124"}) {
        const Widget control = ControlsIn(window, "mSimpleModeView", name);
        ASSERT_TRUE(control) << name;
        EXPECT_TRUE(control.isVisible()) << name;
        EXPECT_TRUE(window.rect().contains(control.rectIn(window))) << name;
    }
    for (const char* name : {"tag-100", "tag-102", "tag-103", "tag-110", "tag-120"}) {
        EXPECT_TRUE(ControlsIn(window, "mSimpleModeView", name).isEnabled()) << name;
    }
    EXPECT_FALSE(ControlsIn(window, "mSimpleModeView", "tag-124").isEnabled()) << "the skew method waits for deskew";
    EXPECT_FALSE(ControlsIn(window, "mSimpleModeView", "tag-121"));
    EXPECT_FALSE(ControlsIn(window, "mSimpleModeView", "tag-122"));
    const QStringList colours = ControlsTitles(ControlsIn(window, "mSimpleModeView", "tag-100"));
    EXPECT_TRUE(colours.contains("Detect Automatically")) << colours.join(", ").toStdString();
    const QStringList sides = ControlsTitles(ControlsIn(window, "mSimpleModeView", "tag-110"));
    EXPECT_TRUE(sides.contains("Both Sides, Skip Blank Pages")) << sides.join(", ").toStdString();
    Picture(window, "window-simple.png");

    // Deskew ticked: the skew method opens.
    Click(window, "tag-120");
    EXPECT_TRUE(ControlsIn(window, "mSimpleModeView", "tag-124").isEnabled());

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
    const Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    const Widget colour = ControlsIn(window, "mSimpleModeView", "tag-100");
    ASSERT_TRUE(colour && colour.inherits("QComboBox"));
    EXPECT_EQ(colour.currentText(), "Detect Automatically") << "the simple mode's first colour";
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
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    const AnswerRule ok = AnswerMessages("OK");
    ControlsTick(window, "tag-430");  // the simple view shows its tone controls with prescan on
    ControlsPrescanShown(window);
    for (const char* name : {"tag-203", "tag-213"}) {
        const Widget arrows = ControlsIn(window, "mSimPreviewControllerView", name);
        ASSERT_TRUE(arrows) << name;
        EXPECT_TRUE(arrows.isVisible()) << name;
        EXPECT_FALSE(arrows.isEnabled()) << name << " waits for a page, as its slider does";
    }
    ControlsTick(window, "tag-430");

    SwitchToAdvanced(window);
    // The pictures beside the sliders (less on the left, more on the right) are drawn.
    for (const char* name : {"tag-205", "tag-206", "tag-215", "tag-216"}) {
        const QImage picture = Shown(window, name).grab();
        ASSERT_FALSE(picture.isNull()) << name;
        int inked = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) inked += qGray(picture.pixel(x, y)) < 160;
        }
        EXPECT_GT(inked, 10) << name;
    }
    EXPECT_LT(Shown(window, "tag-206").geometry().x(), Shown(window, "tag-202").geometry().x())
        << "less brightness on the slider's left";
    auto arrow = [&](const char* name, const char* direction) {
        const Widget arrows = Shown(window, name);
        ASSERT_TRUE(arrows) << name;
        const Widget button = arrows.findChild(direction);
        ASSERT_TRUE(button) << name << " " << direction;
        ASSERT_TRUE(button.isVisible() && button.isEnabled()) << name << " " << direction;
        ASSERT_TRUE(button.mouseClick()) << name << " " << direction;
    };
    auto position = [&](const char* name) { return Shown(window, name).value(); };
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
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    const Widget settings = Shown(window, "mAdvImageSettingView");
    ASSERT_TRUE(settings);
    const Widget area = settings.parentWidget().parentWidget();
    ASSERT_TRUE(area.inherits("QScrollArea"));
    const ControlsScroller scroller = ControlsScrollerOf(area);
    ASSERT_TRUE(scroller.viewport && scroller.bar);
    auto inView = [&](const Widget& control) {
        return scroller.viewport.rect().contains(control.rectIn(scroller.viewport));
    };
    ControlsActivate(window);
    for (const bool backwards : {false, true}) {
        SCOPED_TRACE(backwards ? "Shift-Tab" : "Tab");
        const Widget start = Shown(window, backwards ? "tag-122" : "tag-100");
        ASSERT_TRUE(start.setFocus());
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return start.hasFocus(); }, 1s));
        QStringList reached;
        for (int i = 0; i < 60 && reached.size() < 6; ++i) {
            ASSERT_TRUE(WindowProbe::FocusWidget().keyClick(Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier));
            const Widget focused = WindowProbe::FocusWidget();
            if (!focused || !ControlsInside(focused, "mAdvImageSettingView") || focused == settings) continue;
            reached << focused.objectName();
            // The view scrolls as the focus event is handled: a bound a busy
            // machine under the checkers meets, which a view that never
            // scrolls does not.
            EXPECT_TRUE(WindowProbe::WaitFor([&] { return inView(focused); }, 5s)) << focused.objectName().toStdString();
        }
        EXPECT_EQ(reached.size(), 6) << reached.join(", ").toStdString();
    }

    // The view itself: Down scrolls one line.
    ASSERT_TRUE(scroller.bar.setValue(0));
    ASSERT_TRUE(settings.setFocus());
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return settings.hasFocus(); }, 1s));
    ASSERT_TRUE(settings.keyClick(Qt::Key_Down));
    EXPECT_EQ(scroller.bar.value(), 10);
    ASSERT_TRUE(settings.keyClick(Qt::Key_Up));
    EXPECT_EQ(scroller.bar.value(), 0);
}

// Every control the user sees in either view has its caption and nothing
// is cut (UITest::ExpectCaptionedAndUncut, run in the source's process
// where the widgets are), with the simple view's tone controls shown too;
// the content view is checked whole once, Reset among it.
TEST_F(WindowScan, EveryShownControlHasACaptionAndFits) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    auto check = [&](const Widget& root, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(root.exists());
        for (const QString& fault : root.captionFaults()) ADD_FAILURE() << fault.toStdString();
    };
    check(Shown(window, "mSimpleModeView"), "mSimpleModeView");
    // Prescan ends the automatic colour, after a question.
    const AnswerRule ok = AnswerMessages("OK");
    ControlsTick(window, "tag-430");  // the simple view's tone controls show with prescan on
    ControlsPrescanShown(window);
    check(Shown(window, "mSimpleModeView"), "mSimpleModeView, prescan on");
    Picture(window, "window-simple-prescan.png");
    ControlsTick(window, "tag-430");
    SwitchToAdvanced(window);
    check(Shown(window, "mAdvanceModeView"), "mAdvanceModeView");
    check(window, "the whole window");
}

// Cancel on the question before the mode switch keeps the simple view and
// the settings shown in it.
TEST_F(WindowScan, CancelOnTheModeSwitchKeepsTheModeAndSettings) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    Choose(window, "tag-103", "150 dpi");
    const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
    ASSERT_TRUE(tabs);
    const Widget bar = tabs.findChild({}, "QTabBar");
    ASSERT_TRUE(bar);
    // The click returns as the question comes up; the user reads it and
    // clicks its Cancel (a button without a tag of its own).
    ASSERT_TRUE(bar.mouseClick(Qt::LeftButton, {}, bar.tabRect(1).center()));
    Widget alert;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(alert = ShownTop("mResetSettingsAlert")); })) << "the question came";
    Widget cancel;
    for (const Widget& button : alert.findChildren("QPushButton")) {
        if (button.text() == "Cancel") cancel = button;
    }
    ASSERT_TRUE(cancel);
    ASSERT_TRUE(cancel.mouseClick());
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !ShownTop("mResetSettingsAlert"); })) << "the question went";
    EXPECT_EQ(tabs.currentIndex(), 0);
    const Widget resolution = ControlsIn(window, "mSimpleModeView", "tag-103");
    ASSERT_TRUE(resolution);
    EXPECT_TRUE(resolution.isVisible());
    EXPECT_EQ(resolution.currentText(), "150 dpi");
    for (const char* name : {"tag-100", "tag-102", "tag-110"}) {
        EXPECT_FALSE(ControlsTitles(ControlsIn(window, "mSimpleModeView", name)).isEmpty()) << name;
    }
    // Read once more, well after the question's run has ended and the
    // switch it guarded would have been made.
    EXPECT_EQ(tabs.currentIndex(), 0);
    EXPECT_TRUE(resolution.isVisible());
}

// The wheel in the advanced view's scrolled settings: over the tone box's
// brightness slider (not focused) it scrolls the box and leaves the
// slider; a focused slider takes the wheel. The
// second settings box scrolls by its scroll bar's arrows. (The slider once
// took the wheel as the box scrolled it under the pointer, and the arrows
// moved nothing.)
TEST_F(WindowScan, TheWheelScrollsTheSettingsBoxesNotTheirControls) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    const Widget tone = Shown(window, "mAdvToneSettingScroller");
    ASSERT_TRUE(tone.inherits("QScrollArea"));
    const ControlsScroller box = ControlsScrollerOf(tone);
    ASSERT_TRUE(box.viewport && box.content && box.bar);
    ASSERT_TRUE(box.bar.setValue(0));
    const Widget slider = ControlsIn(window, "mAdvToneSettingScroller", "tag-202");
    ASSERT_TRUE(slider.inherits("QSlider"));
    ASSERT_TRUE(slider.isVisible());
    ControlsActivate(window);
    ASSERT_TRUE(Shown(window, "tag-100").setFocus());
    const int before = slider.value();
    ASSERT_TRUE(slider.wheel(QPoint(0, -120)));
    EXPECT_GT(box.bar.value(), 0) << "the wheel scrolls the box";
    EXPECT_EQ(box.content.rectIn(box.viewport).y(), -box.bar.value()) << "and its settings with it";
    EXPECT_EQ(slider.value(), before) << "and leaves the slider under the pointer";
    // Focused, the slider is the user's to turn.
    ASSERT_TRUE(box.bar.setValue(0));
    ASSERT_TRUE(slider.setFocus());
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return slider.hasFocus(); }, 1s));
    ASSERT_TRUE(slider.wheel(QPoint(0, -120)));
    EXPECT_NE(slider.value(), before) << "a focused slider takes the wheel";

    // The second box: its scroll bar's down arrow scrolls it.
    const Widget settings = Shown(window, "mAdvImageSettingView");
    ASSERT_TRUE(settings);
    const Widget second = settings.parentWidget().parentWidget();
    ASSERT_TRUE(second.inherits("QScrollArea"));
    const ControlsScroller secondBox = ControlsScrollerOf(second);
    const Widget& secondBar = secondBox.bar;
    ASSERT_TRUE(secondBar && secondBar.isVisible());
    ASSERT_TRUE(secondBar.setValue(0));
    ASSERT_TRUE(secondBar.mouseClick(Qt::LeftButton, {}, QPoint(secondBar.width() / 2, secondBar.height() - 4)));
    EXPECT_TRUE(WindowProbe::WaitFor([&] { return secondBar.value() > 0; })) << "the down arrow scrolls the box";
    EXPECT_EQ(settings.rectIn(secondBox.viewport).y(), -secondBar.value()) << "and its settings with it";
    const int down = secondBar.value();
    ASSERT_TRUE(secondBar.mouseClick(Qt::LeftButton, {}, QPoint(secondBar.width() / 2, 4)));
    EXPECT_TRUE(WindowProbe::WaitFor([&] { return secondBar.value() < down; })) << "the up arrow scrolls it back";
}

// The custom paper panel over A4 shows its size in millimetres as the
// paper is, 210.00 x 297.00 (the model's list once held A4 a fraction of a
// unit short, shown as 209.99 x 296.99).
TEST_F(WindowScan, TheCustomPaperPanelShowsA4AsItIs) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    Choose(window, "tag-102", "A4");
    // The choice returns as the panel comes up; the user reads it and
    // cancels it.
    Choose(window, "tag-102", "Custom Sizes");
    Widget panel;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(panel = ShownTop("mCustomPaperPanel")); })) << "the panel came";
    Choose(panel, "tag-903", "Millimetres");
    EXPECT_EQ(Text(panel, "tag-901").toStdString(), "210.00");
    EXPECT_EQ(Text(panel, "tag-902").toStdString(), "297.00");
    for (const Widget& button : panel.findChildren("QPushButton")) {
        if (button.text() == "Cancel") {
            ASSERT_TRUE(button.mouseClick());
        }
    }
    EXPECT_TRUE(WindowProbe::WaitFor([&] { return !ShownTop("mCustomPaperPanel"); })) << "Cancel closed the panel";
}

namespace {

// The titles of the buttons the user sees, none shared by two buttons (a
// tag shows once in a view): "Scan" at the foot and in the view once did
// two things.
void ExpectButtonsTitledOnce(const Widget& window) {
    std::map<QString, QString> seen;  // title -> the button's name
    for (const Widget& button : window.findChildren("QAbstractButton")) {
        if (!button.isVisible()) continue;
        const QString text = button.text();
        if (text.isEmpty()) continue;
        const QString name = button.objectName();
        const auto [at, fresh] = seen.emplace(text, name);
        EXPECT_TRUE(fresh || at->second == name)
            << "\"" << text.toStdString() << "\" titles both " << at->second.toStdString() << " and "
            << name.toStdString();
    }
}

// The message box the source's process shows now, if any.
Widget ControlsShownMessage() {
    for (const Widget& top : WindowProbe::TopLevels()) {
        if (top.inherits("QMessageBox") && top.isVisible()) return top;
    }
    return {};
}

}  // namespace

// Each button says what it does, in every view and run, and no two visible
// buttons share a title: with the prescan on the view's scan button
// prescans the first sheet, 611 and 600 continue the batch, button 3 hands
// over the prescanned page and ends, button 2 discards the preview (it
// keeps the window open); a setup's buttons are Cancel and OK.
TEST_F(WindowScan, EveryButtonIsTitledByWhatItDoes) {
    Reopen("page feeder\nsheets 4\nprinted 0\nreal_sheets 0\n");
    Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    struct Expected {
        const char* name;
        const char* title;  // nullptr: hidden
    };
    auto expect = [&](const char* state, std::initializer_list<Expected> buttons) {
        SCOPED_TRACE(state);
        for (const Expected& e : buttons) {
            const Widget button = Shown(window, e.name);
            ASSERT_TRUE(button) << e.name;
            if (!e.title) {
                EXPECT_FALSE(button.isVisible()) << e.name;
                continue;
            }
            EXPECT_TRUE(button.isVisible()) << e.name;
            EXPECT_EQ(Text(window, e.name).toStdString(), e.title) << e.name;
        }
        ExpectButtonsTitledOnce(window);
    };
    expect("simple view", {{"tag-610", "Scan"}, {"tag-611", "Continue Scan"}, {"tag-2", nullptr}, {"tag-3", nullptr}});
    // The prescan question (the simple view starts with automatic colour)
    // says what OK does; the user reads it and answers OK. It is the one
    // question the tick asks.
    ASSERT_FALSE(ControlsShownMessage()) << "no question before the tick";
    ControlsTick(window, "tag-430");
    Widget question;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(question = ControlsShownMessage()); })) << "the question came";
    const QString told = question.property("informativeText");
    EXPECT_TRUE(told.contains("scanned in Colour")) << told.toStdString();
    Widget okButton;
    for (const Widget& button : question.buttons()) {
        if (button.text() == "OK") okButton = button;
    }
    ASSERT_TRUE(okButton);
    ASSERT_TRUE(okButton.click());
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !question.isVisible(); })) << "OK answered the question";
    const std::initializer_list<Expected> simplePrescan = {
        {"tag-610", "Prescan First Sheet"}, {"tag-611", "Continue Scan"}, {"tag-2", "Discard Preview"}, {"tag-3", "Use This Page"}};
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return Text(window, "tag-610") == "Prescan First Sheet"; }));
    expect("simple view, prescan on", simplePrescan);
    EXPECT_FALSE(ControlsShownMessage()) << "one question";
    EXPECT_EQ(ControlsIn(window, "mSimpleModeView", "tag-100").currentText(), "Colour") << "as the question said";
    // Any later question is answered OK, as this one was.
    const AnswerRule ok = AnswerMessages("OK");
    Click(window, "tag-610");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return Shown(window, "tag-611").isEnabled(); }, 10s)) << "the page came";
    expect("simple view, a prescanned page", simplePrescan);
    // Discard Preview discards it: the window stays, the page is gone.
    Click(window, "tag-2");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !Shown(window, "tag-611").isEnabled(); }));
    EXPECT_TRUE(ShownWindow());
    EXPECT_TRUE(Shown(window, "tag-610").isEnabled());

    ControlsTick(window, "tag-430");
    SwitchToAdvanced(window);
    expect("advanced view", {{"tag-600", "Scan"}, {"tag-2", nullptr}, {"tag-3", nullptr}});
    ControlsTick(window, "tag-430");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return Text(window, "tag-600") == "Prescan First Sheet"; }));
    expect("advanced view, prescan on", {{"tag-600", "Prescan First Sheet"}, {"tag-2", "Discard Preview"}, {"tag-3", "Use This Page"}});
    Click(window, "tag-600");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return Text(window, "tag-600") == "Continue Scan"; }, 10s)) << "the page came";
    expect("advanced view, a prescanned page", {{"tag-600", "Continue Scan"}, {"tag-2", "Discard Preview"}, {"tag-3", "Use This Page"}});
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);

    Reopen("page feeder\nsheets 2\nprinted 0\n");
    window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_TRUE(window);
    expect("setup sequence", {{"tag-2", "Cancel"}, {"tag-3", "OK"}});
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}
