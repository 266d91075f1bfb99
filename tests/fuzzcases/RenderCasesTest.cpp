// Fonts and scenes that once broke the renderer (an out-of-bounds read of a font's tables, glyph
// metrics read past a font's end, float-to-int conversions and signed overflows of huge or
// non-finite positions, sizes and tile counts), each replayed through the path it took: a bundle
// font on a label, a scene (with its atlas) loaded and drawn. The files sit beside this test;
// scripts/fuzz.sh runs them through the font and render_scene harnesses under the sanitizers.
#include "render/RenderTestSupport.h"
#include "support/TestFiles.h"
#include "ui/UITestSupport.h"

#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleWriter.h"
#include "engine/render/UIRenderer.h"
#include "engine/ui/Text.h"
#include "fuzz/RenderSceneInput.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string ReadCase(const std::string& name) { return hubtest::ReadFile(fs::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases" / name); }

class RenderCasesTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        engine::Screen::SetSize(160, 60);
    }
    // Two frames of a label "Hi there" in that font, as a scene would draw it.
    engine::RenderTarget DrawLabel(std::shared_ptr<engine::Font> font) {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        auto* label = MakeNode("label", MakeCanvas(), {0, 0, 160, 60}, false)->AddComponent<engine::Text>();
        label->text = "Hi there";
        label->fontSize = 24;
        label->font = std::move(font);
        engine::UIRenderer renderer;
        engine::RenderTarget frame;
        renderer.Render(frame);
        renderer.Render(frame);
        return frame;
    }
    bool HaveSystemFont() { return engine::TextRenderer().HasGlyph(nullptr, 'H'); }
};

TEST_F(RenderCasesTest, BrokenFontsAreRefusedWithOneLineAndTheirTextDrawsInTheFallbackFont) {
    if (!HaveSystemFont()) GTEST_SKIP() << "no system font (fonts-dejavu-core) is installed";
    struct Case {
        const char* file;
        const char* reason;  // of the one refusal; nullptr: FreeType takes the font
    };
    const Case cases[] = {
        // Read past its 4 bytes by the old rasteriser's table lookup.
        {"font_four_bytes.ttf", "FreeType error"},
        // Passed the old rasteriser's check, then read its glyph metrics from 2 GB past its end.
        {"font_hmtx_past_the_end.ttf", "FreeType error"},
        {"font_ascender_below_descender.ttf", "its ascender is not above its descender"},
        // Claims 65535 glyph metrics in an 8-byte table: FreeType reads the ones that are there.
        {"font_hhea_metrics_count_huge.ttf", nullptr},
    };
    const engine::RenderTarget fallback = DrawLabel(nullptr);
    ASSERT_GT(rendertest::LitBox(fallback, {0, 0, 0, 255}).count, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto font = std::make_shared<engine::Font>("case");
        font->data = ReadCase(c.file);
        ASSERT_FALSE(font->data.empty()) << "the case file is missing";
        log.Clear();
        const engine::RenderTarget frame = DrawLabel(font);
        if (!c.reason) {
            EXPECT_EQ(log.Count(engine::LogType::Warning, "TextRenderer"), 0) << log.Dump();
            continue;
        }
        EXPECT_EQ(log.Count(engine::LogType::Warning, "TextRenderer: the font \"case\" is refused"), 1) << log.Dump();
        EXPECT_EQ(log.Count(engine::LogType::Warning, c.reason), 1) << log.Dump();
        EXPECT_EQ(log.Count(engine::LogType::Warning, "the fallback font draws its text"), 1) << log.Dump();
        EXPECT_EQ(frame.pixels, fallback.pixels) << "the text is drawn as with no font of its own";
    }
    // A font without bytes, as the engine's built-in font is, draws in the system font silently.
    log.Clear();
    EXPECT_EQ(DrawLabel(std::make_shared<engine::Font>("Arial.ttf")).pixels, fallback.pixels);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "TextRenderer"), 0) << log.Dump();
}

