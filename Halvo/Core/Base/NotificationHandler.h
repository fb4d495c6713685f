// The routing object between the settings window's notifications and the
// data source.
//
// The window drives the source by posting named notifications on the
// default centre; this object observes the names it was given and calls, for
// each, a member operation of the source with the notification's object.
// When the notification's userInfo holds a "Result" dictionary, the
// operation's TWAIN return code is stored there under "Code" (an unsigned
// short), which is how a poster that needs the answer gets it. Names it does
// not hold are ignored. It runs on the thread that runs the source
// (Halvo/Process/SourceProcess.h).
#pragma once

#include <map>
#include <string>

#include "Halvo/Core/Base/Twain.h"
#include "Platform/Notifications.h"

class CDataSource;

// A source operation that answers a notification: (object) -> return code.
using NotificationMember = TW_UINT16 (CDataSource::*)(const Kez::Platform::Value& object);

class ComOrvatElectronicsHalvoDataSourceNotificationHandler {
public:
    // initWithDataSource: keeps the source, no names yet.
    explicit ComOrvatElectronicsHalvoDataSourceNotificationHandler(CDataSource* dataSource);
    // As removeNotificationHandlers.
    ~ComOrvatElectronicsHalvoDataSourceNotificationHandler();
    ComOrvatElectronicsHalvoDataSourceNotificationHandler(const ComOrvatElectronicsHalvoDataSourceNotificationHandler&) =
        delete;
    ComOrvatElectronicsHalvoDataSourceNotificationHandler& operator=(
        const ComOrvatElectronicsHalvoDataSourceNotificationHandler&) = delete;

    // Routes `name` (from any object) to `member`. A name given again gets
    // the new member; it is still observed once.
    void addNotificationHandler(NotificationMember member, const std::string& name);
    void handleNotification(const Kez::Platform::Notification& notification);
    // Stops observing and forgets every name.
    void removeNotificationHandlers();

    bool handles(const std::string& name) const { return mHandlers.count(name) != 0; }

private:
    CDataSource* mDataSource;
    std::map<std::string, NotificationMember> mHandlers;
};
