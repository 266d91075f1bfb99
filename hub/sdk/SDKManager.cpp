#include "hub/sdk/SDKManager.h"

#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "hub/sdk/RemoteConfigValues.h"

namespace hub {

void SDKManager::OnCreated() {
    remoteConfig = std::make_unique<RemoteConfigManager>();
    applovin = std::make_unique<ApplovinManager>();
    startTime = engine::WallClock::NowMs();
    // From now on the updaters' remote values are the SDK's; until the fetch of this run is
    // activated, those are the values the last run activated.
    RemoteConfigValues::SetSource([](const std::string& key) {
        SDKManager* self = IsInited() ? Instance() : nullptr;
        return self && self->remoteConfig ? self->remoteConfig->GetRemoteValue(key) : std::string();
    });
}

void SDKManager::OnDestroy() {
    if (isInstance()) RemoteConfigValues::Reset();
    Manager<SDKManager>::OnDestroy();
}

void SDKManager::Init() {
    if (isInit_) return;
    isInit_ = true;
    StartRoutine(RemoteConfigStartup());
}

engine::Routine SDKManager::RemoteConfigStartup() {
    co_await engine::WaitForSeconds(1.0);
    remoteConfig->Init();
    co_await engine::WaitForSeconds(0.5);
    (void)remoteConfig->FetchDataAsync();
    remoteInit = true;
}

} // namespace hub
