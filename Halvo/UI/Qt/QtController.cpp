#include "Halvo/UI/Qt/QtController.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>
#include <QThreadPool>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <xcb/xcb.h>

#include "Halvo/Core/Base/DataSource.h"
#include "Halvo/Core/Source/OrvaQZDS.h"
#include "Halvo/Core/Base/LastingObject.h"
#include "Halvo/Core/Base/SourceLock.h"
#include "Halvo/Core/Base/UIController.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Qt/QtPainter.h"
// Last: its macros (None, Status, Bool...) would rename what the headers above declare.
#include <X11/Xlib.h>

namespace HalvoUI::QtUI {

namespace {

constexpr int kIconSize = 128;
constexpr int kTitleBarRoom = 120;  // an alert's title bar's icon and buttons, beside its title
constexpr int kToolImageSize = 22;  // the tool strip's pictures, in 30-point buttons

// The caution sign: a yellow triangle with an exclamation mark.
QPixmap CautionIcon(int size) {
    QPixmap icon(size, size);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPainterPath triangle;
    triangle.moveTo(s * 0.5, s * 0.06);
    triangle.lineTo(s * 0.96, s * 0.9);
    triangle.lineTo(s * 0.04, s * 0.9);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(0x8a, 0x6d, 0x00), s * 0.04, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(0xff, 0xcc, 0x00));
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRoundedRect(QRectF(s * 0.455, s * 0.3, s * 0.09, s * 0.36), s * 0.04, s * 0.04);
    p.drawEllipse(QPointF(s * 0.5, s * 0.76), s * 0.055, s * 0.055);
    return icon;
}

// The application's icon: a sheet passing a scan line on a blue tile.
QPixmap ApplicationIcon(int size) {
    QPixmap icon(size, size);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QLinearGradient tile(0, 0, 0, s);
    tile.setColorAt(0, QColor(0x3d, 0x8b, 0xe0));
    tile.setColorAt(1, QColor(0x1b, 0x4f, 0x9c));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.2, s * 0.2);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(s * 0.28, s * 0.16, s * 0.44, s * 0.58));
    p.setBrush(QColor(0x9f, 0xc3, 0xee));
    for (int line = 0; line < 4; ++line) p.drawRect(QRectF(s * 0.34, s * (0.26 + 0.1 * line), s * 0.32, s * 0.035));
    p.setBrush(QColor(0x7c, 0xf0, 0x9a));
    p.drawRect(QRectF(s * 0.18, s * 0.76, s * 0.64, s * 0.06));
    return icon;
}

// The pictures beside the tone sliders, drawn when the bundle has none: a
// sun, large for more brightness and small for less; a disc of two halves,
// black and white for more contrast and two grays for less. A "_G" name is
// the disabled picture, in gray.
QPixmap TonePicture(const std::string& name) {
    static const std::string kNames[] = {"SPL_BrightnessHi", "SPL_BirghtnessLow", "SPL_ContrastHi", "SPL_ContrastLow"};
    int kind = -1;
    for (int i = 0; i < 4; ++i) {
        if (name.rfind(kNames[i], 0) == 0) kind = i;
    }
    const bool disabled = name.find("_G.") != std::string::npos;
    if (kind < 0 || (!disabled && name.find("_N.") == std::string::npos)) return {};
    constexpr int kSize = 24;
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = disabled ? QColor(0xa8, 0xa8, 0xa8) : QColor(0x30, 0x30, 0x30);
    const QPointF centre(kSize / 2.0, kSize / 2.0);
    if (kind < 2) {
        const double r = kind == 0 ? 5.5 : 3.5, ray = kind == 0 ? 10.5 : 7.0;
        p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            p.drawLine(centre + QPointF(std::cos(a), std::sin(a)) * (r + 2), centre + QPointF(std::cos(a), std::sin(a)) * ray);
        }
        p.setBrush(kind == 0 ? ink : Qt::transparent);
        p.drawEllipse(centre, r, r);
    } else {
        const QRectF disc(centre.x() - 9, centre.y() - 9, 18, 18);
        const QColor dark = kind == 2 ? ink : QColor(disabled ? 0xc8 : 0x80, disabled ? 0xc8 : 0x80, disabled ? 0xc8 : 0x80);
        const QColor light = kind == 2 ? Qt::white : QColor(0xd8, 0xd8, 0xd8);
        p.setPen(Qt::NoPen);
        p.setBrush(light);
        p.drawPie(disc, 90 * 16, 180 * 16);
        p.setBrush(dark);
        p.drawPie(disc, -90 * 16, 180 * 16);
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(disc);
    }
    return picture;
}

