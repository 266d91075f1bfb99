#pragma once

#include "engine/assets/Asset.h"
#include "engine/ui/Graphic.h"

#include <memory>

namespace engine {

// A whole texture (or the part uvRect selects, in 0..1 texture coordinates) shown in a node's
// rectangle, without a sprite.
class RawImage : public Graphic {
public:
    std::shared_ptr<Texture2D> texture;
    Rect uvRect{0, 0, 1, 1};

    void SetNativeSize();

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
