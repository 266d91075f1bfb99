/*
 * Turns an event name with an id and a reason into analytics parameters and sends them. The prefix
 * of the name selects the family (mediated ad, house ad or remote configuration) and the rest
 * selects the fields. Some ad events also produce a summary under a shared name, which is sent
 * first. The counters and start times live in the manager and are changed by the events
 * themselves, so a "placement" or "showed" event has to be sent before those that report its
 * numbers.
 */
#include "hub/sdk/SDKManager.h"

#include "engine/platform/StoredSettings.h"
#include "engine/routine/Waits.h"
#include "engine/time/WallClock.h"
#include "hub/sdk/AnalyticsManager.h"

#include <optional>
#include <utility>

namespace hub {
namespace {

// Placements with these names count the sub-app clicks, and their summaries carry the count.
bool CountsSubAppClicks(const std::string& reason) { return reason == "subapp_click" || reason == "unlock_subapp"; }

std::string Text(std::int64_t value) { return std::to_string(value); }

// "interstitial_ads_showed" -> {kind, "showed"}; the two kinds of mediated ad share one table.
struct AdEvent {
    bool rewarded = false;
    std::string action;
};

// The test is for a prefix, not for a match anywhere: "reward_ads_show_failed" gives rewarded and
// "show_failed". Other names give nullopt and are tried as house events next.
std::optional<AdEvent> SplitAdEvent(const std::string& eventName) {
    for (auto [prefix, rewarded] : {std::pair{"interstitial_ads_", false}, std::pair{"reward_ads_", true}}) {
        const std::string p = prefix;
        if (eventName.rfind(p, 0) == 0) return AdEvent{rewarded, eventName.substr(p.size())};
    }
    return std::nullopt;
}

// "ravo_vitial_image_clicked" -> "clicked"; empty for other names.
std::string HouseAdAction(const std::string& eventName) {
    // The image and video forms share one action, so the branches that follow treat both alike.
    for (const std::string prefix : {"ravo_vitial_image_", "ravo_vitial_video_"})
        if (eventName.rfind(prefix, 0) == 0) return eventName.substr(prefix.size());
    return "";
}

} // namespace

void SDKManager::SendEvent(const std::string& eventName, const std::string& id, const std::string& reason) {
    StartRoutine(SendEventFirebase(eventName, id, reason));
}

// The strings are taken by value because a coroutine can outlive its caller's arguments;
// references could dangle after the wait at the end.
engine::Routine SDKManager::SendEventFirebase(std::string eventName, std::string id, std::string reason) {
    // Read once, so all durations in one event are measured to the same moment.
    const std::int64_t now = engine::WallClock::NowMs();
    // Whole seconds, rounded down: 2999 ms after the start gives "2".
    const std::string interval = Text((now - startTime) / 1000);
    const std::string subAppId = engine::StoredSettings::GetString("sub_app_id");
    auto timesRule = [&](EventParams& params) {
        if (CountsSubAppClicks(showReason))
            params.emplace_back("times", Text(engine::StoredSettings::GetInt("subapp_click_times")));
    };
    // These read the counters when called, not when defined, so a branch has to raise its counter
    // before it builds parameters.
    auto placements = [&](bool rewarded) { return Text(rewarded ? reward_number : interstitial_number); };
    auto displays = [&](bool rewarded) { return Text(rewarded ? reward_show_times : interstitial_show_times); };
    // The show/close summary and the failure summary of one kind.
    auto showSummary = [&](bool rewarded) {
        EventParams d{{"ads_id", id},          {"ads_number", placements(rewarded)}, {"time_interval", interval},
                      {"ad_placement", showReason}, {"ads_showed_times", displays(rewarded)}, {"sub_app_id", subAppId}};
        timesRule(d);
        return d;
    };
    auto failureSummary = [&](bool rewarded) {
        EventParams d{{"ads_number", placements(rewarded)}, {"time_interval", interval}, {"failed_reason", reason},
                      {"ad_placement", showReason}, {"sub_app_id", subAppId}};
        timesRule(d);
        return d;
    };

    // An action that no branch knows leaves this empty, and the event is still sent, just without
    // parameters.
    EventParams p;
    std::optional<std::pair<std::string, EventParams>> derived;
    if (auto ad = SplitAdEvent(eventName)) {
        const bool rewarded = ad->rewarded;
        const std::string& action = ad->action;
        if (action == "request") {
            p = {{"ads_id", id}, {"ads_number", placements(rewarded)}, {"time_interval", interval}};
        } else if (action == "loaded" || action == "clicked") {
            p = {{"ads_id", id}, {"ads_number", placements(rewarded)}};
        } else if (action == "loaded_failed") {
            p = {{"ads_id", id}, {"ads_number", placements(rewarded)}, {"failed_reason", reason}};
        } else if (action == "placement") {
            if (rewarded) {
                // Raised before the parameters are built, so the first rewarded placement reports
                // "1" when the counter started at 0.
                ++reward_number;
                // The click count is kept in the stored settings, unlike the placement counters,
                // which are members. Only rewarded placements raise it, though summaries of both
                // kinds can carry it.
                if (CountsSubAppClicks(showReason))
                    engine::StoredSettings::SetInt("subapp_click_times",
                                                   engine::StoredSettings::GetInt("subapp_click_times") + 1);
            } else {
                ++interstitial_number;
            }
            p = {{"ads_number", placements(rewarded)}, {"time_interval", interval}};
        } else if (action == "showed") {
            // Raised before showSummary reads it, so the summary includes this display.
            ++(rewarded ? reward_show_times : interstitial_show_times);
            p = {{"ads_id", id}, {"ads_number", placements(rewarded)}, {"time_interval", interval}};
            if (!rewarded) p.emplace_back("ad_placement", showReason);
            derived.emplace("ads_showed", showSummary(rewarded));
        } else if (action == "show_failed") {
            p = {{"ads_id", id}, {"ads_number", placements(rewarded)}, {"time_interval", interval},
                 {"failed_reason", reason}};
            derived.emplace("ads_show_failed", failureSummary(rewarded));
        } else if (action == "closed") {
            p = {{"ads_id", id}, {"ads_number", placements(rewarded)}};
            EventParams d = showSummary(rewarded);
            // Without an applovin object the answer is "no".
            if (rewarded) d.emplace_back("ad_rewarded", applovin && applovin->receiveReward ? "yes" : "no");
            derived.emplace("ads_closed", std::move(d));
        }
    } else if (const std::string action = HouseAdAction(eventName); !action.empty()) {
        // Measured from the last house "showed" event, so that event has to precede "clicked" and
        // "closed". Shown at 10000 ms and closed at 14500 ms gives "4".
        const std::string viewTime = Text((now - viewStartTime) / 1000);
        if (action == "showed") {
            viewStartTime = now;
            p = {{"ads_id", ravo_ads_id}, {"name", id}};
        } else if (action == "clicked") {
            if (adsType == AdsType::Rewarded) ++reward_show_times;
            if (adsType == AdsType::Interstitial) ++interstitial_show_times;
            p = {{"ads_id", ravo_ads_id}, {"name", id}, {"view_time", viewTime}};
            EventParams d{{"ads_id", ravo_ads_id}, {"time_interval", interval}, {"ad_placement", showReason},
                          {"sub_app_id", subAppId}};
            // There are no placement or display counters for banners, so their summary goes
            // without both fields.
            if (adsType != AdsType::Banner) {
                const bool rewarded = adsType == AdsType::Rewarded;
                d.emplace_back("ads_number", placements(rewarded));
                d.emplace_back("ads_showed_times", displays(rewarded));
            }
            timesRule(d);
            derived.emplace("back_to_game_after_ads_out_app", std::move(d));
        } else if (action == "closed") {
            p = {{"ads_id", ravo_ads_id}, {"name", id}, {"view_time", viewTime}};
        } else if (action == "download_start" || action == "download_success") {
            p = {{"ads_id", ravo_ads_id}, {"name", id}};
        }
    } else if (eventName == "rc_complete" || eventName == "rc_timeout") {
        // Both values are seconds since startTime, not clock times. If the download began 1500 ms
        // after the start and ended at 4200 ms, they are "1" and "4".
        p = {{"start_time", Text((configDownloadStartTime - startTime) / 1000)}, {"end_time", interval}};
    }

    // Both sends happen before the coroutine waits, so no other routine changes the counters
    // between summary and event.
    if (derived) AnalyticsManager::SendEvent(derived->first, derived->second, true);
    AnalyticsManager::SendEvent(eventName, p, true);
    co_await engine::EndOfFrame();
}

} // namespace hub
