// Brightness, contrast, gamma and the re-filtered preview.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::initToneSettingUI() {
    trace("initToneSettingUI");
}

void QZUIController::syncToneSettingUI() {
    trace("syncToneSettingUI");
}

void QZUIController::buildToneSettingView() {
    trace("buildToneSettingView");
}

void QZUIController::applyImageFilter() {
    trace("applyImageFilter");
}

void QZUIController::handleViewFrameDidChange(const Kez::Platform::Notification&) {
    trace("handleViewFrameDidChange:");
}

void QZUIController::handleGammaViewCurveEdit(const Kez::Platform::Notification&) {
    trace("handleGammaViewCurveEdit:");
}

void QZUIController::numberOfRowsInCustomGammaTableView(TableView&, int&) {
    trace("numberOfRowsInCustomGammaTableView:");
}

Kez::Platform::Value QZUIController::customGammaTableViewObjectValue(TableView&, const TableColumn*, int) {
    trace("customGammaTableView:objectValueForTableColumn:row:");
    return {};
}

void QZUIController::customGammaTableViewSelectionDidChange(TableView&) {
    trace("customGammaTableViewSelectionDidChange:");
}

void QZUIController::customGammaControlTextDidChange(Control&) {
    trace("customGammaControlTextDidChange:");
}

}  // namespace HalvoUI
