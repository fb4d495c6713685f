// The settings window's session as its user ends it: the setup sequence's
// OK keeps the settings and lets the host close the source; the close box,
// Escape and Cancel ask the host to close it, in every view and run; the
// settings the setup kept give whole pages afterwards; twain-host --show-ui
// ends when its window is closed from the display.
#include "WindowScanFixture.h"
#include "TheDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>
#include <tuple>

#include "Platform/Bitmap.h"
#include "Platform/Files.h"
#include "Platform/Preferences.h"
#include "support/ProcessThreads.h"
#include "support/Watchdog.h"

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
    const Widget window = EnableWindow(MSG_ENABLEDSUIONLY);
    ASSERT_TRUE(window);
    EXPECT_EQ(Text(window, "tag-3"), "OK");
    Click(window, "tag-3");
    ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSOK));
    QTest::qWait(300);  // a close request of the window's own would come within 0.1 s
    EXPECT_TRUE(host.TakeCallbacks().empty()) << "no transfer and no close request";
    EXPECT_FALSE(ShownWindow());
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
// window goes and the host is asked to close the source, once. Both reach
// the window in the source's process: the close box as the window's close,
// whose close event is the one Qt hands it for a window manager's close
// box, Escape through the control that has the keyboard.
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
        const Widget window = EnableWindow(c.enable);
        ASSERT_TRUE(window);
        if (c.advanced) SwitchToAdvanced(window);
        if (c.escape) {
            // Where the keyboard is: the focused control, which passes the key on.
            const Widget focused = WindowProbe::FocusWidget();
            ASSERT_TRUE((focused && focused.window() == window ? focused : window).keyClick(Qt::Key_Escape));
        } else {
            ASSERT_TRUE(window.close());  // what the window manager's close box asks
        }
        ASSERT_EQ(NextSessionCallback(10s), std::optional<TW_UINT16>(MSG_CLOSEDSREQ));
        QTest::qWait(300);
        EXPECT_TRUE(host.TakeCallbacks().empty()) << "one close request, no images";
        EXPECT_FALSE(ShownWindow());
        EXPECT_EQ(UserInterface(MSG_DISABLEDS), TWRC_SUCCESS);
    }
    EXPECT_EQ(host.CloseSource(), TWRC_SUCCESS);
    EXPECT_EQ(host.RefusedCalls(), 0u);
}

