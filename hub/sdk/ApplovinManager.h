#pragma once

#include "hub/sdk/AdsTypes.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace services {
struct MaxAdInfo;
struct MaxErrorInfo;
struct MaxReward;
} // namespace services

namespace hub {

// The ad-mediation wrapper the ads manager owns: it initialises the SDK, keeps the configured
// units with their load status and predicted revenue, loads and retries them, and shows the
// best-paying ready one; when none can show, a house interstitial stands in, so every show
// request is answered. Every SDK callback becomes an analytics event. Main loop only.
class ApplovinManager {
public:
    ApplovinManager();
    ~ApplovinManager();
    ApplovinManager(const ApplovinManager&) = delete;
    ApplovinManager& operator=(const ApplovinManager&) = delete;

    std::vector<AdsStruct> adsList;     // in configuration order
    std::vector<std::string> failList;  // unit ids waiting for a retry, head first
    std::function<void(bool)> onHide;   // the end of the mediated show in progress
    bool isInit = false;                // the SDK reported initialisation
    bool receiveReward = false;         // the last rewarded display earned its reward
    // The SDK key: the app setting "adsSdkKey". A secret: never logged.
    std::string SdkKey;

    void Init();
    // Adds a "<platform>-<unit id>" string; an empty one is ignored, one without "-" is logged
    // and skipped.
    void AddAdsItem(const std::string& str, AdsType type, AdsStatus status);
    void LoadAds(size_t index);
    // Retries the head of failList (one unit).
    void LoadFailAds();
    AdsStruct* FindAdsById(const std::string& id);
    // Shows the unit at `index` as it is: no readiness test, no callback, no fallback.
    void ShowAds(size_t index);
    // The show request: the best-paying ready unit of the kind, else a house interstitial; the
    // callback gets true once an ad was shown and closed, false when nothing could be shown.
    void ShowAds(AdsType type, std::function<void(bool)> callback);
    // Unregisters every callback.
    void OnDestroy();

    // The SDK callbacks.
    void OnInterstitialLoadedEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnInterstitialLoadFailedEvent(const std::string& id, const services::MaxErrorInfo& error);
    void OnInterstitialDisplayedEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnInterstitialDisplayFailedEvent(const std::string& id, const services::MaxErrorInfo& error,
                                          const services::MaxAdInfo& info);
    void OnInterstitialClickedEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnInterstitialHiddenEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnInterstitialRevenuePaidEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnRewardedAdLoadedEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnRewardedAdLoadFailedEvent(const std::string& id, const services::MaxErrorInfo& error);
    void OnRewardedAdDisplayedEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnRewardedAdDisplayFailedEvent(const std::string& id, const services::MaxErrorInfo& error,
                                        const services::MaxAdInfo& info);
    void OnRewardedAdClickedEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnRewardedAdHiddenEvent(const std::string& id, const services::MaxAdInfo& info);
    void OnRewardedAdReceivedRewardEvent(const std::string& id, const services::MaxReward& reward,
                                         const services::MaxAdInfo& info);
    void OnRewardedAdRevenuePaidEvent(const std::string& id, const services::MaxAdInfo& info);

private:
    void OnSdkInitialized();
    void RegisterCallbacks();
    // Takes the waiting completion out and calls it.
    void FinishShow(bool shown);
    void LoadFailed(const std::string& id);
    void Hidden(const std::string& id, bool rewarded);

    int initHandler_ = 0;
    // The registered handlers, for OnDestroy: how to remove each.
    std::vector<std::function<void()>> unregister_;
};

} // namespace hub
