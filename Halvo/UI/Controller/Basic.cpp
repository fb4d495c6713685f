// Colour mode, resolution, paper size, scan side and options.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::initBasicSettingUI() {
    trace("initBasicSettingUI");
}

void QZUIController::syncBasicSettingUI() {
    trace("syncBasicSettingUI");
}

void QZUIController::buildColorModeControls() {
    trace("buildColorModeControls");
}

void QZUIController::updateColorModeControls() {
    trace("updateColorModeControls");
}

}  // namespace HalvoUI
