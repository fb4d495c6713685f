// The test's end of the probe link (WindowProbe.h). A thread of its own
// takes each source process's connection as it comes and gives it the
// answer rules alive at that moment, so that an alert the source shows
// inside a triplet, while the test's thread waits in that triplet, is
// answered all the same.
#include "WindowProbe.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace WindowProbe {

namespace {

using Words = QList<QByteArray>;

// Percent-encoding turns each tab, newline and comma within a text into a code, so a text cannot
// break the line or word it travels in: "a\tb" goes out as "a%09b".
QByteArray Encode(const QString& text) { return text.toUtf8().toPercentEncoding(); }
QString Decode(const QByteArray& word) { return QString::fromUtf8(QByteArray::fromPercentEncoding(word)); }

// "10,20,300,40" gives x 10, y 20, width 300 and height 40. Any other number of parts gives a null
// rectangle; this covers the empty text read from a widget that is gone, which splits into one
// empty part.
QRect RectOf(const QString& text) {
    const QStringList parts = text.split(',');
    if (parts.size() != 4) return {};
    return QRect(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
}

// An answer rule as the test's side keeps it, so that it outlives the process it was registered
// in. The full reading is what is stored here plus what the linked process reports under `remote`.
struct RuleState {
    QString outlet;   // empty: message boxes
    QString control;  // the control's name, or the button's title
    std::uint64_t remote = 0;  // its number in the linked process (0: none)
    int count = 0;             // answered in processes linked before
    QStringList texts;
};

// The one link, shared by the test's threads and the accepting thread. A request holds m_mutex
// from its first byte sent to its answer read, so two requests cannot mix their lines or take each
// other's answers.
class Link {
public:
    static Link& Get() {
        static Link* link = new Link();  // lives to the process's end (its thread too)
        return *link;
    }

    bool Listen(const std::string& module, std::string* error) {
        // mkdtemp writes the folder's real name over the X's, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/halvo-probe-XXXXXX";
        if (!::mkdtemp(pattern)) return Failed(error, "cannot make the probe's folder");
        m_folder = pattern;
        const std::string path = m_folder + "/socket";
        // SOCK_CLOEXEC keeps the listener from being inherited by the source processes that the
        // tests start.
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy is unchecked but fits: the path is 30 characters and its final zero, whatever
        // mkdtemp chose, and sun_path holds 108 bytes on Linux.
        std::strcpy(address.sun_path, path.c_str());
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 8) != 0)
            return Failed(error, "cannot listen on " + path + ": " + std::strerror(errno));
        // Tested before the variables are set, so that a wrong module path fails here with a
        // reason and not later as a source that does not connect.
        if (!std::filesystem::exists(module)) return Failed(error, "no probe module at " + module);
        ::setenv("HALVO_SOURCE_TEST_PROBE", module.c_str(), 1);
        ::setenv("HALVO_TEST_PROBE_SOCKET", path.c_str(), 1);
        // atexit takes a plain function, so the lambda captures nothing and reaches the folder
        // through Get(). The error_code form is used because an exception leaving an exit handler
        // would end the program abruptly.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Get().m_folder, ignored);
        });
        // Started last, once the listener is ready and the folder is set, since the thread reads
        // m_listener without the lock. It is detached because Accept blocks for as long as the
        // program runs.
        std::thread([this] { Accept(); }).detach();
        return true;
    }

    // The answer to a request to the linked process of that generation (0:
    // whichever is linked); none when that process is not linked (any more).
    std::optional<Words> Request(std::uint64_t generation, const QByteArray& line) {
        // std::mutex cannot be locked twice by one thread, so code in this class that already
        // holds it calls RequestLocked instead.
        std::lock_guard<std::mutex> hold(m_mutex);
        return RequestLocked(generation, line);
    }

    // Linked processes count from 1, as Accept raises the number before anyone can read it, which
    // leaves 0 free for "none linked".
    std::uint64_t Generation() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_socket >= 0 ? m_generation : 0;
    }
    long Process() {
        std::lock_guard<std::mutex> hold(m_mutex);
        // m_process keeps its value after Unlink, so the socket decides whether it still counts.
        return m_socket >= 0 ? m_process : 0;
    }

    std::uint64_t AddRule(const QString& outlet, const QString& control) {
        std::lock_guard<std::mutex> hold(m_mutex);
        // Keys start at 1; AnswerRule uses 0 for an object that holds no rule.
        const std::uint64_t key = ++m_lastRule;
        RuleState& rule = m_rules[key];
        rule.outlet = outlet;
        rule.control = control;
        // With no process linked this leaves `remote` at 0, and Accept registers the rule when the
        // next process connects.
        Register(rule);
        return key;
    }
    // The rule is erased here even if the process does not answer the drop. An unknown key changes
    // nothing.
    void DropRule(std::uint64_t key) {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto it = m_rules.find(key);
        if (it == m_rules.end()) return;
        if (it->second.remote && m_socket >= 0) RequestLocked(0, "drop\t" + QByteArray::number(it->second.remote));
        m_rules.erase(it);
    }
    std::pair<int, QStringList> RuleReading(std::uint64_t key) {
        std::lock_guard<std::mutex> hold(m_mutex);
        const auto it = m_rules.find(key);
        if (it == m_rules.end()) return {0, {}};
        // Starts from the answers of earlier processes and adds the linked one's. With 2 stored
        // and an answer of "ok", "1" and one text, the reading is 3 and that text comes last.
        std::pair<int, QStringList> reading{it->second.count, it->second.texts};
        if (it->second.remote && m_socket >= 0) {
            if (const std::optional<Words> words = RequestLocked(0, "rule\t" + QByteArray::number(it->second.remote))) {
                reading.first += words->value(1).toInt();
                for (int i = 2; i < words->size(); ++i) reading.second << Decode(words->value(i));
            }
        }
        return reading;
    }

