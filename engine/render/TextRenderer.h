#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Math.h"
#include "engine/ui/Text.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace engine {

class RenderTarget;

// Draws text labels with TrueType and OpenType fonts, read and rasterised by FreeType: fonts
// arrive in downloaded bundles, so every font, the system's too, goes through the library made
// for fonts from anywhere. A glyph is looked up in the label's font (a font asset from a bundle)
// first, then in the system's sans-serif font, then in a CJK font, so Chinese text shows
// whatever font the content brought. A font FreeType refuses is logged once and the system font
// draws its labels. Rasterised glyphs are kept per font, size and code point, up to a bounded
// number of glyphs and bytes (past either the cache starts again), and layout works in buffers
// kept between calls, so a label drawn again costs no allocation.
class TextRenderer {
public:
    // Sizes above this many pixels per em are drawn at it; a glyph whose bitmap would be larger
    // than kMaxGlyphSide pixels on a side is left blank (its advance still counts).
    static constexpr int kMaxPixelSize = 1024;
    static constexpr int kMaxGlyphSide = 4 * kMaxPixelSize;
    // What the glyph cache may hold before it starts again.
    static constexpr size_t kMaxCachedGlyphs = 4096;
    static constexpr size_t kMaxCachedBitmapBytes = 16u << 20;

    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Where the system fonts are looked for, first found wins; tests and hosts may replace them.
    static std::vector<std::string> DefaultSansPaths();
    static std::vector<std::string> DefaultCjkPaths();

    // Draws `text` in `rect` (screen pixels, bottom-left origin), wrapping at its width and
    // aligned in it as `alignment` says; `pixelSize` is the em size in pixels (1 to
    // kMaxPixelSize) and `clip` the part of the frame that may be written. Numbers that are not
    // finite draw nothing.
    void Draw(RenderTarget& frame, const Rect& rect, const Rect& clip, const std::string& text,
              const std::shared_ptr<Font>& font, float pixelSize, TextAnchor alignment, float lineSpacing,
              bool richText, Color color);

    // The width in pixels of the widest line `text` lays out into without wrapping; for tests.
    float MeasureWidth(const std::string& text, const std::shared_ptr<Font>& font, float pixelSize);

    // Whether some font for that code point was found (the label's, the sans or the CJK one).
    bool HasGlyph(const std::shared_ptr<Font>& font, uint32_t codepoint);

    // Whether FreeType took the font (the first call reads it, logging a refusal).
    bool Accepts(const std::shared_ptr<Font>& font) { return FaceFor(font) >= 0; }

    size_t cachedGlyphs() const { return glyphs_.size(); }
    size_t cachedBitmapBytes() const { return bitmaps_.size(); }

private:
    struct Library;
    struct Face;
    struct Glyph {
        int face = -1;          // the face it came from; -1: no font has it
        int width = 0, height = 0;
        int left = 0, top = 0;  // bitmap offset from the pen: right, and up from the baseline
        float advance = 0;      // pixels
        size_t offset = 0;      // into bitmaps_
        bool rendered = false;  // the bitmap was made (layout needs only the advance)
    };
    enum class Need { Advance, Bitmap };
    struct LaidLine {
        size_t begin = 0, end = 0;
        float width = 0;
    };

    int FaceFor(const std::shared_ptr<Font>& font);
    int LoadFile(const std::vector<std::string>& paths);
    int SystemFace();
    // Valid until the next call: a miss may start the cache again. Layout asks for advances
    // only, so a long text costs bitmaps for the glyphs that land in the clip alone.
    const Glyph& GlyphFor(int primary, uint32_t codepoint, int pixelSize, Need need);
    Glyph NewGlyph(int primary, uint32_t codepoint, int pixelSize);
    bool SetSize(Face& face, int pixelSize);
    void Advance(Glyph& glyph, uint32_t codepoint, int pixelSize);
    void Render(Glyph& glyph, uint32_t codepoint, int pixelSize);
    void Decode(const std::string& text, bool richText);
    void Layout(int primary, int pixelSize, float maxWidth);

    std::unique_ptr<Library> library_;
    std::vector<std::unique_ptr<Face>> faces_;
    int sans_ = -2, cjk_ = -2;  // -2: not looked for yet; -1: none installed
    std::unordered_map<uint64_t, Glyph> glyphs_;
    std::vector<uint8_t> bitmaps_;
    // Per-call buffers, kept for their capacity.
    std::vector<uint32_t> codepoints_;
    std::vector<float> advances_;
    std::vector<LaidLine> lines_;
};

} // namespace engine
