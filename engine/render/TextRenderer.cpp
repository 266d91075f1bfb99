/*
 * Turns UTF-8 text into glyph bitmaps blended onto a frame. Draw and MeasureWidth both run Decode,
 * which fills codepoints_, and then Layout, which fills laid_ and lines_ from it; each call
 * overwrites the buffers of the one before. Layout fetches every glyph through GlyphFor, which
 * picks a face, rasterises on first use and appends the coverage bytes to bitmaps_. Since that
 * buffer can move as it grows, glyphs hold offsets into it, and Draw takes bitmap pointers after
 * layout is done. Faces are added to faces_ and not removed, so their indices stay valid in cached
 * glyphs.
 */
#include "engine/render/TextRenderer.h"

#include "engine/platform/Log.h"
#include "engine/render/Graphics.h"
#include "engine/render/Raster.h"

#include <cstring>
#include <fstream>
#include <iterator>

// The rasteriser is compiled here, private to this file.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace engine {

// stb_truetype keeps a pointer to the font bytes inside `info`, so the bytes must live as long as
// the face. Faces sit behind unique_ptr, which keeps fileData in place when faces_ grows.
struct TextRenderer::Face {
    std::shared_ptr<Font> owner;  // keeps a bundle font's bytes alive while they are read
    const Font* key = nullptr;
    std::string fileData;         // a system font's bytes
    stbtt_fontinfo info{};
    bool valid = false;
    int ascent = 0, descent = 0, lineGap = 0;

    // Reads the face straight from `bytes` without copying, so the caller passes a string this
    // face owns or keeps alive. A font without a positive height counts as invalid, because line
    // placement is built on ascent - descent.
    bool Init(const std::string& bytes) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        // A collection (.ttc) holds several faces; the first is the regular one.
        int offset = stbtt_GetFontOffsetForIndex(data, 0);
        if (offset < 0 || !stbtt_InitFont(&info, data, offset)) return false;
        stbtt_GetFontVMetrics(&info, &ascent, &descent, &lineGap);
        valid = ascent - descent > 0;
        return valid;
    }
    // Glyph index 0 is TrueType's missing-glyph box, so it counts as not having the character.
    bool Has(uint32_t codepoint) const { return valid && stbtt_FindGlyphIndex(&info, static_cast<int>(codepoint)) != 0; }
    float Scale(int pixelSize) const { return stbtt_ScaleForMappingEmToPixels(&info, static_cast<float>(pixelSize)); }
};

namespace {

// Code points before which a line may be broken without a space.
bool IsCjk(uint32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// The length of a rich-text tag starting at text[i] ('<'), or 0 when it is plain text.
size_t TagLength(const std::string& text, size_t i) {
    // Only these names count as tags, so other uses of '<' stay visible. "<size=20>" gives 9 and
    // "</b>" gives 4, while "<3>" gives 0 and is drawn as written.
    static constexpr const char* kTags[] = {"b", "i", "size", "color", "material", "quad"};
    size_t close = text.find('>', i);
    if (close == std::string::npos) return 0;
    size_t nameStart = i + 1 + (i + 1 < text.size() && text[i + 1] == '/' ? 1 : 0);
    size_t nameEnd = nameStart;
    while (nameEnd < close && text[nameEnd] != '=' && text[nameEnd] != ' ') ++nameEnd;
    for (const char* tag : kTags)
        if (nameEnd - nameStart == std::strlen(tag) && text.compare(nameStart, nameEnd - nameStart, tag) == 0)
            return close - i + 1;
    return 0;
}

} // namespace

TextRenderer::TextRenderer() = default;
TextRenderer::~TextRenderer() = default;

std::vector<std::string> TextRenderer::DefaultSansPaths() {
    return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
            "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
}

std::vector<std::string> TextRenderer::DefaultCjkPaths() {
    return {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
            "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
            "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"};
}

// Takes the first path that opens and parses, and returns its index in faces_, or -1. Callers
// store that result in sans_ or cjk_, so a missing system font is searched for once and not per
// glyph.
int TextRenderer::LoadFile(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        auto face = std::make_unique<Face>();
        face->fileData.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!face->Init(face->fileData)) continue;
        faces_.push_back(std::move(face));
        return static_cast<int>(faces_.size()) - 1;
    }
    return -1;
}