// A picture of the platform's bitmap: 8-bit gray or colour (chunky), or
// 1-bit with 0 black; anything else gives none.
QPixmap BitmapPixmap(const Kez::Platform::Bitmap& bitmap) {
    const int w = bitmap.width(), h = bitmap.height();
    if (w <= 0 || h <= 0 || bitmap.isPlanar()) return {};
    QImage image;
    if (bitmap.bitsPerSample() == 8 && (bitmap.samplesPerPixel() == 1 || bitmap.samplesPerPixel() == 3)) {
        const bool gray = bitmap.samplesPerPixel() == 1;
        image = QImage(w, h, gray ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
        const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(bitmap.samplesPerPixel());
        for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), bitmap.row(y), bytes);
    } else if (bitmap.bitsPerSample() == 1 && bitmap.samplesPerPixel() == 1) {
        image = QImage(w, h, QImage::Format_Mono);
        image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        const std::size_t bytes = (static_cast<std::size_t>(w) + 7) / 8;
        for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), bitmap.row(y), bytes);
    } else {
        return {};
    }
    return QPixmap::fromImage(image);
}

// Made with the first window; goes when the toolkit is stopped.
EventBridge* g_bridge = nullptr;

// The host's application quitting tells the source, which closes: the
// QApplication's aboutToQuit becomes the application-will-terminate
// notification. The watcher is this library's, so the connection goes
// when the library is unloaded.
std::unique_ptr<QObject>& QuitWatcher() {
    static std::unique_ptr<QObject> watcher;
    return watcher;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

// Everything but the application: the event bridge, the quit watcher, the
// screen and the alert presenter, on the application's thread.
void SetUpAroundApplication() {
    if (!g_bridge) g_bridge = new EventBridge;
    if (!QuitWatcher()) {
        QuitWatcher() = std::make_unique<QObject>();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, QuitWatcher().get(), [] {
            Kez::Platform::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
        });
    }
    TakeTheDesktopsScreens();
    if (QApplication::layoutDirection() == Qt::RightToLeft) {
        Environment::shared().setLayoutDirection(LayoutDirection::RightToLeft);
    }
    if (!std::dynamic_pointer_cast<QtAlertPresenter>(Kez::Platform::alertPresenter())) {
        Kez::Platform::setAlertPresenter(std::make_shared<QtAlertPresenter>());
    }
}

namespace {

std::shared_ptr<Kez::Platform::Bundle>& MakerBundle() {
    static std::shared_ptr<Kez::Platform::Bundle> bundle;
    return bundle;
}


std::unique_ptr<IQZUIController> MakeQtController() {
    if (!EnsureQt()) return nullptr;
    std::shared_ptr<Kez::Platform::Bundle> bundle = MakerBundle();
    if (!bundle) bundle = Kez::Platform::Bundle::containing(reinterpret_cast<const void*>(&MakeQtController));
    return std::make_unique<QtQZUIController>(std::move(bundle));
}

}  // namespace

bool DisplayReachable(std::string* why) {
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
    std::filesystem::path socket;
    if (Set("WAYLAND_DISPLAY")) {
        socket = std::getenv("WAYLAND_DISPLAY");
        if (socket.is_relative() && Set("XDG_RUNTIME_DIR")) socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / socket;
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) return true;
    }
    if (why) {
        if (Set("DISPLAY")) {
            *why = std::string("the display ") + std::getenv("DISPLAY") + " cannot be opened";
        } else if (!socket.empty()) {
            *why = "the Wayland display " + socket.string() + " cannot be reached";
        } else {
            *why = "DISPLAY is not set";
        }
    }
    return false;
}

