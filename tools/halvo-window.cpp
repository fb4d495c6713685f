// halvo-window: shows the Halvo data source's settings window on the
// source's own capabilities, in this process, without a scanner.
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Platform/Bitmap.h"
#include "Halvo/UI/Qt/Gallery.h"
#include "Halvo/UI/Qt/QtController.h"
#include "Halvo/UI/Model/ItemFunctions.h"
#include "Halvo/UI/Qt/SampleSheet.h"
#include "Kez/KezPaths.h"
#include "PageSize.h"
#include "WholeFile.h"
#include "Platform/Bundle.h"
#include "Platform/RunLoop.h"

namespace {

void Usage(FILE* out) {
    std::fputs(
        "usage: halvo-window [--advanced] [--setup] [--rtl] [--alert KIND] [--panel KIND] [--palette KIND]\n"
        "                    [--page FILE [--dpi N] [--zoom N]] [--screenshot FILE.png] [--bundle DIR]\n"
        "Shows the Halvo data source's settings window on the source's capabilities,\n"
        "in this process and without a scanner.\n"
        "  --advanced         open it in the advanced mode (default: simple)\n"
        "  --setup            run it as a setup sequence (advanced view, no tabs)\n"
        "  --rtl              lay it out right to left\n"
        "  --alert KIND       show one of the window's alerts instead: double-feed\n"
        "                     (with a drawn sheet as its picture), reset or roller;\n"
        "                     the title of the button that answered is printed (the\n"
        "                     double-feed alert's close box and Escape answer Stop;\n"
        "                     the reset question's Cancel and the roller reminder's\n"
        "                     OK answer its close box, Escape, Return and Enter)\n"
        "  --panel KIND       show one of the window's panels instead: custom-paper or\n"
        "                     custom-gamma (its result is printed); or over the advanced\n"
        "                     window: double-feed (the detection sheet) or maintenance\n"
        "                     (over the scanner information), with a sample scanner\n"
        "  --palette KIND     show the advanced window with its image, preference or\n"
        "                     gamma palette; the screenshot is the palette's\n"
        "  --page FILE        show a page (PNG, JPEG, BMP or PNM; a missing file, a\n"
        "                     folder or a size beyond any page is told as such) as a\n"
        "                     prescanned page in the preview, which opens the\n"
        "                     advanced view, at --dpi N (default: the file's, else\n"
        "                     100) and zoomed to --zoom N (1, 2, 4, 6 or 8)\n"
        "  --screenshot FILE  write a PNG picture of the window and quit; without a\n"
        "                     display it is drawn off screen; the preference file\n"
        "                     is left alone\n"
        "  --bundle DIR       the data source's bundle (default: the one staged in\n"
        "                     the build tree)\n"
        "Showing the window needs a display (DISPLAY or WAYLAND_DISPLAY). The times\n"
        "from setup to the window shown are printed on the error stream. There is\n"
        "no scanner: a scan (Scan, Continue Scan, Scan Complete, Preview) is\n"
        "answered with the Device Not Found alert, after which the window is\n"
        "usable again. The tool ends when the last window it showed is closed (a\n"
        "button, Escape or the close box).\n"
        "\n"
        "Examples:\n"
        "  halvo-window --page scan.jpg --zoom 2\n"
        "  halvo-window --panel custom-gamma --screenshot gamma.png\n",
        out);
}

double Milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// What an alert's or panel's answer means to its user: the title of the
// button of that tag in `window` (the answer a modal run ends with), else
// the number itself (an aborted run).
std::string AnswerTitle(const HalvoUI::FWindow* window, int answer) {
    if (window && window->contentView()) {
        for (const auto& view : HalvoUI::GetDeepSubViews(window->contentView())) {
            const auto* button = dynamic_cast<const HalvoUI::Button*>(view.get());
            // The first button with this tag and a title wins; one with an empty title is passed
            // over, since printing it would tell the user nothing.
            if (button && view->tag() == answer && !button->cell()->title().empty()) return button->cell()->title();
        }
    }
    return std::to_string(answer);
}

}  // namespace

