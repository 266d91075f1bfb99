// The UI renderer's drawing of each component: images (simple, sliced, tiled, filled), raw
// images, texts and lines, all through one anti-aliased quad fill.

#include "engine/render/UIRenderer.h"

#include "engine/assets/Material.h"
#include "engine/core/GameObject.h"
#include "engine/render/Camera.h"
#include "engine/render/LineRenderer.h"
#include "engine/render/Raster.h"
#include "engine/render/UIRendererChecks.h"
#include "engine/ui/Canvas.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "engine/ui/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace engine {
namespace {

using uirender::Drawable;
using uirender::Show;

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// What a quad's pixels are painted with: a tint (0..255, the alpha carrying the groups'
// opacity), times a texture region when the sampler is valid.
struct Paint {
    uint32_t r = 255, g = 255, b = 255, a = 255;
    raster::Sampler sampler;
    // The texture coordinates at the left/bottom edge of the mapped rectangle and their span
    // across it (a span of 2 repeats the region twice).
    float u0 = 0, du = 1, v0 = 0, dv = 1;
};

Paint Tinted(Color color, float alpha) {
    Paint paint;
    paint.r = raster::ToByte(color.r);
    paint.g = raster::ToByte(color.g);
    paint.b = raster::ToByte(color.b);
    paint.a = raster::ToByte(color.a * alpha);
    return paint;
}

// A pie-shaped part of a rectangle: the points whose angle about `centre`, measured from
// `start` in the sweep's direction, is within `limit` (radians). Coordinates are divided by
// `unit` first, so a fill of a stretched rectangle reaches its corners where a square's would.
struct Radial {
    bool on = false;
    float cx = 0, cy = 0, unitX = 1, unitY = 1;
    float startAngle = 0;
    bool clockwise = true;
    float limit = kTwoPi;

