/*
 * Reads pixels out of a drawn frame as four channel values from 0 to 255 and compares them within
 * a tolerance, one by one or as the box around everything that stands out from a background.
 */
#pragma once

#include "engine/core/Math.h"
#include "engine/render/Graphics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace rendertest {

using Rgba = std::array<int, 4>;

// Four bytes a pixel, row after row: in a frame 40 wide, (5, 2) starts at byte (2 * 40 + 5) * 4 =
// 340. The point must lie inside the frame, as nothing here checks it.
inline Rgba PixelAt(const engine::Texture2D& frame, int x, int y) {
    const uint8_t* p = frame.pixels.data() + (static_cast<size_t>(y) * frame.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

inline bool Near(const Rgba& a, const Rgba& b, int tolerance = 2) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(a[c] - b[c]) > tolerance) return false;
    return true;
}

inline std::string Show(const Rgba& p) {
    return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]) + ")";
}

// The smallest rectangle of pixels that differ from `background` by more than `tolerance`;
// width 0 when none does.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x1, y1 exclusive
    int count = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
};

inline PixelBox LitBox(const engine::Texture2D& frame, const Rgba& background, int tolerance = 8) {
    // Starts inside out, so the first differing pixel sets all four edges.
    PixelBox box{frame.width, frame.height, 0, 0, 0};
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            if (!Near(PixelAt(frame, x, y), background, tolerance)) {
                box.x0 = std::min(box.x0, x), box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1), box.y1 = std::max(box.y1, y + 1);
                ++box.count;
            }
    // Without this an empty result would keep its inside-out edges and a negative width.
    if (box.count == 0) box = {};
    return box;
}

} // namespace rendertest
