/*
 * Turns UTF-8 text into blended pixels with FreeType. Draw resolves the label's font to a slot in
 * faces_, decodes the text into code points, lays them out into lines from advances alone, then
 * asks for a glyph's bitmap only when its pen is near the clip. Glyphs live in glyphs_ and their
 * coverage in the shared bitmaps_; the two are emptied together, because a glyph holds an offset
 * into those bytes. Decode must run before Layout, and both before the drawing loop, since they
 * pass results through member buffers.
 */
#include "engine/render/TextRenderer.h"

#include "engine/base/Log.h"
#include "engine/render/Graphics.h"
#include "engine/render/Raster.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace engine {

struct TextRenderer::Library {
    FT_Library handle = nullptr;
    Library() {
        if (FT_Init_FreeType(&handle) != 0) {
            handle = nullptr;
            Log::Error("TextRenderer: FreeType does not start; no text is drawn");
        }
    }
    ~Library() {
        if (handle) FT_Done_FreeType(handle);
    }
};

namespace {

// A font file larger than this is not read (the largest CJK fonts are about 20 MB).
constexpr size_t kMaxFontBytes = 64u << 20;

std::string FreeTypeError(FT_Error error) {
    const char* text = FT_Error_String(error);
    return "FreeType error " + std::to_string(error) + (text ? std::string(" (") + text + ")" : std::string());
}

} // namespace

// One opened font, held by pointer in faces_ and known elsewhere by its index there. It owns both
// the FT_Face and the bytes behind it, so it cannot be copied. A refused bundle font keeps its
// slot with valid false, so later lookups answer without parsing it again.
struct TextRenderer::Face {
    // A bundle font's asset; its bytes are copied into `bytes`, since unloading a bundle empties
    // the asset while a label may still draw with it.
    std::shared_ptr<Font> owner;
    const Font* key = nullptr;
    std::string name;
    std::string bytes;  // FreeType reads the face from here for as long as it is open
    FT_Face face = nullptr;
    bool valid = false;
    bool warned = false;  // a glyph of this face was refused, and said so
    int size = 0;         // the pixel size set on the face; 0 none
    // Vertical metrics as fractions of the em, bounded to a few ems.
    float ascent = 0, descent = 0, lineGap = 0;

    Face() = default;
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;
    ~Face() {
        if (face) FT_Done_Face(face);
    }

    // Opens the face; the reason FreeType or our checks refuse it, empty when taken.
    std::string Open(FT_Library library, std::string data) {
        if (!library) return "FreeType is not running";
        if (data.size() > kMaxFontBytes) return "it is larger than " + std::to_string(kMaxFontBytes >> 20) + " MB";
        // Stored before the face is opened, since FreeType keeps a pointer to this memory and
        // makes no copy; bytes must not change until FT_Done_Face.
        bytes = std::move(data);
        // A collection (.ttc) holds several faces; the first is the regular one.
        FT_Error error = FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()),
                                            static_cast<FT_Long>(bytes.size()), 0, &face);
        if (error != 0) {
            // Keeps the destructor from closing a face that was never opened.
            face = nullptr;
            return FreeTypeError(error);
        }
        if (!FT_IS_SCALABLE(face)) return "it has no outlines";
        if (!face->charmap) return "it has no Unicode character map";
        if (face->units_per_EM < 16 || face->units_per_EM > 16384)
            return "its em of " + std::to_string(face->units_per_EM) + " units is out of range";
        if (face->ascender <= face->descender) return "its ascender is not above its descender";
        if (error = FT_Set_Pixel_Sizes(face, 0, 16); error != 0) return FreeTypeError(error);
        size = 16;
        const float em = static_cast<float>(face->units_per_EM);
        // For an em of 1000 units with ascender 800, descender -200 and height 1100 this gives
        // ascent 0.8, descent -0.2 and lineGap 0.1. Draw multiplies them by the pixel size, so
        // they do not depend on the size set.
        ascent = std::clamp(static_cast<float>(face->ascender) / em, 0.0f, 4.0f);
        descent = std::clamp(static_cast<float>(face->descender) / em, -4.0f, 0.0f);
        lineGap = std::clamp(static_cast<float>(face->height - (face->ascender - face->descender)) / em, 0.0f, 4.0f);
        if (ascent - descent <= 0) return "its ascender is not above its descender";
        valid = true;
        return "";
    }
    // Index 0 is the font's missing-glyph box, so it counts as absent. valid is tested first
    // because a refused face may have no FT_Face.
    bool Has(uint32_t codepoint) const { return valid && FT_Get_Char_Index(face, codepoint) != 0; }
    // A glyph left blank, said once per face.
    void Refuse(const std::string& why) {
        if (warned) return;
        warned = true;
        Log::Warning("TextRenderer: a glyph of the font \"" + name + "\" is left blank: " + why);
    }
};

