#include "SampleAds.h"

#include "engine/core/Component.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/time/Time.h"
#include "hub/sdk/SDKManager.h"

#include <algorithm>

namespace sample {
namespace {

bool InterstitialReady() {
    const auto& units = hub::SDKManager::Instance()->applovin->adsList;
    return std::any_of(units.begin(), units.end(), [](const hub::AdsStruct& unit) {
        return unit.type == hub::AdsType::Interstitial && unit.status == hub::AdsStatus::Ready;
    });
}

// How long the page must be left alone before an interstitial may cover it.
constexpr double kIdleSeconds = 8.0;
double lastActivity = 0;

engine::Routine MainPageAds(std::function<bool()> busy) {
    lastActivity = engine::Time::time();
    // The units load a few seconds after start; the page does not wait for ever for them.
    for (int waited = 0; waited < 200 && !InterstitialReady(); ++waited) co_await engine::WaitForSeconds(0.1);
    for (;;) {
        const bool idle = !busy() && engine::Time::time() - lastActivity >= kIdleSeconds;
        if (idle) break;
        co_await engine::WaitForSeconds(0.25);
    }
    hub::SDKManager::Instance()->ShowAds(hub::AdsType::Interstitial, "main_page", [](bool shown) {
        engine::Log::Info(std::string("sample: the main page's interstitial ended, shown: ") + (shown ? "yes" : "no"));
        hub::SDKManager::Instance()->ShowAds(hub::AdsType::Interstitial, "main_page_again", [](bool again) {
            engine::Log::Info(std::string("sample: the second interstitial ended, shown: ") + (again ? "yes" : "no"));
        });
    });
}

} // namespace

void ShowMainPageAds(engine::Component& page, std::function<bool()> busy) {
    page.StartRoutine(MainPageAds(std::move(busy)));
}

void NoteMainPageActivity() { lastActivity = engine::Time::time(); }

} // namespace sample
