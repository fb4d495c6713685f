/*
 * Holds the process's current alert presenter and a table of named ones, tracks nested modal runs,
 * and implements two presenters that answer without a user. The headless one answers at once as
 * the return key would; the scripted one takes queued answers and can first spend time in a modal
 * run. ModalScope, abortModal and the scripted presenter work together through the depth and abort
 * flag. Registering a presenter by name does not make it current.
 */
#include "Platform/Alerts.h"

#include <cstdio>

#include "Platform/RunLoop.h"

namespace Kez::Platform {
namespace {

struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<IAlertPresenter> presenter;
    std::map<std::string, std::shared_ptr<IAlertPresenter>> byName;
};

PresenterSlot& slot() {
    // Allocated once and never deleted, so calls made while other static objects are being
    // destroyed still find it.
    static PresenterSlot* s = new PresenterSlot;
    return *s;
}

int g_modalDepth = 0;
bool g_abortRequested = false;

}  // namespace

// Another event loop waiting on the main loop's descriptor hears of the
// modal-panel work while a modal run is up, and of the default work after.
ModalScope::ModalScope() {
    ++g_modalDepth;
    // An abort left over from an earlier run must not end this one.
    g_abortRequested = false;
    RunLoop::main().setDescriptorMode(RunLoopMode::ModalPanel);
}

ModalScope::~ModalScope() {
    // Only the outermost scope restores the default mode; going from depth 2 to 1 keeps the modal
    // one.
    if (--g_modalDepth == 0) RunLoop::main().setDescriptorMode(RunLoopMode::Default);
}

// Stays true after the aborted run has ended, until the next ModalScope clears it.
bool modalAbortRequested() { return g_abortRequested; }

std::shared_ptr<IAlertPresenter> alertPresenter() {
    std::lock_guard<std::mutex> lock(slot().mutex);
    if (!slot().presenter) slot().presenter = std::make_shared<HeadlessAlertPresenter>();
    return slot().presenter;
}

// Setting null makes the next alertPresenter call create a new headless presenter.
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
    std::lock_guard<std::mutex> lock(slot().mutex);
    const auto it = slot().byName.find(name);
    return it != slot().byName.end() ? it->second : nullptr;
}

bool isModalRunning() { return g_modalDepth > 0; }

void abortModal() {
    // Outside a modal run this does nothing, so an ordinary run of the loop is not stopped.
    if (g_modalDepth == 0) return;
    g_abortRequested = true;
    RunLoop::current().stop();
}

AlertAnswer AlertAnswer::returnKey(const Alert& alert) {
    // No buttons count as one, the implied OK. With three buttons, a returnButton of 2 gives
    // kFirstButton + 2, while -1 or 3 falls back to the first.
    const std::size_t count = alert.buttons.empty() ? 1 : alert.buttons.size();
    const int index = alert.returnButton >= 0 && static_cast<std::size_t>(alert.returnButton) < count ? alert.returnButton : 0;
    return AlertAnswer{kFirstButton + index, false};
}

AlertAnswer HeadlessAlertPresenter::present(const Alert& alert) {
    const char* form = alert.presentation == Alert::Presentation::Modal ? "alert" : "notification";
    const AlertAnswer answer = AlertAnswer::returnKey(alert);
    const std::size_t index = static_cast<std::size_t>(answer.button - AlertAnswer::kFirstButton);
    std::fprintf(stderr, "[%s] %s: %s (answered \"%s\")\n", form, alert.message.c_str(), alert.informative.c_str(),
                 alert.buttons.empty() ? "OK" : alert.buttons[index].c_str());
    return answer;
}

void ScriptedAlertPresenter::queue(AlertAnswer answer, Clock::Duration wait) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(Scripted{answer, wait});
}

void ScriptedAlertPresenter::queueReturnKey(Clock::Duration wait) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The alert's buttons are not known yet, so the entry is only marked and present() works out
    // the answer.
    m_answers.push_back(Scripted{AlertAnswer{}, wait, true});
}

std::vector<Alert> ScriptedAlertPresenter::shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

AlertAnswer ScriptedAlertPresenter::present(const Alert& alert) {
    Scripted next{AlertAnswer::returnKey(alert)};
    {
        // The lock covers just the bookkeeping; holding it through the wait would block queue()
        // and shown() during the modal run.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back(alert);
        if (!m_answers.empty()) {
            next = m_answers.front();
            m_answers.pop_front();
        }
    }
    // A notification ignores the wait and is answered at once.
    if (next.wait > Clock::Duration::zero() && alert.presentation == Alert::Presentation::Modal) {
        ModalScope modal;
        RunLoop::current().runFor(next.wait, RunLoopMode::ModalPanel);
        // An abort replaces the scripted answer, which has already left the queue.
        if (g_abortRequested) return AlertAnswer{AlertAnswer::kAborted, false};
    }
    return next.returnKey ? AlertAnswer::returnKey(alert) : next.answer;
}

}  // namespace Kez::Platform
