#include "Halvo/UI/Qt/QtWindow.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QChildEvent>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWindow>
#include <QPainter>
#include <QPainterPath>
#include <QTabBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTableWidget>
#include <QValidator>
#include <algorithm>
#include <cmath>
#include <cstring>

#include <xcb/xcb.h>

#include "Halvo/UI/Model/Application.h"
#include "Halvo/UI/Model/Drawing.h"
#include "Halvo/UI/Model/GammaView.h"
#include "Halvo/UI/Model/PreviewFrame.h"
#include "Halvo/UI/Model/ScrollableView.h"
#include "Halvo/UI/Model/Sliders.h"
#include "Halvo/UI/Model/TextFields.h"
#include "Halvo/UI/Qt/QtPainter.h"
#include "Platform/Bitmap.h"
#include "Platform/Files.h"
#include "Platform/Alerts.h"
#include "Platform/RunLoop.h"

namespace HalvoUI::QtUI {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

QFont ToQFont(const Font& font) {
    QFont q(Q(font.family));
    q.setPointSizeF(font.size);
    return q;
}

Qt::Alignment ToQt(TextAlignment alignment) {
    switch (alignment) {
    case TextAlignment::Left: return Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter;
    case TextAlignment::Right: return Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;
    case TextAlignment::Center: return Qt::AlignHCenter | Qt::AlignVCenter;
    case TextAlignment::Justified: return Qt::AlignJustify | Qt::AlignVCenter;
    case TextAlignment::Natural: break;
    }
    return Qt::AlignLeading | Qt::AlignVCenter;
}

Qt::LayoutDirection ToQt(LayoutDirection direction) {
    return direction == LayoutDirection::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
}

int Whole(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::clamp(std::lround(value), -2147483647L, 2147483647L));
}

// The primary screen's top-left corner on Qt's desktop: the model's
// windows are placed from that screen's lower-left corner, y upward.
QPoint& PrimaryOrigin() {
    static QPoint origin;
    return origin;
}
// Qt's y of the model's line y = 0.
double ModelBaseline() { return PrimaryOrigin().y() + Environment::shared().screenFrame().maxY(); }

// A rectangle of the model's screen coordinates on Qt's desktop, and back.
QRect QtDesktopRect(const Rect& r) {
    return QRect(Whole(PrimaryOrigin().x() + r.x), Whole(ModelBaseline() - r.maxY()), Whole(r.width), Whole(r.height));
}
Rect ModelDesktopRect(const QRect& r) {
    return {static_cast<double>(r.x() - PrimaryOrigin().x()), ModelBaseline() - (r.y() + r.height()),
            static_cast<double>(r.width()), static_cast<double>(r.height())};
}

// Widgets that draw their focus themselves, through the model (a roll-over
// button, the keyboard-scrollable view's ring), take no ring of this layer.
constexpr const char* kDrawsItsOwnFocus = "drawsItsOwnFocus";
constexpr int kFocusRingWidth = 2;
constexpr const char* kFocusRingName = "focus-ring";

// The ring that shows a control's keyboard focus: a child laid over the
// whole control, above the control's own children, that lets the mouse
// through and draws only while the control has the focus.
class FocusRing : public QWidget {
public:
    explicit FocusRing(QWidget* control) : QWidget(control), m_control(control) {
        setObjectName(kFocusRingName);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(control->rect());
        control->installEventFilter(this);
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_control) return false;
        switch (event->type()) {
        case QEvent::Resize: setGeometry(m_control->rect()); break;
        case QEvent::ChildAdded: raise(); break;  // above a child the control adds later
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            raise();
            update();
            break;
        default: break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        if (!m_control->hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kFocusRingWidth));
        painter.setBrush(Qt::NoBrush);
        const double half = kFocusRingWidth / 2.0;
        painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 3, 3);
    }

private:
    QWidget* m_control;
};

// An FTextField's filter in front of Qt's edits: the edit is the part that
// differs between the old and the proposed text.
class FilterValidator : public QValidator {
public:
    FilterValidator(std::weak_ptr<FTextField> field, QObject* parent) : QValidator(parent), m_field(std::move(field)) {}

    State validate(QString& input, int&) const override {
        std::shared_ptr<FTextField> field = m_field.lock();
        if (!field) return Acceptable;
        const QString old = Q(field->stringValue());
        qsizetype prefix = 0;
        while (prefix < old.size() && prefix < input.size() && old[prefix] == input[prefix]) ++prefix;
        qsizetype suffix = 0;
        while (suffix < old.size() - prefix && suffix < input.size() - prefix &&
               old[old.size() - 1 - suffix] == input[input.size() - 1 - suffix]) {
            ++suffix;
        }
        const QString replacement = input.mid(prefix, input.size() - prefix - suffix);
        const bool allowed = field->shouldChangeText(static_cast<std::size_t>(prefix),
                                                     static_cast<std::size_t>(old.size() - prefix - suffix),
                                                     replacement.toStdString());
        return allowed ? Acceptable : Invalid;
    }

private:
    std::weak_ptr<FTextField> m_field;
};

bool IsFocused(const View& view) {
    std::shared_ptr<FWindow> window = view.window();
    return window && window->isKeyWindow() && window->firstResponder().get() == &view;
}

// A widget whose face the model's view draws: the model says what, the
// painter replays it.
template <class Base>
class ModelDrawn : public Base {
public:
    ModelDrawn(std::weak_ptr<View> view, const WindowWidgets* owner, QWidget* parent)
        : Base(parent), m_view(std::move(view)), m_owner(owner) {
        this->setProperty(kDrawsItsOwnFocus, true);
    }

protected:
    std::shared_ptr<View> modelView() const { return m_view.lock(); }
    void paintEvent(QPaintEvent*) override {
        std::shared_ptr<View> view = m_view.lock();
        if (!view) return;
        QPainter painter(this);
        PainterContext context(painter, *view, *m_owner);
        DrawView(*view, context, IsFocused(*view));
    }

private:
    std::weak_ptr<View> m_view;
    const WindowWidgets* m_owner;
};

