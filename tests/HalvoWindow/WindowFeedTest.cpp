// The settings window over a feeder that misbehaves and over sessions that
// come and go: the continue mode's double-feed alert with the kept sheet's
// picture, answered by the user or by the scanner's key; the stop key
// during a batch; a custom gamma set and a favourite kept across a new
// OPENDS.
#include "WindowScanFixture.h"
#include "TheDisplay.h"

#include <QImage>

#include <atomic>
#include <set>
#include <thread>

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

// The user at the window while the test's thread waits in a triplet: `look`
// runs every 50 ms on a thread of its own until stop() or the object's end.
// What it notes is the test's to read once it has stopped.
class FeedTestUser {
public:
    explicit FeedTestUser(std::function<void()> look)
        : m_thread([this, look = std::move(look)] {
              while (m_looking) {
                  look();
                  std::this_thread::sleep_for(50ms);
              }
          }) {}
    ~FeedTestUser() { stop(); }
    void stop() {
        m_looking = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_looking{true};
    std::thread m_thread;
};

class WindowContinueMode : public WindowScan {
protected:
    // The advanced window scanning both sides, with continuous feeding
    // ticked in its preference palette, as the user ticks it.
    Widget AdvancedWithContinuousFeeding() {
        EXPECT_EQ(host.SetOneValue(CAP_XFERCOUNT, TWTY_INT16, 0xFFFF), TWRC_SUCCESS);
        const Widget window = EnableWindow();
        if (!window) return {};
        SwitchToAdvanced(window);
        Choose(window, "tag-110", "Both Sides");
        // The palette comes back by itself when it was open in the last session.
        if (!ShownTop("mPreferencePalette")) Click(window, "tag-605");
        Widget palette;
        if (!WindowProbe::WaitFor([&] { return bool(palette = ShownTop("mPreferencePalette")); })) return {};
        const Widget continuous = palette.findChild("tag-400", "QAbstractButton");
        if (!continuous) return {};
        if (!continuous.isChecked()) continuous.mouseClick();
        EXPECT_TRUE(WindowProbe::WaitFor([&] { return continuous.isChecked(); }));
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
        const Widget window = AdvancedWithContinuousFeeding();
        ASSERT_TRUE(window);
        const AnswerRule ok = AnswerMessages("OK");

        // The user: looks at the alert whenever it is up; the kept page's
        // picture comes from a worker, so the Keep button waits for it.
        int levels = 0;
        std::optional<std::chrono::steady_clock::time_point> keyWait;
        bool unanswered = false;
        FeedTestUser user([&] {
            const Widget alert = ShownTop("mDoubleFeedErrorAlert");
            if (!alert) return;
            if (c.byKey) {
                // A key that never answers: Stop, so the test fails rather than waits.
                if (!keyWait) keyWait = std::chrono::steady_clock::now();
                if (std::chrono::steady_clock::now() - *keyWait > 10s) {
                    unanswered = true;
                    if (const Widget stop = alert.findChild("tag-2")) stop.mouseClick();
                }
                return;
            }
            const Widget thumbnail = alert.findChild("tag-2000");
            if (!thumbnail) return;
            levels = FeedTestLevels(thumbnail.grab());
            if (levels < 8) return;
            Picture(alert, "alert-double-feed.png");
            if (const Widget keep = alert.findChild("tag-3")) keep.mouseClick();
        });

        Click(window, "tag-600");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<ScannedImage> images;
        std::string error;
        const bool transferred = TransferAll(images, error);
        user.stop();
        EXPECT_TRUE(transferred) << error;
        EXPECT_TRUE(ok.texts().isEmpty()) << ok.texts().join(" ").toStdString();
        EXPECT_EQ(WindowProbe::ShownCount("mDoubleFeedErrorAlert"), 1) << "one double-feed alert";
        EXPECT_FALSE(unanswered) << "the scanner's key did not answer the alert";
        if (!c.byKey) {
            EXPECT_GE(levels, 8) << "the alert shows the kept page";
        }
        EXPECT_FALSE(ShownTop("mDoubleFeedErrorAlert"));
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
        const Widget window = AdvancedWithContinuousFeeding();
        ASSERT_TRUE(window);
        const AnswerRule ok = AnswerMessages("OK");
        // The user answers once the kept page's picture is there, and again
        // should the alert still be up a second later.
        bool answered = false;
        std::chrono::steady_clock::time_point since;
        bool stuck = false;
        FeedTestUser user([&] {
            const Widget alert = ShownTop("mDoubleFeedErrorAlert");
            if (!alert && answered && !stuck && std::chrono::steady_clock::now() - since > 10s) {
                // Gone from the screen with the batch still waiting on it: its
                // hidden Stop ends the wait, so the test fails instead of hanging.
                stuck = true;
                for (const Widget& top : WindowProbe::TopLevels()) {
                    if (top.objectName() != "mDoubleFeedErrorAlert") continue;
                    if (const Widget stop = top.findChild("tag-2", "QAbstractButton")) stop.click();
                }
                return;
            }
            if (!alert || !alert.isExposed()) return;
            const Widget thumbnail = alert.findChild("tag-2000");
            if (!answered && (!thumbnail || FeedTestLevels(thumbnail.grab()) < 8)) return;
            if (answered && std::chrono::steady_clock::now() - since < 1s) return;
            answered = true;
            since = std::chrono::steady_clock::now();
            if (closeBox) {
                // The close box: the close Qt makes of the window manager's
                // request, on the alert's own window in the source's process.
                // (The request sent from another X client was now and then
                // taken for the settings window's on two busy cores.)
                alert.close();
            } else if (const Widget stop = alert.findChild("tag-2")) {
                stop.mouseClick();
            }
        });
        Click(window, "tag-600");
        ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
        std::vector<ScannedImage> images;
        std::string error;
        TransferAll(images, error);
        user.stop();
        EXPECT_TRUE(answered) << "the alert came up";
        EXPECT_FALSE(stuck) << "the batch waited on an alert no longer shown";
        EXPECT_TRUE(WindowProbe::WaitFor([&] { return !ShownTop("mDoubleFeedErrorAlert"); }));
        counts.push_back(images.size());
        // The batch's end closes the window, and the source asks to be
        // closed 0.1 s later. The request is this session's: left in the
        // host's queue (a DISABLEDS later than 0.1 s, on a loaded machine)
        // it was the next session's first callback instead of MSG_XFERREADY.
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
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
    const Widget window = EnableWindow();
    ASSERT_TRUE(window);
    const AnswerRule ok = AnswerMessages("OK");
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    TransferAll(images, error);
    EXPECT_EQ(WindowProbe::ShownCount("mDoubleFeedErrorAlert"), 0) << "no picture alert without continuous feeding";
    EXPECT_FALSE(ok.texts().isEmpty()) << "the plain alert told of the double feed";
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// Fills a named-set panel (custom gammas, favourites) as the user does:
// the name typed, the panel's add or save button, then OK.
void FeedTestNameInPanel(const Widget& panel, const char* field, const char* add, const QString& name) {
    const Widget text = panel.findChild(field, "QLineEdit");
    const Widget addButton = panel.findChild(add, "QAbstractButton");
    const Widget ok = panel.findChild("tag-1", "QAbstractButton");
    ASSERT_TRUE(text && addButton && ok) << field;
    ASSERT_TRUE(text.setFocus());
    ASSERT_TRUE(text.call("selectAll"));
    ASSERT_TRUE(text.keyClicks(name));
    ASSERT_TRUE(addButton.mouseClick());
    ASSERT_TRUE(ok.mouseClick());
}

class WindowSettingsKept : public WindowScan {};

}  // namespace

// A custom gamma set and a favourite made in the window are saved with the
// scan: after CLOSEDS, a new OPENDS and ENABLEDS the gamma palette shows
// the set chosen with its gamma, and the favourites offer the favourite.
TEST_F(WindowSettingsKept, ACustomGammaSetAndAFavouriteComeBackAfterANewOpen) {
    const QString setName = "Darker text", favouriteName = "Office letters";
    const auto openGammaPalette = [](const Widget& window) -> Widget {
        if (const Widget shown = ShownTop("mGammaPalette")) return shown;
        for (const Widget& button : window.findChildren("QAbstractButton")) {
            if (button.text() == "Gamma..." && button.isVisible()) button.click();
        }
        Widget palette;
        return WindowProbe::WaitFor([&] { return bool(palette = ShownTop("mGammaPalette")); }) ? palette : Widget();
    };
    Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    SwitchToAdvanced(window);
    Widget palette = openGammaPalette(window);
    ASSERT_TRUE(palette);
    Widget gamma = palette.findChild("tag-244", "QSlider");
    Widget sets = palette.findChild("tag-240", "QComboBox");
    ASSERT_TRUE(gamma);
    ASSERT_TRUE(sets);
    ASSERT_TRUE(gamma.setValue(22));  // dragged to 2.2
    ASSERT_EQ(gamma.value(), 22);
    EXPECT_TRUE(sets.currentText().startsWith("Custom")) << sets.currentText().toStdString();

    // The set named and added in its panel: the choice returns as the panel
    // comes up, and the user fills it.
    Choose(palette, "tag-240", "Add");
    Widget panel;
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(panel = ShownTop("mCustomGammaPanel")); })) << "the panel came";
    FeedTestNameInPanel(panel, "tag-920", "tag-921", setName);
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !ShownTop("mCustomGammaPanel"); }, 10s));
    EXPECT_TRUE(WindowProbe::WaitFor([&] { return sets.currentText() == setName; }))
        << "the new set is the one in use: " << sets.currentText().toStdString();
    Choose(window, "tag-50", "Add");
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return bool(panel = ShownTop("mFavoritePanel")); })) << "the panel came";
    FeedTestNameInPanel(panel, "tag-930", "tag-931", favouriteName);
    ASSERT_TRUE(WindowProbe::WaitFor([&] { return !ShownTop("mFavoritePanel"); }, 10s));

    Click(window, "tag-600");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    std::vector<ScannedImage> images;
    std::string error;
    ASSERT_TRUE(TransferAll(images, error)) << error;
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);

    Reopen("page feeder\nsheets 2\nprinted 1\n");
    window = EnableWindow();
    ASSERT_TRUE(window);
    palette = openGammaPalette(window);
    ASSERT_TRUE(palette);
    gamma = palette.findChild("tag-244", "QSlider");
    sets = palette.findChild("tag-240", "QComboBox");
    ASSERT_TRUE(gamma);
    ASSERT_TRUE(sets);
    EXPECT_EQ(sets.currentText(), setName);
    EXPECT_EQ(gamma.value(), 22) << "the set's gamma, 2.2";
    const Widget favourites = Shown(window, "tag-50");
    ASSERT_TRUE(favourites.inherits("QComboBox"));
    QStringList offered;
    const int count = favourites.count();
    for (int i = 0; i < count; ++i) offered << favourites.itemText(i);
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
    const Widget window = EnableWindowForEveryPage();
    ASSERT_TRUE(window);
    Click(window, "tag-610");
    ASSERT_EQ(NextSessionCallback(20s), std::optional<TW_UINT16>(MSG_XFERREADY));
    int images = 0;
    std::string error;
    EXPECT_FALSE(host.TransferImages(ScanSettings{}, [&](const ScannedImage&) { return ++images, true; }, &error));
    EXPECT_NE(error.find("DAT_IMAGEMEMXFER answered 3"), std::string::npos) << error;
    std::printf("the stop key ended the batch after %d of 300 sheets\n", images);
    EXPECT_GE(images, 1) << "the sheets before the key";
    EXPECT_LT(images, 300) << "the batch ended before the feeder did";
    EXPECT_TRUE(ShownWindow());
    EXPECT_EQ(NextSessionCallback(500ms), std::nullopt) << "no close request";
    EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}
