// The prescan page and the preview area.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::initPrescanUI() {
    trace("initPrescanUI");
}

void QZUIController::syncPrescanUI() {
    trace("syncPrescanUI");
}

void QZUIController::showPreviewArea(bool, bool) {
    trace("showPreviewArea:adjustFrame:");
}

void QZUIController::setScanImage(const Kez::Platform::Value&, const Kez::Platform::ArrayRef&) {
    trace("setScanImage:withParam:");
}

}  // namespace HalvoUI
