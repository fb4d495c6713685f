// The settings window: its maker is registered under the window class's
// name when the source is loaded, so the source finds it the way it would
// find the class. The maker itself answers none where no display can be
// reached.
#include "Halvo/UI/Qt/QtController.h"

namespace {

struct RegisterWindow {
    RegisterWindow() { HalvoUI::QtUI::RegisterQtWindowMaker(); }
};

RegisterWindow registerWindow;

}  // namespace
