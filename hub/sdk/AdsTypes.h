#pragma once

namespace hub {

// The kind of an ad request; the numbers are the ones stored and sent with events.
enum class AdsType { Interstitial = 0, Rewarded = 1, Banner = 2 };

} // namespace hub