    bool Inside(float px, float py) const {
        float dx = (px - cx) / unitX, dy = (py - cy) / unitY;
        if (dx == 0 && dy == 0) return limit > 0;
        float angle = std::atan2(dy, dx);
        float swept = clockwise ? startAngle - angle : angle - startAngle;
        swept = std::fmod(swept, kTwoPi);
        if (swept < 0) swept += kTwoPi;
        return swept <= limit;
    }
};

struct Quad {
    Rect drawn;     // the pixels covered, in screen pixels
    Rect mapped;    // the rectangle the paint's coordinates run across
    bool mirrorX = false, mirrorY = false;
};

// Fills the quad over the frame, edges anti-aliased by the share of each edge pixel covered.
// What depends only on the column (coverage, the texels a column samples and their weight) is
// worked out once per quad into `columns`, so the pixel loop is fetches and integer blends.
void FillQuad(RenderTarget& frame, const Quad& quad, const Paint& paint, const Radial& radial,
              std::vector<UIRenderer::Column>& columns, std::vector<uint32_t>& mixed) {
    if (paint.a == 0 || !raster::Finite(quad.drawn) || !raster::Finite(quad.mapped)) return;
    // Inside the frame, so every pixel number below is a small int.
    Rect area = raster::Intersect(quad.drawn, {0, 0, static_cast<float>(frame.width), static_cast<float>(frame.height)});
    if (area.width <= 0 || area.height <= 0 || quad.mapped.width == 0 || quad.mapped.height == 0) return;
    const int x0 = static_cast<int>(std::floor(area.x)), x1 = static_cast<int>(std::ceil(area.x + area.width));
    const int y0 = static_cast<int>(std::floor(area.y)), y1 = static_cast<int>(std::ceil(area.y + area.height));
    const float right = quad.drawn.x + quad.drawn.width, top = quad.drawn.y + quad.drawn.height;
    const size_t count = static_cast<size_t>(x1 - x0);
    if (columns.size() < count) columns.resize(count);

    const raster::Sampler& sampler = paint.sampler;
    const bool textured = sampler.valid();
    const float invW = 1.0f / quad.mapped.width, invH = 1.0f / quad.mapped.height;
    for (int x = x0; x < x1; ++x) {
        UIRenderer::Column& column = columns[static_cast<size_t>(x - x0)];
        column.cover = raster::Coverage(x, quad.drawn.x, right);
        if (!textured) continue;
        float s = (static_cast<float>(x) + 0.5f - quad.mapped.x) * invW;
        if (quad.mirrorX) s = 1 - s;
        // Texture coordinates far out (a huge uvRect, a tiny mapped rectangle) are bounded
        // before they become texel numbers; the wrap folds them either way.
        float fx = raster::Bounded((paint.u0 + s * paint.du) * static_cast<float>(sampler.width) - 0.5f);
        float floorX = std::floor(fx);
        int ix = static_cast<int>(floorX);
        column.weight = static_cast<uint32_t>((fx - floorX) * 256.0f);
        column.texel0 = sampler.x + raster::Wrap(ix, sampler.width, sampler.wrap);
        column.texel1 = sampler.x + raster::Wrap(ix + 1, sampler.width, sampler.wrap);
    }

    const uint32_t packed = paint.r | (paint.g << 8) | (paint.b << 16) | (255u << 24);
    const bool whiteTint = paint.r == 255 && paint.g == 255 && paint.b == 255 && paint.a == 255;
    // Magnified, a texel row is mixed vertically once and then shared by the columns.
    const bool premix = textured && static_cast<size_t>(sampler.width) <= count;
    if (premix && mixed.size() < static_cast<size_t>(sampler.stride)) mixed.resize(static_cast<size_t>(sampler.stride));
    const uint8_t* firstOpaqueRow = nullptr;  // a row of a flat opaque quad already written
    size_t opaqueFrom = 0, opaqueBytes = 0;
    for (int y = y0; y < y1; ++y) {
        const float cy = raster::Coverage(y, quad.drawn.y, top);
        if (cy <= 0) continue;
        const float py = static_cast<float>(y) + 0.5f;
        uint8_t* row = frame.pixels.data() + static_cast<size_t>(y) * frame.width * 4;
        const uint8_t *row0 = nullptr, *row1 = nullptr;
        uint32_t wy = 0;
        if (textured) {
            float t = (py - quad.mapped.y) * invH;
            if (quad.mirrorY) t = 1 - t;
            float fy = raster::Bounded((paint.v0 + t * paint.dv) * static_cast<float>(sampler.height) - 0.5f);
            float floorY = std::floor(fy);
            int iy = static_cast<int>(floorY);
            wy = static_cast<uint32_t>((fy - floorY) * 256.0f);
            const size_t stride = static_cast<size_t>(sampler.stride) * 4;
            row0 = sampler.pixels + static_cast<size_t>(sampler.y + raster::Wrap(iy, sampler.height, sampler.wrap)) * stride;
            row1 = sampler.pixels + static_cast<size_t>(sampler.y + raster::Wrap(iy + 1, sampler.height, sampler.wrap)) * stride;
        }
        if (premix)
            for (int t = sampler.x; t < sampler.x + sampler.width; ++t) {
                uint32_t upper, lower;
                std::memcpy(&upper, row0 + static_cast<size_t>(t) * 4, 4);
                std::memcpy(&lower, row1 + static_cast<size_t>(t) * 4, 4);
                mixed[static_cast<size_t>(t)] = raster::Mix(upper, lower, wy);
            }
        // The common case of a flat, opaque rectangle: whole pixels are plain stores, and every
        // row after the first whole one is a copy of it.
        const bool opaqueRow = !textured && !radial.on && paint.a == 255 && cy >= 1;
        if (opaqueRow && firstOpaqueRow) {
            std::memcpy(row + opaqueFrom, firstOpaqueRow + opaqueFrom, opaqueBytes);
            for (int x = x0; x < x1; x = x == x0 ? std::max(x0 + 1, x1 - 1) : x1) {
                const float c = columns[static_cast<size_t>(x - x0)].cover;
                if (c < 1) raster::Blend(row + static_cast<size_t>(x) * 4, paint.r, paint.g, paint.b, static_cast<uint32_t>(255.0f * c + 0.5f));
            }
            continue;
        }
        if (opaqueRow) {
            int from = x0, to = x1;
            if (columns[0].cover < 1) ++from;
            if (to > from && columns[static_cast<size_t>(to - 1 - x0)].cover < 1) --to;
            opaqueFrom = static_cast<size_t>(from) * 4;
            opaqueBytes = static_cast<size_t>(std::max(0, to - from)) * 4;
            firstOpaqueRow = row;
        }
        for (int x = x0; x < x1; ++x) {
            const UIRenderer::Column& column = columns[static_cast<size_t>(x - x0)];
            uint8_t* out = row + static_cast<size_t>(x) * 4;
            if (opaqueRow && column.cover >= 1) {
                std::memcpy(out, &packed, 4);
                continue;
            }
            const float c = column.cover * cy;
            if (c <= 0) continue;
            if (radial.on && !radial.Inside(static_cast<float>(x) + 0.5f, py)) continue;
            uint32_t r = paint.r, g = paint.g, b = paint.b, a = paint.a;
            if (textured) {
                uint32_t texel;
                if (premix) {
                    texel = raster::Mix(mixed[static_cast<size_t>(column.texel0)], mixed[static_cast<size_t>(column.texel1)], column.weight);
                } else {
                uint32_t p00, p10, p01, p11;
                std::memcpy(&p00, row0 + static_cast<size_t>(column.texel0) * 4, 4);
                std::memcpy(&p10, row0 + static_cast<size_t>(column.texel1) * 4, 4);
                std::memcpy(&p01, row1 + static_cast<size_t>(column.texel0) * 4, 4);
                std::memcpy(&p11, row1 + static_cast<size_t>(column.texel1) * 4, 4);
                texel = raster::Mix(raster::Mix(p00, p10, column.weight), raster::Mix(p01, p11, column.weight), wy);
                }
                const uint32_t tr = texel & 0xFF, tg = (texel >> 8) & 0xFF, tb = (texel >> 16) & 0xFF, ta = texel >> 24;
                if (whiteTint) {
                    r = tr, g = tg, b = tb, a = ta;
                } else {
                    r = raster::Div255(r * tr);
                    g = raster::Div255(g * tg);
                    b = raster::Div255(b * tb);
                    a = raster::Div255(a * ta);
                }
            }
            if (c < 1) a = static_cast<uint32_t>(static_cast<float>(a) * c + 0.5f);
            raster::Blend(out, r, g, b, a);
        }
    }
}

// The radial fill of an Image: where its pie is centred and where it starts, by fillOrigin.
Radial RadialFill(const Image& image, const Rect& r) {
    Radial radial;
    radial.on = true;
    radial.clockwise = image.fillClockwise;
    const int origin = image.fillOrigin;
    const float pi = std::numbers::pi_v<float>;
    // Unit vectors as angles: right 0, up pi/2, left pi, down -pi/2.
    const float right = 0, up = pi / 2, left = pi, down = -pi / 2;
    radial.unitX = r.width;
    radial.unitY = r.height;
    switch (image.fillMethod) {
    case FillMethod::Radial360: {
        radial.cx = r.x + r.width / 2;
        radial.cy = r.y + r.height / 2;
        static constexpr float kStarts[] = {-1.5707964f, 0.0f, 1.5707964f, 3.1415927f};  // bottom, right, top, left
        radial.startAngle = kStarts[std::clamp(origin, 0, 3)];
        radial.limit = image.fillAmount() * kTwoPi;
        break;
    }
    case FillMethod::Radial180: {
        // The pie's centre is the middle of the origin edge (bottom, left, top, right); it
        // sweeps the half of the rectangle inside that edge.
        const int edge = std::clamp(origin, 0, 3);
        const float cxs[] = {r.x + r.width / 2, r.x, r.x + r.width / 2, r.x + r.width};
        const float cys[] = {r.y, r.y + r.height / 2, r.y + r.height, r.y + r.height / 2};
        const float outward[] = {down, left, up, right};
        radial.cx = cxs[edge];
        radial.cy = cys[edge];
        if (edge == 0 || edge == 2) radial.unitX = r.width / 2;
        else radial.unitY = r.height / 2;
        // Clockwise starts a quarter turn clockwise of the outward direction.
        radial.startAngle = outward[edge] + (radial.clockwise ? -pi / 2 : pi / 2);
        radial.limit = image.fillAmount() * pi;
        break;
    }
    case FillMethod::Radial90: {
        // The pie's centre is the origin corner: bottom-left, top-left, top-right, bottom-right.
        const int corner = std::clamp(origin, 0, 3);
        const float cxs[] = {r.x, r.x, r.x + r.width, r.x + r.width};
        const float cys[] = {r.y, r.y + r.height, r.y + r.height, r.y};
        const float clockwiseStarts[] = {up, right, down, left};
        const float counterStarts[] = {right, down, left, up};
        radial.cx = cxs[corner];
        radial.cy = cys[corner];
        radial.startAngle = radial.clockwise ? clockwiseStarts[corner] : counterStarts[corner];
        radial.limit = image.fillAmount() * pi / 2;
        break;
    }
    case FillMethod::Horizontal:
    case FillMethod::Vertical:
        radial.on = false;
        break;
    }
    return radial;
}

bool UnderRootCanvas(const GameObject& object) {
    for (const GameObject* o = object.parent(); o; o = o->parent())
        for (auto& c : o->components())
            if (auto* canvas = dynamic_cast<Canvas*>(c.get()); canvas && canvas->enabled() && !c->isDestroyed()) return true;
    return false;
}

} // namespace

