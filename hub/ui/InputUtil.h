#pragma once

#include "engine/core/Math.h"
#include "engine/ui/PointerEvents.h"

#include <vector>

namespace engine {
class Canvas;
}

namespace hub {

// Whether the pointer is over the UI, so scene input (a tap on the game field) can ignore taps
// meant for buttons. Main thread only.
class InputUtil {
public:
    // When set by a caller, every test answers true (over the UI).
    static inline bool isOnUI = false;

    // True when isOnUI is set; otherwise: no live event system, false; no finger down, whether
    // the mouse is over a UI element; else whether any finger is, and failing that whether a hit
    // test at the primary pointer's position finds any UI element.
    static bool CheckMouseOnUI();
    // True when isOnUI is set; false without a live event system or canvas; otherwise whether a
    // hit test of `canvas`'s tree at `screenPosition` finds anything.
    static bool IsPointerOverUIObject(const engine::Canvas* canvas, engine::Vector2 screenPosition);

private:
    static bool IsPointerOverUI();
    // Reused by every test, so a test in every frame allocates nothing once it has grown.
    static inline std::vector<engine::RaycastResult> m_list;
};

} // namespace hub
