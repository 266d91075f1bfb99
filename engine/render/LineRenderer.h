#pragma once

#include "engine/assets/Material.h"
#include "engine/core/Component.h"
#include "engine/core/Math.h"

#include <memory>
#include <vector>

namespace engine {

// How a line's texture runs along it: stretched once over the whole line, or repeated every
// world unit of length at the line's width (Tile), or per segment.
enum class LineTextureMode { Stretch, Tile, DistributePerSegment, RepeatPerSegment };

// A line through a list of points, its width blended from startWidth to endWidth along it.
// Headless it holds the line; a renderer draws it with `material` (its default one when none),
// in the order of sortingOrder (higher on top).
class LineRenderer : public Component {
public:
    float startWidth = 1;
    float endWidth = 1;
    Color startColor = Color::white();
    Color endColor = Color::white();
    // False: the positions are in the object's local space and move with it.
    bool useWorldSpace = true;
    // The last position joins the first.
    bool loop = false;
    LineTextureMode textureMode = LineTextureMode::Stretch;
    int sortingOrder = 0;
    std::shared_ptr<Material> material;

    int positionCount() const { return static_cast<int>(positions_.size()); }
    // New positions are (0, 0, 0); a count below 0 counts as 0.
    void SetPositionCount(int count);
    // Ignored outside 0..positionCount()-1.
    void SetPosition(int index, Vector3 position);
    // (0, 0, 0) outside 0..positionCount()-1.
    Vector3 GetPosition(int index) const;
    void SetPositions(std::vector<Vector3> positions) { positions_ = std::move(positions); }
    const std::vector<Vector3>& positions() const { return positions_; }

    // "startWidth", "endWidth", "startColor", "endColor", "useWorldSpace", "loop",
    // "textureMode" ("Stretch", "Tile", "DistributePerSegment", "RepeatPerSegment"),
    // "sortingOrder", "positions" ([[x, y, z], ...]), "material" ({"asset": "key"}).
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    std::vector<Vector3> positions_;
};

} // namespace engine
