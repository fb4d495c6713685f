// The settings window under a window manager, driven as its user drives
// it: real clicks and keys through the X server (xdotool), not Qt's test
// events, so that what lies over a control, which widget has the keyboard
// focus and which window the window manager lets take input all count.
// The second settings box takes clicks; Space right after the window shows
// presses the button the model focuses; a sheet over the window keeps its
// tabs from switching; halvo-window ends when its last window is closed.
#include "WindowScanFixture.h"
#include "TheDisplay.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWindow>

#include <QElapsedTimer>
#include <QTimer>

#include <future>

using namespace HalvoWindowTest;

namespace {

// A real click at the point of `widget` (its own coordinates).
bool ClickOn(QWidget* widget, QPoint at) {
    const QPoint global = widget->mapToGlobal(at);
    return ClickAt(global.x(), global.y());
}

// The scroll area showing the view of that outlet (its document).
QScrollArea* BoxOf(QWidget* window, const char* outlet) {
    QWidget* document = window->findChild<QWidget*>(outlet);
    for (QWidget* w = document; w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    }
    return nullptr;
}

// Whether the widget is wholly inside its scroll area's viewport.
bool WhollyShown(QWidget* widget, QScrollArea* area) {
    const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
    return area->viewport()->rect().contains(shown);
}

// The push button of that title in the window (one without a tag of its
// own has no name of its own).
QAbstractButton* TitledButton(QWidget* window, const QString& title) {
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (button->isVisible() && button->text() == title) return button;
    }
    return nullptr;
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
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    OtherProgramsWindow display;
    ASSERT_TRUE(display.connected());
    auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
    ASSERT_NE(tabs, nullptr);
    const int before = tabs->currentIndex();
    const QString settingsTitle = window->windowTitle();

