#pragma once

namespace engine {
class Component;
}

namespace sample {

// The sample's ad placements on its main page: once a mediated interstitial has loaded, one is
// shown; when it closes, a second is asked for at once, which the house interstitial answers
// while the mediated units reload. The steps run on `page` and end with it.
void ShowMainPageAds(engine::Component& page);

} // namespace sample
