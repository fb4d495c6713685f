// The scan area and the custom papers.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::initAreaSelectionUI() {
    trace("initAreaSelectionUI");
}

void QZUIController::syncAreaSelectionUI() {
    trace("syncAreaSelectionUI");
}

void QZUIController::refrectScanAreaControls() {
    trace("refrectScanAreaControls");
}

void QZUIController::decideScanArea(bool) {
    trace("decideScanArea:");
}

void QZUIController::resetScanArea() {
    trace("resetScanArea");
}

void QZUIController::handlePreviewFrameCropChange(const Kez::Platform::Notification&) {
    trace("handlePreviewFrameCropChange:");
}

void QZUIController::numberOfRowsInCustomPaperTableView(TableView&, int&) {
    trace("numberOfRowsInCustomPaperTableView:");
}

Kez::Platform::Value QZUIController::customPaperTableViewObjectValue(TableView&, const TableColumn*, int) {
    trace("customPaperTableView:objectValueForTableColumn:row:");
    return {};
}

void QZUIController::customPaperTableViewSelectionDidChange(TableView&) {
    trace("customPaperTableViewSelectionDidChange:");
}

void QZUIController::customPaperControlTextDidChange(Control&) {
    trace("customPaperControlTextDidChange:");
}

}  // namespace HalvoUI
