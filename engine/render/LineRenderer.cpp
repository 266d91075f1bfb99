/*
 * Holds a line's points and drawing settings and fills them from scene data. The point list is
 * sized by SetPositionCount or by the loaded positions, and the indexed accessors work only within
 * that size.
 */
#include "engine/render/LineRenderer.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/ReadPoints.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EnumField.h"

namespace engine {

HUBKIT_REGISTER_COMPONENT(LineRenderer, "LineRenderer");

// Shrinking drops points from the end, growing keeps the existing ones, and a negative count
// empties the list.
void LineRenderer::SetPositionCount(int count) { positions_.resize(count > 0 ? static_cast<size_t>(count) : 0); }

// Never grows the list: with a count of 3, index 3 or -1 is ignored, so set the count first.
void LineRenderer::SetPosition(int index, Vector3 position) {
    if (index >= 0 && index < positionCount()) positions_[static_cast<size_t>(index)] = position;
}

Vector3 LineRenderer::GetPosition(int index) const {
    return index >= 0 && index < positionCount() ? positions_[static_cast<size_t>(index)] : Vector3{};
}

void LineRenderer::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    SceneReader::Read(fields, "startWidth", startWidth);
    SceneReader::Read(fields, "endWidth", endWidth);
    SceneReader::Read(fields, "startColor", startColor);
    SceneReader::Read(fields, "endColor", endColor);
    SceneReader::Read(fields, "useWorldSpace", useWorldSpace);
    SceneReader::Read(fields, "loop", loop);
    ReadEnum(fields, "textureMode", textureMode,
             {{"Stretch", LineTextureMode::Stretch},
              {"Tile", LineTextureMode::Tile},
              {"DistributePerSegment", LineTextureMode::DistributePerSegment},
              {"RepeatPerSegment", LineTextureMode::RepeatPerSegment}},
             "LineRenderer");
    SceneReader::Read(fields, "sortingOrder", sortingOrder);
    ReadPoints(fields, "positions", positions_, "LineRenderer");
    if (fields.contains("material")) {
        auto found = reader.AssetAs<Material>(fields["material"]);
        // A material reference that finds no asset leaves the current material in place.
        if (found) material = std::move(found);
    }
}

} // namespace engine