namespace {

// The platforms Qt tries where the environment names none, as it chooses
// them: a Wayland session's compositor first (but GNOME's), then X.
QByteArray DefaultPlatforms() {
    if (qgetenv("XDG_SESSION_TYPE") == "wayland") {
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP").toLower() + ":" + qgetenv("XDG_SESSION_DESKTOP").toLower();
        if (!desktop.contains("gnome")) return "wayland;xcb";
    }
    return "xcb";
}

// Whether Qt finds the platform plugin file of that name, in the folder
// the environment names for them or in those of its plugins.
bool PlatformPluginFound(const QString& file) {
    QStringList folders;
    if (Set("QT_QPA_PLATFORM_PLUGIN_PATH")) folders << qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
    for (const QString& path : QCoreApplication::libraryPaths()) folders << path + "/platforms";
    for (const QString& folder : folders) {
        if (QFileInfo::exists(folder + "/" + file)) return true;
    }
    return false;
}

// What Qt says of its platform plugins while the application is made
// (categories "qt.qpa..."), held back: the reason when none opens, passed
// on when one does. Everything else passes at once.
struct PlatformMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
std::vector<PlatformMessage>* g_platformMessages = nullptr;
QtMessageHandler g_passOn = nullptr;

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_passOn) {
        g_passOn(type, context, text);
    } else {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    }
}

void HoldPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_platformMessages && context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        g_platformMessages->push_back({type, context.category, text});
        return;
    }
    PassOn(type, context, text);
}

}  // namespace

QApplication* MakeApplication(int& argc, char** argv, std::string& why) {
    // The environment stays the process's: a platform that failed once fails again.
    static std::string failed;
    if (!failed.empty()) {
        why = failed;
        return nullptr;
    }
    if (!DisplayReachable(&why)) return nullptr;
    const QByteArray asked = qgetenv("QT_QPA_PLATFORM");
    const QByteArray platforms = asked.isEmpty() ? DefaultPlatforms() : asked;
    // Without an off-screen plugin to fall back on, Qt is left to open the
    // platforms alone (and ends the process where none opens).
    const char* fallback = PlatformPluginFound("libqoffscreen.so") ? "offscreen"
                           : PlatformPluginFound("libqminimal.so") ? "minimal"
                                                                    : nullptr;
    qputenv("QT_QPA_PLATFORM", fallback ? platforms + ";" + fallback : platforms);
    std::vector<PlatformMessage> messages;
    g_platformMessages = &messages;
    g_passOn = qInstallMessageHandler(&HoldPlatformMessages);
    auto* application = new QApplication(argc, argv);
    qInstallMessageHandler(g_passOn);
    g_platformMessages = nullptr;
    // Programs the process starts (the help's opener) get the environment as it came.
    if (asked.isEmpty()) {
        qunsetenv("QT_QPA_PLATFORM");
    } else {
        qputenv("QT_QPA_PLATFORM", asked);
    }
    const QString opened = QGuiApplication::platformName();
    for (const QString& platform : QString::fromLocal8Bit(platforms).split(u';', Qt::SkipEmptyParts)) {
        if (platform.section(u':', 0, 0) != opened) continue;
        for (const PlatformMessage& message : messages) {
            PassOn(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.constData()), message.text);
        }
        return application;
    }
    delete application;
    QStringList said;
    for (const PlatformMessage& message : messages) said << message.text;
    failed = "Qt's platform plugin \"" + platforms.toStdString() + "\" cannot be opened" +
             (said.isEmpty() ? std::string() : " (" + said.join("; ").toStdString() + ")");
    why = failed;
    return nullptr;
}

bool EnsureQt() {
    // The source's process makes its application when a session needs the
    // window (Halvo/Process/SourceProcess.h): a thread that has none gets
    // no window.
    if (!QApplication::instance()) return false;
    if (!qobject_cast<QApplication*>(QApplication::instance())) return false;  // a host without widgets
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) return false;
    SetUpAroundApplication();
    return true;
}

