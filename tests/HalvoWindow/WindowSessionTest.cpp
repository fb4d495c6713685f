// The settings window's session as its user ends it: the setup sequence's
// OK keeps the settings and lets the host close the source; the close box,
// Escape and Cancel ask the host to close it, in every view and run; the
// settings the setup kept give whole pages afterwards; twain-host --show-ui
// ends when its window is closed from the display.
#include "WindowScanFixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iterator>
#include <thread>

#include "Platform/Preferences.h"
#include "support/Watchdog.h"

using namespace HalvoWindowTest;

namespace {

// A tool run from a shell in `folder`, as its user runs it, under a time
// limit of 60 s: its exit status (124 when the limit ended it) and what it
// printed.
struct ToolRun {
    int status = -1;
    std::string out, err;
};
ToolRun RunTool(const std::string& folder, const std::vector<std::string>& args) {
    std::string command = "cd '" + folder + "' && timeout 60";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    auto read = [&](const char* name) {
        std::ifstream in(folder + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read("out.txt"), read("err.txt")};
}

// The display as another program's user sees it: a top-level window found
// by its title, closed as a window manager's close box does, or given a key.
class OtherProgramsWindow {
public:
    OtherProgramsWindow() : m_connection(::xcb_connect(nullptr, nullptr)) {}
    ~OtherProgramsWindow() { ::xcb_disconnect(m_connection); }
    bool connected() const { return ::xcb_connection_has_error(m_connection) == 0; }
    xcb_window_t window() const { return m_window; }
    // How far the window's middle is from the screen's, in pixels (either
    // way, the larger), or -1.
    int offCentre() {
        const xcb_window_t root = ::xcb_setup_roots_iterator(::xcb_get_setup(m_connection)).data->root;
        xcb_get_geometry_reply_t* screen = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, root), nullptr);
        xcb_get_geometry_reply_t* window = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, m_window), nullptr);
        int off = -1;
        if (screen && window) {
            off = std::max(std::abs(2 * window->x + window->width - screen->width),
                           std::abs(2 * window->y + window->height - screen->height)) / 2;
        }
        std::free(screen);
        std::free(window);
        return off;
    }

    // The shown top-level window whose title starts with `title` (other
    // than `except`), waited for up to `limit`.
    bool find(const std::string& title, std::chrono::seconds limit, xcb_window_t except = XCB_NONE) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const xcb_atom_t name = atom("_NET_WM_NAME");
        m_window = XCB_NONE;
        do {
            const xcb_window_t root = ::xcb_setup_roots_iterator(::xcb_get_setup(m_connection)).data->root;
            xcb_query_tree_reply_t* tree = ::xcb_query_tree_reply(m_connection, ::xcb_query_tree(m_connection, root), nullptr);
            const int count = tree ? ::xcb_query_tree_children_length(tree) : 0;
            const xcb_window_t* children = tree ? ::xcb_query_tree_children(tree) : nullptr;
            for (int i = 0; i < count && !m_window; ++i) {
                xcb_get_window_attributes_reply_t* attributes =
                    ::xcb_get_window_attributes_reply(m_connection, ::xcb_get_window_attributes(m_connection, children[i]), nullptr);
                const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                std::free(attributes);
                if (shown && children[i] != except && property(children[i], name).starts_with(title)) m_window = children[i];
            }
            std::free(tree);
            if (m_window) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    void closeBox() {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = m_window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        ::xcb_send_event(m_connection, 0, m_window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        ::xcb_flush(m_connection);
    }
    // The window destroyed as another client may destroy it (XDestroyWindow,
    // `xdotool windowclose`).
    void destroy() {
        ::xcb_destroy_window(m_connection, m_window);
        ::xcb_flush(m_connection);
    }
    // A press and release of the key that gives `keysym` (Escape: 0xff1b).
    bool key(std::uint32_t keysym) {
        const xcb_setup_t* setup = ::xcb_get_setup(m_connection);
        const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = ::xcb_get_keyboard_mapping_reply(
            m_connection, ::xcb_get_keyboard_mapping(m_connection, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count)),
            nullptr);
        if (!map) return false;
        const xcb_keysym_t* syms = ::xcb_get_keyboard_mapping_keysyms(map);
        const int perCode = map->keysyms_per_keycode;
        xcb_keycode_t code = 0;
        for (int i = 0; i < count * perCode && !code; ++i) {
            if (syms[i] == keysym) code = static_cast<xcb_keycode_t>(first + i / perCode);
        }
        std::free(map);
        if (!code) return false;
        const xcb_window_t root = ::xcb_setup_roots_iterator(setup).data->root;
        for (const std::uint8_t type : {std::uint8_t{XCB_KEY_PRESS}, std::uint8_t{XCB_KEY_RELEASE}}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = code;
            event.time = XCB_CURRENT_TIME;
            event.root = root;
            event.event = m_window;
            event.child = XCB_NONE;
            event.same_screen = 1;
            const std::uint32_t mask = type == XCB_KEY_PRESS ? std::uint32_t{XCB_EVENT_MASK_KEY_PRESS} : std::uint32_t{XCB_EVENT_MASK_KEY_RELEASE};
            ::xcb_send_event(m_connection, 0, m_window, mask, reinterpret_cast<const char*>(&event));
        }
        ::xcb_flush(m_connection);
        return true;
    }
    // A click of the pointer (through the X server's test extension, as a
    // user's) at the point `x`, `y` pixels from the window's upper left
    // corner, or, with `fromLowerRight`, from its lower right corner.
    bool click(int x, int y, bool fromLowerRight = false) {
        xcb_get_geometry_reply_t* geometry = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, m_window), nullptr);
        if (!geometry) return false;
        if (fromLowerRight) {
            x = geometry->width - x;
            y = geometry->height - y;
        }
        std::free(geometry);
        const std::string command = "xdotool mousemove --window " + std::to_string(m_window) + " " + std::to_string(x) + " " +
                                    std::to_string(y) + " click 1";
        return std::system(command.c_str()) == 0;
    }

    // The window looked at, named by its id.
    void use(xcb_window_t window) { m_window = window; }
    // Whether a window manager runs on the display.
    bool managed() { return property(root(), atom("_NET_SUPPORTING_WM_CHECK")).size() >= 4; }
    // The window `window` is transient for, or none.
    xcb_window_t transientFor(xcb_window_t window) {
        const std::string value = property(window, XCB_ATOM_WM_TRANSIENT_FOR);
        xcb_window_t owner = XCB_NONE;
        if (value.size() >= sizeof owner) std::memcpy(&owner, value.data(), sizeof owner);
        return owner;
    }
    // Whether `upper` is stacked above `lower` (their window manager's
    // frames, the root's children, compared).
    bool above(xcb_window_t upper, xcb_window_t lower) {
        const xcb_window_t upperFrame = topLevel(upper), lowerFrame = topLevel(lower);
        xcb_query_tree_reply_t* tree = ::xcb_query_tree_reply(m_connection, ::xcb_query_tree(m_connection, root()), nullptr);
        if (!tree) return false;
        const int count = ::xcb_query_tree_children_length(tree);
        const xcb_window_t* children = ::xcb_query_tree_children(tree);  // bottom to top
        int upperAt = -1, lowerAt = -1;
        for (int i = 0; i < count; ++i) {
            if (children[i] == upperFrame) upperAt = i;
            if (children[i] == lowerFrame) lowerAt = i;
        }
        std::free(tree);
        return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
    }

    // Whether the keyboard's focus is on `window`.
    bool focused(xcb_window_t window) {
        xcb_get_input_focus_reply_t* focus = ::xcb_get_input_focus_reply(m_connection, ::xcb_get_input_focus(m_connection), nullptr);
        const bool on = focus && focus->focus == window;
        std::free(focus);
        return on;
    }

