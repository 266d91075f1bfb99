/*
 * Feeds the WAV decoder files built field by field, so that each test can spoil one field and
 * leave the rest consistent. Good files must decode to exact sample levels, while bad ones must be
 * refused with a message that starts with the format's name. The audio limits are process-wide
 * settings that the decoder obeys, so the fixture resets them after every test.
 */
#include "engine/assets/ContentLimits.h"
#include "engine/assets/WavDecoder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// WAV numbers are little-endian, low byte first: 0x1234 is written as 34 12.
void Put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The fields of a WAV header, each free to be wrong.
struct Wav {
    uint16_t format = 1;
    uint16_t channels = 2;
    uint32_t rate = 8000;
    uint16_t bits = 16;
    int blockAlign = -1;         // -1: channels * bits / 8
    std::string samples = std::string(8, '\0');
    int64_t dataSize = -1;       // -1: the real size
    bool dataFirst = false;      // the "data" chunk before the "fmt " chunk
    std::string trailer;         // chunks after the samples

    std::string Bytes() const {
        std::string fmt = "fmt ";
        Put32(fmt, 16);
        Put16(fmt, format);
        Put16(fmt, channels);
        Put32(fmt, rate);
        Put32(fmt, rate * channels * (bits / 8));
        // For the default 16-bit stereo this is 2 * 2 = 4 bytes per frame. A value set by a test
        // is written as it is, even when it contradicts the other fields.
        Put16(fmt, static_cast<uint16_t>(blockAlign >= 0 ? blockAlign : channels * (bits / 8)));
        Put16(fmt, bits);
        std::string data = "data";
        // The declared size can differ from the bytes that follow, which lets a test claim samples
        // the file does not have.
        Put32(data, static_cast<uint32_t>(dataSize >= 0 ? dataSize : static_cast<int64_t>(samples.size())));
        data += samples;
        // RIFF chunks start at even offsets. The padding byte is not counted in the chunk's size:
        // three 24-bit mono samples declare 9 bytes and take up 10.
        if (samples.size() & 1) data += '\0';
        std::string body = "WAVE" + (dataFirst ? data + fmt : fmt + data) + trailer;
        std::string out = "RIFF";
        Put32(out, static_cast<uint32_t>(body.size()));
        return out + body;
    }
};

class WavDecoderTest : public ::testing::Test {
protected:
    void TearDown() override { engine::ContentLimits::Reset(); }
};

TEST_F(WavDecoderTest, EverySampleFormatDecodesToItsLevel) {
    struct Case {
        uint16_t format, bits;
        std::string sample;  // one sample of the level below
        float level;
    };
    float half = 0.5f;
    std::string halfFloat(4, '\0');
    std::memcpy(halfFloat.data(), &half, 4);
    // Every row is half of full scale in its own encoding. For 16 bits, 0x4000 is 16384 of 32768,
    // so 0.5; 8-bit samples are unsigned around 0x80, so 0xC0 is 64 of 128 above the middle. The
    // 24-bit row is negative to check that the sign is extended.
    const Case cases[] = {
        {1, 8, std::string("\xC0", 1), 0.5f},
        {1, 16, std::string("\x00\x40", 2), 0.5f},
        {1, 24, std::string("\x00\x00\xC0", 3), -0.5f},
        {1, 32, std::string("\x00\x00\x00\x40", 4), 0.5f},
        {3, 32, halfFloat, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Wav wav;
        wav.format = c.format;
        wav.bits = c.bits;
        wav.channels = 1;
        // Three samples make the 8-bit and 24-bit data an odd number of bytes, so those rows also
        // cover the padding.
        wav.samples = c.sample + c.sample + c.sample;
        auto clip = engine::WavDecoder::Read("s", wav.Bytes());
        ASSERT_TRUE(clip) << clip.message();
        EXPECT_EQ((*clip)->samples, std::vector<float>(3, c.level));
        EXPECT_DOUBLE_EQ((*clip)->length, 3.0 / 8000);
    }
}

TEST_F(WavDecoderTest, FilesThatAreNotWholeAndConsistentAreRefused) {
    struct Case {
        const char* what;
        Wav wav;
    };
    // Starts from a valid file and applies one change, so a refusal can be put down to that
    // change.
    auto with = [](auto change) {
        Wav wav;
        change(wav);
        return wav;
    };
    // A chunk header that promises 1000 bytes and is followed by none.
    std::string chunkAfter = "LIST";
    Put32(chunkAfter, 1000);
    const Case cases[] = {
        {"0 channels", with([](Wav& w) { w.channels = 0; })},
        {"a rate of 0", with([](Wav& w) { w.rate = 0; })},
        {"a rate past 2^31", with([](Wav& w) { w.rate = 0x80000000u; })},
        {"a rate past the limit", with([](Wav& w) { w.rate = 384000; })},
        {"more channels than the limit", with([](Wav& w) {
             // Nine 16-bit channels need 18 bytes per frame, so the samples are one whole frame
             // and only the channel count is out of bounds.
             w.channels = 9;
             w.samples = std::string(18, '\0');
         })},
        {"half a frame at the end", with([](Wav& w) { w.samples = std::string(6, '\0'); })},
        {"a block that is not one frame", with([](Wav& w) { w.blockAlign = 2; })},
        {"samples declared past the end of the file", with([](Wav& w) { w.dataSize = 1 << 20; })},
        {"a chunk after the samples declared past the end", with([&](Wav& w) { w.trailer = chunkAfter; })},
        {"samples before their format", with([](Wav& w) { w.dataFirst = true; })},
        {"12-bit samples", with([](Wav& w) { w.bits = 12; })},
        {"compressed samples", with([](Wav& w) { w.format = 2; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = engine::WavDecoder::Read("s", c.wav.Bytes());
        ASSERT_FALSE(clip);
        // Searching backwards from position 0 can match only at the very start, so this checks the
        // prefix.
        EXPECT_EQ(clip.message().rfind("WAV: ", 0), 0u) << clip.message();
        // Read gives the reason for a refusal; Decode must refuse the same bytes and gives just an
        // empty result.
        EXPECT_FALSE(engine::WavDecoder::Decode("s", c.wav.Bytes()));
    }
    // Files cut at different depths: no bytes, only the tag, a RIFF header without chunks, and a
    // file that ends 10 bytes into its 16-byte format chunk. The explicit length 12 keeps the zero
    // bytes in the literal.
    for (const std::string& bytes : {std::string(), std::string("RIFF"), std::string("RIFF\0\0\0\0WAVE", 12),
                                     Wav().Bytes().substr(0, 30)})
        EXPECT_FALSE(engine::WavDecoder::Read("s", bytes));
}

TEST_F(WavDecoderTest, TheLengthLimitIsASetting) {
    Wav wav;
    wav.channels = 1;
    wav.samples = std::string(16000, '\0');  // 1 s at 8 kHz
    // The same bytes pass under the default limits, so the later refusal comes from the setting
    // alone.
    EXPECT_TRUE(engine::WavDecoder::Read("s", wav.Bytes()));
    engine::ContentLimits limits;
    limits.maxAudioSeconds = 0.5;
    engine::ContentLimits::Set(limits);
    auto clip = engine::WavDecoder::Read("s", wav.Bytes());
    ASSERT_FALSE(clip);
    EXPECT_NE(clip.message().find("over the limit of 0.5"), std::string::npos) << clip.message();
    EXPECT_EQ(clip.kind(), engine::ErrorKind::Refused);
}

} // namespace
