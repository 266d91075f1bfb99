#include "engine/ui/Graphic.h"

#include "engine/core/GameObject.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/RectTransform.h"

namespace engine {

RectTransform* Graphic::rectTransform() const {
    return gameObject() ? gameObject()->GetComponent<RectTransform>() : nullptr;
}

float Graphic::effectiveAlpha() const { return color.a * CanvasGroup::AlphaAt(gameObject()); }

void Graphic::Deserialize(const nlohmann::json& fields, SceneReader&) {
    SceneReader::Read(fields, "color", color);
    SceneReader::Read(fields, "raycastTarget", raycastTarget);
}

} // namespace engine