void UIRenderer::DrawImage(RenderTarget& frame, const Image& image, const UIFrame& node, float alpha) {
    Quad quad;
    quad.drawn = quad.mapped = node.ScreenRect();
    quad.mirrorX = node.scale.x < 0;
    quad.mirrorY = node.scale.y < 0;
    Paint paint = Tinted(image.color, alpha);
    const Sprite* sprite = image.sprite.get();
    if (sprite) {
        if (!Drawable(sprite->rect) || !std::isfinite(sprite->pivot.x) || !std::isfinite(sprite->pivot.y) ||
            !std::isfinite(sprite->pixelsPerUnit))
            return Note(image, image.gameObject(), "is not drawn: its sprite \"" + sprite->name + "\" has a rect " +
                                                       Show(sprite->rect) + ", pivot or pixelsPerUnit out of range");
        paint.sampler = raster::WholeTexture(sprite->texture.get());
        if (paint.sampler.valid()) {
            // The sprite's rect of its texture, whole texels, inside the texture.
            const Texture2D& texture = *sprite->texture;
            const Rect& rect = sprite->rect;
            int sx = static_cast<int>(std::clamp(std::round(rect.x), 0.0f, static_cast<float>(texture.width - 1)));
            int sy = static_cast<int>(std::clamp(std::round(rect.y), 0.0f, static_cast<float>(texture.height - 1)));
            int sw = static_cast<int>(std::round(raster::Bounded(rect.width))), sh = static_cast<int>(std::round(raster::Bounded(rect.height)));
            if (sw <= 0 || sh <= 0) sw = texture.width - sx, sh = texture.height - sy;
            paint.sampler.x = sx;
            paint.sampler.y = sy;
            paint.sampler.width = std::min(sw, texture.width - sx);
            paint.sampler.height = std::min(sh, texture.height - sy);
            paint.sampler.wrap = TextureWrapMode::Clamp;
        }
    }

    Rect& r = quad.mapped;
    if (sprite && image.preserveAspect && image.type != ImageType::Tiled && r.width > 0 && r.height > 0 &&
        sprite->rect.width > 0 && sprite->rect.height > 0) {
        float aspect = sprite->rect.width / sprite->rect.height;
        if (r.width / r.height > aspect) {
            float w = r.height * aspect;
            r.x += (r.width - w) * sprite->pivot.x;
            r.width = w;
        } else {
            float h = r.width / aspect;
            r.y += (r.height - h) * sprite->pivot.y;
            r.height = h;
        }
        quad.drawn = r;
    }

    Radial radial;
    switch (image.type) {
    case ImageType::Simple:
    case ImageType::Sliced:  // sprites carry no borders, so a sliced one stretches whole
        break;
    case ImageType::Tiled:
        if (sprite && paint.sampler.valid()) {
            // Tiles are the sprite's size in pixels at 100 pixels per unit, in canvas units.
            float unit = sprite->pixelsPerUnit > 0 ? 100.0f / sprite->pixelsPerUnit : 1.0f;
            float tileW = sprite->rect.width * unit * std::abs(node.scale.x);
            float tileH = sprite->rect.height * unit * std::abs(node.scale.y);
            if (tileW > 0 && tileH > 0) {
                paint.du = r.width / tileW;
                paint.dv = r.height / tileH;
                paint.sampler.wrap = TextureWrapMode::Repeat;
                // A tiny tile (a sprite a fraction of a pixel high, a huge node) would be
                // repeated without end: the count along each side is bounded.
                if (!(paint.du <= kMaxTiles && paint.dv <= kMaxTiles)) {
                    Note(image, image.gameObject(), "draws at most " + Show(kMaxTiles) + " tiles along a side, not " +
                                                        Show(paint.du) + " x " + Show(paint.dv));
                    paint.du = std::min(std::abs(raster::Bounded(paint.du)), kMaxTiles);
                    paint.dv = std::min(std::abs(raster::Bounded(paint.dv)), kMaxTiles);
                }
            }
        }
        break;
    case ImageType::Filled: {
        float amount = image.fillAmount();
        if (amount <= 0) return;
        if (image.fillMethod == FillMethod::Horizontal) {
            quad.drawn.width = r.width * amount;
            if (image.fillOrigin == 1) quad.drawn.x = r.x + r.width - quad.drawn.width;
        } else if (image.fillMethod == FillMethod::Vertical) {
            quad.drawn.height = r.height * amount;
            if (image.fillOrigin == 1) quad.drawn.y = r.y + r.height - quad.drawn.height;
        } else if (amount < 1) {
            radial = RadialFill(image, r);
        }
        break;
    }
    }
    FillQuad(frame, quad, paint, radial, columns_, mixed_);
}