// A view that draws itself (a pattern view, the focus ring), letting the
// mouse through to what lies under it. Qt's transparency for the mouse
// covers a widget's children too, so a drawn view that holds others (the
// focus ring holds its scroll view) is transparent only while it holds
// none: a click on its own margin goes up to its parent like any click
// nothing takes, and its children take theirs.
class DrawnWidget : public ModelDrawn<QWidget> {
public:
    DrawnWidget(std::weak_ptr<View> view, const WindowWidgets* owner, QWidget* parent)
        : ModelDrawn(std::move(view), owner, parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void childEvent(QChildEvent* event) override {
        ModelDrawn::childEvent(event);
        if (event->type() != QEvent::ChildAdded && event->type() != QEvent::ChildRemoved) return;
        bool holds = false;
        for (QObject* child : children()) {
            // A child being removed is still listed while it goes.
            if (child != event->child() || event->type() == QEvent::ChildAdded) holds = holds || child->isWidgetType();
        }
        setAttribute(Qt::WA_TransparentForMouseEvents, !holds);
    }
};

// A push button whose cell is a roll-over cell draws what the cell says.
using RollOverButton = ModelDrawn<QPushButton>;

// A preview cursor drawn here: arrows for the edges and corners, a cross
// of arrows for moving, an open or a closed hand; black on a white rim.
QPixmap DrawnPreviewCursor(int cursor) {
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    auto arrow = [&](QPointF a, QPointF b) {
        const QPointF d = (b - a) / std::hypot(b.x() - a.x(), b.y() - a.y());
        const QPointF n(-d.y(), d.x());
        QPainterPath path;
        path.moveTo(a);
        path.lineTo(b);
        for (const auto& [tip, back] : {std::pair{a, d}, std::pair{b, -d}}) {
            path.moveTo(tip + back * 4 + n * 3);
            path.lineTo(tip);
            path.lineTo(tip + back * 4 - n * 3);
        }
        painter.strokePath(path, QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.strokePath(path, QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    switch (cursor) {
    case 0:
    case 2: arrow({3, 3}, {15, 15}); break;
    case 1:
    case 3: arrow({15, 3}, {3, 15}); break;
    case 4:
    case 6: arrow({8.5, 1.5}, {8.5, 16.5}); break;
    case 5:
    case 7: arrow({1.5, 9.5}, {16.5, 9.5}); break;
    case 8:
        arrow({8.5, 1.5}, {8.5, 15.5});
        arrow({1.5, 8.5}, {15.5, 8.5});
        break;
    default: {
        // The hand: a palm, with fingers spread when open.
        painter.setPen(QPen(Qt::black, 1.2));
        painter.setBrush(Qt::white);
        if (cursor == kOpenHandCursor) {
            for (int i = 0; i < 4; ++i) painter.drawRoundedRect(QRectF(3.5 + 3 * i, 1.5 + (i % 3 ? 0 : 1.5), 2.8, 8), 1.4, 1.4);
        }
        painter.drawRoundedRect(QRectF(3, cursor == kOpenHandCursor ? 7 : 4, 12, cursor == kOpenHandCursor ? 9 : 11), 3, 3);
        break;
    }
    }
    return pixmap;
}

// The preview frame's document view: the model draws it and takes its
// mouse; its cursor is the model's document cursor, from the bundle's
// image of that role or one drawn here.
class PreviewWidget : public QWidget {
public:
    PreviewWidget(std::weak_ptr<View> view, const WindowWidgets* owner, QWidget* parent)
        : QWidget(parent), m_view(std::move(view)), m_owner(owner) {
        setMouseTracking(true);
    }

    void syncCursor() {
        auto preview = std::dynamic_pointer_cast<QZPreviewFrame>(m_view.lock());
        const int cursor = preview ? preview->documentCursor() : kArrowCursor;
        if (cursor < 0 || cursor >= static_cast<int>(kPreviewCursors.size())) {
            unsetCursor();
            return;
        }
        const PreviewCursor& role = kPreviewCursors[static_cast<std::size_t>(cursor)];
        QPixmap image = m_owner->pixmap(role.image);
        if (image.isNull()) image = DrawnPreviewCursor(cursor);
        setCursor(QCursor(image, Whole(role.hotSpot.x), Whole(role.hotSpot.y)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        auto preview = std::dynamic_pointer_cast<QZPreviewFrame>(m_view.lock());
        if (!preview) return;
        QPainter painter(this);
        PainterContext context(painter, *preview, *m_owner);
        preview->drawRect(context);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (auto preview = model(); preview && event->button() == Qt::LeftButton) preview->mouseDown(point(event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        auto preview = model();
        if (!preview) return;
        if (event->buttons() & Qt::LeftButton) {
            preview->mouseDragged(point(event));
        } else {
            preview->mouseMoved(point(event));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (auto preview = model(); preview && event->button() == Qt::LeftButton) preview->mouseUp(point(event));
    }
    void leaveEvent(QEvent*) override {
        if (auto preview = model()) preview->mouseExited();
    }

private:
    std::shared_ptr<QZPreviewFrame> model() const { return std::dynamic_pointer_cast<QZPreviewFrame>(m_view.lock()); }
    // The view is flipped: its points are the widget's.
    static Point point(const QMouseEvent* event) { return {event->position().x(), event->position().y()}; }

    std::weak_ptr<View> m_view;
    const WindowWidgets* m_owner;
};

// The gamma curve view: the model draws it and takes its left-button drags.
class GammaWidget : public ModelDrawn<QWidget> {
public:
    using ModelDrawn::ModelDrawn;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (auto gamma = model(); gamma && event->button() == Qt::LeftButton) gamma->mouseDown(point(event));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (auto gamma = model(); gamma && (event->buttons() & Qt::LeftButton)) gamma->mouseDragged(point(event));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (auto gamma = model(); gamma && event->button() == Qt::LeftButton) gamma->mouseUp(point(event));
    }

private:
    std::shared_ptr<QZGammaView> model() const { return std::dynamic_pointer_cast<QZGammaView>(this->modelView()); }
    // The view is flipped: its points are the widget's.
    static Point point(const QMouseEvent* event) { return {event->position().x(), event->position().y()}; }
};

// A shield: transparent, over the whole window, taking every click and
// key meant for the controls below.
class ShieldWidget : public QWidget {
public:
    explicit ShieldWidget(QWidget* parent) : QWidget(parent) {
        setObjectName("shield");
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::StrongFocus);
    }
    int swallowed = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override { swallow(event); }
    void mouseReleaseEvent(QMouseEvent* event) override { swallow(event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { swallow(event); }
    void keyPressEvent(QKeyEvent* event) override { swallow(event); }

private:
    void swallow(QEvent* event) {
        ++swallowed;
        event->accept();
    }
};

// The keyboard-scrollable view: it takes the keyboard focus (Tab) when one
// of its controls could, and its arrow keys scroll it as the model does,
// by the scroll view's line.
class ScrollableWidget : public QWidget {
public:
    ScrollableWidget(std::weak_ptr<XJScrollableView> view, QWidget* parent) : QWidget(parent), m_view(std::move(view)) {
        setProperty(kDrawsItsOwnFocus, true);  // the model's focus ring view around it
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        std::shared_ptr<XJScrollableView> view = m_view.lock();
        const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (view && plain && view->acceptsFirstResponder()) {
            switch (event->key()) {
            case Qt::Key_Up: return view->move(XJScrollableView::Move::Up);
            case Qt::Key_Down: return view->move(XJScrollableView::Move::Down);
            case Qt::Key_Left: return view->move(XJScrollableView::Move::Left);
            case Qt::Key_Right: return view->move(XJScrollableView::Move::Right);
            default: break;
            }
        }
        QWidget::keyPressEvent(event);
    }

private:
    std::weak_ptr<XJScrollableView> m_view;
};

// The wheel over a slider, pop-up or number field that has no keyboard
// focus is the scroll view's that holds it: the user scrolling the
// settings changes none of them as it passes under the pointer. A control
// with the focus takes the wheel itself; outside a scroll view an
// unfocused control leaves it. Made a child of the control it watches.
class WheelToScrollView : public QObject {
public:
    explicit WheelToScrollView(QWidget* control) : QObject(control), m_control(control) {
        control->setFocusPolicy(Qt::StrongFocus);  // focus by click or Tab, never by the wheel
        control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_control || event->type() != QEvent::Wheel || m_control->hasFocus()) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        for (QWidget* w = m_control->parentWidget(); w; w = w->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(w);
            if (!area) continue;
            QWidget* viewport = area->viewport();
            QWheelEvent passed(viewport->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(), wheel->pixelDelta(),
                               wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                               wheel->source());
            QCoreApplication::sendEvent(viewport, &passed);
            break;
        }
        event->accept();
        return true;
    }

private:
    QWidget* m_control;
};

// The top-level widget of a window: its close box and Escape close the
// model's window as its close button does (its will-close handler runs, so
// the settings window's session ends), not just Qt's widget. A shielded
// window (a scan or a modal panel over it) keeps its place. A window
// without a close box (an alert, a panel) takes its close box and Escape
// as a press of its cancel button. In a window with a return button,
// Return and keypad Enter press it whatever control has the focus: the
// window watches its controls' keys before they see them.
class TopWidget : public QWidget {
public:
    TopWidget(std::weak_ptr<FWindow> window, std::function<QAbstractButton*()> cancelButton,
              std::function<QAbstractButton*()> returnButton)
        : m_window(std::move(window)), m_cancelButton(std::move(cancelButton)), m_returnButton(std::move(returnButton)) {}

    // Watches the keys of the window's controls, once they are built, when
    // the window has a return button.
    void watchReturnKeys() {
        std::shared_ptr<FWindow> model = m_window.lock();
        if (!model || !model->returnButton()) return;
        installEventFilter(this);
        for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
    }

    // Tells `moved` when the window system has moved the window (the user
    // dragging it, the window manager placing it, or confirming a place
    // asked for).
    void onMovedByTheWindowSystem(std::function<void()> moved) { m_moved = std::move(moved); }

    // The close box, Escape, or the window gone by another client's hand.
    void closeRequested() {
        if (pressCancelOfAWindowWithoutCloseBox()) return;
        std::shared_ptr<FWindow> window = m_window.lock();
        if (!window || !window->isVisible() || window->shieldWindow()) return;
        window->close();
    }

protected:
    // The window the window manager makes active is the model's key
    // window again (after an alert over it has gone, or a click on it), so
    // its focused control shows its focus as a key window's does.
    //
    // An activation that comes after the window was hidden (an alert
    // answered before the window manager's activation of it arrived, as on
    // a loaded machine) goes on to the window it belonged to: left with the
    // hidden one, the keyboard would go nowhere the user sees.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate && !isVisible()) {
            // The window manager has that window active already and asks
            // nothing more: the toolkit's own record is set right, once
            // the activation in hand is done.
            QWindow* owner = windowHandle() ? windowHandle()->transientParent() : nullptr;
            QWidget* ownerWidget = owner ? QWidget::find(owner->winId()) : nullptr;
            if (ownerWidget && ownerWidget->isVisible()) {
                QTimer::singleShot(0, ownerWidget, [ownerWidget] {
                    const QWidget* active = QApplication::activeWindow();
                    if (!ownerWidget->isVisible() || !active || active->isVisible()) return;
                    QT_WARNING_PUSH
                    QT_WARNING_DISABLE_DEPRECATED
                    QApplication::setActiveWindow(ownerWidget);
                    QT_WARNING_POP
                });
            }
            return QWidget::event(event);
        }
        if (event->type() == QEvent::WindowActivate) {
            std::shared_ptr<FWindow> window = m_window.lock();
            if (window && window->isVisible() && !window->isKeyWindow() && window->canBecomeKeyWindow()) {
                Environment::shared().setKeyWindow(window);
                update();
            }
        }
        return QWidget::event(event);
    }
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        closeRequested();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (event->spontaneous() && m_moved) m_moved();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            closeRequested();
            return;
        }
        QWidget::keyPressEvent(event);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool answer = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (!answer) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // the key is the window's, not a shortcut's
            return true;
        }
        QAbstractButton* button = m_returnButton ? m_returnButton() : nullptr;
        if (button && button->isEnabled() && button->isVisible() && !key->isAutoRepeat()) button->click();
        return true;
    }

private:
    // An alert or panel without a close box: its close request and Escape
    // choose its cancel button (a one-button alert's only button), as its
    // user would; true when the window is one (pressed or not).
    bool pressCancelOfAWindowWithoutCloseBox() {
        std::shared_ptr<FWindow> window = m_window.lock();
        if (!window || (window->styleMask() & kClosableWindowMask)) return false;
        if (window->isVisible() && !window->shieldWindow()) {
            QAbstractButton* cancel = m_cancelButton ? m_cancelButton() : nullptr;
            if (cancel && cancel->isEnabled()) cancel->click();
        }
        return true;
    }

    std::weak_ptr<FWindow> m_window;
    std::function<QAbstractButton*()> m_cancelButton;
    std::function<QAbstractButton*()> m_returnButton;
    std::function<void()> m_moved;
};

// Every window's widgets, for the helpers that look across windows (an
// owner, a window another client destroyed); the toolkit's thread alone
// reaches it.
std::vector<WindowWidgets*>& AllWindowWidgets() {
    static std::vector<WindowWidgets*> all;
    return all;
}

// TIFF through the platform's bitmap (Qt may lack a TIFF reader), any
// other file through Qt.
QImage LoadImage(const std::string& path) {
    if (path.size() > 5 && (path.ends_with(".tiff") || path.ends_with(".tif"))) {
        std::optional<Kez::Platform::Bytes> bytes = Kez::Platform::Files::read(path);
        if (!bytes) return {};
        std::unique_ptr<Kez::Platform::Bitmap> bitmap = Kez::Platform::Bitmap::fromTiff(bytes->data(), bytes->size());
        if (!bitmap || bitmap->isPlanar() || bitmap->bitsPerSample() != 8) return {};
        const QImage::Format format = bitmap->samplesPerPixel() == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8;
        QImage image(bitmap->width(), bitmap->height(), format);
        const std::size_t rowBytes = static_cast<std::size_t>(bitmap->width()) * static_cast<std::size_t>(bitmap->samplesPerPixel());
        for (int y = 0; y < bitmap->height(); ++y) std::memcpy(image.scanLine(y), bitmap->row(y), rowBytes);
        return image;
    }
    return QImage(Q(path));
}

QString WidgetName(const View& view) {
    if (!view.outletName().empty()) return Q(view.outletName());
    if (view.tag() != 0) return QStringLiteral("tag-%1").arg(view.tag());
    return Q(view.className());
}

// A scroll view's origin (document coordinates, y up in an unflipped
// document) and Qt's scroll bar values (y down from the document's top).
Point ModelScrollOrigin(const ScrollView& scroll, int x, int y) {
    std::shared_ptr<View> document = scroll.documentView();
    if (!document || document->isFlipped()) return {static_cast<double>(x), static_cast<double>(y)};
    return {static_cast<double>(x), std::max(0.0, document->frame().height - scroll.frame().height - y)};
}
QPoint QtScrollValue(const ScrollView& scroll) {
    const Rect visible = scroll.documentVisibleRect();
    std::shared_ptr<View> document = scroll.documentView();
    if (!document || document->isFlipped()) return {Whole(visible.x), Whole(visible.y)};
    return {Whole(visible.x), Whole(document->frame().height - visible.maxY())};
}

void SendAction(const std::weak_ptr<View>& weak) {
    if (auto control = std::dynamic_pointer_cast<Control>(weak.lock())) control->sendAction();
}

// The user chose an item of a pop-up, segmented control or matrix.
void Choose(const std::weak_ptr<View>& weak, int index) {
    std::shared_ptr<View> view = weak.lock();
    if (auto* items = dynamic_cast<SelectableItems*>(view.get())) items->selectIndex(index);
    SendAction(weak);
}

// Hands a left click on another tab of the bar to `choose` in place of
// the bar's own switch.
class TabClickFilter : public QObject {
public:
    TabClickFilter(QTabWidget* tabs, std::function<void(int)> choose)
        : QObject(tabs), m_tabs(tabs), m_bar(tabs->tabBar()), m_choose(std::move(choose)) {
        m_bar->installEventFilter(this);
    }

protected:
    // The bar is also watched while the tab widget is destroyed around it:
    // nothing but a press touches the tab widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress || watched != m_bar) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        const int index = m_bar->tabAt(mouse->position().toPoint());
        if (index < 0 || index == m_tabs->currentIndex()) return false;
        m_choose(index);
        return true;
    }

private:
    QTabWidget* m_tabs;
    QTabBar* m_bar;
    std::function<void(int)> m_choose;
};

// A window other than the settings window belongs to the settings window
// while that is shown: transient for it (the window manager keeps it above
// it), modal to it unless it is a palette, and titled like it
// when it has no title of its own. Without a settings window it stands
// alone under the source's product name. Runs before the window maps: the
// window manager reads its owner then.
void BelongToSettingsWindow(QWidget* top, const FWindow& window) {
    QWidget* owner = OwnerWidget(&window);
    if (window.title().empty()) {
        top->setWindowTitle(owner && !owner->windowTitle().isEmpty() ? owner->windowTitle() : QString(kProductTitle));
    }
    // Only a dialog's owner reaches the window manager (WM_TRANSIENT_FOR).
    const Qt::WindowType type = owner ? Qt::Dialog : Qt::Window;
    if (top->windowType() != type) {
        const QRect geometry = top->geometry();
        top->setWindowFlags((top->windowFlags() & ~Qt::WindowType_Mask) | type);
        top->setGeometry(geometry);
    }
    top->winId();  // the native window the owner hangs on
    if (QWindow* handle = top->windowHandle()) handle->setTransientParent(owner ? owner->windowHandle() : nullptr);
    // Sheets, panels and alerts are modal to it, so its tabs and controls
    // take no click while one is up; its palettes (utility windows) are not.
    const bool modal = owner && !(window.styleMask() & kUtilityWindowMask);
    top->setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
}

}  // namespace

WindowWidgets::WindowWidgets(std::shared_ptr<FWindow> window, std::string imageFolder, ImageSource source)
    : m_window(std::move(window)), m_imageFolder(std::move(imageFolder)), m_imageSource(std::move(source)) {
    m_top = std::make_unique<TopWidget>(m_window, [this] { return CancelButtonWidget(*this); },
                                        [this] { return ReturnButtonWidget(*this); });
    AllWindowWidgets().push_back(this);
    const Rect content = m_window->contentRect();
    m_top->setWindowTitle(Q(m_window->title()));
    m_top->setGeometry(QtDesktopRect(content));
    m_top->setFixedSize(Whole(content.width), Whole(content.height));
    m_top->setObjectName(Q(m_window->outletName().empty() ? m_window->className() : m_window->outletName()));
    if (std::shared_ptr<View> view = m_window->contentView()) build(view, m_top.get());
    static_cast<TopWidget*>(m_top.get())->watchReturnKeys();
    static_cast<TopWidget*>(m_top.get())->onMovedByTheWindowSystem([this] { movedByTheWindowSystem(); });
    // Captions name their controls once every control has its widget.
    for (const auto& [view, widget] : m_widgets) {
        if (dynamic_cast<const FStaticTextField*>(view)) update(*view);
    }
    m_shield = new ShieldWidget(m_top.get());
    m_shield->hide();
    // The control the keyboard focus goes to becomes the model window's
    // first responder (a scrollable view then scrolls it into view).
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QObject::connect(application, &QApplication::focusChanged, m_top.get(),
                         [this](QWidget*, QWidget* now) { focusTaken(now); });
    }
    FWindow* raw = m_window.get();
    m_window->setChangeHandler([this, raw](UIObject&) { updateWindow(*raw); });
    m_watched.push_back(m_window);
    updateWindow(*raw);
}

