// The settings window under a window manager, driven as its user drives
// it: real clicks and keys through the X server (xdotool), not Qt's test
// events, so that what lies over a control, which widget has the keyboard
// focus and which window the window manager lets take input all count.
// The window lives in the source's own process; the tests find its widgets
// and read them there through the probe (WindowProbe.h), and click and type
// on the shared display as the user does.
// The second settings box takes clicks; Space right after the window shows
// presses the button the model focuses; a sheet over the window keeps its
// tabs from switching; halvo-window ends when its last window is closed.
#include "WindowScanFixture.h"
#include "TheDisplay.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <thread>

using namespace HalvoWindowTest;

namespace {

// A real click at the point of `widget` (its own coordinates).
bool ClickOn(const Widget& widget, QPoint at) {
    const QRect shown = widget.globalRect();
    if (shown.isNull()) return false;
    const QPoint global = shown.topLeft() + at;
    return ClickAt(global.x(), global.y());
}

// The scroll area showing the view of that outlet (its document).
Widget BoxOf(const Widget& window, const char* outlet) {
    for (Widget w = window.findChild(outlet); w; w = w.parentWidget()) {
        if (w.inherits("QScrollArea")) return w;
    }
    return {};
}

// Whether the widget is wholly inside its scroll area's viewport (Qt's own
// name for that part).
bool WhollyShown(const Widget& widget, const Widget& area) {
    const Widget viewport = area.findChild("qt_scrollarea_viewport");
    return viewport.rect().contains(widget.rectIn(viewport));
}

// The push button of that title in the window (one without a tag of its
// own has no name of its own).
Widget TitledButton(const Widget& window, const QString& title) {
    for (const Widget& button : window.findChildren("QAbstractButton")) {
        if (button.isVisible() && button.text() == title) return button;
    }
    return {};
}

// The whole screen as its user sees it, written beside the window
// pictures (for a person to look at; nothing is checked in it).
void ScreenPicture(const char* name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const std::string path = (kPictures / name).string();
    if (screen && screen->grabWindow(0).save(QString::fromStdString(path))) std::printf("picture: %s\n", path.c_str());
}

// The window tests under a window manager: one openbox for them all.
class WindowUnderAManager : public WindowScan {
protected:
    static void SetUpTestSuite() { manager = new WindowManager; }
    static void TearDownTestSuite() {
        delete manager;
        manager = nullptr;
    }
    void SetUp() override {
        WindowScan::SetUp();
        ASSERT_TRUE(manager && manager->running()) << "openbox and xdotool (scripts/setup.sh installs them)";
    }

    // The top-level window of that outlet once it is on the screen, waited for
    // up to `limit`; none when it does not come.
    static Widget ExposedTop(const char* outlet, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        Widget top;
        WindowProbe::WaitFor([&] { return (top = WindowProbe::ShownTop(outlet)) && top.isExposed(); }, limit);
        return top.isExposed() ? top : Widget();
    }

    // The double-feed detection sheet, opened as the user opens it: the method
    // pop-up's last item, once double feeds are detected; given the time the
    // window manager takes to place it.
    static void OpenDoubleFeedSheet(const Widget& window, Widget* sheet) {
        const Widget detect = Shown(window, "tag-411");
        ASSERT_TRUE(detect);
        if (!detect.isChecked()) {
            ASSERT_TRUE(detect.mouseClick(Qt::LeftButton, {}, QPoint(8, detect.height() / 2)));
        }
        const Widget method = Shown(window, "tag-412");
        ASSERT_TRUE(method && method.inherits("QComboBox"));
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return method.isEnabled(); }));
        ASSERT_TRUE(method.activated(method.count() - 1));
        *sheet = ExposedTop("mDetectDoubleFeedSettingPanel");
        ASSERT_TRUE(*sheet) << "the double-feed detection sheet came up";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window manager has placed it
    }

    // Closes the sheet with its Cancel and waits until it has gone.
    static void CancelSheet(const Widget& sheet) {
        const Widget cancel = TitledButton(sheet, "Cancel");
        ASSERT_TRUE(cancel);
        ASSERT_TRUE(cancel.click());
        ASSERT_TRUE(WindowProbe::WaitFor([] { return !WindowProbe::ShownTop("mDetectDoubleFeedSettingPanel"); }));
    }

    // The window made the active one of the source's toolkit: asked for by the
    // window itself, then as a task bar asks the window manager (one that holds
    // back the focus from a program whose last input is old, as a loaded
    // machine makes it, ignores the program's own request).
    static bool Activate(const Widget& window) {
        if (window.isActiveWindow()) return true;
        window.activateWindow();
        if (WindowProbe::WaitFor([&] { return window.isActiveWindow(); }, std::chrono::seconds(2))) return true;
        const std::string id = std::to_string(window.winId());
        if (std::system(("xdotool windowactivate --sync " + id + " >/dev/null 2>&1").c_str()) != 0) return false;
        return WindowProbe::WaitFor([&] { return window.isActiveWindow(); });
    }

    static WindowManager* manager;
};
WindowManager* WindowUnderAManager::manager = nullptr;

}  // namespace

