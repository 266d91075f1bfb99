#pragma once

#include <cstdint>
#include <string>

namespace hub {

// The kind of an ad request; the numbers are the ones stored and sent with events.
enum class AdsType { Interstitial = 0, Rewarded = 1, Banner = 2 };

// Where a mediated ad unit stands.
enum class AdsStatus : int32_t {
    Wait = 0,   // not loaded, or consumed
    Ready = 1,  // loaded
    Fail = 2,   // the last load or display failed
};

// One mediated ad unit, from a configured "<platform>-<unit id>" string.
struct AdsStruct {
    std::string id;        // the SDK's unit id
    std::string platform;  // "APPLOVIN", ...
    AdsType type = AdsType::Interstitial;
    AdsStatus status = AdsStatus::Wait;
    double revenue = -1;  // predicted for the loaded ad; -1 while none is loaded
};

} // namespace hub