void WindowWidgets::updateWindow(const FWindow& window) {
    // A window without a title of its own keeps the one it took when shown.
    if (!window.title().empty()) m_top->setWindowTitle(Q(window.title()));
    const QRect geometry = QtDesktopRect(window.contentRect());
    if (m_top->geometry() != geometry) {
        m_top->setFixedSize(geometry.size());
        m_top->setGeometry(geometry);
        m_askedPlaces.push_back(geometry.topLeft());
        if (m_askedPlaces.size() > kAskedPlacesKept) m_askedPlaces.erase(m_askedPlaces.begin());
    }
    m_top->setWindowOpacity(window.alphaValue());
    const bool shielded = window.shieldWindow() != nullptr;
    if (shielded) {
        m_shield->setGeometry(m_top->rect());
        m_shield->raise();
    }
    m_shield->setVisible(shielded);
    if (m_top->isVisible() != window.isVisible()) {
        if (window.isVisible()) BelongToSettingsWindow(m_top.get(), window);
        m_top->setVisible(window.isVisible());
    }
    const bool key = window.isVisible() && window.isKeyWindow();
    if (key) m_top->raise();
    // A window the model makes key takes the keyboard: asked of the window
    // manager once as it becomes key, not again while it stays so.
    if (key && !m_key && m_top->isVisible()) m_top->activateWindow();
    m_key = key;
    giveFocus(window);
}

