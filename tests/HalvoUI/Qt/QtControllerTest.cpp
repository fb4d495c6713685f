// The settings window's controller shown with Qt on the test's X server:
// pictures of the window for people to look at, the progress window's
// Cancel, a shield taking a click, both directions between the platform's
// run loop and Qt's, the alert presenter and the maker; the alerts' icon,
// the double-feed alert's picture, the favourites panel, the palettes, the
// double-feed sheet and the maintenance panel over the information panel.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "../Controller/ControllerFixtures.h"
#include "DataSourceFixtures.h"
#include "ShownControls.h"
#include "support/Pictures.h"
#include "Halvo/Core/Base/CapHelpers.h"
#include "Platform/Bitmap.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/QZCapIds.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtController.h"
#include "Halvo/UI/Qt/SampleSheet.h"

using namespace HalvoUI;
using HalvoUI::QtUI::QtQZUIController;
using Kez::Platform::Clock;
using Kez::Platform::RunLoop;
using Kez::Platform::RunLoopMode;

namespace {

// The processor time the calling thread has used, in seconds.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class QtControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Environment::shared().reset();
        Application::shared().reset();
        ASSERT_TRUE(QtUI::EnsureQt());
    }
    void TearDown() override {
        controller.reset();
        Application::shared().reset();
        QApplication::processEvents();
        Environment::shared().reset();
    }
    // The window over no parameters, or over the data source's
    // capabilities (the pop-ups' items, the values the window shows).
    void make(bool normalRun, LayoutDirection direction = LayoutDirection::LeftToRight, bool sourceParameters = false) {
        Environment::shared().setLayoutDirection(direction);
        ASSERT_TRUE(UITest::WindowBundle().bundle);
        controller = std::make_unique<QtQZUIController>(UITest::WindowBundle().bundle);
        ASSERT_TRUE(controller->nibLoaded());
        controller->setCallTrace(&calls);
        auto params = Kez::Platform::Dictionary::make();
        if (sourceParameters) {
            // The parameters point into the source's capabilities: it lives
            // as long as the window.
            HalvoTest::EnsureSourceBundle();  // its paper list
            source = std::make_unique<COrvaQZDS>();
            ASSERT_TRUE(source->SetupCapabilities());
            source->SetupUserInterfaceParameters(params);
        }
        controller->setupMainUIWithParam(params, normalRun);
    }
    QWidget* top(const std::shared_ptr<FWindow>& window) { return controller->widgetsFor(window.get())->widget(); }
    QWidget* widget(const std::shared_ptr<FWindow>& window, const View* view) {
        return controller->widgetsFor(window.get())->widgetFor(view);
    }
    // Writes a picture for people; its path goes to the test's output.
    void picture(QWidget* w, const std::string& name) {
        const std::string path = KezTest::PicturePath("ui-window-" + name + ".png");
        ASSERT_TRUE(QtUI::GrabToFile(w, path)) << path;
        std::printf("picture: %s\n", path.c_str());
    }
    // A real click at the middle of `target` through Qt's event delivery
    // from the window: whatever widget lies there takes it.
    QWidget* clickAt(QWidget* window, QWidget* target) {
        const QPoint point = target->mapTo(window, target->rect().center());
        QWidget* hit = window->childAt(point);
        if (!hit) hit = window;
        const QPoint local = hit->mapFrom(window, point);
        const QPointF global = hit->mapToGlobal(QPointF(local));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(local), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(hit, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(local), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(hit, &release);
        return hit;
    }
    int called(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }

    std::unique_ptr<COrvaQZDS> source;  // declared first: it outlives the controller
    std::unique_ptr<QtQZUIController> controller;
    std::vector<std::string> calls;
    UITest::WindowBundleFolder& bundle = UITest::WindowBundle();
    HalvoTest::TempHome home;
};

TEST_F(QtControllerTest, PicturesOfTheWindow) {
    struct Case {
        const char* name;
        bool normalRun;
        LayoutDirection direction;
        int mode;
    };
    const Case cases[] = {
        {"simple", true, LayoutDirection::LeftToRight, 0},
        {"advanced", true, LayoutDirection::LeftToRight, 1},
        {"right-to-left", true, LayoutDirection::RightToLeft, 1},
        {"right-to-left-simple", true, LayoutDirection::RightToLeft, 0},
        {"setup-sequence", false, LayoutDirection::LeftToRight, -1},
        {"right-to-left-setup-sequence", false, LayoutDirection::RightToLeft, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        make(c.normalRun, c.direction, true);
        if (c.mode >= 0) {
            HalvoUI::Application::shared().queueModalAnswer(1);  // the reset question
            controller->o.mSettingModeTab->selectIndex(c.mode);
        }
        controller->showMainWindow();
        QWidget* window = top(controller->o.mWindow);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->objectName(), "mWindow");
        // Widgets named by outlet or tag.
        EXPECT_TRUE(window->findChild<QWidget*>("mSettingModeTab"));
        EXPECT_TRUE(window->findChild<QWidget*>("tag-706"));
        picture(window, c.name);
        // Captioned and uncut in either direction: right to left, Reset
        // stays in the window once the preview column is closed.
        UITest::ExpectCaptionedAndUncut(window);
        if (!c.normalRun) {
            // The setup sequence's tab view shows the advanced view without tabs.
            QWidget* advanced = widget(controller->o.mWindow, controller->o.mAdvanceModeView.get());
            ASSERT_TRUE(advanced);
            EXPECT_TRUE(advanced->isVisible());
            EXPECT_EQ(qobject_cast<QAbstractButton*>(window->findChild<QWidget*>("tag-2"))->text(), "Cancel");
        }
        controller->hideMainWindow();
        EXPECT_FALSE(window->isVisible());
    }
    // The focus ring view the scrollable view made after the widgets existed
    // has a widget too, around the scroll view's.
    auto ring = std::dynamic_pointer_cast<XJScrollableView>(controller->o.mAdvImageSettingView)->focusRingView();
    ASSERT_TRUE(ring);
    QWidget* ringWidget = widget(controller->o.mWindow, ring.get());
    ASSERT_TRUE(ringWidget);
    EXPECT_EQ(widget(controller->o.mWindow, ring->subviews().front().get())->parentWidget(), ringWidget);
}