void RegisterQtWindowMaker(std::shared_ptr<Kez::Platform::Bundle> bundle) {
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
        if (!window) continue;
        const FWindow* raw = window.get();
        m_widgets.push_back(std::make_unique<WindowWidgets>(
            window, images, [this, raw](const std::string& name) { return drawnImage(name, raw); }));
    }
    QZUIController::setViewAnimator(
        [this](const std::vector<AnimatedFrame>& frames, std::function<void()> didEnd) { animateViews(frames, std::move(didEnd)); });
}

QPixmap QtQZUIController::drawnImage(const std::string& name, const FWindow* window) const {
    if (name == kCautionIconName) return CautionIcon(kIconSize);
    if (QPixmap tone = TonePicture(name); !tone.isNull()) return tone;
    if (name == kApplicationIconName) return ApplicationIcon(kIconSize);
    if (name == kDoubleFeedPictureName) {
        const std::shared_ptr<const Kez::Platform::Bitmap> picture = doubleFeedPicture();
        return picture ? BitmapPixmap(*picture) : QPixmap();
    }
    if (name.rfind(kPreviewImagePrefix, 0) == 0) {
        const std::shared_ptr<const Kez::Platform::Bitmap> page = previewBitmap();
        return page ? BitmapPixmap(*page) : QPixmap();
    }
    double width = 0, height = 0;
    WindowWidgets* widgets = widgetsFor(window);
    if (name.rfind(kToolImagePrefix, 0) == 0) {
        if (!widgets) return {};
        const Size size = ScanImageSize(name).value_or(Size{kToolImageSize, kToolImageSize});
        QPixmap picture(static_cast<int>(size.width), static_cast<int>(size.height));
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        View frame;
        frame.setFrame({0, 0, size.width, size.height});
        PainterContext context(painter, frame, *widgets);
        if (!DrawToolImage(name, frame.bounds(), context)) return {};
        return picture;
    }
    int linear = 0;
    if (name.rfind(kGammaBarPrefix, 0) == 0) {
        // The gamma palette's bars, drawn by the gamma view as they are now.
        const QZGammaView* gamma = gammaView();
        if (!widgets || !gamma ||
            std::sscanf(name.c_str() + std::strlen(kGammaBarPrefix), "%d:%lfx%lf", &linear, &width, &height) != 3 ||
            !(width >= 1) || !(height >= 1) || width > 4096 || height > 1024) {
            return {};
        }
        QPixmap bar(static_cast<int>(width), static_cast<int>(height));
        bar.fill(Qt::white);
        QPainter painter(&bar);
        View frame;
        frame.setFlipped(true);
        frame.setFrame({0, 0, width, height});
        PainterContext context(painter, frame, *widgets);
        gamma->createGammaCurveBarWithSize({width, height}, linear != 0, context);
        return bar;
    }
    if (!widgets || std::sscanf(name.c_str(), "alert-icon:%lfx%lf", &width, &height) != 2 || !(width >= 1) ||
        !(height >= 1) || width > 1024 || height > 1024) {
        return {};
    }
    QPixmap icon(static_cast<int>(width), static_cast<int>(height));
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    View frame;
    frame.setFrame({0, 0, width, height});
    PainterContext context(painter, frame, *widgets);
    if (!DrawAlertIcon(name, frame.bounds(), context)) return {};
    return icon;
}

namespace {

// A view's rectangle in its widget parent's coordinates (Qt's y grows down).
QRect QtRect(const View& view, const Rect& f) {
    std::shared_ptr<View> super = view.superview();
    double y = f.y;
    if (super && !super->isFlipped()) y = super->frame().height - f.y - f.height;
    return QRect(static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(y)),
                 static_cast<int>(std::lround(f.width)), static_cast<int>(std::lround(f.height)));
}

constexpr int kViewAnimationMilliseconds = 250;

}  // namespace