int main(int argc, char** argv) {
    bool advanced = false, setupSequence = false, rtl = false;
    std::string screenshot, alert, panel, page, palette;
    // A dpi of 0 stands for not given and is replaced once the page has been decoded; --dpi cannot
    // produce it, as its range starts at 10.
    int dpi = 0, zoom = 1;
    std::string bundlePath = HALVO_DS_STAGE_DIR;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            Usage(stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--advanced")) {
            advanced = true;
        } else if (!std::strcmp(argv[i], "--setup")) {
            setupSequence = true;
        } else if (!std::strcmp(argv[i], "--rtl")) {
            rtl = true;
        } else if (!std::strcmp(argv[i], "--alert") && i + 1 < argc) {
            // An option that takes a value matches only with an argument after it. Left last on
            // the command line, it falls through to the final branch, which is why the message
            // there says unknown or incomplete.
            alert = argv[++i];
            if (alert != "double-feed" && alert != "reset" && alert != "roller") {
                std::fprintf(stderr, "halvo-window: --alert takes double-feed, reset or roller, not %s\n", alert.c_str());
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--panel") && i + 1 < argc) {
            panel = argv[++i];
            if (panel != "custom-paper" && panel != "custom-gamma" && panel != "double-feed" && panel != "maintenance") {
                std::fprintf(stderr,
                             "halvo-window: --panel takes custom-paper, custom-gamma, double-feed or maintenance, not %s\n",
                             panel.c_str());
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--page") && i + 1 < argc) {
            page = argv[++i];
        } else if (!std::strcmp(argv[i], "--dpi") && i + 1 < argc) {
            // atoi gives 0 for text that does not start with a number, and the range test below
            // refuses 0 along with the other values out of range.
            dpi = std::atoi(argv[++i]);
            if (dpi < 10 || dpi > 1200) {
                std::fprintf(stderr, "halvo-window: --dpi takes 10 to 1200, not %s\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--zoom") && i + 1 < argc) {
            zoom = std::atoi(argv[++i]);
            if (zoom != 1 && zoom != 2 && zoom != 4 && zoom != 6 && zoom != 8) {
                std::fprintf(stderr, "halvo-window: --zoom takes 1, 2, 4, 6 or 8, not %s\n", argv[i]);
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--palette") && i + 1 < argc) {
            palette = argv[++i];
            if (palette != "image" && palette != "preference" && palette != "gamma") {
                std::fprintf(stderr, "halvo-window: --palette takes image, preference or gamma, not %s\n", palette.c_str());
                return 2;
            }
        } else if (!std::strcmp(argv[i], "--screenshot") && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (!std::strcmp(argv[i], "--bundle") && i + 1 < argc) {
            bundlePath = argv[++i];
        } else {
            std::fprintf(stderr, "halvo-window: unknown or incomplete option %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }

    using namespace HalvoUI;
    // Settled before QApplication is constructed, because Qt chooses its platform plugin there and
    // a later change of QT_QPA_PLATFORM would have no effect. Without a display, a screenshot run
    // goes on with the offscreen plugin and an interactive run ends here.
    if (!QtUI::DisplayReachable()) {
        if (screenshot.empty()) {
            std::fputs("halvo-window: no display to show the window on (DISPLAY is not set or cannot be "
                       "opened); --screenshot FILE draws it without one\n",
                       stderr);
            return 1;
        }
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::shared_ptr<Kez::Platform::Bundle> bundle = Kez::Platform::Bundle::open(bundlePath);
    if (!bundle) {
        std::fprintf(stderr, "halvo-window: %s is not a data-source bundle (Contents/Info.plist and its executable)\n",
                     bundlePath.c_str());
        return 1;
    }
    // A picture changes no one's preferences: it is drawn with a scratch
    // home, removed however the run ends, after the source and the window
    // that may write there are gone (an early refusal once left it behind).
    std::string scratchHome;
    // Holds a reference, not a copy, so it sees the path that is filled in further down; while
    // that is empty, nothing is removed. Its place matters as well: locals are destroyed in
    // reverse order, so app, source and controller, declared later, are gone before the folder is.
    struct RemovedAtEnd {
        const std::string& folder;
        ~RemovedAtEnd() {
            std::error_code ignored;
            if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
        }
    } removeScratchHome{scratchHome};
    if (!screenshot.empty()) {
        scratchHome = (std::filesystem::temp_directory_path() / "halvo-window-XXXXXX").string();
        if (::mkdtemp(scratchHome.data()) == nullptr) {
            // No folder was made under this name, so it is cleared to keep the guard above from
            // removing anything.
            scratchHome.clear();
            std::fputs("halvo-window: cannot make a scratch home folder\n", stderr);
            return 1;
        }
        // Must come before the source is constructed and set up, so that preference paths already
        // lead to the scratch folder when the source and the window ask for them.
        Kez::KezPaths::setHomeRoot(scratchHome + "/");
        // Qt's runtime folder, where none is set (no desktop session), is
        // the scratch home too: Qt would make /tmp/runtime-<user> and leave it.
        if (std::getenv("XDG_RUNTIME_DIR") == nullptr) ::setenv("XDG_RUNTIME_DIR", scratchHome.c_str(), 1);
    }
    // Constructed after the option loop, as QApplication may take arguments that Qt knows out of
    // argc and argv, and after the environment changes above, which have to be in place when Qt
    // starts.
    QApplication app(argc, argv);
    if (rtl) QApplication::setLayoutDirection(Qt::RightToLeft);
    if (!QtUI::EnsureQt()) {
        std::fputs("halvo-window: Qt cannot run here\n", stderr);
        return 1;
    }

    COrvaQZDS source;
    if (!source.SetupCapabilities()) {
        std::fputs("halvo-window: the data source's capabilities could not be set up\n", stderr);
        return 1;
    }
    int status = 0;
    {
        const auto start = std::chrono::steady_clock::now();
        QtUI::QtQZUIController controller(bundle);
        if (!controller.nibLoaded()) {
            std::fprintf(stderr, "halvo-window: the window description OrvaQZUI.json did not load from %s\n",
                         bundle->resourcesPath().c_str());
            return 1;
        }
        // The panels and palettes of the advanced window, over a sample
        // scanner whose information the window reads at setup; a page
        // shown as prescanned goes without one (the sample scanner has no
        // filter to show it through).
        // A page is shown in the preview, which the advanced view has.
        if (!page.empty() && !setupSequence) advanced = true;
        // Splits the kinds in two. Palettes, double-feed and maintenance belong to the advanced
        // main window and are opened further down; custom-paper and custom-gamma run alone as
        // modal panels, before the main window is shown.
        const bool overWindow = !palette.empty() || panel == "double-feed" || panel == "maintenance";
        if (overWindow) {
            if (setupSequence) {
                std::fputs("halvo-window: --palette and --panel double-feed|maintenance show the advanced mode, "
                           "not the setup sequence\n",
                           stderr);
                return 2;
            }
            advanced = true;
            // A page with a palette gets no sample scanner, but a page with the double-feed or
            // maintenance panel does, since those panels are shown with one.
            if (page.empty() || !panel.empty()) controller.setScanner(std::make_shared<QtUI::SampleSheetScanner>());
        }
        auto params = Kez::Platform::Dictionary::make();
        source.SetupUserInterfaceParameters(params);
        // The source fills the dictionary first, and the controller sets up the window from it.
        // The second argument is false for a setup sequence and true for the normal settings
        // window.
        controller.setupMainUIWithParam(params, !setupSequence);
        const auto setUp = std::chrono::steady_clock::now();
        // The rest of the block has three ways to go, tried in this order: a custom panel, an
        // alert, the main window. The first two return when their modal run ends, so with --panel
        // custom-paper an --alert or --page is not acted on.
        if (!panel.empty() && !overWindow) {
            if (!screenshot.empty()) {
                // Drawn once the panel's modal run has begun, which it then ends.
                const std::shared_ptr<FWindow> shownPanel =
                    panel == "custom-paper" ? controller.o.mCustomPaperPanel : controller.o.mCustomGammaPanel;
                // Registered before the modal run starts, since that call does not return until
                // the panel is answered; the ModalPanel mode holds the callback back until the run
                // is going. shownPanel is captured by value because it is a local of this if block
                // and gone when the callback fires, while the other names live on outside it.
                Kez::Platform::RunLoop::main().performAfter(
                    Kez::Platform::Clock::seconds(0.2), &controller,
                    Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&, shownPanel] {
                        QtUI::WindowWidgets* widgets = controller.widgetsFor(shownPanel.get());
                        if (!widgets || !QtUI::GrabToFile(widgets->widget(), screenshot)) {
                            std::fprintf(stderr, "halvo-window: could not write %s\n", screenshot.c_str());
                            status = 1;
                        } else {
                            std::printf("%s\n", screenshot.c_str());
                        }
                        // Called after a failed write too: with nobody there to press a button,
                        // this is what lets the modal run return.
                        Application::shared().stopModalWithCode(0);
                    });
            }
            std::optional<std::string> name;
            const int answer = panel == "custom-paper" ? controller.runModalPaperEditPanel(&name)
                                                       : controller.runModalCustomGammaPanel(&name);
            const HalvoUI::FWindow* shownPanel =
                panel == "custom-paper" ? controller.o.mCustomPaperPanel.get() : controller.o.mCustomGammaPanel.get();
            // With a screenshot the answer is just the 0 from the callback, so it is not printed.
            // Otherwise the line is the button's title, followed by a blank and the name if the
            // panel gave one.
            if (screenshot.empty()) {
                std::printf("%s%s%s\n", AnswerTitle(shownPanel, answer).c_str(), name ? " " : "", name ? name->c_str() : "");
            }
            return status;
        }
        if (!alert.empty()) {
            std::shared_ptr<FWindow> shown = alert == "double-feed" ? controller.o.mDoubleFeedErrorAlert
                                             : alert == "reset"     ? controller.o.mResetSettingsAlert
                                                                    : controller.o.mRollerExchangeAlert;
            if (alert == "double-feed") controller.setScanner(std::make_shared<QtUI::SampleSheetScanner>());
            if (!screenshot.empty()) {
                // Drawn once the alert's modal run has begun (and the
                // double-feed picture has come), which it then ends.
                const auto begun = std::chrono::steady_clock::now();
                Kez::Platform::RunLoop::main().schedule(
                    Kez::Platform::Clock::seconds(0.2), Kez::Platform::Clock::seconds(0.1),
                    Kez::Platform::modes(Kez::Platform::RunLoopMode::ModalPanel), [&](Kez::Platform::Timer& timer) {
                        // Only the double-feed alert has a picture to wait for; reset and roller
                        // are drawn on the first tick.
                        const bool waiting = alert == "double-feed" && !controller.doubleFeedPicture();
                        if (waiting && std::chrono::steady_clock::now() - begun < std::chrono::seconds(5)) return;
                        // The timer repeats every 0.1 s, so it is stopped before the picture is
                        // written; one tick does the drawing and ends the run.
                        timer.invalidate();
                        QtUI::WindowWidgets* widgets = controller.widgetsFor(shown.get());
                        if (!widgets || !QtUI::GrabToFile(widgets->widget(), screenshot)) {
                            std::fprintf(stderr, "halvo-window: could not write %s\n", screenshot.c_str());
                            status = 1;
                        } else {
                            std::printf("%s\n", screenshot.c_str());
                        }
                        Application::shared().stopModalWithCode(0);
                    });
            }
            const int answer = alert == "double-feed" ? controller.runModalContinueModeAlert(
                                                            true, "A double feed was detected. The sheet is shown.")
                               : alert == "reset"     ? controller.runModalResetSettingsAlert()
                                                      : controller.runModalRollerExchangeAlert(
                                                            Kez::Platform::Value(250000), false, false);
            if (screenshot.empty()) std::printf("%s\n", AnswerTitle(shown.get(), answer).c_str());
            return status;
        }
        if (advanced && !setupSequence && controller.o.mSettingModeTab) {
            // Opening in the advanced mode is no switch the user is asked
            // about: the view is set as one the keyboard is already in.
            controller.setFocusInTabQuery([](TabView&, int) { return true; });
            controller.o.mSettingModeTab->selectIndex(1);
            // The override is meant for this one selection; left in place, it would go on
            // answering for the tab switches the user makes later.
            controller.setFocusInTabQuery(nullptr);
        }
        if (!page.empty()) {
            // The page as a prescan hands it over: TIFF, with its resolution.
            // Missing, a folder or unreadable is told as such; bytes no
            // reader takes are not a page.
            std::vector<unsigned char> bytes;
            std::string why;
            if (!KezTools::readWhole(page, bytes, why)) {
                std::fprintf(stderr, "halvo-window: cannot read %s: %s\n", page.c_str(), why.c_str());
                return 1;
            }
            // A size the header claims beyond any page is refused in the
            // other tools' words before anything is decoded, whatever the
            // format: the header is read here (Qt's PNM and BMP readers take
            // such a claim for no image at all), else asked of Qt (a JPEG's).
            // One within is not refused by Qt's own smaller bound.
            QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<qsizetype>(bytes.size()));
            // fromRawData makes no copy: data, buffer and reader all work on the memory of bytes,
            // so bytes must not change or go away before reader.read() below has run.
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            long long claimedWidth = 0, claimedHeight = 0;
            bool claims = KezTools::claimedSize(bytes, claimedWidth, claimedHeight);
            // An invalid QSize stands in when the header has already given a size, so Qt is asked
            // only when claimedSize found none. If Qt cannot tell a size either, claims stays
            // false and the decoding below decides.
            if (const QSize asked = claims ? QSize() : reader.size(); asked.isValid()) {
                claims = true;
                claimedWidth = asked.width();
                claimedHeight = asked.height();
            }
            if (claims && !KezTools::pageSizeOk(claimedWidth, claimedHeight)) {
                std::fprintf(stderr, "halvo-window: cannot read %s: %s\n", page.c_str(),
                             KezTools::beyondAnyPage(claimedWidth, claimedHeight).c_str());
                return 1;
            }
            // The limit is in megabytes and has to be set before read(). It allows 4 bytes for
            // each pixel of the largest page: a bound of 268,435,456 pixels, for example, would
            // give 1024.
            QImageReader::setAllocationLimit(static_cast<int>(KezTools::kMaxPagePixels * 4 / (1024 * 1024)));
            const QImage image = reader.read();
            if (image.isNull()) {
                std::fprintf(stderr, "halvo-window: %s is not a page this tool reads (PNG, JPEG, BMP or PNM)\n",
                             page.c_str());
                return 1;
            }
            // Qt gives dots per metre, and 0.0254 metres make an inch: 11811 becomes 299.9994, and
            // adding 0.5 before the cut to int gives 300. Values up to 400, about 10 dpi, are
            // taken as no usable resolution and give 100, which keeps the result in line with the
            // lower bound of --dpi. A --dpi on the command line wins over both.
            if (dpi == 0) dpi = image.dotsPerMeterX() > 400 ? static_cast<int>(image.dotsPerMeterX() * 0.0254 + 0.5) : 100;
            // Transparency is laid over white paper, as every tool reads a
            // page: a clear pixel shows the paper, not the colour stored
            // under it (a plain conversion kept that colour).
            QImage rgb;
            // Images without an alpha channel skip the painting and are converted directly. Both
            // ways end in RGB888, three bytes for each pixel, which the row copy below relies on.
            if (image.hasAlphaChannel()) {
                QImage paper(image.size(), QImage::Format_RGB32);
                // If the paper could not be allocated, rgb stays null and the run ends in the out
                // of memory message further down.
                if (!paper.isNull()) {
                    paper.fill(Qt::white);
                    QPainter painter(&paper);
                    // The painter's default mode blends by alpha: a black pixel with alpha 128
                    // over white 255 comes out as 127, and one with alpha 0 stays white.
                    painter.drawImage(0, 0, image);
                    painter.end();
                    rgb = paper.convertToFormat(QImage::Format_RGB888);
                }
            } else {
                rgb = image.convertToFormat(QImage::Format_RGB888);
            }
            std::unique_ptr<Kez::Platform::Bitmap> bitmap =
                rgb.isNull() ? nullptr : Kez::Platform::Bitmap::make(rgb.width(), rgb.height(), 8, 3, false);
            if (!bitmap) {
                std::fprintf(stderr, "halvo-window: cannot read %s: out of memory\n", page.c_str());
                return 1;
            }
            // Copied row by row because the rows of the two images may be spaced differently: Qt
            // pads each scan line to a multiple of 4 bytes, so 5 pixels are 15 bytes in a line of
            // 16. Just the pixel bytes are copied.
            for (int y = 0; y < rgb.height(); ++y) {
                std::memcpy(bitmap->row(y), rgb.constScanLine(y), static_cast<std::size_t>(rgb.width()) * 3);
            }
            bitmap->setResolution(dpi, dpi);
            const std::optional<Kez::Platform::Bytes> tiff = bitmap->tiffRepresentation();
            if (!tiff) {
                std::fputs("halvo-window: the page could not be made into TIFF\n", stderr);
                return 1;
            }
            controller.setScanImage(Kez::Platform::Value(*tiff),
                                    Kez::Platform::Array::make({Kez::Platform::Value(dpi), Kez::Platform::Value(false)}));
            // The image goes in first, then the zoom, and syncPrescanUI comes last so that it
            // finds both in place. For a zoom of 1, the default, no call is made.
            if (zoom > 1) controller.setPreviewFrameZoom(zoom);
            controller.syncPrescanUI();
        }
        controller.showMainWindow();
        // The windows that the screenshot shows, from the lowest to the topmost. A palette
        // replaces the settings window, while the panels are added above it; one entry is written
        // by GrabToFile, several by GrabStackToFile.
        std::vector<const FWindow*> grabbed = {controller.o.mWindow.get()};
        if (!palette.empty()) {
            const std::shared_ptr<FWindow>& shownPalette = palette == "image"        ? controller.o.mImagePalette
                                                           : palette == "preference" ? controller.o.mPreferencePalette
                                                                                     : controller.o.mGammaPalette;
            if (shownPalette) {
                // A palette that is already open is left as it is. If the description has none of
                // this kind, the picture stays that of the settings window.
                if (!shownPalette->isVisible()) shownPalette->makeKeyAndOrderFront();
                grabbed = {shownPalette.get()};
            }
        } else if (panel == "double-feed") {
            // As the user opens it: the method popup's last item.
            View* view = controller.currentView().get();
            // Setting the popup's item is followed by a direct call of the controller's handler
            // with the popup as its argument, in place of the user's click.
            SetMenuItemIntValue(view, 412, 5);
            controller.changeDoubleFeedControls(view ? view->viewWithTag(412).get() : nullptr);
            grabbed.push_back(controller.o.mDetectDoubleFeedSettingPanel.get());
        } else if (panel == "maintenance") {
            // The order counts: the maintenance panel goes over the information panel, and both
            // are added to grabbed in that same order. The null arguments stand where a pressed
            // button would be passed.
            controller.showScannerInformationPanel(nullptr);
            controller.showMaintenancePanel(nullptr);
            grabbed.push_back(controller.o.mInfoPanel.get());
            grabbed.push_back(controller.o.mMaintenancePanel.get());
        }
        const auto shown = std::chrono::steady_clock::now();
        // Goes to stderr so that stdout carries just the screenshot's name. The second figure
        // starts at setUp, so it also contains reading and decoding a --page and opening a palette
        // or panel.
        std::fprintf(stderr, "halvo-window: created and set up in %.1f ms, shown %.1f ms later\n",
                     Milliseconds(setUp - start), Milliseconds(shown - setUp));
        QWidget* window = controller.widgetsFor(controller.o.mWindow.get())
                              ? controller.widgetsFor(controller.o.mWindow.get())->widget()
                              : nullptr;
        if (!window) {
            std::fputs("halvo-window: the description has no settings window\n", stderr);
            return 1;
        }
        if (!screenshot.empty()) {
            std::vector<QWidget*> stack;
            for (const FWindow* w : grabbed) stack.push_back(controller.widgetsFor(w) ? controller.widgetsFor(w)->widget() : nullptr);
            const bool written = stack.size() == 1 ? QtUI::GrabToFile(stack.front(), screenshot)
                                                   : QtUI::GrabStackToFile(stack, screenshot);
            if (!written) {
                std::fprintf(stderr, "halvo-window: could not write %s\n", screenshot.c_str());
                status = 1;
            } else {
                std::printf("%s\n", screenshot.c_str());
            }
        } else {
            // Nothing here scans: a scan request (Scan, Continue Scan, Scan
            // Complete, Preview) is answered as the source answers one
            // without a scanner, with the Device Not Found alert, once the
            // button's action has ended; then the window is the user's
            // again (a setup sequence shows it again).
            Kez::Platform::NotificationCenter::defaultCenter().addObserver(
                &controller, "XferReadyNotification", [&](const auto&) {
                    // A zero delay queues the work on the run loop instead of running it inside
                    // the notification. The controller is the key under which it is queued, and
                    // cancelPerforms uses that key at the end.
                    Kez::Platform::RunLoop::main().performAfter(
                        Kez::Platform::Clock::Duration::zero(), &controller, Kez::Platform::kCommonModes, [&] {
                            controller.showDeviceNotFoundError();
                            controller.setShield(false);
                            if (controller.o.mWindow && !controller.o.mWindow->isVisible()) controller.showMainWindow();
                        });
                });
            // Closing the window ends the run: its close request comes 0.1 s later.
            Kez::Platform::NotificationCenter::defaultCenter().addObserver(
                &app, "CloseRequestNotification", [](const auto&) { QApplication::quit(); });
            // Qt would otherwise leave exec() as soon as the last window closes, before the close
            // request arrives. With this off the way out is longer: lastWindowClosed closes
            // mWindow, its CloseRequestNotification follows, and that observer calls quit().
            QApplication::setQuitOnLastWindowClosed(false);
            QObject::connect(&app, &QApplication::lastWindowClosed, [&] {
                if (controller.o.mWindow) controller.o.mWindow->close();
            });
            status = app.exec();
            // The callbacks refer to the controller, which is destroyed at the end of this block,
            // so the observers and any work still queued under it are taken back first. The two
            // addresses are the keys they were registered with.
            Kez::Platform::NotificationCenter::defaultCenter().removeObserver(&app);
            Kez::Platform::NotificationCenter::defaultCenter().removeObserver(&controller);
            Kez::Platform::RunLoop::main().cancelPerforms(&controller);
        }
    }
    return status;
}