// Every button's title is whole in every title it takes, left to right and
// right to left: the scan buttons with the prescan off and on and with a
// prescanned page (Scan, Prescan First Sheet, Continue Scan), in the simple
// and the advanced view and in a setup sequence, with the buttons of the
// window's foot. (The advanced view's scan button read "Prescan First
// Shee": its picture beside the title takes a square of its height.)
TEST_F(QtControllerTest, EveryButtonTitleIsWholeInEveryState) {
    // The prescan question of the simple view's automatic colour: OK.
    QTimer ok;
    QObject::connect(&ok, &QTimer::timeout, [] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == "OK") return b->click();
            }
        }
    });
    ok.start(50);
    struct Case {
        const char* name;
        bool normalRun;
        int mode;
    };
    const Case cases[] = {{"simple", true, 0}, {"advanced", true, 1}, {"setup sequence", false, -1}};
    for (const LayoutDirection direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (direction == LayoutDirection::RightToLeft ? ", right to left" : ""));
            controller.reset();
            make(c.normalRun, direction, true);
            if (c.mode >= 0) {
                HalvoUI::Application::shared().queueModalAnswer(1);  // the reset question
                controller->o.mSettingModeTab->selectIndex(c.mode);
            }
            controller->showMainWindow();
            QWidget* window = top(controller->o.mWindow);
            View* view = c.mode == 0 ? controller->o.mSimpleModeView.get() : controller->o.mAdvanceModeView.get();
            auto* prescan = qobject_cast<QAbstractButton*>(widget(controller->o.mWindow, view->viewWithTag(430).get()));
            ASSERT_NE(prescan, nullptr);
            {
                SCOPED_TRACE("prescan off");
                UITest::ExpectButtonTitlesWhole(window);
            }
            // On its box, at its leading end.
            QTest::mouseClick(prescan, Qt::LeftButton, {},
                              QPoint(prescan->isRightToLeft() ? prescan->width() - 8 : 8, prescan->height() / 2));
            ASSERT_TRUE(QTest::qWaitFor([&] { return prescan->isChecked(); }, 5000));
            {
                SCOPED_TRACE("prescan on");
                UITest::ExpectButtonTitlesWhole(window);
            }
            // A prescanned page, as the prescan hands it over.
            std::unique_ptr<Kez::Platform::Bitmap> page = Kez::Platform::Bitmap::make(85, 110, 8, 1, false);
            ASSERT_TRUE(page);
            for (int y = 0; y < 110; ++y) std::memset(page->row(y), 0xf0, 85);
            page->setResolution(10, 10);
            const std::optional<Kez::Platform::Bytes> tiff = page->tiffRepresentation();
            ASSERT_TRUE(tiff);
            controller->setScanImage(Kez::Platform::Value(*tiff),
                                     Kez::Platform::Array::make({Kez::Platform::Value(10), Kez::Platform::Value(false)}));
            controller->syncPrescanUI();
            QApplication::processEvents();
            if (c.mode == 1) {
                EXPECT_EQ(qobject_cast<QAbstractButton*>(window->findChild<QWidget*>("tag-600"))->text(), "Continue Scan");
            }
            {
                SCOPED_TRACE("a prescanned page");
                UITest::ExpectButtonTitlesWhole(window);
            }
            controller->hideMainWindow();
        }
    }
}

TEST_F(QtControllerTest, TheProgressWindowsCancelMakesIdleProgressAnswerYes) {
    make(true);
    controller->showProgressWindow();
    QWidget* progress = top(controller->o.mProgressWindow);
    picture(progress, "progress");
    EXPECT_FALSE(controller->idleProgress());
    auto* cancel = qobject_cast<QAbstractButton*>(progress->findChild<QWidget*>("tag-2"));
    ASSERT_TRUE(cancel);
    EXPECT_EQ(clickAt(progress, cancel), cancel);
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(controller->idleProgress());
    controller->hideProgressWindow();
    EXPECT_FALSE(progress->isVisible());
    controller->showProgressWindow();
    EXPECT_TRUE(cancel->isEnabled());  // the next batch starts without the request
    EXPECT_FALSE(controller->idleProgress());
    controller->hideProgressWindow();
}