void WindowWidgets::giveFocus(const FWindow& window) {
    // Only when the model names another first responder: a focus Qt moved
    // to a widget of no view of its own (a tab bar) stays there.
    const std::shared_ptr<UIObject> responder = window.firstResponder();
    if (responder == m_focusGiven.lock()) return;
    m_focusGiven = responder;
    QWidget* target = widgetFor(dynamic_cast<const View*>(responder.get()));
    if (!target || target->focusPolicy() == Qt::NoFocus) return;
    QWidget* focused = target->window()->focusWidget();
    if (focused && (focused == target || target->isAncestorOf(focused))) return;
    // In a window not yet active this is the widget its activation focuses.
    target->setFocus(Qt::OtherFocusReason);
}

QWidget* WindowWidgets::shieldWidget() const { return m_shield; }

void WindowWidgets::movedByTheWindowSystem() {
    // A place this layer asked for, confirmed (the ones asked before it
    // are past), or one the window system chose: the user's drag, or the
    // window manager's placing. The model takes the latter, so the frame
    // it keeps is where the user left the window.
    const QRect placed = m_top->geometry();
    const auto asked = std::find(m_askedPlaces.begin(), m_askedPlaces.end(), placed.topLeft());
    if (asked != m_askedPlaces.end()) {
        m_askedPlaces.erase(m_askedPlaces.begin(), asked + 1);
        return;
    }
    m_askedPlaces.clear();
    if (!m_window->isVisible()) return;
    const Rect content = m_window->contentRect();
    const Rect now = ModelDesktopRect(placed);
    if (now.x == content.x && now.maxY() == content.maxY()) return;
    Rect frame = m_window->frame();
    frame.x += now.x - content.x;
    frame.y += now.maxY() - content.maxY();
    m_window->setFrame(frame, false, false);
}

