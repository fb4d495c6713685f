// The settings window shown with Qt: the controller with a widget tree for
// each of its windows, a Qt alert presenter, and the maker the data source
// finds under the controller's class name.
//
// The maker uses the QApplication of the thread that runs the source, made
// there only when a display can be reached (Qt aborts a process whose
// display it cannot open): without one the maker answers none and the
// source stays headless. The model: Halvo/Process/SourceProcess.h.
#pragma once

#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Qt/QtWindow.h"
#include "Platform/Alerts.h"

namespace HalvoUI::QtUI {

class QtQZUIController final : public QZUIController {
public:
    explicit QtQZUIController(std::shared_ptr<Kez::Platform::Bundle> bundle);
    ~QtQZUIController() override;

    // The widgets of a window of the controller, or null.
    WindowWidgets* widgetsFor(const FWindow* window) const;

private:
    // The pictures the window draws itself: the alert icons (badged or
    // not) with the caution sign and the application's icon, the
    // double-feed alert's sheet, the preview's page and the gamma
    // palette's bars; null for other names.
    QPixmap drawnImage(const std::string& name, const FWindow* window) const;
    // The preview area's one view animation: the widgets slide from the
    // frames before to the model's, then `didEnd` runs.
    void animateViews(const std::vector<AnimatedFrame>& frames, std::function<void()> didEnd);

    std::vector<std::unique_ptr<WindowWidgets>> m_widgets;
};

// Alerts as modal message boxes; an aborted modal run (abortModal) answers
// kAborted.
class QtAlertPresenter final : public Kez::Platform::IAlertPresenter {
public:
    Kez::Platform::AlertAnswer present(const Kez::Platform::Alert& alert) override;
};

// Whether Qt can open a display here: an off-screen platform asked for, an
// X display that accepts a connection, or a Wayland socket that exists.
bool DisplayReachable();

// Sets Qt up for the window when it is not yet: the event bridge, the
// screen size and the alert presenter, over the host's QApplication or the
// source's own. False when Qt cannot run here: no QApplication, one without
// widgets, or a caller on another thread than the application's.
bool EnsureQt();

// Registers the Qt maker under kControllerClassName, for a program whose
// own thread makes the QApplication and serves the window; the window's
// resources come from `bundle`, or, when null, from the bundle holding
// this code.
void RegisterQtWindowMaker(std::shared_ptr<Kez::Platform::Bundle> bundle = nullptr);

}  // namespace HalvoUI::QtUI