TEST_F(QtControllerTest, AShieldTakesTheClickMeantForTheScanButton) {
    make(true);
    HalvoUI::Application::shared().queueModalAnswer(1);  // the reset question
    controller->o.mSettingModeTab->selectIndex(1);
    controller->showMainWindow();
    QWidget* window = top(controller->o.mWindow);
    QtUI::GrabToFile(window, KezTest::PicturePath("ui-window-before-shield.png"));
    QWidget* scan = window->findChild<QWidget*>("tag-600");
    ASSERT_TRUE(scan);
    ASSERT_TRUE(scan->isVisible());

    controller->setShield(true);
    EXPECT_EQ(clickAt(window, scan), controller->widgetsFor(controller->o.mWindow.get())->shieldWidget());
    EXPECT_EQ(called("performScan:"), 0);

    controller->setShield(false);
    EXPECT_FALSE(controller->widgetsFor(controller->o.mWindow.get())->shieldWidget()->isVisible());
    EXPECT_EQ(clickAt(window, scan), scan);
    EXPECT_EQ(called("performScan:"), 1);
}

TEST_F(QtControllerTest, QtEventsAreHandledWhileThePlatformLoopWaits) {
    bool handled = false;
    QTimer::singleShot(30, [&] { handled = true; });
    QElapsedTimer elapsed;
    elapsed.start();
    const double busyBefore = threadSeconds();
    RunLoop::main().runFor(Clock::seconds(0.3), RunLoopMode::Default);
    const double busy = threadSeconds() - busyBefore;
    EXPECT_TRUE(handled);
    EXPECT_GE(elapsed.elapsed(), 290);  // the loop still waited its time out
    // It waited, for Qt's events and its own wake-ups, rather than asking
    // for them again and again: a wait that spins takes most of the time it
    // waits, even beside other busy programs.
    EXPECT_LT(busy, 0.05);
}

TEST_F(QtControllerTest, PlatformTimersFireInsideQtsLoopInTheModeOfTheMoment) {
    int plain = 0, modal = 0;
    RunLoop::main().schedule(Clock::seconds(0.05), {}, Kez::Platform::modes(RunLoopMode::Default),
                             [&](Kez::Platform::Timer&) { ++plain; });
    RunLoop::main().schedule(Clock::seconds(0.05), {}, Kez::Platform::modes(RunLoopMode::ModalPanel),
                             [&](Kez::Platform::Timer&) { ++modal; });
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(modal, 0);  // no modal run: the modal-panel timer waits
    {
        Kez::Platform::ModalScope scope;
        QEventLoop modalLoop;
        QTimer::singleShot(300, &modalLoop, &QEventLoop::quit);
        modalLoop.exec();
    }
    EXPECT_EQ(modal, 1);
}

TEST_F(QtControllerTest, AnAlertAbortedByAModalTimerAnswersAborted) {
    QtUI::QtAlertPresenter presenter;
    RunLoop::main().schedule(Clock::seconds(0.2), {}, Kez::Platform::modes(RunLoopMode::ModalPanel),
                             [](Kez::Platform::Timer&) { Kez::Platform::abortModal(); });
    Kez::Platform::Alert alert;
    alert.message = "The paper jammed.";
    alert.buttons = {"OK", "Cancel"};
    EXPECT_EQ(presenter.present(alert).button, Kez::Platform::AlertAnswer::kAborted);
    EXPECT_FALSE(Kez::Platform::isModalRunning());
}

// A one-button alert over a window with a long title (a jam's alert over
// the settings window, which it is titled like) is wide enough for the
// window manager to write its title whole, with its title bar's buttons
// beside it. (It was the width of its short message, and its title read
// "Scan Se...".)
TEST_F(QtControllerTest, AnAlertIsWideEnoughForItsTitle) {
    make(true);
    controller->o.mWindow->setTitle("Scan Settings: Halvo Sample Scanner SIM 0");
    controller->showMainWindow();
    QWidget& owner = *top(controller->o.mWindow);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
    int width = 0, needed = 0;
    QString title;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            title = box->windowTitle();
            width = box->width();
            QFont bold = box->font();
            bold.setBold(true);
            needed = QFontMetrics(bold).horizontalAdvance(title);
            box->buttons().front()->click();
        }
    });
    look.start(50);
    QtUI::QtAlertPresenter presenter;
    Kez::Platform::Alert alert;
    alert.message = "Paper jam.";
    alert.buttons = {"OK"};
    EXPECT_EQ(presenter.present(alert).button, Kez::Platform::AlertAnswer::kFirstButton);
    EXPECT_EQ(title, owner.windowTitle()) << "titled like the window it belongs to";
    EXPECT_GT(width, needed + 60) << "room for the title and the title bar's buttons";
}

using QtUI::SampleSheetScanner;

// Runs `check` once `ready` holds (looked at every 50 ms while the modal
// run is up), or after 5 s; then ends the run with `code`.
void WhenReady(const void* owner, std::function<bool()> ready, std::function<void()> check, int code) {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    RunLoop::main().schedule(Clock::seconds(0.05), Clock::seconds(0.05), Kez::Platform::modes(RunLoopMode::ModalPanel),
                             [=](Kez::Platform::Timer& timer) {
                                 QApplication::processEvents();
                                 if (!ready() && started->elapsed() < 5000) return;
                                 timer.invalidate();
                                 check();
                                 Application::shared().stopModalWithCode(code);
                             });
    (void)owner;
}

