// The preview tool strip's pictures (701-706) and the scan buttons' (600,
// 610, 611, 800), drawn by the window itself when the bundle carries no
// image file for them. A scan button's picture covers the whole button,
// its title being drawn over the middle: the pictogram sits above the
// title ("@WxHabove"), at the left of it ("@WxHleft") or, in a right-to-left
// layout, at its right ("@WxHright").
//
// Each picture is a pictogram on a unit square (y up), fitted into the
// square centred in the bounds: a magnifier with a plus or a minus (zoom in
// and out), a dashed frame with a cross-hair at its corner (drawing the
// scan area), an open hand (moving the page), a round "i" (information) and
// a round "?" (help), and a page with a folded corner and its lines above
// an arrow into a tray (scan). The disabled form is the same shape in a light grey;
// "|mirrored" mirrors it left to right (the help picture in a right-to-left
// layout, as a file would be).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <initializer_list>
#include <utility>
#include <numbers>
#include <string_view>

#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/Drawing.h"

namespace HalvoUI {

namespace {

// Maps the unit square into the picture's square, mirrored when asked.
struct UnitSquare {
    double x0, y0, side;
    bool mirrored;
    float x(double u) const { return static_cast<float>(x0 + side * (mirrored ? 1.0 - u : u)); }
    float y(double v) const { return static_cast<float>(y0 + side * v); }
    double length(double u) const { return side * u; }
    Rect rect(double u, double v, double w, double h) const {
        const double left = mirrored ? 1.0 - u - w : u;
        return {x0 + side * left, y0 + side * v, side * w, side * h};
    }
};

using Path = std::vector<PathElement>;

void MoveTo(Path& path, const UnitSquare& s, double u, double v) {
    path.push_back({PathElement::Op::Move, s.x(u), s.y(v)});
}
void LineTo(Path& path, const UnitSquare& s, double u, double v) {
    path.push_back({PathElement::Op::Line, s.x(u), s.y(v)});
}

// A circle as a closed polygon of 32 sides: close enough at these sizes and
// the same on every toolkit.
Path Circle(const UnitSquare& s, double cu, double cv, double r) {
    Path path;
    constexpr int kSides = 32;
    for (int i = 0; i < kSides; ++i) {
        const double a = 2 * std::numbers::pi * i / kSides;
        (i == 0 ? MoveTo : LineTo)(path, s, cu + r * std::cos(a), cv + r * std::sin(a));
    }
    path.push_back({PathElement::Op::Close});
    return path;
}

Stroke Pen(const UnitSquare& s, double width) {
    Stroke stroke;
    stroke.width = s.length(width);
    return stroke;
}

Path Segment(const UnitSquare& s, double u1, double v1, double u2, double v2) {
    Path path;
    MoveTo(path, s, u1, v1);
    LineTo(path, s, u2, v2);
    return path;
}

void DrawMagnifier(const UnitSquare& s, const Color& ink, bool plus, DrawingContext& context) {
    context.strokePath(Circle(s, 0.42, 0.58, 0.27), ink, Pen(s, 0.09));
    context.strokePath(Segment(s, 0.62, 0.38, 0.88, 0.12), ink, Pen(s, 0.15));
    context.strokePath(Segment(s, 0.29, 0.58, 0.55, 0.58), ink, Pen(s, 0.08));
    if (plus) context.strokePath(Segment(s, 0.42, 0.45, 0.42, 0.71), ink, Pen(s, 0.08));
}

// A closed polygon through the unit-square points.
Path Polygon(const UnitSquare& s, std::initializer_list<std::pair<double, double>> points) {
    Path path;
    for (const auto& [u, v] : points) (path.empty() ? MoveTo : LineTo)(path, s, u, v);
    path.push_back({PathElement::Op::Close});
    return path;
}

void DrawFrameTool(const UnitSquare& s, const Color& ink, DrawingContext& context) {
    Stroke dashed = Pen(s, 0.06);
    dashed.dashes = {s.length(0.12), s.length(0.07)};
    context.strokePath(Polygon(s, {{0.1, 0.9}, {0.68, 0.9}, {0.68, 0.32}, {0.1, 0.32}}), ink, dashed);
    context.strokePath(Segment(s, 0.68, 0.08, 0.68, 0.56), ink, Pen(s, 0.07));
    context.strokePath(Segment(s, 0.44, 0.32, 0.92, 0.32), ink, Pen(s, 0.07));
}

void DrawHand(const UnitSquare& s, const Color& ink, DrawingContext& context) {
    // Four fingers, the palm and the thumb leaning out to the left.
    static constexpr double kFingers[][3] = {{0.3, 0.45, 0.33}, {0.43, 0.45, 0.42}, {0.56, 0.45, 0.40}, {0.69, 0.45, 0.31}};
    for (const auto& [u, v, h] : kFingers) context.fillRect(s.rect(u, v, 0.11, h), ink);
    context.fillPath(Polygon(s, {{0.3, 0.5}, {0.8, 0.5}, {0.76, 0.2}, {0.64, 0.06}, {0.4, 0.06}, {0.3, 0.2}}), ink);
    context.fillPath(Polygon(s, {{0.3, 0.22}, {0.13, 0.44}, {0.2, 0.5}, {0.36, 0.36}}), ink);
}

void DrawInformation(const UnitSquare& s, const Color& ink, DrawingContext& context) {
    context.fillPath(Circle(s, 0.5, 0.5, 0.44), ink);
    const Color paper = Color::white();
    context.fillRect(s.rect(0.44, 0.18, 0.12, 0.38), paper);
    context.fillPath(Circle(s, 0.5, 0.7, 0.07), paper);
}

void DrawHelp(const UnitSquare& s, const Color& ink, DrawingContext& context) {
    context.fillPath(Circle(s, 0.5, 0.5, 0.44), ink);
    const Color paper = Color::white();
    // The hook: an arc over the top, then down to the stem.
    Path hook;
    constexpr int kSteps = 10;
    for (int i = 0; i <= kSteps; ++i) {
        const double a = std::numbers::pi * (1.0 - 1.5 * i / kSteps);  // from the left over the top to below right
        (i == 0 ? MoveTo : LineTo)(hook, s, 0.5 + 0.15 * std::cos(a), 0.62 + 0.13 * std::sin(a));
    }
    LineTo(hook, s, 0.5, 0.42);
    LineTo(hook, s, 0.5, 0.34);
    context.strokePath(hook, paper, Pen(s, 0.1));
    context.fillPath(Circle(s, 0.5, 0.2, 0.065), paper);
}

void DrawScan(const UnitSquare& s, const Color& ink, DrawingContext& context) {
    // The page: a folded top-right corner, three lines of text.
    context.strokePath(Polygon(s, {{0.22, 0.96}, {0.6, 0.96}, {0.78, 0.8}, {0.78, 0.42}, {0.22, 0.42}}), ink, Pen(s, 0.05));
    context.strokePath(Segment(s, 0.6, 0.96, 0.6, 0.8), ink, Pen(s, 0.04));
    context.strokePath(Segment(s, 0.6, 0.8, 0.78, 0.8), ink, Pen(s, 0.04));
    for (const double v : {0.72, 0.62, 0.52}) context.strokePath(Segment(s, 0.32, v, 0.66, v), ink, Pen(s, 0.04));
    // The arrow down into the tray.
    context.strokePath(Segment(s, 0.5, 0.36, 0.5, 0.16), ink, Pen(s, 0.07));
    context.fillPath(Polygon(s, {{0.38, 0.2}, {0.62, 0.2}, {0.5, 0.07}}), ink);
    context.strokePath(Polygon(s, {{0.12, 0.2}, {0.12, 0.03}, {0.88, 0.03}, {0.88, 0.2}}), ink, Pen(s, 0.05));
}

}  // namespace

std::string ToolImageName(const std::string& tool, bool disabled) {
    return kToolImagePrefix + tool + (disabled ? ":disabled" : "");
}

std::string ScanImageName(Size button, ImagePosition position, bool disabled) {
    const int width = static_cast<int>(std::clamp(button.width, 1.0, double{kMaxScanImageSide}));
    const int height = static_cast<int>(std::clamp(button.height, 1.0, double{kMaxScanImageSide}));
    const char* side = position == ImagePosition::Left ? "left" : position == ImagePosition::Right ? "right" : "above";
    return ToolImageName("Scan@" + std::to_string(width) + "x" + std::to_string(height) + side, disabled);
}

std::optional<Size> ScanImageSize(const std::string& name) {
    const std::string prefix = std::string(kToolImagePrefix) + "Scan@";
    if (!name.starts_with(prefix)) return std::nullopt;
    int width = 0, height = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%dx%d", &width, &height) != 2 || width < 1 || height < 1 ||
        width > kMaxScanImageSide || height > kMaxScanImageSide) {
        return std::nullopt;
    }
    return Size{static_cast<double>(width), static_cast<double>(height)};
}

