/*
 * Carries window places and other settings between the preference file and the desktop. A stored
 * string is parsed into a rectangle or point, judged by its form and numbers alone; whether the
 * place can be reached is settled separately against the screens, by BroughtOnScreen. Coordinates
 * grow upwards, so a window's title bar lies just under maxY. The remaining helpers build names
 * and keys and trace the keyboard focus.
 */
#include "Halvo/UI/Controller/WindowGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Halvo/UI/Model/Window.h"
#include "Platform/Preferences.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {

// The width of a title bar that must lie on the screen for the user to
// take hold of it.
constexpr double kTitleBarHold = 40;

}  // namespace

// The link itself is examined, not its target, so a dangling symbolic link counts as an existing
// file and writable() then refuses to replace it.
PreferenceFile PreferenceFile::read(const std::string& path) {
    PreferenceFile file;
    file.path = path;
    if (path.empty()) return file;
    std::error_code error;
    file.exists = std::filesystem::exists(std::filesystem::symlink_status(path, error)) && !error;
    file.dictionary = Kez::Platform::Preferences::read(path);
    return file;
}

// A new dictionary is kept in the member, so later calls return the same one and write() saves
// what was put into it.
DictionaryRef PreferenceFile::writable() {
    if (dictionary) return dictionary;
    if (path.empty() || exists) return nullptr;
    dictionary = Dictionary::make();
    return dictionary;
}

bool PreferenceFile::write() const {
    return dictionary && !path.empty() && Kez::Platform::Preferences::write(path, dictionary);
}

// Ten significant digits without trailing zeros: x 10, y 20.5, width 300, height 200 gives "{{10,
// 20.5}, {300, 200}}", which ParseStoredRect reads back.
std::string RectString(const Rect& r) {
    char text[128];
    std::snprintf(text, sizeof text, "{{%.10g, %.10g}, {%.10g, %.10g}}", r.x, r.y, r.width, r.height);
    return text;
}

std::string PointString(const Point& p) {
    char text[64];
    std::snprintf(text, sizeof text, "{%.10g, %.10g}", p.x, p.y);
    return text;
}

std::optional<Rect> ParseStoredRect(const Value& value) {
    const std::string* text = value.string();
    if (!text) return std::nullopt;
    Rect r;
    int used = -1;
    // The count of 4 is reached before the closing braces are matched, so it proves nothing about
    // them; %n does, leaving `used` at -1 when they are missing. Comparing it with the size also
    // refuses trailing text: "{{1, 2}, {3, 4}} x" stops at 17 of 18.
    if (std::sscanf(text->c_str(), " {{ %lf , %lf } , { %lf , %lf }} %n", &r.x, &r.y, &r.width, &r.height, &used) != 4 ||
        used != static_cast<int>(text->size())) {
        return std::nullopt;
    }
    // %lf accepts "nan" and "inf", so these must be refused here, before the arithmetic on frames.
    for (double v : {r.x, r.y, r.width, r.height}) {
        if (!std::isfinite(v) || std::fabs(v) > 1e6) return std::nullopt;
    }
    if (r.width <= 0 || r.height <= 0) return std::nullopt;
    return r;
}

std::optional<Point> ParseStoredPoint(const Value& value) {
    const std::string* text = value.string();
    if (!text) return std::nullopt;
    Point p;
    int used = -1;
    if (std::sscanf(text->c_str(), " { %lf , %lf } %n", &p.x, &p.y, &used) != 2 ||
        used != static_cast<int>(text->size())) {
        return std::nullopt;
    }
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || std::fabs(p.x) > 1e6 || std::fabs(p.y) > 1e6) return std::nullopt;
    return p;
}

// With a screen 900 high from 0 and a window 300 high, 600 is free: y becomes 400, leaving 200
// above.
Rect CenteredFrame(const Rect& frame) {
    const Rect screen = Environment::shared().screenFrame();
    Rect r = frame;
    r.x = std::floor(screen.x + (screen.width - frame.width) / 2);
    // A little above the middle: a third of the free height above the window.
    r.y = std::floor(screen.y + (screen.height - frame.height) * 2 / 3);
    return r;
}

Rect BroughtOnScreen(const Rect& frame) {
    // Where the user can take hold of the title bar on any screen of the
    // desktop (a frame kept on a second screen), it stays.
    for (const Rect& screen : Environment::shared().screens()) {
        if (screen.width <= 0 || screen.height <= 0) continue;
        const double barBottom = frame.maxY() - kTitleBarHeight;
        const double barShown = std::min(frame.maxX(), screen.maxX()) - std::max(frame.x, screen.x);
        // The bar must fit vertically on one screen; sideways 40 points suffice, or the whole
        // width of a narrower window. barShown is negative when the frame lies wholly beside the
        // screen.
        if (frame.maxY() <= screen.maxY() && barBottom >= screen.y && barShown >= std::min(kTitleBarHold, frame.width)) {
            return frame;
        }
    }
    // Otherwise onto the screen that holds the most of it, else the main one.
    const Rect screen = Environment::shared().screenOf(frame);
    if (screen.width <= 0 || screen.height <= 0) return frame;
    Rect r = frame;
    // The left edge is applied last and wins: a frame 1200 wide on a screen 0..1000 starts at 0
    // and runs out at the right.
    r.x = std::max(screen.x, std::min(r.x, screen.maxX() - r.width));
    // For a frame taller than the screen both bounds become the same y, so the top edge wins:
    // height 1000 on 0..800 gives y -200, top at 800.
    r.y = std::max(std::min(r.y, screen.maxY() - r.height), std::min(screen.y, screen.maxY() - r.height));
    return r;
}

Rect CentredOn(const Rect& frame, const Rect& over) {
    Rect r = frame;
    r.x = std::floor(over.x + (over.width - frame.width) / 2);
    r.y = std::floor(over.y + (over.height - frame.height) / 2);
    return BroughtOnScreen(r);
}

// The object is not searched again, so a "%@" inside it stays as text; a format without the mark
// drops the object.
std::string FormatWithObject(const std::string& format, const std::string& object) {
    const std::size_t at = format.find("%@");
    if (at == std::string::npos) return format;
    std::string out = format.substr(0, at);
    out += object;
    out += format.substr(at + 2);
    return out;
}

std::string ImageResource(const std::shared_ptr<Kez::Platform::Bundle>& bundle, const std::string& name) {
    if (!bundle || name.empty()) return {};
    const std::size_t dot = name.rfind('.');
    // Split at the last dot: "a.b.png" is looked up as "a.b" of type "png".
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string type = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    return bundle->resourcePath(stem, type).empty() ? std::string() : name;
}

// This suffix must come after ":disabled", since DrawToolImage strips it first.
std::string MirroredImageName(const std::string& name) { return name + "|mirrored"; }

bool KeyboardFocusInTabItem(TabView& tabView, int index) {
    if (index < 0 || index >= tabView.itemCount()) return false;
    std::shared_ptr<View> item = tabView.items()[static_cast<std::size_t>(index)]->view();
    std::shared_ptr<FWindow> window = tabView.window();
    if (!item || !window) return false;
    // Climbs from the focused view through its parents; a first responder that is not a View ends
    // the loop at once.
    for (auto v = std::dynamic_pointer_cast<View>(window->firstResponder()); v; v = v->superview()) {
        if (v == item) return true;
    }
    return false;
}

// Built from the field's address, so the key is the same at each call for as long as the field
// lives.
std::string LateActionSelector(const Control& field) {
    char key[64];
    std::snprintf(key, sizeof key, "lateAction:%p", static_cast<const void*>(&field));
    return key;
}

}  // namespace HalvoUI