// Returns the index of the font's face, or -1 when the label has no usable font. A font that fails
// to parse is stored as well, so its warning is logged once and later calls go straight to the
// fallback. Holding `owner` also keeps the font's address from being reused by another font while
// it serves as the key.
int TextRenderer::FaceFor(const std::shared_ptr<Font>& font) {
    if (!font) return -1;
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faces_[i]->key == font.get() && faces_[i]->owner == font) return faces_[i]->valid ? static_cast<int>(i) : -1;
    auto face = std::make_unique<Face>();
    face->owner = font;
    face->key = font.get();
    if (!face->Init(font->data)) Log::Warning("TextRenderer: the font \"" + font->name + "\" does not read as TrueType; a system font stands in");
    faces_.push_back(std::move(face));
    return faces_.back()->valid ? static_cast<int>(faces_.size()) - 1 : -1;
}

const TextRenderer::Glyph& TextRenderer::GlyphFor(int primary, uint32_t codepoint, int pixelSize) {
    // Packs font, size and character into one key: the code point in the low 24 bits, the size
    // from bit 24 and the font from bit 48. Adding 1 makes "no font" (-1) a zero field instead of
    // a negative number that would fill the upper bits.
    uint64_t key = (static_cast<uint64_t>(primary + 1) << 48) | (static_cast<uint64_t>(pixelSize) << 24) | codepoint;
    if (auto it = glyphs_.find(key); it != glyphs_.end()) return it->second;

    if (sans_ == -2) sans_ = LoadFile(DefaultSansPaths());
    int face = -1;
    if (primary >= 0 && faces_[primary]->Has(codepoint)) face = primary;
    else if (sans_ >= 0 && faces_[sans_]->Has(codepoint)) face = sans_;
    else {
        if (cjk_ == -2) cjk_ = LoadFile(DefaultCjkPaths());
        if (cjk_ >= 0 && faces_[cjk_]->Has(codepoint)) face = cjk_;
    }
    // No font has it: the missing-glyph box of the label's font (or the system one).
    if (face < 0) face = primary >= 0 ? primary : sans_;

    Glyph glyph;
    glyph.face = face;
    if (face >= 0) {
        const Face& f = *faces_[face];
        float scale = f.Scale(pixelSize);
        int index = stbtt_FindGlyphIndex(&f.info, static_cast<int>(codepoint));
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&f.info, index, &advance, &bearing);
        glyph.advance = static_cast<float>(advance) * scale;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBox(&f.info, index, scale, scale, &x0, &y0, &x1, &y1);
        if (x1 > x0 && y1 > y0) {
            glyph.width = x1 - x0;
            glyph.height = y1 - y0;
            glyph.left = x0;
            // stb_truetype's box has y pointing down from the baseline, so y0 is negative for ink
            // above it. With y0 = -12 and y1 = 3 the bitmap is 15 rows high and its top lies 12
            // above the baseline.
            glyph.top = -y0;
            glyph.offset = bitmaps_.size();
            bitmaps_.resize(bitmaps_.size() + static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.height));
            stbtt_MakeGlyphBitmap(&f.info, bitmaps_.data() + glyph.offset, glyph.width, glyph.height, glyph.width, scale,
                                  scale, index);
        }
    }
    // References to unordered_map elements survive later insertions, which lets Layout keep
    // pointers to these glyphs while it adds more.
    return glyphs_.emplace(key, glyph).first->second;
}

