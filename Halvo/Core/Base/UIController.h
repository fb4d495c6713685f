// What the data source asks of its settings window.
//
// The source owns at most one window controller and calls it at fixed
// points of a scan (take the shield down, hide or suspend the progress
// window, ask the window to close). Without a window those calls must do
// nothing and answer 0 or NO, the way a message to no object does, so the
// source calls through CDataSource::UI(), which answers this class itself
// (every operation empty) when no controller exists. The window derives its
// controller from this class and overrides what it does.
//
// The window's library registers a maker under the controller's class name;
// the source asks makeUIController for one, and gets null when no maker is
// registered or the maker answers none (no display, no toolkit): the window
// class is missing, and the source goes on without a window.
//
// A maker may start the window's toolkit (its application object and the
// threads that come with it) for the first controller. The source makes a
// controller only when it is about to show something, so a headless session
// without its progress never starts the toolkit (the model:
// Halvo/Process/SourceProcess.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Value.h"

class IQZUIController {
public:
    // A modal session of the scan panel, or 0 for none.
    using ModalSession = std::intptr_t;

    virtual ~IQZUIController() = default;

    // ----- the settings window
    // Binds the window to the parameter dictionary (capability pool,
    // scanner); `normalRun` NO for a setup sequence.
    virtual void setupMainUIWithParam(const Kez::Platform::DictionaryRef& params, bool normalRun) {}
    virtual void showMainWindow() {}
    virtual void hideMainWindow() {}
    virtual bool isMainWindowVisible() { return false; }
    // Asks the window to close; `saveSettings` as the close request's object.
    virtual void closeRequest(bool saveSettings) {}
    // Withdraws every delayed call the window has scheduled (its own and
    // its windows'), before the source lets it go.
    virtual void cancelDelayedPerforms() {}
    // Whether one of the window's modal runs (a panel, sheet or alert
    // turning the loop inside one of its actions) is on the stack now.
    virtual bool inModalRun() const { return false; }
    // Ends the window's modal runs as cancelled and lets go of the source's
    // capability pool and scanner: the actions those runs return to change
    // nothing of a source that is going away. The controller is deleted
    // once the runs are off the stack.
    virtual void abandon() {}
    virtual void updateColorModeControls() {}
    // The prescanned page (null drops it) with {resolution, positioning}.
    virtual void setScanImage(const Kez::Platform::Value& image, const Kez::Platform::ArrayRef& params) {}

    // ----- progress window and shields
    virtual void setShield(bool on) {}
    virtual void showProgressWindow() {}
    virtual void hideProgressWindow() {}
    virtual void suspendProgressWindow() {}
    virtual void resumeProgressWindow() {}
    // YES when the user asked to abort.
    virtual bool idleProgress() { return false; }

    // ----- scan panel
    virtual void showScanPanel() {}
    virtual void hideScanPanel() {}
    virtual void updateScanPanel(std::uint32_t flags) {}
    // 2 stop pressed, 1 continue pressed, 0 neither.
    virtual int scanPanelStatus() { return 0; }
    virtual void clearScanPanelButtonStatus() {}
    virtual ModalSession beginScanPanelModalSession() { return 0; }
    virtual void endScanPanelModalSession(ModalSession session) {}
    virtual void idleScanPanel() {}
    virtual bool isScanPanelVisible() { return false; }
    virtual void setScanPanelWorksWhenModal(bool works) {}
    virtual void setScanPanelEnabled(bool enabled) {}
    virtual void setScanPanelOrigin() {}
    virtual double isScanPanelAlphaValue() { return 0.0; }

    // ----- alerts
    // 1 continue, 3 keep the sheet, -1001 aborted, other stop.
    virtual int runModalContinueModeAlert(bool doubleFeed, const std::string& message) { return 0; }
    virtual int runModalRollerExchangeAlert(const Kez::Platform::Value& value, bool isPad, bool isBOA) { return 0; }
};

// The class name the window's library registers its controller under.
inline constexpr const char* kUIControllerClassName = "ComOrvatElectronicsHalvoQZUIController";

using UIControllerMaker = std::unique_ptr<IQZUIController> (*)();
// Registers (or, with a null maker, removes) the maker of a window class.
void registerUIControllerMaker(const std::string& className, UIControllerMaker maker);
// A new controller of the class, or null when none can be made.
std::unique_ptr<IQZUIController> makeUIController(const std::string& className);
// Whether a maker is registered under the class name (the class exists);
// asks the maker for nothing, so nothing is started.
bool hasUIControllerMaker(const std::string& className);
