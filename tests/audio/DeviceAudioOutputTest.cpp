#include "AudioTestSupport.h"

#include "engine/audio/AudioOutput.h"

#include <gtest/gtest.h>

namespace {

// The sound library's "null" device accepts sound like a card and drops it, so the output thread,
// the writes and the shut-down run here as they would on a machine with speakers.
TEST(DeviceAudioOutputTest, ADeviceOutputPlaysVoicesAndShutsDownWhileWriting) {
    auto output = engine::OpenDeviceAudioOutput("null");
    if (!output) GTEST_SKIP() << "the sound library is not installed";
    EXPECT_TRUE(output->isDevice());
    auto clip = audiotest::MakeClip("tone", 0.2, 22050, 2);
    for (uint64_t epoch = 1; epoch <= 20; ++epoch) {
        engine::AudioVoice voice;
        voice.id = 1;
        voice.epoch = epoch / 5;
        voice.clip = clip;
        voice.gain = 0.5f;
        voice.loop = epoch % 2 == 0;
        output->Submit({voice});
    }
    output.reset();
}

TEST(DeviceAudioOutputTest, AnUnknownDeviceGivesNoOutput) {
    EXPECT_FALSE(engine::OpenDeviceAudioOutput("hubkit-no-such-device"));
}

} // namespace
