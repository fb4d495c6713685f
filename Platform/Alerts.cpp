#include "Platform/Alerts.h"

#include <atomic>

#include <dlfcn.h>

#include <cstdio>

#include "Platform/AlertEntry.h"
#include "Platform/RunLoop.h"

namespace Kez::Platform {
namespace {

struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<IAlertPresenter> presenter;
    std::map<std::string, std::shared_ptr<IAlertPresenter>> byName;
};

PresenterSlot& slot() {
    static PresenterSlot* s = new PresenterSlot;
    return *s;
}

int g_modalDepth = 0;
bool g_abortRequested = false;

KezAlertText TextOf(const std::string& text) { return KezAlertText{text.c_str(), text.size()}; }

// A presenter the host process exports (AlertEntry.h): the alert crosses as
// plain C records and the answer is checked before it is believed; an entry
// that fails, or answers a button the alert has not, answers kAborted. An
// alert of more buttons than the record carries goes to the process's
// presenter.
class ExportedAlertPresenter final : public IAlertPresenter {
public:
    explicit ExportedAlertPresenter(KezAlertPresenterEntry entry) : m_entry(entry) {}

    AlertAnswer present(const Alert& alert) override {
        static const std::string kOK = "OK";
        if (alert.buttons.size() > KEZ_ALERT_BUTTONS_MAX) return alertPresenter()->present(alert);
        KezAlertRecord record{};
        record.size = sizeof record;
        record.style = static_cast<int32_t>(alert.style);
        record.presentation = alert.presentation == Alert::Presentation::Modal ? 0 : 1;
        record.message = TextOf(alert.message);
        record.informative = TextOf(alert.informative);
        record.buttonCount = alert.buttons.empty() ? 1 : static_cast<uint32_t>(alert.buttons.size());
        for (uint32_t i = 0; i < record.buttonCount; ++i)
            record.buttons[i] = TextOf(alert.buttons.empty() ? kOK : alert.buttons[i]);
        record.returnButton = static_cast<uint32_t>(AlertAnswer::returnKey(alert).button - AlertAnswer::kFirstButton);
        record.showsSuppression = alert.showsSuppression ? 1 : 0;
        record.suppressionText = TextOf(alert.suppressionText);

        KezAlertReply reply{};
        reply.size = sizeof reply;
        if (m_entry(&record, &reply) == 0 && reply.size == sizeof reply) {
            if (reply.aborted) return AlertAnswer{AlertAnswer::kAborted, false};
            if (reply.button < record.buttonCount)
                return AlertAnswer{AlertAnswer::kFirstButton + static_cast<int>(reply.button), reply.suppressed != 0};
        }
        // No answer the alert can take: as if the user had closed it
        // unanswered, never as its default button (which may start the
        // same alert again).
        std::fprintf(stderr, "[alert] %s: the host's presenter gave no answer (aborted)\n", alert.message.c_str());
        return AlertAnswer{AlertAnswer::kAborted, false};
    }

private:
    KezAlertPresenterEntry m_entry;
};

std::atomic<ExportedPresenterFinder> g_exportedFinder{nullptr};

// The host process's exported entry for `name`, or null: only a name that
// can end a C identifier, of at most KEZ_ALERT_NAME_MAX characters, is
// looked up.
KezAlertPresenterEntry ExportedEntry(const std::string& name) {
    if (name.empty() || name.size() > KEZ_ALERT_NAME_MAX) return nullptr;
    for (const char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return nullptr;
    return reinterpret_cast<KezAlertPresenterEntry>(::dlsym(RTLD_DEFAULT, (KEZ_ALERT_ENTRY_PREFIX + name).c_str()));
}

}  // namespace

// Another event loop waiting on the main loop's descriptor hears of the
// modal-panel work while a modal run is up, and of the default work after.
ModalScope::ModalScope() {
    ++g_modalDepth;
    g_abortRequested = false;
    RunLoop::main().setDescriptorMode(RunLoopMode::ModalPanel);
}

ModalScope::~ModalScope() {
    if (--g_modalDepth == 0) RunLoop::main().setDescriptorMode(RunLoopMode::Default);
}

bool modalAbortRequested() { return g_abortRequested; }

std::shared_ptr<IAlertPresenter> alertPresenter() {
    std::lock_guard<std::mutex> lock(slot().mutex);
    if (!slot().presenter) slot().presenter = std::make_shared<HeadlessAlertPresenter>();
    return slot().presenter;
}

void setAlertPresenter(std::shared_ptr<IAlertPresenter> presenter) {
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().presenter = std::move(presenter);
}

void registerAlertPresenter(const std::string& name, std::shared_ptr<IAlertPresenter> presenter) {
    std::lock_guard<std::mutex> lock(slot().mutex);
    if (presenter) {
        slot().byName[name] = std::move(presenter);
    } else {
        slot().byName.erase(name);
    }
}

std::shared_ptr<IAlertPresenter> registeredAlertPresenter(const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        const auto it = slot().byName.find(name);
        if (it != slot().byName.end()) return it->second;
    }
    if (const ExportedPresenterFinder finder = g_exportedFinder.load()) return finder(name);
    const KezAlertPresenterEntry entry = ExportedEntry(name);
    return entry ? std::make_shared<ExportedAlertPresenter>(entry) : nullptr;
}

