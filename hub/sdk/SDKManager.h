#pragma once

#include "hub/core/Manager.h"

#include <functional>
#include <string>

namespace hub {

// The ads layer's single instance, on the persistent object "SDKManager". Init does its work
// once per run; the configuration download, mediation and remote values start from it.
class SDKManager : public Manager<SDKManager> {
public:
    static constexpr const char* ObjectName = "SDKManager";

    void Init();
    bool isInit() const { return isInit_; }

private:
    bool isInit_ = false;

public:
    // The update check: keeps `callback` and asks the platform, whose answer arrives later as
    // the message OnNeedUpgradeVersion ("true" when an update is available).
    std::function<void(bool)> OnUpgradeAction;
    void CheckVersion(std::function<void(bool)> callback);
    void OnNeedUpgradeVersion(const std::string& message);
};

} // namespace hub
