/*
 * Sizes a raw image's node to the texels its uvRect selects, and loads both fields from a scene
 * description.
 */
#include "engine/ui/RawImage.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/RectTransform.h"

#include <nlohmann/json.hpp>

namespace engine {

HUBKIT_REGISTER_COMPONENT(RawImage, "RawImage");

void RawImage::SetNativeSize() {
    RectTransform* node = rectTransform();
    if (!texture || !node) return;
    // A 256x128 texture with a uvRect 0.5 wide and 1 high gives 128x128.
    node->SetSizeDelta({texture->width * uvRect.width, texture->height * uvRect.height});
}

void RawImage::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    Graphic::Deserialize(fields, reader);
    if (fields.contains("texture")) texture = reader.AssetAs<Texture2D>(fields["texture"]);
    SceneReader::Read(fields, "uvRect", uvRect);
}

} // namespace engine
