// The settings window's session as its user ends it: the setup sequence's
// OK keeps the settings and lets the host close the source; the close box,
// Escape and Cancel ask the host to close it, in every view and run; the
// settings the setup kept give whole pages afterwards.
#include "WindowScanFixture.h"

#include <QTest>
#include <QWidget>

#include "Platform/Preferences.h"

using namespace HalvoWindowTest;

namespace {

// ENABLEDS without the source's window: the host scans at once.
TW_UINT16 SessionEnableWithoutWindow(Host& host) {
    TW_USERINTERFACE ui{0, 0, nullptr};
    return host.Send(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

}  // namespace

// ENABLEDSUIONLY: the window's button 3 is OK; a click brings MSG_CLOSEDSOK
// and nothing else (no transfer), and the settings are saved as "CapData".
// The frame the setup kept is the paper's, not the smallest crop: a later
// scan without the window gives whole pages.
TEST_F(WindowScan, SetupSequenceOkKeepsTheSettings) {
    QWidget* window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(Text(window, "tag-3"), "OK");
    Click(window, "tag-3");
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSOK));
    QTest::qWait(300);  // a close request of the window's own would come within 0.1 s
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "no transfer and no close request";
    EXPECT_EQ(ShownWindow(), nullptr);
    const Kez::Platform::DictionaryRef prefs = Kez::Platform::Preferences::read(PreferencePath());
    ASSERT_NE(prefs, nullptr) << PreferencePath();
    EXPECT_TRUE(prefs->contains("CapData"));
    EXPECT_TRUE(prefs->contains("CapDataVersion"));
    ASSERT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);

    ASSERT_EQ(SessionEnableWithoutWindow(host), TWRC_SUCCESS) << host.Status();
    const std::vector<ScannedImage> images = ReadyBatch();
    ASSERT_FALSE(images.empty());
    for (const ScannedImage& image : images) {
        // A page of the paper's size at the resolution, far from 64 pixels.
        const double dpi = image.info.XResolution.Whole;
        EXPECT_GT(image.info.ImageWidth, 5 * dpi) << image.info.ImageWidth << " x " << image.info.ImageLength;
        EXPECT_GT(image.info.ImageLength, 5 * dpi);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
}

// The close box and Escape end the session as the setup sequence's Cancel
// does, in the simple and the advanced view and in the setup sequence: the
// window goes and the host is asked to close the source, once.
TEST_F(WindowScan, CloseBoxAndEscapeAskTheHostToClose) {
    struct Case {
        const char* name;
        TW_UINT16 enable;
        bool advanced;
        bool escape;
    };
    const Case cases[] = {
        {"simple view, close box", MSG_ENABLEDS, false, false},
        {"simple view, Escape", MSG_ENABLEDS, false, true},
        {"advanced view, close box", MSG_ENABLEDS, true, false},
        {"advanced view, Escape", MSG_ENABLEDS, true, true},
        {"setup sequence, close box", MSG_ENABLEDSUIONLY, false, false},
        {"setup sequence, Escape", MSG_ENABLEDSUIONLY, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        Reopen("page feeder\nsheets 2\nprinted 1\n");
        QWidget* window = EnableWindow(c.enable);
        ASSERT_NE(window, nullptr);
        if (c.advanced) SwitchToAdvanced(window);
        if (c.escape) {
            // Where the keyboard is: the focused control, which passes the key on.
            QWidget* focused = QApplication::focusWidget();
            QTest::keyClick(focused && focused->window() == window ? focused : window, Qt::Key_Escape);
        } else {
            ASSERT_TRUE(window->windowHandle());
            window->windowHandle()->close();  // what the window manager's close box asks
        }
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        QTest::qWait(300);
        EXPECT_TRUE(host.TakeCallbacks().empty()) << "one close request, no images";
        EXPECT_EQ(ShownWindow(), nullptr);
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}
