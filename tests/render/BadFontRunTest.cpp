// The sample app with a font bundle whose font FreeType refuses, as one update could leave it in
// the data folder: every later start still draws its offline page, the text in the fallback font.

#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include "engine/assets/AssetBundleWriter.h"
#include "engine/assets/ImageCodec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(BadFontRunTest, TheOfflinePageDrawsItsTextInTheFallbackFontWhenTheBundleFontIsBroken) {
    if (!fs::exists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) GTEST_SKIP() << "no DejaVu Sans (fonts-dejavu-core)";
    hubtest::TempDir temp("hubkit-badfont");
    auto offlineRun = [&](const fs::path& picture) {
        return hubtest::RunChild({HUBKIT_CLI_PATH, "run", "--data", (temp / "data").string(), "--cache",
                                  (temp / "cache").string(), "--clock", "virtual", "--offline", "--stop-at", "4", "--screen",
                                  "480x270", "--log-level", "warning", "--screenshot", picture.string()},
                                 false);
    };
    // The first start extracts the built-in packages, the main app's font bundle among them.
    auto good = offlineRun(temp / "good.png");
    ASSERT_EQ(good.exitCode, 0) << good.output;
    const fs::path fontBundle = temp / "data" / "mainapp" / "mainapp_font.abpack";
    ASSERT_TRUE(fs::exists(fontBundle)) << good.output;

    // The bundle now holds a font whose glyph metrics lie 2 GB past its end, which the old
    // rasteriser took and then read from while drawing "No Internet".
    engine::AssetBundleWriter writer("mainapp_font.abpack");
    writer.Add("chineseFont", engine::BundleAssetType::Font,
               hubtest::ReadFile(fs::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases/font_hmtx_past_the_end.ttf"), ".ttf");
    auto bytes = writer.Write();
    ASSERT_TRUE(bytes) << bytes.message();
    hubtest::WriteFile(fontBundle, *bytes);

    auto bad = offlineRun(temp / "bad.png");
    ASSERT_FALSE(bad.signalled) << bad.output;
    ASSERT_EQ(bad.exitCode, 0) << bad.output;
    const std::string refused = "TextRenderer: the font \"chineseFont\" is refused";
    const size_t first = bad.output.find(refused);
    EXPECT_NE(first, std::string::npos) << bad.output;
    EXPECT_EQ(bad.output.find(refused, first + 1), std::string::npos) << "said once, not on every frame";

    // The sample's bundle font is the system's DejaVu Sans (scripts/sample-content.sh), the
    // fallback font too: the page looks as it did.
    auto before = engine::ImageCodec::Decode("good", hubtest::ReadFile(temp / "good.png"));
    auto after = engine::ImageCodec::Decode("bad", hubtest::ReadFile(temp / "bad.png"));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(before->pixels, after->pixels);
}

} // namespace
