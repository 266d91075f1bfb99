#include "engine/assets/ContentLimits.h"
#include "engine/video/VideoDecoder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

// House-ad videos are downloaded: the decoder takes any picture size a common encoder makes,
// pictures that change size on the way, and refuses what is not a local video within the limits.
// scripts/valgrind-video.sh runs these under valgrind, which sees the scaler's writes that the
// address sanitizer does not.
namespace {

class VideoDecoderTest : public ::testing::Test {
protected:
    void TearDown() override { engine::ContentLimits::Reset(); }

    std::string Path(const std::string& name) const { return (temp_.path() / name).string(); }

    // Every picture of the file, or the error that stopped decoding.
    struct Decoded {
        std::vector<engine::VideoFrame> frames;
        std::string error;
    };
    static Decoded DecodeAll(engine::VideoDecoder& decoder) {
        Decoded d;
        for (;;) {
            engine::VideoFrame frame;
            auto more = decoder.Next(frame);
            if (!more) {
                d.error = more.message();
                return d;
            }
            if (!*more) return d;
            d.frames.push_back(std::move(frame));
        }
    }

    hubtest::TempDir temp_{"hubkit-video"};
};

struct Shape {
    int width, height;
    engine::VideoCodec codec;
};

TEST_F(VideoDecoderTest, CommonWidthsWithOddHeightsDecodeIntoTightlyPackedPictures) {
    // Widths that are not a multiple of the scaler's SIMD step made it write past a picture of
    // exactly width x height x 4 bytes.
    const Shape shapes[] = {
        {360, 203, engine::VideoCodec::Mpeg4}, {540, 97, engine::VideoCodec::Mpeg4}, {1080, 61, engine::VideoCodec::Mpeg4},
        {541, 33, engine::VideoCodec::Mpeg4},  {360, 202, engine::VideoCodec::H264}, {540, 96, engine::VideoCodec::H264},
        {1080, 62, engine::VideoCodec::H264},
    };
    for (const Shape& s : shapes) {
        const std::string label = std::to_string(s.width) + "x" + std::to_string(s.height) +
                                  (s.codec == engine::VideoCodec::H264 ? " H.264" : " MPEG-4");
        const std::string path = Path("clip.mp4");
        auto written = engine::WriteVideo(path, s.width, s.height, 3, 10, engine::DrawTestPattern, s.codec);
        if (!written && written.message().find("no H.264 encoder") != std::string::npos) continue;
        ASSERT_TRUE(written) << label << ": " << written.message();
        auto decoder = engine::VideoDecoder::Open(path);
        ASSERT_TRUE(decoder) << label << ": " << decoder.message();
        EXPECT_EQ((*decoder)->width(), s.width) << label;
        EXPECT_EQ((*decoder)->height(), s.height) << label;
        Decoded d = DecodeAll(**decoder);
        ASSERT_EQ(d.error, "") << label;
        ASSERT_EQ(d.frames.size(), 3u) << label;
        const size_t row = static_cast<size_t>(s.width) * 4;
        for (const auto& f : d.frames) ASSERT_EQ(f.pixels.size(), row * s.height) << label;
        // The pattern's red grows to the right and its green downwards (rows are stored bottom
        // to top): the last pixel of each row made it into the picture, and the rows are in order.
        const auto& p = d.frames.front().pixels;
        const size_t topRow = row * (s.height - 1), bottomRow = 0;
        // (The first eighth of each row is the pattern's white bar.)
        const size_t quarter = static_cast<size_t>(s.width / 4) * 4;
        EXPECT_GT(p[topRow + row - 4], 150) << label << ": the right end of the top row is red";
        EXPECT_LT(p[topRow + quarter], 110) << label << ": a quarter of the way it is not yet";
        EXPECT_GT(p[bottomRow + quarter + 1], p[topRow + quarter + 1] + 100) << label << ": the bottom row is greener than the top";
    }
}

TEST_F(VideoDecoderTest, PicturesThatChangeSizeOnTheWayComeOutAtTheFirstSize) {
    const engine::VideoPart parts[] = {{64, 48, 3}, {96, 81, 3}, {34, 16, 3}};
    const std::string path = Path("changing.avi");
    ASSERT_TRUE(engine::WriteVideo(path, parts, 10, engine::DrawTestPattern));
    auto decoder = engine::VideoDecoder::Open(path);
    ASSERT_TRUE(decoder) << decoder.message();
    ASSERT_EQ((*decoder)->width(), 64);
    ASSERT_EQ((*decoder)->height(), 48);
    Decoded d = DecodeAll(**decoder);
    ASSERT_EQ(d.error, "");
    ASSERT_EQ(d.frames.size(), 9u);
    for (const auto& f : d.frames) EXPECT_EQ(f.pixels.size(), 64u * 48u * 4u) << "picture " << f.index;
    EXPECT_NEAR(d.frames.back().time, 0.8, 1e-6);
    // The smaller pictures are scaled up: the pattern's red still reaches the right edge.
    EXPECT_GT(d.frames.back().pixels[(47 * 64 + 63) * 4], 180);

    // A change to a size over the limits stops the stream at that picture.
    engine::ContentLimits limits;
    limits.maxVideoWidth = 80;
    engine::ContentLimits::Set(limits);
    decoder = engine::VideoDecoder::Open(path);
    ASSERT_TRUE(decoder) << decoder.message();
    d = DecodeAll(**decoder);
    EXPECT_EQ(d.frames.size(), 3u);
    EXPECT_NE(d.error.find("picture 3: the video is 96x81, over the limit of 80x4096"), std::string::npos) << d.error;

    EXPECT_FALSE(engine::WriteVideo(Path("changing.mp4"), parts, 10, engine::DrawTestPattern))
        << "a container with global headers holds one size";
}

TEST_F(VideoDecoderTest, AVideoOverTheLimitsIsRefusedFromItsHeaders) {
    const std::string path = Path("wide.mp4");
    ASSERT_TRUE(engine::WriteVideo(path, 360, 200, 10, 10, engine::DrawTestPattern));
    struct Limit {
        const char* what;
        void (*apply)(engine::ContentLimits&);
        const char* error;
    };
    const Limit cases[] = {
        {"width", [](engine::ContentLimits& l) { l.maxVideoWidth = 320; }, "the video is 360x200, over the limit of 320x4096"},
        {"height", [](engine::ContentLimits& l) { l.maxVideoHeight = 199; }, "over the limit of 4096x199"},
        {"pixels", [](engine::ContentLimits& l) { l.maxVideoPixels = 360 * 200 - 1; }, "and 71999 pixels"},
        {"seconds", [](engine::ContentLimits& l) { l.maxVideoSeconds = 0.5; }, "the video plays for 1.000000 s, over the limit of 0.500000 s"},
    };
    for (const Limit& c : cases) {
        engine::ContentLimits limits;
        c.apply(limits);
        engine::ContentLimits::Set(limits);
        auto decoder = engine::VideoDecoder::Open(path);
        ASSERT_FALSE(decoder) << c.what;
        EXPECT_EQ(decoder.kind(), engine::ErrorKind::Refused) << c.what;
        EXPECT_NE(decoder.message().find(c.error), std::string::npos) << c.what << ": " << decoder.message();
    }
    engine::ContentLimits::Reset();
    EXPECT_TRUE(engine::VideoDecoder::Open(path)) << "within the defaults";
}

TEST_F(VideoDecoderTest, OnlyARegularLocalFileOfACommonContainerOpens) {
    const std::string clip = Path("clip.mp4");
    ASSERT_TRUE(engine::WriteVideo(clip, 32, 16, 2, 10, engine::DrawTestPattern));
    const std::string fifo = Path("stalled.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A playlist that names the clip: FFmpeg would open what it lists.
    hubtest::WriteFile(Path("list.m3u8"), "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.mp4\n#EXT-X-ENDLIST\n");
    struct Case {
        std::string path;
        const char* error;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9/clip.mp4", "is a URL; only local files play"},
        {"file:" + clip, "is a URL"},
        {"pipe:0", "is a URL"},
        {"concat:" + clip + "|" + clip, "is a URL"},
        {fifo, "is not a regular file"},
        {temp_.path().string(), "is not a regular file"},
        {Path("list.m3u8"), "cannot read the video"},
        {Path("missing.mp4"), "No such file"},
    };
    for (const Case& c : cases) {
        auto decoder = engine::VideoDecoder::Open(c.path);
        ASSERT_FALSE(decoder) << c.path;
        EXPECT_NE(decoder.message().find(c.error), std::string::npos) << c.path << ": " << decoder.message();
    }
    EXPECT_TRUE(engine::VideoDecoder::Open(clip)) << "the local file itself";
}

TEST_F(VideoDecoderTest, ACancelledDecoderGivesUpAtItsNextStep) {
    const std::string path = Path("clip.mp4");
    ASSERT_TRUE(engine::WriteVideo(path, 32, 16, 10, 10, engine::DrawTestPattern));
    std::atomic<bool> cancel{true};
    auto refused = engine::VideoDecoder::Open(path, &cancel);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.message().find("was stopped"), std::string::npos) << refused.message();

    cancel = false;
    auto decoder = engine::VideoDecoder::Open(path, &cancel);
    ASSERT_TRUE(decoder) << decoder.message();
    engine::VideoFrame frame;
    ASSERT_TRUE((*decoder)->Next(frame));
    cancel = true;
    auto next = (*decoder)->Next(frame);
    ASSERT_FALSE(next);
    EXPECT_NE(next.message().find("was stopped"), std::string::npos);
}

} // namespace
