// The settings window over a feeder that misbehaves and over sessions that
// come and go: the continue mode's double-feed alert with the kept sheet's
// picture, answered by the user or by the scanner's key; the stop key
// during a batch; a custom gamma set and a favourite kept across a new
// OPENDS.
#include "WindowScanFixture.h"
#include "TheDisplay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <set>

using namespace HalvoWindowTest;

namespace {

constexpr TW_UINT16 kContinueModeCap = 0x8068;

// The number of distinct gray levels of a picture: a drawn page has many,
// an empty view one or two.
int FeedTestLevels(const QImage& picture) {
    std::set<int> levels;
    for (int y = 0; y < picture.height(); y += 2) {
        for (int x = 0; x < picture.width(); x += 2) levels.insert(qGray(picture.pixel(x, y)));
    }
    return static_cast<int>(levels.size());
}

// Counts the times a top-level window of that outlet is shown, however
// briefly.
class FeedTestShowCounter : public QObject {
public:
    explicit FeedTestShowCounter(const char* outlet) : m_outlet(outlet) { qApp->installEventFilter(this); }
    ~FeedTestShowCounter() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() && watched->objectName() == m_outlet &&
            static_cast<QWidget*>(watched)->isWindow()) {
            ++m_count;
        }
        return false;
    }

private:
    QString m_outlet;
    int m_count = 0;
};

class WindowContinueMode : public WindowScan {
protected:
    // The advanced window scanning both sides, with continuous feeding
    // ticked in its preference palette, as the user ticks it.
    QWidget* AdvancedWithContinuousFeeding() {
        EXPECT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        QWidget* window = EnableWindow();
        if (!window) return nullptr;
        SwitchToAdvanced(window);
        Choose(window, "tag-110", "Both Sides");
        // The palette comes back by itself when it was open in the last session.
        if (!ShownTop("mPreferencePalette")) Click(window, "tag-605");
        QWidget* palette = nullptr;
        if (!QTest::qWaitFor([&] { return (palette = ShownTop("mPreferencePalette")) != nullptr; }, 5000)) return nullptr;
        auto* continuous = palette->findChild<QAbstractButton*>("tag-400");
        if (!continuous) return nullptr;
        if (!continuous->isChecked()) QTest::mouseClick(continuous, Qt::LeftButton);
        EXPECT_TRUE(continuous->isChecked());
        return window;
    }
};

}  // namespace

