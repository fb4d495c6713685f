// Image enhancement settings and the image palette.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::initImageEnhanceUI() {
    trace("initImageEnhanceUI");
}

void QZUIController::syncImageEnhanceUI() {
    trace("syncImageEnhanceUI");
}

}  // namespace HalvoUI