// Under a window manager, as on a user's desktop: the mode-switch question
// is transient for the settings window and titled like it, stays above it
// when the user clicks the settings window, and Escape on it chooses
// Cancel (no switch). The view the user had stays behind the question.
// (The question once came up on its own, under the settings window after a
// click on it, titled with the program's name, over the new view.)
TEST_F(WindowUnderAManager, TheModeQuestionBelongsToTheSettingsWindow) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
    ASSERT_TRUE(tabs);
    const Widget bar = tabs.findChild({}, "QTabBar");
    ASSERT_TRUE(bar);
    const int before = tabs.currentIndex();
    const QString settingsTitle = window.windowTitle();

    // The click returns as the question's modal run begins; what follows is
    // read inside that run.
    ASSERT_TRUE(bar.mouseClick(Qt::LeftButton, {}, bar.tabRect(1 - before).center()));
    const Widget alert = ExposedTop("mResetSettingsAlert");
    ASSERT_TRUE(alert) << "the mode-switch question came up";
    EXPECT_EQ(tabs.currentIndex(), before) << "the view the user had stays behind the question";
    EXPECT_EQ(alert.windowTitle(), settingsTitle);

    // The checks from another client of the display, which end with Escape
    // on the question.
    const auto question = static_cast<xcb_window_t>(alert.winId());
    const auto settings = static_cast<xcb_window_t>(window.winId());
    OtherProgramsWindow user;
    ASSERT_TRUE(user.connected());
    EXPECT_EQ(user.transientFor(question), settings) << "transient for the settings window";
    user.use(settings);
    EXPECT_TRUE(user.click(8, 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(user.above(question, settings)) << "above the settings window after a click on it";
    // The user comes back to the question (a click on its margin) and
    // presses Escape.
    user.use(question);
    EXPECT_TRUE(user.click(4, 4)) << "a click on the question";
    for (int i = 0; i < 100 && !user.focused(question); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(user.focused(question)) << "the question took the focus";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the toolkit hears of it
    // The key as the user's keyboard gives it, to the window with the focus.
    EXPECT_EQ(std::system("xdotool key Escape"), 0);
    const bool closed = WindowProbe::WaitFor([&] { return !alert.isVisible(); });
    EXPECT_TRUE(closed) << "Escape on the question closes it";
    // Escape that did nothing: the question is closed so the test ends.
    if (!closed) TitledButton(alert, "Cancel").click();
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !alert.isVisible(); }));
    EXPECT_EQ(tabs.currentIndex(), before) << "Escape chose Cancel: no switch";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The advanced view's second settings box answers the mouse as the first
