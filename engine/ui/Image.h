#pragma once

#include "engine/assets/Asset.h"
#include "engine/ui/Graphic.h"

#include <memory>

namespace engine {

enum class ImageType { Simple, Sliced, Tiled, Filled };
enum class FillMethod { Horizontal, Vertical, Radial90, Radial180, Radial360 };

// A sprite shown in a node's rectangle. A Filled image shows the fraction fillAmount of it,
// growing in the direction fillMethod and fillOrigin say (a progress bar).
class Image : public Graphic {
public:
    std::shared_ptr<Sprite> sprite;
    ImageType type = ImageType::Simple;
    FillMethod fillMethod = FillMethod::Radial360;
    // Which edge or corner the fill grows from; its meaning depends on fillMethod.
    int fillOrigin = 0;
    bool fillClockwise = true;
    bool preserveAspect = false;

    float fillAmount() const { return fillAmount_; }
    // Clamped to 0..1.
    void SetFillAmount(float value);

    // Sizes the node to the sprite's rectangle in pixels; nothing without a sprite.
    void SetNativeSize();

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;

private:
    float fillAmount_ = 1;
};

} // namespace engine