// twain-host --show-ui as its user runs it: the window comes up in the
// tool's own process; the window manager's close box, Escape, or another
// client destroying the window ends the session and the tool, with no page:
// a cancel, exit 1, and the output folder the run made is gone again.
// (It once hid the window and left the tool running until it was
// interrupted; a destroyed window left it running with nothing on screen;
// a cancelled window exited 0 and left an empty folder.)
TEST(WindowTool, ClosingTheToolsWindowEndsTheTool) {
    ASSERT_FALSE(Home().empty());  // the tool's preferences go there, as the program's
    enum class Way { CloseBox, Escape, Destroyed };
    const std::pair<Way, const char*> ways[] = {
        {Way::CloseBox, "close box"}, {Way::Escape, "Escape"}, {Way::Destroyed, "destroyed by another client"}};
    for (const auto& [way, name] : ways) {
        SCOPED_TRACE(name);
        std::string folder = (std::filesystem::temp_directory_path() / "halvo-window-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        auto run = std::async(std::launch::async, [&] {
            return RunTool(folder, {TWAIN_HOST_TOOL, "--scan", "out", "--show-ui", "--dir", HALVO_BUNDLE});
        });
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        const bool found = display.find("Scan Settings: ", std::chrono::seconds(30));  // and the scanner's name
        if (found) {
            EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
            switch (way) {
            case Way::CloseBox: display.closeBox(); break;
            case Way::Escape: EXPECT_TRUE(display.key(0xff1b)); break;
            case Way::Destroyed: display.destroy(); break;
            }
        }
        const ToolRun result = run.get();  // at most the 60 s of its time limit
        EXPECT_TRUE(found) << result.err;
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_FALSE(std::filesystem::exists(folder + "/out")) << result.out;
        EXPECT_NE(result.out.find("the window closed: cancelled, no page scanned\n"), std::string::npos) << result.out;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

namespace {

// For its scope a sanitizer build's child processes run without the leak
// checker's pass (for those that leave the source, or the toolkit's parked
// thread, to the process's end on purpose; memory errors are still caught);
// the options come back as they were, whatever the scope ends with.
class LeakPassOff {
public:
    explicit LeakPassOff(bool off = true) : m_off(off) {
        if (!m_off) return;
        const char* options = std::getenv("ASAN_OPTIONS");
        m_had = options != nullptr;
        m_kept = options ? options : "";
        ::setenv("ASAN_OPTIONS", (m_kept + ":detect_leaks=0").c_str(), 1);
    }
    ~LeakPassOff() {
        if (!m_off) return;
        if (m_had) ::setenv("ASAN_OPTIONS", m_kept.c_str(), 1);
        else ::unsetenv("ASAN_OPTIONS");
    }
    LeakPassOff(const LeakPassOff&) = delete;
    LeakPassOff& operator=(const LeakPassOff&) = delete;

private:
    bool m_off, m_had = false;
    std::string m_kept;
};

}  // namespace

// twain-host says how its window session ended, as the source told it
// (MSG_CLOSEDSOK or MSG_CLOSEDSREQ): the setup sequence's OK keeps the
// settings, its close box or Escape discards them (a cancel: exit 1);
// --show-ui's Scan hands the pages over into OUT. (Every setup sequence
// once read "settings made in the window and kept", a Cancel too; a
// cancelled one exited 0.) The setup sequence needs no OUT.
TEST(WindowTool, TheHostToolSaysHowItsWindowEnded) {
    ASSERT_FALSE(Home().empty());
    enum class Act { Scan, Ok, CloseBox, Escape };
    struct Case {
        const char* name;
        const char* mode;
        Act act;
        const char* printed;
        bool pages;
        int status;
    };
    const Case cases[] = {
        {"setup, OK", "--setup-only", Act::Ok, "settings made in the window and kept, no page scanned\n", false, 0},
        {"setup, close box", "--setup-only", Act::CloseBox,
         "settings discarded: the window was cancelled or closed, no page scanned\n", false, 1},
        {"setup, Escape", "--setup-only", Act::Escape,
         "settings discarded: the window was cancelled or closed, no page scanned\n", false, 1},
        {"show-ui, Scan", "--show-ui", Act::Scan, "the window closed: pages handed over\n", true, 0},
    };
    // The tool ends with the source's toolkit thread parked; a sanitizer
    // build's leak checker cannot always stop that thread at the end (its
    // tracer crashes now and then), so the tool runs without it here, as
    // the blocking host's children do. Memory errors are still caught.
    const LeakPassOff leakPassOff;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        std::string folder = (std::filesystem::temp_directory_path() / "halvo-window-tool-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\n";
        ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
        auto run = std::async(std::launch::async, [&] {
            if (c.act != Act::Scan) return RunTool(folder, {TWAIN_HOST_TOOL, c.mode, "--dir", HALVO_BUNDLE});
            return RunTool(folder, {TWAIN_HOST_TOOL, "--scan", "out", c.mode, "--dir", HALVO_BUNDLE});
        });
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        const bool found = display.find("Scan Settings", std::chrono::seconds(30));
        if (found) {
            EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
            switch (c.act) {
            case Act::Scan: EXPECT_TRUE(display.click(146, 210)); break;  // the simple view's Scan
            case Act::Ok: EXPECT_TRUE(display.click(65, 25, true)); break;  // the setup sequence's OK
            case Act::CloseBox: display.closeBox(); break;
            case Act::Escape: EXPECT_TRUE(display.key(0xff1b)); break;
            }
        }
        const ToolRun result = run.get();
        ::unsetenv("KEZ_SIM_SCENARIO");
        EXPECT_TRUE(found) << result.err;
        EXPECT_EQ(result.status, c.status) << result.out << result.err;
        EXPECT_NE(result.out.find(c.printed), std::string::npos) << result.out << result.err;
        EXPECT_EQ(std::filesystem::exists(folder + "/out/page-001.tif"), c.pages) << result.out;
        std::filesystem::remove_all(folder, ignored);
    }
}

// A Cancel in the source's "Scanning" window, pressed once a page was
// written, reaches twain-host as TWAIN lets an application see it: between
// pages it ends the batch as the feeder's end does (the pages handed over
// written, exit 0, the sheets after them left in the feeder); during a
// transfer the transfer answers TWRC_CANCEL, "cancelled after N pages",
// exit 1. Either way no page scanned is lost and the batch ends early.
TEST(WindowTool, ACancelInTheProgressWindowEndsTheBatchAsTheDocsSay) {
    ASSERT_FALSE(Home().empty());
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string keptOptions = sanitizerOptions ? sanitizerOptions : "";
    ::setenv("ASAN_OPTIONS", (keptOptions + ":detect_leaks=0").c_str(), 1);
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-progress-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    std::ofstream(folder + "/scenario") << "page feeder\nsheets 6\nfeed_ms 1500\n";
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
    auto run = std::async(std::launch::async, [&] {
        return RunTool(folder, {TWAIN_HOST_TOOL, "--scan", "out", "--mode", "gray", "--resolution", "100", "--dir",
                                HALVO_BUNDLE});
    });
    OtherProgramsWindow display;
    ASSERT_TRUE(display.connected());
    const bool shown = display.find("Scanning", std::chrono::seconds(30));
    // The condition: a page written (the window up meanwhile).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (shown && !std::filesystem::exists(folder + "/out/page-001.tif") && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool written = std::filesystem::exists(folder + "/out/page-001.tif");
    if (shown && written) {
        EXPECT_TRUE(display.key(0xff1b));  // Escape: the window's Cancel
    }
    const ToolRun result = run.get();
    ::unsetenv("KEZ_SIM_SCENARIO");
    if (sanitizerOptions) {
        ::setenv("ASAN_OPTIONS", keptOptions.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    EXPECT_TRUE(shown) << result.out << result.err;
    EXPECT_TRUE(written) << result.out << result.err;
    std::size_t pages = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/out", ignored)) {
        EXPECT_EQ(entry.path().filename().string().rfind("page-", 0), 0u) << entry.path();
        ++pages;
    }
    EXPECT_GE(pages, 1u);
    EXPECT_LT(pages, 6u) << "the Cancel ended the batch early:\n" << result.out << result.err;
    const std::string count = std::to_string(pages) + (pages == 1 ? " page" : " pages");
    EXPECT_NE(result.out.find(count + " scanned, " + count + " written"), std::string::npos) << result.out;
    if (result.status == 0) {
        EXPECT_EQ(result.err.find("cancelled"), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.err.find("twain-host: cancelled after " + count), std::string::npos) << result.err;
    }
    std::filesystem::remove_all(folder, ignored);
}

// A terminal's Ctrl-C ends twain-host's window session as it ends a
// headless batch: a real SIGINT to the tool's process, while the window
// waits for its user, or while the user's Scan feeds slow sheets. The tool
// exits 1 with its summary; the pages written are whole; an OUT it made and
// left empty is gone. (The signal once did nothing while the window waited,
// and during a scan the window came back and the run went on.)
TEST(WindowTool, ASignalEndsTheToolsWindowSession) {
    ASSERT_FALSE(Home().empty());
    LeakPassOff leakPass;  // the source's process ends with its application, its objects left to that end
    for (const bool scanning : {false, true}) {
        SCOPED_TRACE(scanning ? "scanning" : "the window waiting");
        std::string folder = (std::filesystem::temp_directory_path() / "halvo-signal-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        std::ofstream(folder + "/scenario") << "page feeder\nsheets 8\nfeed_ms 1500\nprinted 1\n";
        ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
        auto run = std::async(std::launch::async, [&] {
            // The shell's process becomes the tool's, and leaves its number.
            return RunTool(folder, {"sh", "-c", "echo $$ >pid; exec \"$0\" \"$@\"", TWAIN_HOST_TOOL, "--scan", "out",
                                    "--show-ui", "--dir", HALVO_BUNDLE});
        });
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        const bool found = display.find("Scan Settings: ", std::chrono::seconds(30));
        bool written = false;
        if (found) {
            EXPECT_TRUE(display.painted(std::chrono::seconds(30)));
            if (scanning) {
                // Space: the focused Scan button. Pressed again while no page
                // came for 8 s (on a loaded machine the key may come before
                // the window has the keyboard; a sheet takes 1.5 s).
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(40);
                auto pressed = std::chrono::steady_clock::time_point{};
                while (!std::filesystem::exists(folder + "/out/page-001.tif") && std::chrono::steady_clock::now() < limit) {
                    if (std::chrono::steady_clock::now() - pressed > std::chrono::seconds(8)) {
                        EXPECT_TRUE(display.key(0x20));
                        pressed = std::chrono::steady_clock::now();
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                written = std::filesystem::exists(folder + "/out/page-001.tif");
            }
            std::ifstream pidFile(folder + "/pid");
            long pid = 0;
            pidFile >> pid;
            EXPECT_GT(pid, 0);
            if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGINT);
        }
        const ToolRun result = run.get();  // at most the 60 s of its time limit
        ::unsetenv("KEZ_SIM_SCENARIO");
        EXPECT_TRUE(found) << result.err;
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find("stopped by SIGINT"), std::string::npos) << result.out << result.err;
        if (scanning) {
            EXPECT_TRUE(written) << result.out << result.err;
            std::size_t pages = 0;
            std::error_code ignored;
            for (const auto& entry : std::filesystem::directory_iterator(folder + "/out", ignored)) {
                const auto bytes = Kez::Platform::Files::read(entry.path().string());
                EXPECT_TRUE(bytes && Kez::Platform::Bitmap::fromTiff(bytes->data(), bytes->size())) << entry.path() << " is whole";
                ++pages;
            }
            EXPECT_LT(pages, 8u) << "the batch ended early:\n" << result.out;
            const std::string count = std::to_string(pages) + (pages == 1 ? " page" : " pages");
            EXPECT_NE(result.out.find(count + " scanned, " + count + " written"), std::string::npos) << result.out;
        } else {
            EXPECT_FALSE(std::filesystem::exists(folder + "/out")) << "the empty OUT the run made is gone";
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// The blocking host `program` started as `mode` in a folder of its own
// (returned in `folder`), on the scenario `scenario`, after a fresh start
// of the source's settings. A child that exits with the window up leaves
// the toolkit's objects and its parked thread to the process's end on
// purpose; the leak checker's pass at the end cannot stop that thread, so a
// sanitizer build's child then runs without it (memory errors are still
// caught).
namespace {

pid_t StartBlockingHost(const char* program, const char* mode, const std::string& scenario, bool exitsWithTheWindowUp,
                        std::string* folder, const std::vector<std::string>& more = {}, bool ownGroup = false) {
    std::error_code ignored;
    std::filesystem::remove(PreferencePath(), ignored);
    *folder = (std::filesystem::temp_directory_path() / "halvo-blocking-host-XXXXXX").string();
    if (!::mkdtemp(folder->data())) return -1;
    std::ofstream(*folder + "/scenario") << scenario;
    ::setenv("KEZ_SIM_SCENARIO", (*folder + "/scenario").c_str(), 1);
    std::vector<std::string> args{program, kBundleEntry, mode};
    args.insert(args.end(), more.begin(), more.end());
    const pid_t child = [&] {
        const LeakPassOff leakPassOff(exitsWithTheWindowUp);
        return StartChild(*folder, args, ownGroup);
    }();
    ::unsetenv("KEZ_SIM_SCENARIO");
    return child;
}

}  // namespace

// An application without an event loop, as TWAIN applications on Linux are
// written: it enables the source with the window and blocks its thread
// until the source calls back. The window, in the source's own process,
// is used through the display from outside: its Scan
// brings MSG_XFERREADY and whole pages, the close box MSG_CLOSEDSREQ, the
// setup sequence's OK MSG_CLOSEDSOK, and an application closing the source
// from inside its callback ends cleanly. An application that exits with
// the window up (exit() from its SIGINT handler, a return from main) ends
// with status 0, no signal. (Once the window was mapped but never painted
// and took no click, and the exit crashed.)
TEST(BlockingHost, TheWindowWorksOnTheSourcesOwnThread) {
    ASSERT_FALSE(Home().empty());
    ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool (scripts/setup.sh installs it)";
    enum class Act { Scan, CloseBox, Ok, Interrupt, Nothing };
    struct Case {
        const char* mode;
        Act act;
        const char* printed;  // a line the run must print
    };
    const Case cases[] = {
        {"scan", Act::Scan, "pages 2 bits 24"},
        {"scan", Act::CloseBox, "pages 0"},
        {"setup", Act::Ok, "closedsok"},
        {"in-callback", Act::CloseBox, "closed"},
        {"sigint", Act::Interrupt, "ready"},
        {"return", Act::Nothing, "ready"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(static_cast<int>(c.act)));
        std::string folder;
        const bool exitsWithTheWindowUp = c.act == Act::Interrupt || c.act == Act::Nothing;
        const pid_t child = StartBlockingHost(BLOCKING_HOST, c.mode, "page feeder\nsheets 2\nprinted 1\n",
                                              exitsWithTheWindowUp, &folder);
        ASSERT_GT(child, 0);
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        // Within the child's wait for a scanner another test may hold.
        const bool found = display.find("Scan Settings: ", std::chrono::seconds(60));
        EXPECT_TRUE(found);
        if (found) {
            EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
            switch (c.act) {
                case Act::Scan:
                    EXPECT_TRUE(display.click(146, 210));  // the simple view's Scan
                    break;
                case Act::Ok:
                    EXPECT_TRUE(display.click(65, 25, true));  // the setup sequence's OK
                    break;
                case Act::CloseBox:
                    display.closeBox();
                    break;
                case Act::Interrupt:
                    ::kill(child, SIGINT);
                    break;
                case Act::Nothing:
                    break;
            }
        }
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_NE(run.out.find(c.printed), std::string::npos) << run.out << run.err;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

namespace {

// The blocking host run as `mode` on the scenario `scenario`, with what the
// test does at the display meanwhile; its end.
ToolRun RunBlockingHost(const char* program, const char* mode, const std::string& scenario,
                        const std::function<void(OtherProgramsWindow&)>& atTheDisplay) {
    std::string folder;
    const pid_t child = StartBlockingHost(program, mode, scenario, false, &folder);
    if (child <= 0) return {};
    OtherProgramsWindow display;
    if (display.connected()) atTheDisplay(display);
    ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return run;
}

// The blocking host run as `mode` (with `more` arguments), which leaves the
// source or its window to the process's end on purpose (the leak checker's
// pass off); its end within `limit`. Status -1 and an error when it did not
// start.
ToolRun RunBlockingHostLeftToTheEnd(const char* program, const char* mode, const std::string& scenario,
                                    std::chrono::seconds limit, const std::vector<std::string>& more = {}) {
    std::string folder;
    const pid_t child = StartBlockingHost(program, mode, scenario, true, &folder, more);
    if (child <= 0) return {-1, "", "the blocking host did not start"};
    ToolRun run = EndOfChild(child, folder, limit);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return run;
}

}  // namespace

// The same application enabling the source without the window, on a
// desktop: with the indicators on the source's process shows its progress
// window, and the window's Cancel ends the batch with
// TWRC_CANCEL (the window alone in the middle of the screen), and a jam's
// alert waits for the user's answer; with them
// off its process starts no toolkit. Either way CLOSEDS leaves no thread
// of the session's in the application's process and no process of the
// source's. (A headless session once showed no progress at all on a
// desktop.)
TEST(BlockingHost, AHeadlessSessionShowsItsProgressOnADesktop) {
    ASSERT_FALSE(Home().empty());
    const std::string scenario = "page feeder\nsheets 200\nfeed_ms 25\nprinted 1\n";
    bool seen = false;
    ToolRun run = RunBlockingHost(BLOCKING_HOST, "progress", scenario, [&](OtherProgramsWindow& display) {
        seen = display.find("Scanning", std::chrono::seconds(60));
        if (!seen) return;
        EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
        const int off = display.offCentre();
        EXPECT_TRUE(off >= 0 && off <= 2) << "alone, it stands in the middle of the screen (" << off << " pixels off)";
        EXPECT_TRUE(display.click(70, 25, true));  // its Cancel
    });
    EXPECT_TRUE(seen) << "the progress window came up";
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("ended DAT_IMAGEMEMXFER answered 3"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("images 200"), std::string::npos) << "the batch ended before the feeder did";
    EXPECT_NE(run.out.find("toolkit started"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left none"), std::string::npos) << run.out;

    // A jam on the second sheet: the alert comes up over the progress
    // window, titled like it, and the user's OK is the answer (the headless
    // presenter's would have told the application condition 20).
    bool alerted = false;
    run = RunBlockingHost(BLOCKING_HOST, "progress", "page feeder\nsheets 3\nprinted 1\njam 2\n",
                          [&](OtherProgramsWindow& display) {
        if (!display.find("Scanning", std::chrono::seconds(60))) return;
        alerted = display.find("Scanning", std::chrono::seconds(30), display.window());
        if (!alerted) return;
        EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
        EXPECT_TRUE(display.key(0xff0d));  // Return: its OK
    });
    EXPECT_TRUE(alerted) << "the jam's alert came up" << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("images 1 "), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.err.find("[fault]"), std::string::npos) << "answered by the user, not kept for the application: " << run.err;
    EXPECT_NE(run.out.find("left none"), std::string::npos) << run.out;

    run = RunBlockingHost(BLOCKING_HOST, "quiet", "page feeder\nsheets 3\nprinted 1\n", [](OtherProgramsWindow&) {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("images 3 done"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("toolkit not started"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("left none"), std::string::npos) << run.out;
}

// The source's process turns its main loop, where the window and its
// timers run, while a transfer it runs waits for the scanner (sheets 2.5 s
// apart): a test timer of that loop fires during every call that waited,
// counted, not timed, by the application's program (halvo_turning_host).
TEST(BlockingHost, TheSourcesOwnToolkitTurnsWhileATransferWaitsForTheScanner) {
    ASSERT_FALSE(Home().empty());
    const ToolRun run = RunBlockingHost(TURNING_HOST, "turns", "page feeder\nsheets 3\nfeed_ms 2500\nprinted 1\n",
                                        [](OtherProgramsWindow& display) {
        if (!display.find("Scan Settings: ", std::chrono::seconds(60))) return;
        EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
        EXPECT_TRUE(display.click(146, 210));  // the simple view's Scan
    });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("turned"), std::string::npos) << run.out << run.err;
    std::printf("%s", run.out.c_str());
}

// A late QCoreApplication of the application's own: after over a thousand
// triplets with the window up, the application makes its QCoreApplication
// and a Qt global for the first time, used by a timer of its own, then
// calls exit(0): the process ends with status 0 (once the source's toolkit
// lived in the application's process, and a global made late had its exit
// handler run under the toolkit's timer: SIGSEGV in 4 of 4 runs).
TEST(BlockingHost, AQtGlobalMadeLateGoesAfterTheToolkitHasStopped) {
    ASSERT_FALSE(Home().empty());
    // The window left up to the process's end on purpose.
    const ToolRun run = RunBlockingHostLeftToTheEnd(TURNING_HOST, "late-global", "page feeder\nsheets 2\nprinted 1\n",
                                                    std::chrono::seconds(90));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("exiting"), std::string::npos) << run.out << run.err;
}

// Applications of other shapes than one thread blocked on a semaphore,
// each a mode of the blocking host on a slow feeder (the memory transfers
// wait seconds for a sheet), with the indicators on, so that the source's
// toolkit shows the progress window meanwhile:
//  - TWAIN on a worker thread, the main thread calling exit(0) while the
//    worker waits in a transfer: the exit ends the process with status 0
//    (once Qt's exit handlers ran under the toolkit's painting: SIGSEGV);
//  - every callback handed to the main thread and waited for: the main
//    thread takes MSG_XFERREADY inside ENABLEDS (once the callback came
//    from the toolkit's thread while the main thread waited in ENABLEDS,
//    and both waited until the application gave up after 10 s);
//  - with the window, whose Scan is clicked: thread B sending DAT_STATUS
//    and MSG_CLOSEDS while thread A waits in a transfer: B's triplets wait for A's to end (no triplet inside
//    another), A's transfer answers TWRC_SUCCESS, CLOSEDS then 0, and A's
//    next transfer TWRC_FAILURE with TWCC_SEQERROR (once B's triplets ran
//    inside A's, and CLOSEDS deleted the source under it: SIGSEGV);
//  - a fork while the main thread waits in a transfer, the child calling
//    exit(0) at once: the child ends within the host's 10 s with status 0
//    (once it waited for the parent's threads for ever).
// None of them prints a warning of Qt's.
TEST(BlockingHost, ApplicationsOfOtherShapesEndWell) {
    ASSERT_FALSE(Home().empty());
    const std::string scenario = "page feeder\nsheets 2\nfeed_ms 2500\nprinted 1\n";
    struct Case {
        const char* mode;
        std::vector<const char*> printed;  // lines the run must print
    };
    const Case cases[] = {
        {"worker-exit", {"exiting"}},
        {"invoke-wait", {"xferready inside enableds", "images 2 done"}},
        {"two-threads",
         {"no triplet inside another", "A answered as alone before CLOSEDS", "status 0 closeds 0",
          "after close 1 condition 11"}},
        {"fork", {"child ended 0", "images 2 done"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The exit in the middle of a triplet leaves the source to the
        // process's end on purpose, and the forked child has not the
        // threads that hold what its parent's threads made: a sanitizer
        // build runs these without the leak checker's pass (memory errors
        // are still caught).
        const bool exitsInATriplet = std::string(c.mode) == "worker-exit" || std::string(c.mode) == "fork";
        const ToolRun run = [&] {
            const LeakPassOff leakPassOff(exitsInATriplet);
            return RunBlockingHost(BLOCKING_HOST, c.mode, scenario, [&](OtherProgramsWindow& display) {
                if (std::string(c.mode) != "two-threads" || !display.find("Scan Settings: ", std::chrono::seconds(60))) return;
                EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
                EXPECT_TRUE(display.click(146, 210));                          // the simple view's Scan
            });
        }();
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : c.printed) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        EXPECT_EQ(run.err.find("QObject"), std::string::npos) << run.err;
    }
}

// Shapes that hung or lost data once, each a mode of the blocking host on
// a slow feeder (2.5 s a sheet), with the indicators on, each run under the
// harness's time limit:
//  - SIGTERM, whose handler calls exit(0), sent to the main thread while it
//    waits in a memory transfer, with the window (its Scan clicked) and
//    without: the process ends with status 0 (once the handler's exit
//    waited for good on the condition the interrupted hand-off waited on);
//  - with the window, MSG_XFERREADY handed to the main thread, which
//    transfers the whole batch and sends DISABLEDS and CLOSEDS while the
//    callback waits for it: every image comes (once the main thread's
//    first triplet waited for the toolkit thread, which was inside the
//    callback, until the callback gave up);
//  - a window session the application ended leaves the host's environment
//    as it was, for the host and a program it starts (once QT_NO_GLIB=1
//    stayed); then children forked: one's exit(3) ends it with 3, one
//    whose exit handler makes and joins a thread ends with 4, one's exit
//    handler and static stream made in the child finish (once a watch
//    thread's second exit() ended them, 0.3 s late: a child that joined a
//    thread of its own crashed, 5 of 11 runs, and a C library that makes a
//    second exit() wait, as Debian 13's does, left every child waiting for
//    good), and so do the exit handler and the static stream the
//    application made before the source was loaded, in a child that writes
//    to that stream (once a child could not run them: the window's toolkit
//    in the application's process had registered a handler after them that
//    waited for a thread the child has not);
//  - the main thread ending with pthread_exit() after a headless batch
//    with the indicators on, a worker scanning the next and exiting: the
//    main thread's end is not taken for the process's.
TEST(BlockingHost, NoShapeHangsOrLosesData) {
    ASSERT_FALSE(Home().empty());
    ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool (scripts/setup.sh installs it)";
    const std::string slow = "page feeder\nsheets 3\nfeed_ms 2500\nprinted 1\n";
    struct Case {
        const char* mode;
        bool scan;                          // the window's Scan clicked
        std::vector<const char*> printed;  // lines the run must print
        std::string scenario;
    };
    const Case cases[] = {
        {"sigterm-window", true, {"signalled"}, slow},
        {"sigterm-headless", false, {"signalled"}, slow},
        {"hand-to-main", true, {"images 3 done", "closed", "the callback's wait ended"}, slow},
        {"fork-after-window",
         false,
         {"QT_NO_GLIB as the host had it", "a program started sees the host's environment", "child ended 3", "child ended 4",
          "child ended 0", "exit handler ran", "stream complete", "earlier exit handler ran", "earlier stream complete"},
         slow},
        {"main-ends", false, {"one image on the main thread", " done", "closed"}, "page feeder\nsheets 8\nfeed_ms 1000\nprinted 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // An exit in the middle of a triplet leaves the source to the
        // process's end on purpose, a forked child has not the threads that
        // hold what its parent's threads made, and a main thread that ends
        // with pthread_exit() leaves its thread-local objects' list behind:
        // a sanitizer build runs these without the leak checker's pass
        // (memory errors are still caught).
        const std::string mode = c.mode;
        const bool withoutLeakPass =
            mode.rfind("sigterm", 0) == 0 || mode.find("fork") != std::string::npos || mode == "main-ends";
        std::string folder;
        const pid_t child = StartBlockingHost(BLOCKING_HOST, c.mode, c.scenario, withoutLeakPass, &folder);
        ASSERT_GT(child, 0);
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        if (c.scan && display.find("Scan Settings: ", std::chrono::seconds(60))) {
            EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
            EXPECT_TRUE(display.click(146, 210));                          // the simple view's Scan
        }
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : c.printed) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("the transfer came back"), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find("QObject"), std::string::npos) << run.err;
    }
}

// An exit while an application's worker is inside the source, the
// application's exit handler (registered before the source was opened, as
// a global thread pool or a static std::jthread is) joining the worker: the
// main thread calls exit(0) a few milliseconds after the worker began
// DISABLEDS and CLOSEDS, ENABLEDS with the window, or capability GETs in a
// loop with the window up. The worker's triplet returns (failing once the
// exit has begun), the handler joins it and the process ends with status 0
// (once the worker waited for the toolkit's thread for good, and the exit
// with it: CLOSEDS in 24 of 49 runs; an exit during the ENABLEDS crashed in
// 12 of 18). Without a display, the worker in a headless batch's transfers,
// which wait for a sheet that takes a minute to feed: the triplet in
// flight fails with TWCC_OPERATIONERROR as the exit begins, and the process ends
// well within the harness's limit, shorter than the feed (once the batch's
// waits never looked at the exit and the handler joined the worker for as
// long as the feed).
TEST(BlockingHost, AnExitWhileAWorkerIsInsideTheSourceEnds) {
    ASSERT_FALSE(Home().empty());
    for (const char* what : {"closeds", "enableds", "get"}) {
        for (const char* delay : {"0", "3", "15", "40"}) {
            SCOPED_TRACE(std::string(what) + " after " + delay + " ms");
            // The source is left to the process's end on purpose.
            const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, "exit-joins", "page feeder\nsheets 2\nprinted 1\n",
                                                            std::chrono::seconds(90), {what, delay});
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_NE(run.out.find("worker joined"), std::string::npos) << run.out << run.err;
        }
    }
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, "exit-joins",
                                                    "page feeder\nsheets 3\nprinted 1\nfeed_ms 60000 2\n",
                                                    std::chrono::seconds(45), {"transfer", "300"});
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("worker's transfer 1 condition 5"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("worker joined"), std::string::npos) << run.out << run.err;
}

// An exit between two transfers of a headless batch with no display (no
// toolkit thread to mark the exit), while the scanner feeds a sheet that
// takes a minute: the source's reader is left to the process's end and
// the process ends with status 0, its own exit handler run, well before
// the feed ends (once the exit deleted the source, which stopped the batch
// and waited for the reader's feed).
TEST(BlockingHost, AnExitBetweenTransfersLeavesTheFeedToTheProcesssEnd) {
    ASSERT_FALSE(Home().empty());
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    // The third sheet takes the minute: the simulated feeder holds a page's
    // later strips while a slow sheet feeds, so with the second one slow the
    // first image came whole only when its processing won the race with that
    // feed's start.
    const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, "exit-between",
                                                    "page feeder\nsheets 4\nprinted 1\nfeed_ms 60000 3\n", std::chrono::seconds(45));
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("exiting"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("exit handler ran"), std::string::npos) << run.out << run.err;
}

// Signals stay on the application's threads: with a window session up,
// every thread the source started and every thread Qt started from its
// toolkit's thread blocks the asynchronous signals (read from /proc), so a
// SIGTERM sent to the process while the application's one thread blocks it
// waits until that thread unblocks it, and its handler's exit(0) runs there
// (once the source's and Qt's threads took it: the handler ran on one of
// them, and its exit aborted in Qt's D-Bus handler or waited in the
// source's teardown).
TEST(BlockingHost, AProcessSignalRunsTheApplicationsHandlerOnItsOwnThread) {
    ASSERT_FALSE(Home().empty());
    const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, "sigterm-process", "page feeder\nsheets 2\nprinted 1\n",
                                                    std::chrono::seconds(90));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("every other thread blocks the signals"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("handler on the main thread"), std::string::npos) << run.out << run.err;
}

// An application that exits (its SIGINT handler's exit(0)) while the
// window's mode question is up, inside the window's modal run: it ends as
// soon as one without the question, with status 0 and no warning of Qt's
// (once it waited 5 s for the toolkit's thread, which never came back from
// the question's run, and Qt's exit handlers stopped that thread's timers
// from the main thread, with a warning).
TEST(BlockingHost, AnExitWithTheModeQuestionUpEndsAtOnce) {
    ASSERT_FALSE(Home().empty());
    ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool (scripts/setup.sh installs it)";
    // The window left up to the process's end on purpose.
    std::string folder;
    const pid_t child = StartBlockingHost(BLOCKING_HOST, "sigint", "page feeder\nsheets 2\nprinted 1\n", true, &folder);
    ASSERT_GT(child, 0);
    OtherProgramsWindow display;
    ASSERT_TRUE(display.connected());
    const bool found = display.find("Scan Settings: ", std::chrono::seconds(60));
    EXPECT_TRUE(found);
    bool asked = false;
    if (found) {
        EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
        EXPECT_TRUE(display.click(145, 25));                           // the second mode's tab
        const xcb_window_t settings = display.window();
        asked = display.find("Scan Settings: ", std::chrono::seconds(30), settings);  // the question, titled like it
    }
    EXPECT_TRUE(asked) << "the mode question came up";
    const auto interrupted = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(60));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LT(took.count(), 2000 * KezTest::kSanitizerSlowdown) << "the exit took " << took.count() << " ms";
    EXPECT_EQ(run.err.find("QObject"), std::string::npos) << run.err;
}

namespace {

// Whether the blocking host started in `folder` printed `line` (a line's
// start) within `limit`; its pid then, or -1, as a number it printed after
// `line` ("source N").
bool Printed(const std::string& folder, const std::string& line, std::chrono::seconds limit, long* number = nullptr) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        std::ifstream out(folder + "/out.txt");
        std::string got;
        while (std::getline(out, got)) {
            if (got.rfind(line, 0) != 0) continue;
            if (number) *number = std::atol(got.c_str() + line.size());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

}  // namespace

// Shapes that hung or crashed once, each a mode of the blocking host judged
// by how it ends (its status and what it printed) under the harness's time
// limit:
//  - a worker opens the source, shows the window, sends DAT_STATUS and
//    leaves DISABLEDS and CLOSEDS to a pthread_key destructor, which runs
//    after the thread's thread_local objects went: both succeed, the worker
//    ends and no process of the source is left (once the worker waited for
//    good for the toolkit's thread, which waited for the worker);
//  - the window up, 1100 triplets, then an exit handler that closes the
//    source registered and exit(0): the handler's DISABLEDS and CLOSEDS
//    succeed and the process ends (once it was still inside exit() after
//    25 s);
//  - a worker's ENABLEDS with the window while the main thread calls
//    exit(0) at once, the worker joined by an exit handler or detached, a
//    few times each: status 0 (once the image library's parallel runtime
//    aborted, being set up while the process exited).
TEST(BlockingHost, ShapesThatOnceHungOrCrashedEnd) {
    ASSERT_FALSE(Home().empty());
    const std::string scenario = "page feeder\nsheets 2\nprinted 1\n";
    struct Case {
        const char* mode;
        std::vector<std::string> more;
        std::vector<const char*> printed;  // lines the run must print
        int runs;
    };
    const Case cases[] = {
        {"key-destructor",
         {},
         {"worker ended", "after its thread_local objects went: disableds 0 closeds 0", "no source process left"},
         1},
        {"exit-after-many", {}, {"exiting", "exit handler: disableds 0 closeds 0", "no source process left"}, 1},
        {"worker-enableds", {"joined"}, {"exiting", "worker joined"}, 3},
        {"worker-enableds", {"detached"}, {"exiting"}, 3},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < c.runs; ++round) {
            SCOPED_TRACE(std::string(c.mode) + (c.more.empty() ? "" : " " + c.more.front()) + ", run " + std::to_string(round));
            // The exits leave the source's entry to the process's end on purpose.
            const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, c.mode, scenario, std::chrono::seconds(90), c.more);
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            for (const char* line : c.printed) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        }
    }
}

// An exit while the window's mode question is up, which holds every
// triplet but the question's own, and a worker of the application's waits
// in a capability GET: the GET fails with TWCC_OPERATIONERROR as the exit
// begins, the exit handler registered before the source was opened joins
// the worker, and the process ends with status 0 (once such a worker
// waited for the toolkit's thread, parked in the question's run, for good).
TEST(BlockingHost, AnExitWithTheQuestionUpEndsAWorkersWaitingGet) {
    ASSERT_FALSE(Home().empty());
    ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool (scripts/setup.sh installs it)";
    std::string folder;
    const pid_t child = StartBlockingHost(BLOCKING_HOST, "question-get", "page feeder\nsheets 2\nprinted 1\n", true, &folder);
    ASSERT_GT(child, 0);
    OtherProgramsWindow display;
    ASSERT_TRUE(display.connected());
    bool asked = false;
    if (display.find("Scan Settings: ", std::chrono::seconds(60))) {
        EXPECT_TRUE(display.painted(std::chrono::seconds(30))) << "its first paint";
        EXPECT_TRUE(display.click(145, 25));  // the second mode's tab
        const xcb_window_t settings = display.window();
        asked = display.find("Scan Settings: ", std::chrono::seconds(30), settings);  // the question, titled like it
    }
    EXPECT_TRUE(asked) << "the mode question came up";
    EXPECT_TRUE(Printed(folder, "ready", std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the worker's next GET is held
    ::kill(child, SIGINT);
    const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(60));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line : {"exiting while the worker waits in a get", "condition 5", "worker joined"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
}

// The application killed (SIGKILL) in the middle of a headless batch: its
// source's process ends within 5 s, the scanner's lock with it, and the
// next application opens the source and scans (once a killed
// application's scanner session outlived it).
TEST(BlockingHost, AnApplicationKilledInABatchLeavesNoSourceBehind) {
    ASSERT_FALSE(Home().empty());
    std::string folder;
    const pid_t child = StartBlockingHost(BLOCKING_HOST, "quiet", "page feeder\nsheets 8\nfeed_ms 1500\nprinted 1\n", true, &folder);
    ASSERT_GT(child, 0);
    long source = -1;
    const bool started = Printed(folder, "source ", std::chrono::seconds(60), &source) && Printed(folder, "ready", std::chrono::seconds(60));
    EXPECT_TRUE(started);
    if (started) std::this_thread::sleep_for(std::chrono::seconds(1));  // inside the batch, which takes 12 s
    ::kill(child, SIGKILL);
    const ToolRun killed = EndOfChild(child, folder, std::chrono::seconds(30));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    ASSERT_GT(source, 0) << killed.out << killed.err;
    EXPECT_TRUE(KezTest::processEnded(source, std::chrono::milliseconds(5000 * KezTest::kSanitizerSlowdown)))
        << "the source's process " << source << " outlived its application";

    const ToolRun next = RunBlockingHost(BLOCKING_HOST, "quiet", "page feeder\nsheets 3\nprinted 1\n", [](OtherProgramsWindow&) {});
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("images 3 done"), std::string::npos) << next.out << next.err;
    EXPECT_NE(next.out.find("left none"), std::string::npos) << next.out;
}

// A Qt application quitting in the middle of a headless batch that a
// worker of an object's takes (halvo_turning_host qt-quit), on a slow
// feeder: the application quits after the first page, while the worker
// waits for the next sheet, and the object's destructor joins the worker.
// (Twelve sheets, 2.5 s each: the batch lasts far longer than its first
// page takes on a loaded machine, so the quit lands inside it.)
// The object is a local of main's, destroyed as main returns (the worker
// finishes the page in hand, then sees the quit and ends the batch: every
// triplet succeeds), or a static made before the source was opened,
// destroyed in the exit after the entry's exit handler (the worker's
// triplet in flight, or its next, fails with TWCC_OPERATIONERROR and its
// CLOSEDS succeeds); the worker a std::thread or a QThread. Each run ends
// with status 0, its pages whole, its worker joined; its source's process
// ends within 5 s; and the next application opens the source, without
// finding the scanner busy, and scans. (On a loaded machine the
// application's loop once did not turn until the batch had ended: its first
// turn started the session bus, whose start reads a pipe to its end, and
// the source's process, started meanwhile, had inherited that pipe.)
TEST(BlockingHost, AQtApplicationQuittingInABatchJoinsItsWorker) {
    ASSERT_FALSE(Home().empty());
    // The worker's owner, the worker's kind, and the lines the run prints
    // for that owner.
    const std::vector<const char*> local = {"main returns, the worker's owner destroyed",
                                            ", quit; first failure: none; closeds 0"};
    const std::vector<const char*> atTheExit = {"main returns, the worker's owner left to the exit",
                                                "failed; first failure: ", " condition 5; closeds 0"};
    const std::tuple<const char*, const char*, const std::vector<const char*>&> cases[] = {
        {"local", "thread", local},
        {"local", "qthread", local},
        {"static", "thread", atTheExit},
        {"static", "qthread", atTheExit},
    };
    for (const auto& [owner, worker, printed] : cases) {
        SCOPED_TRACE(std::string(owner) + " " + worker);
        // A static owner's worker ends in the exit, its source left to the
        // process's end: the leak checker's pass is off for it.
        std::string folder;
        const pid_t child = StartBlockingHost(TURNING_HOST, "qt-quit", "page feeder\nsheets 12\nfeed_ms 2500\nprinted 1\n",
                                              std::string(owner) == "static", &folder, {owner, worker});
        ASSERT_GT(child, 0);
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
        long source = -1;
        Printed(folder, "source ", std::chrono::seconds(0), &source);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : printed) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        for (const char* line : {"page 1 whole", "quitting after page ", "exec returned", "worker ended, whole pages: ", "worker joined"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        EXPECT_EQ(run.out.find("the batch ended"), std::string::npos) << "the quit came after the batch:\n" << run.out;
        EXPECT_EQ(run.out.find("broken"), std::string::npos) << run.out;
        ASSERT_GT(source, 0) << run.out << run.err;
        EXPECT_TRUE(KezTest::processEnded(source, std::chrono::milliseconds(5000 * KezTest::kSanitizerSlowdown)))
            << "the source's process " << source << " outlived its application";

        const ToolRun next = RunBlockingHost(BLOCKING_HOST, "quiet", "page feeder\nsheets 2\nprinted 1\n", [](OtherProgramsWindow&) {});
        EXPECT_EQ(next.status, 0) << next.out << next.err;
        EXPECT_NE(next.out.find("images 2 done"), std::string::npos) << next.out << next.err;
        EXPECT_EQ(next.out.find("busy"), std::string::npos) << next.out;
    }
}

// The source's process killed in the middle of a headless batch's
// transfers: the application goes on (no signal reaches it), the triplet
// in flight (or the next) and a later one fail with TWCC_OPERATIONERROR,
// the first page it was handed stays whole, CLOSEDS succeeds, and the
// source opens again and scans a batch.
TEST(BlockingHost, TheSourcesProcessKilledInABatchFailsItsTriplets) {
    ASSERT_FALSE(Home().empty());
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, "source-killed",
                                                    "page feeder\nsheets 3\nfeed_ms 2500\nprinted 1\n", std::chrono::seconds(90));
    if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line : {"killed the source's process", "the triplet in flight 1 condition 5, a later one 1 condition 5",
                             "the first page kept", "closeds 0", "reopened: images 3, closed"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
}

// A terminal's Ctrl-C: SIGINT to the application's process group in the
// middle of a headless batch reaches the application alone, whose handler
// lets it end the batch between two images: MSG_RESET, DISABLEDS and
// CLOSEDS all answered by the source's process, still there.
TEST(BlockingHost, ACtrlCReachesTheApplicationAlone) {
    ASSERT_FALSE(Home().empty());
    std::string folder;
    const pid_t child = StartBlockingHost(BLOCKING_HOST, "interrupted-batch", "page feeder\nsheets 8\nfeed_ms 1500\nprinted 1\n",
                                          false, &folder, {}, true);
    ASSERT_GT(child, 0);
    const bool ready = Printed(folder, "ready", std::chrono::seconds(60));
    EXPECT_TRUE(ready);
    if (ready) std::this_thread::sleep_for(std::chrono::seconds(1));  // inside the batch, which takes 12 s
    ::kill(-child, SIGINT);
    const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(60));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("images: reset 0 disableds 0 closeds 0"), std::string::npos) << run.out << run.err;
}

// An application that reaps every child that ends with wait(), from a
// thread of its own: two sessions, each a batch and CLOSEDS, go as
// without it, and a child of the application's own that exits 7 between
// them is reaped by the application's wait() with its status (the entry
// reaps only its source's process, by its own descriptor).
TEST(BlockingHost, AnApplicationThatReapsEveryChildKeepsItsSessions) {
    ASSERT_FALSE(Home().empty());
    const ToolRun run = RunBlockingHostLeftToTheEnd(BLOCKING_HOST, "reaps-all", "page feeder\nsheets 2\nprinted 1\n",
                                                    std::chrono::seconds(90));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("images 2 and 2, closeds 0 and 0"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("own child reaped with 7"), std::string::npos) << run.out << run.err;
}

// A window that cannot show: with no display named, a display that cannot
// be opened, or a Qt platform plugin that is not there, ENABLEDS with
// ShowUI fails with TWCC_OPERATIONERROR and the source's process says why
// in one line on the application's standard error. The session stays
// open in the same process: ENABLEDS without the window then scans the
// batch, and CLOSEDS closes it. (With the plugin missing, Qt once ended
// the source's process and the session with it.)
TEST(BlockingHost, AWindowThatCannotShowLeavesTheSessionOpen) {
    ASSERT_FALSE(Home().empty());
    struct Case {
        const char* cause;
        std::vector<std::pair<const char*, const char*>> environment;  // a null value unsets
        const char* said;  // what the line names
    };
    const Case cases[] = {
        {"no display", {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}},
         "DISPLAY is not set"},
        {"a display that cannot be opened", {{"DISPLAY", ":32767"}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}},
         "the display :32767 cannot be opened"},
        {"Qt's platform plugin missing", {{"QT_QPA_PLATFORM", "no-such-platform"}},
         "Qt's platform plugin \"no-such-platform\" cannot be opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        std::vector<std::pair<std::string, std::optional<std::string>>> kept;
        for (const auto& [name, value] : c.environment) {
            const char* was = std::getenv(name);
            kept.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        std::string folder;
        const pid_t child = StartBlockingHost(BLOCKING_HOST, "no-window", "page feeder\nsheets 2\nprinted 1\n", false, &folder);
        for (const auto& [name, value] : kept) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        ASSERT_GT(child, 0);
        const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : {"window: 1 condition 5", "headless: images 2", "the same process", "closed"})
            EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        const std::string reason = std::string("halvo-source: the settings window cannot show: ") + c.said;
        const std::size_t at = run.err.find(reason);
        EXPECT_NE(at, std::string::npos) << reason << "\n" << run.err;
        EXPECT_EQ(run.err.find("cannot show", at + reason.size()), std::string::npos) << "said once:\n" << run.err;
    }
}

// Who else opens the source while a session holds the scanner: a second
// OPENDS in the same process fails at once with TWCC_SEQERROR; another
// application's, and a forked child's once it has closed its copy of the
// parent's session (a CLOSEDS that succeeds), fail with
// TWCC_MAXCONNECTIONS when their retries are spent; the holder's CLOSEDS
// then succeeds. The times are printed for the guide's figures, not
// judged.
TEST(BlockingHost, ASecondOpenerFindsTheScannerBusy) {
    ASSERT_FALSE(Home().empty());
    std::string folder;
    const pid_t child = StartBlockingHost(BLOCKING_HOST, "second-opener", "page feeder\nsheets 1\nprinted 1\n", false, &folder);
    ASSERT_GT(child, 0);
    const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* line : {"in the process: 1 condition 11 ", "another application: condition 4 ", "the child's closeds 0",
                             "the child: condition 4 ", "closeds 0 "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
    std::printf("%s", run.out.c_str());
}
