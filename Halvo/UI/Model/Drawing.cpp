/*
 * Turns the model's self-drawing views into calls on an abstract drawing context, and supplies a
 * context that stores such calls in a list. DrawView picks the painter by the view's run-time type
 * and reports whether anything was drawn; a roll-over button takes its look from its cell and is
 * painted back to front. The recorder appends one operation per fill, stroke, image or text, so
 * the order of its list is the painting order.
 */
#include "Halvo/UI/Model/Drawing.h"

#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/QZUIUtility.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "Halvo/UI/Model/Text.h"
#include "Halvo/UI/Model/Window.h"

namespace HalvoUI {

namespace {

// Fields a caller does not set keep the Op defaults, so a recorded FillRect carries an empty path,
// an empty text and a solid stroke one point wide.
RecordingContext::Op MakeOp(RecordingContext::Op::Kind kind) {
    RecordingContext::Op op;
    op.kind = kind;
    return op;
}

}  // namespace

void RecordingContext::fillRect(const Rect& rect, const Color& color) {
    Op op = MakeOp(Op::Kind::FillRect);
    op.rect = rect;
    op.color = color;
    ops.push_back(std::move(op));
}

void RecordingContext::strokeRect(const Rect& rect, const Color& color, const Stroke& stroke) {
    Op op = MakeOp(Op::Kind::StrokeRect);
    op.rect = rect;
    op.color = color;
    op.stroke = stroke;
    ops.push_back(std::move(op));
}

void RecordingContext::fillPath(const std::vector<PathElement>& path, const Color& color) {
    Op op = MakeOp(Op::Kind::FillPath);
    op.path = path;
    op.color = color;
    ops.push_back(std::move(op));
}

void RecordingContext::strokePath(const std::vector<PathElement>& path, const Color& color, const Stroke& stroke) {
    Op op = MakeOp(Op::Kind::StrokePath);
    op.path = path;
    op.color = color;
    op.stroke = stroke;
    ops.push_back(std::move(op));
}

// The image's name goes into the text field, so only the kind tells it from drawn text.
void RecordingContext::drawImage(const std::string& name, const Rect& rect, bool tile) {
    Op op = MakeOp(Op::Kind::Image);
    op.rect = rect;
    op.text = name;
    op.tile = tile;
    ops.push_back(std::move(op));
}

void RecordingContext::drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color) {
    Op op = MakeOp(Op::Kind::Text);
    op.rect = rect;
    op.text = text;
    op.font = font;
    op.color = color;
    ops.push_back(std::move(op));
}

// Counts UTF-16 units, or bytes when the conversion yields nothing. "Gamma" at size 12 measures 35
// by 12; a character outside the basic plane takes two units and so counts 14.
Size RecordingContext::measureText(const std::string& text, const Font& font) {
    const std::optional<std::u16string> units = ToUtf16(text);
    return {7.0 * static_cast<double>(units ? units->size() : text.size()), font.size};
}

namespace {

// The title is measured first because look() takes its size as input; an empty title counts as
// zero by zero without asking the context.
void DrawRollOverButton(const Button& button, const FRollOverButtonCell& cell, DrawingContext& context, bool focused) {
    const Rect frame = button.bounds();
    const Size titleSize = cell.title().empty() ? Size{} : context.measureText(cell.title(), cell.font());
    const RollOverLook look = cell.look(frame, titleSize, focused);
    // The white shape lies one point inside the black one and has to come second, which leaves a
    // rim of the black one point wide uncovered.
    if (look.plate) {
        context.fillPath(FRollOverButtonCell::bezierPathWithRoundingRect(frame, -2.0f),
                         Color::black(look.plate->outerBlackAlpha));
        context.fillPath(FRollOverButtonCell::bezierPathWithRoundingRect(frame.insetBy(1, 1), -2.0f),
                         Color::white(look.plate->innerWhiteAlpha));
    }
    if (!look.image.empty()) context.drawImage(look.image, frame, false);
    // An image-only button keeps its title for its accessible name.
    if (!cell.title().empty() && cell.imagePosition() != ImagePosition::ImageOnly) {
        // Right to left the title's move is taken from the frame's right edge.
        const double left = QZUIUtility::isLTR_LayoutDirection() ? frame.x : frame.maxX() - titleSize.width;
        // With a frame from 0 to 100, a title 35 wide and a titleRight of 4, the text starts at 4
        // left to right and at 69 right to left.
        const Rect title{left + look.titleRight, frame.y + look.titleDown, titleSize.width, titleSize.height};
        context.drawText(cell.title(), title, cell.font(),
                         Color::named(look.titleColor == TextColor::DisabledControlText ? "disabledControlTextColor"
                                                                                        : "controlTextColor"));
    }
    // The ring lies inside the button's own frame, above its picture: the
    // window clips a button's drawing to its frame.
    if (look.focusRing) context.strokeRect(frame.insetBy(1.5, 1.5), Color::named("keyboardFocusIndicatorColor"), {3, {}});
}

}  // namespace

bool DrawView(const View& view, DrawingContext& context, bool focused) {
    if (const auto* pattern = dynamic_cast<const FPatternView*>(&view)) {
        // A pattern image wins over the colour; with neither set the bounds are filled white.
        if (!pattern->patternImage().empty()) {
            context.drawImage(pattern->patternImage(), view.bounds(), true);
        } else {
            context.fillRect(view.bounds(), pattern->color().empty() ? Color::white() : Color::named(pattern->color()));
        }
        return true;
    }
    if (const auto* preview = dynamic_cast<const QZPreviewFrame*>(&view)) {
        preview->drawRect(context);
        return true;
    }
    if (const auto* gamma = dynamic_cast<const QZGammaView*>(&view)) {
        gamma->drawRect(context);
        return true;
    }
    if (const auto* ring = dynamic_cast<const XJFocusRingView*>(&view)) {
        // The first subview is taken as the scroll view. Its frame is already in the ring view's
        // coordinates, so it needs no conversion; a three-point stroke centred two points out
        // covers 0.5 to 3.5 points outside that frame.
        if (!ring->drawsFocusRing() || ring->subviews().empty()) return false;
        // The ring hugs the scroll view's frame, outside it.
        context.strokeRect(ring->subviews().front()->frame().insetBy(-2, -2), Color::named("keyboardFocusIndicatorColor"),
                           {3, {}});
        return true;
    }
    if (const auto* button = dynamic_cast<const Button*>(&view)) {
        // A button with another kind of cell falls through to the final false.
        if (auto cell = std::dynamic_pointer_cast<FRollOverButtonCell>(button->cell())) {
            DrawRollOverButton(*button, *cell, context, focused);
            return true;
        }
    }
    return false;
}

}  // namespace HalvoUI