namespace {

bool IsCjk(uint32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// The length of a rich-text tag starting at text[i] ('<'), or 0 when it is plain text.
size_t TagLength(const std::string& text, size_t i) {
    static constexpr const char* kTags[] = {"b", "i", "size", "color", "material", "quad"};
    // Tags are short; looking no further keeps a text of many '<' linear.
    constexpr size_t kLongestTag = 64;
    size_t close = text.find('>', i);
    if (close == std::string::npos || close - i > kLongestTag) return 0;
    // Steps over '<' and the '/' of a closing tag; the name then ends at '=', a space or '>'. In
    // "<color=#ff0000>" it is "color" and the result is 15, the whole tag.
    size_t nameStart = i + 1 + (i + 1 < text.size() && text[i + 1] == '/' ? 1 : 0);
    size_t nameEnd = nameStart;
    while (nameEnd < close && text[nameEnd] != '=' && text[nameEnd] != ' ') ++nameEnd;
    for (const char* tag : kTags)
        if (nameEnd - nameStart == std::strlen(tag) && text.compare(nameStart, nameEnd - nameStart, tag) == 0)
            return close - i + 1;
    return 0;
}

} // namespace


TextRenderer::TextRenderer() : library_(std::make_unique<Library>()) {}
TextRenderer::~TextRenderer() {
    // Faces close before the library that made them.
    faces_.clear();
}

std::vector<std::string> TextRenderer::DefaultSansPaths() {
    return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
            "/usr/share/fonts/dejavu/DejaVuSans.ttf"};
}

std::vector<std::string> TextRenderer::DefaultCjkPaths() {
    return {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
            "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
            "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"};
}

// Returns the index of the first file that reads and opens, or -1. A missing path is passed over
// silently, a refused file with a warning. The stored face has no owner, so FaceFor never reuses
// its slot and sans_ and cjk_ stay right.
int TextRenderer::LoadFile(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) continue;
        auto face = std::make_unique<Face>();
        face->name = path;
        std::string refused = face->Open(library_->handle, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        if (!refused.empty()) {
            Log::Warning("TextRenderer: the system font " + path + " is refused: " + refused);
            continue;
        }
        faces_.push_back(std::move(face));
        return static_cast<int>(faces_.size()) - 1;
    }
    return -1;
}

// Picks the face whose line metrics stand in when the label's own font cannot be used: sans first,
// CJK only without it.
int TextRenderer::SystemFace() {
    if (sans_ == -2) sans_ = LoadFile(DefaultSansPaths());
    if (sans_ >= 0) return sans_;
    if (cjk_ == -2) cjk_ = LoadFile(DefaultCjkPaths());
    return cjk_;
}

// Maps a font asset to its slot, opening it on first sight; -1 means the system fonts draw. The
// slot's owner keeps the asset alive, so its address cannot pass to another font meanwhile.
int TextRenderer::FaceFor(const std::shared_ptr<Font>& font) {
    // A font without bytes (the engine's built-in font, or one whose bundle was unloaded before
    // it was first drawn) is the system font, and no fault.
    if (!font || font->data.empty()) return -1;
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faces_[i]->key == font.get() && faces_[i]->owner == font) return faces_[i]->valid ? static_cast<int>(i) : -1;
    auto face = std::make_unique<Face>();
    face->owner = font;
    face->key = font.get();
    face->name = font->name;
    if (std::string refused = face->Open(library_->handle, font->data); !refused.empty()) {
        Log::Warning("TextRenderer: the font \"" + font->name + "\" is refused (" + refused + "); the fallback font draws its text");
        // Only the verdict is kept.
        if (face->face) FT_Done_Face(face->face);
        face->face = nullptr;
        face->bytes.clear();
        face->bytes.shrink_to_fit();
    }
    // A slot of a font no one else holds any more is reused, so a host that reloads its bundles
    // keeps a bounded set of faces; the glyphs cached for the old one go with it.
    for (size_t i = 0; i < faces_.size(); ++i)
        if (faces_[i]->owner && faces_[i]->owner.use_count() == 1) {
            // Replacing the pointer destroys the old Face and closes it. Cached glyphs are keyed
            // by slot index, so any left behind would be drawn for the new font.
            faces_[i] = std::move(face);
            glyphs_.clear();
            bitmaps_.clear();
            return faces_[i]->valid ? static_cast<int>(i) : -1;
        }
    faces_.push_back(std::move(face));
    return faces_.back()->valid ? static_cast<int>(faces_.size()) - 1 : -1;
}