QColor PixelOf(const QPixmap& pixmap, int x, int y) { return pixmap.toImage().pixelColor(x, y); }

TEST_F(QtControllerTest, TheResetAlertShowsTheCautionIconWithTheBadge) {
    make(true);
    QPixmap icon;
    WhenReady(
        this, [] { return true; },
        [&] {
            QWidget* alert = top(controller->o.mResetSettingsAlert);
            picture(alert, "reset-alert");
            auto* label = qobject_cast<QLabel*>(alert->findChild<QWidget*>("tag-1000"));
            ASSERT_TRUE(label);
            icon = label->pixmap();
        },
        0);
    EXPECT_EQ(controller->runModalResetSettingsAlert(), 0);
    ASSERT_FALSE(icon.isNull());
    ASSERT_EQ(icon.size(), QSize(64, 64));
    // The caution sign's yellow left of the badge, the application's blue
    // in the lower-right quarter, nothing in the top corners.
    const QColor sign = PixelOf(icon, 18, 52), badge = PixelOf(icon, 40, 58), corner = PixelOf(icon, 2, 2);
    EXPECT_GT(sign.red(), 200);
    EXPECT_GT(sign.green(), 150);
    EXPECT_LT(sign.blue(), 80);
    EXPECT_GT(badge.blue(), 120);
    EXPECT_LT(badge.red(), 120);
    EXPECT_EQ(corner.alpha(), 0);
}

TEST_F(QtControllerTest, TheDoubleFeedAlertShowsTheSheetAndATimersAbortEndsIt) {
    make(true);
    controller->setScanner(std::make_shared<SampleSheetScanner>());
    QPixmap shown;
    WhenReady(
        this, [&] { return controller->doubleFeedPicture() != nullptr; },
        [&] {
            QWidget* alert = top(controller->o.mDoubleFeedErrorAlert);
            picture(alert, "double-feed-alert");
            auto* label = qobject_cast<QLabel*>(alert->findChild<QWidget*>("tag-2000"));
            ASSERT_TRUE(label);
            shown = label->pixmap();
            EXPECT_FALSE(widget(controller->o.mDoubleFeedErrorAlert, controller->o.mDoubleFeedImageProgress.get())->isVisible());
        },
        3);
    EXPECT_EQ(controller->runModalContinueModeAlert(true, "A double feed was detected: the sheet is shown."), 3);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size(), QSize(SampleSheetScanner::kWidth, SampleSheetScanner::kHeight));
    EXPECT_EQ(PixelOf(shown, 2, 2).red(), SampleSheetScanner::kBacking);
    EXPECT_EQ(PixelOf(shown, SampleSheetScanner::kWidth / 2, SampleSheetScanner::kHeight - 20).red(),
              SampleSheetScanner::kPaper);
    // Afterwards the picture is gone.
    EXPECT_FALSE(controller->doubleFeedPicture());
    auto* label = qobject_cast<QLabel*>(top(controller->o.mDoubleFeedErrorAlert)->findChild<QWidget*>("tag-2000"));
    EXPECT_TRUE(label->pixmap().isNull());

    // The panel-key timer's abort ends it with -1001, the worker waited for.
    RunLoop::main().schedule(Clock::seconds(0.2), {}, Kez::Platform::modes(RunLoopMode::ModalPanel),
                             [](Kez::Platform::Timer&) { Kez::Platform::abortModal(); });
    EXPECT_EQ(controller->runModalContinueModeAlert(true, "A double feed was detected."), -1001);
    EXPECT_FALSE(controller->doubleFeedPicture());
    EXPECT_FALSE(Kez::Platform::isModalRunning());
}

// Every widget of a window's content view where the model's frame puts it,
// measured from the content's top: the top cut off a window that shrank
// (a palette or sheet losing a removed group) would move them all.
void ExpectPlacedAsDescribed(QtUI::WindowWidgets& widgets, FWindow& window) {
    const double height = window.contentView()->frame().height;
    EXPECT_EQ(widgets.widget()->height(), static_cast<int>(height));
    for (const auto& child : window.contentView()->subviews()) {
        QWidget* w = widgets.widgetFor(child.get());
        ASSERT_TRUE(w);
        const Rect f = child->frame();
        EXPECT_EQ(w->geometry(), QRect(static_cast<int>(f.x), static_cast<int>(height - f.y - f.height),
                                       static_cast<int>(f.width), static_cast<int>(f.height)))
            << child->tag() << " " << child->className();
    }
}

