// Font files as a bundle brings them: the bytes as a label's font, drawn at a few sizes (and one
// glyph at the largest the renderer allows) into a small frame, rich text and missing glyphs too.
#include "engine/render/Graphics.h"
#include "engine/render/TextRenderer.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One renderer for the run, as a host keeps one: its glyph cache and its reuse of the slots of
    // fonts no one holds any more are exercised too.
    static engine::TextRenderer renderer;
    static engine::RenderTarget frame(48, 32);
    auto font = std::make_shared<engine::Font>("fuzz");
    font->data = fuzz::Text(data, size);
    const engine::Rect rect{2, 2, 44, 28}, clip{0, 0, 48, 32};
    for (float pixelSize : {7.0f, 19.0f, 150.0f})
        renderer.Draw(frame, rect, clip, "Ag <b>j</b>\xC3\xA9\n\xE4\xB8\xAD\xEF\xBF\xBF", font, pixelSize,
                      engine::TextAnchor::MiddleCenter, 1.0f, true, engine::Color::white());
    // The largest size costs a megapixel a glyph: one glyph.
    renderer.Draw(frame, rect, clip, "W", font, static_cast<float>(engine::TextRenderer::kMaxPixelSize),
                  engine::TextAnchor::LowerLeft, 1.0f, false, engine::Color::white());
    (void)renderer.MeasureWidth("Wy", font, 12);
    fuzz::Require(renderer.cachedGlyphs() <= engine::TextRenderer::kMaxCachedGlyphs, "the glyph cache stays bounded");
    fuzz::Require(renderer.cachedBitmapBytes() <= engine::TextRenderer::kMaxCachedBitmapBytes +
                                                     engine::TextRenderer::kMaxCachedBitmapBytes / 4,
                  "the glyph bitmaps stay bounded");
    return 0;
}