    // Inside the question's modal run: the tab shown and the title, then
    // the checks from another client of the display, which ends with
    // Escape on the question.
    bool found = false;
    int tabBehind = -1;
    QString title;
    std::future<std::string> outside;
    QElapsedTimer sinceChecks;
    bool escapeMissed = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* alert = ShownTop("mResetSettingsAlert");
        if (!alert || !alert->windowHandle() || !alert->windowHandle()->isExposed()) return;
        if (!found) {
            found = true;
            tabBehind = tabs->currentIndex();
            title = alert->windowTitle();
            const auto question = static_cast<xcb_window_t>(alert->winId());
            const auto settings = static_cast<xcb_window_t>(window->winId());
            outside = std::async(std::launch::async, [question, settings] {
                OtherProgramsWindow user;
                std::string failures;
                if (user.transientFor(question) != settings) failures += "not transient for the settings window; ";
                user.use(settings);
                if (!user.click(8, 8)) failures += "no click; ";
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                if (!user.above(question, settings)) failures += "not above the settings window after a click on it; ";
                // The user comes back to the question (a click on its
                // margin) and presses Escape.
                user.use(question);
                if (!user.click(4, 4)) failures += "no click on the question; ";
                for (int i = 0; i < 100 && !user.focused(question); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                if (!user.focused(question)) failures += "the question took no focus; ";
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the toolkit hears of it
                // The key as the user's keyboard gives it, to the window
                // with the focus.
                if (std::system("xdotool key Escape") != 0) failures += "no Escape key; ";
                return failures;
            });
            return;
        }
        // Escape that did nothing: the question is closed so the test ends.
        if (outside.valid() && outside.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            if (!sinceChecks.isValid()) sinceChecks.start();
            if (sinceChecks.elapsed() > 5000) {
                escapeMissed = true;
                for (QAbstractButton* button : alert->findChildren<QAbstractButton*>()) {
                    if (button->text() == "Cancel") button->click();
                }
            }
        }
    });
    watch.start(50);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1 - before).center());
    watch.stop();
    ASSERT_TRUE(found) << "the mode-switch question came up";
    EXPECT_EQ(tabBehind, before) << "the view the user had stays behind the question";
    EXPECT_EQ(title, settingsTitle);
    ASSERT_TRUE(outside.valid());
    EXPECT_EQ(outside.get(), "");
    EXPECT_FALSE(escapeMissed) << "Escape on the question closes it";
    EXPECT_EQ(tabs->currentIndex(), before) << "Escape chose Cancel: no switch";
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
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    QScrollArea* box = BoxOf(window, "mAdvImageSettingView");
    ASSERT_NE(box, nullptr);
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the box has more than it shows";
    std::vector<QCheckBox*> ticked;
    int arrows = 0;
    for (;;) {
        for (QCheckBox* check : box->widget()->findChildren<QCheckBox*>()) {
            if (!check->isVisible() || !check->isEnabled() || !WhollyShown(check, box)) continue;
            if (std::find(ticked.begin(), ticked.end(), check) != ticked.end()) continue;
            SCOPED_TRACE(check->text().toStdString());
            const bool before = check->isChecked();
            ASSERT_TRUE(ClickOn(check, QPoint(std::min(10, check->width() / 2), check->height() / 2)));
            EXPECT_TRUE(QTest::qWaitFor([&] { return check->isChecked() != before; }, 2000)) << "the click ticked it";
            ticked.push_back(check);
            QTest::qWait(200);  // the box scrolls the focused check box into view 0.1 s after the focus moves
        }
        if (bar->value() >= bar->maximum() || arrows > 40) break;
        // The lower arrow, at the bar's foot; the document's end may come a
        // step before Qt's maximum (the box's frame).
        const int value = bar->value();
        ASSERT_TRUE(ClickOn(bar, QPoint(bar->width() / 2, bar->height() - bar->width() / 2)));
        if (!QTest::qWaitFor([&] { return bar->value() > value; }, 1000)) break;
        ++arrows;
    }
    EXPECT_GE(arrows, 2) << "the arrow scrolled the box";
    EXPECT_GE(bar->value(), bar->maximum() - bar->singleStep()) << "down to its end";
    int boxes = 0;
    for (QCheckBox* check : box->widget()->findChildren<QCheckBox*>()) boxes += check->isVisible() && check->isEnabled();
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
            // The view the last session ended in is the one the next opens in.
            QWidget* window = EnableWindow();
            ASSERT_NE(window, nullptr);
            SwitchToAdvanced(window);
            window->windowHandle()->close();
            ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
            ASSERT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
        }
        QWidget* window = EnableWindow(c.enable);
        ASSERT_NE(window, nullptr);
        const char* focused = c.enable == MSG_ENABLEDSUIONLY ? "tag-3" : c.advanced ? "tag-600" : "tag-610";
        auto* button = qobject_cast<QAbstractButton*>(Shown(window, focused));
        ASSERT_NE(button, nullptr);
        bool clicked = false;
        QObject context;
        QObject::connect(button, &QAbstractButton::clicked, &context, [&] { clicked = true; });
        // The keyboard is the window's: a window manager that holds back the
        // focus from a new window of a program the user last used long ago
        // (its time of last input is older than the manager) is asked, as a
        // task bar asks it.
        const std::string id = std::to_string(window->winId());
        OtherProgramsWindow display;
        if (!QTest::qWaitFor([&] { return display.focused(static_cast<xcb_window_t>(window->winId())); }, 2000)) {
            ASSERT_EQ(std::system(("xdotool windowactivate --sync " + id).c_str()), 0);
        }
        ASSERT_TRUE(display.focused(static_cast<xcb_window_t>(window->winId())));
        // The toolkit has heard of it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }, 5000));
        EXPECT_EQ(QApplication::focusWidget(), button);
        ASSERT_TRUE(PressKey("space"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return clicked; }, 5000)) << "Space pressed " << focused;
        const std::optional<TW_UINT16> heard = NextSessionCallback(20s);
        EXPECT_EQ(heard, std::optional<TW_UINT16>(c.heard));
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
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
    ASSERT_NE(tabs, nullptr);
    const QPoint simpleTab = tabs->tabBar()->tabRect(0).center();

    // The double-feed detection sheet, as the user opens it: the method
    // pop-up's last item, once double feeds are detected.
    auto* detect = qobject_cast<QAbstractButton*>(Shown(window, "tag-411"));
    ASSERT_NE(detect, nullptr);
    if (!detect->isChecked()) QTest::mouseClick(detect, Qt::LeftButton, {}, QPoint(8, detect->height() / 2));
    auto* method = qobject_cast<QComboBox*>(Shown(window, "tag-412"));
    ASSERT_NE(method, nullptr);
    ASSERT_TRUE(method->isEnabled());
    QTimer::singleShot(0, [method] { emit method->activated(method->count() - 1); });
    QWidget* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownTop("mDetectDoubleFeedSettingPanel")) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 5000));
    QTest::qWait(300);  // the window manager has placed it
    int asked = 0;
    QTimer cancel;
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        QWidget* question = ShownTop("mResetSettingsAlert");
        if (QAbstractButton* no = question ? TitledButton(question, "Cancel") : nullptr) {
            ++asked;
            no->click();
        }
    });
    cancel.start(50);
    ASSERT_TRUE(ClickOn(tabs->tabBar(), simpleTab));
    QTest::qWait(500);  // what a click that came through would have done by now
    cancel.stop();
    EXPECT_EQ(tabs->currentIndex(), 1) << "the view stays under the sheet";
    EXPECT_EQ(asked, 0) << "nothing is asked while the sheet is up";
    QAbstractButton* sheetCancel = TitledButton(sheet, "Cancel");
    ASSERT_NE(sheetCancel, nullptr);
    sheetCancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ShownTop("mDetectDoubleFeedSettingPanel"); }, 5000));

    // The question, answered with a click on its Cancel.
    QWidget* question = nullptr;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* shown = ShownTop("mResetSettingsAlert");
        if (!shown || question || !shown->windowHandle() || !shown->windowHandle()->isExposed()) return;
        question = shown;
        EXPECT_EQ(tabs->currentIndex(), 1) << "the view stays behind the question";
        QWidget* no = TitledButton(shown, "Cancel");
        QTest::qWait(300);  // placed by the window manager
        EXPECT_TRUE(no && ClickOn(no, no->rect().center()));
    });
    watch.start(50);
    QTest::qWait(300);
    ASSERT_TRUE(ClickOn(tabs->tabBar(), simpleTab));
    ASSERT_TRUE(QTest::qWaitFor([&] { return question && !question->isVisible(); }, 10000)) << "the question came and went";
    watch.stop();
    QTest::qWait(200);
    EXPECT_EQ(tabs->currentIndex(), 1) << "Cancel keeps the advanced view";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
}

