#include "Platform/Alerts.h"

#include <algorithm>
#include <cstdio>

#include "Platform/RunLoop.h"

namespace Kez::Platform {
namespace {

struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<IAlertPresenter> presenter;
};

PresenterSlot& slot() {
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

bool isModalRunning() { return g_modalDepth > 0; }

void abortModal() {
    if (g_modalDepth == 0) return;
    g_abortRequested = true;
    RunLoop::current().stop();
}

namespace {

// What Return answers: the alert's return button, else the first.
AlertAnswer DefaultAnswer(const Alert& alert) {
    const std::size_t n = std::max<std::size_t>(alert.buttons.size(), 1);
    const std::size_t button = alert.returnButton < n ? alert.returnButton : 0;
    return AlertAnswer{AlertAnswer::kFirstButton + static_cast<int>(button), false};
}

}  // namespace

AlertAnswer HeadlessAlertPresenter::present(const Alert& alert) {
    const char* form = alert.presentation == Alert::Presentation::Modal ? "alert" : "notification";
    const AlertAnswer answer = DefaultAnswer(alert);
    const std::size_t button = static_cast<std::size_t>(answer.button - AlertAnswer::kFirstButton);
    std::fprintf(stderr, "[%s] %s: %s (answered \"%s\")\n", form, alert.message.c_str(), alert.informative.c_str(),
                 alert.buttons.empty() ? "OK" : alert.buttons[button].c_str());
    return answer;
}

void ScriptedAlertPresenter::queue(AlertAnswer answer, Clock::Duration wait) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.push_back(Scripted{answer, wait});
}

std::vector<Alert> ScriptedAlertPresenter::shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shown;
}

AlertAnswer ScriptedAlertPresenter::present(const Alert& alert) {
    Scripted next{DefaultAnswer(alert), {}};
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
    return next.answer;
}

}  // namespace Kez::Platform
