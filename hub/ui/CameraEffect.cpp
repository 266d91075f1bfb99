/*
 * Passes a camera's rendered picture through the blur material, setting the current factor and
 * centre on it before each blit, so a change to either field shows in the next picture handled.
 */
#include "hub/ui/CameraEffect.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/render/Graphics.h"
#include "engine/scene/SceneReader.h"

#include <nlohmann/json.hpp>

namespace hub {

HUBKIT_REGISTER_COMPONENT(CameraEffect, "CameraEffect");

void CameraEffect::OnRenderImage(const engine::RenderTarget& source, engine::RenderTarget& destination) {
    if (!_material) {
        engine::Graphics::Blit(source, destination);
        return;
    }
    _material->SetFloat("_BlurFactor", blurFactor);
    _material->SetVector("_BlurCenter", {blurCenter.x, blurCenter.y, 0, 0});
    engine::Graphics::Blit(source, destination, _material.get());
}

void CameraEffect::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    // A key that yields no material leaves the one already held, if there is one, in place.
    if (fields.contains("_material"))
        if (auto material = reader.AssetAs<engine::Material>(fields["_material"])) _material = std::move(material);
    engine::SceneReader::Read(fields, "blurFactor", blurFactor);
    engine::SceneReader::Read(fields, "blurCenter", blurCenter);
}

} // namespace hub
