#pragma once

#include "engine/core/Math.h"
#include "engine/ui/PointerEvents.h"

#include <vector>

namespace engine {

class Canvas;

// Hit tests of UI graphics against a screen point. Drawing order decides what is on top: root
// canvases by sorting order, then scene order; inside a canvas, parents before children and
// earlier siblings before later ones. A graphic counts when it is active and enabled, has
// raycastTarget set, a rectangle of some area that holds the point (edges included), and no
// group above it that lets rays through.
class UIRaycaster {
public:
    // Every root canvas of the loaded scenes; topmost first.
    static std::vector<RaycastResult> RaycastAll(Vector2 screenPosition);
    // Only the tree of `canvas`; topmost first.
    static std::vector<RaycastResult> Raycast(const Canvas& canvas, Vector2 screenPosition);
};

} // namespace engine
