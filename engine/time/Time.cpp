/*
 * Hands out the frame-time state that the engine writes through state(), so those readings hold
 * still between its writes. Only realtimeSinceStartup asks the clock itself, each time it is
 * called.
 */
#include "engine/time/Time.h"

#include "engine/time/Clock.h"

namespace engine {
namespace {

// Returned by reference so SetClock can replace it. The pointer does not own the clock: whoever
// set it must set another, or null, before destroying it.
const Clock*& CurrentClock() {
    static const Clock* clock = nullptr;
    return clock;
}

} // namespace

TimeState& Time::state() {
    static TimeState state;
    return state;
}

void Time::SetClock(const Clock* clock) { CurrentClock() = clock; }

double Time::time() { return state().time; }
double Time::deltaTime() { return state().deltaTime; }
double Time::unscaledTime() { return state().unscaledTime; }
double Time::unscaledDeltaTime() { return state().unscaledDeltaTime; }
double Time::timeScale() { return state().timeScale; }
// A negative scale is stored as 0, so -0.5 stops game time.
void Time::SetTimeScale(double scale) { state().timeScale = scale < 0 ? 0 : scale; }
double Time::fixedDeltaTime() { return state().fixedDeltaTime; }
double Time::fixedTime() { return state().fixedTime; }
uint64_t Time::frameCount() { return state().frameCount; }
double Time::realtimeSinceStartup() {
    const Clock* clock = CurrentClock();
    return clock ? clock->Now() : 0.0;
}
double Time::maximumDeltaTime() { return state().maximumDeltaTime; }

} // namespace engine