void WindowWidgets::focusTaken(QWidget* focused) {
    if (!focused || focused->window() != m_top.get()) return;
    for (QWidget* w = focused; w && w != m_top.get(); w = w->parentWidget()) {
        for (const auto& [view, widget] : m_widgets) {
            if (widget.data() != w) continue;
            std::shared_ptr<View> shared = std::const_pointer_cast<View>(std::static_pointer_cast<const View>(view->shared_from_this()));
            if (m_window->firstResponder() != shared) m_window->makeFirstResponder(shared);
            return;
        }
    }
}

WindowWidgets::~WindowWidgets() {
    std::erase(AllWindowWidgets(), this);
    // The widgets going may move the focus: no news of it comes here then.
    if (QCoreApplication* application = QCoreApplication::instance()) QObject::disconnect(application, nullptr, m_top.get(), nullptr);
    for (const auto& weak : m_watched) {
        if (std::shared_ptr<UIObject> object = weak.lock()) object->setChangeHandler(nullptr);
    }
}

QWidget* WindowWidgets::widgetFor(const View* view) const {
    auto it = m_widgets.find(view);
    return it == m_widgets.end() ? nullptr : it->second.data();
}

QRect WindowWidgets::qtGeometry(const View& view) {
    const Rect& f = view.frame();
    std::shared_ptr<View> super = view.superview();
    double y = f.y;
    if (super && !super->isFlipped()) y = super->frame().height - f.y - f.height;
    return QRect(Whole(f.x), Whole(y), Whole(f.width), Whole(f.height));
}

QPixmap WindowWidgets::pixmap(const std::string& name) const {
    if (name.empty()) return {};
    if (m_imageSource) {
        QPixmap drawn = m_imageSource(name);
        if (!drawn.isNull()) return drawn;
    }
    if (name.size() == 7 && name[0] == '#') {
        QPixmap swatch(32, 32);
        swatch.fill(QColor(Q(name)));
        return swatch;
    }
    if (m_imageFolder.empty() && name[0] != '/') return {};
    std::string file = name;
    bool mirrored = false;
    if (const std::size_t bar = file.rfind("|mirrored"); bar != std::string::npos && bar + 9 == file.size()) {
        file.resize(bar);
        mirrored = true;
    }
    // A page shown as a preview may come from anywhere: an absolute path.
    QImage image = LoadImage(file[0] == '/' ? file : m_imageFolder + "/" + file);
    if (image.isNull()) return {};
    if (mirrored) image = image.mirrored(true, false);
    return QPixmap::fromImage(image);
}

void WindowWidgets::watch(const std::shared_ptr<View>& view) {
    const View* raw = view.get();
    view->setChangeHandler([this, raw](UIObject&) { update(*raw); });
    m_watched.push_back(view);
}