// Decodes UTF-8 into code points, dropping known tags when richText is set. The bytes E4 B8 AD
// give 0x04, then 0x138, then 0x4E2D.
void TextRenderer::Decode(const std::string& text, bool richText) {
    codepoints_.clear();
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (richText && byte == '<')
            if (size_t tag = TagLength(text, i); tag > 0) {
                i += tag;
                continue;
            }
        uint32_t cp = byte;
        size_t length = 1;
        if (byte >= 0xF0) cp = byte & 0x07, length = 4;
        else if (byte >= 0xE0) cp = byte & 0x0F, length = 3;
        else if (byte >= 0xC0) cp = byte & 0x1F, length = 2;
        else if (byte >= 0x80) cp = 0xFFFD;  // a stray continuation byte
        bool whole = i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) whole = false;
            else cp = (cp << 6) | (next & 0x3F);
        }
        // A cut-off or malformed sequence becomes one replacement character and consumes a single
        // byte, so decoding picks up again at the very next byte.
        if (!whole) cp = 0xFFFD, length = 1;
        i += length;
        if (cp == '\r') continue;
        if (cp == '\t') cp = ' ';
        codepoints_.push_back(cp);
    }
}

// Greedy line breaking over codepoints_. `brk` is the latest place the current line may be split,
// and `widthAtBreak` is its width up to there. Line ranges index codepoints_ and laid_ alike,
// which is why a newline gets a null entry in laid_.
void TextRenderer::Layout(int primary, int pixelSize, float maxWidth) {
    laid_.clear();
    lines_.clear();
    for (uint32_t cp : codepoints_) laid_.push_back(cp == '\n' ? nullptr : &GlyphFor(primary, cp, pixelSize));
    const size_t none = static_cast<size_t>(-1);
    size_t start = 0, brk = none;
    float width = 0, widthAtBreak = 0;
    for (size_t i = 0; i < codepoints_.size(); ++i) {
        uint32_t cp = codepoints_[i];
        if (cp == '\n') {
            lines_.push_back({start, i, width});
            start = i + 1, width = 0, brk = none;
            continue;
        }
        float advance = laid_[i]->advance;
        if (cp == ' ') {
            // The break falls after the space but the width is taken before it, so this space does
            // not shift a centred or right-aligned line. A space itself never triggers a wrap.
            brk = i + 1, widthAtBreak = width;
            width += advance;
            continue;
        }
        if (IsCjk(cp) && i > start) brk = i, widthAtBreak = width;
        // The i > start test lets a character wider than the whole box take a line of its own;
        // without it the wrap would emit empty lines.
        if (width + advance > maxWidth && i > start) {
            if (brk != none && brk > start) {
                lines_.push_back({start, brk, widthAtBreak});
                start = brk;
                width = 0;
                // Characters after the break move to the new line, so their advances are summed
                // again before the current one is added.
                for (size_t k = brk; k < i; ++k) width += laid_[k]->advance;
            } else {
                lines_.push_back({start, i, width});
                start = i, width = 0;
            }
            brk = none;
        }
        width += advance;
    }
    // Added even when nothing is left, so there is at least one line and Draw's lines_.size() - 1
    // cannot wrap around.
    lines_.push_back({start, codepoints_.size(), width});
}

// Tags are measured as ordinary characters here, since Decode is told the text is not rich.
float TextRenderer::MeasureWidth(const std::string& text, const std::shared_ptr<Font>& font, float pixelSize) {
    int size = std::max(1, static_cast<int>(std::lround(pixelSize)));
    Decode(text, false);
    Layout(FaceFor(font), size, 1e30f);
    float widest = 0;
    for (const auto& line : lines_) widest = std::max(widest, line.width);
    return widest;
}

bool TextRenderer::HasGlyph(const std::shared_ptr<Font>& font, uint32_t codepoint) {
    const Glyph& glyph = GlyphFor(FaceFor(font), codepoint, 16);
    // GlyphFor falls back to a missing-glyph box, so a face in the result does not prove the
    // character exists; the face is asked again.
    return glyph.face >= 0 && faces_[glyph.face]->Has(codepoint);
}

