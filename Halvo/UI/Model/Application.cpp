/*
 * Keeps a stack of modal runs, a queue of events and a list of sheets. A blocking run loops until
 * its code changes, while a session is advanced by its caller one step at a time; both take events
 * through nextEvent and hand them to sendEvent. Stopping acts on the innermost run by setting its
 * code. Each run holds a platform modal scope from push to pop, so the two must stay paired.
 * Sheets open no scope and end through a callback.
 */
#include "Halvo/UI/Model/Application.h"

#include <algorithm>
#include <cmath>

#include "Halvo/UI/Model/PlatformNames.h"

namespace HalvoUI {

struct Application::Run {
    std::weak_ptr<FWindow> window;
    std::optional<Kez::Platform::ModalScope> scope;  // open while the run is on the stack
    // Any value other than kRunContinues ends a blocking run at its next check.
    int code = kRunContinues;
    bool session = false;  // a modal session's: up, but not on the stack
};

// Whether a session is active depends on its run still being in m_runs, not on anything kept here.
class ModalSession {
public:
    std::shared_ptr<Application::Run> run;
};

Application& Application::shared() {
    // Allocated once and not deleted, so it can still be used while static objects are destroyed
    // at exit.
    static Application* application = new Application;
    return *application;
}

void Application::reset() {
    // Scopes are closed explicitly because a session handle or a blocking call may still hold the
    // run, and clearing the stack would then leave its scope open.
    for (const auto& run : m_runs) run->scope.reset();
    m_runs.clear();
    m_events.clear();
    m_answers.clear();
    m_sheets.clear();
    m_sent = 0;
}

Application::Run* Application::innermost() const { return m_runs.empty() ? nullptr : m_runs.back().get(); }

std::shared_ptr<FWindow> Application::modalWindow() const {
    // A run does not keep its window alive; one whose window is gone is passed over for the next
    // one out.
    for (auto it = m_runs.rbegin(); it != m_runs.rend(); ++it) {
        if (std::shared_ptr<FWindow> window = (*it)->window.lock()) return window;
    }
    return nullptr;
}

void Application::push(const std::shared_ptr<Run>& run) {
    run->scope.emplace();
    m_runs.push_back(run);
}

// Removes the run by identity, wherever it stands, since runs need not end in the order they
// began. A second pop finds nothing and does no harm.
void Application::pop(const std::shared_ptr<Run>& run) {
    auto it = std::find(m_runs.begin(), m_runs.end(), run);
    if (it == m_runs.end()) return;
    m_runs.erase(it);
    run->scope.reset();
}

void Application::stopModalWithCode(int code) {
    if (Run* run = innermost()) {
        run->code = code;
        // Cuts short a wait in nextEvent, so that the run sees its new code without sitting out
        // the slice.
        RunLoop::main().stop();
    }
}

void Application::abortModal() { Kez::Platform::abortModal(); }

void Application::abortAllRuns() {
    // The code ends every run, outer ones included; the platform request below is what makes a
    // blocking run that sees it also hide its window.
    for (const auto& run : m_runs) run->code = kRunAborted;
    Kez::Platform::abortModal();
    RunLoop::main().stop();
}

int Application::runModalForWindow(const std::shared_ptr<FWindow>& window) {
    if (!window) return kRunAborted;
    auto run = std::make_shared<Run>();
    run->window = window;
    push(run);
    window->makeKeyAndOrderFront();
    RunLoop& loop = RunLoop::main();

    bool aborted = false;  // by the platform's abortModal (a panel key, a closing source)
    if (!m_answers.empty()) {
        // Each run takes one scripted answer, in the order queued, and then dispatches no queued
        // events itself.
        const Scripted answer = m_answers.front();
        m_answers.pop_front();
        if (answer.wait > Clock::Duration::zero()) loop.runFor(answer.wait, RunLoopMode::ModalPanel);
        if (Kez::Platform::modalAbortRequested()) {
            run->code = kRunAborted;
            aborted = true;
        }
        // A code set during the wait, by a stop or an abort, wins over the scripted one.
        if (run->code == kRunContinues) run->code = answer.code;
    } else {
        // Waiting in short slices lets the loop notice an abort request even when no event
        // arrives.
        const Clock::Duration slice = Clock::seconds(0.1);
        while (run->code == kRunContinues) {
            if (std::optional<Event> event = nextEvent(slice, RunLoopMode::ModalPanel)) sendEvent(*event);
            // Checked after the event, so an abort overrides a code the event's action has just
            // set.
            if (Kez::Platform::modalAbortRequested()) {
                run->code = kRunAborted;
                aborted = true;
            }
            // Nothing left that could end the run: headless, it would wait forever.
            if (run->code == kRunContinues && m_events.empty() && Clock::shared()->isVirtual() &&
                !loop.hasScheduled(RunLoopMode::ModalPanel)) {
                // `aborted` stays false here, so the window is not ordered out.
                run->code = kRunAborted;
            }
        }
    }
    // An aborted run takes its window away, as the window's own buttons do.
    if (aborted) window->orderOut();
    pop(run);
    return run->code;
}

// Returns at once; the caller must keep calling runModalSession and finish with endModalSession,
// as a changed code alone does not take the run off the stack.
ModalSessionRef Application::beginModalSession(const std::shared_ptr<FWindow>& window) {
    if (!window) return nullptr;
    auto session = std::make_shared<ModalSession>();
    session->run = std::make_shared<Run>();
    session->run->window = window;
    session->run->session = true;
    push(session->run);
    window->makeKeyAndOrderFront();
    return session;
}

int Application::openSessions() const {
    return static_cast<int>(std::count_if(m_runs.begin(), m_runs.end(), [](const auto& run) { return run->session; }));
}

bool Application::isSessionActive(const ModalSessionRef& session) const {
    return session && std::find(m_runs.begin(), m_runs.end(), session->run) != m_runs.end();
}

int Application::runModalSession(const ModalSessionRef& session) {
    if (!isSessionActive(session)) return kRunAborted;
    if (std::optional<Event> event = nextEvent(Clock::Duration::zero(), RunLoopMode::ModalPanel)) sendEvent(*event);
    // With another run above it the session leaves the request alone, so an abort meant for the
    // inner run does not end this one.
    if (Kez::Platform::modalAbortRequested() && innermost() == session->run.get()) session->run->code = kRunAborted;
    return session->run->code;
}

void Application::endModalSession(const ModalSessionRef& session) {
    if (session) pop(session->run);
}

void Application::beginSheet(const std::shared_ptr<FWindow>& sheet, const std::shared_ptr<FWindow>& parent,
                             std::function<void(int)> didEnd) {
    if (!sheet) return;
    m_sheets.push_back(Sheet{sheet, parent, std::move(didEnd)});
    if (parent) {
        // Attached to the parent's top, below its title bar, and centred
        // across it.
        const Rect over = parent->contentRect();
        const Rect f = sheet->frame();
        // Content from x 100, 800 wide, with its top at 600, puts a 300 by 200 sheet at x 350, y
        // 400.
        sheet->setFrame({std::floor(over.x + (over.width - f.width) / 2), over.maxY() - f.height, f.width, f.height});
    }
    sheet->orderFront();
}

void Application::endSheet(const std::shared_ptr<FWindow>& sheet, int returnCode) {
    for (auto it = m_sheets.begin(); it != m_sheets.end(); ++it) {
        if (it->sheet.lock() == sheet) {
            // The callback is moved out and the entry erased before the call, because it may begin
            // or end another sheet and so invalidate the iterator.
            std::function<void(int)> didEnd = std::move(it->didEnd);
            m_sheets.erase(it);
            if (didEnd) didEnd(returnCode);
            return;
        }
    }
}

std::shared_ptr<FWindow> Application::attachedSheet(const std::shared_ptr<FWindow>& parent) const {
    for (const Sheet& sheet : m_sheets) {
        if (sheet.parent.lock() == parent) return sheet.sheet.lock();
    }
    return nullptr;
}

void Application::postEvent(Event event) {
    m_events.push_back(std::move(event));
    // Wakes nextEvent only while it waits; otherwise the event just stays queued for the next
    // call.
    if (m_waiting) RunLoop::main().stop();
}

std::optional<Event> Application::nextEvent(Clock::Duration timeout, RunLoopMode mode) {
    RunLoop& loop = RunLoop::main();
    // Events already queued are returned without running the loop. A zero timeout runs only what
    // is due.
    if (m_events.empty()) {
        if (timeout > Clock::Duration::zero()) {
            m_waiting = true;
            loop.runFor(timeout, mode);
            m_waiting = false;
        } else {
            loop.runDue(mode);
        }
    }
    // The wait may have ended by timeout or by a stop, with no event to return.
    if (m_events.empty()) return std::nullopt;
    Event event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

void Application::sendEvent(const Event& event) {
    ++m_sent;
    if (event.action) event.action();
}

// Only runModalForWindow takes these answers; sessions leave them queued.
void Application::queueModalAnswer(int code, Clock::Duration wait) { m_answers.push_back(Scripted{code, wait}); }

}  // namespace HalvoUI
