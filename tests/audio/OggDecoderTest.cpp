#include "engine/assets/ContentLimits.h"
#include "engine/audio/OggDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string Fixture(const std::string& name) {
    std::ifstream in(fs::path(HUBKIT_SOURCE_DIR) / "tests/audio/fixtures" / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class OggDecoderTest : public ::testing::Test {
protected:
    void TearDown() override { engine::ContentLimits::Reset(); }
    const std::string mono = Fixture("tone_mono_22050.ogg");      // 5513 frames
    const std::string stereo = Fixture("tone_stereo_44100.ogg");  // 33075 frames
};

TEST_F(OggDecoderTest, ChannelsAndLengthBeyondTheLimitsAreRefused) {
    struct Case {
        const char* what;
        engine::ContentLimits limits;
        bool monoDecodes, stereoDecodes;
    };
    engine::ContentLimits shortOnly, monoOnly, lowRate;
    shortOnly.maxAudioSeconds = 0.5;  // the mono tone lasts 0.25 s, the stereo one 0.75 s
    monoOnly.maxAudioChannels = 1;
    lowRate.maxAudioRate = 22050;
    for (const Case& c : {Case{"defaults", {}, true, true}, Case{"0.5 s", shortOnly, true, false},
                          Case{"one channel", monoOnly, true, false}, Case{"22.05 kHz", lowRate, true, false}}) {
        SCOPED_TRACE(c.what);
        engine::ContentLimits::Set(c.limits);
        EXPECT_EQ(engine::OggDecoder::Read("m", mono).ok(), c.monoDecodes);
        auto clip = engine::OggDecoder::Read("s", stereo);
        EXPECT_EQ(clip.ok(), c.stereoDecodes);
        if (!clip) {
            EXPECT_EQ(clip.kind(), engine::ErrorKind::Refused);
            EXPECT_NE(clip.message().find("over the limit"), std::string::npos) << clip.message();
        }
    }
}

TEST_F(OggDecoderTest, ACutFileGivesWholeFramesOrAReason) {
    // Every cut of the file, a page boundary or not: the decoder either fails with a reason or
    // keeps what it could decode, as whole frames of the stream's layout.
    for (size_t size = 0; size < stereo.size(); size += 97) {
        SCOPED_TRACE(size);
        auto clip = engine::OggDecoder::Read("s", stereo.substr(0, size));
        if (!clip) {
            EXPECT_NE(clip.message(), "");
            continue;
        }
        EXPECT_EQ((*clip)->channels, 2);
        EXPECT_EQ((*clip)->samples.size() % 2, 0u);
        EXPECT_LE((*clip)->samples.size(), 33075u * 2);
    }
}

TEST_F(OggDecoderTest, AChainedStreamDecodesWholeOnlyWhenItsPartsShareOneLayout) {
    // The same file twice: both parts decode (the end trim of the first is lost, since both
    // parts carry one serial number, so allow a block of slack).
    auto twice = engine::OggDecoder::Read("m", mono + mono);
    ASSERT_TRUE(twice) << twice.message();
    EXPECT_NEAR(static_cast<double>((*twice)->samples.size()), 2.0 * 5513, 1024);
    EXPECT_NEAR((*twice)->length, static_cast<double>((*twice)->samples.size()) / 22050, 1e-9);

    auto mixed = engine::OggDecoder::Read("x", mono + stereo);
    ASSERT_FALSE(mixed);
    EXPECT_NE(mixed.message().find("differ"), std::string::npos) << mixed.message();
}

} // namespace
