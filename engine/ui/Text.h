#pragma once

#include "engine/assets/Asset.h"
#include "engine/ui/Graphic.h"

#include <memory>
#include <string>

namespace engine {

enum class TextAnchor {
    UpperLeft, UpperCenter, UpperRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    LowerLeft, LowerCenter, LowerRight
};

// A text label in a node's rectangle. Without a font, the renderer uses a system font (DejaVu
// Sans, then a CJK font for the glyphs it lacks).
class Text : public Graphic {
public:
    std::string text;
    std::shared_ptr<Font> font;
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::UpperLeft;
    float lineSpacing = 1;
    bool richText = true;

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
};

} // namespace engine