void setExportedPresenterFinder(ExportedPresenterFinder finder) { g_exportedFinder = finder; }

bool isModalRunning() { return g_modalDepth > 0; }

int modalDepth() { return g_modalDepth; }

void abortModal() {
    if (g_modalDepth == 0) return;
    g_abortRequested = true;
    RunLoop::current().stop();
}

AlertAnswer AlertAnswer::returnKey(const Alert& alert) {
    const std::size_t count = alert.buttons.empty() ? 1 : alert.buttons.size();
    const int index = alert.returnButton >= 0 && static_cast<std::size_t>(alert.returnButton) < count ? alert.returnButton : 0;
    return AlertAnswer{kFirstButton + index, false};
}

AlertAnswer HeadlessAlertPresenter::present(const Alert& alert) {
    const char* form = alert.presentation == Alert::Presentation::Modal ? "alert" : "notification";
    const AlertAnswer answer = AlertAnswer::returnKey(alert);
    const std::size_t index = static_cast<std::size_t>(answer.button - AlertAnswer::kFirstButton);
    // The message and its informative text as one reads them: a sentence
    // after a sentence, a colon only after a title without its stop.
    std::string text = alert.message;
    if (!alert.informative.empty()) {
        const char last = text.empty() ? '.' : text.back();
        text += (last == '.' || last == '!' || last == '?' || last == ':' ? " " : ": ") + alert.informative;
    }
    std::fprintf(stderr, "[%s] %s (answered \"%s\")\n", form, text.c_str(),
                 alert.buttons.empty() ? "OK" : alert.buttons[index].c_str());
    return answer;
}

void ScriptedAlertPresenter::queue(AlertAnswer answer, Clock::Duration wait) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(Scripted{answer, wait});
}

void ScriptedAlertPresenter::queueReturnKey(Clock::Duration wait) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(Scripted{AlertAnswer{}, wait, true});
}

std::vector<Alert> ScriptedAlertPresenter::shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

AlertAnswer ScriptedAlertPresenter::present(const Alert& alert) {
    Scripted next{AlertAnswer::returnKey(alert)};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back(alert);
        if (!m_answers.empty()) {
            next = m_answers.front();
            m_answers.pop_front();
        }
    }
    if (next.wait > Clock::Duration::zero() && alert.presentation == Alert::Presentation::Modal) {
        ModalScope modal;
        RunLoop::current().runFor(next.wait, RunLoopMode::ModalPanel);
        if (g_abortRequested) return AlertAnswer{AlertAnswer::kAborted, false};
    }
    return next.returnKey ? AlertAnswer::returnKey(alert) : next.answer;
}

}  // namespace Kez::Platform
