#pragma once

#include <cstdint>

namespace engine {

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
};

} // namespace engine