TEST_F(QtControllerTest, PicturesOfThePalettesTheDoubleFeedSheetAndTheMaintenancePanel) {
    Environment::shared().setLayoutDirection(LayoutDirection::LeftToRight);
    controller = std::make_unique<QtQZUIController>(UITest::WindowBundle().bundle);
    ASSERT_TRUE(controller->nibLoaded());
    controller->setScanner(std::make_shared<SampleSheetScanner>());
    COrvaQZDS source;
    ASSERT_TRUE(source.SetupCapabilities());
    auto params = Kez::Platform::Dictionary::make();
    source.SetupUserInterfaceParameters(params);
    controller->setupMainUIWithParam(params, true);
    HalvoUI::Application::shared().queueModalAnswer(1);  // the reset question
    controller->o.mSettingModeTab->selectIndex(1);
    controller->showMainWindow();
    QtQZUIController::Outlets& o = controller->o;

    // The palettes, each shorter by the groups it lost.
    for (const auto& [palette, name] : {std::pair{o.mImagePalette, "image-palette"}, {o.mPreferencePalette, "preference-palette"}}) {
        SCOPED_TRACE(name);
        palette->makeKeyAndOrderFront();
        QtUI::WindowWidgets* widgets = controller->widgetsFor(palette.get());
        ASSERT_TRUE(widgets);
        ExpectPlacedAsDescribed(*widgets, *palette);
        picture(widgets->widget(), name);
        palette->orderOut();
    }
    EXPECT_FALSE(top(o.mPreferencePalette)->findChild<QWidget*>("tag-401") &&
                 top(o.mPreferencePalette)->findChild<QWidget*>("tag-401")->isVisible());

    // The double-feed sheet from the method popup's last item.
    View* advanced = o.mAdvanceModeView.get();
    SetMenuItemIntValue(advanced, 412, 5);
    controller->changeDoubleFeedControls(advanced->viewWithTag(412).get());
    ASSERT_EQ(HalvoUI::Application::shared().attachedSheet(o.mWindow), o.mDetectDoubleFeedSettingPanel);
    QWidget* sheet = top(o.mDetectDoubleFeedSettingPanel);
    ExpectPlacedAsDescribed(*controller->widgetsFor(o.mDetectDoubleFeedSettingPanel.get()), *o.mDetectDoubleFeedSettingPanel);
    auto* caption = qobject_cast<QLabel*>(sheet->findChild<QWidget*>("tag-1002"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "(0 to 2999 mm)");
    picture(sheet, "double-feed-sheet");
    HalvoUI::Application::shared().endSheet(o.mDetectDoubleFeedSettingPanel, 0);
    o.mDetectDoubleFeedSettingPanel->orderOut();

    // The maintenance panel over the information panel over the shielded window.
    controller->showScannerInformationPanel(nullptr);
    controller->showMaintenancePanel(nullptr);
    QWidget* window = top(o.mWindow);
    QWidget* info = top(o.mInfoPanel);
    QWidget* maintenance = top(o.mMaintenancePanel);
    EXPECT_TRUE(controller->widgetsFor(o.mWindow.get())->shieldWidget()->isVisible());
    EXPECT_TRUE(controller->widgetsFor(o.mInfoPanel.get())->shieldWidget()->isVisible());
    EXPECT_EQ(qobject_cast<QLabel*>(info->findChild<QWidget*>("tag-450"))->text(), "Halvo Sample");
    EXPECT_EQ(qobject_cast<QLabel*>(maintenance->findChild<QWidget*>("tag-460"))->text(), "48210");
    const std::string path = KezTest::PicturePath("ui-window-maintenance-over-information.png");
    ASSERT_TRUE(QtUI::GrabStackToFile({window, info, maintenance}, path)) << path;
    std::printf("picture: %s\n", path.c_str());
    // Closing both lifts the shields.
    o.mMaintenancePanel->close();
    o.mInfoPanel->close();
    EXPECT_FALSE(controller->widgetsFor(o.mWindow.get())->shieldWidget()->isVisible());
    EXPECT_FALSE(maintenance->isVisible());
}

// Every palette, panel and alert of the window, in both directions, shows
// each control with its caption and cuts no title, item or text
// (UITest::ExpectCaptionedAndUncut); the information and maintenance
// panels as their buttons fill them. (The image palette once cut half its
// titles and a pop-up's items.)
TEST_F(QtControllerTest, EveryPalettePanelAndAlertHasItsCaptionsAndFits) {
    for (const LayoutDirection direction : {LayoutDirection::LeftToRight, LayoutDirection::RightToLeft}) {
        SCOPED_TRACE(direction == LayoutDirection::LeftToRight ? "left to right" : "right to left");
        controller.reset();
        Application::shared().reset();
        Environment::shared().setLayoutDirection(direction);
        controller = std::make_unique<QtQZUIController>(UITest::WindowBundle().bundle);
        ASSERT_TRUE(controller->nibLoaded());
        controller->setScanner(std::make_shared<SampleSheetScanner>());
        HalvoTest::EnsureSourceBundle();  // its paper list
        COrvaQZDS owner;
        ASSERT_TRUE(owner.SetupCapabilities());
        auto params = Kez::Platform::Dictionary::make();
        owner.SetupUserInterfaceParameters(params);
        controller->setupMainUIWithParam(params, true);
        HalvoUI::Application::shared().queueModalAnswer(1);  // the reset question
        controller->o.mSettingModeTab->selectIndex(1);
        controller->showMainWindow();
        QtQZUIController::Outlets& o = controller->o;
        const std::pair<std::shared_ptr<FWindow>, const char*> shown[] = {
            {o.mImagePalette, "image palette"},
            {o.mPreferencePalette, "preference palette"},
            {o.mGammaPalette, "gamma palette"},
            {o.mCustomPaperPanel, "custom paper panel"},
            {o.mCustomGammaPanel, "custom gamma panel"},
            {o.mFavoritePanel, "favourites panel"},
            {o.mDetectDoubleFeedSettingPanel, "double-feed panel"},
            {o.mDetectPageTypePanel, "page type panel"},
            {o.mBlankSkipPanel, "blank page panel"},
            {o.mResetSettingsAlert, "reset alert"},
            {o.mRollerExchangeAlert, "roller alert"},
            {o.mPadExchangeAlert, "pad alert"},
            {o.mContinueModeAlert, "continue alert"},
            {o.mDoubleFeedErrorAlert, "double-feed alert"},
            {o.mProgressWindow, "progress window"},
            {o.mScanPanel, "scan panel"},
        };
        for (const auto& [window, name] : shown) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(window);
            window->makeKeyAndOrderFront();
            QtUI::WindowWidgets* widgets = controller->widgetsFor(window.get());
            ASSERT_TRUE(widgets);
            UITest::ExpectCaptionedAndUncut(widgets->widget());
            window->orderOut();
        }
        {
            SCOPED_TRACE("information and maintenance panels");
            controller->showScannerInformationPanel(nullptr);
            controller->showMaintenancePanel(nullptr);
            UITest::ExpectCaptionedAndUncut(top(o.mInfoPanel));
            UITest::ExpectCaptionedAndUncut(top(o.mMaintenancePanel));
            o.mMaintenancePanel->close();
            o.mInfoPanel->close();
        }
        SCOPED_TRACE("the window");
        UITest::ExpectCaptionedAndUncut(top(o.mWindow));
        controller.reset();
    }
}

