/*
 * Gives rectangles non-negative sizes, then compares their edges for overlap.
 */
#include "hub/util/MathUtil.h"

namespace hub {

void MathUtil::FlipNegative(engine::Rect& r) {
    if (r.width < 0) {
        // Needs the still negative width: x 10 with width -4 becomes x 6, width 4.
        r.x += r.width;
        r.width = -r.width;
    }
    if (r.height < 0) {
        r.y += r.height;
        r.height = -r.height;
    }
}

bool MathUtil::Intersect(engine::Rect& a, engine::Rect& b) {
    FlipNegative(a);
    FlipNegative(b);
    const float aMaxX = a.x + a.width, aMaxY = a.y + a.height;
    const float bMaxX = b.x + b.width, bMaxY = b.y + b.height;
    return aMaxX > b.x && a.x < bMaxX && a.y < bMaxY && aMaxY > b.y;
}

} // namespace hub
