// The floating scan-button panel the data source shows between sheets in
// manual feed: a continue button (800), a stop button (801) and a status
// text (802). Each button's cell keeps whether it was pressed; the text's
// cell keeps the last flag word (bit 0 continue enabled, bit 1 stop
// enabled, bit 16 "Scanning" rather than "Wainting").
#include "Halvo/UI/Controller/QZUIController.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Platform/Notifications.h"
#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

namespace {

constexpr int kContinueButton = 800;
constexpr int kStopButton = 801;
constexpr int kStatusText = 802;

// Looks the control up by tag on every call. The result is null without a panel or when the tag
// belongs to no Control, which Pressed reads as not pressed and SetPressed ignores.
std::shared_ptr<Control> PanelControl(const std::shared_ptr<FWindow>& panel, int tag) {
    return panel ? std::dynamic_pointer_cast<Control>(panel->contentView()->viewWithTag(tag)) : nullptr;
}

bool Pressed(const std::shared_ptr<Control>& button) {
    return button && button->cell()->representedObject().asBool();
}

void SetPressed(const std::shared_ptr<Control>& button, bool pressed) {
    if (button) button->cell()->setRepresentedObject(Value(pressed));
}

}  // namespace

void QZUIController::showScanPanel() {
    if (!o.mScanPanel || o.mScanPanel->isVisible()) return;
    // Sets the alpha to 0 before the panel is ordered in, so it comes up fully transparent.
    setScanPanelOrigin();
    o.mScanPanel->orderFront();  // the model keeps no stacking order: behind is where it is made
    o.mScanPanel->setWorksWhenModal(true);
    NotificationCenter::defaultCenter().post("ShowQZWindowNotification", Value(static_cast<const void*>(o.mScanPanel.get())));
}

void QZUIController::hideScanPanel() {
    if (!o.mScanPanel || !o.mScanPanel->isVisible()) return;
    // The place is noted while the panel is still on screen; setScanPanelOrigin moves a visible
    // panel back to it.
    mScanPanelPoint = {o.mScanPanel->frame().x, o.mScanPanel->frame().y};
    // Posted before orderOut, so observers are told while the panel is still visible. They get a
    // raw pointer, which does not keep the panel alive.
    NotificationCenter::defaultCenter().post("HideQZWindowNotification", Value(static_cast<const void*>(o.mScanPanel.get())));
    o.mScanPanel->orderOut();
}

// Flags 0x10001 enable continue, disable stop and show "Scanning".
void QZUIController::updateScanPanel(std::uint32_t flags) {
    if (!o.mScanPanel) return;
    View* content = o.mScanPanel->contentView().get();
    SetItemEnabled(content, kContinueButton, (flags & 1) != 0);
    SetItemEnabled(content, kStopButton, (flags & 2) != 0);
    SetItemString(content, kStatusText, localized((flags & 0x10000) ? "Scanning" : "Wainting"));
    if (std::shared_ptr<Control> status = PanelControl(o.mScanPanel, kStatusText)) {
        status->setNeedsDisplay();
        // The whole word is kept so that setScanPanelEnabled can later restore the same button
        // states.
        status->cell()->setRepresentedObject(Value(static_cast<unsigned>(flags)));
    }
}

// Stop is asked first, so it wins should both buttons be marked. Reading does not clear the marks;
// clearScanPanelButtonStatus does.
int QZUIController::scanPanelStatus() {
    if (Pressed(PanelControl(o.mScanPanel, kStopButton))) return 2;
    if (Pressed(PanelControl(o.mScanPanel, kContinueButton))) return 1;
    return 0;
}

void QZUIController::clearScanPanelButtonStatus() {
    SetPressed(PanelControl(o.mScanPanel, kContinueButton), false);
    SetPressed(PanelControl(o.mScanPanel, kStopButton), false);
}

// Clears both marks before setting the sender's, so at most one of the two buttons reads as
// pressed.
void QZUIController::pressScanPanelButton(UIObject* sender) {
    clearScanPanelButtonStatus();
    if (auto* control = dynamic_cast<Control*>(sender)) control->cell()->setRepresentedObject(Value(true));
}

