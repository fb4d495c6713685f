// The window tests' hands inside the source's process. The source's
// executable loads this module when HALVO_SOURCE_TEST_PROBE names it (the
// test program sets that, and HALVO_TEST_PROBE_SOCKET, before OPENDS; the
// source's process gets the application's environment). Once the process
// makes its QApplication, the module connects to the test's socket and
// serves its requests on the process's main thread, inside whatever loop
// turns there (a modal question's included): find widgets, read and set
// their properties, call their slots, click and type into them, save their
// pictures, and answer alerts as they come up. The test side is
// WindowProbe.h, which tells the protocol.
//
// An action is answered before it runs: a click that opens a modal
// question returns to the test at once, and the test's next request is read
// inside that question's loop.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHash>
#include <QMessageBox>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QRect>
#include <QSocketNotifier>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "Qt/ShownControls.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

QString Decode(const QByteArray& word) { return QString::fromUtf8(QByteArray::fromPercentEncoding(word)); }
QByteArray Encode(const QString& text) { return text.toUtf8().toPercentEncoding(); }

QByteArray RectText(const QRect& r) {
    return QByteArray::number(r.x()) + ',' + QByteArray::number(r.y()) + ',' + QByteArray::number(r.width()) + ',' +
           QByteArray::number(r.height());
}

// An answer the probe gives by itself whenever its alert comes up: the
// alert (or panel) of an outlet answered with its button of a tag, or every
// message box with its button of a title.
struct Rule {
    QString outlet;  // empty: message boxes
    QString button;  // "tag-N", or a message box button's title
    int count = 0;
    QStringList texts;
};

class Probe : public QObject {
public:
    explicit Probe(int socket) : QObject(qApp), m_socket(socket), m_notifier(socket, QSocketNotifier::Read, this) {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Read(); });
        m_rules.setInterval(50);
        connect(&m_rules, &QTimer::timeout, this, [this] { ApplyRules(); });
        m_rules.start();
    }
    ~Probe() override { ::close(m_socket); }