TEST_F(QtControllerTest, TheFavouritesPanelListsTheFavouritesAndTakesTheUsersChoice) {
    HalvoTest::EnsureSourceBundle();
    COrvaQZDS ds;
    ASSERT_TRUE(ds.SetupCapabilities());
    int version = 0;
    const Kez::Platform::Value data = FlatteningCaps(ds.mCapPool.get(), &version);
    auto list = Kez::Platform::Array::make();
    for (const char* name : {"Office letters", "Receipts, gray 200 dpi", "Photos"}) {
        list->push(Kez::Platform::Value(Kez::Platform::Dictionary::make(
            {{"Name", Kez::Platform::Value(name)}, {"DataVersion", Kez::Platform::Value(1)}, {"Data", data}})));
    }
    ASSERT_TRUE(Kez::Platform::Preferences::write(UITest::WindowPreferencePath(),
                                                   Kez::Platform::Dictionary::make({{"FavoriteSettings", Kez::Platform::Value(list)}})));
    Environment::shared().setLayoutDirection(LayoutDirection::LeftToRight);
    controller = std::make_unique<QtQZUIController>(UITest::WindowBundle().bundle);
    controller->setupMainUIWithParam(
        Kez::Platform::Dictionary::make({{"CapabiltyObject", Kez::Platform::Value(static_cast<const void*>(ds.mCapPool.get()))}}),
        true);
    auto popup = std::dynamic_pointer_cast<PopUpButton>(controller->o.mAdvanceModeView->viewWithTag(50));
    ASSERT_TRUE(popup);
    ASSERT_EQ(popup->itemCount(), 6);

    std::string field;
    bool removeOn = false, saveBeforeClearing = false, saveAfterClearing = true;
    int questions = 0;
    WhenReady(
        this, [] { return true; },
        [&] {
            QWidget* panel = top(controller->o.mFavoritePanel);
            auto* table = qobject_cast<QTableWidget*>(panel->findChild<QWidget*>("tag-933"));
            ASSERT_TRUE(table);
            ASSERT_EQ(table->rowCount(), 3);
            EXPECT_EQ(table->item(1, 0)->text(), "Receipts, gray 200 dpi");
            // The user clicks the second row: its name goes to the field.
            QWidget* viewport = table->viewport();
            const QPoint at = table->visualItemRect(table->item(1, 0)).center();
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &release);
            QApplication::processEvents();
            field = qobject_cast<QLineEdit*>(panel->findChild<QWidget*>("tag-930"))->text().toStdString();
            removeOn = panel->findChild<QWidget*>("tag-932")->isEnabled();
            picture(panel, "favourites-panel");
            // Save under that name: the question's Return key is Cancel.
            QTimer::singleShot(100, [&] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    ++questions;
                    picture(box, "favourites-replace-question");
                    QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QApplication::sendEvent(box, &key);
                }
            });
            qobject_cast<QAbstractButton*>(panel->findChild<QWidget*>("tag-931"))->click();
            // Emptying the field by keyboard turns Save off.
            auto* edit = qobject_cast<QLineEdit*>(panel->findChild<QWidget*>("tag-930"));
            saveBeforeClearing = panel->findChild<QWidget*>("tag-931")->isEnabled();
            edit->selectAll();
            QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
            QApplication::sendEvent(edit, &backspace);
            QApplication::processEvents();
            saveAfterClearing = panel->findChild<QWidget*>("tag-931")->isEnabled();
        },
        0);
    popup->selectIndex(popup->itemCount() - 1);
    popup->sendAction();
    EXPECT_EQ(field, "Receipts, gray 200 dpi");
    EXPECT_TRUE(removeOn);
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(saveBeforeClearing);
    EXPECT_FALSE(saveAfterClearing);
    // Cancelled: the file as it was.
    const Kez::Platform::DictionaryRef prefs = Kez::Platform::Preferences::read(UITest::WindowPreferencePath());
    ASSERT_TRUE(prefs);
    EXPECT_EQ(prefs->get("FavoriteSettings"), Kez::Platform::Value(list));
}

