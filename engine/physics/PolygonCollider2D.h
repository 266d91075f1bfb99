#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"

#include <vector>

namespace engine {

// A 2-D shape given by the corners of its outline, in the object's local coordinates, in order;
// the outline closes from the last point back to the first. Headless it only holds the shape:
// nothing collides with it yet, and what needs the outline (drawing it, hit tests) reads it.
class PolygonCollider2D : public Component {
public:
    std::vector<Vector2> points;
    // Moves every point, in local coordinates.
    Vector2 offset;

    int GetTotalPointCount() const { return static_cast<int>(points.size()); }

    // "points": [[x, y], ...], "offset": [x, y].
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
