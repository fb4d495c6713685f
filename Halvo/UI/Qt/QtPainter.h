// The model's drawing interface replayed on a QPainter: the view's
// coordinates (bottom-left origin unless flipped) turned into the widget's
// top-left ones, system colours by name, images through the window's
// image folder, text in the cell's font.
#pragma once

#include <QPainter>

#include "Halvo/UI/Model/Drawing.h"

namespace HalvoUI::QtUI {

class WindowWidgets;

class PainterContext final : public DrawingContext {
public:
    PainterContext(QPainter& painter, const View& view, const WindowWidgets& images);

    void fillRect(const Rect& rect, const Color& color) override;
    void strokeRect(const Rect& rect, const Color& color, const Stroke& stroke) override;
    void fillPath(const std::vector<PathElement>& path, const Color& color) override;
    void strokePath(const std::vector<PathElement>& path, const Color& color, const Stroke& stroke) override;
    void drawImage(const std::string& name, const Rect& rect, bool tile) override;
    void drawImageScaled(const std::string& name, const Rect& rect) override;
    void drawText(const std::string& text, const Rect& rect, const Font& font, const Color& color) override;
    Size measureText(const std::string& text, const Font& font) override;
    void setAntialiasing(bool on) override { m_painter.setRenderHint(QPainter::Antialiasing, on); }

    static QColor toQColor(const Color& color);

private:
    QRectF toQt(const Rect& rect) const;
    QPointF toQt(double x, double y) const;
    QPainterPath toQtPath(const std::vector<PathElement>& path) const;

    QPainter& m_painter;
    double m_height;
    bool m_flipped;
    const WindowWidgets& m_images;
};

}  // namespace HalvoUI::QtUI
