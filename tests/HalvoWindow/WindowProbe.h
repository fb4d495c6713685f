// The window tests' view of the settings window, which lives in the
// source's own process: a handle on each widget there, read and driven
// through the probe module that process loads for the tests
// (ProbeModule.cpp). The handles read like the widgets' own functions, so a
// test reads as it would beside the widgets.
//
// The link: the test program listens on a socket of its own and names it,
// with the probe module, in HALVO_TEST_PROBE_SOCKET and
// HALVO_SOURCE_TEST_PROBE; each source process that makes a QApplication
// connects and says its process id. Requests go to the newest connection;
// a handle found through an older one reads as gone. A request is a line
// of tab-separated words (texts percent-encoded), its answer one line, "ok"
// and the values or "err" and why. Requests may come from any thread of the
// test, one at a time.
//
// Reads answer what the widget says at that moment; a widget gone (or no
// source process with a window) reads as hidden, disabled, empty and 0.
// Actions (clicks, keys, slots) return once they have run, or once they
// have entered a loop of their own (a modal question): the next request is
// then served inside that loop.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <Qt>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace WindowProbe {

// Starts listening and sets the two variables for the source processes the
// program starts from now on; false, the reason in `error`, when it cannot.
bool Listen(const std::string& module, std::string* error);
// The source process now linked (0: none).
long LinkedProcess();

class Widget {
public:
    Widget() = default;
    // Refers to a widget (which may have gone since).
    explicit operator bool() const { return m_id != 0; }
    bool operator==(const Widget& other) const { return m_generation == other.m_generation && m_id == other.m_id; }
    bool operator!=(const Widget& other) const { return !(*this == other); }

    // Still there.
    bool exists() const;
    QString className() const;
    bool inherits(const char* className) const;
    QString objectName() const;
    bool isVisible() const;
    bool isEnabled() const;
    bool isChecked() const;
    bool isCheckable() const;
    bool hasFocus() const;
    bool isActiveWindow() const;
    bool isExposed() const;
    QString text() const;
    QString windowTitle() const;
    QString toolTip() const;
    QString currentText() const;
    int value() const;
    int minimum() const;
    int maximum() const;
    int currentIndex() const;
    int count() const;
    QString itemText(int index) const;
    QString itemData(int index) const;
    QRect tabRect(int index) const;
    QString tabText(int index) const;
    QRect geometry() const;
    QRect frameGeometry() const;
    QRect rect() const;
    QSize size() const;
    int width() const { return size().width(); }
    int height() const { return size().height(); }
    // The widget's rectangle in `top`'s coordinates, and on the screen.
    QRect rectIn(const Widget& top) const;
    QRect globalRect() const;
    std::uint64_t winId() const;
    Widget parentWidget() const;
    Widget window() const;
    // A property of Qt's by its name, as text ("1"/"0" for a truth, "x,y,w,h"
    // for a rectangle).
    QString property(const char* name) const;
    bool setProperty(const char* name, const QString& value) const;

    // The first descendant (depth first, as findChild) of that class with
    // that name (any name when empty); every one of them.
    Widget findChild(const QString& name = {}, const char* className = "QWidget") const;
    std::vector<Widget> findChildren(const char* className = "QWidget", const QString& name = {}) const;
    // A message box's buttons.
    std::vector<Widget> buttons() const;

    // The widget's picture (grab()); null when it has gone.
    QImage grab() const;
    bool saveGrab(const std::string& path) const;

    // Slots, by name, with no argument or one int: click, toggle, setFocus,
    // setValue, setCurrentIndex, close, raise, show, hide, and signals such as
    // activated(int); activateWindow and setFocus, which are not slots, too.
    bool call(const char* method) const;
    bool call(const char* method, int argument) const;
    bool click() const { return call("click"); }
    bool setFocus() const { return call("setFocus"); }
    bool setValue(int value) const { return call("setValue", value); }
    bool setCurrentIndex(int index) const { return call("setCurrentIndex", index); }
    bool activated(int index) const { return call("activated", index); }
    bool activateWindow() const { return call("activateWindow"); }
    bool close() const { return call("close"); }

    // The user's pointer and keys, as Qt's test events (the point: the
    // widget's centre when none).
    bool mouseClick(Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
                    QPoint at = QPoint()) const;
    bool mousePress(Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
                    QPoint at = QPoint()) const;
    bool mouseRelease(Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
                      QPoint at = QPoint()) const;
    bool mouseDClick(Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
                     QPoint at = QPoint()) const;
    bool mouseMove(QPoint at = QPoint()) const;
    bool keyClick(int key, Qt::KeyboardModifiers modifiers = {}) const;
    bool keyClicks(const QString& text) const;
    // The wheel turned over the widget's middle by that angle (120 a step;
    // a negative y turns it towards the user, down the page).
    bool wheel(QPoint angleDelta) const;
    // The faults UITest::ExpectCaptionedAndUncut (Qt/ShownControls.h) finds
    // in the widget and all it holds, checked in the source's process: each
    // one's message (none for a widget gone).
    QStringList captionFaults() const;

    std::uint64_t id() const { return m_id; }

private:
    friend struct Access;
    QString Get(const char* name, const QByteArray& argument = {}) const;
    bool Mouse(const char* action, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at) const;
    std::uint64_t m_generation = 0;
    std::uint64_t m_id = 0;
};

// The source process's top-level widgets, and Qt's modal, active and
// focused widgets there.
std::vector<Widget> TopLevels();
Widget ActiveModal();
Widget ActiveWindow();
Widget FocusWidget();
// The shown top-level widget of that object name (an outlet's window).
Widget ShownTop(const QString& name);
// The times a top-level window of that object name has been shown in the
// source process now linked, however briefly.
int ShownCount(const QString& name);

// An answer the probe gives by itself, inside the source's process, while
// this object lives: whenever the alert (or panel) of `outlet` shows, its
// control named `control` is clicked; with AnswerMessages, whenever a
// message box shows a button of that title, it is clicked and the box's
// text noted.
class AnswerRule {
public:
    static AnswerRule Answer(const QString& outlet, const QString& control);
    static AnswerRule AnswerMessages(const QString& button);
    AnswerRule(AnswerRule&& other) noexcept;
    AnswerRule& operator=(AnswerRule&&) = delete;
    ~AnswerRule();
    // How many times it answered, and the message boxes' texts.
    int count() const;
    QStringList texts() const;

private:
    explicit AnswerRule(std::uint64_t id) : m_id(id) {}
    std::uint64_t m_id = 0;
};

// Turns the test's own loop until `done` or the time is up; its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace WindowProbe