bool DrawToolImage(const std::string& name, const Rect& bounds, DrawingContext& context) {
    std::string_view rest(name);
    if (!rest.starts_with(kToolImagePrefix)) return false;
    rest.remove_prefix(std::string_view(kToolImagePrefix).size());
    const bool mirrored = rest.ends_with("|mirrored");
    if (mirrored) rest.remove_suffix(9);
    const bool disabled = rest.ends_with(":disabled");
    if (disabled) rest.remove_suffix(9);
    if (!(bounds.width > 0) || !(bounds.height > 0)) return false;

    const double side = std::min(bounds.width, bounds.height);
    const UnitSquare s{bounds.x + (bounds.width - side) / 2, bounds.y + (bounds.height - side) / 2, side, mirrored};
    const Color ink = disabled ? Color{0.68, 0.68, 0.68, 1, {}} : Color{0.22, 0.22, 0.24, 1, {}};
    context.setAntialiasing(true);
    if (rest == "ZoomIn" || rest == "ZoomOut") {
        DrawMagnifier(s, ink, rest == "ZoomIn", context);
    } else if (rest == "DragSwitch") {
        DrawFrameTool(s, ink, context);
    } else if (rest == "GloveSwitch") {
        DrawHand(s, ink, context);
    } else if (rest == "Info") {
        DrawInformation(s, ink, context);
    } else if (rest == "Help") {
        DrawHelp(s, ink, context);
    } else if (rest.starts_with("Scan@")) {
        // Above the title (its line through the middle), or at its left or
        // right, 6 points in from the button's edge.
        const bool left = rest.ends_with("left"), right = rest.ends_with("right");
        const double title = 20;
        const double room = left || right ? bounds.height - 6 : std::min(bounds.width, (bounds.height - title) / 2 - 6);
        if (!(room >= 8)) return true;  // no room: the title alone
        const double x = left ? bounds.x + 6 : right ? bounds.maxX() - 6 - room : bounds.x + (bounds.width - room) / 2;
        const UnitSquare at{x, left || right ? bounds.y + 3 : bounds.y + (bounds.height + title) / 2 + 3, room, mirrored};
        DrawScan(at, ink, context);
    } else {
        return false;
    }
    return true;
}

}  // namespace HalvoUI
