/*
 * Checks how sound bytes become audio clips, through engine::Resources and through the Ogg decoder
 * directly. Recorded Ogg files and WAV images built in memory go in with an extension, and the
 * clips that come out are compared with known frame counts, rates and channels. The last test goes
 * through a real directory instead, so it changes the process-wide resource root and has to put it
 * back.
 */
#include "AudioTestSupport.h"

#include "engine/assets/Resources.h"
#include "engine/audio/OggDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers notice it only
// through a decode that fails.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(fs::path(HUBKIT_SOURCE_DIR) / "tests/audio/fixtures" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct OggCase {
    const char* file;
    int channels;
    int rate;
    int frames;
};

TEST(AudioClipTest, OggClipsKnowTheirRealLengthAndLayout) {
    for (const OggCase& c : {OggCase{"tone_mono_22050.ogg", 1, 22050, 5513}, OggCase{"tone_stereo_44100.ogg", 2, 44100, 33075}}) {
        SCOPED_TRACE(c.file);
        auto asset = engine::Resources::FromBytes("tone", ".ogg", ReadFixture(c.file));
        auto clip = std::dynamic_pointer_cast<engine::AudioClip>(asset);
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->name, "tone");
        EXPECT_EQ(clip->channels, c.channels);
        EXPECT_EQ(clip->frequency, c.rate);
        // Samples are interleaved, one float per channel per frame: the stereo tone's 33075 frames
        // make 66150 samples.
        EXPECT_EQ(clip->samples.size(), static_cast<size_t>(c.frames) * c.channels);
        EXPECT_NEAR(clip->length, static_cast<double>(c.frames) / c.rate, 1e-9);
        float peak = 0;
        for (float s : clip->samples) peak = std::max(peak, std::abs(s));
        EXPECT_GT(peak, 0.05f) << "the tone decodes to sound, not silence";
        EXPECT_LE(peak, 1.0f);
    }
}

TEST(AudioClipTest, WavClipsKnowTheirRealLength) {
    struct WavCase {
        int rate, channels, frames;
    };
    // The expected lengths are 0.5 s, 0.25 s and a single frame of about 21 microseconds, which is
    // why the tolerance is so small. The upper-case extension must be recognised too.
    for (const WavCase& c : {WavCase{8000, 1, 4000}, WavCase{44100, 2, 11025}, WavCase{48000, 2, 1}}) {
        auto clip = std::dynamic_pointer_cast<engine::AudioClip>(
            engine::Resources::FromBytes("beep", ".WAV", audiotest::MakeWav(c.rate, c.channels, c.frames)));
        ASSERT_TRUE(clip);
        EXPECT_NEAR(clip->length, static_cast<double>(c.frames) / c.rate, 1e-12);
        EXPECT_EQ(clip->channels, c.channels);
    }
}

TEST(AudioClipTest, BytesThatAreNotVorbisGiveNoClip) {
    std::string ogg = ReadFixture("tone_mono_22050.ogg");
    // Four ways to be wrong: nothing at all, the right first four bytes with junk behind them, a
    // real file cut after 60 bytes, and a valid WAV under the Ogg extension.
    for (const std::string& bytes : {std::string(), std::string("OggS not really"), ogg.substr(0, 60),
                                     audiotest::MakeWav(8000, 1, 10)}) {
        EXPECT_FALSE(engine::OggDecoder::Decode("x", bytes));
        EXPECT_FALSE(std::dynamic_pointer_cast<engine::AudioClip>(engine::Resources::FromBytes("x", ".ogg", bytes)));
    }
}

TEST(AudioClipTest, BuiltInResourcesFindAnOggClipByPathWithoutExtension) {
    fs::path root = fs::temp_directory_path() / ("hubkit-oggres-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "audio");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Load reads it.
    std::ofstream(root / "audio" / "tone.ogg", std::ios::binary) << ReadFixture("tone_stereo_44100.ogg");
    std::string saved = engine::Resources::root();
    engine::Resources::SetRoot(root.string());
    auto clip = engine::Resources::Load<engine::AudioClip>("audio/tone");
    // The root is restored and the directory removed before the first ASSERT, which would leave
    // the test early and skip them.
    engine::Resources::SetRoot(saved);
    fs::remove_all(root);
    ASSERT_TRUE(clip);
    EXPECT_NEAR(clip->length, 0.75, 1e-9);
}

} // namespace
