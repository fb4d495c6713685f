// Calls on the scanner object: status, counters, information, thumbnails.
//
// Each operation only records that it ran until its group is built.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

Kez::Platform::DictionaryRef QZUIController::getScannerInfo() {
    trace("getScannerInfo");
    return nullptr;
}

}  // namespace HalvoUI
