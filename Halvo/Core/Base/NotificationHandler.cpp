/*
 * Keeps a map from notification names to source operations and calls the mapped one when the
 * default centre delivers a name. The centre's callback captures this object, so the destructor
 * withdraws it before the map goes away.
 */
#include "Halvo/Core/Base/NotificationHandler.h"

#include "Halvo/Core/Base/DataSource.h"

using namespace Kez::Platform;

ComOrvatElectronicsHalvoDataSourceNotificationHandler::ComOrvatElectronicsHalvoDataSourceNotificationHandler(
    CDataSource* dataSource)
    : mDataSource(dataSource) {}

ComOrvatElectronicsHalvoDataSourceNotificationHandler::~ComOrvatElectronicsHalvoDataSourceNotificationHandler() {
    removeNotificationHandlers();
}

void ComOrvatElectronicsHalvoDataSourceNotificationHandler::addNotificationHandler(NotificationMember member,
                                                                                  const std::string& name) {
    // Asked before the map is written, since the entry stored next makes handles() true; asked
    // afterwards, a new name would never be observed.
    const bool observed = handles(name);
    mHandlers[name] = member;
    if (!observed)
        NotificationCenter::defaultCenter().addObserver(
            this, name, [this](const Notification& notification) { handleNotification(notification); });
}

void ComOrvatElectronicsHalvoDataSourceNotificationHandler::handleNotification(const Notification& notification) {
    const auto it = mHandlers.find(notification.name);
    if (it == mHandlers.end() || !mDataSource) return;
    const TW_UINT16 code = (mDataSource->*(it->second))(notification.object);
    // A callback still to be made leaves no code: the poster reads none.
    if (!notification.userInfo || code == CDataSource::kAnswerToCome) return;
    // Without a "Result" dictionary the operation has still run; only its code is dropped.
    if (const DictionaryRef result = notification.userInfo->get("Result").dictionary())
        result->set("Code", Value(static_cast<unsigned short>(code)));
}

void ComOrvatElectronicsHalvoDataSourceNotificationHandler::removeNotificationHandlers() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // Emptying the map also lets a name added later be observed anew.
    mHandlers.clear();
}
