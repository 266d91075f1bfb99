// The launch page as `hubkit run --screenshot` draws it, against the reference pictures kept in
// tests/render/reference/. A picture that changed fails with the path of a difference image
// (changed pixels red over the reference, greyed); when the change is meant, regenerate the
// references with scripts/update-reference-images.sh and commit them.

#include "support/TestFiles.h"

#include "engine/assets/ImageCodec.h"
#include "engine/render/Graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A pixel counts as changed when a channel is off by more than this; a picture matches while
// no more than kChangedShare of its pixels changed (a few glyph edges of another font build).
constexpr int kChannelTolerance = 12;
constexpr double kChangedShare = 0.0002;

std::shared_ptr<engine::Texture2D> ReadPicture(const fs::path& path) {
    std::string bytes = hubtest::ReadFile(path);
    return engine::ImageCodec::Decode(path.filename().string(), bytes);
}

struct Comparison {
    long changed = 0;
    int worst = 0;
    engine::Texture2D difference;
};

Comparison Compare(const engine::Texture2D& actual, const engine::Texture2D& reference) {
    Comparison result;
    result.difference.width = reference.width;
    result.difference.height = reference.height;
    result.difference.pixels.resize(reference.pixels.size());
    for (size_t i = 0; i < reference.pixels.size(); i += 4) {
        int off = 0;
        for (size_t c = 0; c < 4; ++c) off = std::max(off, std::abs(int(actual.pixels[i + c]) - int(reference.pixels[i + c])));
        result.worst = std::max(result.worst, off);
        uint8_t* d = &result.difference.pixels[i];
        if (off > kChannelTolerance) {
            ++result.changed;
            d[0] = 255, d[1] = 0, d[2] = 0;
        } else {
            auto grey = static_cast<uint8_t>((reference.pixels[i] + reference.pixels[i + 1] + reference.pixels[i + 2]) / 6);
            d[0] = d[1] = d[2] = grey;
        }
        d[3] = 255;
    }
    return result;
}

TEST(LaunchPageReferenceTest, TheLaunchPageLooksAsItsReferencePicturesAtBothScreenShapes) {
    const fs::path source = HUBKIT_SOURCE_DIR;
    const fs::path hubkit = HUBKIT_CLI_PATH;
    // Difference images go beside the build's hubkit, where a person looking at a failure finds
    // them, and stay until the next run.
    const fs::path out = hubkit.parent_path() / "render-diff";
    fs::create_directories(out);
    for (const std::string screen : {"1920x1080", "2400x1080"}) {
        SCOPED_TRACE(screen);
        const fs::path reference = source / "tests/render/reference" / ("launch_" + screen + ".png");
        const fs::path actual = out / ("launch_" + screen + ".png");
        const fs::path difference = out / ("launch_" + screen + ".diff.png");
        fs::remove(difference);
        auto shot = hubtest::RunShell("bash " + hubtest::Quote(source / "tests/render/launch-screenshot.sh") + " " +
                                      hubtest::Quote(hubkit) + " " + screen + " " + hubtest::Quote(actual) + " 2>&1");
        ASSERT_EQ(shot.exitCode, 0) << shot.output;
        ASSERT_TRUE(fs::exists(reference)) << "no reference picture " << reference
                                           << "; make it with scripts/update-reference-images.sh";
        auto want = ReadPicture(reference);
        auto got = ReadPicture(actual);
        ASSERT_TRUE(want && got) << "a picture does not read as PNG";
        ASSERT_EQ(got->width, want->width);
        ASSERT_EQ(got->height, want->height);

        Comparison result = Compare(*got, *want);
        const double share = static_cast<double>(result.changed) / (static_cast<double>(want->width) * want->height);
        if (share > kChangedShare) {
            std::vector<uint8_t> png = engine::ImageCodec::EncodeToPNG(result.difference);
            hubtest::WriteFile(difference, std::string(png.begin(), png.end()));
            ADD_FAILURE() << result.changed << " pixels changed (worst channel off by " << result.worst
                          << "); the difference is in " << difference << ", the new picture in " << actual
                          << "; if the change is meant, run scripts/update-reference-images.sh";
        }
    }
}

} // namespace
