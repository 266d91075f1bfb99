#pragma once

#include <functional>

namespace engine {

// A timer whose expiry is handled on the main thread. The deadline is kept on the engine's
// unscaled clock (real time in the host, the virtual clock in tests); the TimerSystem polls it in
// the animation phase of every frame and runs Elapsed there, so handlers may animate UI and
// cancel network work. No thread is involved.
//
// The expiry runs in the first frame whose clock reading has reached Start() + interval: with a
// virtual frame step s, ceil(interval / s) frames after the one Start() was called in. A timer
// is one-shot unless AutoReset is set: it fires once and is then disabled. With AutoReset, the
// next deadline is one interval after the previous one (missed intervals are skipped, not fired
// in a burst).
// A timer stopped or destroyed before its expiry never fires; Elapsed may stop, restart or
// destroy the timer itself, or replace Elapsed.
// Main thread only; the owner keeps the timer (a member or a unique_ptr) and may drop it anytime.
class Timer {
public:
    explicit Timer(double intervalMs = 100);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    bool AutoReset = false;
    // Run on the main thread at each expiry.
    std::function<void()> Elapsed;

    // Arms the timer one interval from now; on a running timer, restarts the count.
    void Start();
    void Stop();
    bool Enabled() const { return enabled_; }
    // Milliseconds; must be positive. Changing it on a running timer restarts the count.
    double interval() const { return intervalMs_; }
    void SetInterval(double intervalMs);
    // The engine clock reading at which it fires next (meaningful while enabled).
    double deadline() const { return deadline_; }
    // The engine clock reading at which it last fired, or a negative number before that.
    double signalTime() const { return signalTime_; }

private:
    friend class TimerSystem;
    void Fire(double now);

    double intervalMs_;
    double deadline_ = 0;
    double signalTime_ = -1;
    bool enabled_ = false;
};

} // namespace engine
