// halvo-window on a desktop of two screens (DesktopLayout.h) under
// openbox, driven by the user's real pointer and keys (xdotool): a window
// dragged onto the second screen by its title bar opens there again, the
// window and its palettes stored there stay there, a place on no screen
// comes onto one; the mode question opens on Cancel, so Space answers it.
// Pictures of the whole desktop are written into the build tree's picture
// folder for a person to look at.
#include "DesktopLayout.h"
#include "TheDisplay.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QImage>
#include <QTest>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Platform/Preferences.h"
#include "Platform/Value.h"
#include "support/Pictures.h"

using namespace HalvoWindowTest;

namespace {

const std::string kTool = HALVO_WINDOW_TOOL;

// The whole desktop as its user sees it, written into the build tree.
void DesktopPicture(const char* name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const std::string path = KezTest::PicturePath(name);
    if (screen && screen->grabWindow(0, 0, 0, 2304, 1024).save(QString::fromStdString(path))) {
        std::printf("picture: %s\n", path.c_str());
    }
}

class TwoScreens : public ::testing::Test {
protected:
    static void SetUpTestSuite() { manager = new WindowManager; }
    static void TearDownTestSuite() {
        delete manager;
        manager = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(manager && manager->running()) << "openbox and xdotool (scripts/setup.sh installs them)";
        std::string pattern = (std::filesystem::temp_directory_path() / "halvo-desktop-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("HOME", folder.c_str(), 1);  // the tool's preference file goes here
    }
    void TearDown() override {
        if (child > 0) EndOfChild(child, folder, std::chrono::seconds(1));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string preferencePath() const { return folder + "/Library/Preferences/com.orvatElectronics.halvo.plist"; }
    void storePreferences(const Kez::Platform::DictionaryRef& dictionary) {
        std::filesystem::create_directories(std::filesystem::path(preferencePath()).parent_path());
        ASSERT_TRUE(Kez::Platform::Preferences::write(preferencePath(), dictionary));
    }
    // halvo-window started with `args`, its window titled `title` found.
    void start(const std::vector<std::string>& args, const char* title = "Scan Settings") {
        std::vector<std::string> command = {kTool};
        command.insert(command.end(), args.begin(), args.end());
        child = StartChild(folder, command);
        ASSERT_GT(child, 0);
        ASSERT_TRUE(user.connected());
        ASSERT_TRUE(user.find(title, std::chrono::seconds(20))) << "no window titled " << title;
    }
    QRect place() {
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(user.placeOnScreen(x, y, width, height));
        return QRect(x, y, width, height);
    }
    // The tool's end within 20 s: its exit status and output.
    ToolRun end() {
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(20));
        child = -1;
        return run;
    }
    std::optional<std::string> stored(const char* key) {
        Kez::Platform::DictionaryRef prefs = Kez::Platform::Preferences::read(preferencePath());
        if (!prefs || !prefs->get(key).string()) return std::nullopt;
        return *prefs->get(key).string();
    }

    static WindowManager* manager;
    std::string folder;
    pid_t child = -1;
    OtherProgramsWindow user;
};
WindowManager* TwoScreens::manager = nullptr;

const QRect kLeft(kMonitors[0].x, kMonitors[0].y, kMonitors[0].width, kMonitors[0].height);
const QRect kRight(kMonitors[1].x, kMonitors[1].y, kMonitors[1].width, kMonitors[1].height);

}  // namespace

// The user drags the settings window by its title bar from the primary
// screen onto the second one and closes it with Escape; the next session
// opens it where they left it. (The window kept its first place whatever
// the user did, and a place off the primary screen was brought onto it.)
TEST_F(TwoScreens, AWindowDraggedOntoTheSecondScreenOpensThereAgain) {
    start({});
    const QRect first = place();
    EXPECT_TRUE(kLeft.contains(first)) << "centred on the primary screen at first";
    // By its title bar: the middle of the frame's band above the contents.
    // Pressed there, the pointer moves on a step at a time, each once the
    // window has followed the last (a busy window manager may still be
    // taking the new window when the press comes: the drag starts again).
    const int barY = first.top() - (first.top() - user.frameTop()) / 2;
    const auto pointer = [](const std::string& steps) { return std::system(("xdotool " + steps).c_str()) == 0; };
    const auto at = [](int x, int y) { return "mousemove " + std::to_string(x) + " " + std::to_string(y); };
    QRect moved;
    bool followed = false;
    for (int attempt = 0; attempt < 5 && !followed; ++attempt) {
        ASSERT_TRUE(pointer(at(first.left() + 100, barY) + " mousedown 1"));
        // The window manager starts the move at the first motion, and
        // moves the window from the next.
        ASSERT_TRUE(pointer(at(first.left() + 120, barY + 5) + " " + at(first.left() + 140, barY + 10)));
        if (QTest::qWaitFor([&] { return (moved = place()).topLeft() != first.topLeft(); }, 2000)) {
            ASSERT_TRUE(pointer(at(first.left() + 1100, barY + 100)));
            followed = QTest::qWaitFor([&] { return kRight.contains(moved = place()); }, 5000);
        }
        ASSERT_TRUE(pointer("mouseup 1"));
    }
    ASSERT_TRUE(followed) << "dragged to " << moved.x() << "," << moved.y();
    DesktopPicture("desktop-window-dragged-onto-the-second-screen.png");
    ASSERT_TRUE(user.typeTo("Escape"));
    const ToolRun closed = end();
    EXPECT_EQ(closed.status, 0) << closed.err;
    ASSERT_TRUE(stored("WindowFrame")) << "the frame is kept";

    start({});
    const QRect again = place();
    DesktopPicture("desktop-window-opened-again-on-the-second-screen.png");
    std::printf("left at %d,%d; opened again at %d,%d (stored %s)\n", moved.x(), moved.y(), again.x(), again.y(),
                stored("WindowFrame")->c_str());
    EXPECT_EQ(again.topLeft(), moved.topLeft()) << "where the user left it";
    ASSERT_TRUE(user.typeTo("Escape"));
    EXPECT_EQ(end().status, 0);
}

// A window frame and palette places stored on the second screen stay there;
// a frame stored where no screen is (below the primary screen, in the
// corner the taller screen leaves) comes onto the primary one.
TEST_F(TwoScreens, PlacesStoredOnTheSecondScreenStayAndOneOnNoScreenComesOntoOne) {
    using Kez::Platform::Dictionary;
    using Kez::Platform::Value;
    // The windows' coordinates: from the primary screen's lower-left
    // corner, y upward; the second screen spans y from -256 to 768.
    storePreferences(Dictionary::make({{"WindowFrame", Value("{{1300, 60}, {780, 602}}")},
                                       {"SettingMode", Value(1)},
                                       {"ImagePalettePosition", Value("{1800, 300}")},
                                       {"GammaPalettePosition", Value("{2000, -200}")},
                                       {"PreferencePalettePosition", Value("{2000, 200}")},
                                       {"ShowImagePalette", Value(true)},
                                       {"ShowGammaPalette", Value(false)},
                                       {"ShowPreferencePalette", Value(false)}}));
    start({});
    const QRect window = place();
    OtherProgramsWindow palette;
    ASSERT_TRUE(palette.connected());
    ASSERT_TRUE(palette.find("Image", std::chrono::seconds(20)));
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(palette.placeOnScreen(x, y, width, height));
    const QRect image(x, y, width, height);
    DesktopPicture("desktop-window-and-palette-stored-on-the-second-screen.png");
    std::printf("window %d,%d %dx%d; image palette %d,%d %dx%d\n", window.x(), window.y(), window.width(), window.height(),
                image.x(), image.y(), image.width(), image.height());
    // The frame kept is the window's with its preview column, on its left:
    // the window without it keeps the right edge.
    EXPECT_TRUE(kRight.contains(window));
    EXPECT_EQ(window.x() + window.width(), 1300 + 780);
    EXPECT_TRUE(kRight.contains(image));
    EXPECT_EQ(image.left(), 1800);
    ASSERT_TRUE(user.typeTo("Escape"));
    EXPECT_EQ(end().status, 0);

    storePreferences(Dictionary::make({{"WindowFrame", Value("{{100, -700}, {780, 602}}")}}));
    start({});
    const QRect brought = place();
    DesktopPicture("desktop-window-stored-on-no-screen.png");
    EXPECT_TRUE(kLeft.contains(brought)) << brought.x() << "," << brought.y();
    ASSERT_TRUE(user.typeTo("Escape"));
    EXPECT_EQ(end().status, 0);
}

// The mode question opens with the keyboard on Cancel, its Return answer:
// the user's Space right after it shows answers Cancel. (It opened on the
// check box, with no ring: Space ticked "Do not show this message again"
// unseen and the question stayed.)
TEST_F(TwoScreens, SpaceOnTheModeQuestionAnswersCancel) {
    start({"--alert", "reset"}, "Orvat Halvo TWAIN");
    DesktopPicture("desktop-mode-question.png");
    ASSERT_TRUE(user.typeTo("space"));
    ToolRun run = EndOfChild(child, folder, std::chrono::seconds(10));
    child = -1;
    EXPECT_EQ(run.status, 0) << "the question ended by the Space";
    EXPECT_EQ(run.out, "Cancel\n");
    EXPECT_FALSE(stored("ResetMessageNotDisplayed")) << "the check box left alone";
}

namespace {

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (const unsigned char c : bytes) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims a page of `width` x `height` RGB pixels, with
// a few bytes of pixel data only.
std::string ClaimingPng(std::uint32_t width, std::uint32_t height) {
    auto big = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    const std::string header = "IHDR" + big(width) + big(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string data = "IDAT" + std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9);
    const std::string end = "IEND";
    return std::string("\x89PNG\r\n\x1a\n", 8) + big(13) + header + big(Crc32(header)) + big(9) + data +
           big(Crc32(data)) + big(0) + end + big(Crc32(end));
}

QSize PictureSize(const std::string& path) { return QImage(QString::fromStdString(path)).size(); }

}  // namespace

// halvo-window --page: a page claiming a size beyond any page is refused in
// the other tools' words (not Qt's allocation warning and "not a page this
// tool reads"); a page is shown in the preview, which opens the advanced
// view with its preview column (the simple view, which has none, showed
// nothing of it).
TEST_F(TwoScreens, ThePageToolSaysWhatItRefusesAndShowsThePageInThePreview) {
    std::ofstream(folder + "/huge.png", std::ios::binary) << ClaimingPng(100000, 100000);
    QImage white(170, 220, QImage::Format_RGB888);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(QString::fromStdString(folder + "/page.png")));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // on the error stream
    };
    const Case cases[] = {
        {{"--page", "huge.png"}, 1, "halvo-window: cannot read huge.png: its size 100000 x 100000 is beyond any page"},
        {{"--page", "missing.png"}, 1, "halvo-window: cannot read missing.png"},
        {{"--screenshot", "plain.png"}, 0, nullptr},
        {{"--page", "page.png", "--screenshot", "page-shown.png"}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args[1]);
        std::vector<std::string> command = {kTool};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(folder, command);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.says) {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        }
        EXPECT_EQ(run.err.find("allocation limit"), std::string::npos) << run.err;
    }
    const QSize plain = PictureSize(folder + "/plain.png"), shown = PictureSize(folder + "/page-shown.png");
    std::printf("window %dx%d; with the page %dx%d\n", plain.width(), plain.height(), shown.width(), shown.height());
    EXPECT_GT(shown.width(), plain.width() + 100) << "the preview column beside the settings";
}