QWidget* WindowWidgets::build(const std::shared_ptr<View>& view, QWidget* parent) {
    std::weak_ptr<View> weak = view;
    QWidget* widget = nullptr;
    View* raw = view.get();

    if (auto* tab = dynamic_cast<TabView*>(raw)) {
        auto* tabs = new QTabWidget(parent);
        for (const auto& item : tab->items()) {
            QWidget* page = item->view() ? build(item->view(), nullptr) : new QWidget();
            tabs->addTab(page, Q(item->label()));
        }
        auto choose = [this, weak, tabs = QPointer<QTabWidget>(tabs)](int index) {
            auto t = std::dynamic_pointer_cast<TabView>(weak.lock());
            if (!t) return;
            t->selectIndex(index);
            // The tab the model chose shows (the user's, or the one they
            // had when its delegate said no).
            if (tabs && t->selectedIndex() != tabs->currentIndex() && t->selectedIndex() >= 0 &&
                t->selectedIndex() < tabs->count()) {
                const bool wasUpdating = m_updating;
                m_updating = true;
                tabs->setCurrentIndex(t->selectedIndex());
                m_updating = wasUpdating;
            }
        };
        // A click asks the model before the tab bar switches, so the view
        // the user had stays behind a question its delegate puts.
        new TabClickFilter(tabs, choose);
        QObject::connect(tabs, &QTabWidget::currentChanged, tabs, [this, choose](int index) {
            if (!m_updating) choose(index);
        });
        widget = tabs;
    } else if (auto* scroll = dynamic_cast<ScrollView*>(raw)) {
        auto* area = new QScrollArea(parent);
        area->setWidgetResizable(false);
        // The document shows from its top; the model hears where it is
        // scrolled to whenever the user scrolls.
        if (std::shared_ptr<View> document = scroll->documentView(); document && !document->isFlipped()) {
            scroll->scrollToPoint({0, std::max(0.0, document->frame().height - scroll->frame().height)});
        }
        if (std::shared_ptr<View> document = scroll->documentView()) area->setWidget(build(document, nullptr));
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            QObject::connect(bar, &QScrollBar::valueChanged, area, [this, weak, area] {
                if (m_updating) return;
                if (auto model = std::dynamic_pointer_cast<ScrollView>(weak.lock())) {
                    model->scrollToPoint(ModelScrollOrigin(*model, area->horizontalScrollBar()->value(),
                                                           area->verticalScrollBar()->value()));
                }
            });
        }
        widget = area;
    } else if (dynamic_cast<Box*>(raw)) {
        widget = new QGroupBox(parent);
    } else if (dynamic_cast<PopUpButton*>(raw)) {
        auto* combo = new QComboBox(parent);
        QObject::connect(combo, &QComboBox::activated, combo, [weak](int index) { Choose(weak, index); });
        widget = combo;
    } else if (auto* segmented = dynamic_cast<SegmentedControl*>(raw)) {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* group = new QButtonGroup(row);
        for (int i = 0; i < segmented->itemCount(); ++i) {
            auto* button = new QPushButton(Q(segmented->labels()[i]), row);
            button->setCheckable(true);
            group->addButton(button, i);
            layout->addWidget(button);
        }
        QObject::connect(group, &QButtonGroup::idClicked, row, [weak](int id) { Choose(weak, id); });
        widget = row;
    } else if (auto* matrix = dynamic_cast<Matrix*>(raw)) {
        auto* grid = new QWidget(parent);
        auto* layout = new QGridLayout(grid);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* group = new QButtonGroup(grid);
        for (int i = 0; i < matrix->itemCount(); ++i) {
            auto* button = new QRadioButton(Q(matrix->cells()[i]->title()), grid);
            group->addButton(button, i);
            layout->addWidget(button, i / matrix->columns(), i % matrix->columns());
        }
        QObject::connect(group, &QButtonGroup::idClicked, grid, [weak](int id) { Choose(weak, id); });
        widget = grid;
    } else if (dynamic_cast<TableView*>(raw)) {
        auto* table = new QTableWidget(parent);
        table->verticalHeader()->setVisible(false);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        QObject::connect(table, &QTableWidget::itemSelectionChanged, table, [this, weak, table] {
            if (m_updating) return;
            auto t = std::dynamic_pointer_cast<TableView>(weak.lock());
            if (!t) return;
            const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
            t->selectRow(ranges.isEmpty() ? -1 : ranges.front().topRow());
            SendAction(weak);
        });
        widget = table;
    } else if (auto* button = dynamic_cast<Button*>(raw)) {
        QAbstractButton* b;
        switch (button->buttonCell()->buttonType()) {
        case ButtonType::Switch: b = new QCheckBox(parent); break;
        case ButtonType::Radio: b = new QRadioButton(parent); break;
        default:
            if (std::dynamic_pointer_cast<FRollOverButtonCell>(button->cell())) {
                b = new RollOverButton(weak, this, parent);
            } else {
                b = new QPushButton(parent);
            }
            // The button Return answers looks it.
            if (button->answersReturn()) static_cast<QPushButton*>(b)->setDefault(true);
            break;
        }
        QObject::connect(b, &QAbstractButton::clicked, b, [weak](bool checked) {
            if (auto c = std::dynamic_pointer_cast<Button>(weak.lock())) {
                if (c->buttonCell()->buttonType() != ButtonType::Push) c->setIntValue(checked ? 1 : 0);
            }
            SendAction(weak);
        });
        widget = b;
    } else if (dynamic_cast<Stepper*>(raw)) {
        // Two arrows, up over down; a click steps the model and sends its action.
        auto* arrows = new QWidget(parent);
        auto* layout = new QVBoxLayout(arrows);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (const int direction : {1, -1}) {
            auto* arrow = new QToolButton(arrows);
            arrow->setObjectName(direction > 0 ? "up" : "down");
            arrow->setArrowType(direction > 0 ? Qt::UpArrow : Qt::DownArrow);
            arrow->setAccessibleName(direction > 0 ? "Up" : "Down");
            arrow->setAutoRepeat(true);
            arrow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            layout->addWidget(arrow);
            QObject::connect(arrow, &QToolButton::clicked, arrows, [weak, direction] {
                if (auto stepper = std::dynamic_pointer_cast<Stepper>(weak.lock())) stepper->step(direction);
                SendAction(weak);
            });
        }
        widget = arrows;
    } else if (dynamic_cast<Slider*>(raw)) {
        auto* slider = new QSlider(parent);
        QObject::connect(slider, &QSlider::valueChanged, slider, [this, weak](int value) {
            if (m_updating) return;
            // The widget shows the stored value: write it to the cell, which
            // an FSlider mirrors on its own reads.
            if (auto s = std::dynamic_pointer_cast<Slider>(weak.lock())) s->sliderCell()->setDoubleValue(value);
            SendAction(weak);
        });
        widget = slider;
    } else if (auto* field = dynamic_cast<TextField*>(raw); field && field->isEditable()) {
        auto* edit = new QLineEdit(parent);
        if (auto custom = std::dynamic_pointer_cast<FTextField>(view)) edit->setValidator(new FilterValidator(custom, edit));
        QObject::connect(edit, &QLineEdit::textEdited, edit, [weak](const QString& text) {
            if (auto c = std::dynamic_pointer_cast<TextField>(weak.lock())) {
                c->setStringValue(text.toStdString());
                c->textDidChange();
            }
        });
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [weak] { SendAction(weak); });
        widget = edit;
    } else if (dynamic_cast<TextField*>(raw) || dynamic_cast<ImageView*>(raw)) {
        widget = new QLabel(parent);
    } else if (dynamic_cast<ProgressIndicator*>(raw)) {
        widget = new QProgressBar(parent);
    } else if (dynamic_cast<FPatternView*>(raw) || dynamic_cast<XJFocusRingView*>(raw)) {
        widget = new DrawnWidget(weak, this, parent);
    } else if (dynamic_cast<QZPreviewFrame*>(raw)) {
        widget = new PreviewWidget(weak, this, parent);
    } else if (dynamic_cast<QZGammaView*>(raw)) {
        widget = new GammaWidget(weak, this, parent);
    } else if (auto scrollable = std::dynamic_pointer_cast<XJScrollableView>(view)) {
        widget = new ScrollableWidget(scrollable, parent);
    } else {
        widget = new QWidget(parent);
    }

    widget->setObjectName(WidgetName(*view));
    if (qobject_cast<QSlider*>(widget) || qobject_cast<QComboBox*>(widget) || qobject_cast<QLineEdit*>(widget)) {
        new WheelToScrollView(widget);
    }
    m_widgets[raw] = widget;
    if (!dynamic_cast<TabView*>(raw) && !dynamic_cast<ScrollView*>(raw)) {
        for (const auto& child : view->subviews()) build(child, widget);
    }
    watch(view);
    if (auto* tab = dynamic_cast<TabView*>(raw)) {
        for (const auto& item : tab->items()) {
            const TabView* owner = tab;
            item->setChangeHandler([this, owner](UIObject&) { update(*owner); });
            m_watched.push_back(item);
        }
    }
    update(*view);
    ShowTheKeyboardFocus(widget);
    return widget;
}

