/*
 * Registers the polygon collider under its type name and fills its outline and offset from the
 * JSON fields of a scene.
 */
#include "engine/physics/PolygonCollider2D.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/ReadPoints.h"
#include "engine/scene/SceneReader.h"

namespace engine {

HUBKIT_REGISTER_COMPONENT(PolygonCollider2D, "PolygonCollider2D");

void PolygonCollider2D::Deserialize(const nlohmann::json& fields, SceneReader&) {
    ReadPoints(fields, "points", points, "PolygonCollider2D");
    SceneReader::Read(fields, "offset", offset);
}

} // namespace engine
