/*
 * Works out how many screen pixels one canvas unit covers, either as a constant or by comparing
 * the screen with a reference resolution. The width and height ratios are computed first, then the
 * match mode picks one or blends them.
 */
#include "engine/ui/CanvasScaler.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/EnumField.h"

#include <algorithm>
#include <cmath>

namespace engine {

HUBKIT_REGISTER_COMPONENT(CanvasScaler, "CanvasScaler");

float CanvasScaler::scaleFactor() const {
    return ScaleFactorFor(static_cast<float>(Screen::width()), static_cast<float>(Screen::height()));
}

float CanvasScaler::ScaleFactorFor(float screenWidth, float screenHeight) const {
    // The constant mode ignores screen and reference; a constant of zero or less counts as 1.
    if (uiScaleMode == ScaleMode::ConstantPixelSize) return constantScaleFactor > 0 ? constantScaleFactor : 1.0f;
    // A degenerate screen or reference leaves the canvas at one pixel per unit rather than
    // producing an infinite or zero factor that would collapse every layout.
    if (referenceResolution.x <= 0 || referenceResolution.y <= 0 || screenWidth <= 0 || screenHeight <= 0)
        return 1.0f;
    float ratioW = screenWidth / referenceResolution.x;
    float ratioH = screenHeight / referenceResolution.y;
    switch (screenMatchMode) {
    // For an 800x600 reference on a 1600x900 screen the ratios are 2 and 1.5. Expand takes 1.5, so
    // the canvas is at least the reference size both ways; Shrink takes 2, giving 800x450, never
    // larger than it.
    case ScreenMatchMode::Expand:
        return std::min(ratioW, ratioH);
    case ScreenMatchMode::Shrink:
        return std::max(ratioW, ratioH);
    case ScreenMatchMode::MatchWidthOrHeight:
        break;
    }
    // Blending logarithms treats doubling and halving as equal opposites: ratios 2 and 0.5 at
    // match 0.5 give 1, where a plain average gives 1.25.
    float match = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
    float logW = std::log2(ratioW);
    float logH = std::log2(ratioH);
    return std::exp2(Lerp(logW, logH, match));
}

void CanvasScaler::Deserialize(const nlohmann::json& fields, SceneReader&) {
    ReadEnum(fields, "uiScaleMode", uiScaleMode,
             {{"ConstantPixelSize", ScaleMode::ConstantPixelSize}, {"ScaleWithScreenSize", ScaleMode::ScaleWithScreenSize}},
             "CanvasScaler");
    ReadEnum(fields, "screenMatchMode", screenMatchMode,
             {{"MatchWidthOrHeight", ScreenMatchMode::MatchWidthOrHeight},
              {"Expand", ScreenMatchMode::Expand},
              {"Shrink", ScreenMatchMode::Shrink}},
             "CanvasScaler");
    SceneReader::Read(fields, "referenceResolution", referenceResolution);
    SceneReader::Read(fields, "matchWidthOrHeight", matchWidthOrHeight);
    // The JSON key differs from the field's name.
    SceneReader::Read(fields, "scaleFactor", constantScaleFactor);
}

} // namespace engine
