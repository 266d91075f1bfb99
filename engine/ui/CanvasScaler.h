#pragma once

#include "engine/core/Component.h"
#include "engine/core/Math.h"

#include <string>

namespace engine {

enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };

// Decides how many screen pixels one canvas unit covers, so a layout made for one resolution
// fits others. With ScaleWithScreenSize the factor is read from the current screen size each time
// it is asked for, so a change of screen size or of the reference resolution applies at once.
class CanvasScaler : public Component {
public:
    ScaleMode uiScaleMode = ScaleMode::ScaleWithScreenSize;
    Vector2 referenceResolution{800, 600};
    ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
    // 0 follows the width, 1 the height; in between, the two are blended logarithmically, so
    // halfway between a screen twice as wide and one twice as tall comes out at 1.
    float matchWidthOrHeight = 0;
    // The factor of ConstantPixelSize.
    float constantScaleFactor = 1;

    float scaleFactor() const;
    // The factor for a given screen, without reading the engine's screen.
    float ScaleFactorFor(float screenWidth, float screenHeight) const;

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
