#pragma once

#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"
#include "hub/sdk/RemoteConfigManager.h"

#include <memory>

namespace hub {

// The ads layer's single instance, on the persistent object "SDKManager". Init does its work
// once per run; the configuration download, mediation and remote values start from it.
class SDKManager : public Manager<SDKManager> {
public:
    static constexpr const char* ObjectName = "SDKManager";

    // Made with the manager; the updaters read "main_app_urls" through it.
    std::unique_ptr<RemoteConfigManager> remoteConfig;
    // Set once the run's remote-configuration fetch has been started (not when it ends).
    bool remoteInit = false;

    void Init();
    bool isInit() const { return isInit_; }

    void OnDestroy() override;

protected:
    void OnCreated() override;

private:
    engine::Routine RemoteConfigStartup();

    bool isInit_ = false;
};

} // namespace hub