// The drawn scan button shows the keyboard's focus, in either view: the
// bundle has no picture of a focused button, so a ring is drawn over its
// face while it has the focus (the window key) and not once the focus has
// gone to another control. (The ring was drawn outside the button, where
// nothing shows.)
TEST_F(WindowUnderAManager, TheFocusedScanButtonShowsItsFocus) {
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    for (const char* view : {"simple", "advanced"}) {
        SCOPED_TRACE(view);
        if (std::string(view) == "advanced") SwitchToAdvanced(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
        QWidget* scan = Shown(window, std::string(view) == "simple" ? "tag-610" : "tag-600");
        QWidget* other = Shown(window, "tag-100");  // the colour pop-up
        ASSERT_TRUE(scan && other);
        // The button with the focus, then without it, until the ring shows:
        // the model takes the window for the key one once the window
        // manager's activation has reached it, which a loaded machine
        // delays, and the window manager may hand the activation elsewhere
        // meanwhile (the mode question's end): it is asked for again, the
        // second time as a task bar asks the manager (one that holds back
        // the focus from a program whose last input is old, as a loaded
        // machine makes it, ignores the program's own request). A null
        // picture when the focus did not come.
        const std::string id = std::to_string(window->winId());
        std::string missed;  // why the last try came to nothing
        const auto grabWithFocusOn = [&](QWidget* focus) {
            if (!window->isActiveWindow()) {
                window->activateWindow();
                if (!QTest::qWaitForWindowActive(window, 2000)) {
                    if (std::system(("xdotool windowactivate --sync " + id + " >/dev/null 2>&1").c_str()) != 0 ||
                        !QTest::qWaitForWindowActive(window, 5000)) {
                        const QWidget* active = QApplication::activeWindow();
                        missed = std::string("the window not active (") +
                                 (active ? active->objectName().toStdString() + " is" : std::string("none is")) + ")";
                        return QImage();
                    }
                }
            }
            focus->setFocus(Qt::TabFocusReason);
            if (QTest::qWaitFor([&] { return focus->hasFocus(); }, 2000)) return scan->grab().toImage();
            const QWidget* has = QApplication::focusWidget();
            const QWidget* modal = QApplication::activeModalWidget();
            missed = focus->objectName().toStdString() + " never took the focus (" +
                     (has ? has->objectName().toStdString() : std::string("none")) + " has it; modal: " +
                     (modal ? modal->objectName().toStdString() + " " + modal->windowTitle().toStdString() : std::string("none")) + ")";
            return QImage();
        };
        QImage focused, plain;
        int ring = 0, inner = 0;
        const bool shown = QTest::qWaitFor(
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
            30000);
        if (focused.isNull() || plain.isNull())
            QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromStdString((kPictures / "focus-missed.png").string()));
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
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, 5000));
    auto* tabs = window->findChild<QTabWidget*>("mSettingModeTab");
    ASSERT_NE(tabs, nullptr);
    // Where the window manager put them, as the user sees them.
    const auto placeOf = [](QWidget* top) {
        OtherProgramsWindow user;
        user.use(static_cast<xcb_window_t>(top->winId()));
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(user.placeOnScreen(x, y, width, height));
        return QRect(x, y, width, height);
    };
    const QRect settings = placeOf(window);

    auto* detect = qobject_cast<QAbstractButton*>(Shown(window, "tag-411"));
    ASSERT_NE(detect, nullptr);
    if (!detect->isChecked()) QTest::mouseClick(detect, Qt::LeftButton, {}, QPoint(8, detect->height() / 2));
    auto* method = qobject_cast<QComboBox*>(Shown(window, "tag-412"));
    ASSERT_NE(method, nullptr);
    QTimer::singleShot(0, [method] { emit method->activated(method->count() - 1); });
    QWidget* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = ShownTop("mDetectDoubleFeedSettingPanel")) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, 5000));
    QTest::qWait(300);  // placed by the window manager
    const QRect sheetPlace = placeOf(sheet);
    ScreenPicture("screen-sheet-on-the-window.png");
    std::printf("settings window %d,%d %dx%d; sheet %d,%d %dx%d\n", settings.x(), settings.y(), settings.width(),
                settings.height(), sheetPlace.x(), sheetPlace.y(), sheetPlace.width(), sheetPlace.height());
    EXPECT_LE(std::abs(sheetPlace.center().x() - settings.center().x()), 2) << "centred across the window";
    // Its own title bar (the window manager's, as tall as the settings
    // window's at most) lies between the two contents' tops.
    EXPECT_GE(sheetPlace.top(), settings.top());
    EXPECT_LE(sheetPlace.top(), settings.top() + 2 * (settings.top() - window->frameGeometry().top()) + 30);
    QAbstractButton* sheetCancel = TitledButton(sheet, "Cancel");
    ASSERT_NE(sheetCancel, nullptr);
    sheetCancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ShownTop("mDetectDoubleFeedSettingPanel"); }, 5000));

    QRect questionPlace;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* shown = ShownTop("mResetSettingsAlert");
        if (!shown || !questionPlace.isNull() || !shown->windowHandle() || !shown->windowHandle()->isExposed()) return;
        QTest::qWait(300);  // placed by the window manager
        questionPlace = placeOf(shown);
        ScreenPicture("screen-question-on-the-window.png");
        if (QAbstractButton* no = TitledButton(shown, "Cancel")) no->click();
    });
    watch.start(50);
    ASSERT_TRUE(ClickOn(tabs->tabBar(), tabs->tabBar()->tabRect(0).center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questionPlace.isNull() && !ShownTop("mResetSettingsAlert"); }, 10000));
    watch.stop();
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