void WindowWidgets::update(const View& view) {
    QWidget* widget = widgetFor(&view);
    if (!widget) return;
    // A button given a roll-over cell after its widget was made gets the
    // widget that draws one.
    if (const auto* button = dynamic_cast<const Button*>(&view);
        button && button->buttonCell() && button->buttonCell()->buttonType() == ButtonType::Push &&
        std::dynamic_pointer_cast<FRollOverButtonCell>(button->cell()) && !dynamic_cast<RollOverButton*>(widget)) {
        QWidget* parent = widget->parentWidget();
        const bool visible = widget->isVisible() || !widget->isHidden();
        m_widgets.erase(&view);
        widget->hide();
        widget->setParent(nullptr);
        widget->deleteLater();
        std::shared_ptr<View> shared = std::const_pointer_cast<View>(std::static_pointer_cast<const View>(view.shared_from_this()));
        QWidget* replacement = build(shared, parent);
        replacement->setVisible(visible && !view.isHidden());
        return;
    }
    const bool wasUpdating = m_updating;
    m_updating = true;

    widget->setGeometry(qtGeometry(view));
    // Qt mirrors a right-to-left widget by itself; where the model does the
    // mirroring (a slider's values, a table's columns, a matrix's cells)
    // the widget stays left to right.
    const bool mirroredByModel = dynamic_cast<const Slider*>(&view) || dynamic_cast<const TableView*>(&view) ||
                                 dynamic_cast<const Matrix*>(&view);
    widget->setLayoutDirection(mirroredByModel ? Qt::LeftToRight : ToQt(view.layoutDirection()));
    // A tab's page is shown by its tab widget, not here.
    const bool tabPage = dynamic_cast<const TabView*>(view.superview().get()) != nullptr;
    if (!tabPage && (view.superview() || widget->parentWidget())) widget->setVisible(!view.isHidden());

    if (const auto* control = dynamic_cast<const Control*>(&view)) {
        const Cell& cell = *control->cell();
        widget->setEnabled(control->isEnabled());
        widget->setFont(ToQFont(cell.font()));
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            const auto& popUp = static_cast<const PopUpButton&>(view);
            combo->clear();
            for (const auto& item : popUp.items()) {
                if (item->isSeparator()) {
                    combo->insertSeparator(combo->count());
                    continue;
                }
                combo->addItem(InReadingOrder(Q(item->title()), combo->layoutDirection()));
                if (!item->isEnabled()) {
                    // A disabled item cannot be chosen.
                    combo->setItemData(combo->count() - 1, 0, Qt::UserRole - 1);
                }
            }
            combo->setCurrentIndex(popUp.selectedIndex());
        } else if (const auto* segmented = dynamic_cast<const SegmentedControl*>(&view)) {
            if (auto* group = widget->findChild<QButtonGroup*>()) {
                for (int i = 0; i < segmented->itemCount(); ++i) {
                    if (QAbstractButton* b = group->button(i)) b->setChecked(i == segmented->selectedIndex());
                }
            }
        } else if (const auto* matrix = dynamic_cast<const Matrix*>(&view)) {
            if (auto* group = widget->findChild<QButtonGroup*>()) {
                for (int i = 0; i < matrix->itemCount(); ++i) {
                    if (QAbstractButton* b = group->button(i)) {
                        b->setText(Q(matrix->cells()[i]->title()));
                        b->setChecked(i == matrix->selectedIndex());
                        b->setLayoutDirection(ToQt(matrix->cells()[i]->layoutDirection()));
                    }
                }
            }
        } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
            const auto& tableView = static_cast<const TableView&>(view);
            QStringList headers;
            for (const auto& column : tableView.columns()) headers << (column->headerCell() ? Q(column->headerCell()->title()) : QString());
            table->setColumnCount(static_cast<int>(headers.size()));
            table->setHorizontalHeaderLabels(headers);
            const int columns = static_cast<int>(tableView.columns().size());
            for (int i = 0; i < columns; ++i) table->setColumnWidth(i, Whole(tableView.columns()[i]->width()));
            const int rows = tableView.numberOfRows();
            table->setRowCount(rows);
            for (int row = 0; row < rows; ++row) {
                for (int i = 0; i < columns; ++i) {
                    const Kez::Platform::Value value = tableView.objectValue(tableView.columns()[i].get(), row);
                    QString text;
                    if (const std::string* s = value.string()) {
                        text = Q(*s);
                    } else if (value.isNumber()) {
                        text = QString::number(value.asDouble());
                    }
                    table->setItem(row, i, new QTableWidgetItem(text));
                }
            }
            table->clearSelection();
            if (tableView.selectedRow() >= 0) table->selectRow(tableView.selectedRow());
        } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            const auto& model = static_cast<const Button&>(view);
            // An image-only button shows no title; it is its accessible name.
            const bool imageOnly = cell.imagePosition() == ImagePosition::ImageOnly;
            button->setText(imageOnly ? QString() : Q(cell.title()));
            button->setAccessibleName(Q(cell.title()));
            if (imageOnly) button->setToolTip(Q(cell.title()));
            if (button->isCheckable() || qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) {
                button->setChecked(cell.state() != 0);
            }
            const QPixmap image = pixmap(model.buttonCell()->image());
            button->setIcon(image.isNull() ? QIcon() : QIcon(image));
        } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
            const auto& model = static_cast<const Slider&>(view);
            slider->setOrientation(model.sliderCell()->isVertical() ? Qt::Vertical : Qt::Horizontal);
            slider->setRange(Whole(model.minValue()), Whole(model.maxValue()));
            slider->setValue(Whole(model.sliderCell()->doubleValue()));
            slider->setSingleStep(1);
        } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            const QString text = Q(control->stringValue());
            if (edit->text() != text) edit->setText(text);
            edit->setAlignment(ToQt(cell.alignment()));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (const auto* image = dynamic_cast<const ImageView*>(&view)) {
                QPixmap shown = pixmap(image->image());
                const QSize room = qtGeometry(view).size();
                if (!shown.isNull() && (shown.width() > room.width() || shown.height() > room.height())) {
                    shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                }
                label->setPixmap(shown);
                label->setAlignment(Qt::AlignCenter);
            } else {
                label->setText(Q(control->stringValue()));
                label->setAlignment(ToQt(cell.alignment()));
                // A label that follows a control is that control's caption.
                if (const auto* caption = dynamic_cast<const FStaticTextField*>(&view)) {
                    const std::shared_ptr<Control> related = caption->relatedControl();
                    if (QWidget* captioned = related ? widgetFor(related.get()) : nullptr) {
                        label->setBuddy(captioned);
                        captioned->setAccessibleName(label->text());
                    }
                }
                // A label with room for two lines or more wraps its text.
                label->setWordWrap(view.frame().height >= 2 * QFontMetrics(label->font()).height());
            }
        } else if (auto* progress = qobject_cast<QProgressBar*>(widget)) {
            const auto& model = static_cast<const ProgressIndicator&>(view);
            if (model.isIndeterminate()) {
                progress->setRange(0, 0);
            } else {
                progress->setRange(Whole(model.minValue()), Whole(model.maxValue()));
                progress->setValue(Whole(model.doubleValue()));
            }
        }
    } else if (auto* area = qobject_cast<QScrollArea*>(widget); area && dynamic_cast<const ScrollView*>(&view)) {
        const auto& scroll = static_cast<const ScrollView&>(view);
        const QPoint value = QtScrollValue(scroll);
        area->horizontalScrollBar()->setValue(value.x());
        area->verticalScrollBar()->setValue(value.y());
    } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        const auto& tab = static_cast<const TabView&>(view);
        tabs->setFont(ToQFont(tab.font()));
        for (int i = 0; i < tab.itemCount() && i < tabs->count(); ++i) tabs->setTabText(i, Q(tab.items()[i]->label()));
        if (tab.selectedIndex() >= 0) tabs->setCurrentIndex(tab.selectedIndex());
    } else if (auto* box = qobject_cast<QGroupBox*>(widget)) {
        box->setTitle(Q(static_cast<const Box&>(view).title()));
    }
    if (qobject_cast<QScrollArea*>(widget->parentWidget() ? widget->parentWidget()->parentWidget() : nullptr)) {
        widget->resize(Whole(view.frame().width), Whole(view.frame().height));
    }
    if (auto* preview = dynamic_cast<PreviewWidget*>(widget)) preview->syncCursor();
    syncChildren(view, widget);
    if (const auto* control = dynamic_cast<const Control*>(&view)) {
        if (auto cell = std::dynamic_pointer_cast<FRollOverButtonCell>(control->cell())) {
            if (std::optional<std::string> name = cell->accessibilityTitle()) widget->setAccessibleName(Q(*name));
        }
    }
    widget->update();
    m_updating = wasUpdating;
}