void QtQZUIController::animateViews(const std::vector<AnimatedFrame>& frames, std::function<void()> didEnd) {
    struct Moving {
        QPointer<QWidget> widget;
        QRect from, to;
    };
    auto moving = std::make_shared<std::vector<Moving>>();
    QWidget* owner = nullptr;
    for (const AnimatedFrame& f : frames) {
        std::shared_ptr<FWindow> window = f.view ? f.view->window() : nullptr;
        WindowWidgets* widgets = window ? widgetsFor(window.get()) : nullptr;
        QWidget* widget = widgets ? widgets->widgetFor(f.view.get()) : nullptr;
        if (!widget) continue;
        if (!owner) owner = widgets->widget();
        moving->push_back({widget, QtRect(*f.view, f.from), QtRect(*f.view, f.to)});
    }
    if (!owner) {
        if (didEnd) didEnd();
        return;
    }
    // One animation, owned by the window's widget: it goes with the window.
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(kViewAnimationMilliseconds);
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [moving](const QVariant& value) {
        const double t = value.toDouble();
        for (const Moving& m : *moving) {
            if (!m.widget) continue;
            auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
            m.widget->setGeometry(mix(m.from.x(), m.to.x()), mix(m.from.y(), m.to.y()), mix(m.from.width(), m.to.width()),
                                  mix(m.from.height(), m.to.height()));
        }
    });
    QObject::connect(animation, &QVariantAnimation::finished, owner, [moving, didEnd] {
        for (const Moving& m : *moving) {
            if (m.widget) m.widget->setGeometry(m.to);
        }
        if (didEnd) didEnd();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

namespace {

// Qt gives each native window's title to the display through Xlib as well,
// and while Qt's own connection reads the events Xlib keeps an entry for
// each such request until a reply of its own comes: nothing else takes
// them off, so each window session left its titles' entries behind (some
// 250 bytes a session). A round trip through Xlib lets them go.
void SettleXlibRequests() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (Display* display = x11 ? x11->display() : nullptr) XSync(display, 0);
}

}  // namespace

QtQZUIController::~QtQZUIController() {
    QZUIController::setViewAnimator(nullptr);
    // The windows go with the controller: hide them first, then the widgets.
    for (const auto& widgets : m_widgets) {
        if (widgets->widget()) widgets->widget()->hide();
    }
    m_widgets.clear();
    SettleXlibRequests();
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
    // The alert belongs to the source's shown window (the settings window,
    // else another of its windows): transient for it, modal to it, titled
    // like it; without one it is centred on the screen under the source's
    // product name, never a name Qt falls back to.
    QWidget* owner = OwnerWidget(nullptr);
    QMessageBox box(owner);
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(owner && !owner->windowTitle().isEmpty() ? owner->windowTitle() : QString(kProductTitle));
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
    const std::size_t returnIndex = alert.returnButton >= 0 && static_cast<std::size_t>(alert.returnButton) < buttons.size()
                                        ? static_cast<std::size_t>(alert.returnButton)
                                        : 0;
    for (QPushButton* button : buttons) button->setAutoDefault(false);
    box.setDefaultButton(buttons[returnIndex]);
    // Escape and the close box choose the alert's cancel button, whatever
    // its title reads in the user's language: the one it names, else the
    // last (a one-button alert's only button).
    const bool named = alert.cancelButton >= 0 && static_cast<std::size_t>(alert.cancelButton) < buttons.size();
    box.setEscapeButton(named ? buttons[static_cast<std::size_t>(alert.cancelButton)] : buttons.back());
    // The window manager writes the title on the alert's bar: a short
    // message's alert is still wide enough for it (a bold face, at most) and
    // the bar's buttons.
    QFont bold = box.font();
    bold.setBold(true);
    const int titleRoom = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(titleRoom, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    QCheckBox* suppression = nullptr;
    if (alert.showsSuppression) {
        suppression = new QCheckBox(QString::fromStdString(alert.suppressionText));
        box.setCheckBox(suppression);
    }
    ShowTheKeyboardFocus(&box);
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
