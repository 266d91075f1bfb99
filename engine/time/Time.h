#pragma once

#include <cstdint>

namespace engine {

class Clock;

// The frame loop's time: the engine advances it at the start of every frame and resets it with
// itself; Time reads it. It lives on this floor, below the engine, so that waits and timers can
// read the time without depending on the object tree.
struct TimeState {
    double time = 0, deltaTime = 0, unscaledTime = 0, unscaledDeltaTime = 0;
    double timeScale = 1, fixedDeltaTime = 0.02, fixedTime = 0, maximumDeltaTime = 1.0 / 3.0;
    uint64_t frameCount = 0;
    double lastClock = 0;
};

// Frame time as the loop measured it at the start of the current frame. Game time is scaled by
// timeScale; unscaled time is not. Read on the main thread.
class Time {
public:
    static double time();
    static double deltaTime();
    static double unscaledTime();
    static double unscaledDeltaTime();
    static double timeScale();
    static void SetTimeScale(double scale);
    static double fixedDeltaTime();
    static double fixedTime();
    static uint64_t frameCount();
    // The clock's reading now, not at the start of the frame.
    static double realtimeSinceStartup();
    // The longest frame delta the loop lets through (a stalled frame does not jump timers).
    static double maximumDeltaTime();

    // The one time state of the process, which the engine advances (main thread).
    static TimeState& state();
    // The clock realtimeSinceStartup reads: the engine's, set whenever it makes one; null (a
    // reading of 0, as a fresh virtual clock gives) before the engine exists.
    static void SetClock(const Clock* clock);
};

} // namespace engine
