// ui_gallery: shows one element of each kind of the settings window's model
// with Qt, left to right or mirrored, and can write a picture of it.
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtWindow.h"

namespace {

void Usage(FILE* out) {
    // The stream is the caller's choice: standard output for a help request, standard error after
    // a bad option.
    std::fputs(
        "usage: ui_gallery [--rtl] [--screenshot FILE.png]\n"
        "Shows one element of each kind of the settings window's controls.\n"
        "  --rtl              lay the window out right to left\n"
        "  --screenshot FILE  write a PNG picture of the window and quit; without a\n"
        "                     display it is drawn off screen (the same picture)\n"
        "Showing the window needs a display (DISPLAY or WAYLAND_DISPLAY).\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    bool rtl = false;
    std::string screenshot;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--rtl")) {
            rtl = true;
        } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
            // Takes the next argument as the file, whatever it looks like, and steps over it.
            screenshot = argv[++i];
        } else {
            // A trailing --screenshot without a file also ends here, as the test above needs one
            // more argument.
            std::fprintf(stderr, "ui_gallery: unknown or incomplete option %s\n", argv[i]);
            Usage(stderr);
            // Status 2 marks a wrong command line; failures while running give 1.
            return 2;
        }
    }

    // Without a display Qt would abort: a picture is drawn off screen, the
    // window itself cannot be shown.
    const auto set = [](const char* name) { return std::getenv(name) != nullptr && *std::getenv(name) != '\0'; };
    // A variable that is set but empty counts as missing. A platform named in QT_QPA_PLATFORM is
    // respected even without a display.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        if (screenshot.empty()) {
            std::fputs("ui_gallery: no display to show the window on (DISPLAY is not set); "
                       "--screenshot FILE draws it without one\n",
                       stderr);
            return 1;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Qt's runtime folder, where no session set one, is a private one of
    // the run's, gone at its end: Qt would make /tmp/runtime-<user> and
    // leave it.
    struct PrivateRuntime {
        std::string folder;
        PrivateRuntime() {
            // A folder the session set stays in use; the member remains empty, so the destructor
            // removes nothing.
            if (std::getenv("XDG_RUNTIME_DIR") != nullptr) return;
            std::string made = (std::filesystem::temp_directory_path() / "ui_gallery-XXXXXX").string();
            // mkdtemp writes the final name over the X characters, hence the mutable string. The
            // member is filled only on success.
            if (::mkdtemp(made.data()) == nullptr) return;
            folder = made;
            ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
        ~PrivateRuntime() {
            std::error_code ignored;
            // The error_code form reports failure without throwing, which a destructor must not
            // do.
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
    } runtime;
    // Made after the environment is settled, because Qt picks its platform here. Being declared
    // after the runtime folder, it is destroyed before the folder goes.
    QApplication app(argc, argv);
    using namespace HalvoUI;
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect size = screen->geometry();
        // FWindow::center works from the environment's screen frame. Only the size is taken over,
        // with the origin at 0, 0.
        Environment::shared().setScreenFrame({0, 0, static_cast<double>(size.width()), static_cast<double>(size.height())});
    }
    // Must come before LoadGallery, which arranges the window by this direction.
    Environment::shared().setLayoutDirection(rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight);

    std::shared_ptr<QtUI::GalleryOwner> owner = QtUI::LoadGallery();
    if (!owner) {
        std::fputs("ui_gallery: the built-in gallery description did not load\n", stderr);
        return 1;
    }
    // Locals go in reverse order, so the widgets are destroyed before the bridge, and both before
    // the owner that holds the model window.
    QtUI::EventBridge bridge;
    QtUI::WindowWidgets widgets(owner->window());
    owner->window()->makeKeyAndOrderFront();
    FRollOverInitiator rollOver;
    rollOver.startWithWindow(owner->window());

    if (!screenshot.empty()) {
        // The grab turns the event loop itself, so this path never enters exec().
        if (!QtUI::GrabToFile(widgets.widget(), screenshot)) {
            std::fprintf(stderr, "ui_gallery: could not write %s\n", screenshot.c_str());
            return 1;
        }
        std::printf("%s\n", screenshot.c_str());
        return 0;
    }
    return app.exec();
}
