// What the data source asks of its settings window.
//
// The source owns at most one window controller and calls it at fixed
// points of a scan (take the shield down, hide or suspend the progress
// window, ask the window to close). Without a window those calls must do
// nothing and answer 0 or NO, the way a message to no object does, so the
// source calls through CDataSource::UI(), which answers this class itself
// (every operation empty) when no controller exists. The window derives its
// controller from this class and overrides what it does.
#pragma once

class IQZUIController {
public:
    virtual ~IQZUIController() = default;

    virtual void setShield(bool on) {}
    virtual void hideProgressWindow() {}
    virtual void suspendProgressWindow() {}
    virtual void hideScanPanel() {}
    // Asks the window to close; `saveSettings` as the close request's object.
    virtual void closeRequest(bool saveSettings) {}
};
