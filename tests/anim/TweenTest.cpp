#include "engine/anim/Tween.h"
#include "engine/anim/TweenSystem.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/Image.h"
#include "engine/ui/RectTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using engine::Engine;
using engine::GameObject;
using engine::KillMode;
using engine::Tweens;

class TweenTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual, 1.0 / 60.0);
        engine::Log::SetStderrEnabled(false);
        object = GameObject::Create("Bar");
        image = object->AddComponent<engine::Image>();
        image->SetFillAmount(0);
    }
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(true);
    }
    void Frames(int n) { Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }

    GameObject* object = nullptr;
    engine::Image* image = nullptr;
};

TEST_F(TweenTest, LinearTweenPassesTheMidpointAndEndsExactlyWithOneCompletion) {
    int completions = 0;
    uint64_t completedInFrame = 0;
    Tweens::FillAmount(image, 1, 1.0f).SetEase(engine::Ease::Linear).OnComplete([&] {
        ++completions;
        completedInFrame = engine::Time::frameCount();
        // The end value is written before the callback runs.
        EXPECT_EQ(image->fillAmount(), 1.0f);
    });
    EXPECT_EQ(image->fillAmount(), 0.0f);
    Frames(30);
    // Linear, so 30 of 60 steps put the fill at 0.5. The tolerance takes up rounding on the way;
    // the end value further down is compared exactly.
    EXPECT_NEAR(image->fillAmount(), 0.5f, 1e-4f);
    Frames(29);
    EXPECT_LT(image->fillAmount(), 1.0f);
    EXPECT_EQ(completions, 0);
    Frames(1);
    EXPECT_EQ(image->fillAmount(), 1.0f);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(completedInFrame, 60u);
    Frames(10);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(Tweens::IsTweening(image));
}