private:
    xcb_window_t root() { return ::xcb_setup_roots_iterator(::xcb_get_setup(m_connection)).data->root; }
    // The root's child holding `window` (its frame under a window manager).
    xcb_window_t topLevel(xcb_window_t window) {
        for (int depth = 0; depth < 16 && window != XCB_NONE; ++depth) {
            xcb_query_tree_reply_t* tree = ::xcb_query_tree_reply(m_connection, ::xcb_query_tree(m_connection, window), nullptr);
            if (!tree) return XCB_NONE;
            const xcb_window_t parent = tree->parent, top = tree->root;
            std::free(tree);
            if (parent == top) return window;
            window = parent;
        }
        return XCB_NONE;
    }
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            ::xcb_intern_atom_reply(m_connection, ::xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }
    std::string property(xcb_window_t window, xcb_atom_t name) {
        xcb_get_property_reply_t* reply = ::xcb_get_property_reply(
            m_connection, ::xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
        std::string value;
        if (reply) value.assign(static_cast<const char*>(::xcb_get_property_value(reply)), ::xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }
    xcb_connection_t* m_connection;
    xcb_window_t m_window = XCB_NONE;
};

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

// twain-host --show-ui as its user runs it: the window comes up in the
// tool's own process; the window manager's close box, Escape, or another
// client destroying the window ends the session and the tool, with no page.
// (It once hid the window and left the tool running until it was
// interrupted; a destroyed window left it running with nothing on screen.)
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
            std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first paint
            switch (way) {
            case Way::CloseBox: display.closeBox(); break;
            case Way::Escape: EXPECT_TRUE(display.key(0xff1b)); break;
            case Way::Destroyed: display.destroy(); break;
            }
        }
        const ToolRun result = run.get();  // at most the 60 s of its time limit
        EXPECT_TRUE(found) << result.err;
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_FALSE(std::filesystem::exists(folder + "/out/page-001.tif")) << result.out;
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

