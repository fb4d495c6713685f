/*
 * Draws a view's content through a QPainter, turning the view's own geometry, colours, paths and
 * fonts into Qt's. The view's height and flip state are read once at construction, and the drawing
 * calls pass their points and rectangles through the toQt overloads, which rely on both. Pictures
 * are looked up by name in the window's widgets, and a name that yields a null pixmap draws
 * nothing. Calls that change the pen, brush, font or smoothing hint do so between save and
 * restore, so nothing leaks into the next call.
 */
#include "Halvo/UI/Qt/QtPainter.h"

#include <QFontMetricsF>
#include <QPainterPath>
#include <QPixmap>

#include "Halvo/UI/Qt/QtWindow.h"

namespace HalvoUI::QtUI {

PainterContext::PainterContext(QPainter& painter, const View& view, const WindowWidgets& images)
    : m_painter(painter), m_height(view.frame().height), m_flipped(view.isFlipped()), m_images(images) {
    m_painter.setRenderHint(QPainter::Antialiasing);
}

// A name takes precedence over the components, which are then ignored; an unrecognised name falls
// back to the active window text colour.
QColor PainterContext::toQColor(const Color& color) {
    if (!color.name.empty()) {
        const QPalette palette;
        if (color.name == "disabledControlTextColor") return palette.color(QPalette::Disabled, QPalette::WindowText);
        if (color.name == "keyboardFocusIndicatorColor") return palette.color(QPalette::Highlight);
        if (color.name == "secondarySelectedControlColor") return palette.color(QPalette::Inactive, QPalette::Highlight).lighter(160);
        return palette.color(QPalette::Active, QPalette::WindowText);
    }
    QColor q;
    q.setRgbF(static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
              static_cast<float>(color.alpha));
    return q;
}

QPointF PainterContext::toQt(double x, double y) const { return {x, m_flipped ? y : m_height - y}; }

// Qt wants the top edge, which in an unflipped view is the rectangle's maxY: in a view 100 high, a
// rectangle from y 10 to 30 gets top 70.
QRectF PainterContext::toQt(const Rect& r) const {
    const double top = m_flipped ? r.y : m_height - r.maxY();
    return {r.x, top, r.width, r.height};
}

// Elements must stay in order, since each segment starts where the previous one ended; without a
// leading Move, Qt starts at its own origin (0, 0).
QPainterPath PainterContext::toQtPath(const std::vector<PathElement>& path) const {
    QPainterPath q;
    for (const PathElement& e : path) {
        switch (e.op) {
        case PathElement::Op::Move: q.moveTo(toQt(e.x1, e.y1)); break;
        case PathElement::Op::Line: q.lineTo(toQt(e.x1, e.y1)); break;
        // The first point is the corner and serves as the control point; the second is where the
        // curve ends.
        case PathElement::Op::ArcTo:
            // A corner arc: a quadratic curve through the corner comes close
            // enough at these radii.
            q.quadTo(toQt(e.x1, e.y1), toQt(e.x2, e.y2));
            break;
        case PathElement::Op::Close: q.closeSubpath(); break;
        }
    }
    return q;
}

void PainterContext::fillRect(const Rect& rect, const Color& color) { m_painter.fillRect(toQt(rect), toQColor(color)); }

void PainterContext::strokeRect(const Rect& rect, const Color& color, const Stroke& stroke) {
    QPen pen(toQColor(color), stroke.width);
    if (!stroke.dashes.empty()) {
        pen.setDashPattern(QList<qreal>(stroke.dashes.begin(), stroke.dashes.end()));
        pen.setDashOffset(stroke.phase);
    }
    m_painter.save();
    m_painter.setPen(pen);
    // Without this, drawRect would also fill the inside with whatever brush the painter holds.
    m_painter.setBrush(Qt::NoBrush);
    m_painter.drawRect(toQt(rect));
    m_painter.restore();
}

void PainterContext::fillPath(const std::vector<PathElement>& path, const Color& color) {
    m_painter.fillPath(toQtPath(path), toQColor(color));
}

void PainterContext::strokePath(const std::vector<PathElement>& path, const Color& color, const Stroke& stroke) {
    QPen pen(toQColor(color), stroke.width);
    if (!stroke.dashes.empty()) {
        pen.setDashPattern(QList<qreal>(stroke.dashes.begin(), stroke.dashes.end()));
        pen.setDashOffset(stroke.phase);
    }
    m_painter.strokePath(toQtPath(path), pen);
}

void PainterContext::drawImage(const std::string& name, const Rect& rect, bool tile) {
    const QPixmap pixmap = m_images.pixmap(name);
    if (pixmap.isNull()) return;
    const QRectF target = toQt(rect);
    if (tile) {
        m_painter.drawTiledPixmap(target, pixmap);
        return;
    }
    // Centred at its own size; a larger image is scaled down to fit.
    QSizeF size = pixmap.size();
    // A 200 by 200 picture in a 100 by 50 target becomes 50 by 50, then sits 25 from the left
    // edge.
    if (size.width() > target.width() || size.height() > target.height()) size.scale(target.size(), Qt::KeepAspectRatio);
    m_painter.drawPixmap(QRectF(QPointF(target.x() + (target.width() - size.width()) / 2,
                                        target.y() + (target.height() - size.height()) / 2),
                                size),
                         pixmap, QRectF(pixmap.rect()));
}

// Stretches the picture to the whole rectangle without keeping its proportions, unlike drawImage.
void PainterContext::drawImageScaled(const std::string& name, const Rect& rect) {
    const QPixmap pixmap = m_images.pixmap(name);
    if (pixmap.isNull()) return;
    m_painter.save();
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_painter.drawPixmap(toQt(rect), pixmap, QRectF(pixmap.rect()));
    m_painter.restore();
}

void PainterContext::drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color) {
    QFont q(QString::fromStdString(font.family));
    q.setPointSizeF(font.size);
    m_painter.save();
    m_painter.setFont(q);
    m_painter.setPen(toQColor(color));
    // Text wraps at the rectangle's width, and lines that do not fit run on below its bottom edge
    // instead of being cut.
    m_painter.drawText(toQt(rect), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip | Qt::TextWordWrap, QString::fromStdString(text));
    m_painter.restore();
}

// Measures the text as one unwrapped line, with the font built as in drawText.
Size PainterContext::measureText(const std::string& text, const Font& font) {
    QFont q(QString::fromStdString(font.family));
    q.setPointSizeF(font.size);
    const QSizeF size = QFontMetricsF(q).size(Qt::TextSingleLine, QString::fromStdString(text));
    return {size.width(), size.height()};
}

}  // namespace HalvoUI::QtUI