// Continuous feeding with a double-fed sheet the scanner keeps: the scan
// stops at the sheet with the double-feed alert, its picture the kept
// page; keeping the sheet, by the alert's button or by the scanner's
// release key (key 15, bit 0x4000, pressed once the lamp lights), hands
// both sides of the sheet over and the batch goes on to the feeder's end.
TEST_F(WindowContinueMode, AKeptDoubleFeedIsHandedOverByTheAlertOrTheScannersKey) {
    struct Case {
        const char* name;
        const char* scenario;
        bool byKey;
    };
    const Case cases[] = {
        {"the alert's Keep Sheet", "page feeder\nsheets 3\nprinted 1\ndouble_feed 2\n", false},
        {"the scanner's release key", "page feeder\nsheets 3\nprinted 1\ndouble_feed 2\npanel_key 15 2\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen(c.scenario);
        QWidget* window = AdvancedWithContinuousFeeding();
        ASSERT_NE(window, nullptr);
        QStringList messages;
        const std::unique_ptr<QTimer> ok = AnswerMessages("OK", &messages);

        // The user: looks at the alert whenever it is up; the kept page's
        // picture comes from a worker, so the Keep button waits for it.
        const FeedTestShowCounter shown("mDoubleFeedErrorAlert");
        int levels = 0;
        QElapsedTimer keyWait;
        bool unanswered = false;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* alert = ShownTop("mDoubleFeedErrorAlert");
            if (!alert) return;
            if (c.byKey) {
                // A key that never answers: Stop, so the test fails rather than waits.
                if (!keyWait.isValid()) keyWait.start();
                if (keyWait.elapsed() > 10000) {
                    unanswered = true;
                    if (QWidget* stop = alert->findChild<QWidget*>("tag-2")) QTest::mouseClick(stop, Qt::LeftButton);
                }
                return;
            }
            QWidget* thumbnail = alert->findChild<QWidget*>("tag-2000");
            if (!thumbnail) return;
            levels = FeedTestLevels(thumbnail->grab().toImage());
            if (levels < 8) return;
            Picture(alert, "alert-double-feed.png");
            if (QWidget* keep = alert->findChild<QWidget*>("tag-3")) QTest::mouseClick(keep, Qt::LeftButton);
        });
        user.start(50);

        Click(window, "tag-600");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<ScannedImage> images;
        std::string error;
        const bool transferred = TransferAll(images, error);
        user.stop();
        EXPECT_TRUE(transferred) << error;
        EXPECT_TRUE(messages.empty()) << messages.join(" ").toStdString();
        EXPECT_EQ(shown.count(), 1) << "one double-feed alert";
        EXPECT_FALSE(unanswered) << "the scanner's key did not answer the alert";
        if (!c.byKey) {
            EXPECT_GE(levels, 8) << "the alert shows the kept page";
        }
        EXPECT_EQ(ShownTop("mDoubleFeedErrorAlert"), nullptr);
        ASSERT_EQ(images.size(), 6u) << "three duplex sheets, the double-fed one kept";
        for (const ScannedImage& image : images) {
            EXPECT_EQ(image.info.ImageWidth, images[0].info.ImageWidth);
            EXPECT_EQ(image.info.ImageLength, images[0].info.ImageLength);
        }
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

namespace {

// The double-feed alert closed by its close box (the window manager's
// request, from outside the program) ends as its Stop button does: the
// batch ends after the sheets before the double feed, with no hang and
// the same images as Stop. With continuous feeding off, the double feed
// shows the plain alert instead. (The alert's close box once hid it and
// left the scan's modal run waiting for ever.)
TEST_F(WindowContinueMode, TheDoubleFeedAlertsCloseBoxEndsAsItsStopButton) {
    const char* const scenario = "page feeder\nsheets 3\nprinted 1\ndouble_feed 2\n";
    std::vector<std::size_t> counts;
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Stop");
        Reopen(scenario);
        QWidget* window = AdvancedWithContinuousFeeding();
        ASSERT_NE(window, nullptr);
        const std::unique_ptr<QTimer> ok = AnswerMessages("OK");
        // The user answers once the kept page's picture is there, and again
        // should the alert still be up a second later.
        bool answered = false;
        QElapsedTimer since;
        QTimer user;
        bool stuck = false;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QWidget* alert = ShownTop("mDoubleFeedErrorAlert");
            if (!alert && answered && !stuck && since.elapsed() > 10000) {
                // Gone from the screen with the batch still waiting on it: its
                // hidden Stop ends the wait, so the test fails instead of hanging.
                stuck = true;
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    if (top->objectName() != "mDoubleFeedErrorAlert") continue;
                    if (auto* stop = top->findChild<QAbstractButton*>("tag-2")) stop->click();
                }
                return;
            }
            if (!alert || !alert->windowHandle() || !alert->windowHandle()->isExposed()) return;
            QWidget* thumbnail = alert->findChild<QWidget*>("tag-2000");
            if (!answered && (!thumbnail || FeedTestLevels(thumbnail->grab().toImage()) < 8)) return;
            if (answered && since.elapsed() < 1000) return;
            answered = true;
            since.start();
            if (closeBox) {
                OtherProgramsWindow display;
                display.use(static_cast<xcb_window_t>(alert->winId()));
                display.closeBox();
            } else if (QWidget* stop = alert->findChild<QWidget*>("tag-2")) {
                QTest::mouseClick(stop, Qt::LeftButton);
            }
        });
        user.start(50);
        Click(window, "tag-600");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<ScannedImage> images;
        std::string error;
        TransferAll(images, error);
        user.stop();
        EXPECT_TRUE(answered) << "the alert came up";
        EXPECT_FALSE(stuck) << "the batch waited on an alert no longer shown";
        EXPECT_TRUE(QTest::qWaitFor([&] { return ShownTop("mDoubleFeedErrorAlert") == nullptr; }, 5000));
        counts.push_back(images.size());
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], 2u) << "the sheet before the double feed, both sides";
    EXPECT_EQ(counts[1], counts[0]) << "the close box ends as Stop does";

    // Continuous feeding off (a first session's settings): the plain alert,
    // no picture.
    std::error_code ignored;
    std::filesystem::remove(PreferencePath(), ignored);
    Reopen(scenario);
    EXPECT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    const FeedTestShowCounter pictured("mDoubleFeedErrorAlert");
    QStringList told;
    const std::unique_ptr<QTimer> ok = AnswerMessages("OK", &told);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    TransferAll(images, error);
    EXPECT_EQ(pictured.count(), 0) << "no picture alert without continuous feeding";
    EXPECT_FALSE(told.isEmpty()) << "the plain alert told of the double feed";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// A popup's choice as the user makes it: the item whose title starts with
// the text, run from the loop (a choice that opens a modal panel turns the
// loop inside it).
void FeedTestChooseLater(QComboBox* popup, const QString& title) {
    QTimer::singleShot(0, popup, [popup, title] {
        for (int i = 0; i < popup->count(); ++i) {
            if (!popup->itemText(i).startsWith(title)) continue;
            popup->setCurrentIndex(i);
            emit popup->activated(i);
            return;
        }
    });
}

// Fills a named-set panel (custom gammas, favourites) as the user does:
// the name typed, the panel's add or save button, then OK.
void FeedTestNameInPanel(QWidget* panel, const char* field, const char* add, const QString& name) {
    auto* text = panel->findChild<QLineEdit*>(field);
    auto* addButton = panel->findChild<QAbstractButton*>(add);
    auto* ok = panel->findChild<QAbstractButton*>("tag-1");
    if (!text || !addButton || !ok) return;
    text->setFocus();
    text->selectAll();
    QTest::keyClicks(text, name);
    QTest::mouseClick(addButton, Qt::LeftButton);
    QTimer::singleShot(0, ok, [ok] { QTest::mouseClick(ok, Qt::LeftButton); });
}

