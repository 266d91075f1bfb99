#pragma once

#include "engine/anim/Tween.h"
#include "engine/core/EngineSystem.h"

#include <memory>
#include <vector>

namespace engine {

// Runs the live tweens in the animation phase of each frame, in the order they were made. The
// engine owns it (Engine::System<TweenSystem>()); an engine reset drops it and every tween it
// ran becomes inactive. Main thread only.
class TweenSystem : public EngineSystem {
public:
    TweenSystem() = default;
    ~TweenSystem() override;

    void Add(std::shared_ptr<Tween> tween);
    // Kills the live tweens of `target` (an object id); returns how many.
    int Kill(ObjectId target, KillMode mode = KillMode::Stop);
    void KillAll(KillMode mode = KillMode::Stop);
    bool IsTweening(ObjectId target) const;
    int activeCount() const;

    void OnPhase(FramePhase phase) override;

private:
    std::vector<std::shared_ptr<Tween>> tweens_;
};

} // namespace engine