// does: a click on each of its check boxes ticks it, and a click on its
// scroll bar's lower arrow scrolls it down to the boxes below the fold.
// (The focus ring the box is wrapped in let the mouse through, and Qt's
// transparency for the mouse took the box inside it along: no click, drag
// or wheel reached it.)
TEST_F(WindowUnderAManager, TheSecondSettingsBoxTakesClicks) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); }));
    const Widget box = BoxOf(window, "mAdvImageSettingView");
    ASSERT_TRUE(box);
    // Its own vertical scroll bar (the views inside it have theirs), in the
    // container Qt names so.
    Widget bar;
    for (const Widget& container : box.findChildren("QWidget", "qt_scrollarea_vcontainer")) {
        if (container.parentWidget() == box) bar = container.findChild({}, "QScrollBar");
    }
    ASSERT_TRUE(bar);
    ASSERT_GT(bar.maximum(), 0) << "the box has more than it shows";
    std::vector<Widget> ticked;
    int arrows = 0;
    for (;;) {
        for (const Widget& check : box.findChildren("QCheckBox")) {
            if (!check.isVisible() || !check.isEnabled() || !WhollyShown(check, box)) continue;
            if (std::find(ticked.begin(), ticked.end(), check) != ticked.end()) continue;
            SCOPED_TRACE(check.text().toStdString());
            const bool before = check.isChecked();
            ASSERT_TRUE(ClickOn(check, QPoint(std::min(10, check.width() / 2), check.height() / 2)));
            EXPECT_TRUE(WindowProbe::WaitFor([&] { return check.isChecked() != before; }, std::chrono::seconds(2)))
                << "the click ticked it";
            ticked.push_back(check);
            // The box scrolls the focused check box into view 0.1 s after the focus moves.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (bar.value() >= bar.maximum() || arrows > 40) break;
        // The lower arrow, at the bar's foot; the document's end may come a
        // step before Qt's maximum (the box's frame).
        const int value = bar.value();
        ASSERT_TRUE(ClickOn(bar, QPoint(bar.width() / 2, bar.height() - bar.width() / 2)));
        if (!WindowProbe::WaitFor([&] { return bar.value() > value; }, std::chrono::seconds(1))) break;
        ++arrows;
    }
    EXPECT_GE(arrows, 2) << "the arrow scrolled the box";
    EXPECT_GE(bar.value(), bar.maximum() - bar.property("singleStep").toInt()) << "down to its end";
    int boxes = 0;
    for (const Widget& check : box.findChildren("QCheckBox")) boxes += check.isVisible() && check.isEnabled();
    EXPECT_EQ(static_cast<int>(ticked.size()), boxes) << "each check box of the box took its click";
    EXPECT_GE(ticked.size(), 2u) << "text direction and double feeds at least";
    Picture(window, "input-second-box.png");
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}

// Space, right after the window shows, presses the button the window
// focuses: Scan in the simple and in the advanced view (the host hears
// MSG_XFERREADY and gets the pages), OK in a setup sequence
// (MSG_CLOSEDSOK). (The model named the button but Qt's focus stayed
// nowhere, and Space did nothing.)
TEST_F(WindowUnderAManager, SpaceRightAfterTheWindowShowsPressesItsFocusedButton) {
    struct Case {
        const char* name;
        TW_UINT16 enable;
        bool advanced;
        TW_UINT16 heard;
    };
    const Case cases[] = {
        {"simple view", MSG_ENABLEDS, false, MSG_XFERREADY},
        {"advanced view", MSG_ENABLEDS, true, MSG_XFERREADY},
        {"setup sequence", MSG_ENABLEDSUIONLY, false, MSG_CLOSEDSOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.advanced) {
            // The view the last session ended in is the one the next opens
            // in; the window closed by its close box.
            const Widget window = EnableWindow();
            ASSERT_TRUE(window);
            SwitchToAdvanced(window);
            OtherProgramsWindow display;
            ASSERT_TRUE(display.connected());
            display.use(static_cast<xcb_window_t>(window.winId()));
            display.closeBox();
            ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
            ASSERT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
        }
        const Widget window = EnableWindow(c.enable);
        ASSERT_TRUE(window);
        const char* focused = c.enable == MSG_ENABLEDSUIONLY ? "tag-3" : c.advanced ? "tag-600" : "tag-610";
        const Widget button = Shown(window, focused);
        ASSERT_TRUE(button && button.inherits("QAbstractButton"));
        // The keyboard is the window's: a window manager that holds back the
        // focus from a new window of a program the user last used long ago
        // (its time of last input is older than the manager) is asked, as a
        // task bar asks it.
        const auto xWindow = static_cast<xcb_window_t>(window.winId());
        OtherProgramsWindow display;
        if (!WindowProbe::WaitFor([&] { return display.focused(xWindow); }, std::chrono::seconds(2))) {
            ASSERT_EQ(std::system(("xdotool windowactivate --sync " + std::to_string(xWindow)).c_str()), 0);
        }
        ASSERT_TRUE(display.focused(xWindow));
        // The source's toolkit has heard of it.
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); }));
        const Widget focus = WindowProbe::FocusWidget();
        EXPECT_TRUE(focus == button) << "the focus is on " << focus.objectName().toStdString();
        ASSERT_TRUE(PressKey("space"));
        // Only that button sends the host this message: Space pressed it.
        const std::optional<TW_UINT16> heard = NextSessionCallback(20s);
        EXPECT_EQ(heard, std::optional<TW_UINT16>(c.heard)) << "Space pressed " << focused;
        if (heard == std::optional<TW_UINT16>(MSG_XFERREADY)) {
            std::vector<ScannedImage> images;
            std::string error;
            EXPECT_TRUE(TransferAll(images, error)) << error;
            EXPECT_FALSE(images.empty());
        }
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
        if (c.enable == MSG_ENABLEDSUIONLY) continue;
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        Reopen("page feeder\nsheets 2\nprinted 1\n");
    }
}

