/*
 * Registers the configured ad units with the mediation wrapper and loads them one at a time.
 * AddApplovinAds waits for the wrapper, adds the interstitial ids, starts the retry loop and only
 * then begins loading.
 */
#include "hub/sdk/SDKManager.h"

#include "engine/routine/Waits.h"

namespace hub {

void SDKManager::ShowAds(AdsType type, const std::string& reason, std::function<void(bool)> callback) {
    adsType = type;
    showReason = reason;
    applovin->ShowAds(type, std::move(callback));
}

engine::Routine SDKManager::AddApplovinAds() {
    while (!applovin->isInit) co_await engine::WaitForSeconds(0.1);
    const std::vector<std::string> ids = remoteAds ? remoteAds->interstitialId : std::vector<std::string>{};
    for (const auto& id : ids) applovin->AddAdsItem(id, AdsType::Interstitial, AdsStatus::Wait);
    StartRoutine(LoadApplovinFail());
    // The size is checked again after each pause, and units are reached by index, so the list may
    // grow during the waits.
    for (size_t i = 0; i < applovin->adsList.size(); ++i) {
        if (applovin->adsList[i].type != AdsType::Interstitial) continue;
        applovin->LoadAds(i);
        co_await engine::WaitForSeconds(1.0);
    }
}

engine::Routine SDKManager::LoadApplovinFail() {
    while (applovin->isInit) {
        // Read anew each round; 5 seconds apply while no configuration is in force.
        const double period = remoteAds ? remoteAds->INTERSTITIAL_REWARDED_TIMER : 5;
        co_await engine::WaitForSeconds(period);
        applovin->LoadFailAds();
    }
}

engine::Routine SDKManager::AddRewardAds() {
    while (applovin->adsList.empty()) co_await engine::WaitForSeconds(0.1);
    co_await engine::WaitForSeconds(2.0);
    for (size_t i = 0; i < applovin->adsList.size(); ++i) {
        if (applovin->adsList[i].type != AdsType::Rewarded) continue;
        applovin->LoadAds(i);
        co_await engine::WaitForSeconds(1.0);
    }
}

} // namespace hub