private:
    static bool Failed(std::string* error, const std::string& why) {
        if (error) *error = why;
        return false;
    }

    // The caller must hold m_mutex. None is returned for a wrong generation or no link, for a
    // connection that broke or timed out, which also unlinks, and for an answer other than "ok",
    // which leaves the link up.
    std::optional<Words> RequestLocked(std::uint64_t generation, const QByteArray& line) {
        if (m_socket < 0 || (generation != 0 && generation != m_generation)) return std::nullopt;
        const QByteArray whole = line + '\n';
        const char* at = whole.constData();
        std::size_t left = static_cast<std::size_t>(whole.size());
        while (left > 0) {
            // MSG_NOSIGNAL makes a write to a process that has ended fail with an error; otherwise
            // SIGPIPE would kill the test program. send may take only part of the line, hence the
            // loop.
            const ssize_t put = ::send(m_socket, at, left, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return Unlink();
            at += put;
            left -= static_cast<std::size_t>(put);
        }
        bool timedOut = false;
        const std::optional<QByteArray> answer = ReadLine(m_socket, m_input, std::chrono::seconds(60), &timedOut);
        if (!answer) {
            // A process that has ended is no fault of the test's.
            if (timedOut)
                ADD_FAILURE() << "the source's process (" << m_process << ") did not answer: " << line.toStdString();
            // After a time-out the link has to go as well: an answer arriving late would be taken
            // for the answer to the next request.
            return Unlink();
        }
        Words words = answer->split('\t');
        if (words.value(0) != "ok") return std::nullopt;
        return words;
    }

    // Returns nullopt so that a failing request can unlink and return in one statement. The buffer
    // is cleared so that bytes of this process are not read as the next one's. Does nothing
    // harmful when already unlinked.
    std::nullopt_t Unlink() {
        if (m_socket >= 0) ::close(m_socket);
        m_socket = -1;
        m_input.clear();
        return std::nullopt;
    }

    // A line of `socket`'s, its rest kept in `input`; none at its end or on
    // time-out (then `timedOut` says so).
    static std::optional<QByteArray> ReadLine(int socket, QByteArray& input, std::chrono::milliseconds timeout,
                                              bool* timedOut = nullptr) {
        // The deadline is fixed once, so a line that arrives in many small pieces does not extend
        // the wait.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before waiting, as an earlier read may have brought more than
            // one line. From "ok\t1\nok" this returns "ok\t1" and keeps "ok" for the next call.
            const int end = input.indexOf('\n');
            if (end >= 0) {
                QByteArray line = input.left(end);
                input.remove(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd wait{socket, POLLIN, 0};
            // Time already used up counts as a time-out without calling poll, because a negative
            // time would make poll wait without end.
            const int ready = left.count() <= 0 ? 0 : ::poll(&wait, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0 && timedOut) *timedOut = true;
            if (ready <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::read(socket, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            // A read of 0 bytes means the other end has closed; `timedOut` stays unset, which lets
            // the caller tell an ended process from a silent one.
            if (got <= 0) return std::nullopt;
            input.append(chunk, static_cast<int>(got));
        }
    }

    void Register(RuleState& rule) {
        // Reset first, so that a failed registration cannot leave a number that belonged to an
        // earlier process.
        rule.remote = 0;
        if (m_socket < 0) return;
        if (const std::optional<Words> words =
                RequestLocked(0, "answer\t" + Encode(rule.outlet) + '\t' + Encode(rule.control)))
            rule.remote = words->value(1).toULongLong();
    }

    // Runs on the link's own thread and moves the link to each new process in turn: greet, collect
    // the old process's answers, switch sockets, register the rules again.
    void Accept() {
        for (;;) {
            const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) {
                // A signal or a client that gave up while queued is passed over; any other error
                // ends the thread, and no further process is linked.
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            QByteArray input;
            // The greeting is awaited before the lock is taken, so a connection that stays silent
            // for its ten seconds does not hold up the test's requests to the process linked now.
            const std::optional<QByteArray> hello = ReadLine(socket, input, std::chrono::seconds(10));
            if (!hello || !hello->startsWith("hello\t")) {
                ::close(socket);
                continue;
            }
            // Held until every rule is registered, so that no request of the test reaches the new
            // process before its rules do.
            std::lock_guard<std::mutex> hold(m_mutex);
            // What the rules answered in the process linked so far stays theirs.
            for (auto& [key, rule] : m_rules) {
                // The socket is tested for each rule because a request that fails in this loop
                // unlinks the old process halfway through.
                if (!rule.remote || m_socket < 0) continue;
                if (const std::optional<Words> words = RequestLocked(0, "rule\t" + QByteArray::number(rule.remote))) {
                    rule.count += words->value(1).toInt();
                    for (int i = 2; i < words->size(); ++i) rule.texts << Decode(words->value(i));
                }
            }
            Unlink();
            m_socket = socket;
            // Bytes that came in behind the greeting belong to this connection and are kept.
            m_input = input;
            // "hello" and its tab are 6 characters, so "hello\t4321" gives 4321.
            m_process = hello->mid(6).toLong();
            // From here on, handles made under the earlier number fail the comparison in
            // RequestLocked and read as gone.
            ++m_generation;
            for (auto& [key, rule] : m_rules) Register(rule);
        }
    }

    // Guards the link, its buffer, its numbers and the rules. m_folder and m_listener are set
    // before the accepting thread starts.
    std::mutex m_mutex;
    std::string m_folder;
    int m_listener = -1;
    int m_socket = -1;
    QByteArray m_input;
    long m_process = 0;
    std::uint64_t m_generation = 0;
    std::map<std::uint64_t, RuleState> m_rules;
    std::uint64_t m_lastRule = 0;
};

}  // namespace

// The friend through which this file fills in a Widget's private generation and id.
struct Access {
    static Widget Make(std::uint64_t generation, const QByteArray& id) {
        Widget widget;
        widget.m_generation = generation;
        // An empty or unreadable id becomes 0, which makes a handle that refers to nothing.
        widget.m_id = id.toULongLong();
        return widget;
    }
    static std::vector<Widget> List(std::uint64_t generation, const QByteArray& ids) {
        std::vector<Widget> widgets;
        for (const QByteArray& id : ids.split(',')) {
            // "12,0,15" gives two handles. An empty answer still splits into one empty part, which
            // is skipped here.
            if (!id.isEmpty() && id != "0") widgets.push_back(Make(generation, id));
        }
        return widgets;
    }
    // A request of the link's current process that names no widget.
    static std::pair<std::uint64_t, std::optional<Words>> Plain(const QByteArray& line) {
        // The generation is read first and sent with the request. If another process links in
        // between, the request gets no answer, and ids of one process are not stored under the
        // number of another.
        const std::uint64_t generation = Link::Get().Generation();
        if (!generation) return {0, std::nullopt};
        return {generation, Link::Get().Request(generation, line)};
    }
};

bool Listen(const std::string& module, std::string* error) { return Link::Get().Listen(module, error); }
long LinkedProcess() { return Link::Get().Process(); }

// Every failure comes back as empty text, which the readers below turn into false, 0 or a null
// rectangle.
QString Widget::Get(const char* name, const QByteArray& argument) const {
    if (!m_id) return {};
    QByteArray line = "get\t" + QByteArray::number(m_id) + '\t' + name;
    // Only a null argument is left out; an empty one that is not null still goes out as an empty
    // word.
    if (!argument.isNull()) line += '\t' + argument;
    const std::optional<Words> words = Link::Get().Request(m_generation, line);
    return words ? Decode(words->value(1)) : QString();
}

// Costs one request; a living Qt object has a class name, so an empty one means the widget is
// gone.
bool Widget::exists() const { return !className().isEmpty(); }
QString Widget::className() const { return Get("class"); }
bool Widget::inherits(const char* name) const { return Get("inherits", name) == "1"; }
QString Widget::objectName() const { return Get("objectName"); }
bool Widget::isVisible() const { return Get("isVisible") == "1"; }
bool Widget::isEnabled() const { return Get("enabled") == "1"; }
bool Widget::isChecked() const { return Get("checked") == "1"; }
bool Widget::isCheckable() const { return Get("checkable") == "1"; }
bool Widget::hasFocus() const { return Get("hasFocus") == "1"; }
bool Widget::isActiveWindow() const { return Get("isActiveWindow") == "1"; }
bool Widget::isExposed() const { return Get("isExposed") == "1"; }
QString Widget::text() const { return Get("text"); }
QString Widget::windowTitle() const { return Get("windowTitle"); }
QString Widget::toolTip() const { return Get("toolTip"); }
QString Widget::currentText() const { return Get("currentText"); }
int Widget::value() const { return Get("value").toInt(); }
int Widget::minimum() const { return Get("minimum").toInt(); }
int Widget::maximum() const { return Get("maximum").toInt(); }
int Widget::currentIndex() const { return Get("currentIndex").toInt(); }
int Widget::count() const { return Get("count").toInt(); }
QString Widget::itemText(int index) const { return Get("itemText", QByteArray::number(index)); }
QString Widget::itemData(int index) const { return Get("itemData", QByteArray::number(index)); }
QRect Widget::tabRect(int index) const { return RectOf(Get("tabRect", QByteArray::number(index))); }
QString Widget::tabText(int index) const { return Get("tabText", QByteArray::number(index)); }
QRect Widget::geometry() const { return RectOf(Get("geometry")); }
QRect Widget::frameGeometry() const { return RectOf(Get("frameGeometry")); }
QRect Widget::rect() const { return RectOf(Get("rect")); }
QSize Widget::size() const { return rect().size(); }
QRect Widget::rectIn(const Widget& top) const {
    // Ids have meaning only within one process, so a `top` from another generation could name an
    // unrelated widget.
    if (top.m_generation != m_generation) return {};
    return RectOf(Get("rectIn", QByteArray::number(top.m_id)));
}
QRect Widget::globalRect() const { return RectOf(Get("globalRect")); }
std::uint64_t Widget::winId() const { return Get("winId").toULongLong(); }
Widget Widget::parentWidget() const { return Access::Make(m_generation, Get("parent").toUtf8()); }
Widget Widget::window() const { return Access::Make(m_generation, Get("window").toUtf8()); }
QString Widget::property(const char* name) const { return Get(name); }
bool Widget::setProperty(const char* name, const QString& value) const {
    if (!m_id) return false;
    return Link::Get()
        .Request(m_generation, "set\t" + QByteArray::number(m_id) + '\t' + name + '\t' + Encode(value))
        .has_value();
}

Widget Widget::findChild(const QString& name, const char* className) const {
    // Fetches the whole list and takes its front, so "first" depends on the order in which the
    // process answers. Note that the two functions take name and class in opposite order.
    const std::vector<Widget> found = findChildren(className, name);
    return found.empty() ? Widget() : found.front();
}
std::vector<Widget> Widget::findChildren(const char* className, const QString& name) const {
    if (!m_id) return {};
    const std::optional<Words> words = Link::Get().Request(
        m_generation, "children\t" + QByteArray::number(m_id) + '\t' + className + '\t' + Encode(name));
    return words ? Access::List(m_generation, words->value(1)) : std::vector<Widget>();
}
std::vector<Widget> Widget::buttons() const { return Access::List(m_generation, Get("buttons").toUtf8()); }

QImage Widget::grab() const {
    char pattern[] = "/tmp/halvo-grab-XXXXXX.png";
    // The 4 is the length of ".png", which mkstemps keeps behind the X's. The call reserves a
    // unique name; the picture is then written under it and read back.
    const int file = ::mkstemps(pattern, 4);
    if (file < 0) return {};
    ::close(file);
    QImage picture;
    if (saveGrab(pattern)) picture.load(QString::fromUtf8(pattern), "PNG");
    ::unlink(pattern);
    return picture;
}
bool Widget::saveGrab(const std::string& path) const {
    if (!m_id) return false;
    // Only the path is sent and nothing is written here, so an absolute path avoids depending on
    // the other process's working folder.
    return Link::Get()
        .Request(m_generation, "grab\t" + QByteArray::number(m_id) + '\t' + Encode(QString::fromStdString(path)))
        .has_value();
}

bool Widget::call(const char* method) const {
    if (!m_id) return false;
    return Link::Get().Request(m_generation, "call\t" + QByteArray::number(m_id) + '\t' + method).has_value();
}
bool Widget::call(const char* method, int argument) const {
    if (!m_id) return false;
    return Link::Get()
        .Request(m_generation, "call\t" + QByteArray::number(m_id) + '\t' + method + '\t' + QByteArray::number(argument))
        .has_value();
}

bool Widget::Mouse(const char* action, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, QPoint at) const {
    if (!m_id) return false;
    QByteArray line = "mouse\t" + QByteArray::number(m_id) + '\t' + action + '\t' + QByteArray::number(int(button)) +
                      '\t' + QByteArray::number(int(modifiers));
    // A null QPoint, which is also what (0, 0) is, adds no coordinates to the request.
    if (!at.isNull()) line += '\t' + QByteArray::number(at.x()) + '\t' + QByteArray::number(at.y());
    return Link::Get().Request(m_generation, line).has_value();
}
bool Widget::mouseClick(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) const { return Mouse("click", b, m, at); }
bool Widget::mousePress(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) const { return Mouse("press", b, m, at); }
bool Widget::mouseRelease(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) const { return Mouse("release", b, m, at); }
bool Widget::mouseDClick(Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint at) const { return Mouse("double", b, m, at); }
bool Widget::mouseMove(QPoint at) const { return Mouse("move", Qt::NoButton, {}, at); }
bool Widget::keyClick(int key, Qt::KeyboardModifiers modifiers) const {
    if (!m_id) return false;
    return Link::Get()
        .Request(m_generation, "key\t" + QByteArray::number(m_id) + '\t' + QByteArray::number(key) + '\t' +
                                   QByteArray::number(int(modifiers)))
        .has_value();
}
bool Widget::keyClicks(const QString& text) const {
    if (!m_id) return false;
    return Link::Get().Request(m_generation, "keys\t" + QByteArray::number(m_id) + '\t' + Encode(text)).has_value();
}
bool Widget::wheel(QPoint angleDelta) const {
    if (!m_id) return false;
    return Link::Get()
        .Request(m_generation, "wheel\t" + QByteArray::number(m_id) + '\t' + QByteArray::number(angleDelta.x()) + '\t' +
                                   QByteArray::number(angleDelta.y()))
        .has_value();
}
QStringList Widget::captionFaults() const {
    if (!m_id) return {};
    const std::optional<Words> words = Link::Get().Request(m_generation, "faults\t" + QByteArray::number(m_id));
    QStringList faults;
    // Word 0 is "ok" and the messages follow. An answer whose only further word is empty gives an
    // empty list.
    for (int i = 1; words && i < words->size(); ++i) {
        if (!words->value(i).isEmpty()) faults << Decode(words->value(i));
    }
    return faults;
}

std::vector<Widget> TopLevels() {
    const auto [generation, words] = Access::Plain("tops");
    return words ? Access::List(generation, words->value(1)) : std::vector<Widget>();
}
// For the requests answered by a single id; an id of 0 gives a handle that tests false.
static Widget One(const char* op) {
    const auto [generation, words] = Access::Plain(op);
    return words ? Access::Make(generation, words->value(1)) : Widget();
}
Widget ActiveModal() { return One("modal"); }
Widget ActiveWindow() { return One("active"); }
Widget FocusWidget() { return One("focus"); }
Widget ShownTop(const QString& name) {
    for (const Widget& top : TopLevels()) {
        // Both tests are requests of their own; visibility is asked only of windows whose name
        // matches.
        if (top.objectName() == name && top.isVisible()) return top;
    }
    return {};
}

int ShownCount(const QString& name) {
    const auto [generation, words] = Access::Plain("shows\t" + Encode(name));
    return words ? words->value(1).toInt() : 0;
}

AnswerRule AnswerRule::Answer(const QString& outlet, const QString& control) {
    return AnswerRule(Link::Get().AddRule(outlet, control));
}
AnswerRule AnswerRule::AnswerMessages(const QString& button) { return AnswerRule(Link::Get().AddRule({}, button)); }
// Clearing the source's id leaves one owner, so that the rule is dropped once, by the object that
// received it.
AnswerRule::AnswerRule(AnswerRule&& other) noexcept : m_id(other.m_id) { other.m_id = 0; }
AnswerRule::~AnswerRule() {
    if (m_id) Link::Get().DropRule(m_id);
}
// Asks the linked process anew at each call, so count() and texts() read one after the other may
// differ if an alert is answered in between.
int AnswerRule::count() const { return Link::Get().RuleReading(m_id).first; }
QStringList AnswerRule::texts() const { return Link::Get().RuleReading(m_id).second; }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        // Asks once more after the deadline, since the condition may have come true during the
        // last pause. `done` is therefore called at least once even with a time-out of 0.
        if (std::chrono::steady_clock::now() >= until) return done();
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending, so without this pause the loop
        // would spin and flood the link with the requests that `done` makes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace WindowProbe
