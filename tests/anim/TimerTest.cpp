#include "engine/anim/Timer.h"
#include "engine/anim/TimerSystem.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::Engine;
using engine::Timer;

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual, 1.0 / 60.0);
        engine::Log::SetStderrEnabled(false);
    }
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(true);
    }
    void Frames(int n) { Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }
};

// Notes what it sees of a shared flag in Update (before the animation phase) and in LateUpdate
// (after it), frame by frame.
class PhaseProbe : public engine::Component {
public:
    // Points at the test's flag and must be set before the first frame, because Note reads through
    // it in every Update and LateUpdate.
    const bool* fired = nullptr;
    std::vector<std::string> seen;
    void Update() override { Note("update"); }
    void LateUpdate() override { Note("late"); }
    void Note(const char* phase) {
        if (*fired) seen.push_back(std::to_string(engine::Time::frameCount()) + ":" + phase);
    }
};

TEST_F(TimerTest, OneShotFiresOnceOnTheMainThreadInTheFrameItsDeadlineIsReached) {
    // ceil(interval / step) frames after Start, at 60 frames a second.
    const struct {
        double intervalMs;
        uint64_t frame;
    } cases[] = {{16, 1}, {17, 2}, {100, 6}, {1000, 60}, {2500, 150}, {20000, 1200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        // A fresh engine for each case sets the frame count back to zero, so the expected frame is
        // an absolute number. A step is about 16.67 ms: 16 ms fits into one, 17 ms needs a second.
        Engine::Reset(engine::ClockKind::Virtual, 1.0 / 60.0);
        Timer timer(c.intervalMs);
        std::vector<uint64_t> firedIn;
        std::thread::id firedOn;
        timer.Elapsed = [&] {
            firedIn.push_back(engine::Time::frameCount());
            firedOn = std::this_thread::get_id();
        };
        timer.Start();
        EXPECT_TRUE(timer.Enabled());
        // The extra 100 frames would show a second expiry.
        Engine::Instance().RunFrames(c.frame + 100);
        EXPECT_EQ(firedIn, (std::vector<uint64_t>{c.frame}));
        EXPECT_EQ(firedOn, std::this_thread::get_id());
        EXPECT_FALSE(timer.Enabled());
    }
}

TEST_F(TimerTest, ExpiryIsHandledBetweenUpdateAndLateUpdate) {
    bool fired = false;
    auto* probe = engine::GameObject::Create("Probe")->AddComponent<PhaseProbe>();
    probe->fired = &fired;
    Timer timer(100);
    timer.Elapsed = [&] { fired = true; };
    timer.Start();
    Frames(7);
    // 100 ms is six steps. In frame 6 Update runs before the flag is set, so just LateUpdate sees
    // it; in frame 7 both do.
    EXPECT_EQ(probe->seen, (std::vector<std::string>{"6:late", "7:update", "7:late"}));
}

TEST_F(TimerTest, DeadlineFollowsUnscaledTime) {
    engine::Time::SetTimeScale(0);
    Timer timer(500);
    int fired = 0;
    timer.Elapsed = [&] { ++fired; };
    timer.Start();
    // Thirty steps make 500 ms of unscaled time, while scaled time stands still.
    Frames(30);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, StoppedOrDestroyedBeforeExpiryNeverFires) {
    int fired = 0;
    Timer stopped(100);
    stopped.Elapsed = [&] { ++fired; };
    stopped.Start();
    auto dropped = std::make_unique<Timer>(100);
    dropped->Elapsed = [&] { ++fired; };
    dropped->Start();
    // Five steps are about 83 ms, one frame short of the deadline.
    Frames(5);
    stopped.Stop();
    dropped.reset();
    Frames(60);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(Engine::Instance().System<engine::TimerSystem>().runningCount(), 0);

    // Start again counts from the new start.
    stopped.Start();
    Frames(5);
    EXPECT_EQ(fired, 0);
    Frames(1);
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerTest, ExpiryMayDestroyItsOwnTimerAndOthers) {
    std::unique_ptr<Timer> self = std::make_unique<Timer>(100);
    auto other = std::make_unique<Timer>(100);
    int otherFired = 0;
    other->Elapsed = [&] { ++otherFired; };
    bool fired = false;
    self->Elapsed = [&] {
        fired = true;
        self.reset();   // the owner drops the timer from inside its own expiry
        // Reads the lambda's captures after the timer that held the lambda is gone, so the
        // callable has to outlive that timer.
        other.reset();  // and another one due in the same frame
    };
    self->Start();
    other->Start();
    Frames(6);
    EXPECT_TRUE(fired);
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(otherFired, 0);
    Frames(60);
}

TEST_F(TimerTest, AutoResetFiresEveryIntervalWithoutDrift) {
    Timer timer(250);
    timer.AutoReset = true;
    std::vector<uint64_t> firedIn;
    timer.Elapsed = [&] {
        firedIn.push_back(engine::Time::frameCount());
        // Stops the timer from inside its own expiry; left running, it would fire 13 times in 200
        // frames.
        if (firedIn.size() == 4) timer.Stop();
    };
    timer.Start();
    Frames(200);
    EXPECT_EQ(firedIn, (std::vector<uint64_t>{15, 30, 45, 60}));
}

TEST_F(TimerTest, EngineResetStopsRunningTimers) {
    int fired = 0;
    Timer timer(100);
    timer.Elapsed = [&] { ++fired; };
    timer.Start();
    // The Timer object outlives the engine state it was started in, so it has to report itself
    // stopped.
    Engine::Reset(engine::ClockKind::Virtual);
    EXPECT_FALSE(timer.Enabled());
    Frames(60);
    EXPECT_EQ(fired, 0);
}

} // namespace
