// Shows a window of the model with Qt widgets and keeps both in step.
//
// Each view gets a widget at its frame converted to Qt's top-left origin
// (y = superview height - y - height, unless the superview is flipped);
// every later change of the model (frames, hidden and enabled states,
// titles, values, fonts, selections) is carried to the widget. The user's
// clicks and edits go to the model first and then, for a control with an
// action, to its target with the control as sender. An FTextField's edits
// pass the model's filter before Qt applies them. Sliders keep Qt's
// left-to-right direction and show the stored value; an FSlider mirrors
// the values the window's code reads and writes.
//
// Images are named: the image source given draws the names it knows (the
// window's own pictures); else "#rrggbb" is a 32-by-32 swatch of that
// colour, any other name a file in the image folder given (empty: none).
// An image view shows its image at its own size, scaled down to fit when
// it is larger than the view.
//
// A table shows the rows its data source gives and the model's selection;
// the row the user selects becomes the model's, and the table's action is
// sent.
//
// Widgets are named by the view's outlet, else "tag-N", else its class.
// Views that draw themselves (pattern views, the focus ring, roll-over
// buttons) are painted through the model's drawing interface. Views added,
// moved or removed after the widgets exist, and tab items changed, are
// followed. While the window has a shield, a transparent widget over it
// takes every click and key. The window's close box and Escape close the
// model's window (its will-close handler runs) when it is closable and
// not shielded. A window the user (or the window manager) moves keeps
// its new place in the model's frame, which is the frame stored. The
// control that takes the keyboard focus becomes the
// model window's first responder, and the first responder the model names
// takes Qt's keyboard focus; scroll views and the model's scroll
// origin follow each other, and the keyboard-scrollable view's arrow keys
// go to the model.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "Halvo/UI/Model/Window.h"

class QAbstractButton;
class QAbstractNativeEventFilter;
class QPixmap;

namespace HalvoUI::QtUI {

// The title of a window of the source's with none of its own and no
// settings window to take it from: the source's product name, never the
// name Qt falls back to (the program's).
inline constexpr const char* kProductTitle = "Orvat Halvo TWAIN";

class WindowWidgets {
public:
    // A null pixmap leaves the name to the swatches and the image folder.
    using ImageSource = std::function<QPixmap(const std::string& name)>;

    explicit WindowWidgets(std::shared_ptr<FWindow> window, std::string imageFolder = {}, ImageSource source = {});
    ~WindowWidgets();
    WindowWidgets(const WindowWidgets&) = delete;
    WindowWidgets& operator=(const WindowWidgets&) = delete;

    // The top-level widget (the window), owned by this object.
    QWidget* widget() const { return m_top.get(); }
    // The widget showing `view`, or null.
    QWidget* widgetFor(const View* view) const;
    const std::shared_ptr<FWindow>& window() const { return m_window; }

    // The frame of `view` converted to Qt's coordinates in its parent widget.
    static QRect qtGeometry(const View& view);
    // An image by name ("name|mirrored": mirrored left to right).
    QPixmap pixmap(const std::string& name) const;
    // The transparent widget that takes the clicks while the window is
    // shielded (hidden otherwise).
    QWidget* shieldWidget() const;
    // Another X client destroyed the window: it is closed as its close box
    // closes it, once the toolkit's loop turns again (EventBridge's watch).
    void destroyedByOtherClient();

private:
    struct Binding;
    QWidget* build(const std::shared_ptr<View>& view, QWidget* parent);
    void update(const View& view);
    void updateWindow(const FWindow& window);
    void syncChildren(const View& view, QWidget* widget);
    void watch(const std::shared_ptr<View>& view);
    void focusTaken(QWidget* focused);
    // The window system moved the top-level widget: a place this layer
    // did not ask for becomes the model window's.
    void movedByTheWindowSystem();
    // Qt's keyboard focus to the model window's first responder.
    void giveFocus(const FWindow& window);

    std::shared_ptr<FWindow> m_window;
    std::string m_imageFolder;
    ImageSource m_imageSource;
    std::unique_ptr<QWidget> m_top;
    std::map<const View*, QPointer<QWidget>> m_widgets;
    std::vector<std::weak_ptr<UIObject>> m_watched;
    bool m_updating = false;
    QWidget* m_shield = nullptr;
    bool m_key = false;  // the model's key window when last updated
    std::weak_ptr<UIObject> m_focusGiven;  // the first responder Qt's focus was last given to
    // The places asked of the window system and not yet confirmed, oldest first.
    std::vector<QPoint> m_askedPlaces;
    static constexpr std::size_t kAskedPlacesKept = 8;
};

// The shown widget of the window `window` belongs to (the model's owner
// window); for no window (an alert of the platform's), the shown window of
// the source's that belongs to no other (the settings window, a progress
// window alone), else any shown window of the source's; null when none is
// shown.
QWidget* OwnerWidget(const FWindow* window);

// The widget of the window's cancel button (FWindow::cancelButton), or null.
QAbstractButton* CancelButtonWidget(const WindowWidgets& widgets);
// The widget of the button Return answers in the window (FWindow::returnButton), or null.
QAbstractButton* ReturnButtonWidget(const WindowWidgets& widgets);

// Takes the desktop's screens from Qt into the model (Environment): the
// primary screen as the main one, its lower-left corner the origin of the
// windows' coordinates, and every screen of the desktop in them. Windows
// are then placed across all the screens.
void TakeTheDesktopsScreens();

// Every control in `widget` (itself and the widgets in it) that takes the
// keyboard focus shows it while it has it: a ring in the highlight colour
// along its edge, drawn over it by this layer, whatever the style draws
// or leaves out (a check box or push button given the focus by a click or
// by the window shows it too, not only after a Tab). Controls the model
// draws with a ring of their own are left to it. Once for a widget.
void ShowTheKeyboardFocus(QWidget* widget);

// A text as it is read in a layout of that direction: right to left, a
// text with no right-to-left letter (an untranslated one, "300 dpi") is
// marked left to right, so its number and unit keep their order.
QString InReadingOrder(const QString& text, Qt::LayoutDirection direction);

// Joins the two event loops: the model's main run loop fires its timers
// inside Qt's event loop (in the modal-panel mode while a modal run is up),
// and Qt's events are handled while the run loop waits (no busy loop: Qt
// waits for its events at most until the run loop's next timer). Also gives
// the model the mouse position in its bottom-left screen coordinates, and
// watches the display for windows of the source's another client destroys
// (WindowWidgets::destroyedByOtherClient). One per application, made after
// the QApplication.
class EventBridge {
public:
    EventBridge();
    ~EventBridge();
    EventBridge(const EventBridge&) = delete;
    EventBridge& operator=(const EventBridge&) = delete;

private:
    std::unique_ptr<QObject> m_notifier;
    std::unique_ptr<QAbstractNativeEventFilter> m_destroyWatch;
};

}  // namespace HalvoUI::QtUI