TEST_F(QtControllerTest, TheMakerNeedsAReachableDisplay) {
    QtUI::RegisterQtWindowMaker(UITest::WindowBundle().bundle);
    std::unique_ptr<IQZUIController> made = makeUIController(kControllerClassName);
    ASSERT_TRUE(made);
    EXPECT_TRUE(dynamic_cast<QtQZUIController*>(made.get()));
    made.reset();
    registerUIControllerMaker(kControllerClassName, nullptr);

    const std::string display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const std::string savedPlatform = platform ? platform : "";
    ::unsetenv("QT_QPA_PLATFORM");
    EXPECT_TRUE(QtUI::DisplayReachable());
    ::setenv("DISPLAY", ":32767", 1);  // no server there
    EXPECT_FALSE(QtUI::DisplayReachable());
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(QtUI::DisplayReachable());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_TRUE(QtUI::DisplayReachable());
    ::setenv("DISPLAY", display.c_str(), 1);
    if (savedPlatform.empty()) {
        ::unsetenv("QT_QPA_PLATFORM");
    } else {
        ::setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);
    }
}

}  // namespace

namespace {

// How a control shows the keyboard focus: its picture with the focus and
// without, compared along its edge. A ring: on every side, at nine in ten
// of the places along it (the rounded corners left out), a pixel of the
// outer band differs. Empty when it shows; else what is missing.
std::string MissingRing(const QImage& focused, const QImage& plain) {
    if (focused.size() != plain.size()) return "the pictures differ in size";
    const int w = plain.width(), h = plain.height();
    constexpr int kBand = 4, kCorner = 5;
    if (w <= 2 * kCorner || h <= 2 * kCorner) return "too small to tell";
    auto differs = [&](int x, int y) { return focused.pixel(x, y) != plain.pixel(x, y); };
    struct Side {
        const char* name;
        int length;
        std::function<bool(int along, int in)> at;
    };
    const Side sides[] = {
        {"top", w, [&](int a, int i) { return differs(a, i); }},
        {"bottom", w, [&](int a, int i) { return differs(a, h - 1 - i); }},
        {"left", h, [&](int a, int i) { return differs(i, a); }},
        {"right", h, [&](int a, int i) { return differs(w - 1 - i, a); }},
    };
    std::string missing;
    for (const Side& side : sides) {
        int marked = 0, places = 0;
        for (int a = kCorner; a < side.length - kCorner; ++a, ++places) {
            for (int i = 0; i < kBand; ++i) {
                if (side.at(a, i)) {
                    ++marked;
                    break;
                }
            }
        }
        if (marked * 10 < places * 9) missing += std::string(missing.empty() ? "" : ", ") + side.name;
    }
    return missing.empty() ? std::string() : "no ring along its " + missing;
}

// Every shown control of `window` that the keyboard can reach, given the
// focus and then not: each shows a ring while it has it. The names of
// those that do not, with why.
std::vector<std::string> ControlsHidingTheirFocus(QWidget* window) {
    std::vector<std::string> hiding;
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, 5000)) return {"the window did not become active"};
    std::vector<QWidget*> controls;
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (control->isVisible() && control->isEnabled() && (control->focusPolicy() & Qt::TabFocus) &&
            !control->focusProxy() && control->objectName() != "focus-ring") {
            controls.push_back(control);
        }
    }
    if (controls.size() < 2) return {"fewer than two controls take the focus"};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        QWidget* control = controls[i];
        QWidget* other = controls[(i + 1) % controls.size()];
        const std::string name = control->objectName().toStdString() + " (" + control->metaObject()->className() + ")";
        // The keyboard-scrollable view's ring is the model's, in the view
        // around it.
        QWidget* pictured = control;
        if (control->property("drawsItsOwnFocus").toBool() && !qobject_cast<QAbstractButton*>(control)) {
            do {
                pictured = pictured->parentWidget();
            } while (pictured && !pictured->property("drawsItsOwnFocus").toBool());
            if (!pictured) {
                hiding.push_back(name + ": no ring view around it");
                continue;
            }
        }
        control->setFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([&] { return control->hasFocus(); }, 2000)) {
            hiding.push_back(name + ": takes no focus");
            continue;
        }
        const QImage focused = pictured->grab().toImage();
        // The focus moved on, as a Tab moves it.
        other->setFocus(Qt::TabFocusReason);
        if (!QTest::qWaitFor([&] { return other->hasFocus(); }, 2000)) {
            hiding.push_back(name + ": keeps the focus");
            continue;
        }
        const QImage plain = pictured->grab().toImage();
        if (std::string why = MissingRing(focused, plain); !why.empty()) hiding.push_back(name + ": " + why);
    }
    return hiding;
}

