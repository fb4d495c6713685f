// Points, sizes and rectangles of the window model, in points.
//
// A view's frame is given in its superview's coordinates: the origin is the
// bottom-left corner and y grows upward, unless the superview is flipped,
// in which case the origin is the top-left corner and y grows downward. A
// window's frame is in screen coordinates, bottom-left origin.
#pragma once

#include <algorithm>

namespace HalvoUI {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Rect&) const = default;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    Rect insetBy(double dx, double dy) const { return {x + dx, y + dy, width - 2 * dx, height - 2 * dy}; }
    // Half-open on the far edges, as hit tests count them.
    bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
    bool containsRect(const Rect& r) const {
        return r.x >= x && r.y >= y && r.maxX() <= maxX() && r.maxY() <= maxY();
    }
};

// Autoresizing margins: which of a view's distances to its superview's
// edges, and which of its dimensions, follow the superview's size.
enum Autoresizing : unsigned {
    kNotSizable = 0,
    kMinXMargin = 1,
    kWidthSizable = 2,
    kMaxXMargin = 4,
    kMinYMargin = 8,
    kHeightSizable = 16,
    kMaxYMargin = 32,
};

}  // namespace HalvoUI
