#pragma once

#include "engine/core/Math.h"
#include "engine/render/Raster.h"

#include <cmath>
#include <cstdio>
#include <string>

// The range checks and the log formatting that both halves of the UI renderer use: the walk of
// the tree (UIRenderer.cpp) and the drawing of each component (UIRendererComponents.cpp).
namespace engine::uirender {

// Whether the rectangle's numbers can be drawn with: finite, its edges within kMaxCoordinate.
inline bool Drawable(const Rect& r) {
    const float most = raster::kMaxCoordinate;
    return raster::Finite(r) && std::abs(r.x) <= most && std::abs(r.y) <= most && std::abs(r.x + r.width) <= most &&
           std::abs(r.y + r.height) <= most;
}

inline std::string Show(const Rect& r) {
    char text[128];
    std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", static_cast<double>(r.x), static_cast<double>(r.y),
                  static_cast<double>(r.width), static_cast<double>(r.height));
    return text;
}

inline std::string Show(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

} // namespace engine::uirender