void WindowWidgets::syncChildren(const View& view, QWidget* widget) {
    if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
        const auto& tab = static_cast<const TabView&>(view);
        bool same = tabs->count() == tab.itemCount();
        for (int i = 0; same && i < tab.itemCount(); ++i) {
            std::shared_ptr<View> page = tab.items()[static_cast<std::size_t>(i)]->view();
            same = page ? tabs->widget(i) == widgetFor(page.get()) : tabs->widget(i) != nullptr;
        }
        if (!same) {
            // Items or their views changed: the pages again, the old ones kept aside.
            while (tabs->count() > 0) {
                QWidget* page = tabs->widget(0);
                tabs->removeTab(0);
                if (page) {
                    page->hide();
                    page->setParent(m_top.get());
                }
            }
            for (const auto& item : tab.items()) {
                std::shared_ptr<View> page = item->view();
                QWidget* pageWidget = page ? widgetFor(page.get()) : nullptr;
                if (page && !pageWidget) pageWidget = build(page, nullptr);
                tabs->addTab(pageWidget ? pageWidget : new QWidget(), Q(item->label()));
            }
            if (tab.selectedIndex() >= 0) tabs->setCurrentIndex(tab.selectedIndex());
        }
        tabs->tabBar()->setVisible(!tab.isTabless());
        tabs->setDocumentMode(tab.isTabless());
        return;
    }
    if (dynamic_cast<const ScrollView*>(&view)) return;
    // Views added or moved here after the widgets were made. A child's
    // place is measured from this view's top when it is not flipped, so a
    // change of its height moves every child.
    for (const auto& child : view.subviews()) {
        QWidget* w = widgetFor(child.get());
        if (!w) {
            w = build(child, widget);
        } else {
            if (w->parentWidget() != widget) w->setParent(widget);
            w->setGeometry(qtGeometry(*child));
        }
        w->setVisible(!child->isHidden());
    }
    // Views taken out: their widgets are hidden.
    for (const auto& [child, w] : m_widgets) {
        if (!w || w->parentWidget() != widget) continue;
        const bool present = std::any_of(view.subviews().begin(), view.subviews().end(),
                                         [child = child](const auto& v) { return v.get() == child; });
        if (!present) w->hide();
    }
}

QWidget* OwnerWidget(const FWindow* window) {
    std::shared_ptr<FWindow> owner = window ? window->ownerWindow() : nullptr;
    QWidget* alone = nullptr;
    for (const WindowWidgets* widgets : AllWindowWidgets()) {
        QWidget* top = widgets->widget();
        if (!top || !top->isVisible() || widgets->window().get() == window) continue;
        if (owner) {
            if (widgets->window() == owner) return top;
        } else if (!window && !alone && !widgets->window()->ownerWindow()) {
            alone = top;
        }
    }
    if (window || alone) return alone;
    // None stands alone: any shown window of the source's.
    for (const WindowWidgets* widgets : AllWindowWidgets()) {
        if (widgets->widget() && widgets->widget()->isVisible()) return widgets->widget();
    }
    return nullptr;
}

QAbstractButton* CancelButtonWidget(const WindowWidgets& widgets) {
    const std::shared_ptr<Button> cancel = widgets.window()->cancelButton();
    return qobject_cast<QAbstractButton*>(widgets.widgetFor(cancel.get()));
}

QAbstractButton* ReturnButtonWidget(const WindowWidgets& widgets) {
    const std::shared_ptr<Button> answer = widgets.window()->returnButton();
    return answer ? qobject_cast<QAbstractButton*>(widgets.widgetFor(answer.get())) : nullptr;
}

void WindowWidgets::destroyedByOtherClient() {
    // Once the toolkit's thread is back in its loop: Qt itself only forgets
    // the X window.
    QTimer::singleShot(0, m_top.get(), [top = static_cast<TopWidget*>(m_top.get())] { top->closeRequested(); });
}

namespace {

// A window another X client destroys (XDestroyWindow, `xdotool
// windowclose`) is closed as its close box closes it: Qt would only forget
// it, and the session would go on with nothing on screen.
class DestroyWatch final : public QAbstractNativeEventFilter {
public:
    // Runs on the toolkit's thread for each of the display's events.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !message) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        for (WindowWidgets* widgets : AllWindowWidgets()) {
            const WId own = widgets->widget() ? widgets->widget()->internalWinId() : 0;
            if (own != 0 && destroyed->window == static_cast<xcb_window_t>(own)) widgets->destroyedByOtherClient();
        }
        return false;
    }
};

Kez::Platform::RunLoopMode CurrentMode() {
    return Kez::Platform::isModalRunning() ? Kez::Platform::RunLoopMode::ModalPanel : Kez::Platform::RunLoopMode::Default;
}

}  // namespace

EventBridge::EventBridge() {
    Kez::Platform::RunLoop& loop = Kez::Platform::RunLoop::main();
    const int fd = loop.eventDescriptor();
    QSocketNotifier* notifier = nullptr;
    if (fd >= 0) {
        notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
        // Qt's loop turns: the platform's timers due in the current mode
        // (the modal-panel mode while a modal run is up) fire here.
        QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                         [] { Kez::Platform::RunLoop::main().runDue(CurrentMode()); });
        m_notifier.reset(notifier);
    }
    // The platform's loop waits: Qt's events are handled meanwhile, the
    // notifier off (the waiting loop fires its own timers).
    loop.setWaitHook([notifier](Kez::Platform::Clock::TimePoint deadline, const std::function<bool()>& woken) {
        const Kez::Platform::Clock::TimePoint now = Kez::Platform::Clock::shared()->now();
        if (woken() || now >= deadline) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const bool enabled = notifier && notifier->isEnabled();
        if (notifier) notifier->setEnabled(false);
        // Qt waits for events only without a time limit (given one, it
        // returns as soon as nothing is pending, and this wait would spin a
        // core): a timer ends the wait instead, after 20 ms at most, so that
        // a wake-up from another thread is seen that soon.
        QTimer bound;
        bound.setSingleShot(true);
        bound.start(static_cast<int>(std::min<long long>(left, 20)));
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (notifier) notifier->setEnabled(enabled);
    });
    m_destroyWatch = std::make_unique<DestroyWatch>();
    if (QCoreApplication* application = QCoreApplication::instance()) application->installNativeEventFilter(m_destroyWatch.get());
    Environment::shared().setMouseSource([] {
        const QPoint p = QCursor::pos();
        return Point{static_cast<double>(p.x() - PrimaryOrigin().x()), ModelBaseline() - p.y()};
    });
}

EventBridge::~EventBridge() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeNativeEventFilter(m_destroyWatch.get());
    Kez::Platform::RunLoop::main().setWaitHook(nullptr);
    Environment::shared().setMouseSource(nullptr);
}

void TakeTheDesktopsScreens() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QRect main = primary->geometry();
    PrimaryOrigin() = main.topLeft();
    Environment::shared().setScreenFrame({0, 0, static_cast<double>(main.width()), static_cast<double>(main.height())});
    std::vector<Rect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.push_back(ModelDesktopRect(screen->geometry()));
    Environment::shared().setScreens(std::move(screens));
}

void ShowTheKeyboardFocus(QWidget* widget) {
    if (!widget) return;
    QList<QWidget*> all = widget->findChildren<QWidget*>();
    all.prepend(widget);
    for (QWidget* w : all) {
        // A focus proxy's control shows it (a tab widget's bar); a popup's
        // list is a window of its own.
        if (w->focusPolicy() == Qt::NoFocus || w->focusProxy() || w->property(kDrawsItsOwnFocus).toBool() ||
            w->window() != widget->window() || w->objectName() == kFocusRingName ||
            w->findChild<QWidget*>(kFocusRingName, Qt::FindDirectChildrenOnly)) {
            continue;
        }
        new FocusRing(w);
    }
}

QString InReadingOrder(const QString& text, Qt::LayoutDirection direction) {
    if (direction != Qt::RightToLeft) return text;
    for (const QChar c : text) {
        const QChar::Direction d = c.direction();
        if (d == QChar::DirR || d == QChar::DirAL) return text;
    }
    // LEFT-TO-RIGHT MARKs around it: its numbers take the direction of
    // its letters.
    return QChar(0x200E) + text + QChar(0x200E);
}

}  // namespace HalvoUI::QtUI
