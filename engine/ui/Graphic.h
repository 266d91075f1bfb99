#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"

#include <memory>

namespace engine {

class Material;
class RectTransform;

// Something drawn in a UI node's rectangle, by the renderer (engine/render/) when a picture is
// asked for. A graphic is hit where its node's rectangle is, whatever its opacity, as long as
// raycastTarget is set and no group above it lets rays through.
class Graphic : public Component {
public:
    Color color = Color::white();
    bool raycastTarget = true;
    // How the graphic is drawn; none: the default look. Shared by the graphics given it.
    std::shared_ptr<Material> material;

    RectTransform* rectTransform() const;
    // color.a times the opacity of the groups above.
    float effectiveAlpha() const;

    // Reads "color", "raycastTarget" and "material" (an asset, or a material description as
    // Material::FromDescription reads it); subclasses call it before their own fields.
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
    // A material field of a description: {"asset": key}, or a description Material reads; null
    // (logged) when it is neither.
    static std::shared_ptr<Material> ReadMaterial(const nlohmann::json& value, SceneReader& reader);
};

} // namespace engine
