// Helpers of the controller: the preference file as the window uses it,
// the rectangle and point strings stored in it, and resource names.
//
// Stored strings: a rectangle "{{x, y}, {w, h}}", a point "{x, y}". A
// stored value that is not such a string, holds a number that is not
// finite or a rectangle without area reads as nothing (the window then
// keeps its own place). A place on no screen of the desktop, or one that
// would leave the window's title bar out of the user's reach, is brought
// onto a screen (BroughtOnScreen) by the caller, which knows the window's
// size.
//
// The preference file is read whole and written whole, so the keys of the
// data source's other parts survive. A file that exists but cannot be read
// is never written over: its writable() answers null.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Halvo/UI/Model/Geometry.h"
#include "Halvo/UI/Model/Views.h"
#include "Platform/Bundle.h"
#include "Platform/Value.h"

namespace HalvoUI {

struct PreferenceFile {
    std::string path;
    Kez::Platform::DictionaryRef dictionary;  // null when absent or unreadable
    bool exists = false;

    static PreferenceFile read(const std::string& path);
    // The dictionary to change: the one read, a new empty one when there
    // was no file, null when there is a file that cannot be read (or no path).
    Kez::Platform::DictionaryRef writable();
    bool write() const;
};

std::string RectString(const Rect& rect);
std::string PointString(const Point& point);
std::optional<Rect> ParseStoredRect(const Kez::Platform::Value& value);
std::optional<Point> ParseStoredPoint(const Kez::Platform::Value& value);

// `frame` moved to the middle of the screen, a little above the centre.
Rect CenteredFrame(const Rect& frame);
// `frame` (a titled window's) as it stays on the desktop: unchanged while
// its title bar, by which the user moves it, lies on one of the desktop's
// screens, its top inside and some of its width too; otherwise moved, size
// kept, onto the screen that holds the most of it (the main screen when
// none does): its top edge inside and, where it fits, all of it.
Rect BroughtOnScreen(const Rect& frame);
// `frame` centred on `over` (another window's frame), then brought onto
// the screen.
Rect CentredOn(const Rect& frame, const Rect& over);
// The first "%@" of a localised format replaced by `object`.
std::string FormatWithObject(const std::string& format, const std::string& object);

// The image's name when the bundle has it, else empty (a null entry).
std::string ImageResource(const std::shared_ptr<Kez::Platform::Bundle>& bundle, const std::string& name);
// The name of the left-to-right mirror of an image ("name|mirrored"); the
// toolkit layer draws it flipped.
std::string MirroredImageName(const std::string& name);

// The model's answer to whether the keyboard focus lies in tab item
// `index`: its window's first responder is in that item's view.
bool KeyboardFocusInTabItem(TabView& tabView, int index);

// The key of a text field's pending late action.
std::string LateActionSelector(const Control& field);

}  // namespace HalvoUI