void UIRenderer::DrawRawImage(RenderTarget& frame, const RawImage& image, const UIFrame& node, float alpha) {
    Quad quad;
    quad.drawn = quad.mapped = node.ScreenRect();
    quad.mirrorX = node.scale.x < 0;
    quad.mirrorY = node.scale.y < 0;
    const Rect& uv = image.uvRect;
    if (!Drawable(uv)) return Note(image, image.gameObject(), "is not drawn: its uvRect " + Show(uv) + " is out of range");
    Paint paint = Tinted(image.color, alpha);
    paint.sampler = raster::WholeTexture(image.texture.get());
    paint.u0 = image.uvRect.x;
    paint.du = image.uvRect.width;
    paint.v0 = image.uvRect.y;
    paint.dv = image.uvRect.height;
    FillQuad(frame, quad, paint, Radial{}, columns_, mixed_);
}

void UIRenderer::DrawText(RenderTarget& frame, const Text& label, const UIFrame& node, float alpha) {
    if (label.text.empty()) return;
    Color color = label.color;
    color.a *= alpha;
    Rect rect = node.ScreenRect();
    Rect clip{0, 0, static_cast<float>(frame.width), static_cast<float>(frame.height)};
    float size = static_cast<float>(label.fontSize) * std::abs(node.scale.y);
    float spacing = label.lineSpacing;
    const float largest = static_cast<float>(TextRenderer::kMaxPixelSize);
    if (size > largest) {
        Note(label, label.gameObject(), "draws its text at " + Show(largest) + " pixels, not " + Show(size));
        size = largest;
    }
    if (!(std::abs(spacing) <= 16)) {
        Note(label, label.gameObject(), "draws its lines at most 16 lines apart, not " + Show(spacing));
        spacing = std::isfinite(spacing) ? std::clamp(spacing, -16.0f, 16.0f) : 1.0f;
    }
    text_.Draw(frame, rect, clip, label.text, label.font, size, label.alignment, spacing, label.richText, color);
}

