// The scan, prescan, scan-complete, continue, cancel and reset actions,
// the full-automatic preset, discarding the preview, the alerts and help.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::performScan(UIObject*) {
    trace("performScan:");
}

void QZUIController::performPrescan(UIObject*) {
    trace("performPrescan:");
}

void QZUIController::performScanComplete(UIObject*) {
    trace("performScanComplete:");
}

void QZUIController::performContinueScan(UIObject*) {
    trace("performContinueScan:");
}

void QZUIController::performCancel(UIObject*) {
    trace("performCancel:");
}

void QZUIController::performReset(UIObject*) {
    trace("performReset:");
}

void QZUIController::performFullAutoSetting() {
    trace("performFullAutoSetting");
}

void QZUIController::showQZHelp(UIObject*) {
    trace("showQZHelp:");
}

void QZUIController::destroyPreviewImage() {
    trace("destroyPreviewImage");
}

int QZUIController::runModalResetSettingsAlert() {
    trace("runModalResetSettingsAlert");
    return 1;
}

int QZUIController::runModalContinueModeAlert(bool, const std::string&) {
    trace("runModalContinueModeAlert");
    return 0;
}

int QZUIController::runModalRollerExchangeAlert(const Kez::Platform::Value&, bool, bool) {
    trace("runModalRollerExchangeAlert");
    return 1;
}

}  // namespace HalvoUI
