// Videos that once got past the house ads' video player (or were made after a report of one),
// each with the way it must fail now. The files sit beside this test; scripts/fuzz.sh runs them
// through the video harness, and scripts/valgrind-video.sh runs this test under valgrind.
#include "engine/video/VideoDecoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace video_cases_test {

struct Case {
    const char* file;
    const char* reason;  // a part of the error the video must fail with
};

const Case kCases[] = {
    // Headers that declare a picture of 16 GB, before any decoder ran.
    {"video_avi_declares_65000_square.avi", "the video is 65000x65000, over the limit"},
    // A clip of two pictures that says it plays for ten hours.
    {"video_mp4_plays_ten_hours.mp4", "the video plays for 36000.000000 s, over the limit"},
    // Its third picture is wider than the limit: the player used to scale whatever came out of the
    // decoder with the scaler made for the first one.
    {"video_avi_grows_past_4096_wide.avi", "picture 2: the video is 4112x16, over the limit"},
    // A playlist is not a video: the files and addresses it names are never opened.
    {"video_playlist_names_another_file.m3u8", "cannot read the video"},
};

// The error the video fails with, opening or decoding it to the end; "" when it played.
std::string ErrorOf(const std::string& path) {
    auto decoder = engine::VideoDecoder::Open(path);
    if (!decoder) return decoder.message();
    engine::VideoFrame frame;
    for (;;) {
        auto more = (*decoder)->Next(frame);
        if (!more) return more.message();
        if (!*more) return "";
    }
}

TEST(VideoCasesTest, EveryVideoThatOnceGotPastThePlayerNowFailsWithItsReason) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        const auto path = std::filesystem::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases" / c.file;
        ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "the case file is missing";
        const std::string error = ErrorOf(path.string());
        EXPECT_NE(error.find(c.reason), std::string::npos) << "failed with: \"" << error << "\"";
    }
}

} // namespace video_cases_test
