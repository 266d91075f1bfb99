#pragma once

#include "engine/core/Component.h"
#include "engine/core/Object.h"

namespace engine {
class GameObject;
class PolygonCollider2D;
}

namespace hub {

// Draws the closed outline of its object's 2-D polygon shape as a thin textured line when it
// starts. The line's look comes from the main app's UI texture bundle ("line" through a copy of
// the material "Custom_Pipe"); until that bundle has arrived, or when it lacks them, the line
// keeps the default material. Main thread only.
class LineDrawer : public engine::Component {
public:
    static constexpr const char* kBundle = "mainapp/mainapp_ui_texture.abpack";

    // The object's polygon shape, taken when the component starts.
    engine::ObjectRef<engine::PolygonCollider2D> pColider;

    // Adds a line renderer to `obj` tracing `collider`'s outline in `obj`'s local space: width
    // 0.035, tiled texture, sorting order 20, one position per point and the first point again
    // at the end. Nothing without a shape or an object; a shape without points gives a line
    // without positions.
    static void DrawPolygonCollider(const engine::PolygonCollider2D* collider, engine::GameObject* obj);

    void Start() override;
};

} // namespace hub