// A sheet over the settings window is modal to it: with the double-feed
// detection sheet up, a click on the other tab switches nothing and asks
// nothing. Without one, the switch waits for the reset question: a click
// on its Cancel keeps the view the user had. (The click once switched the
// view under the sheet and raised the question, whose Cancel then kept the
// new view.)
TEST_F(WindowUnderAManager, ASheetKeepsTheTabsAndTheQuestionDecidesTheSwitch) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); }));
    const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
    ASSERT_TRUE(tabs);
    const Widget bar = tabs.findChild({}, "QTabBar");
    ASSERT_TRUE(bar);
    const QPoint simpleTab = bar.tabRect(0).center();

    Widget sheet;
    ASSERT_NO_FATAL_FAILURE(OpenDoubleFeedSheet(window, &sheet));
    {
        // A question that came up would be answered Cancel, inside the
        // source's process, and counted.
        const AnswerRule cancel = Answer("mResetSettingsAlert", 0);
        ASSERT_TRUE(ClickOn(bar, simpleTab));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // what a click that came through would have done by now
        EXPECT_EQ(tabs.currentIndex(), 1) << "the view stays under the sheet";
        EXPECT_EQ(cancel.count(), 0) << "nothing is asked while the sheet is up";
    }
    ASSERT_NO_FATAL_FAILURE(CancelSheet(sheet));

    // The question, answered with a click on its Cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(ClickOn(bar, simpleTab));
    const Widget question = ExposedTop("mResetSettingsAlert", std::chrono::seconds(10));
    ASSERT_TRUE(question) << "the question came";
    EXPECT_EQ(tabs.currentIndex(), 1) << "the view stays behind the question";
    const Widget no = TitledButton(question, "Cancel");
    ASSERT_TRUE(no);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // placed by the window manager
    EXPECT_TRUE(ClickOn(no, no.rect().center()));
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !question.isVisible(); }, std::chrono::seconds(10)))
        << "the question went";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(tabs.currentIndex(), 1) << "Cancel keeps the advanced view";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}