std::string Listed(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += "\n  " + name;
    return out;
}

}  // namespace

// The keyboard focus shows wherever it is, whatever the style does with it:
// every control of the settings window (simple, advanced, setup sequence),
// of the questions, of the double-feed and continue alerts and of a message
// box draws a ring along its edge while it has the focus, and only then.
// (Check boxes, plain push buttons, pop-ups, sliders and the double-feed
// alert's buttons showed nothing; a Space then pressed what no one saw.)
// The questions open on the button Return answers: the mode question's
// Cancel, the roller reminder's OK, never the check box.
TEST_F(QtControllerTest, EveryControlShowsTheKeyboardFocusAndQuestionsOpenOnTheirReturnButton) {
    struct WindowCase {
        const char* name;
        bool normalRun;
        int mode;
    };
    for (const WindowCase& c : {WindowCase{"simple", true, 0}, WindowCase{"advanced", true, 1},
                                WindowCase{"setup sequence", false, -1}}) {
        SCOPED_TRACE(c.name);
        controller.reset();
        make(c.normalRun, LayoutDirection::LeftToRight, true);
        if (c.mode == 1) {
            HalvoUI::Application::shared().queueModalAnswer(1);  // the reset question
            controller->o.mSettingModeTab->selectIndex(c.mode);
        }
        controller->showMainWindow();
        QWidget* window = top(controller->o.mWindow);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, 5000));
        const std::vector<std::string> hiding = ControlsHidingTheirFocus(window);
        EXPECT_TRUE(hiding.empty()) << hiding.size() << " controls hide their focus:" << Listed(hiding);
        if (!c.normalRun) {
            // The setup sequence's OK has the focus, and shows it.
            auto* ok = window->findChild<QAbstractButton*>("tag-3");
            ASSERT_NE(ok, nullptr);
            controller->showMainWindow();
            ok->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(QTest::qWaitFor([&] { return ok->hasFocus(); }, 2000));
            picture(window, "setup-sequence-ok-focused");
        }
        controller->hideMainWindow();
    }

    controller.reset();
    make(true, LayoutDirection::LeftToRight, true);
    controller->showMainWindow();
    controller->setScanner(std::make_shared<SampleSheetScanner>());
    struct AlertCase {
        const char* name;
        std::shared_ptr<FWindow> window;
        const char* opensOn;  // the title of the button focused as it opens, or null
        std::function<int()> run;
    };
    const AlertCase alerts[] = {
        {"mode question", controller->o.mResetSettingsAlert, "Cancel", [&] { return controller->runModalResetSettingsAlert(); }},
        {"roller reminder", controller->o.mRollerExchangeAlert, "OK",
         [&] { return controller->runModalRollerExchangeAlert(Kez::Platform::Value(250000), false, false); }},
        {"double-feed alert", controller->o.mDoubleFeedErrorAlert, nullptr,
         [&] { return controller->runModalContinueModeAlert(true, "A double feed was detected."); }},
        {"continue alert", controller->o.mContinueModeAlert, nullptr,
         [&] { return controller->runModalContinueModeAlert(false, "The paper jammed."); }},
    };
    for (const AlertCase& alert : alerts) {
        SCOPED_TRACE(alert.name);
        QString openedOn;
        std::vector<std::string> hiding;
        WhenReady(
            this,
            [&] {
                // Taken by the user when another window kept the keyboard.
                QWidget* shown = top(alert.window);
                if (shown->isVisible() && QApplication::activeWindow() != shown) shown->activateWindow();
                return shown->isVisible() && QApplication::activeWindow() == shown;
            },
            [&] {
                if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) openedOn = focused->text();
                picture(top(alert.window), std::string("focus-") + alert.name);
                hiding = ControlsHidingTheirFocus(top(alert.window));
            },
            kRunAborted);
        alert.run();
        if (alert.opensOn) {
            EXPECT_EQ(openedOn.toStdString(), alert.opensOn);
        }
        EXPECT_TRUE(hiding.empty()) << hiding.size() << " controls hide their focus:" << Listed(hiding);
    }

    // A message box of the platform's alerts: its buttons and its check box.
    std::vector<std::string> hiding;
    QString openedOn;
    int waited = 0;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            if (!box || !box->isVisible()) continue;
            if (QApplication::activeWindow() != box && ++waited < 100) {
                box->activateWindow();  // taken by the user when another window kept the keyboard
                continue;
            }
            look.stop();
            if (auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget())) openedOn = focused->text();
            hiding = ControlsHidingTheirFocus(box);
            box->buttons().front()->click();
        }
    });
    look.start(50);
    QtUI::QtAlertPresenter presenter;
    Kez::Platform::Alert question;
    question.message = "There is no paper.";
    question.buttons = {"OK", "Cancel"};
    question.returnButton = 1;
    question.showsSuppression = true;
    question.suppressionText = "Do not show this message again";
    presenter.present(question);
    EXPECT_EQ(openedOn.toStdString(), "Cancel");
    EXPECT_TRUE(hiding.empty()) << hiding.size() << " controls hide their focus:" << Listed(hiding);
}
