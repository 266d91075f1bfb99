#include "hub/ui/LineDrawer.h"

#include "engine/assets/Material.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/physics/PolygonCollider2D.h"
#include "engine/base/Log.h"
#include "engine/render/LineRenderer.h"
#include "hub/assets/AssetBundleManager.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(LineDrawer, "LineDrawer");

void LineDrawer::DrawPolygonCollider(const engine::PolygonCollider2D* collider, engine::GameObject* obj) {
    if (!collider || !obj) {
        engine::Log::Warning("LineDrawer: no polygon shape to draw" +
                             (obj ? " on \"" + obj->Path() + "\"" : std::string()));
        return;
    }
    // Each call adds another renderer, so drawing twice on one object stacks two lines.
    auto* line = obj->AddComponent<engine::LineRenderer>();
    line->startWidth = 0.035f;
    line->endWidth = 0.035f;
    // The polygon's points are in local space, so the line follows the object as it moves.
    line->useWorldSpace = false;

    // The load may finish after the line is destroyed; the reference then yields null, where a
    // captured raw pointer would dangle.
    engine::ObjectRef<engine::LineRenderer> target(line);
    AssetBundleManager::Instance()->LoadAsset(kBundle, [target](std::shared_ptr<engine::AssetBundle> bundle) {
        engine::LineRenderer* drawn = target.Get();
        if (!drawn || !bundle) return;  // the line went before its look arrived
        auto texture = bundle->LoadAsset<engine::Texture2D>("line");
        auto pipe = bundle->LoadAsset<engine::Material>("Custom_Pipe");
        if (!texture) return;
        if (!pipe) {
            engine::Log::Warning(std::string("LineDrawer: ") + kBundle + " has the texture \"line\" but no material \"Custom_Pipe\"");
            return;
        }
        // A private copy takes the texture, so the bundle's own material keeps its settings.
        auto material = std::make_shared<engine::Material>(*pipe);
        // Tiling runs texture coordinates past 1, which needs a repeating texture. This setting is
        // made on the loaded texture itself, not on a copy.
        texture->wrapMode = engine::TextureWrapMode::Repeat;
        material->mainTexture = texture;
        drawn->material = std::move(material);
    });

    line->textureMode = engine::LineTextureMode::Tile;
    line->sortingOrder = 20;
    const auto& points = collider->points;
    std::vector<engine::Vector3> positions;
    // The extra slot holds the closing point: a triangle's 3 points give 4 positions, the last
    // equal to the first.
    positions.reserve(points.size() + 1);
    for (const auto& p : points) positions.push_back({p.x, p.y, 0});
    // The outline closes on its first point; a shape without points has nothing to close.
    if (!points.empty()) positions.push_back({points.front().x, points.front().y, 0});
    line->SetPositions(std::move(positions));
}

void LineDrawer::Start() {
    pColider = engine::ObjectRef<engine::PolygonCollider2D>(gameObject()->GetComponent<engine::PolygonCollider2D>());
    DrawPolygonCollider(pColider.Get(), gameObject());
}

} // namespace hub
