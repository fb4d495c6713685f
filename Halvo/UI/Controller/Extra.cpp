// Extra settings, the preference palette, the maintenance and information panels.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::initExtraSettingUI() {
    trace("initExtraSettingUI");
}

void QZUIController::syncExtraSettingUI() {
    trace("syncExtraSettingUI");
}

void QZUIController::syncPreferencePalette() {
    trace("syncPreferencePalette");
}

void QZUIController::initScannerInformationPanel() {
    trace("initScannerInformationPanel");
}

void QZUIController::exitMaintenancePanel() {
    trace("exitMaintenancePanel");
}

}  // namespace HalvoUI
