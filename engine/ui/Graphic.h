#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace engine {

class RectTransform;

// Something drawn in a UI node's rectangle. Layout only: nothing here draws, but hit tests and
// fades work on it as if it did. A graphic is hit where its node's rectangle is, whatever its
// opacity, as long as raycastTarget is set and no group above it lets rays through.
class Graphic : public Component {
public:
    Color color = Color::white();
    bool raycastTarget = true;

    RectTransform* rectTransform() const;
    // color.a times the opacity of the groups above.
    float effectiveAlpha() const;

    // Reads "color" and "raycastTarget"; subclasses call it before their own fields.
    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
