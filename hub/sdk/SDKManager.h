#pragma once

#include "engine/routine/Routine.h"
#include "hub/core/Manager.h"
#include "hub/sdk/AdsTypes.h"
#include "hub/sdk/ApplovinManager.h"
#include "hub/sdk/RemoteConfigManager.h"
#include "hub/sdk/SdkConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hub {

enum class DownloadType { Config = 0, Moregame = 1, Ads = 2 };

// One file of the cross-promotion download queue.
struct DownloadStruct {
    std::string path;  // where it goes
    std::string url;
    DownloadType type = DownloadType::Moregame;
    bool failFlag = false;
};

// The ads layer's single instance, on the persistent object "SDKManager": the ads
// configuration and its cache, the promoted apps and house interstitials with their download
// queue, the ad-event enricher, the remote configuration and the mediation wrapper. Init does
// its work once per run.
class SDKManager : public Manager<SDKManager> {
public:
    static constexpr const char* ObjectName = "SDKManager";

    // Made with the manager; the updaters read "main_app_urls" through it.
    std::unique_ptr<RemoteConfigManager> remoteConfig;
    std::unique_ptr<ApplovinManager> applovin;
    // Set once the run's remote-configuration fetch has been started (not when it ends).
    bool remoteInit = false;

    // The configuration in force and the lists built from it.
    std::optional<RemoteStruct> remoteAds;  // set once per run
    std::vector<MoregameStruct> moregameList;
    std::vector<VitialStruct> vitialList;  // for this device class
    bool thirdAdsOpen = true;              // mediated ads are used at all
    bool isConfigChange = false;
    std::vector<std::string> appInstallList;
    std::string bundleId, version;
    std::string downloadurl;  // this app's configuration file
    std::string fileDir;      // <persistent data>/sdk
    std::string srcFilePath;  // the download, before it replaces...
    std::string desFilePath;  // ...the cached configuration in use

    // The download queue's state.
    std::vector<DownloadStruct> DownloadList;
    std::int32_t downloadNum = 0;  // house images downloaded this run
    bool canDownloadRavo = true;
    float failDelay = 0.1f;
    float wait_time = 0;
    bool isWait = false;

    void Init();
    bool isInit() const { return isInit_; }

    // The configuration: up to `times` GETs of `url` one after another; see the .cpp.
    engine::Routine DownloadConfig(std::string url, int times);
    void CheckDataUpdate();
    void InitData();
    void InitRemote(const std::optional<std::string>& configTxt);

    // The cross-promotion queue: marks installed apps, loads cached files, queues the rest.
    void AddMoregameIconAndVitial();
    engine::Routine DownloadFile(int times);
    // An image file as a sprite over its whole texture; null when missing or undecodable (an
    // undecodable file is deleted, so the next run fetches it again).
    static std::shared_ptr<engine::Sprite> LoadSprite(const std::string& path, bool readOnly);
    bool IsAppInstall(const std::string& appName) const;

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

    // The update check: keeps `callback` and asks the platform, whose answer arrives later as
    // the message OnNeedUpgradeVersion ("true" when an update is available).
    std::function<void(bool)> OnUpgradeAction;
    void CheckVersion(std::function<void(bool)> callback);
    void OnNeedUpgradeVersion(const std::string& message);

    // --- Mediated and house ads ---
    // The show request: records the kind and placement for analytics, then asks the mediation
    // wrapper; the callback gets true once an ad was shown and closed, false when none could be.
    void ShowAds(AdsType type, const std::string& reason, std::function<void(bool)> callback);
    // Waits for the SDK, adds the configured interstitial units, starts the retry loop and
    // loads the units one second apart.
    engine::Routine AddApplovinAds();
    // Every INTERSTITIAL_REWARDED_TIMER seconds, retries one unit whose load failed.
    engine::Routine LoadApplovinFail();
    // Loads the rewarded units once units are listed; nothing in the hub starts it.
    engine::Routine AddRewardAds();
    void LoadRewardAds() {}
    // The house interstitials have been read from a configuration (the list may be empty).
    bool vitialListLoaded = false;

    void Update() override;
    void OnDestroy() override;

protected:
    void OnCreated() override;

private:
    engine::Routine RemoteConfigStartup();
    // Whether the item is still queued; an item is found by its identity (url and path), never
    // by its place, as two runs of DownloadFile may work on the queue at once.
    std::vector<DownloadStruct>::iterator FindQueued(const DownloadStruct& item);

    bool isInit_ = false;
};

} // namespace hub