// The drawn scan button shows the keyboard's focus, in either view: the
// bundle has no picture of a focused button, so a ring is drawn over its
// face while it has the focus (the window key) and not once the focus has
// gone to another control. (The ring was drawn outside the button, where
// nothing shows.)
TEST_F(WindowUnderAManager, TheFocusedScanButtonShowsItsFocus) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); }));
    for (const char* view : {"simple", "advanced"}) {
        SCOPED_TRACE(view);
        if (std::string(view) == "advanced") SwitchToAdvanced(window);
        ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); }));
        const Widget scan = Shown(window, std::string(view) == "simple" ? "tag-610" : "tag-600");
        const Widget other = Shown(window, "tag-100");  // the colour pop-up
        ASSERT_TRUE(scan && other);
        // The button with the focus, then without it, until the ring shows:
        // the model takes the window for the key one once the window
        // manager's activation has reached it, which a loaded machine
        // delays, and the window manager may hand the activation elsewhere
        // meanwhile (the mode question's end): it is asked for again. A null
        // picture when the focus did not come.
        std::string missed;  // why the last try came to nothing
        const auto grabWithFocusOn = [&](const Widget& focus) {
            if (!Activate(window)) {
                const Widget active = WindowProbe::ActiveWindow();
                missed = "the window not active (" + (active ? active.objectName().toStdString() + " is" : std::string("none is")) + ")";
                return QImage();
            }
            focus.setFocus();
            if (WindowProbe::WaitFor([&] { return focus.hasFocus(); }, std::chrono::seconds(2))) return scan.grab();
            const Widget has = WindowProbe::FocusWidget();
            const Widget modal = WindowProbe::ActiveModal();
            missed = focus.objectName().toStdString() + " never took the focus (" +
                     (has ? has.objectName().toStdString() : std::string("none")) + " has it; modal: " +
                     (modal ? modal.objectName().toStdString() + " " + modal.windowTitle().toStdString() : std::string("none")) + ")";
            return QImage();
        };
        QImage focused, plain;
        int ring = 0, inner = 0;
        const bool shown = WindowProbe::WaitFor(
            [&] {
                focused = grabWithFocusOn(scan);
                plain = grabWithFocusOn(other);
                if (focused.isNull() || plain.isNull() || focused.size() != plain.size()) return false;
                // The ring: pixels of the button's edge band that differ.
                ring = inner = 0;
                for (int y = 0; y < plain.height(); ++y) {
                    for (int x = 0; x < plain.width(); ++x) {
                        if (focused.pixel(x, y) == plain.pixel(x, y)) continue;
                        const int edge = std::min({x, y, plain.width() - 1 - x, plain.height() - 1 - y});
                        ++(edge < 5 ? ring : inner);
                    }
                }
                return ring > plain.width();
            },
            std::chrono::seconds(30));
        if (focused.isNull() || plain.isNull()) ScreenPicture("focus-missed.png");
        ASSERT_FALSE(focused.isNull() || plain.isNull()) << "the keyboard focus never reached the button and back: " << missed;
        focused.save(QString::fromStdString((kPictures / (std::string("scan-button-focused-") + view + ".png")).string()));
        ASSERT_EQ(focused.size(), plain.size()) << "the button's size changed between its two pictures";
        EXPECT_TRUE(shown) << "a ring along the button's edge: " << ring << " pixels of it";
        EXPECT_EQ(inner, 0) << "the face itself as it was";
    }
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}

// Under a window manager the windows that come over the settings window
// open on it: the double-feed detection sheet hangs from the top of its
// contents, centred across it, and the mode question stands in its middle.
// (The sheet opened at the description's place, off the window's left
// edge, and the question near the screen's lower left.)
TEST_F(WindowUnderAManager, SheetsAndQuestionsOpenOnTheSettingsWindow) {
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return window.isActiveWindow(); }));
    const Widget tabs = window.findChild("mSettingModeTab", "QTabWidget");
    ASSERT_TRUE(tabs);
    const Widget bar = tabs.findChild({}, "QTabBar");
    ASSERT_TRUE(bar);
    // Where the window manager put them, as the user sees them.
    const auto placeOf = [](const Widget& top) {
        OtherProgramsWindow user;
        user.use(static_cast<xcb_window_t>(top.winId()));
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(user.placeOnScreen(x, y, width, height));
        return QRect(x, y, width, height);
    };
    const QRect settings = placeOf(window);

    Widget sheet;
    ASSERT_NO_FATAL_FAILURE(OpenDoubleFeedSheet(window, &sheet));
    const QRect sheetPlace = placeOf(sheet);
    ScreenPicture("screen-sheet-on-the-window.png");
    std::printf("settings window %d,%d %dx%d; sheet %d,%d %dx%d\n", settings.x(), settings.y(), settings.width(),
                settings.height(), sheetPlace.x(), sheetPlace.y(), sheetPlace.width(), sheetPlace.height());
    EXPECT_LE(std::abs(sheetPlace.center().x() - settings.center().x()), 2) << "centred across the window";
    // Its own title bar (the window manager's, as tall as the settings
    // window's at most) lies between the two contents' tops.
    EXPECT_GE(sheetPlace.top(), settings.top());
    EXPECT_LE(sheetPlace.top(), settings.top() + 2 * (settings.top() - window.frameGeometry().top()) + 30);
    ASSERT_NO_FATAL_FAILURE(CancelSheet(sheet));

    ASSERT_TRUE(ClickOn(bar, bar.tabRect(0).center()));
    const Widget question = ExposedTop("mResetSettingsAlert", std::chrono::seconds(10));
    ASSERT_TRUE(question) << "the question came";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // placed by the window manager
    const QRect questionPlace = placeOf(question);
    ScreenPicture("screen-question-on-the-window.png");
    const Widget no = TitledButton(question, "Cancel");
    ASSERT_TRUE(no);
    ASSERT_TRUE(no.click());
    ASSERT_TRUE(WindowProbe::WaitFor([] { return !WindowProbe::ShownTop("mResetSettingsAlert"); }, std::chrono::seconds(10)));
    std::printf("question %d,%d %dx%d\n", questionPlace.x(), questionPlace.y(), questionPlace.width(),
                questionPlace.height());
    EXPECT_LE(std::abs(questionPlace.center().x() - settings.center().x()), 2) << "in the window's middle";
    EXPECT_LE(std::abs(questionPlace.center().y() - settings.center().y()), 30) << "in the window's middle";
    Picture(window, "window-after-the-question.png");
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}

