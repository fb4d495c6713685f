// ui_gallery: shows one element of each kind of the settings window's model
// with Qt, left to right or mirrored, and can write a picture of it.
#include <QApplication>
#include <QScreen>
#include <cstdio>
#include <cstring>
#include <string>

#include "Halvo/UI/Model/RollOver.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtWindow.h"

namespace {

void Usage(FILE* out) {
    std::fputs(
        "usage: ui_gallery [--rtl] [--screenshot FILE.png]\n"
        "Shows one element of each kind of the settings window's controls.\n"
        "  --rtl              lay the window out right to left\n"
        "  --screenshot FILE  write a PNG picture of the window and quit\n"
        "Needs a display (DISPLAY, or QT_QPA_PLATFORM=offscreen without pictures).\n",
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
            screenshot = argv[++i];
        } else {
            std::fprintf(stderr, "ui_gallery: unknown or incomplete option %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }

    QApplication app(argc, argv);
    using namespace HalvoUI;
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect size = screen->geometry();
        Environment::shared().setScreenFrame({0, 0, static_cast<double>(size.width()), static_cast<double>(size.height())});
    }
    Environment::shared().setLayoutDirection(rtl ? LayoutDirection::RightToLeft : LayoutDirection::LeftToRight);

    std::shared_ptr<QtUI::GalleryOwner> owner = QtUI::LoadGallery();
    if (!owner) {
        std::fputs("ui_gallery: the built-in gallery description did not load\n", stderr);
        return 1;
    }
    QtUI::EventBridge bridge;
    QtUI::WindowWidgets widgets(owner->window());
    owner->window()->makeKeyAndOrderFront();
    FRollOverInitiator rollOver;
    rollOver.startWithWindow(owner->window());

    if (!screenshot.empty()) {
        if (!QtUI::GrabToFile(widgets.widget(), screenshot)) {
            std::fprintf(stderr, "ui_gallery: could not write %s\n", screenshot.c_str());
            return 1;
        }
        std::printf("%s\n", screenshot.c_str());
        return 0;
    }
    return app.exec();
}
