// Favourite settings.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

void QZUIController::buildFavoriteControls() {
    trace("buildFavoriteControls");
}

void QZUIController::updateFavoriteControls() {
    trace("updateFavoriteControls");
}

void QZUIController::changeFavoriteControls(UIObject*) {
    trace("changeFavoriteControls:");
}

void QZUIController::numberOfRowsInFavoriteTableView(TableView&, int&) {
    trace("numberOfRowsInFavoriteTableView:");
}

Kez::Platform::Value QZUIController::favoriteTableViewObjectValue(TableView&, const TableColumn*, int) {
    trace("favoriteTableView:objectValueForTableColumn:row:");
    return {};
}

void QZUIController::favoriteTableViewSelectionDidChange(TableView&) {
    trace("favoriteTableViewSelectionDidChange:");
}

void QZUIController::favoriteControlTextDidChange(Control&) {
    trace("favoriteControlTextDidChange:");
}

}  // namespace HalvoUI