void TextRenderer::Draw(RenderTexture& frame, const Rect& rect, const Rect& clip, const std::string& text,
                        const std::shared_ptr<Font>& font, float pixelSize, TextAnchor alignment, float lineSpacing,
                        bool richText, Color color) {
    if (text.empty() || pixelSize < 1 || color.a <= 0) return;
    // The cap bounds the bitmap size and keeps the size within its field of the glyph key.
    int size = static_cast<int>(std::lround(std::min(pixelSize, 2048.0f)));
    int primary = FaceFor(font);
    if (sans_ == -2) sans_ = LoadFile(DefaultSansPaths());
    int metricsFace = primary >= 0 ? primary : sans_;
    if (metricsFace < 0 && cjk_ == -2) cjk_ = LoadFile(DefaultCjkPaths());
    if (metricsFace < 0) metricsFace = cjk_;
    if (metricsFace < 0) return;  // no font at all on this system
    const Face& metrics = *faces_[metricsFace];
    float scale = metrics.Scale(size);
    float ascent = static_cast<float>(metrics.ascent) * scale;
    float descent = static_cast<float>(metrics.descent) * scale;
    // Descent is negative below the baseline, so subtracting it adds to the height.
    float lineHeight = (ascent - descent + static_cast<float>(metrics.lineGap) * scale) * lineSpacing;

    Decode(text, richText);
    // Half a pixel of slack keeps text that just fits from wrapping through rounding.
    Layout(primary, size, rect.width + 0.5f);

    // The anchors are read as a 3 by 3 grid, left to right and then top to bottom: value 5 gives
    // column 2 and row 1, right-aligned in the middle.
    int column = static_cast<int>(alignment) % 3, row = static_cast<int>(alignment) / 3;
    // The last line adds its glyph height and no line gap: three lines of height 20 with ascent -
    // descent of 18 make a block of 58.
    float block = static_cast<float>(lines_.size() - 1) * lineHeight + (ascent - descent);
    float top = rect.y + rect.height;
    if (row == 1) top = rect.y + rect.height / 2 + block / 2;
    if (row == 2) top = rect.y + block;

    const uint32_t r = raster::ToByte(color.r), g = raster::ToByte(color.g), b = raster::ToByte(color.b);
    const uint32_t alpha = raster::ToByte(color.a);
    const int clipX0 = std::max(0, static_cast<int>(std::floor(clip.x)));
    const int clipY0 = std::max(0, static_cast<int>(std::floor(clip.y)));
    const int clipX1 = std::min(frame.width, static_cast<int>(std::ceil(clip.x + clip.width)));
    const int clipY1 = std::min(frame.height, static_cast<int>(std::ceil(clip.y + clip.height)));

    for (size_t l = 0; l < lines_.size(); ++l) {
        const LaidLine& line = lines_[l];
        float pen = rect.x;
        if (column == 1) pen = rect.x + (rect.width - line.width) / 2;
        if (column == 2) pen = rect.x + rect.width - line.width;
        // Rounded to whole pixels because the cached bitmaps were rasterised at whole-pixel
        // positions. Rows count upwards in the frame, so later lines have smaller baselines.
        int baseline = static_cast<int>(std::lround(top - ascent - static_cast<float>(l) * lineHeight));
        for (size_t i = line.begin; i < line.end; ++i) {
            const Glyph* glyph = laid_[i];
            if (!glyph) continue;
            if (glyph->width > 0) {
                int gx = static_cast<int>(std::lround(pen)) + glyph->left;
                // Bitmap rows run downwards while frame rows run upwards. With the baseline at 100
                // and a top of 12, bitmap row 0 lands on frame row 111.
                int topRow = baseline + glyph->top - 1;
                const uint8_t* bitmap = bitmaps_.data() + glyph->offset;
                for (int gy = 0; gy < glyph->height; ++gy) {
                    int y = topRow - gy;
                    if (y < clipY0 || y >= clipY1) continue;
                    uint8_t* out = frame.pixels.data() + static_cast<size_t>(y) * frame.width * 4;
                    const uint8_t* src = bitmap + static_cast<size_t>(gy) * glyph->width;
                    int from = std::max(0, clipX0 - gx), to = std::min(glyph->width, clipX1 - gx);
                    // The bitmap value is the glyph's coverage of the pixel, and it scales the
                    // colour's alpha to give smooth edges.
                    for (int k = from; k < to; ++k)
                        if (src[k]) raster::Blend(out + static_cast<size_t>(gx + k) * 4, r, g, b, raster::Div255(alpha * src[k]));
                }
            }
            pen += glyph->advance;
        }
    }
}

} // namespace engine
