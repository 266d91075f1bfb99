/*
 * Plays clips through audio sources with device output off and the engine on a virtual clock, so
 * that playback times can be checked frame by frame without waiting or making sound. The fixture
 * resets the engine around each test, and sources are made on objects of their own from clips
 * built in memory. Most tests start a source, run the engine for some time and compare its
 * position and playing state with tolerances of a frame or two. The last one swaps in an output
 * that records voices, to see what the audio system hands on after the sources have been mixed
 * with the listener volume.
 */
#include "AudioTestSupport.h"

#include "engine/audio/AudioListener.h"
#include "engine/audio/AudioSource.h"
#include "engine/audio/AudioSystem.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"

#include <gtest/gtest.h>

namespace {

using audiotest::MakeClip;

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::AudioSystem::SetDeviceOutput(engine::DeviceOutput::Off);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::AudioListener::volume = 1.0f;
        engine::Log::SetStderrEnabled(false);
    }
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        // The listener volume is a static member, so a value left by one test (the last one ends
        // at 0) could otherwise reach the next.
        engine::AudioListener::volume = 1.0f;
        engine::Log::SetStderrEnabled(true);
    }

    engine::AudioSource* MakeSource(std::shared_ptr<engine::AudioClip> clip, bool loop = false) {
        auto* source = engine::GameObject::Create("speaker")->AddComponent<engine::AudioSource>();
        source->clip = std::move(clip);
        source->loop = loop;
        return source;
    }
    // Runs frames until the source stops playing; the game time when it did, or -1.
    double TimeWhenStopped(engine::AudioSource* source, double limit) {
        // The result is counted from this call, so a source that has already played for a while
        // gives only the time it had left.
        double start = engine::Time::time();
        // The limit ends the loop for a source that never stops. The -1 then returned lies below
        // the lower bounds the callers check, so they fail.
        while (engine::Time::time() - start < limit) {
            engine::Engine::Instance().Step();
            if (!source->isPlaying()) return engine::Time::time() - start;
        }
        return -1;
    }
};

TEST_F(AudioSourceTest, AClipEndsAfterItsLengthOnTheEngineClock) {
    for (double length : {0.25, 1.0, 2.6}) {
        SCOPED_TRACE(length);
        auto* source = MakeSource(MakeClip("c", length));
        source->Play();
        EXPECT_TRUE(source->isPlaying());
        double stopped = TimeWhenStopped(source, 10);
        // Ends in the first frame whose start is at or past the clip's end.
        EXPECT_GE(stopped, length - 1e-9);
        // At 60 frames a second the lengths are whole frames: 0.25 s is 15 and 2.6 s is 156. The
        // end falls on a frame edge, and the 1e-9 absorbs rounding in the summed time.
        EXPECT_LT(stopped, length + 1.0 / 60.0 + 1e-9);
        EXPECT_EQ(source->time(), 0) << "a finished source is rewound";
    }
}

TEST_F(AudioSourceTest, ALoopingClipWrapsAndPlaysOn) {
    auto* source = MakeSource(MakeClip("c", 0.5), true);
    source->Play();
    engine::Engine::Instance().RunFor(1.2);
    EXPECT_TRUE(source->isPlaying());
    // 1.2 s over a 0.5 s clip is two full passes and 0.2 s of the third.
    EXPECT_NEAR(source->time(), 0.2, 1.0 / 60.0);
}

TEST_F(AudioSourceTest, PlayDelayedWaitsThenPlaysTheWholeClip) {
    auto* source = MakeSource(MakeClip("c", 0.5));
    source->PlayDelayed(1.0);
    engine::Engine::Instance().RunFor(0.9);
    EXPECT_TRUE(source->isPlaying()) << "a scheduled source counts as playing";
    EXPECT_EQ(source->time(), 0);
    engine::Engine::Instance().RunFor(0.3);
    // 0.9 + 0.3 = 1.2 s have passed, 1.0 s of which was the delay.
    EXPECT_NEAR(source->time(), 0.2, 1.0 / 60.0);
    double stopped = TimeWhenStopped(source, 5);
    // 0.3 s of the clip are left. Two frames of slack cover both the position reached so far and
    // the frame in which the end is noticed.
    EXPECT_NEAR(stopped, 0.3, 1.0 / 30.0);
}

TEST_F(AudioSourceTest, PauseHoldsThePositionAndStopRewinds) {
    auto* source = MakeSource(MakeClip("c", 2.0));
    source->Play();
    engine::Engine::Instance().RunFor(0.5);
    source->Pause();
    double held = source->time();
    engine::Engine::Instance().RunFor(1.0);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_TRUE(source->isPaused());
    // Compared exactly, since a paused source must not move at all.
    EXPECT_EQ(source->time(), held);
    source->UnPause();
    engine::Engine::Instance().RunFor(0.5);
    EXPECT_NEAR(source->time(), held + 0.5, 1.0 / 60.0);
    source->Stop();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->time(), 0);
}

TEST_F(AudioSourceTest, DisablingASourceStopsItAndADisabledSourceDoesNotStart) {
    auto* source = MakeSource(MakeClip("c", 2.0), true);
    source->Play();
    // No frame runs in this test, so each change has to show in isPlaying() at once.
    source->gameObject()->SetActive(false);
    EXPECT_FALSE(source->isPlaying());
    source->Play();
    EXPECT_FALSE(source->isPlaying());
    source->gameObject()->SetActive(true);
    source->SetEnabled(false);
    source->Play();
    EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioSourceTest, PlayOnAwakeStartsASourceThatHasAClip) {
    auto* object = engine::GameObject::Create("speaker");
    // On an active object the source would wake inside AddComponent, before it had a clip to start
    // with.
    object->SetActive(false);
    auto* source = object->AddComponent<engine::AudioSource>();
    source->clip = MakeClip("c", 1.0);
    object->SetActive(true);
    EXPECT_TRUE(source->isPlaying());
}

TEST_F(AudioSourceTest, TheOutputGetsPlayingSourcesWithTheListenerVolumeFoldedIn) {
    std::vector<engine::AudioVoice> voices;
    engine::Engine::Instance().System<engine::AudioSystem>().SetOutput(std::make_unique<audiotest::RecordingOutput>(&voices));
    auto* music = MakeSource(MakeClip("m", 5.0), true);
    music->volume = 0.5f;
    auto* idle = MakeSource(MakeClip("i", 5.0));
    auto* later = MakeSource(MakeClip("l", 5.0));
    music->Play();
    later->PlayDelayed(3);
    (void)idle;
    engine::AudioListener::volume = 0.5f;
    engine::Engine::Instance().RunFrames(2);
    ASSERT_EQ(voices.size(), 1u) << "stopped and not-yet-started sources are not heard";
    EXPECT_EQ(voices[0].id, music->instanceId());
    // The source's 0.5 times the listener's 0.5.
    EXPECT_FLOAT_EQ(voices[0].gain, 0.25f);
    EXPECT_TRUE(voices[0].loop);
    EXPECT_NEAR(voices[0].position, 2.0 / 60.0, 1e-9);

    engine::AudioListener::volume = 0.0f;
    engine::Engine::Instance().Step();
    // Silence changes only the gain: the voice is still submitted.
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].gain, 0.0f);
}

} // namespace
