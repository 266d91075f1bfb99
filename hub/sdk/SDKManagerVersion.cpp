#include "hub/sdk/SDKManager.h"

#include "hub/platform/InterfaceManager.h"

#include "engine/platform/MessageChannel.h"

namespace hub {

HUBKIT_REGISTER_MESSAGE(SDKManager, OnNeedUpgradeVersion);

void SDKManager::CheckVersion(std::function<void(bool)> callback) {
    OnUpgradeAction = std::move(callback);
    InterfaceManager::checkVersion();
}

void SDKManager::OnNeedUpgradeVersion(const std::string& message) {
    // The callback stays: a later answer of the platform is told to it as well.
    if (!OnUpgradeAction) return;
    auto callback = OnUpgradeAction;
    callback(message == "true");
}

} // namespace hub