// A FreeType face has one current size, shared by the labels using it, so Advance and Render call
// this first. A failure is recorded as 0, so the next call tries again.
bool TextRenderer::SetSize(Face& f, int pixelSize) {
    if (f.size == pixelSize) return true;
    if (FT_Error error = FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixelSize)); error != 0) {
        f.size = 0;
        f.Refuse("the size " + std::to_string(pixelSize) + " is refused: " + FreeTypeError(error));
        return false;
    }
    f.size = pixelSize;
    return true;
}

namespace {
// Unhinted outlines at fractional advances: the shapes as designed, evenly spaced.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;
} // namespace

void TextRenderer::Advance(Glyph& glyph, uint32_t codepoint, int pixelSize) {
    Face& f = *faces_[static_cast<size_t>(glyph.face)];
    if (!SetSize(f, pixelSize)) return;
    FT_Fixed advance = 0;
    if (FT_Error error = FT_Get_Advance(f.face, FT_Get_Char_Index(f.face, codepoint), kLoadFlags, &advance); error != 0)
        return f.Refuse(FreeTypeError(error));
    // FreeType reports 16.16 fixed point: 589824 becomes 9 pixels. The bounds keep a broken font
    // from moving the pen backwards or by more than 8 em for one character.
    glyph.advance = std::clamp(static_cast<float>(advance) / 65536.0f, 0.0f, 8 * static_cast<float>(pixelSize));
}

// Appends the glyph's coverage to bitmaps_, one byte per pixel. Each early return leaves width at
// 0, which Draw takes as nothing to paint.
void TextRenderer::Render(Glyph& glyph, uint32_t codepoint, int pixelSize) {
    Face& f = *faces_[static_cast<size_t>(glyph.face)];
    if (!SetSize(f, pixelSize)) return;
    const FT_UInt index = FT_Get_Char_Index(f.face, codepoint);
    if (FT_Error error = FT_Load_Glyph(f.face, index, kLoadFlags); error != 0) return f.Refuse(FreeTypeError(error));
    FT_GlyphSlot slot = f.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) return;

    // The outline's box decides whether the bitmap is worth making before it is made.
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    const double side = kMaxGlyphSide;
    const double x0 = static_cast<double>(box.xMin) / 64, x1 = static_cast<double>(box.xMax) / 64;
    const double y0 = static_cast<double>(box.yMin) / 64, y1 = static_cast<double>(box.yMax) / 64;
    // One glyph may take at most a quarter of the cache, 4194304 pixels: a box of 4000 by 2000
    // passes the side limit but fails this one.
    const double most = static_cast<double>(kMaxCachedBitmapBytes / 4);
    if (x1 - x0 > side || y1 - y0 > side || std::abs(x0) > side || std::abs(y1) > side || (x1 - x0) * (y1 - y0) > most)
        return f.Refuse("its box at " + std::to_string(pixelSize) + " pixels is larger than " + std::to_string(kMaxGlyphSide) +
                        " pixels or " + std::to_string(kMaxCachedBitmapBytes / 4) + " pixels in all");
    if (FT_Error error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL); error != 0) return f.Refuse(FreeTypeError(error));
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.width == 0 || bitmap.rows == 0 || !bitmap.buffer) return;
    // Rounding the box outwards to whole pixels may add a pixel on each side, hence the 2. Draw
    // relies on the same bound in its reach when it skips distant pens.
    if (bitmap.width > static_cast<unsigned>(kMaxGlyphSide) + 2 || bitmap.rows > static_cast<unsigned>(kMaxGlyphSide) + 2 ||
        std::abs(slot->bitmap_left) > kMaxGlyphSide + 2 || std::abs(slot->bitmap_top) > kMaxGlyphSide + 2)
        return f.Refuse("its bitmap is larger than its outline");

    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    // An offset rather than a pointer, since the resize may move the buffer.
    glyph.offset = bitmaps_.size();
    bitmaps_.resize(bitmaps_.size() + static_cast<size_t>(glyph.width) * static_cast<size_t>(glyph.height));
    // Rows top to bottom; a negative pitch stores them bottom up.
    const size_t pitch = static_cast<size_t>(std::abs(bitmap.pitch));
    for (int row = 0; row < glyph.height; ++row) {
        const size_t stored = bitmap.pitch >= 0 ? static_cast<size_t>(row) : static_cast<size_t>(glyph.height - 1 - row);
        std::memcpy(bitmaps_.data() + glyph.offset + static_cast<size_t>(row) * static_cast<size_t>(glyph.width),
                    bitmap.buffer + stored * pitch, static_cast<size_t>(glyph.width));
    }
}

