#pragma once

#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"
#include "hub/sdk/AdsTypes.h"
#include "hub/sdk/ApplovinManager.h"
#include "hub/sdk/RemoteConfigManager.h"

#include <cstdint>
#include <memory>
#include <string>

#include <functional>
#include <string>

namespace hub {

// The ads layer's single instance, on the persistent object "SDKManager". Init does its work
// once per run; the configuration download, mediation and remote values start from it.
class SDKManager : public Manager<SDKManager> {
public:
    static constexpr const char* ObjectName = "SDKManager";

    // Made with the manager; the updaters read "main_app_urls" through it.
    std::unique_ptr<RemoteConfigManager> remoteConfig;
    std::unique_ptr<ApplovinManager> applovin;
    // Set once the run's remote-configuration fetch has been started (not when it ends).
    bool remoteInit = false;

    void Init();
    bool isInit() const { return isInit_; }

    // Ad-event state, for the enricher below. Times are milliseconds since 1970 (UTC).
    std::int64_t startTime = 0;  // when the manager was made
    std::int64_t viewStartTime = 0;  // when a house image or video was shown
    std::int64_t configDownloadStartTime = 0;
    std::int32_t interstitial_number = 0, reward_number = 0;  // placements (show requests)
    std::int32_t interstitial_show_times = 0, reward_show_times = 0;  // displays
    std::string showReason;  // the placement name of the last show request
    AdsType adsType = AdsType::Interstitial;  // the kind of the last show request
    std::string ravo_ads_id = "KEMI512";  // the house-ads id, completed at creation

    // The public entry for code loaded at run time: starts SendEventFirebase.
    void SendEvent(const std::string& eventName, const std::string& id, const std::string& reason);
    // Adds the parameters (and counters) that belong to an ad event, sends a derived summary
    // event first where the event has one, then the event itself. All the work happens in the
    // call that starts it; the step then waits for the end of the frame.
    engine::Routine SendEventFirebase(std::string eventName, std::string id, std::string reason);

    void OnDestroy() override;

protected:
    void OnCreated() override;

private:
    engine::Routine RemoteConfigStartup();

    bool isInit_ = false;

public:
    // The update check: keeps `callback` and asks the platform, whose answer arrives later as
    // the message OnNeedUpgradeVersion ("true" when an update is available).
    std::function<void(bool)> OnUpgradeAction;
    void CheckVersion(std::function<void(bool)> callback);
    void OnNeedUpgradeVersion(const std::string& message);
};

} // namespace hub
