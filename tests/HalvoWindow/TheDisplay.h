// The display as the settings window's user and other programs meet it,
// from outside the test's own toolkit: tools and child programs run as a
// user runs them, a top-level window found by its title and driven with
// real input (the X server's test extension through xdotool, the close
// box's request, keys), and a window manager started for a test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace HalvoWindowTest {

// A tool run from a shell in `folder`, as its user runs it, under a time
// limit of 60 s: its exit status (124 when the limit ended it) and what it
// printed.
struct ToolRun {
    int status = -1;
    std::string out, err;
};
inline ToolRun RunTool(const std::string& folder, const std::vector<std::string>& args) {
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
    // than `except`), waited for up to `limit`; under a window manager the
    // program's window inside the manager's frame.
    bool find(const std::string& title, std::chrono::seconds limit, xcb_window_t except = XCB_NONE) {
        const auto end = std::chrono::steady_clock::now() + limit;
        const xcb_atom_t name = atom("_NET_WM_NAME");
        m_window = XCB_NONE;
        do {
            m_window = findBelow(root(), title, name, except, 2);
            if (m_window) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Whether the window looked at shows its first paint within `limit`:
    // its contents hold more than a few colours (an unpainted window shows
    // its background alone).
    bool painted(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (colours() > 8) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Whether the window looked at is gone from the screen (unmapped or
    // destroyed) within `limit`.
    bool gone(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            xcb_get_window_attributes_reply_t* attributes =
                ::xcb_get_window_attributes_reply(m_connection, ::xcb_get_window_attributes(m_connection, m_window), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // The window's frame on the screen: x, y, width, height of its
    // contents in root coordinates (false when it cannot be read).
    bool placeOnScreen(int& x, int& y, int& width, int& height) {
        xcb_get_geometry_reply_t* geometry = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, m_window), nullptr);
        xcb_translate_coordinates_reply_t* at = ::xcb_translate_coordinates_reply(
            m_connection, ::xcb_translate_coordinates(m_connection, m_window, root(), 0, 0), nullptr);
        const bool read = geometry && at;
        if (read) {
            x = at->dst_x;
            y = at->dst_y;
            width = geometry->width;
            height = geometry->height;
        }
        std::free(geometry);
        std::free(at);
        return read;
    }
    // The top edge of the window's frame (its window manager's decoration
    // included) in root coordinates; the contents' top without a manager.
    int frameTop() {
        const xcb_window_t frame = topLevel(m_window);
        xcb_get_geometry_reply_t* geometry = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, frame), nullptr);
        const int top = geometry ? geometry->y : 0;
        std::free(geometry);
        return top;
    }
    // The window made the active one by the window manager, then `keys`
    // typed as the user's keyboard types them (xdotool's names: "Return",
    // "KP_Enter", "Escape", "Tab", "space").
    bool typeTo(const std::string& keys) {
        const std::string w = std::to_string(m_window);
        const std::string command = "timeout 10 xdotool windowactivate --sync " + w + " >/dev/null 2>&1; timeout 10 xdotool key --clearmodifiers " + keys;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return std::system(command.c_str()) == 0;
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
    bool managed() { return supportingWindow() != XCB_NONE; }
    // The window a running window manager names on the root (a manager
    // that has ended leaves its name, of a window gone), or none.
    xcb_window_t supportingWindow() {
        const std::string value = property(root(), atom("_NET_SUPPORTING_WM_CHECK"));
        xcb_window_t check = XCB_NONE;
        if (value.size() >= sizeof check) std::memcpy(&check, value.data(), sizeof check);
        if (check == XCB_NONE) return XCB_NONE;
        xcb_get_geometry_reply_t* alive = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, check), nullptr);
        std::free(alive);
        return alive ? check : XCB_NONE;
    }
    // Whether the window manager frames (reparents) a window mapped now,
    // within `limit`: its own loop runs. A manager names itself on the root
    // before it has finished starting, and a window mapped in that while
    // stays unmapped for good; each probe gets half a second, then the next.
    bool framesANewWindow(std::chrono::milliseconds limit) {
        const xcb_screen_t* screen = ::xcb_setup_roots_iterator(::xcb_get_setup(m_connection)).data;
        const auto end = std::chrono::steady_clock::now() + limit;
        bool framed = false;
        while (!framed && std::chrono::steady_clock::now() < end) {
            const xcb_window_t probe = ::xcb_generate_id(m_connection);
            ::xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 16, 16, 0,
                                XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            ::xcb_map_window(m_connection, probe);
            ::xcb_flush(m_connection);
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!framed && std::chrono::steady_clock::now() < next) {
                xcb_query_tree_reply_t* tree = ::xcb_query_tree_reply(m_connection, ::xcb_query_tree(m_connection, probe), nullptr);
                framed = tree && tree->parent != tree->root;
                std::free(tree);
                if (!framed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ::xcb_destroy_window(m_connection, probe);
            ::xcb_flush(m_connection);
        }
        return framed;
    }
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
    // How many colours the window's contents show, counted up to 64.
    std::size_t colours() {
        xcb_get_geometry_reply_t* size = ::xcb_get_geometry_reply(m_connection, ::xcb_get_geometry(m_connection, m_window), nullptr);
        if (!size) return 0;
        xcb_get_image_reply_t* image = ::xcb_get_image_reply(
            m_connection, ::xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0, 0, size->width, size->height, ~0u),
            nullptr);
        std::free(size);
        if (!image) return 0;
        std::set<std::uint32_t> seen;
        const int bytes = ::xcb_get_image_data_length(image);
        const std::uint8_t* data = ::xcb_get_image_data(image);
        for (int i = 0; i + 4 <= bytes && seen.size() < 64; i += 4 * 7) {
            std::uint32_t pixel;
            std::memcpy(&pixel, data + i, sizeof pixel);
            seen.insert(pixel & 0xFFFFFFu);
        }
        std::free(image);
        return seen.size();
    }
    xcb_window_t root() { return ::xcb_setup_roots_iterator(::xcb_get_setup(m_connection)).data->root; }
    // A viewable child of `parent` (or, `depth` levels down, of its
    // children: a manager's frames) whose name starts with `title`.
    xcb_window_t findBelow(xcb_window_t parent, const std::string& title, xcb_atom_t name, xcb_window_t except, int depth) {
        xcb_query_tree_reply_t* tree = ::xcb_query_tree_reply(m_connection, ::xcb_query_tree(m_connection, parent), nullptr);
        const int count = tree ? ::xcb_query_tree_children_length(tree) : 0;
        const xcb_window_t* children = tree ? ::xcb_query_tree_children(tree) : nullptr;
        xcb_window_t found = XCB_NONE;
        for (int i = 0; i < count && !found; ++i) {
            xcb_get_window_attributes_reply_t* attributes =
                ::xcb_get_window_attributes_reply(m_connection, ::xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!shown) continue;
            if (children[i] != except && property(children[i], name).starts_with(title)) {
                found = children[i];
            } else if (depth > 0) {
                found = findBelow(children[i], title, name, except, depth - 1);
            }
        }
        std::free(tree);
        return found;
    }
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


// A child program with its output in `folder`/out.txt and err.txt, as its
// user starts it (with `ownGroup`, as a shell starts a job: in a process
// group of its own, whose id is its pid); its pid, or -1.
inline pid_t StartChild(const std::string& folder, const std::vector<std::string>& args, bool ownGroup = false) {
    posix_spawn_file_actions_t files;
    ::posix_spawn_file_actions_init(&files);
    ::posix_spawn_file_actions_addopen(&files, 1, (folder + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&files, 2, (folder + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    if (ownGroup) {
        ::posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ) != 0) pid = -1;
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The child's end within `limit` (killed after it): its exit status, or
// 128 + the signal that ended it, or -1 when the limit ended it; with what
// it printed.
inline ToolRun EndOfChild(pid_t pid, const std::string& folder, std::chrono::seconds limit) {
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

// A press of the pointer's first button at the screen point (x, y), as the
// user's (the X server's test extension, through xdotool).
inline bool ClickAt(int x, int y) {
    const std::string command = "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1";
    return std::system(command.c_str()) == 0;
}

// A key as the user's keyboard gives it, to the window with the focus
// ("space", "Escape", "Return").
inline bool PressKey(const char* key) { return std::system((std::string("xdotool key ") + key).c_str()) == 0; }

// openbox on the display: started in a folder of its own, waited for until
// it frames a new window, stopped at the end. Once in a test program: a
// second manager on the same display does not map the program's windows
// (the tests share one, WindowUnderAManager in WindowInputTest.cpp).
class WindowManager {
public:
    WindowManager() {
        m_folder = (std::filesystem::temp_directory_path() / "halvo-window-manager-XXXXXX").string();
        if (!::mkdtemp(m_folder.data())) {
            m_folder.clear();
            return;
        }
        OtherProgramsWindow display;
        // Another test's manager, ended, may have left its name on the root.
        const xcb_window_t before = display.connected() ? display.supportingWindow() : XCB_NONE;
        m_pid = StartChild(m_folder, {"/usr/bin/openbox"});
        m_running = m_pid > 0 && display.connected() && QTest::qWaitFor([&] {
            const xcb_window_t now = display.supportingWindow();
            return now != XCB_NONE && now != before;
        }, 10000) && display.framesANewWindow(std::chrono::seconds(10));
    }

    ~WindowManager() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    // Whether it manages the screen (openbox and xdotool are installed by
    // scripts/setup.sh).
    bool running() const { return m_running && std::system("xdotool version >/dev/null 2>&1") == 0; }

private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_running = false;
};

}  // namespace HalvoWindowTest