// halvo-window ends, with the answer's meaning printed, however its last
// window is closed: the double-feed alert by Escape or by its close box
// (both answer as its Stop button), the maintenance panel over the
// scanner information over the settings window by their Close buttons and
// the window's close box, each within 5 s of the last step. A fresh home
// shows no mode question for --panel maintenance, which opens the advanced
// view. (The alert's close box hid it and the tool waited forever; the
// maintenance road left the process running with nothing on screen, and
// answers were bare numbers.)
TEST(WindowTool, HalvoWindowEndsWhenItsLastWindowIsClosed) {
    ASSERT_FALSE(Home().empty());
    enum class Way { Escape, CloseBox, Maintenance };
    struct Case {
        const char* name;
        Way way;
        std::vector<std::string> args;
        const char* printed;
    };
    const Case cases[] = {
        {"double-feed alert, Escape", Way::Escape, {"--alert", "double-feed"}, "Stop\n"},
        {"double-feed alert, close box", Way::CloseBox, {"--alert", "double-feed"}, "Stop\n"},
        {"maintenance panel", Way::Maintenance, {"--panel", "maintenance"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = (std::filesystem::temp_directory_path() / "halvo-window-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);  // a fresh home
        std::vector<std::string> args = {HALVO_WINDOW_TOOL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const pid_t child = StartChild(folder, args);
        ASSERT_GT(child, 0);
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        std::chrono::steady_clock::time_point last;
        if (c.way == Way::Maintenance) {
            // Each window closed goes before the next is closed.
            auto gone = [&](const char* title) {
                OtherProgramsWindow other;
                return QTest::qWaitFor([&] { return !other.find(title, std::chrono::seconds(0)); }, 5000);
            };
            EXPECT_TRUE(display.find("Maintenance", std::chrono::seconds(30)));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its first paint
            EXPECT_TRUE(display.click(60, 25, true));  // its Close
            EXPECT_TRUE(gone("Maintenance"));
            EXPECT_TRUE(display.find("Scanner Information", std::chrono::seconds(5)));
            EXPECT_TRUE(display.click(60, 25, true));  // its Close
            EXPECT_TRUE(gone("Scanner Information"));
            EXPECT_FALSE(display.find("Orvat Halvo TWAIN", std::chrono::seconds(0))) << "no mode question";
            EXPECT_TRUE(display.find("Scan Settings", std::chrono::seconds(5)));
            display.closeBox();
        } else {
            EXPECT_TRUE(display.find("Double Feed", std::chrono::seconds(30)));
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (c.way == Way::Escape) {
                EXPECT_TRUE(display.key(0xff1b));
            } else {
                display.closeBox();
            }
        }
        last = std::chrono::steady_clock::now();
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(5));
        EXPECT_LE(MillisecondsSince(last), 5500.0);
        EXPECT_EQ(run.status, 0) << "ended by itself within 5 s: " << run.out << run.err;
        EXPECT_EQ(run.out, c.printed) << run.err;
        std::filesystem::remove_all(folder, ignored);
    }
}

namespace {

// halvo-window run under openbox, driven from outside as its user drives
// it: one manager for the suite.
class ToolUnderAManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { manager = new WindowManager; }
    static void TearDownTestSuite() {
        delete manager;
        manager = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(manager && manager->running()) << "openbox and xdotool (scripts/setup.sh installs them)";
        ASSERT_FALSE(Home().empty());
        folder = (std::filesystem::temp_directory_path() / "halvo-window-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);  // a fresh home
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    pid_t Start(const std::vector<std::string>& options) {
        std::vector<std::string> args = {HALVO_WINDOW_TOOL};
        args.insert(args.end(), options.begin(), options.end());
        return StartChild(folder, args);
    }
    static WindowManager* manager;
    std::string folder;
};
WindowManager* ToolUnderAManager::manager = nullptr;

}  // namespace

// halvo-window has no scanner: Space on its focused Scan (simple view) or
// Scan (advanced view) is answered with the Device Not Found alert, which
// Return ends; then the window is usable again and ends by its close box
// or Escape. (The scan left the window shielded for good: no alert, no
// click, key or close box took, and only Ctrl-C ended the tool.)
TEST_F(ToolUnderAManager, HalvoWindowsScanEndsInTheDeviceNotFoundAlert) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool closeBox;  // else Escape
    };
    const Case cases[] = {{"simple view, close box", {}, true}, {"advanced view, Escape", {"--advanced"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = Start(c.args);
        ASSERT_GT(child, 0);
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        ASSERT_TRUE(display.find("Scan Settings", std::chrono::seconds(30)));
        const xcb_window_t window = display.window();
        EXPECT_TRUE(display.typeTo("space")) << "Space on the focused Scan";
        const bool alerted = display.find("Scan Settings", std::chrono::seconds(10), window);
        EXPECT_TRUE(alerted) << "the Device Not Found alert";
        if (alerted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first paint
            ScreenPicture(c.closeBox ? "screen-device-not-found-simple.png" : "screen-device-not-found-advanced.png");
            EXPECT_TRUE(display.typeTo("Return"));
            EXPECT_TRUE(display.gone(std::chrono::seconds(5))) << "Return ends the alert";
        }
        display.use(window);
        if (c.closeBox) {
            display.closeBox();
        } else {
            EXPECT_TRUE(display.typeTo("Escape"));
        }
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(10));
        EXPECT_EQ(run.status, 0) << "ended by its window within 10 s: " << run.out << run.err;
    }
}

// An alert of halvo-window's ends by its close box (the window manager's
// close request, sent from another client) and by Escape as by its
// cancel button, its only one in the roller exchange reminder; Return and
// keypad Enter answer the same button whatever has the focus (Tab moves
// it to the other button first): Cancel in the mode question, OK in the
// reminder. (The close box did nothing, Return answered whichever button
// had the focus, keypad Enter nothing.)
TEST_F(ToolUnderAManager, AlertsEndByCloseBoxAndAnswerTheKeys) {
    struct Case {
        const char* alert;
        const char* keys;  // none: the close box
        const char* printed;
    };
    const Case cases[] = {
        {"reset", nullptr, "Cancel\n"},        {"reset", "Escape", "Cancel\n"},
        {"reset", "Tab Return", "Cancel\n"},   {"reset", "Tab KP_Enter", "Cancel\n"},
        {"roller", nullptr, "OK\n"},           {"roller", "Escape", "OK\n"},
        {"roller", "Return", "OK\n"},          {"roller", "KP_Enter", "OK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alert) + ", " + (c.keys ? c.keys : "close box"));
        const pid_t child = Start({"--alert", c.alert});
        ASSERT_GT(child, 0);
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        EXPECT_TRUE(display.find("Orvat Halvo TWAIN", std::chrono::seconds(30)));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // placed and focused by the manager
        if (c.keys) {
            EXPECT_TRUE(display.typeTo(c.keys));
        } else {
            display.closeBox();
        }
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(10));
        EXPECT_EQ(run.status, 0) << "ended within 10 s: " << run.err;
        EXPECT_EQ(run.out, c.printed) << run.err;
    }
}