class WindowSettingsKept : public WindowScan {};

}  // namespace

// A custom gamma set and a favourite made in the window are saved with the
// scan: after CLOSEDS, a new OPENDS and ENABLEDS the gamma palette shows
// the set chosen with its gamma, and the favourites offer the favourite.
TEST_F(WindowSettingsKept, ACustomGammaSetAndAFavouriteComeBackAfterANewOpen) {
    const QString setName = "Darker text", favouriteName = "Office letters";
    const auto openGammaPalette = [](QWidget* window) -> QWidget* {
        if (QWidget* shown = ShownTop("mGammaPalette")) return shown;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            if (button->text() == "Gamma..." && button->isVisible()) button->click();
        }
        QWidget* palette = nullptr;
        return QTest::qWaitFor([&] { return (palette = ShownTop("mGammaPalette")) != nullptr; }, 5000) ? palette
                                                                                                    : nullptr;
    };
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    SwitchToAdvanced(window);
    QWidget* palette = openGammaPalette(window);
    ASSERT_NE(palette, nullptr);
    auto* gamma = palette->findChild<QSlider*>("tag-244");
    auto* sets = palette->findChild<QComboBox*>("tag-240");
    ASSERT_NE(gamma, nullptr);
    ASSERT_NE(sets, nullptr);
    gamma->setValue(22);  // dragged to 2.2
    ASSERT_EQ(gamma->value(), 22);
    EXPECT_TRUE(sets->currentText().startsWith("Custom")) << sets->currentText().toStdString();

    // The set named and added in its panel.
    int panels = 0;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (QWidget* panel = ShownTop("mCustomGammaPanel"); panel && panels == 0) {
            ++panels;
            FeedTestNameInPanel(panel, "tag-920", "tag-921", setName);
        } else if (QWidget* favourites = ShownTop("mFavoritePanel"); favourites && panels == 1) {
            ++panels;
            FeedTestNameInPanel(favourites, "tag-930", "tag-931", favouriteName);
        }
    });
    user.start(50);
    FeedTestChooseLater(sets, "Add");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panels == 1 && !ShownTop("mCustomGammaPanel"); }, 10000));
    EXPECT_EQ(sets->currentText(), setName) << "the new set is the one in use";
    auto* favourites = qobject_cast<QComboBox*>(Shown(window, "tag-50"));
    ASSERT_NE(favourites, nullptr);
    FeedTestChooseLater(favourites, "Add");
    ASSERT_TRUE(QTest::qWaitFor([&] { return panels == 2 && !ShownTop("mFavoritePanel"); }, 10000));
    user.stop();

    Click(window, "tag-600");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error;
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);

    Reopen("page feeder\nsheets 2\nprinted 1\n");
    window = EnableWindow();
    ASSERT_NE(window, nullptr);
    palette = openGammaPalette(window);
    ASSERT_NE(palette, nullptr);
    gamma = palette->findChild<QSlider*>("tag-244");
    sets = palette->findChild<QComboBox*>("tag-240");
    ASSERT_NE(gamma, nullptr);
    ASSERT_NE(sets, nullptr);
    EXPECT_EQ(sets->currentText(), setName);
    EXPECT_EQ(gamma->value(), 22) << "the set's gamma, 2.2";
    favourites = qobject_cast<QComboBox*>(Shown(window, "tag-50"));
    ASSERT_NE(favourites, nullptr);
    QStringList offered;
    for (int i = 0; i < favourites->count(); ++i) offered << favourites->itemText(i);
    EXPECT_TRUE(offered.contains(favouriteName)) << offered.join(", ").toStdString();
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

namespace {

class WindowPanelKey : public WindowScan {};

}  // namespace

// A scan from the window lets the scanner's stop key (key 16, bit 0x8000)
// end the batch: pressed as the second sheet is fed, it is seen at the
// reader's next look at the panel, the feeder stops, the transfer answers
// cancelled and the window stays for the user. The sheets take the time a
// scanner's feeding does, so the feeder outlasts the reader's look.
TEST_F(WindowPanelKey, TheStopKeyEndsABatchFromTheWindow) {
    Reopen("page feeder\nsheets 300\nfeed_ms 25\nprinted 1\npanel_key 16 2\n");
    QWidget* window = EnableWindowForEveryPage();
    ASSERT_NE(window, nullptr);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    int images = 0;
    std::string error;
    EXPECT_FALSE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error));
    EXPECT_NE(error.find("DAT_IMAGEMEMXFER answered 3"), std::string::npos) << error;
    std::printf("the stop key ended the batch after %d of 300 sheets\n", images);
    EXPECT_GE(images, 1) << "the sheets before the key";
    EXPECT_LT(images, 300) << "the batch ended before the feeder did";
    EXPECT_NE(ShownWindow(), nullptr);
    EXPECT_EQ(NextSessionCallback(500ms), std::nullopt) << "no close request";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}
