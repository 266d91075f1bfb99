/*
 * Answers time queries from the state held by the engine singleton, with nothing cached here; only
 * the realtime query goes to the clock itself.
 */
#include "engine/time/Time.h"

#include "engine/core/Engine.h"

namespace engine {

double Time::time() { return Engine::Instance().timeState().time; }
double Time::deltaTime() { return Engine::Instance().timeState().deltaTime; }
double Time::unscaledTime() { return Engine::Instance().timeState().unscaledTime; }
double Time::unscaledDeltaTime() { return Engine::Instance().timeState().unscaledDeltaTime; }
double Time::timeScale() { return Engine::Instance().timeState().timeScale; }
// Negative scales are stored as 0, so -0.5 stops game time instead of reversing it. There is no
// upper limit.
void Time::SetTimeScale(double scale) { Engine::Instance().timeState().timeScale = scale < 0 ? 0 : scale; }
double Time::fixedDeltaTime() { return Engine::Instance().timeState().fixedDeltaTime; }
double Time::fixedTime() { return Engine::Instance().timeState().fixedTime; }
uint64_t Time::frameCount() { return Engine::Instance().timeState().frameCount; }
// May move within a frame on the real clock.
double Time::realtimeSinceStartup() { return Engine::Instance().clock().Now(); }
double Time::maximumDeltaTime() { return Engine::Instance().timeState().maximumDeltaTime; }

} // namespace engine
