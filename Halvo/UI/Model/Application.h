// The application object of the window model: modal runs of a window,
// step-wise modal sessions, sheets, and the queue of user events.
//
// A modal run (runModalForWindow) makes its window the modal window and
// turns the main run loop in the modal-panel mode, taking and dispatching
// one event at a time, until stopModal / stopModalWithCode ends it with a
// code or abortModal ends it with kRunAborted. A modal session
// (beginModalSession) makes its window the modal window too, but nothing
// turns by itself: whoever began it advances it (runModalSession handles
// at most one event and answers kRunContinues while the session goes on),
// and ends it with endModalSession. Runs and sessions nest; the modal
// window is the innermost one's. While one is up, the platform's modal
// scope is open (Kez::Platform::isModalRunning answers true) and the
// platform's abortModal ends the innermost one with kRunAborted.
//
// Events are what the toolkit layer (or a test) posts: the window they are
// for and what dispatching them does. nextEvent waits for one at most a
// given time, turning the main run loop in the given mode meanwhile; with
// the model's virtual clock the wait passes at once.
//
// Scripted answers, for tests and headless hosts: a modal run with an
// answer queued turns the loop in the modal-panel mode for the answer's
// wait (so timers may stop or abort it) and then ends with the answer's
// code. A run with nothing queued and nothing posted ends when something
// stops it; headless, a run that nothing can stop would never end, so it
// ends with kRunAborted once the loop has nothing scheduled and no event
// is queued.
//
// Main thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Halvo/UI/Model/Window.h"
#include "Platform/Alerts.h"
#include "Platform/Clock.h"
#include "Platform/RunLoop.h"

namespace HalvoUI {

inline constexpr int kRunStopped = -1000;
inline constexpr int kRunAborted = Kez::Platform::AlertAnswer::kAborted;  // -1001
inline constexpr int kRunContinues = -1002;

struct Event {
    std::weak_ptr<FWindow> window;  // the window the event is for (none: the application)
    std::function<void()> action;   // what dispatching it does
};

class ModalSession;
using ModalSessionRef = std::shared_ptr<ModalSession>;

struct SheetEnd {
    std::function<void(int returnCode)> handler;
};

class Application {
public:
    static Application& shared();
    // No runs, sessions, sheets, events or scripted answers.
    void reset();

    // The window of the innermost modal run or session, or null.
    std::shared_ptr<FWindow> modalWindow() const;

    int runModalForWindow(const std::shared_ptr<FWindow>& window);
    void stopModal() { stopModalWithCode(kRunStopped); }
    // Ends the innermost run or session with `code`.
    void stopModalWithCode(int code);
    void abortModal();
    // Ends every modal run and session as aborted, the innermost first
    // (an alert of the platform's included): each returns kRunAborted as
    // the stack unwinds.
    void abortAllRuns();

    ModalSessionRef beginModalSession(const std::shared_ptr<FWindow>& window);
    // One step of the session: at most one event; kRunContinues while it goes on.
    int runModalSession(const ModalSessionRef& session);
    void endModalSession(const ModalSessionRef& session);
    bool isSessionActive(const ModalSessionRef& session) const;
    // How many modal sessions are up (they count as modal runs, but none
    // of them is on the stack).
    int openSessions() const;

    // A sheet: `sheet` shown over `parent`, attached to the top of its
    // contents and centred across it, until endSheet, which orders nothing
    // out and calls the end handler with the code.
    void beginSheet(const std::shared_ptr<FWindow>& sheet, const std::shared_ptr<FWindow>& parent,
                    std::function<void(int)> didEnd);
    void endSheet(const std::shared_ptr<FWindow>& sheet, int returnCode);
    std::shared_ptr<FWindow> attachedSheet(const std::shared_ptr<FWindow>& parent) const;

    void postEvent(Event event);
    std::size_t pendingEvents() const { return m_events.size(); }
    // The next event, waiting at most `timeout` with the main loop turning
    // in `mode`; nothing when none came.
    std::optional<Event> nextEvent(Kez::Platform::Clock::Duration timeout, Kez::Platform::RunLoopMode mode);
    void sendEvent(const Event& event);
    // Events dispatched so far.
    std::size_t eventsSent() const { return m_sent; }

    void queueModalAnswer(int code, Kez::Platform::Clock::Duration wait = {});

private:
    friend class ModalSession;
    struct Run;
    Run* innermost() const;
    void push(const std::shared_ptr<Run>& run);
    void pop(const std::shared_ptr<Run>& run);

    std::vector<std::shared_ptr<Run>> m_runs;
    std::deque<Event> m_events;
    struct Scripted {
        int code;
        Kez::Platform::Clock::Duration wait;
    };
    std::deque<Scripted> m_answers;
    struct Sheet {
        std::weak_ptr<FWindow> sheet;
        std::weak_ptr<FWindow> parent;
        std::function<void(int)> didEnd;
    };
    std::vector<Sheet> m_sheets;
    std::size_t m_sent = 0;
    bool m_waiting = false;
};

}  // namespace HalvoUI
