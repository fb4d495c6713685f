/*
 * Loads the gallery window from its description, logs the actions its controls send, and writes
 * pictures of shown windows to PNG files. The loader hands the window to a GalleryOwner through
 * setOutlet, and LoadGallery gives the owner back only if that window arrived. The grab functions
 * show each widget, turn the event loop until it is exposed and painted, then copy its pixels from
 * the screen; they need a running QApplication, and other pending events are handled meanwhile.
 */
#include "Halvo/UI/Qt/Gallery.h"

#include "Halvo/UI/Model/QZUIUtility.h"

namespace HalvoUI::QtUI {

void GalleryOwner::performAction(const std::string& selector, UIObject& sender) {
    const auto* view = dynamic_cast<const View*>(&sender);
    // A sender that is not a view is logged with tag 0, just like a view whose tag is 0.
    m_actions.push_back({selector, view ? view->tag() : 0});
}

void GalleryOwner::setOutlet(const std::string& name, const std::shared_ptr<UIObject>& object) {
    // Other outlets are ignored; an object of another type leaves the window null, and LoadGallery
    // then fails.
    if (name == "window") m_window = std::dynamic_pointer_cast<FWindow>(object);
}

std::shared_ptr<GalleryOwner> LoadGallery() {
    auto owner = std::make_shared<GalleryOwner>();
    if (!LoadNibDescription(GalleryDescription(), owner, SettingsWindowClassMap(), ResourcePeeker) || !owner->window()) {
        return nullptr;
    }
    QZUIUtility::layoutLeftToRight(*owner->window()->contentView());
    return owner;
}

}  // namespace HalvoUI::QtUI

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace HalvoUI::QtUI {

namespace {

// Shows the window and turns the loop until the screen has it (5 s at most).
bool ShowExposed(QWidget* top) {
    if (!top) return false;
    top->show();
    QElapsedTimer timer;
    timer.start();
    // The native window handle can be null until the widget is shown, so it is tested before each
    // use.
    while (!(top->windowHandle() && top->windowHandle()->isExposed()) && timer.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return top->windowHandle() && top->windowHandle()->isExposed();
}

// Lets the first paint reach the screen.
void LetPaint() {
    // Several short rounds, as handling one event can queue the next.
    for (int i = 0; i < 10; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

bool GrabToFile(QWidget* top, const std::string& path) {
    if (!ShowExposed(top)) return false;
    LetPaint();
    QScreen* screen = top->screen();
    if (!screen) return false;
    const QPixmap picture = screen->grabWindow(top->winId());
    return !picture.isNull() && picture.save(QString::fromStdString(path), "PNG");
}

bool GrabStackToFile(const std::vector<QWidget*>& stack, const std::string& path) {
    // Each window's own picture, laid over the ones below it where it
    // stands on the screen, so the stacking does not depend on a window
    // manager.
    QRect area;
    std::vector<std::pair<QPoint, QPixmap>> pictures;
    for (QWidget* top : stack)
        if (!ShowExposed(top)) return false;
    LetPaint();
    for (QWidget* top : stack) {
        QScreen* screen = top->screen();
        if (!screen) return false;
        QPixmap picture = screen->grabWindow(top->winId());
        if (picture.isNull()) return false;
        const QPoint origin = top->mapToGlobal(QPoint(0, 0));
        // Windows at 100, 100 sized 300 by 200 and at 350, 250 sized 100 by 100 give an area of
        // 350 by 250; the second is drawn at 250, 150.
        area = area.united(QRect(origin, picture.size()));
        pictures.emplace_back(origin, std::move(picture));
    }
    QPixmap whole(area.size());
    whole.fill(Qt::white);
    {
        // The inner scope ends the painter before the pixmap is saved.
        QPainter painter(&whole);
        for (const auto& [origin, picture] : pictures) painter.drawPixmap(origin - area.topLeft(), picture);
    }
    return whole.save(QString::fromStdString(path), "PNG");
}

}  // namespace HalvoUI::QtUI
