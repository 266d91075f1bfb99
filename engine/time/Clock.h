#pragma once

#include <chrono>
#include <memory>

namespace engine {

enum class ClockKind { Real, Virtual };

// The engine's source of frame time, in seconds since the clock was made. The real clock follows
// the machine; the virtual clock moves only when the frame loop advances it by its fixed step, so
// a test of a long wait costs no real time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual ClockKind kind() const = 0;
    // Seconds since start at the beginning of a new frame. The virtual clock advances here.
    virtual double BeginFrame() = 0;
    virtual double Now() const = 0;
    // The frame duration the loop aims for, in seconds.
    double frameStep() const { return frameStep_; }
    void SetFrameStep(double seconds) { frameStep_ = seconds; }

    static std::unique_ptr<Clock> Make(ClockKind kind, double frameStep = 1.0 / 60.0);

protected:
    double frameStep_ = 1.0 / 60.0;
};

class RealClock final : public Clock {
public:
    RealClock() : start_(std::chrono::steady_clock::now()) {}
    ClockKind kind() const override { return ClockKind::Real; }
    double BeginFrame() override { return Now(); }
    double Now() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

class VirtualClock final : public Clock {
public:
    ClockKind kind() const override { return ClockKind::Virtual; }
    double BeginFrame() override {
        now_ += frameStep_;
        return now_;
    }
    double Now() const override { return now_; }
    // Moves time by hand, outside the frame loop (for tests).
    void Advance(double seconds) { now_ += seconds; }

private:
    double now_ = 0;
};

inline std::unique_ptr<Clock> Clock::Make(ClockKind kind, double frameStep) {
    std::unique_ptr<Clock> clock;
    if (kind == ClockKind::Real)
        clock = std::make_unique<RealClock>();
    else
        clock = std::make_unique<VirtualClock>();
    clock->SetFrameStep(frameStep);
    return clock;
}

} // namespace engine
