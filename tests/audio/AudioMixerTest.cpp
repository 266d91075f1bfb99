/*
 * Drives the mixer the way an output would: SetVoices hands it a snapshot of all voices, then Mix
 * fills an interleaved float buffer for a given frame count, rate and channel count. The mixer
 * keeps a read position per voice id between calls, and the tests pin down when a new snapshot may
 * change it. Clips hold simple known values, so each expected sample can be worked out by hand.
 */
#include "AudioTestSupport.h"

#include "engine/audio/AudioMixer.h"

#include <gtest/gtest.h>

namespace {

using audiotest::MakeClip;

engine::AudioVoice Voice(uint64_t id, std::shared_ptr<engine::AudioClip> clip, float gain, bool loop = false,
                         double position = 0, uint64_t epoch = 1) {
    engine::AudioVoice v;
    v.id = id;
    v.epoch = epoch;
    v.clip = std::move(clip);
    v.gain = gain;
    v.loop = loop;
    v.position = position;
    return v;
}

TEST(AudioMixerTest, VoicesAreScaledSummedAndClamped) {
    engine::AudioMixer mixer;
    mixer.SetVoices({Voice(1, MakeClip("a", 1, 100, 1, 0.5f), 0.5f), Voice(2, MakeClip("b", 1, 100, 1, 0.25f), 1.0f)});
    std::vector<float> out(8);
    mixer.Mix(out.data(), 4, 100, 2);
    for (float s : out) EXPECT_FLOAT_EQ(s, 0.5f) << "0.5*0.5 + 0.25*1, mono on both channels";

    // The sum is 0.9 + 0.9 = 1.8, which has to be cut to full scale.
    mixer.SetVoices({Voice(3, MakeClip("loud", 1, 100, 1, 0.9f), 1.0f), Voice(4, MakeClip("loud2", 1, 100, 1, 0.9f), 1.0f)});
    mixer.Mix(out.data(), 4, 100, 2);
    for (float s : out) EXPECT_FLOAT_EQ(s, 1.0f);
}

TEST(AudioMixerTest, StereoClipsKeepTheirChannelsAndClipsAreResampledToTheDeviceRate) {
    auto clip = std::make_shared<engine::AudioClip>("lr");
    clip->channels = 2;
    clip->frequency = 50;
    // Fifty interleaved frames at 50 Hz last one second; the two channels differ in sign and size,
    // so a swap or a mixdown would show.
    for (int i = 0; i < 50; ++i) clip->samples.insert(clip->samples.end(), {0.1f, -0.2f});
    clip->length = 1;
    engine::AudioMixer mixer;
    mixer.SetVoices({Voice(1, clip, 1.0f)});
    // 100 device frames at twice the clip's rate use exactly the clip's 50 frames.
    std::vector<float> out(2 * 101);
    mixer.Mix(out.data(), 101, 100, 2);
    EXPECT_FLOAT_EQ(out[0], 0.1f);
    EXPECT_FLOAT_EQ(out[1], -0.2f);
    EXPECT_FLOAT_EQ(out[2 * 99], 0.1f);
    EXPECT_FLOAT_EQ(out[2 * 100], 0.0f) << "the clip ran out after 100 frames";
}

TEST(AudioMixerTest, AVoiceKeepsItsReadPositionUntilItsSourceJumps) {
    auto clip = std::make_shared<engine::AudioClip>("ramp");
    clip->frequency = 10;
    // Sample n holds n / 10 and the clip's rate equals the mixing rate, so an output value tells
    // which sample was read.
    for (int i = 0; i < 10; ++i) clip->samples.push_back(i / 10.0f);
    clip->length = 1;
    engine::AudioMixer mixer;
    std::vector<float> out(3);
    mixer.SetVoices({Voice(7, clip, 1.0f, false, 0.0, 1)});
    mixer.Mix(out.data(), 3, 10, 1);
    EXPECT_FLOAT_EQ(out[2], 0.2f);
    // A new snapshot of the same epoch (the main thread's position lags) does not pull it back.
    mixer.SetVoices({Voice(7, clip, 1.0f, false, 0.1, 1)});
    mixer.Mix(out.data(), 3, 10, 1);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    // A new epoch (a restart or a seek) takes the snapshot's position.
    mixer.SetVoices({Voice(7, clip, 1.0f, false, 0.5, 2)});
    mixer.Mix(out.data(), 3, 10, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    // A voice missing from the snapshot is gone.
    mixer.SetVoices({});
    EXPECT_EQ(mixer.voiceCount(), 0u);
    // The buffer still holds 0.5 from the mix before, so this also shows that Mix writes silence
    // when it has no voices, instead of leaving the buffer alone.
    mixer.Mix(out.data(), 3, 10, 1);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
}

TEST(AudioMixerTest, ALoopingVoiceWrapsAroundItsClip) {
    auto clip = std::make_shared<engine::AudioClip>("two");
    clip->frequency = 10;
    clip->samples = {0.25f, 0.75f};
    clip->length = 0.2;
    engine::AudioMixer mixer;
    mixer.SetVoices({Voice(1, clip, 1.0f, true)});
    std::vector<float> out(5);
    // Five output frames over a clip of two cross its end twice, within one call to Mix.
    mixer.Mix(out.data(), 5, 10, 1);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.75f, 0.25f, 0.75f, 0.25f}));
}

} // namespace
