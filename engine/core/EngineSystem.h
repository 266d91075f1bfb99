#pragma once

namespace engine {

// The points of a frame, in the order the loop runs them.
enum class FramePhase { Network, Fixed, Update, Animation, Routines, LateUpdate, Render, EndOfFrame };

// A service the frame loop drives (web requests, tweens, timers, audio, ...). The engine owns
// its systems; each is made on first use through Engine::System<T>().
class EngineSystem {
public:
    EngineSystem() = default;
    EngineSystem(const EngineSystem&) = delete;
    EngineSystem& operator=(const EngineSystem&) = delete;
    virtual ~EngineSystem() = default;

    virtual void OnPhase(FramePhase) {}
    // True while transfers or other outside work are pending; the loop then waits on that work
    // between frames instead of sleeping, and a virtual clock is paced by it.
    virtual bool HasPendingIo() const { return false; }
    // Waits up to `seconds` of real time for outside work, handling it as it arrives.
    virtual void WaitForIo(double) {}
};

} // namespace engine
