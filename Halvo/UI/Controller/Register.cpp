// The controller's maker, registered with the data source under the
// window's class name.
#include "Halvo/UI/Controller/QZUIController.h"

namespace HalvoUI {

namespace {

std::shared_ptr<Kez::Platform::Bundle>& MakerBundle() {
    static std::shared_ptr<Kez::Platform::Bundle> bundle;
    return bundle;
}

std::unique_ptr<IQZUIController> MakeHeadless() {
    std::shared_ptr<Kez::Platform::Bundle> bundle = MakerBundle();
    if (!bundle) bundle = Kez::Platform::Bundle::containing(reinterpret_cast<const void*>(&MakeHeadless));
    return std::make_unique<QZUIController>(std::move(bundle));
}

// Without a toolkit nothing can show the window: the class is missing.
std::unique_ptr<IQZUIController> MakeNone() { return nullptr; }

}  // namespace

void RegisterQZUIController(bool headless, std::shared_ptr<Kez::Platform::Bundle> bundle) {
    MakerBundle() = std::move(bundle);
    registerUIControllerMaker(kControllerClassName, headless ? MakeHeadless : MakeNone);
}

}  // namespace HalvoUI
