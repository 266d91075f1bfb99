#include "engine/anim/TimerSystem.h"

#include "engine/anim/Timer.h"
#include "engine/time/Time.h"

#include <algorithm>

namespace engine {
namespace {

// The virtual clock sums frame steps, so 6 steps of 1/60 s may land a hair short of 0.1 s.
constexpr double kEpsilon = 1e-9;

} // namespace

TimerSystem::~TimerSystem() {
    for (Timer* timer : timers_) timer->enabled_ = false;
}

void TimerSystem::Register(Timer* timer) {
    if (timer && !IsRegistered(timer)) timers_.push_back(timer);
}

void TimerSystem::Unregister(Timer* timer) { std::erase(timers_, timer); }

bool TimerSystem::IsRegistered(const Timer* timer) const {
    return std::find(timers_.begin(), timers_.end(), timer) != timers_.end();
}

void TimerSystem::OnPhase(FramePhase phase) {
    if (phase != FramePhase::Animation) return;
    double now = Time::realtimeSinceStartup();
    // Over a copy: an expiry may stop, start or destroy timers. A timer is used only while it
    // is still registered, which a destroyed one is not.
    auto timers = timers_;
    for (Timer* timer : timers)
        if (IsRegistered(timer) && now + kEpsilon >= timer->deadline_) timer->Fire(now);
}

} // namespace engine