namespace {

// A child program with its output in `folder`/out.txt and err.txt, as its
// user starts it; its pid, or -1.
pid_t StartChild(const std::string& folder, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 1, (folder + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&files, 2, (folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) pid = -1;
    ::posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The child's end within `limit` (killed after it): its exit status, or
// 128 + the signal that ended it, or -1 when the limit ended it; with what
// it printed.
ToolRun EndOfChild(pid_t pid, const std::string& folder, std::chrono::seconds limit) {
    ToolRun run;
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }
    auto read = [&](const char* name) {
        std::ifstream in(folder + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    run.out = read("out.txt");
    run.err = read("err.txt");
    return run;
}

}  // namespace

// An application without an event loop, as TWAIN applications on Linux are
// written: it enables the source with the window and blocks its thread
// until the source calls back. The window, on the source's own toolkit
// thread, is used through the display from outside the process: its Scan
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
        std::error_code ignored;
        std::filesystem::remove(PreferencePath(), ignored);
        std::string folder = (std::filesystem::temp_directory_path() / "halvo-blocking-host-XXXXXX").string();
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
        ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
        // An exit with the window up leaves the toolkit's objects and its
        // parked thread to the process's end on purpose; the leak checker's
        // pass at the end cannot stop that thread, so a sanitizer build's
        // child runs these two without it (memory errors are still caught).
        const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
        const std::string keptOptions = sanitizerOptions ? sanitizerOptions : "";
        const bool exitsWithTheWindowUp = c.act == Act::Interrupt || c.act == Act::Nothing;
        if (exitsWithTheWindowUp) ::setenv("ASAN_OPTIONS", (keptOptions + ":detect_leaks=0").c_str(), 1);
        const pid_t child = StartChild(folder, {BLOCKING_HOST, kExecutable, c.mode});
        if (exitsWithTheWindowUp) {
            if (sanitizerOptions) ::setenv("ASAN_OPTIONS", keptOptions.c_str(), 1);
            else ::unsetenv("ASAN_OPTIONS");
        }
        ::unsetenv("KEZ_SIM_SCENARIO");
        ASSERT_GT(child, 0);
        OtherProgramsWindow display;
        ASSERT_TRUE(display.connected());
        // Within the child's wait for a scanner another test may hold.
        const bool found = display.find("Scan Settings: ", std::chrono::seconds(60));
        EXPECT_TRUE(found);
        if (found) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its first paint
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
        std::filesystem::remove_all(folder, ignored);
    }
}

// Under a window manager, as on a user's desktop: the mode-switch question
// is transient for the settings window and titled like it, stays above it
// when the user clicks the settings window, and Escape on it chooses
// Cancel (no switch). The view the user had stays behind the question.
// (The question once came up on its own, under the settings window after a
// click on it, titled with the program's name, over the new view.)
TEST_F(WindowScan, TheModeQuestionBelongsToTheSettingsWindow) {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/openbox")) << "openbox (scripts/setup.sh installs it)";
    ASSERT_EQ(std::system("xdotool version >/dev/null 2>&1"), 0) << "xdotool (scripts/setup.sh installs it)";
    QWidget* window = EnableWindow();
    ASSERT_NE(window, nullptr);
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-window-manager-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    struct Manager {
        pid_t pid;
        std::string folder;
        ~Manager() {
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } manager{StartChild(folder, {"/usr/bin/openbox"}), folder};
    ASSERT_GT(manager.pid, 0);
    OtherProgramsWindow display;
    ASSERT_TRUE(display.connected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return display.managed(); }, 10000)) << "openbox did not start";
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

namespace {

// The blocking host run as `mode` on the scenario `scenario`, with what the
// test does at the display meanwhile; its end.
ToolRun RunBlockingHost(const char* program, const char* mode, const std::string& scenario,
                        const std::function<void(OtherProgramsWindow&)>& atTheDisplay) {
    std::error_code ignored;
    std::filesystem::remove(PreferencePath(), ignored);
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-blocking-host-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return {};
    std::ofstream(folder + "/scenario") << scenario;
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
    const pid_t child = StartChild(folder, {program, kExecutable, mode});
    ::unsetenv("KEZ_SIM_SCENARIO");
    if (child <= 0) return {};
    OtherProgramsWindow display;
    if (display.connected()) atTheDisplay(display);
    ToolRun run = EndOfChild(child, folder, std::chrono::seconds(90));
    std::filesystem::remove_all(folder, ignored);
    return run;
}

}  // namespace

// The same application enabling the source without the window, on a
// desktop: with the indicators on the source shows its progress window from
// its own toolkit thread, and the window's Cancel ends the batch with
// TWRC_CANCEL (the window alone in the middle of the screen), and a jam's
// alert waits for the user's answer; with them
// off it starts no toolkit. Either way CLOSEDS
// leaves no thread of the source's but the lasting toolkit thread. (A
// headless session once showed no progress at all on a desktop.)
TEST(BlockingHost, AHeadlessSessionShowsItsProgressOnADesktop) {
    ASSERT_FALSE(Home().empty());
    const std::string scenario = "page feeder\nsheets 200\nfeed_ms 25\nprinted 1\n";
    bool seen = false;
    ToolRun run = RunBlockingHost(BLOCKING_HOST, "progress", scenario, [&](OtherProgramsWindow& display) {
        seen = display.find("Scanning", std::chrono::seconds(60));
        if (!seen) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first paint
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
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // its first paint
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

// The source's own toolkit thread turns while a transfer it runs waits for
// the scanner (sheets 2.5 s apart): its timer fires, and an event the timer
// queues on the toolkit's thread while the call waits is delivered before
// the call returns, counted, not timed, by the application's program
// itself (halvo_turning_host).
TEST(BlockingHost, TheSourcesOwnToolkitTurnsWhileATransferWaitsForTheScanner) {
    ASSERT_FALSE(Home().empty());
    const ToolRun run = RunBlockingHost(TURNING_HOST, "turns", "page feeder\nsheets 3\nfeed_ms 2500\nprinted 1\n",
                                        [](OtherProgramsWindow& display) {
        if (!display.find("Scan Settings: ", std::chrono::seconds(60))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its first paint
        EXPECT_TRUE(display.click(146, 210));  // the simple view's Scan
    });
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("turned"), std::string::npos) << run.out << run.err;
    std::printf("%s", run.out.c_str());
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
        // process's end on purpose: a sanitizer build's child runs it
        // without the leak checker's pass (memory errors are still caught).
        const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
        const std::string keptOptions = sanitizerOptions ? sanitizerOptions : "";
        const bool exitsInATriplet = std::string(c.mode) == "worker-exit";
        if (exitsInATriplet) ::setenv("ASAN_OPTIONS", (keptOptions + ":detect_leaks=0").c_str(), 1);
        const ToolRun run = RunBlockingHost(BLOCKING_HOST, c.mode, scenario, [&](OtherProgramsWindow& display) {
            if (std::string(c.mode) != "two-threads" || !display.find("Scan Settings: ", std::chrono::seconds(60))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its first paint
            EXPECT_TRUE(display.click(146, 210));                          // the simple view's Scan
        });
        if (exitsInATriplet) {
            if (sanitizerOptions) ::setenv("ASAN_OPTIONS", keptOptions.c_str(), 1);
            else ::unsetenv("ASAN_OPTIONS");
        }
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        for (const char* line : c.printed) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out << run.err;
        EXPECT_EQ(run.err.find("QObject"), std::string::npos) << run.err;
    }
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
    std::error_code ignored;
    std::filesystem::remove(PreferencePath(), ignored);
    std::string folder = (std::filesystem::temp_directory_path() / "halvo-blocking-host-XXXXXX").string();
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    std::ofstream(folder + "/scenario") << "page feeder\nsheets 2\nprinted 1\n";
    ::setenv("KEZ_SIM_SCENARIO", (folder + "/scenario").c_str(), 1);
    // The window left up to the process's end on purpose: no leak check.
    const char* const sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string keptOptions = sanitizerOptions ? sanitizerOptions : "";
    ::setenv("ASAN_OPTIONS", (keptOptions + ":detect_leaks=0").c_str(), 1);
    const pid_t child = StartChild(folder, {BLOCKING_HOST, kExecutable, "sigint"});
    if (sanitizerOptions) ::setenv("ASAN_OPTIONS", keptOptions.c_str(), 1);
    else ::unsetenv("ASAN_OPTIONS");
    ::unsetenv("KEZ_SIM_SCENARIO");
    ASSERT_GT(child, 0);
    OtherProgramsWindow display;
    ASSERT_TRUE(display.connected());
    const bool found = display.find("Scan Settings: ", std::chrono::seconds(60));
    EXPECT_TRUE(found);
    bool asked = false;
    if (found) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // its first paint
        EXPECT_TRUE(display.click(145, 25));                           // the second mode's tab
        const xcb_window_t settings = display.window();
        asked = display.find("Scan Settings: ", std::chrono::seconds(30), settings);  // the question, titled like it
    }
    EXPECT_TRUE(asked) << "the mode question came up";
    const auto interrupted = std::chrono::steady_clock::now();
    ::kill(child, SIGINT);
    const ToolRun run = EndOfChild(child, folder, std::chrono::seconds(60));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - interrupted);
    std::filesystem::remove_all(folder, ignored);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_LT(took.count(), 2000 * KezTest::kSanitizerSlowdown) << "the exit took " << took.count() << " ms";
    EXPECT_EQ(run.err.find("QObject"), std::string::npos) << run.err;
}
