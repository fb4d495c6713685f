#include "Halvo/UI/Qt/QtController.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>

#include <xcb/xcb.h>

namespace HalvoUI::QtUI {

namespace {

// Made once with the first window, for the rest of the process.
EventBridge* g_bridge = nullptr;

std::shared_ptr<Kez::Platform::Bundle>& MakerBundle() {
    static std::shared_ptr<Kez::Platform::Bundle> bundle;
    return bundle;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::unique_ptr<IQZUIController> MakeQtController() {
    if (!EnsureQt()) return nullptr;
    std::shared_ptr<Kez::Platform::Bundle> bundle = MakerBundle();
    if (!bundle) bundle = Kez::Platform::Bundle::containing(reinterpret_cast<const void*>(&MakeQtController));
    return std::make_unique<QtQZUIController>(std::move(bundle));
}

}  // namespace

bool DisplayReachable() {
    if (Set("QT_QPA_PLATFORM")) {
        const std::string platform = std::getenv("QT_QPA_PLATFORM");
        if (platform == "offscreen" || platform == "minimal") return true;
    }
    if (Set("DISPLAY")) {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screen);
        const bool ok = connection && xcb_connection_has_error(connection) == 0;
        if (connection) xcb_disconnect(connection);
        if (ok) return true;
    }
    if (Set("WAYLAND_DISPLAY")) {
        std::filesystem::path socket = std::getenv("WAYLAND_DISPLAY");
        if (socket.is_relative() && Set("XDG_RUNTIME_DIR")) socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / socket;
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) return true;
    }
    return false;
}

bool EnsureQt() {
    if (!QApplication::instance()) {
        if (!DisplayReachable()) return false;
        // Made once, on the host's main thread, for the rest of the process.
        static int argc = 1;
        static char name[] = "halvo";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    if (!qobject_cast<QApplication*>(QApplication::instance())) return false;  // a host without widgets
    if (!g_bridge) g_bridge = new EventBridge;
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QRect size = screen->geometry();
        Environment::shared().setScreenFrame({0, 0, static_cast<double>(size.width()), static_cast<double>(size.height())});
    }
    if (QApplication::layoutDirection() == Qt::RightToLeft) {
        Environment::shared().setLayoutDirection(LayoutDirection::RightToLeft);
    }
    if (!std::dynamic_pointer_cast<QtAlertPresenter>(Kez::Platform::alertPresenter())) {
        Kez::Platform::setAlertPresenter(std::make_shared<QtAlertPresenter>());
    }
    return true;
}

void RegisterQtController(std::shared_ptr<Kez::Platform::Bundle> bundle) {
    MakerBundle() = std::move(bundle);
    registerUIControllerMaker(kControllerClassName, MakeQtController);
}

QtQZUIController::QtQZUIController(std::shared_ptr<Kez::Platform::Bundle> bundle) : QZUIController(bundle) {
    const std::string images = this->bundle() ? this->bundle()->resourcesPath() : std::string();
    for (const auto& window : {o.mWindow, o.mProgressWindow, o.mDetectPageTypePanel, o.mBlankSkipPanel,
                               o.mMaintenancePanel, o.mScanPanel, o.mInfoPanel, o.mCustomPaperPanel,
                               o.mResetSettingsAlert, o.mRollerExchangeAlert, o.mPadExchangeAlert,
                               o.mDoubleFeedErrorAlert, o.mDetectDoubleFeedSettingPanel, o.mContinueModeAlert,
                               o.mGammaPalette, o.mImagePalette, o.mPreferencePalette, o.mCustomGammaPanel,
                               o.mFavoritePanel}) {
        if (window) m_widgets.push_back(std::make_unique<WindowWidgets>(window, images));
    }
}

QtQZUIController::~QtQZUIController() {
    // The windows go with the controller: hide them first, then the widgets.
    for (const auto& widgets : m_widgets) {
        if (widgets->widget()) widgets->widget()->hide();
    }
    m_widgets.clear();
}

WindowWidgets* QtQZUIController::widgetsFor(const FWindow* window) const {
    for (const auto& widgets : m_widgets) {
        if (widgets->window().get() == window) return widgets.get();
    }
    return nullptr;
}

Kez::Platform::AlertAnswer QtAlertPresenter::present(const Kez::Platform::Alert& alert) {
    using Kez::Platform::Alert;
    using Kez::Platform::AlertAnswer;
    QMessageBox box;
    box.setIcon(alert.style == Alert::Style::Critical      ? QMessageBox::Critical
                : alert.style == Alert::Style::Warning     ? QMessageBox::Warning
                                                           : QMessageBox::Information);
    box.setText(QString::fromStdString(alert.message));
    box.setInformativeText(QString::fromStdString(alert.informative));
    std::vector<std::string> titles = alert.buttons;
    if (titles.empty()) titles.push_back("OK");
    std::vector<QPushButton*> buttons;
    for (std::size_t i = 0; i < titles.size() && i < 3; ++i) {
        buttons.push_back(box.addButton(QString::fromStdString(titles[i]), i == 0 ? QMessageBox::AcceptRole
                                                                                  : QMessageBox::RejectRole));
    }
    box.setDefaultButton(buttons[alert.returnButton < buttons.size() ? alert.returnButton : 0]);
    QCheckBox* suppression = nullptr;
    if (alert.showsSuppression) {
        suppression = new QCheckBox(QString::fromStdString(alert.suppressionText));
        box.setCheckBox(suppression);
    }
    Kez::Platform::ModalScope modal;
    bool aborted = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &box, [&] {
        if (Kez::Platform::modalAbortRequested()) {
            aborted = true;
            box.done(QMessageBox::Cancel);
        }
    });
    watch.start(50);
    box.exec();
    if (aborted) return AlertAnswer{AlertAnswer::kAborted, false};
    AlertAnswer answer;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (box.clickedButton() == buttons[i]) answer.button = AlertAnswer::kFirstButton + static_cast<int>(i);
    }
    answer.suppressed = suppression && suppression->isChecked();
    return answer;
}

}  // namespace HalvoUI::QtUI