const TextRenderer::Glyph& TextRenderer::GlyphFor(int primary, uint32_t codepoint, int pixelSize, Need need) {
    // The fields do not overlap: primary + 1 from bit 48, so that -1 becomes 0, the size from bit
    // 24, the code point below. Slot 0, size 16 and 'A' give 0x0001000010000041.
    uint64_t key = (static_cast<uint64_t>(primary + 1) << 48) | (static_cast<uint64_t>(pixelSize) << 24) | (codepoint & 0xFFFFFF);
    auto it = glyphs_.find(key);
    if (it != glyphs_.end() && (need == Need::Advance || it->second.rendered)) return it->second;
    // Checked before adding, so the byte limit can be passed by one glyph's bitmap. An entry just
    // found dies with the clear, so the iterator is reset and the glyph built anew.
    if (glyphs_.size() >= kMaxCachedGlyphs || bitmaps_.size() >= kMaxCachedBitmapBytes) {
        glyphs_.clear();
        bitmaps_.clear();
        it = glyphs_.end();
    }
    if (it == glyphs_.end()) it = glyphs_.emplace(key, NewGlyph(primary, codepoint, pixelSize)).first;
    if (need == Need::Bitmap) {
        Glyph& glyph = it->second;
        // Set even when Render refuses or finds nothing to draw, so the attempt is not repeated on
        // each frame.
        glyph.rendered = true;
        if (glyph.face >= 0) Render(glyph, codepoint, pixelSize);
    }
    return it->second;
}

// Chooses the face, label's font first, then sans, then CJK, whose files are read here only when
// the others lack the character.
TextRenderer::Glyph TextRenderer::NewGlyph(int primary, uint32_t codepoint, int pixelSize) {
    if (sans_ == -2) sans_ = LoadFile(DefaultSansPaths());
    int face = -1;
    if (primary >= 0 && faces_[static_cast<size_t>(primary)]->Has(codepoint)) face = primary;
    else if (sans_ >= 0 && faces_[static_cast<size_t>(sans_)]->Has(codepoint)) face = sans_;
    else {
        if (cjk_ == -2) cjk_ = LoadFile(DefaultCjkPaths());
        if (cjk_ >= 0 && faces_[static_cast<size_t>(cjk_)]->Has(codepoint)) face = cjk_;
    }
    // No font has it: the missing-glyph box of the label's font (or the system one).
    if (face < 0) face = primary >= 0 ? primary : sans_;

    Glyph glyph;
    glyph.face = face;
    if (face >= 0) Advance(glyph, codepoint, pixelSize);
    return glyph;
}

// Turns UTF-8 into code points, dropping recognised tags when richText is set. A malformed or
// cut-off sequence gives U+FFFD for its first byte, and decoding resumes at the next byte: E4 41
// becomes U+FFFD and 'A'.
void TextRenderer::Decode(const std::string& text, bool richText) {
    codepoints_.clear();
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (richText && byte == '<')
            if (size_t tag = TagLength(text, i); tag > 0) {
                i += tag;
                continue;
            }
        // The lead byte gives its low bits and the length, each following byte six more bits: E4
        // B8 AD starts as 4, becomes 0x138, then 0x4E2D.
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
        if (!whole) cp = 0xFFFD, length = 1;
        i += length;
        if (cp == '\r') continue;
        if (cp == '\t') cp = ' ';
        codepoints_.push_back(cp);
    }
}