private:
    void Read() {
        char chunk[4096];
        const ssize_t got = ::read(m_socket, chunk, sizeof chunk);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
            m_notifier.setEnabled(false);
            return;
        }
        m_input.append(chunk, static_cast<int>(got));
        // Lines are taken off before they are served: a request served
        // inside a nested loop of an earlier one takes the next line itself.
        for (;;) {
            const int end = m_input.indexOf('\n');
            if (end < 0) return;
            const QByteArray line = m_input.left(end);
            m_input.remove(0, end + 1);
            Serve(line.split('\t'));
        }
    }
    void Reply(const QByteArray& text) {
        const QByteArray line = text + '\n';
        const char* at = line.constData();
        std::size_t left = static_cast<std::size_t>(line.size());
        while (left > 0) {
            const ssize_t put = ::send(m_socket, at, left, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return;
            at += put;
            left -= static_cast<std::size_t>(put);
        }
    }
    void Ok(const QByteArray& value = {}) { Reply("ok\t" + value); }
    void Fail(const QByteArray& why) { Reply("err\t" + Encode(QString::fromUtf8(why))); }

    QByteArray Id(QObject* object) {
        if (!object) return "0";
        for (auto it = m_objects.begin(); it != m_objects.end(); ++it) {
            if (it->second == object) return QByteArray::number(it->first);
        }
        const quint64 id = ++m_lastId;
        m_objects.emplace(id, object);
        return QByteArray::number(id);
    }
    QWidget* WidgetOf(const QByteArray& word) {
        const auto it = m_objects.find(word.toULongLong());
        return it == m_objects.end() ? nullptr : qobject_cast<QWidget*>(it->second.data());
    }
    QByteArray Ids(const QList<QWidget*>& widgets) {
        QByteArray list;
        for (QWidget* w : widgets) list += (list.isEmpty() ? "" : ",") + Id(w);
        return list;
    }

    QByteArray Value(const QVariant& value) {
        switch (value.typeId()) {
        case QMetaType::Bool: return value.toBool() ? "1" : "0";
        case QMetaType::QRect: return RectText(value.toRect());
        case QMetaType::QSize: return QByteArray::number(value.toSize().width()) + ',' + QByteArray::number(value.toSize().height());
        case QMetaType::QPoint: return QByteArray::number(value.toPoint().x()) + ',' + QByteArray::number(value.toPoint().y());
        default: return Encode(value.toString());
        }
    }

    // A property by its name, or one of the readings Qt keeps outside its
    // properties.
    bool Read(QWidget* w, const QByteArray& name, const QList<QByteArray>& words, QByteArray* out) {
        if (name == "class") { *out = w->metaObject()->className(); return true; }
        if (name == "inherits") { *out = w->inherits(words.value(3).constData()) ? "1" : "0"; return true; }
        if (name == "winId") { *out = QByteArray::number(quint64(w->winId())); return true; }
        if (name == "hasFocus") { *out = w->hasFocus() ? "1" : "0"; return true; }
        if (name == "isActiveWindow") { *out = w->isActiveWindow() ? "1" : "0"; return true; }
        if (name == "isVisible") { *out = w->isVisible() ? "1" : "0"; return true; }
        if (name == "isExposed") { *out = (w->windowHandle() && w->windowHandle()->isExposed()) ? "1" : "0"; return true; }
        if (name == "rect") { *out = RectText(w->rect()); return true; }
        if (name == "globalRect") { *out = RectText(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())); return true; }
        if (name == "frameGeometry") { *out = RectText(w->frameGeometry()); return true; }
        if (name == "rectIn") {
            QWidget* top = WidgetOf(words.value(3));
            if (!top) return false;
            *out = RectText(QRect(w->mapTo(top, QPoint(0, 0)), w->size()));
            return true;
        }
        if (name == "parent") { *out = Id(w->parentWidget()); return true; }
        if (name == "window") { *out = Id(w->window()); return true; }
        if (name == "itemText") {
            auto* box = qobject_cast<QComboBox*>(w);
            if (!box) return false;
            *out = Encode(box->itemText(words.value(3).toInt()));
            return true;
        }
        if (name == "itemData") {
            auto* box = qobject_cast<QComboBox*>(w);
            if (!box) return false;
            *out = Encode(box->itemData(words.value(3).toInt()).toString());
            return true;
        }
        if (name == "tabRect") {
            auto* bar = qobject_cast<QTabBar*>(w);
            if (!bar) return false;
            *out = RectText(bar->tabRect(words.value(3).toInt()));
            return true;
        }
        if (name == "tabText") {
            auto* bar = qobject_cast<QTabBar*>(w);
            if (!bar) return false;
            *out = Encode(bar->tabText(words.value(3).toInt()));
            return true;
        }
        if (name == "buttons") {
            QList<QWidget*> buttons;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                for (QAbstractButton* b : box->buttons()) buttons << b;
            }
            *out = Ids(buttons);
            return true;
        }
        // The cursor the widget set for itself (a Qt::CursorShape), -1 when
        // it set none.
        if (name == "cursorShape") {
            *out = QByteArray::number(w->testAttribute(Qt::WA_SetCursor) ? int(w->cursor().shape()) : -1);
            return true;
        }
        const int index = w->metaObject()->indexOfProperty(name.constData());
        if (index < 0) return false;
        *out = Value(w->metaObject()->property(index).read(w));
        return true;
    }

    void Serve(const QList<QByteArray>& words) {
        const QByteArray op = words.value(0);
        if (op == "tops") return Ok(Ids(QApplication::topLevelWidgets()));
        if (op == "modal") return Ok(Id(QApplication::activeModalWidget()));
        if (op == "active") return Ok(Id(QApplication::activeWindow()));
        if (op == "focus") return Ok(Id(QApplication::focusWidget()));
        if (op == "answer") {
            Rule rule;
            rule.outlet = Decode(words.value(1));
            rule.button = Decode(words.value(2));
            m_ruleList.emplace(++m_lastRule, rule);
            return Ok(QByteArray::number(m_lastRule));
        }
        if (op == "rule") {
            const auto it = m_ruleList.find(words.value(1).toULongLong());
            if (it == m_ruleList.end()) return Fail("no such rule");
            QByteArray texts;
            for (const QString& text : it->second.texts) texts += '\t' + Encode(text);
            return Ok(QByteArray::number(it->second.count) + texts);
        }
        if (op == "drop") {
            m_ruleList.erase(words.value(1).toULongLong());
            return Ok();
        }
        if (op == "shows") return Ok(QByteArray::number(m_shown.count(Decode(words.value(1)))));

        QWidget* w = WidgetOf(words.value(1));
        if (!w) return op == "get" || op == "children" ? Ok() : Fail("gone");
        if (op == "get") {
            QByteArray out;
            if (!Read(w, words.value(2), words, &out)) return Fail("cannot read " + words.value(2));
            return Ok(out);
        }
        if (op == "children") {
            const QByteArray cls = words.value(2);
            const QString name = Decode(words.value(3));
            QList<QWidget*> found;
            for (QWidget* child : w->findChildren<QWidget*>()) {
                if (!cls.isEmpty() && !child->inherits(cls.constData())) continue;
                if (!name.isEmpty() && child->objectName() != name) continue;
                found << child;
            }
            return Ok(Ids(found));
        }
        if (op == "set") {
            const int index = w->metaObject()->indexOfProperty(words.value(2).constData());
            if (index < 0) return Fail("no property " + words.value(2));
            QMetaProperty property = w->metaObject()->property(index);
            QVariant value(Decode(words.value(3)));
            if (!value.convert(property.metaType()) || !property.write(w, value)) return Fail("cannot set " + words.value(2));
            return Ok();
        }
        if (op == "grab") {
            const bool saved = w->grab().save(Decode(words.value(2)), "PNG");
            return saved ? Ok() : Fail("cannot save the picture");
        }
        // The actions: answered first, then run.
        QPointer<QWidget> target(w);
        if (op == "call") {
            const QByteArray method = words.value(2);
            const bool withArgument = words.size() > 3;
            const int argument = words.value(3).toInt();
            if (method == "activateWindow") {
                Ok();
                w->activateWindow();
                return;
            }
            if (method == "setFocus") {
                Ok();
                w->setFocus(Qt::OtherFocusReason);
                return;
            }
            const QMetaObject* meta = w->metaObject();
            const QByteArray signature = method + (withArgument ? "(int)" : "()");
            if (meta->indexOfMethod(signature.constData()) < 0) return Fail("no method " + signature);
            Ok();
            if (withArgument) QMetaObject::invokeMethod(w, method.constData(), Qt::DirectConnection, Q_ARG(int, argument));
            else QMetaObject::invokeMethod(w, method.constData(), Qt::DirectConnection);
            return;
        }
        if (op == "mouse") {
            const QByteArray action = words.value(2);
            const auto button = static_cast<Qt::MouseButton>(words.value(3).toInt());
            const auto modifiers = Qt::KeyboardModifiers(words.value(4).toInt());
            QPoint at;
            if (words.size() > 6) at = QPoint(words.value(5).toInt(), words.value(6).toInt());
            Ok();
            if (action == "click") QTest::mouseClick(w, button, modifiers, at);
            else if (action == "press") QTest::mousePress(w, button, modifiers, at);
            else if (action == "release") QTest::mouseRelease(w, button, modifiers, at);
            else if (action == "double") QTest::mouseDClick(w, button, modifiers, at);
            else if (action == "move") QTest::mouseMove(w, at);
            return;
        }
        if (op == "key") {
            const int key = words.value(2).toInt();
            const auto modifiers = Qt::KeyboardModifiers(words.value(3).toInt());
            Ok();
            QTest::keyClick(w, static_cast<Qt::Key>(key), modifiers);
            return;
        }
        if (op == "keys") {
            const QString text = Decode(words.value(2));
            Ok();
            QTest::keyClicks(w, text);
            return;
        }
        if (op == "wheel") {
            // As a mouse's wheel turned over the widget's middle.
            const QPoint delta(words.value(2).toInt(), words.value(3).toInt());
            Ok();
            const QPointF at(w->width() / 2.0, w->height() / 2.0);
            QWheelEvent event(at, w->mapToGlobal(at), QPoint(), delta, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w, &event);
            return;
        }
        if (op == "faults") {
            // The shared check of captions and fits, run where the widgets
            // are; its failures are answered, not reported here.
            testing::TestPartResultArray faults;
            {
                testing::ScopedFakeTestPartResultReporter reporter(
                    testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &faults);
                UITest::ExpectCaptionedAndUncut(w);
            }
            QByteArray out;
            for (int i = 0; i < faults.size(); ++i) {
                const testing::TestPartResult& fault = faults.GetTestPartResult(i);
                const QString where =
                    fault.file_name() ? QStringLiteral("%1:%2: ").arg(QString::fromUtf8(fault.file_name())).arg(fault.line_number())
                                      : QString();
                out += (i ? "\t" : "") + Encode(where + QString::fromStdString(fault.message()));
            }
            return Ok(out);
        }
        Fail("unknown request " + op);
    }

    // Every rule whose alert shows is answered, at most one click a turn.
    void ApplyRules() {
        for (auto& [id, rule] : m_ruleList) {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!top->isVisible()) continue;
                if (rule.outlet.isEmpty()) {
                    auto* box = qobject_cast<QMessageBox*>(top);
                    if (!box) continue;
                    for (QAbstractButton* b : box->buttons()) {
                        if (b->text() != rule.button) continue;
                        ++rule.count;
                        rule.texts << box->text();
                        b->click();
                        return;
                    }
                } else if (top->objectName() == rule.outlet) {
                    if (QWidget* button = top->findChild<QWidget*>(rule.button)) {
                        ++rule.count;
                        QTest::mouseClick(button, Qt::LeftButton);
                        return;
                    }
                }
            }
        }
    }

    int m_socket;
    QSocketNotifier m_notifier;
    QByteArray m_input;
    std::map<quint64, QPointer<QObject>> m_objects;
    quint64 m_lastId = 0;
    std::map<quint64, Rule> m_ruleList;
    quint64 m_lastRule = 0;
    QTimer m_rules;

    // The times each top-level window, by its name, has been shown since
    // the probe came, however briefly.
    class ShownCounter : public QObject {
    public:
        ShownCounter() { qApp->installEventFilter(this); }
        int count(const QString& name) const { return m_counts.value(name); }
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
                ++m_counts[watched->objectName()];
            return false;
        }

    private:
        QHash<QString, int> m_counts;
    };
    ShownCounter m_shown;
};

// Made with each QApplication of the process, once its loop turns:
// connects to the test.
void Connect() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    const char* path = std::getenv("HALVO_TEST_PROBE_SOCKET");
    if (!path || !*path) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        ::close(fd);
        return;
    }
    std::strcpy(address.sun_path, path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    // Says whose connection it is: the test takes its source's newest.
    const QByteArray hello = "hello\t" + QByteArray::number(::getpid()) + '\n';
    [[maybe_unused]] const ssize_t put = ::send(fd, hello.constData(), static_cast<std::size_t>(hello.size()), MSG_NOSIGNAL);
    new Probe(fd);
}

// Called inside the application's constructor: the connection waits for
// its loop.
void Start() { QMetaObject::invokeMethod(QCoreApplication::instance(), &Connect, Qt::QueuedConnection); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
