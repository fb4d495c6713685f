// The progress window, run as a modal session the data source advances an
// event at a time, and the shields over the settings window and palettes
// while a scan runs. The Cancel button (tag 2) holds the abort request:
// enabled, none; disabled, the user asked to abort.
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {
constexpr int kCancelButton = 2;
}

void QZUIController::setShield(bool on) {
    std::shared_ptr<FWindow> palettes[] = {o.mGammaPalette, o.mImagePalette, o.mPreferencePalette};
    if (on) {
        if (o.mWindow && o.mWindow->isVisible() && !o.mWindow->shieldWindow()) o.mWindow->setShieldWindow(true);
        for (const auto& palette : palettes) {
            if (palette && palette->isVisible() && !palette->shieldWindow()) FWindow::setShieldWindow(palette, true);
        }
    } else {
        if (o.mWindow && o.mWindow->isVisible()) FWindow::removeShieldWindow(o.mWindow);
        for (const auto& palette : palettes) {
            if (palette && palette->isVisible()) FWindow::removeShieldWindow(palette);
        }
    }
}

void QZUIController::showProgressWindow() {
    if (!o.mProgressWindow) return;
    SetItemEnabled(o.mProgressWindow->contentView().get(), kCancelButton, true);
    if (o.mProgressWindow->isVisible()) return;
    // In the middle of the settings window; without one (a session
    // without ShowUI) it stands alone, in the middle of the screen.
    centreOverSettingsWindow(o.mProgressWindow);
    if (mProgressSession) {
        o.mProgressWindow->makeKeyAndOrderFront();
    } else {
        mProgressSession = Application::shared().beginModalSession(o.mProgressWindow);
    }
    idleProgress();
}

void QZUIController::hideProgressWindow() {
    if (!o.mProgressWindow) return;
    Application& app = Application::shared();
    if (mProgressSession) {
        if (app.modalWindow() == o.mProgressWindow) app.stopModal();
        app.endModalSession(mProgressSession);
    }
    o.mProgressWindow->orderOut();
    mProgressSession.reset();
}

void QZUIController::suspendProgressWindow() {
    Application& app = Application::shared();
    if (!mProgressSession || !o.mProgressWindow || app.modalWindow() != o.mProgressWindow) return;
    app.stopModal();
    app.endModalSession(mProgressSession);
    mProgressSession.reset();
}

void QZUIController::resumeProgressWindow() {
    if (!o.mProgressWindow || !o.mProgressWindow->isVisible() || mProgressSession) return;
    std::shared_ptr<FWindow> noted = Environment::shared().keyWindow();
    mProgressSession = Application::shared().beginModalSession(o.mProgressWindow);
    if (noted && noted->worksWhenModal() && !noted->isKeyWindow()) noted->makeKeyAndOrderFront();
}

bool QZUIController::idleProgress() {
    Application& app = Application::shared();
    if (!o.mProgressWindow || app.modalWindow() != o.mProgressWindow) return false;
    if (std::optional<Event> event = app.nextEvent(Clock::seconds(0.1), RunLoopMode::ModalPanel)) {
        std::shared_ptr<FWindow> target = event->window.lock();
        if (target && target->worksWhenModal()) {
            suspendProgressWindow();
            o.mProgressWindow->setLevel(kModalPanelWindowLevel);
            app.sendEvent(*event);
            resumeProgressWindow();
        } else {
            app.sendEvent(*event);
        }
    }
    if (!o.mProgressWindow) return false;
    auto cancel = std::dynamic_pointer_cast<Control>(o.mProgressWindow->contentView()->viewWithTag(kCancelButton));
    return cancel && !cancel->isEnabled();
}

void QZUIController::abortScan(UIObject*) {
    if (o.mProgressWindow) SetItemEnabled(o.mProgressWindow->contentView().get(), kCancelButton, false);
}

}  // namespace HalvoUI