// Returns 0 when there is no panel. The id is the key under which the application's own session is
// kept until endScanPanelModalSession.
IQZUIController::ModalSession QZUIController::beginScanPanelModalSession() {
    if (!o.mScanPanel) return 0;
    Application& app = Application::shared();
    // A window that is already modal drops to the normal level, so that it does not stay above the
    // panel.
    if (std::shared_ptr<FWindow> modal = app.modalWindow()) modal->setLevel(kNormalWindowLevel);
    if (o.mProgressWindow && o.mProgressWindow->isVisible()) {
        if (!o.mProgressWindow->shieldWindow()) o.mProgressWindow->setShieldWindow(false);
        o.mProgressWindow->setBecomesKeyOnlyIfNeeded(true);
    }
    // A press left from an earlier sheet would otherwise be reported at once by scanPanelStatus.
    clearScanPanelButtonStatus();
    mScanPanelPoint = {o.mScanPanel->frame().x, o.mScanPanel->frame().y};
    const ModalSession id = ++m_nextSession;
    mScanPanelSessions[id] = app.beginModalSession(o.mScanPanel);
    return id;
}

// An unknown id, or one ended before, ends no session, but the marks are still cleared and the
// progress window still loses its shield.
void QZUIController::endScanPanelModalSession(ModalSession session) {
    if (auto it = mScanPanelSessions.find(session); it != mScanPanelSessions.end()) {
        Application::shared().endModalSession(it->second);
        mScanPanelSessions.erase(it);
    }
    clearScanPanelButtonStatus();
    if (o.mProgressWindow) {
        FWindow::removeShieldWindow(o.mProgressWindow);
        o.mProgressWindow->setBecomesKeyOnlyIfNeeded(false);
    }
}

// Waits up to 0.1 s for one event and sends it on, so a caller can loop on this and still poll
// scanPanelStatus. It does nothing while some other window is modal.
void QZUIController::idleScanPanel() {
    Application& app = Application::shared();
    std::shared_ptr<FWindow> modal = app.modalWindow();
    if (modal && modal != o.mScanPanel) return;
    if (std::optional<Event> event = app.nextEvent(Clock::seconds(0.1), RunLoopMode::Default)) app.sendEvent(*event);
}

bool QZUIController::isScanPanelVisible() { return o.mScanPanel && o.mScanPanel->isVisible(); }

void QZUIController::setScanPanelWorksWhenModal(bool works) {
    if (o.mScanPanel) o.mScanPanel->setWorksWhenModal(works);
}

// Enabling brings back what the last flag word allowed: with flags 1, continue comes on and stop
// stays off. The stored word itself is not changed, so disabling and enabling again loses nothing.
void QZUIController::setScanPanelEnabled(bool enabled) {
    if (!o.mScanPanel) return;
    View* content = o.mScanPanel->contentView().get();
    unsigned flags = 0;
    if (std::shared_ptr<Control> status = PanelControl(o.mScanPanel, kStatusText)) {
        flags = status->cell()->representedObject().asUInt();
    }
    SetItemEnabled(content, kContinueButton, enabled && (flags & 1) != 0);
    SetItemEnabled(content, kStopButton, enabled && (flags & 2) != 0);
}

void QZUIController::setScanPanelOrigin() {
    if (!o.mScanPanel) return;
    o.mScanPanel->setAlphaValue(0.0);
    const Rect f = o.mScanPanel->frame();
    // Only a panel already on screen is moved, and only when its place differs from the noted one;
    // its size is kept.
    if (o.mScanPanel->isVisible() && (f.x != mScanPanelPoint.x || f.y != mScanPanelPoint.y)) {
        o.mScanPanel->setFrame({mScanPanelPoint.x, mScanPanelPoint.y, f.width, f.height});
    }
}

double QZUIController::isScanPanelAlphaValue() { return o.mScanPanel ? o.mScanPanel->alphaValue() : 0.0; }

}  // namespace HalvoUI
