#pragma once

#include "engine/core/Math.h"

#include <vector>

namespace engine {

// One finger on the screen.
struct Touch {
    int fingerId = 0;
    Vector2 position;       // screen pixels
    Vector2 deltaPosition;  // since the finger's previous event
};

// The pointer input of this frame, as the live EventSystem (EventSystem::current()) last saw it:
// the host feeds pointer events to that system, and this reads its pointers back, so the two
// never disagree. Without a live event system there is no pointer: no touches, position (0, 0).
// Main thread only.
class Input {
public:
    // The primary pointer: the mouse when it has been seen, otherwise the lowest finger down,
    // otherwise the lowest finger seen.
    static Vector2 mousePosition();
    // Fingers down (pointer ids 0 and up, pressed), lowest id first.
    static int touchCount();
    static std::vector<Touch> touches();
    // Touch number `index` of touches(); a zero Touch outside 0..touchCount()-1.
    static Touch GetTouch(int index);
    // Whether the pointer's last position is over a UI graphic (EventSystem::kMousePointer, -1,
    // for the mouse; a finger's id otherwise); false without a live event system.
    static bool IsPointerOverUI(int pointerId = -1);
};

} // namespace engine