// Splits codepoints_ greedily into lines_, with one entry in advances_ per code point. brk is
// where the next line would start if the current one overflows, widthAtBreak the current line's
// width up to there. With advances of 10 and maxWidth 35, "ab cd" overflows at 'c': the line from
// 0 to 3 has width 20 and the next starts at 'c'.
void TextRenderer::Layout(int primary, int pixelSize, float maxWidth) {
    advances_.clear();
    lines_.clear();
    // Advances are copied out, since a later GlyphFor call may empty the cache.
    for (uint32_t cp : codepoints_) advances_.push_back(cp == '\n' ? 0.0f : GlyphFor(primary, cp, pixelSize, Need::Advance).advance);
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
        float advance = advances_[i];
        if (cp == ' ') {
            // The break lies after the space but the width before it, so a space at a wrap stays
            // on the upper line without affecting its alignment.
            brk = i + 1, widthAtBreak = width;
            width += advance;
            continue;
        }
        if (IsCjk(cp) && i > start) brk = i, widthAtBreak = width;
        // With i > start a line takes at least one character, even one wider than maxWidth;
        // without it an empty line would come before such a character.
        if (width + advance > maxWidth && i > start) {
            if (brk != none && brk > start) {
                lines_.push_back({start, brk, widthAtBreak});
                start = brk;
                width = 0;
                for (size_t k = brk; k < i; ++k) width += advances_[k];
            } else {
                lines_.push_back({start, i, width});
                start = i, width = 0;
            }
            brk = none;
        }
        width += advance;
    }
    // Pushed even when empty, so lines_ has at least one entry and the size() - 1 in Draw cannot
    // wrap around.
    lines_.push_back({start, codepoints_.size(), width});
}

namespace {

// The em size drawn for a requested one: 1 to the largest; 0 when there is nothing to draw.
int PixelSizeOf(float pixelSize) {
    if (!(pixelSize >= 0.5f)) return 0;  // also NaN
    return static_cast<int>(std::lround(std::min(pixelSize, static_cast<float>(TextRenderer::kMaxPixelSize))));
}

} // namespace

float TextRenderer::MeasureWidth(const std::string& text, const std::shared_ptr<Font>& font, float pixelSize) {
    int size = std::max(1, PixelSizeOf(pixelSize));
    Decode(text, false);
    Layout(FaceFor(font), size, 1e30f);
    float widest = 0;
    for (const auto& line : lines_) widest = std::max(widest, line.width);
    return widest;
}

// GlyphFor falls back to a face that only has the missing-glyph box, so the chosen face is asked
// again whether it has the character.
bool TextRenderer::HasGlyph(const std::shared_ptr<Font>& font, uint32_t codepoint) {
    const Glyph& glyph = GlyphFor(FaceFor(font), codepoint, 16, Need::Advance);
    return glyph.face >= 0 && faces_[static_cast<size_t>(glyph.face)]->Has(codepoint);
}

