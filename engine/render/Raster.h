#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace engine::raster {

// Colours are blended as they are stored, in sRGB space, with straight (not premultiplied)
// alpha: out = src * a + dst * (1 - a). That is what UI art is drawn and previewed with, so a
// half-transparent panel looks here as it did to its artist; linear blending would lighten
// every soft edge and fade.

// x / 255 rounded, for x up to 255 * 255 + 255.
inline uint32_t Div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

// 0..1 to 0..255; below 0 and NaN are 0, above 1 is 255.
inline uint8_t ToByte(float value) {
    if (!(value > 0)) return 0;
    return static_cast<uint8_t>(std::min(value, 1.0f) * 255.0f + 0.5f);
}

// Pixel and texel numbers are kept within this, so that no sum or difference of two of them
// leaves an int; beyond it nothing is drawn anyway (frames and textures are far smaller).
constexpr float kMaxCoordinate = 1 << 28;

// `value` clamped to +-kMaxCoordinate, NaN to 0: what is safe to turn into an int.
inline float Bounded(float value) {
    if (!(value == value)) return 0;
    return std::clamp(value, -kMaxCoordinate, kMaxCoordinate);
}

inline bool Finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// The overlap of two rectangles; zero-sized (never negative) when they do not overlap.
inline Rect Intersect(const Rect& a, const Rect& b) {
    float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0.0f, x1 - x0), std::max(0.0f, y1 - y0)};
}

// One source pixel over one frame pixel; `a` is 0..255.
inline void Blend(uint8_t* d, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (a == 0) return;
    if (a >= 255) {
        d[0] = static_cast<uint8_t>(r);
        d[1] = static_cast<uint8_t>(g);
        d[2] = static_cast<uint8_t>(b);
        d[3] = 255;
        return;
    }
    uint32_t ia = 255 - a;
    d[0] = static_cast<uint8_t>(Div255(r * a + d[0] * ia));
    d[1] = static_cast<uint8_t>(Div255(g * a + d[1] * ia));
    d[2] = static_cast<uint8_t>(Div255(b * a + d[2] * ia));
    d[3] = static_cast<uint8_t>(a + Div255(d[3] * ia));
}

// Two RGBA pixels (as little-endian words) mixed by `w` of `b`, 0..256: two channels a
// multiplication.
inline uint32_t Mix(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t iw = 256 - w;
    const uint32_t rb = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t ga = (((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
    return rb | ga;
}

// How much of the pixel span [i, i + 1) lies inside [low, high], 0..1.
inline float Coverage(int i, float low, float high) {
    float from = std::max(static_cast<float>(i), low);
    float to = std::min(static_cast<float>(i + 1), high);
    return to > from ? to - from : 0.0f;
}

// The texel index `i` folded into 0..size-1 (size > 0) as the wrap mode says.
inline int Wrap(int i, int size, TextureWrapMode mode) {
    switch (mode) {
    case TextureWrapMode::Repeat: {
        int m = i % size;
        return m < 0 ? m + size : m;
    }
    case TextureWrapMode::Mirror: {
        const int64_t period = 2 * static_cast<int64_t>(size);
        int64_t m = i % period;
        if (m < 0) m += period;
        return static_cast<int>(m < size ? m : period - 1 - m);
    }
    case TextureWrapMode::Clamp:
        break;
    }
    return std::clamp(i, 0, size - 1);
}

// A part of a texture sampled bilinearly: texel coordinates are taken inside the region
// (x, y, width, height in texels), folded by `wrap`, so a sprite never bleeds into its
// neighbours on an atlas.
struct Sampler {
    const uint8_t* pixels = nullptr;
    int stride = 0;  // texels per row of the whole texture
    int x = 0, y = 0, width = 0, height = 0;
    TextureWrapMode wrap = TextureWrapMode::Clamp;

    bool valid() const { return pixels && width > 0 && height > 0; }

    // (u, v) in 0..1 across the region (outside it, as `wrap` folds); writes RGBA 0..255.
    void Sample(float u, float v, uint32_t out[4]) const {
        float fx = Bounded(u * static_cast<float>(width) - 0.5f);
        float fy = Bounded(v * static_cast<float>(height) - 0.5f);
        float floorX = std::floor(fx), floorY = std::floor(fy);
        int ix = static_cast<int>(floorX), iy = static_cast<int>(floorY);
        uint32_t wx = static_cast<uint32_t>((fx - floorX) * 256.0f);
        uint32_t wy = static_cast<uint32_t>((fy - floorY) * 256.0f);
        int x0 = x + Wrap(ix, width, wrap), x1 = x + Wrap(ix + 1, width, wrap);
        int y0 = y + Wrap(iy, height, wrap), y1 = y + Wrap(iy + 1, height, wrap);
        const uint8_t* p00 = pixels + (static_cast<size_t>(y0) * stride + x0) * 4;
        const uint8_t* p10 = pixels + (static_cast<size_t>(y0) * stride + x1) * 4;
        const uint8_t* p01 = pixels + (static_cast<size_t>(y1) * stride + x0) * 4;
        const uint8_t* p11 = pixels + (static_cast<size_t>(y1) * stride + x1) * 4;
        for (int c = 0; c < 4; ++c) {
            uint32_t top = p00[c] * (256 - wx) + p10[c] * wx;
            uint32_t bottom = p01[c] * (256 - wx) + p11[c] * wx;
            out[c] = (top * (256 - wy) + bottom * wy + 32768) >> 16;
        }
    }
};

// A sampler over a whole texture, or an invalid one when it has no readable pixels.
inline Sampler WholeTexture(const Texture2D* texture) {
    Sampler s;
    if (!texture || texture->width <= 0 || texture->height <= 0 ||
        texture->pixels.size() < static_cast<size_t>(texture->width) * static_cast<size_t>(texture->height) * 4)
        return s;
    s.pixels = texture->pixels.data();
    s.stride = texture->width;
    s.width = texture->width;
    s.height = texture->height;
    s.wrap = texture->wrapMode;
    return s;
}

} // namespace engine::raster
