/*
 * Runs the mediated ad units: loads them, picks one to show and reports the progress as events
 * through SDKManager. Init starts the SDK, whose initialised event registers the ad callbacks;
 * those keep each unit's status and revenue in adsList current, and the typed ShowAds chooses by
 * that revenue. Ids whose load or display failed wait in failList for LoadFailAds. A shown
 * interstitial's caller waits in onHide until a hidden or display-failed event answers it through
 * FinishShow. When no interstitial can be shown, the request goes to VitialManager.
 */
#include "hub/sdk/ApplovinManager.h"

#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/AdsRandom.h"
#include "hub/sdk/SDKManager.h"
#include "hub/sdk/VitialManager.h"
#include "services/ads/MaxSdk.h"

#include <charconv>

namespace hub {
namespace {

using services::MaxAdInfo;
using services::MaxErrorInfo;
using services::MaxSdk;
using services::MaxSdkCallbacks;

// A revenue as the log shows it: the shortest text that reads back as the same number ("0.005").
std::string Number(double value) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    // The buffer holds the shortest form of any double, so the fallback is a formality; it would
    // print six decimals, 0.005 as "0.005000".
    return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

std::string Code(const MaxErrorInfo& error) { return services::ErrorCodeName(error.Code); }

// Load and show events carry the unit id; `reason` is filled with the error code name on failures
// and stays empty otherwise.
void Send(const std::string& eventName, const std::string& id, const std::string& reason = "") {
    SDKManager::Instance()->SendEvent(eventName, id, reason);
}

void Log(const std::string& line) { engine::Log::Info(line); }

} // namespace

// The key is read from the settings once, at construction; Init passes on whatever SdkKey holds by
// then.
ApplovinManager::ApplovinManager() : SdkKey(OperatorSettings::Get().adsSdkKey) {}

ApplovinManager::~ApplovinManager() { OnDestroy(); }

// The handler is added before InitializeSdk so that the completion event cannot come too early for
// it, and the simulation source is set before the SDK starts. A repeated Init does not add a
// second handler while initHandler_ is set.
void ApplovinManager::Init() {
    if (!initHandler_) initHandler_ = MaxSdkCallbacks::OnSdkInitializedEvent().Add([this] { OnSdkInitialized(); });
    services::MaxSdkSimulation::SetSource(OperatorSettings::AtContentServer(OperatorSettings::Get().adsSimulation));
    MaxSdk::SetSdkKey(SdkKey);
    MaxSdk::InitializeSdk();
}

void ApplovinManager::OnSdkInitialized() {
    // A repeated initialised event must not register the callbacks again, or every ad event would
    // be handled and sent twice.
    if (isInit) return;
    RegisterCallbacks();
    isInit = true;
    Log("SDKManage InitializeSdk complete");
}

void ApplovinManager::RegisterCallbacks() {
    // Binds one member function to one SDK event and stores the matching removal in unregister_.
    // The stored lambda refers to the event itself, so the event object must outlive this
    // manager's registrations.
    auto add = [this](auto& event, auto handler) {
        const int id = event.Add([this, handler](const auto&... args) { (this->*handler)(args...); });
        unregister_.push_back([&event, id] { event.Remove(id); });
    };
    auto& i = MaxSdkCallbacks::Interstitial();
    add(i.OnAdLoadedEvent, &ApplovinManager::OnInterstitialLoadedEvent);
    add(i.OnAdLoadFailedEvent, &ApplovinManager::OnInterstitialLoadFailedEvent);
    add(i.OnAdDisplayedEvent, &ApplovinManager::OnInterstitialDisplayedEvent);
    add(i.OnAdDisplayFailedEvent, &ApplovinManager::OnInterstitialDisplayFailedEvent);
    add(i.OnAdClickedEvent, &ApplovinManager::OnInterstitialClickedEvent);
    add(i.OnAdHiddenEvent, &ApplovinManager::OnInterstitialHiddenEvent);
    add(i.OnAdRevenuePaidEvent, &ApplovinManager::OnInterstitialRevenuePaidEvent);
    auto& r = MaxSdkCallbacks::Rewarded();
    add(r.OnAdLoadedEvent, &ApplovinManager::OnRewardedAdLoadedEvent);
    add(r.OnAdLoadFailedEvent, &ApplovinManager::OnRewardedAdLoadFailedEvent);
    add(r.OnAdDisplayedEvent, &ApplovinManager::OnRewardedAdDisplayedEvent);
    add(r.OnAdDisplayFailedEvent, &ApplovinManager::OnRewardedAdDisplayFailedEvent);
    add(r.OnAdClickedEvent, &ApplovinManager::OnRewardedAdClickedEvent);
    add(r.OnAdHiddenEvent, &ApplovinManager::OnRewardedAdHiddenEvent);
    add(r.OnAdReceivedRewardEvent, &ApplovinManager::OnRewardedAdReceivedRewardEvent);
    add(r.OnAdRevenuePaidEvent, &ApplovinManager::OnRewardedAdRevenuePaidEvent);
}

// The registered lambdas hold `this`, so they must be gone before the object is. Clearing the list
// and the id makes a second call harmless, which matters because the destructor calls this again
// after an explicit OnDestroy.
void ApplovinManager::OnDestroy() {
    for (auto& remove : unregister_) remove();
    unregister_.clear();
    if (initHandler_) MaxSdkCallbacks::OnSdkInitializedEvent().Remove(initHandler_);
    initHandler_ = 0;
}

void ApplovinManager::AddAdsItem(const std::string& str, AdsType type, AdsStatus status) {
    if (str.empty()) return;
    // Only the first dash separates: "APPLOVIN-ab-12" gives the platform "APPLOVIN" and the unit
    // id "ab-12".
    const size_t dash = str.find('-');
    if (dash == std::string::npos) {
        engine::Log::Warning("SDKManage the ad unit \"" + str + "\" is not <platform>-<unit id>; it is skipped");
        return;
    }
    // A new unit starts with revenue -1, which ShowAds never picks. Adding may move the whole list
    // in memory, so pointers from FindAdsById do not survive this call.
    adsList.push_back({str.substr(dash + 1), str.substr(0, dash), type, status, -1});
}

// Requests the unit at `index`; an index past the end is logged and otherwise ignored, and a
// banner unit makes no request.
void ApplovinManager::LoadAds(size_t index) {
    Log("SDKManage init LoadAds " + std::to_string(index));
    if (index >= adsList.size()) return;
    const AdsStruct& unit = adsList[index];
    if (unit.type == AdsType::Interstitial) {
        Send("interstitial_ads_request", unit.id);
        MaxSdk::LoadInterstitial(unit.id);
    } else if (unit.type == AdsType::Rewarded) {
        Send("reward_ads_request", unit.id);
        MaxSdk::LoadRewardedAd(unit.id);
    }
}

// Retries one unit per call, the one that has waited longest, and takes it off the list once its
// request is made. A further failure reported later puts it back at the end through LoadFailed.
void ApplovinManager::LoadFailAds() {
    if (failList.empty()) return;
    // A copy, since the entry it comes from is erased below while the id is still in use.
    const std::string id = failList.front();
    const AdsStruct* unit = FindAdsById(id);
    if (!unit) return;
    if (unit->type == AdsType::Interstitial) {
        Send("interstitial_ads_request", id);
        MaxSdk::LoadInterstitial(id);
    } else if (unit->type == AdsType::Rewarded) {
        Send("reward_ads_request", id);
        MaxSdk::LoadRewardedAd(id);
    }
    Log("SDKManage Load Fail Ads " + id);
    failList.erase(failList.begin());
}

// Returns null for an id that is not configured. The pointer leads into adsList and is good only
// until the list changes.
AdsStruct* ApplovinManager::FindAdsById(const std::string& id) {
    for (auto& unit : adsList)
        if (unit.id == id) return &unit;
    return nullptr;
}

// Shows one given unit directly: no choice by revenue, no readiness test, no house fallback and no
// callback.
void ApplovinManager::ShowAds(size_t index) {
    if (index >= adsList.size()) return;
    const AdsStruct& unit = adsList[index];
    if (unit.type == AdsType::Interstitial) {
        Send("interstitial_ads_placement", unit.id);
        MaxSdk::ShowInterstitial(unit.id);
    } else if (unit.type == AdsType::Rewarded) {
        Send("reward_ads_placement", unit.id);
        MaxSdk::ShowRewardedAd(unit.id);
    }
}

void ApplovinManager::ShowAds(AdsType type, std::function<void(bool)> callback) {
    // Rewarded requests are served as interstitials, house fallback included.
    const AdsType kind = type == AdsType::Rewarded ? AdsType::Interstitial : type;
    if (kind == AdsType::Interstitial) Send("interstitial_ads_placement", "");

    // Starting at 0.0 leaves out units without a loaded ad, whose revenue is -1, but keeps an ad
    // predicted at exactly 0. Revenues 0.01, 0.02 and 0.02 end with best 0.02 and two ties.
    double best = 0.0;
    int ties = 0;
    for (const auto& unit : adsList) {
        if (unit.type != kind) continue;
        if (unit.revenue > best) {
            best = unit.revenue;
            ties = 1;
        } else if (unit.revenue == best) {
            ++ties;
        }
    }
    if (ties >= 1) {
        // The second pass counts `pick` down over the tied units only, as the decrement runs last
        // in the condition. With revenues 0.01, 0.02, 0.02 and a pick of 1, the second unit lowers
        // it to 0 and the third is chosen. Exact comparison works because `best` was copied from
        // one of these revenues.
        int pick = AdsRandom::Below(ties);
        const AdsStruct* chosen = nullptr;
        for (const auto& unit : adsList)
            if (unit.type == kind && unit.revenue == best && pick-- == 0) {
                chosen = &unit;
                break;
            }
        // Only banners get here, since rewarded requests became interstitials above.
        if (kind != AdsType::Interstitial) {
            // Banners are not shown as full-screen ads; the caller still gets its answer.
            if (callback) callback(false);
            return;
        }
        if (chosen && MaxSdk::IsInterstitialReady(chosen->id)) {
            // A caller still waiting for an earlier show would wait for ever once its callback
            // is replaced: it hears now that its show is over.
            if (onHide) {
                // Moved out and cleared before the call, so a callback that asks for another show
                // does not find itself still waiting.
                auto replaced = std::move(onHide);
                onHide = nullptr;
                replaced(false);
            }
            const std::string id = chosen->id;
            MaxSdk::ShowInterstitial(id);
            onHide = std::move(callback);
            Log("SDKManage ShowInterstitial " + id + " " + Number(best));
            return;
        }
    }
    // Reached when no unit of this kind has a revenue of 0 or more, or when the SDK says the
    // chosen one is not ready. The callback goes along, and onHide keeps any earlier caller.
    VitialManager::CreateVitialAd(kind, std::move(callback));
}

// Answers the waiting caller at most once: onHide is emptied before the call, so a second closing
// event finds nothing, and the callback may itself start a new show whose own callback then stays
// in place.
void ApplovinManager::FinishShow(bool shown) {
    if (!onHide) return;
    auto done = std::move(onHide);
    onHide = nullptr;
    done(shown);
}

void ApplovinManager::LoadFailed(const std::string& id) {
    if (AdsStruct* unit = FindAdsById(id)) {
        unit->status = AdsStatus::Fail;
        // An id already at the head of the list is next in line for LoadFailAds and is not added
        // again.
        if (failList.empty() || failList.front() != id) failList.push_back(id);
    }
}

void ApplovinManager::Hidden(const std::string& id, bool rewarded) {
    if (AdsStruct* unit = FindAdsById(id)) {
        // A unit already in Wait has been consumed, so a repeated hidden event does not request a
        // second ad.
        if (unit->status != AdsStatus::Wait) {
            Send(rewarded ? "reward_ads_request" : "interstitial_ads_request", id);
            if (rewarded)
                MaxSdk::LoadRewardedAd(id);
            else
                MaxSdk::LoadInterstitial(id);
        }
        // The shown ad is used up: back to -1, the unit stays out of the choice until a loaded
        // event brings a new revenue.
        unit->revenue = -1;
        unit->status = AdsStatus::Wait;
    }
}

void ApplovinManager::OnInterstitialLoadedEvent(const std::string& id, const MaxAdInfo& info) {
    // Only a configured unit is updated; the event and the log line below go out for an unknown id
    // too.
    if (AdsStruct* unit = FindAdsById(id)) {
        unit->status = AdsStatus::Ready;
        unit->revenue = info.Revenue;
    }
    Send("interstitial_ads_loaded", id);
    Log("SDKManage Interstitial Loaded Success " + id + " " + Number(info.Revenue));
}

void ApplovinManager::OnInterstitialLoadFailedEvent(const std::string& id, const MaxErrorInfo& error) {
    LoadFailed(id);
    Send("interstitial_ads_loaded_failed", id, Code(error));
    Log("SDKManage Interstitial Loaded Fail " + id + " " + Code(error));
}

void ApplovinManager::OnInterstitialDisplayedEvent(const std::string& id, const MaxAdInfo&) {
    Log("SDKManage Interstitial Display Success " + id);
}

void ApplovinManager::OnInterstitialDisplayFailedEvent(const std::string& id, const MaxErrorInfo& error, const MaxAdInfo&) {
    // The failed unit is queued for LoadFailAds, and the caller hears false below instead of
    // waiting for a hidden event.
    if (AdsStruct* unit = FindAdsById(id)) {
        unit->status = AdsStatus::Fail;
        failList.push_back(id);
    }
    Send("interstitial_ads_show_failed", id, Code(error));
    Log("SDKManage Interstitial Loaded Fail " + id + " " + Code(error));
    FinishShow(false);
}

void ApplovinManager::OnInterstitialClickedEvent(const std::string& id, const MaxAdInfo&) {
    Send("interstitial_ads_clicked", id);
    Log("SDKManage Interstitial Clicked " + id);
}

void ApplovinManager::OnInterstitialHiddenEvent(const std::string& id, const MaxAdInfo&) {
    Hidden(id, false);
    Send("interstitial_ads_closed", id);
    Log("SDKManage Interstitial Hidden " + id);
    // Last, because the callback may ask for the next show at once: by now Hidden has reset this
    // unit, so its old revenue no longer counts in the choice.
    FinishShow(true);
}

void ApplovinManager::OnInterstitialRevenuePaidEvent(const std::string& id, const MaxAdInfo&) {
    Send("interstitial_ads_showed", id);
    Log("SDKManage Interstitial Revenue " + id);
}

void ApplovinManager::OnRewardedAdLoadedEvent(const std::string& id, const MaxAdInfo& info) {
    if (AdsStruct* unit = FindAdsById(id)) {
        unit->status = AdsStatus::Ready;
        unit->revenue = info.Revenue;
    }
    Send("reward_ads_loaded", id);
    Log("SDKManage Rewarded Loaded Success " + id + " " + Number(info.Revenue));
}

void ApplovinManager::OnRewardedAdLoadFailedEvent(const std::string& id, const MaxErrorInfo& error) {
    LoadFailed(id);
    Send("reward_ads_loaded_failed", id, Code(error));
    Log("SDKManage Rewarded Loaded Fail " + id + " " + Code(error));
}

void ApplovinManager::OnRewardedAdDisplayedEvent(const std::string& id, const MaxAdInfo&) {
    // Cleared at display and set again by the revenue event, so the flag speaks of the rewarded ad
    // displayed last.
    receiveReward = false;
    Log("SDKManage Rewarded Display Success " + id);
}

void ApplovinManager::OnRewardedAdDisplayFailedEvent(const std::string& id, const MaxErrorInfo& error, const MaxAdInfo&) {
    if (AdsStruct* unit = FindAdsById(id)) {
        unit->status = AdsStatus::Fail;
        failList.push_back(id);
    }
    Send("reward_ads_show_failed", id, Code(error));
    Log("SDKManage Rewarded Display Fail " + id + " " + Code(error));
    FinishShow(false);
}

void ApplovinManager::OnRewardedAdClickedEvent(const std::string& id, const MaxAdInfo&) {
    Send("reward_ads_clicked", id);
    Log("SDKManage Rewarded Clicked " + id);
}

void ApplovinManager::OnRewardedAdHiddenEvent(const std::string& id, const MaxAdInfo&) {
    // Passing true makes Hidden reload through the rewarded calls and event names; the rest runs
    // as for an interstitial.
    Hidden(id, true);
    Send("reward_ads_closed", id);
    Log("SDKManage Rewarded Hidden " + id);
    FinishShow(true);
}

void ApplovinManager::OnRewardedAdReceivedRewardEvent(const std::string& id, const services::MaxReward&, const MaxAdInfo&) {
    Log("SDKManage Rewarded Received " + id);
}

void ApplovinManager::OnRewardedAdRevenuePaidEvent(const std::string& id, const MaxAdInfo& info) {
    Send("reward_ads_showed", id);
    receiveReward = true;
    Log("SDKManage Rewarded Revenue " + Number(info.Revenue));
}

} // namespace hub
