#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace services {

// The ad-mediation SDK as the hub sees it: initialise with a key, then load, test and show
// interstitial and rewarded units by id; every answer comes later as a callback, on the main
// loop, in a later frame than the call. This build has no ad network behind it: its units are
// simulated from a description (see MaxSdkSimulation below), which the operator points to.

enum class MaxErrorCode { NoFill, NetworkError, Timeout, NotInitialized, NotReady, DisplayFailed };
// "NoFill", "NetworkError", ...: the name the hub reports.
const char* ErrorCodeName(MaxErrorCode code);

struct MaxAdInfo {
    std::string AdUnitIdentifier;
    std::string NetworkName;
    double Revenue = 0;
};

struct MaxErrorInfo {
    MaxErrorCode Code = MaxErrorCode::NoFill;
    std::string Message;
};

struct MaxReward {
    std::string Label;
    int Amount = 0;
};

// A list of handlers; Add gives the id that Remove takes. Invoke runs on a copy, so a handler
// may add or remove handlers.
template <class... Args>
class SdkEvent {
public:
    using Handler = std::function<void(Args...)>;
    int Add(Handler handler) {
        handlers_.emplace_back(++lastId_, std::move(handler));
        return lastId_;
    }
    void Remove(int id) {
        std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
    }
    void Invoke(Args... args) const {
        auto copy = handlers_;
        for (auto& entry : copy) entry.second(args...);
    }
    size_t size() const { return handlers_.size(); }
    void Clear() { handlers_.clear(); }

private:
    std::vector<std::pair<int, Handler>> handlers_;
    int lastId_ = 0;
};

using MaxAdEvent = SdkEvent<const std::string&, const MaxAdInfo&>;
using MaxErrorEvent = SdkEvent<const std::string&, const MaxErrorInfo&>;

// The callbacks of one kind of full-screen ad; the rewarded kind also reports the reward.
struct MaxAdCallbacks {
    MaxAdEvent OnAdLoadedEvent;
    MaxErrorEvent OnAdLoadFailedEvent;
    MaxAdEvent OnAdDisplayedEvent;
    SdkEvent<const std::string&, const MaxErrorInfo&, const MaxAdInfo&> OnAdDisplayFailedEvent;
    MaxAdEvent OnAdClickedEvent;
    MaxAdEvent OnAdHiddenEvent;
    MaxAdEvent OnAdRevenuePaidEvent;
    SdkEvent<const std::string&, const MaxReward&, const MaxAdInfo&> OnAdReceivedRewardEvent;  // rewarded only
};

class MaxSdkCallbacks {
public:
    static SdkEvent<>& OnSdkInitializedEvent();
    static MaxAdCallbacks& Interstitial();
    static MaxAdCallbacks& Rewarded();
};

class MaxSdk {
public:
    // The key is kept for the session and never logged.
    static void SetSdkKey(std::string key);
    // Starts initialisation: the simulation description is read (when a source is set), and the
    // initialised callback follows. A second call does nothing.
    static void InitializeSdk();
    static bool IsInitialized();

    static void LoadInterstitial(const std::string& adUnitId);
    static bool IsInterstitialReady(const std::string& adUnitId);
    static void ShowInterstitial(const std::string& adUnitId);
    static void LoadRewardedAd(const std::string& adUnitId);
    static bool IsRewardedAdReady(const std::string& adUnitId);
    static void ShowRewardedAd(const std::string& adUnitId);
};

// The stand-in's own controls: where its description comes from, and, for tests, a description
// given directly and the ad on show. A description (JSON):
//   {"seed": 7,                 random draws start from this (same seed, same run)
//    "initSeconds": 0.5,        initialisation takes this long
//    "showSeconds": 3,          an ad shown stays this long, then hides
//    "units": [{"id": "0123456789abcdef",
//               "fill": 0.8,            share of loads that fill (0..1)
//               "revenue": 0.004 | [0.002, 0.006],   per loaded ad, fixed or drawn in the range
//               "loadSeconds": 1.5,     from the load request to its callback
//               "displayFailure": 0.1}],  share of shows that fail
//    "otherUnits": {...}}       the same fields for ids not listed; without it such ids never fill
// Without a description every load fails with "NoFill".
class MaxSdkSimulation {
public:
    // A URL or a local path, read when the SDK initialises; empty: no description.
    static void SetSource(std::string urlOrPath);
    // Replaces the description now; an error when the text is not one (the old one stays).
    static engine::Status Use(const std::string& json);
    // The unit on show ("" when none); a click on it; ending it now (the hidden callback follows).
    static std::string Showing();
    static void Click();
    static void EndShowing();
    // Whether a full-screen ad covers the screen now.
    static bool OverlayOpen();
    // Loads and shows asked for so far (tests).
    static int LoadsRequested(const std::string& adUnitId);
};

} // namespace services
