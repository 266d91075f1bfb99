#pragma once

#include "engine/assets/Material.h"
#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/render/Camera.h"

#include <memory>

namespace hub {

// A full-screen radial blur on a camera's picture, after the camera has rendered each frame. The
// blur is the material's shader (part of the content); it gets "_BlurFactor" = blurFactor and
// "_BlurCenter" = (blurCenter.x, blurCenter.y, 0, 0). Without a material the picture passes
// unchanged. Main thread only.
class CameraEffect : public engine::Component, public engine::IRenderImageHandler {
public:
    std::shared_ptr<engine::Material> _material;
    float blurFactor = 1;
    // In normalised screen coordinates.
    engine::Vector2 blurCenter{0.5f, 0.5f};

    void OnRenderImage(const engine::RenderTarget& source, engine::RenderTarget& destination) override;
    // "_material" ({"asset": "key"}), "blurFactor", "blurCenter".
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;
};

} // namespace hub
