#pragma once

#include <functional>

namespace engine {
class Component;
}

namespace sample {

// The sample's ad placement on its main page: once a mediated interstitial has loaded and the
// player has left the page untouched for a while (never while `busy` holds: an install), one is
// shown; when it closes, a second is asked for at once, which the house interstitial answers
// while the mediated units reload. The steps run on `page` and end with it.
void ShowMainPageAds(engine::Component& page, std::function<bool()> busy);
// The player used the page: the idle time starts again.
void NoteMainPageActivity();

} // namespace sample
