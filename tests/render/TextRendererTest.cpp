// The text rasteriser's bounds: the glyph cache, the sizes it draws at, and numbers that are not
// finite.
#include "engine/base/Log.h"
#include "engine/render/Graphics.h"
#include "engine/render/TextRenderer.h"
#include "render/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace {

using engine::TextRenderer;

std::string Utf8(uint32_t cp) {
    std::string out;
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) out += static_cast<char>(0xC0 | (cp >> 6)), out += static_cast<char>(0x80 | (cp & 0x3F));
    else
        out += static_cast<char>(0xE0 | (cp >> 12)), out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
            out += static_cast<char>(0x80 | (cp & 0x3F));
    return out;
}

class TextRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!renderer_.HasGlyph(nullptr, 'H')) GTEST_SKIP() << "no system font (fonts-dejavu-core) is installed";
    }
    void Draw(const std::string& text, float size, engine::Rect rect = {0, 0, 64, 48}) {
        renderer_.Draw(frame_, rect, {0, 0, 64, 48}, text, nullptr, size, engine::TextAnchor::UpperLeft, 1, false,
                       engine::Color::white());
    }
    TextRenderer renderer_;
    engine::RenderTarget frame_{64, 48};
};

TEST_F(TextRendererTest, TheGlyphCacheStaysWithinItsCountAndItsBytesWhateverTheTextAsks) {
    // More distinct code points in one text than the cache holds.
    std::string many;
    for (uint32_t cp = 0x4E00; cp < 0x4E00 + TextRenderer::kMaxCachedGlyphs + 500; ++cp) many += Utf8(cp);
    Draw(many, 12);
    EXPECT_LE(renderer_.cachedGlyphs(), TextRenderer::kMaxCachedGlyphs);
    EXPECT_GT(renderer_.cachedGlyphs(), 0u);

    // Glyphs at the largest size, more of them than the bitmap store holds.
    size_t most = 0;
    for (char c = 'A'; c <= 'z'; ++c) {
        Draw(std::string(1, c), static_cast<float>(TextRenderer::kMaxPixelSize));
        most = std::max(most, renderer_.cachedBitmapBytes());
    }
    EXPECT_GT(most, TextRenderer::kMaxCachedBitmapBytes) << "the store filled past its bound once";
    EXPECT_LE(most, TextRenderer::kMaxCachedBitmapBytes + TextRenderer::kMaxCachedBitmapBytes / 4);
    // What is asked again after the cache started over is drawn all the same.
    frame_ = engine::RenderTarget(64, 48);
    Draw("H", 40);
    EXPECT_GT(rendertest::LitBox(frame_, {0, 0, 0, 0}).count, 0);
}

TEST_F(TextRendererTest, SizesPastTheLargestDrawAtItAndNumbersThatAreNotFiniteDrawNothing) {
    // A size of two billion pixels draws as the largest size does.
    Draw("H", static_cast<float>(TextRenderer::kMaxPixelSize));
    const auto largest = frame_.pixels;
    frame_ = engine::RenderTarget(64, 48);
    Draw("H", 2e9f);
    EXPECT_EQ(frame_.pixels, largest);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float size : {nan, inf, -inf, 0.0f, -5.0f}) {
        frame_ = engine::RenderTarget(64, 48);
        Draw("H", size);
        EXPECT_EQ(rendertest::LitBox(frame_, {0, 0, 0, 0}).count, 0) << size;
    }
    for (engine::Rect rect : {engine::Rect{nan, 0, 64, 48}, engine::Rect{0, inf, 64, 48}, engine::Rect{0, 0, -inf, 48}}) {
        frame_ = engine::RenderTarget(64, 48);
        Draw("H", 20, rect);
        EXPECT_EQ(rendertest::LitBox(frame_, {0, 0, 0, 0}).count, 0);
    }
    // Pens far outside the frame (a right-aligned line in a rectangle 1e30 wide) draw nothing
    // and do not wrap into it.
    frame_ = engine::RenderTarget(64, 48);
    renderer_.Draw(frame_, {-1e30f, 0, 2e30f, 48}, {0, 0, 64, 48}, "H H", nullptr, 20, engine::TextAnchor::UpperRight, 1,
                   false, engine::Color::white());
    EXPECT_EQ(rendertest::LitBox(frame_, {0, 0, 0, 0}).count, 0);
}

} // namespace