TEST_F(RenderCasesTest, AFontFromABundleThatFreeTypeRefusesLeavesItsLabelsToTheFallbackFont) {
    if (!HaveSystemFont()) GTEST_SKIP() << "no system font (fonts-dejavu-core) is installed";
    engine::AssetBundleWriter writer("mainapp_font.abpack");
    writer.Add("chineseFont", engine::BundleAssetType::Font, ReadCase("font_four_bytes.ttf"), ".ttf");
    auto bytes = writer.Write();
    ASSERT_TRUE(bytes) << bytes.message();
    auto bundle = engine::AssetBundle::LoadFromMemory(*bytes);
    ASSERT_TRUE(bundle) << bundle.message();
    auto font = (*bundle)->LoadAsset<engine::Font>("chineseFont");
    ASSERT_TRUE(font) << "the bundle hands out the bytes; the renderer judges them";

    const engine::RenderTarget fallback = DrawLabel(nullptr);
    log.Clear();
    const engine::RenderTarget frame = DrawLabel(font);
    EXPECT_EQ(frame.pixels, fallback.pixels);
    EXPECT_EQ(log.Count(engine::LogType::Warning, "TextRenderer: the font \"chineseFont\" is refused"), 1) << log.Dump();
    // Once the bundle is unloaded the asset's bytes are gone; a label that still holds it draws.
    (*bundle)->Unload(true);
    EXPECT_EQ(DrawLabel(font).pixels, fallback.pixels);
}

TEST_F(RenderCasesTest, ScenesWithHugeOrTinyNumbersDrawWhatIsSaneAndSayOnceWhatIsNot) {
    struct Case {
        const char* file;
        std::vector<std::string> lines;  // each logged exactly once over all the frames
    };
    const Case cases[] = {
        {"render_scene_huge_positions.json",
         {"\"Canvas/Far\" is not drawn: its rectangle on the screen", "\"Canvas/Scaled\" is not drawn",
          "\"Canvas/Raw\" is not drawn: its uvRect", "\"Line\" is not drawn: its points land out of range",
          "Camera: \"Camera\" has a depth or orthographicSize out of range"}},
        // A sprite a millionth of a pixel high, tiled over a node wider than any screen.
        {"render_scene_tiny_tiled_sprite.json", {"\"Canvas/Tiles\" draws at most 1024 tiles along a side"}},
        {"render_scene_huge_text_rect.json",
         {"\"Canvas/Wide\" is not drawn: its rectangle on the screen", "\"Canvas/Big\" draws its text at 1024 pixels"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        engine::Engine::Reset(engine::ClockKind::Virtual);
        const std::string input = ReadCase(c.file);
        ASSERT_FALSE(input.empty()) << "the case file is missing";
        log.Clear();
        ASSERT_TRUE(fuzz::LoadRenderScene(input)) << log.Dump();
        engine::UIRenderer renderer;
        engine::RenderTarget frame;
        fuzz::RenderFrames(renderer, frame);
        fuzz::RenderFrames(renderer, frame);
        for (const auto& line : c.lines) EXPECT_EQ(log.Count(engine::LogType::Warning, line), 1) << line << "\n" << log.Dump();
    }
}

TEST_F(RenderCasesTest, WhatIsInRangeBesideAHostileNodeIsStillDrawn) {
    ASSERT_TRUE(fuzz::LoadRenderScene(ReadCase("render_scene_huge_positions.json")));
    engine::Screen::SetSize(48, 32);
    engine::UIRenderer renderer;
    engine::RenderTarget frame;
    renderer.Render(frame);
    // "Ok", a blue square in the middle, under a raw image that was refused.
    EXPECT_TRUE(rendertest::Near(rendertest::PixelAt(frame, 24, 16), {0, 0, 255, 255}))
        << rendertest::Show(rendertest::PixelAt(frame, 24, 16));
}

} // namespace