void UIRenderer::DrawLine(RenderTarget& frame, const LineRenderer& line, const Camera* camera) {
    const GameObject* object = line.gameObject();
    const auto& points = line.positions();
    if (!object || points.size() < 2) return;
    const size_t count = points.size();
    const size_t segments = line.loop ? count : count - 1;

    // World units to screen pixels: the canvas's own space under a canvas, else the camera's view.
    const bool onCanvas = UnderRootCanvas(*object) || !camera;
    float ppu = 1, originX = 0, originY = 0, camX = 0, camY = 0;
    if (!onCanvas) {
        ppu = camera->orthographicSize > 0 ? static_cast<float>(frame.height) / (2 * camera->orthographicSize) : 1;
        originX = static_cast<float>(frame.width) / 2;
        originY = static_cast<float>(frame.height) / 2;
        Vector3 at = camera->gameObject()->position();
        camX = at.x, camY = at.y;
    }
    Matrix4x4 toWorld = object->localToWorldMatrix();
    float widthScale = ppu;
    if (!line.useWorldSpace) {
        Vector3 unit = toWorld.MultiplyVector({1, 0, 0});
        widthScale *= std::sqrt(unit.x * unit.x + unit.y * unit.y);
    }
    auto screenAt = [&](size_t i) {
        Vector3 p = points[i % count];
        if (!line.useWorldSpace) p = toWorld.MultiplyPoint(p);
        return Vector2{originX + (p.x - camX) * ppu, originY + (p.y - camY) * ppu};
    };

    // Points far off the screen (huge positions, a camera that magnifies without end) and widths
    // that are not finite never reach pixel numbers.
    const float most = raster::kMaxCoordinate;
    float total = 0;
    for (size_t s = 0; s < segments; ++s) {
        Vector2 a = screenAt(s), b = screenAt(s + 1);
        if (!(std::abs(a.x) <= most && std::abs(a.y) <= most && std::abs(b.x) <= most && std::abs(b.y) <= most))
            return Note(line, object, "is not drawn: its points land out of range on the screen");
        total += std::hypot(b.x - a.x, b.y - a.y);
    }
    const float widest = std::max(std::abs(line.startWidth), std::abs(line.endWidth)) * widthScale;
    if (!(widest <= most)) return Note(line, object, "is not drawn: its width " + Show(widest) + " is out of range");
    if (!(total > 0) || !std::isfinite(total)) return;

    const Material* material = line.material.get();
    raster::Sampler sampler = raster::WholeTexture(material ? material->mainTexture.get() : nullptr);
    Color tint = material ? material->color : Color::white();
    const int frameW = frame.width, frameH = frame.height;
    float along = 0;
    for (size_t s = 0; s < segments; ++s) {
        Vector2 a = screenAt(s), b = screenAt(s + 1);
        float dx = b.x - a.x, dy = b.y - a.y;
        float length = std::hypot(dx, dy);
        if (length <= 0) continue;
        float f0 = along / total, f1 = (along + length) / total;
        float w0 = Lerp(line.startWidth, line.endWidth, f0) * widthScale;
        float w1 = Lerp(line.startWidth, line.endWidth, f1) * widthScale;
        float half = std::max(w0, w1) / 2 + 1;
        // Clamped to the frame as floats, then whole pixels.
        auto inFrame = [](float v, int size) { return static_cast<int>(std::clamp(v, 0.0f, static_cast<float>(size))); };
        int x0 = inFrame(std::floor(std::min(a.x, b.x) - half), frameW);
        int x1 = inFrame(std::ceil(std::max(a.x, b.x) + half), frameW);
        int y0 = inFrame(std::floor(std::min(a.y, b.y) - half), frameH);
        int y1 = inFrame(std::ceil(std::max(a.y, b.y) + half), frameH);
        float ux = dx / length, uy = dy / length;
        for (int y = y0; y < y1; ++y) {
            uint8_t* row = frame.pixels.data() + static_cast<size_t>(y) * frameW * 4;
            for (int x = x0; x < x1; ++x) {
                float px = static_cast<float>(x) + 0.5f - a.x, py = static_cast<float>(y) + 0.5f - a.y;
                float t = (px * ux + py * uy) / length;
                if (t < 0 || t > 1) continue;
                float side = px * uy - py * ux;  // signed distance from the centre line
                float width = Lerp(w0, w1, t);
                float cover = std::clamp(width / 2 - std::abs(side) + 0.5f, 0.0f, 1.0f);
                if (cover <= 0) continue;
                float f = Lerp(f0, f1, t);
                Color c{Lerp(line.startColor.r, line.endColor.r, f) * tint.r, Lerp(line.startColor.g, line.endColor.g, f) * tint.g,
                        Lerp(line.startColor.b, line.endColor.b, f) * tint.b,
                        Lerp(line.startColor.a, line.endColor.a, f) * tint.a * cover};
                uint32_t r = raster::ToByte(c.r), g = raster::ToByte(c.g), b8 = raster::ToByte(c.b), al = raster::ToByte(c.a);
                if (sampler.valid()) {
                    float u = 0;
                    float distance = along + t * length;  // pixels from the line's start
                    switch (line.textureMode) {
                    case LineTextureMode::Stretch: u = distance / total; break;
                    case LineTextureMode::Tile: u = width > 0 ? distance / width : 0; break;
                    case LineTextureMode::DistributePerSegment: u = (static_cast<float>(s) + t) / static_cast<float>(segments); break;
                    case LineTextureMode::RepeatPerSegment: u = static_cast<float>(s) + t; break;
                    }
                    float v = width > 0 ? side / width + 0.5f : 0.5f;
                    uint32_t texel[4];
                    sampler.Sample(u, v, texel);
                    r = raster::Div255(r * texel[0]);
                    g = raster::Div255(g * texel[1]);
                    b8 = raster::Div255(b8 * texel[2]);
                    al = raster::Div255(al * texel[3]);
                }
                raster::Blend(row + static_cast<size_t>(x) * 4, r, g, b8, al);
            }
        }
        along += length;
    }
}

} // namespace engine