TEST_F(TweenTest, FloatDurationsEndInTheFrameTheyReach) {
    // The launch page's durations against a 60 Hz step: 0.15 s is 9 frames, not 10.
    const struct {
        float duration;
        // As a float, 0.15 lies slightly above nine steps, so an exact comparison would add a
        // tenth frame. A duration of 0 still takes one frame: the tween finishes in the first
        // tick, not inside the call that makes it.
        int frames;
    } cases[] = {{0.1f, 6}, {0.15f, 9}, {0.25f, 15}, {0.5f, 30}, {0.8f, 48}, {1.0f, 60}, {0.0f, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        image->SetFillAmount(0);
        bool done = false;
        Tweens::FillAmount(image, 0.6f, c.duration).OnComplete([&] { done = true; });
        Frames(c.frames - 1);
        EXPECT_FALSE(done);
        Frames(1);
        EXPECT_TRUE(done);
        EXPECT_EQ(image->fillAmount(), 0.6f);
    }
}

// Starts a tween from inside Update, to see which frame first moves it.
class StartsTweenInUpdate : public engine::Component {
public:
    engine::Image* image = nullptr;
    bool started = false;
    void Update() override {
        if (started) return;
        started = true;
        Tweens::FillAmount(image, 1, 1.0f).SetEase(engine::Ease::Linear);
    }
};

TEST_F(TweenTest, TweenMadeDuringAFrameFirstMovesInTheNextFrame) {
    object->AddComponent<StartsTweenInUpdate>()->image = image;
    Frames(1);  // made in this frame's Update; the animation phase of the same frame leaves it
    EXPECT_EQ(image->fillAmount(), 0.0f);
    Frames(1);
    EXPECT_NEAR(image->fillAmount(), 1.0f / 60.0f, 1e-5f);
}

TEST_F(TweenTest, KillByTargetStopsWithoutCompletingAndCompleteWritesTheEnd) {
    int completions = 0;
    auto first = Tweens::FillAmount(image, 1, 1.0f).OnComplete([&] { ++completions; });
    auto second = Tweens::FillAmount(image, 0.5f, 2.0f).OnComplete([&] { ++completions; });
    auto other = Tweens::LocalMove(object, {1, 2, 3}, 1.0f);
    Frames(10);
    float reached = image->fillAmount();
    // The count covers the two fill tweens. The move has the GameObject as its target, not the
    // Image, so it runs on to its end.
    EXPECT_EQ(Tweens::Kill(image), 2);
    EXPECT_FALSE(first.IsActive());
    EXPECT_FALSE(second.IsActive());
    EXPECT_TRUE(other.IsActive());
    Frames(100);
    EXPECT_EQ(image->fillAmount(), reached);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(object->localPosition, (engine::Vector3{1, 2, 3}));

    // "First stopping", then a new animation from where the bar stands.
    auto third = Tweens::FillAmount(image, 0.9f, 1.0f).OnComplete([&] { ++completions; });
    // Writes the end value and runs the callback inside the call, without a frame.
    Tweens::Kill(image, KillMode::Complete);
    EXPECT_EQ(image->fillAmount(), 0.9f);
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(third.IsComplete());
    third.Kill(KillMode::Complete);
    EXPECT_EQ(completions, 1);
}

TEST_F(TweenTest, CallbacksMayKillAndStartTweensDuringTheTick) {
    std::vector<int> order;
    engine::TweenHandle victim;
    Tweens::FillAmount(image, 0.5f, 0.1f).OnComplete([&] {
        order.push_back(1);
        // The victim is due in this same frame but was created later, so killing it here has to
        // stop a callback that the running tick has not reached yet.
        victim.Kill();
        // A chained step on the same target starts next frame from where this one ended.
        Tweens::FillAmount(image, 1, 0.1f).SetEase(engine::Ease::Linear).OnComplete([&] { order.push_back(3); });
    });
    // Assigned after the first tween captured victim by reference, but before a frame runs that
    // could call Kill on it.
    victim = Tweens::To([] { return 0.0f; }, [&](float) {}, 1.0f, 0.1f).OnComplete([&] { order.push_back(2); });
    Frames(6);
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(image->fillAmount(), 0.5f);
    Frames(6);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(image->fillAmount(), 1.0f);
}

TEST_F(TweenTest, UnscaledTweenRunsWhileGameTimeIsStopped) {
    auto* group = object->AddComponent<engine::CanvasGroup>();
    group->alpha = 0;
    engine::Time::SetTimeScale(0);
    Tweens::FillAmount(image, 1, 0.5f);
    Tweens::Fade(group, 1, 0.5f).SetUpdate(engine::UpdateMode::Unscaled);
    // Both tweens last 30 frames. The fade finishes on unscaled time, while the fill has not moved
    // and still needs its full 30 frames once the scale is back at 1.
    Frames(30);
    EXPECT_EQ(image->fillAmount(), 0.0f);
    EXPECT_EQ(group->alpha, 1.0f);
    engine::Time::SetTimeScale(1);
    Frames(30);
    EXPECT_EQ(image->fillAmount(), 1.0f);
}

TEST_F(TweenTest, FastRotationTakesTheShortWayAndEndsOnTheRequestedAngle) {
    // The angle rises from 350 through 360 towards 370 without wrapping, which keeps it above the
    // previous one in each frame; the last write then stores the requested 10.
    object->localEulerAngles = {0, 0, 350};
    Tweens::LocalRotate(object, {0, 0, 10}, 1.0f).SetEase(engine::Ease::Linear);
    float previous = 350;
    for (int frame = 1; frame < 60; ++frame) {
        Frames(1);
        float z = object->localEulerAngles.z;
        // Always within the 20-degree arc through 0, moving forward.
        EXPECT_LE(std::abs(engine::DeltaAngle(0, z)), 10.0f + 1e-3f) << "frame " << frame;
        EXPECT_GT(z, previous);
        previous = z;
        if (frame == 30) {
            EXPECT_NEAR(engine::DeltaAngle(0, z), 0.0f, 1e-3f);
        }
    }
    Frames(1);
    EXPECT_EQ(object->localEulerAngles.z, 10.0f);

    // Literal rotation goes the long way round, through 180.
    object->localEulerAngles = {0, 0, 350};
    Tweens::LocalRotate(object, {0, 0, 10}, 1.0f, engine::RotateMode::Literal).SetEase(engine::Ease::Linear);
    Frames(30);
    // Halfway from 350 down to 10 is 350 - 170 = 180.
    EXPECT_NEAR(object->localEulerAngles.z, 180.0f, 1e-3f);
}

TEST_F(TweenTest, TweenOfADestroyedTargetDiesSilently) {
    int completions = 0;
    auto tween = Tweens::FillAmount(image, 1, 0.5f).OnComplete([&] { ++completions; });
    auto move = Tweens::LocalMove(object, {5, 5, 5}, 0.5f).OnComplete([&] { ++completions; });
    Frames(5);
    GameObject::Destroy(object);
    Frames(60);
    EXPECT_FALSE(tween.IsActive());
    EXPECT_FALSE(move.IsActive());
    // A tween that lost its target is neither active nor complete, so callers can tell it from one
    // that reached its end.
    EXPECT_FALSE(tween.IsComplete());
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(Engine::Instance().System<engine::TweenSystem>().activeCount(), 0);
}

TEST_F(TweenTest, DelayHoldsTheValueAndReadsTheStartWhenItEnds) {
    // Delay and duration are 30 frames each. At frame 45 the tween is halfway: from the 0.5 found
    // when the delay ends, that gives 0.5 + 0.5 * 0.5 = 0.75. A start read at creation would be 0
    // and give 0.5.
    Tweens::FillAmount(image, 1, 0.5f).SetDelay(0.5).SetEase(engine::Ease::Linear);
    Frames(15);
    image->SetFillAmount(0.5f);  // moved by someone else while the tween waits
    Frames(15);
    EXPECT_NEAR(image->fillAmount(), 0.5f, 1e-5f);
    Frames(15);
    EXPECT_NEAR(image->fillAmount(), 0.75f, 1e-4f);
    Frames(15);
    EXPECT_EQ(image->fillAmount(), 1.0f);

    bool called = false;
    Tweens::DelayedCall(0.1f, [&] { called = true; });
    Frames(5);
    EXPECT_FALSE(called);
    Frames(1);
    EXPECT_TRUE(called);
}

TEST_F(TweenTest, YoyoLoopsComeBackAndEndlessLoopsRunUntilKilled) {
    int completions = 0;
    // A loop is one leg: up to 1 by frame 30, then back to 0 by frame 60. Completion comes once,
    // after the last leg, and leaves the fill at its start value.
    Tweens::FillAmount(image, 1, 0.5f).SetEase(engine::Ease::Linear).SetLoops(2, engine::LoopType::Yoyo).OnComplete([&] {
        ++completions;
    });
    Frames(30);
    EXPECT_NEAR(image->fillAmount(), 1.0f, 1e-4f);
    Frames(15);
    EXPECT_NEAR(image->fillAmount(), 0.5f, 1e-4f);
    Frames(15);
    EXPECT_EQ(image->fillAmount(), 0.0f);
    EXPECT_EQ(completions, 1);

    // A loop count of -1 has no end; 600 frames are ten full turns, and the tween still needs a
    // kill to stop.
    auto spin = Tweens::LocalRotate(object, {0, 0, 360}, 1.0f, engine::RotateMode::Literal).SetLoops(-1);
    Frames(600);
    EXPECT_TRUE(spin.IsActive());
    spin.Kill();
    EXPECT_FALSE(spin.IsActive());
}

TEST_F(TweenTest, HelpersRefuseANullObjectWithAnEmptyHandle) {
    // Chaining on the empty handle has to work, and the callback, which fails the test if it runs,
    // must stay silent through the forced completion and the later frames.
    auto handle = Tweens::FillAmount(nullptr, 1, 1).SetEase(engine::Ease::Linear).OnComplete([] { FAIL(); });
    EXPECT_FALSE(handle);
    EXPECT_FALSE(handle.IsActive());
    handle.Kill(KillMode::Complete);
    Frames(70);
}

TEST(EaseTest, EveryCurveStartsAtZeroEndsAtOneAndHasItsName) {
    // Walks the enum by value up to InOutBounce, so a curve placed after it would not be tested.
    for (int i = 0; i <= static_cast<int>(engine::Ease::InOutBounce); ++i) {
        auto ease = static_cast<engine::Ease>(i);
        SCOPED_TRACE(engine::EaseName(ease));
        EXPECT_EQ(engine::Evaluate(ease, 0), 0.0f);
        EXPECT_EQ(engine::Evaluate(ease, 1), 1.0f);
        engine::Ease parsed = engine::Ease::Linear;
        // The return value matters as well, because parsed already holds Linear and equality alone
        // would prove nothing for that curve.
        EXPECT_TRUE(engine::ParseEase(engine::EaseName(ease), parsed));
        EXPECT_EQ(parsed, ease);
        // Continuous near the ends: no curve jumps in its first or last percent.
        EXPECT_LT(std::abs(engine::Evaluate(ease, 0.01f)), 0.15f);
        EXPECT_LT(std::abs(engine::Evaluate(ease, 0.99f) - 1), 0.15f);
    }
    // 0.5 squared is 0.25, and the Out form mirrors it: 1 - 0.25 = 0.75.
    EXPECT_FLOAT_EQ(engine::Evaluate(engine::Ease::InQuad, 0.5f), 0.25f);
    EXPECT_FLOAT_EQ(engine::Evaluate(engine::Ease::OutQuad, 0.5f), 0.75f);
    EXPECT_FLOAT_EQ(engine::Evaluate(engine::Ease::InOutCubic, 0.5f), 0.5f);
    EXPECT_GT(engine::Evaluate(engine::Ease::OutBack, 0.7f), 1.0f);
    engine::Ease untouched = engine::Ease::OutQuad;
    EXPECT_FALSE(engine::ParseEase("Sideways", untouched));
    EXPECT_EQ(untouched, engine::Ease::OutQuad);
}

} // namespace
