#pragma once

namespace hub {

// The ad-mediation wrapper the ads manager owns. The ad-event enricher reads whether the last
// rewarded display earned its reward.
class ApplovinManager {
public:
    bool receiveReward = false;
};

} // namespace hub
