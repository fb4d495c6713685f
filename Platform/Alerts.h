// Alerts: how the data source asks the user something.
//
// An Alert has a style, a message, an informative text, one to three
// buttons (the one Return presses is the default one: the first, unless
// the alert names another) and optionally a suppression check box; it is shown either as a modal alert or, for a host without a
// user interface of its own, as a user notification. The presenter answers
// the button chosen (kFirstButton ...) and whether the check box was ticked,
// or kAborted when the modal run was aborted (abortModal, from a timer
// running in the modal-panel mode while the alert is up).
//
// The process's presenter is made on first use: the headless one, which
// writes the alert to the standard error stream and answers its default
// button, until the window brings a real one. Tests install a
// ScriptedAlertPresenter.
//
// Besides it, a host may register presenters of its own by name (the way
// it would register an alert class at run time); the source looks one up
// by its name and falls back to the process's presenter when it is not
// there. A host that loads the source as a module cannot reach the
// module's registry: it exports a C entry for the name (AlertEntry.h),
// which the lookup finds when the registry has no entry.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Clock.h"

namespace Kez::Platform {

struct Alert {
    enum class Style { Warning = 0, Informational = 1, Critical = 2 };
    enum class Presentation { Modal, UserNotification };

    Style style = Style::Warning;
    Presentation presentation = Presentation::Modal;
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;  // empty: one "OK" button
    int returnButton = 0;              // the index of the button Return presses
    int cancelButton = -1;             // the index of the button Escape and the close box press; -1: the last
    bool showsSuppression = false;
    std::string suppressionText;
};

struct AlertAnswer {
    static constexpr int kFirstButton = 1000;
    static constexpr int kSecondButton = 1001;
    static constexpr int kThirdButton = 1002;
    static constexpr int kAborted = -1001;

    // The answer the Return key gives for `alert`.
    static AlertAnswer returnKey(const Alert& alert);

    int button = kFirstButton;
    bool suppressed = false;
};

class IAlertPresenter {
public:
    virtual ~IAlertPresenter() = default;
    virtual AlertAnswer present(const Alert& alert) = 0;
    // Whether someone sees the alert and chooses its answer; a presenter
    // that answers on its own, unseen, says no.
    virtual bool canAnswer() const { return true; }
};

// The process's presenter; null restores the headless one.
std::shared_ptr<IAlertPresenter> alertPresenter();
void setAlertPresenter(std::shared_ptr<IAlertPresenter> presenter);

// The presenters registered by name: registering null removes the name;
// the lookup answers the host process's exported presenter of that name
// (AlertEntry.h) when none is registered, and null when neither is there.
void registerAlertPresenter(const std::string& name, std::shared_ptr<IAlertPresenter> presenter);
std::shared_ptr<IAlertPresenter> registeredAlertPresenter(const std::string& name);
// Where a name no presenter was registered under is looked up: the host
// process's exported entries (AlertEntry.h) by default. A program whose
// host is another process (the data source's own process) sets a finder
// that asks that process; null restores the default.
using ExportedPresenterFinder = std::shared_ptr<IAlertPresenter> (*)(const std::string& name);
void setExportedPresenterFinder(ExportedPresenterFinder finder);

// The modal state that panel keys and timers look at: whether a modal
// alert is up, and a way to end it with kAborted. Main thread only.
bool isModalRunning();
// How many modal runs and sessions are up (ModalScope).
int modalDepth();
void abortModal();
// Whether abortModal reached the innermost modal run since it opened.
bool modalAbortRequested();

// Marks a modal run as up for its lifetime (alerts, the window's modal
// windows and sessions); opening one clears an earlier abort request.
class ModalScope {
public:
    ModalScope();
    ~ModalScope();
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;
};

class HeadlessAlertPresenter final : public IAlertPresenter {
public:
    AlertAnswer present(const Alert& alert) override;
    bool canAnswer() const override { return false; }
};

// Answers from a queue, recording every alert it is given; with the queue
// empty, or for a queued Return key, it answers the alert's default button. An answer with a wait runs the
// current run loop in the modal-panel mode for that long first (as a user
// would take time to decide), so modal timers fire and may abort it.
class ScriptedAlertPresenter final : public IAlertPresenter {
public:
    struct Scripted {
        AlertAnswer answer;
        Clock::Duration wait{};
        bool returnKey = false;
    };

    void queue(AlertAnswer answer, Clock::Duration wait = {});
    // The user presses Return, whichever button that is.
    void queueReturnKey(Clock::Duration wait = {});
    std::vector<Alert> shown() const;
    AlertAnswer present(const Alert& alert) override;

private:
    mutable std::mutex m_mutex;
    std::deque<Scripted> m_answers;
    std::vector<Alert> m_shown;
};

}  // namespace Kez::Platform
