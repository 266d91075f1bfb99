#include "engine/anim/Timer.h"

#include "engine/anim/TimerSystem.h"
#include "engine/core/Contained.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"

namespace engine {

Timer::Timer(double intervalMs) : intervalMs_(intervalMs) {
    if (!(intervalMs > 0)) {
        Log::Error("Timer: the interval must be positive, not " + std::to_string(intervalMs) + " ms; using 100 ms");
        intervalMs_ = 100;
    }
}

Timer::~Timer() { Stop(); }

void Timer::Start() {
    deadline_ = Time::realtimeSinceStartup() + intervalMs_ / 1000.0;
    if (!enabled_) {
        enabled_ = true;
        Engine::Instance().System<TimerSystem>().Register(this);
    }
}

void Timer::Stop() {
    if (!enabled_) return;
    enabled_ = false;
    // A running timer is always registered with the current system: a system that goes away
    // disables its timers first.
    if (TimerSystem* system = Engine::Instance().FindSystem<TimerSystem>()) system->Unregister(this);
}

void Timer::SetInterval(double intervalMs) {
    if (!(intervalMs > 0)) {
        Log::Error("Timer: the interval must be positive, not " + std::to_string(intervalMs) + " ms");
        return;
    }
    intervalMs_ = intervalMs;
    if (enabled_) deadline_ = Time::realtimeSinceStartup() + intervalMs_ / 1000.0;
}

void Timer::Fire(double now) {
    if (AutoReset) {
        double step = intervalMs_ / 1000.0;
        deadline_ += step;
        if (deadline_ <= now) deadline_ = now + step;
    } else {
        Stop();
    }
    signalTime_ = now;
    // A copy, so the callback may destroy the timer or replace Elapsed while it runs; nothing of
    // the timer is touched after the call.
    std::function<void()> callback = Elapsed;
    if (callback) Contained("a timer's handler", callback);
}

} // namespace engine