void TextRenderer::Draw(RenderTarget& frame, const Rect& rect, const Rect& clip, const std::string& text,
                        const std::shared_ptr<Font>& font, float pixelSize, TextAnchor alignment, float lineSpacing,
                        bool richText, Color color) {
    const int size = PixelSizeOf(pixelSize);
    if (text.empty() || size < 1 || !(color.a > 0) || !raster::Finite(rect) || !raster::Finite(clip)) return;
    if (frame.width <= 0 || frame.height <= 0 ||
        frame.pixels.size() < static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height) * 4)
        return;
    if (!std::isfinite(lineSpacing)) lineSpacing = 1;
    lineSpacing = std::clamp(lineSpacing, -16.0f, 16.0f);
    int primary = FaceFor(font);
    int metricsFace = primary >= 0 ? primary : SystemFace();
    if (metricsFace < 0) return;  // no font at all on this system
    const Face& metrics = *faces_[static_cast<size_t>(metricsFace)];
    const float em = static_cast<float>(size);
    const float ascent = metrics.ascent * em;
    const float descent = metrics.descent * em;
    const float lineHeight = (ascent - descent + metrics.lineGap * em) * lineSpacing;

    Decode(text, richText);
    // Half a pixel of slack keeps a rectangle sized to its text from wrapping on a rounding
    // difference.
    Layout(primary, size, rect.width + 0.5f);

    // Alignment counts in rows of three: 5 is column 2, right, and row 1, middle.
    int column = static_cast<int>(alignment) % 3, row = static_cast<int>(alignment) / 3;
    // Lines are spaced by lineHeight, but the block ends at the last line's descent. With ascent
    // 18, descent -4, line height 22 and 3 lines it is 66; centred in a rectangle from 0 to 100,
    // top is 83 and the baselines fall at 65, 43 and 21.
    float block = static_cast<float>(lines_.size() - 1) * lineHeight + (ascent - descent);
    float top = rect.y + rect.height;
    if (row == 1) top = rect.y + rect.height / 2 + block / 2;
    if (row == 2) top = rect.y + block;

    const uint32_t r = raster::ToByte(color.r), g = raster::ToByte(color.g), b = raster::ToByte(color.b);
    const uint32_t alpha = raster::ToByte(color.a);
    const Rect bounds = raster::Intersect(clip, {0, 0, static_cast<float>(frame.width), static_cast<float>(frame.height)});
    if (bounds.width <= 0 || bounds.height <= 0) return;
    // Whole pixels touched by the clip: 10.3 to 20.2 gives 10 up to, not including, 21. The
    // frame's edges are whole numbers, so this widening stays inside it.
    const int clipX0 = static_cast<int>(std::floor(bounds.x)), clipY0 = static_cast<int>(std::floor(bounds.y));
    const int clipX1 = static_cast<int>(std::ceil(bounds.x + bounds.width)), clipY1 = static_cast<int>(std::ceil(bounds.y + bounds.height));
    // A glyph reaches at most this far from its pen, so pens further out than it draw nothing
    // and are never turned into pixel numbers.
    const float reach = static_cast<float>(kMaxGlyphSide) + 2;

    for (size_t l = 0; l < lines_.size(); ++l) {
        const LaidLine& line = lines_[l];
        const float baselineAt = std::round(top - ascent - static_cast<float>(l) * lineHeight);
        if (!(baselineAt > static_cast<float>(clipY0) - reach && baselineAt < static_cast<float>(clipY1) + reach)) continue;
        const int baseline = static_cast<int>(baselineAt);
        float pen = rect.x;
        if (column == 1) pen = rect.x + (rect.width - line.width) / 2;
        if (column == 2) pen = rect.x + rect.width - line.width;
        for (size_t i = line.begin; i < line.end; ++i) {
            // Only the drawn position is rounded. The pen keeps its fraction, so advances of 7.4
            // land at 0, 7, 15 and 22 with no error building up.
            const float penAt = std::round(pen);
            pen += advances_[i];
            if (!(penAt > static_cast<float>(clipX0) - reach && penAt < static_cast<float>(clipX1) + reach)) continue;
            const Glyph& glyph = GlyphFor(primary, codepoints_[i], size, Need::Bitmap);
            if (glyph.width <= 0) continue;
            const int gx = static_cast<int>(penAt) + glyph.left;
            // y grows upwards and top counts pixels above the baseline: with baseline 20 and top
            // 10 the highest row is 29.
            const int topRow = baseline + glyph.top - 1;
            // glyph and bitmap point into the cache and hold only until the next GlyphFor call.
            const uint8_t* bitmap = bitmaps_.data() + glyph.offset;
            // Only the rows and columns inside the clip are visited.
            const int fromRow = std::max(0, topRow - clipY1 + 1), toRow = std::min(glyph.height, topRow - clipY0 + 1);
            const int from = std::max(0, clipX0 - gx), to = std::min(glyph.width, clipX1 - gx);
            for (int gy = fromRow; gy < toRow; ++gy) {
                const int y = topRow - gy;
                uint8_t* out = frame.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(frame.width) * 4;
                const uint8_t* src = bitmap + static_cast<size_t>(gy) * static_cast<size_t>(glyph.width);
                // Coverage scales the colour's alpha: 128 of 255 on an alpha of 128 blends at
                // about 64.
                for (int k = from; k < to; ++k)
                    if (src[k]) raster::Blend(out + static_cast<size_t>(gx + k) * 4, r, g, b, raster::Div255(alpha * src[k]));
            }
        }
    }
}

} // namespace engine
