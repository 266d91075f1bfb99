/*
 * Holds what drawn UI components share: finding the node's rectangle, combining opacity and
 * reading the common fields. Deserialize passes a material field to ReadMaterial, which fetches an
 * asset or builds a material from a description.
 */
#include "engine/ui/Graphic.h"

#include "engine/assets/Material.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/RectTransform.h"

#include <nlohmann/json.hpp>

namespace engine {

RectTransform* Graphic::rectTransform() const {
    return gameObject() ? gameObject()->GetComponent<RectTransform>() : nullptr;
}

// A colour alpha of 0.5 under a combined group opacity of 0.5 gives 0.25.
float Graphic::effectiveAlpha() const { return color.a * CanvasGroup::AlphaAt(gameObject()); }

void Graphic::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    SceneReader::Read(fields, "color", color);
    SceneReader::Read(fields, "raycastTarget", raycastTarget);
    // Without the key the material stays as it was; a description that fails to read replaces it
    // with null.
    if (auto it = fields.find("material"); it != fields.end()) material = ReadMaterial(*it, reader);
}

std::shared_ptr<Material> Graphic::ReadMaterial(const nlohmann::json& value, SceneReader& reader) {
    if (value.is_object() && value.contains("asset")) return reader.AssetAs<Material>(value);
    // The callback wraps a bare key in the {"asset": key} form that the reader looks up.
    auto made = Material::FromDescription("material", value, [&reader](const std::string& key) {
        return reader.AssetOf(nlohmann::json{{"asset", key}});
    });
    if (made) return *made;
    Log::Warning("a material does not read: " + made.message());
    return nullptr;
}

} // namespace engine
