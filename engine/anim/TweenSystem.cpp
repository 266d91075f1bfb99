#include "engine/anim/TweenSystem.h"

#include "engine/core/Contained.h"
#include "engine/time/Time.h"

#include <algorithm>

namespace engine {

TweenSystem::~TweenSystem() {
    for (auto& tween : tweens_) tween->Kill(KillMode::Stop);
}

void TweenSystem::Add(std::shared_ptr<Tween> tween) {
    if (tween) tweens_.push_back(std::move(tween));
}

int TweenSystem::Kill(ObjectId target, KillMode mode) {
    if (target == 0) return 0;
    // Over a copy: a completion callback may start or kill tweens.
    auto tweens = tweens_;
    int killed = 0;
    for (auto& tween : tweens)
        if (tween->IsActive() && tween->target() == target) {
            tween->Kill(mode);
            ++killed;
        }
    return killed;
}

void TweenSystem::KillAll(KillMode mode) {
    auto tweens = tweens_;
    for (auto& tween : tweens) tween->Kill(mode);
}

bool TweenSystem::IsTweening(ObjectId target) const {
    return target != 0 && std::any_of(tweens_.begin(), tweens_.end(), [target](const auto& tween) {
               return tween->IsActive() && tween->target() == target;
           });
}

int TweenSystem::activeCount() const {
    return static_cast<int>(
        std::count_if(tweens_.begin(), tweens_.end(), [](const auto& tween) { return tween->IsActive(); }));
}

void TweenSystem::OnPhase(FramePhase phase) {
    if (phase != FramePhase::Animation) return;
    uint64_t frame = Time::frameCount();
    double scaled = Time::deltaTime();
    double unscaled = Time::unscaledDeltaTime();
    // Tweens made by callbacks during this tick are not in the copy; they start next frame.
    auto tweens = tweens_;
    for (auto& tween : tweens)
        if (tween->IsActive() && tween->createdFrame() != frame) {
            // A tween's update and completion callbacks are outside code: one that throws ends
            // that tween only.
            if (!Contained("a tween's callback", [&] { tween->Advance(scaled, unscaled); })) tween->Kill(KillMode::Stop);
        }
    std::erase_if(tweens_, [](const auto& tween) { return !tween->IsActive(); });
}

} // namespace engine
