// The settings window shown with Qt: the controller with a widget tree for
// each of its windows, a Qt alert presenter, and the maker the data source
// finds under the controller's class name.
//
// The maker uses the QApplication of the thread that runs the source, made
// there only when a display can be reached and Qt opens its platform there
// (Qt aborts a process whose platform it cannot open: MakeApplication):
// without one the maker answers none and the source stays headless. The
// model: Halvo/Process/SourceProcess.h.
#pragma once

#include <QPixmap>
#include <memory>
#include <string>
#include <vector>

#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Qt/QtWindow.h"
#include "Platform/Alerts.h"

class QApplication;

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
// Where none, `why` (when given) says so in a few words: "DISPLAY is not
// set", or the display that cannot be opened.
bool DisplayReachable(std::string* why = nullptr);

// The QApplication of a process that shows the window, made where Qt can
// open its platform; null where it cannot, the reason in `why` (no display,
// one that cannot be opened, Qt's platform plugin missing or failing), and
// the process goes on without one. Qt ends a process whose platform it
// cannot open, so the platforms it is asked for end with an off-screen one
// while the application is made: an application that comes up on that one
// instead is deleted again, and none is made in this process after it.
QApplication* MakeApplication(int& argc, char** argv, std::string& why);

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
