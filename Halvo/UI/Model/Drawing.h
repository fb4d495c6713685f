// What the window's own views draw, independent of the toolkit: fills,
// strokes (with dash patterns), text, named images and paths, in the
// view's coordinates (bottom-left origin unless the view is flipped). The
// toolkit layer replays the operations on its painter; tests record them.
//
// Views that draw themselves: FPatternView (its pattern or colour over the
// whole bounds), XJFocusRingView (the ring around its scroll view, when
// drawsFocusRing), and a button with an FRollOverButtonCell (its plate,
// image and title, as RollOverLook says; the title measured by the
// context's font metrics).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Halvo/UI/Model/Geometry.h"
#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Model/Views.h"

namespace HalvoUI {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    std::string name;  // a system colour by name ("controlTextColor"), or empty
    bool operator==(const Color&) const = default;
    static Color black(double alpha = 1) { return {0, 0, 0, alpha, {}}; }
    static Color white(double alpha = 1) { return {1, 1, 1, alpha, {}}; }
    static Color named(std::string name) { return {0, 0, 0, 1, std::move(name)}; }
};

struct Stroke {
    double width = 1;
    std::vector<double> dashes;  // on, off, ... (empty: solid)
    double phase = 0;            // how far into the pattern the stroke starts
    bool operator==(const Stroke&) const = default;
};

class DrawingContext {
public:
    virtual ~DrawingContext() = default;
    virtual void fillRect(const Rect& rect, const Color& color) = 0;
    virtual void strokeRect(const Rect& rect, const Color& color, const Stroke& stroke) = 0;
    virtual void fillPath(const std::vector<PathElement>& path, const Color& color) = 0;
    virtual void strokePath(const std::vector<PathElement>& path, const Color& color, const Stroke& stroke) = 0;
    // An image by name, at its own size centred in `rect` (or tiled over it).
    virtual void drawImage(const std::string& name, const Rect& rect, bool tile) = 0;
    // The whole image scaled to `rect` (a recording keeps it as an image op).
    virtual void drawImageScaled(const std::string& name, const Rect& rect) { drawImage(name, rect, false); }
    virtual void drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color) = 0;
    // The size of `text` in `font`.
    virtual Size measureText(const std::string& text, const Font& font) = 0;
    // Anti-aliasing of what follows (on at the start of every drawing).
    virtual void setAntialiasing(bool on) { (void)on; }
};

// Records every operation; measures text at 7 points an ASCII character
// and the font's size for the line height, so recorded positions are the
// same on every machine.
class RecordingContext final : public DrawingContext {
public:
    struct Op {
        enum class Kind { FillRect, StrokeRect, FillPath, StrokePath, Image, Text };
        Kind kind = Kind::FillRect;
        Rect rect;
        Color color;
        Stroke stroke;
        std::vector<PathElement> path;
        std::string text;  // the image's name or the text
        Font font;
        bool tile = false;
    };

    void fillRect(const Rect& rect, const Color& color) override;
    void strokeRect(const Rect& rect, const Color& color, const Stroke& stroke) override;
    void fillPath(const std::vector<PathElement>& path, const Color& color) override;
    void strokePath(const std::vector<PathElement>& path, const Color& color, const Stroke& stroke) override;
    void drawImage(const std::string& name, const Rect& rect, bool tile) override;
    void drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color) override;
    Size measureText(const std::string& text, const Font& font) override;
    void setAntialiasing(bool on) override { antialiasing = on; }

    std::vector<Op> ops;
    bool antialiasing = true;  // the state the last call left
};

// Draws `view` when it is one of the views that draw themselves; answers
// whether it did anything of its own. `focused`: the view is its key
// window's first responder.
bool DrawView(const View& view, DrawingContext& context, bool focused);

}  // namespace HalvoUI
