#include "engine/anim/Tween.h"

#include "engine/time/Time.h"

#include <algorithm>
#include <cmath>

namespace engine {
namespace {

// Durations are floats and frame steps doubles: 9 frames of 1/60 s must finish a 0.15 s tween.
constexpr double kEpsilon = 1e-6;

} // namespace

Tween::Tween(ObjectId target, double duration, Value value)
    : target_(target), duration_(duration > 0 ? duration : 0), value_(std::move(value)),
      createdFrame_(Time::frameCount()) {}

void Tween::SetLoops(int loops, LoopType type) {
    loops_ = loops < 0 ? -1 : std::max(loops, 1);
    loopType_ = type;
}

bool Tween::TargetGone() const { return target_ != 0 && !Object::FindById(target_); }

void Tween::Kill(KillMode mode) {
    if (!active_) return;
    if (mode == KillMode::Complete && !TargetGone()) {
        Finish();
        return;
    }
    active_ = false;
}

void Tween::Advance(double scaledDelta, double unscaledDelta) {
    if (!active_) return;
    if (TargetGone()) {
        active_ = false;
        return;
    }
    elapsed_ += mode_ == UpdateMode::Scaled ? scaledDelta : unscaledDelta;
    if (elapsed_ + kEpsilon < delay_) return;
    if (!started_) {
        started_ = true;
        if (delay_ > 0 && value_.capture) value_.capture();
    }
    double run = std::max(0.0, elapsed_ - delay_);
    // A zero duration cannot loop; it ends at once instead of spinning.
    if (duration_ <= 0 || (loops_ > 0 && run + kEpsilon >= duration_ * loops_)) {
        Finish();
        return;
    }
    double cycles = run / duration_;
    double loop = std::floor(cycles);
    double local = std::clamp(cycles - loop, 0.0, 1.0);
    if (loopType_ == LoopType::Yoyo && static_cast<int64_t>(loop) % 2 == 1) local = 1 - local;
    if (value_.apply) value_.apply(Evaluate(ease_, static_cast<float>(local)));
    if (onUpdate_) {
        auto callback = onUpdate_;
        callback();
    }
}

void Tween::Finish() {
    active_ = false;
    complete_ = true;
    bool backAtStart = loopType_ == LoopType::Yoyo && loops_ > 0 && loops_ % 2 == 0;
    if (backAtStart) {
        if (value_.apply) value_.apply(0.0f);
    } else if (value_.finish) {
        value_.finish();
    }
    // Copies: a callback may set new callbacks on this tween or drop the last handle to it.
    auto update = onUpdate_;
    auto complete = onComplete_;
    if (update) update();
    if (complete) complete();
}

} // namespace engine
