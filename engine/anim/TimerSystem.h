#pragma once

#include "engine/core/EngineSystem.h"

#include <vector>

namespace engine {

class Timer;

// Polls the deadlines of running timers in the animation phase and runs their expiry there.
// It does not own the timers: a timer adds itself when started and removes itself when stopped or
// destroyed. An engine reset drops the system and stops every timer it polled.
class TimerSystem : public EngineSystem {
public:
    TimerSystem() = default;
    ~TimerSystem() override;

    void Register(Timer* timer);
    void Unregister(Timer* timer);
    bool IsRegistered(const Timer* timer) const;
    int runningCount() const { return static_cast<int>(timers_.size()); }

    void OnPhase(FramePhase phase) override;

private:
    std::vector<Timer*> timers_;
};

} // namespace engine
