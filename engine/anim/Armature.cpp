/*
 * Maps attachment names to scene objects and hands out handles through which callers change the
 * picture shown. Deserialize and SetAttachment fill the map. GetAttachment copies the stored
 * reference into a handle, which resolves it afresh on every call, so replacing the map entry
 * later does not redirect handles already given out.
 */
#include "engine/anim/Armature.h"

#include "engine/anim/AnimationState.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"

#include <nlohmann/json.hpp>

namespace engine {

HUBKIT_REGISTER_COMPONENT(Armature, "Armature");

GameObject* ArmatureAttachment::graphic() const { return graphic_.Get(); }

GameObject* ArmatureAttachment::slot() const {
    GameObject* shown = graphic();
    return shown ? shown->parent() : nullptr;
}

bool ArmatureAttachment::SetTexture(const std::shared_ptr<Texture2D>& texture) const {
    GameObject* shown = graphic();
    if (!shown) return false;
    // RawImage is tried first; on an object with both components the Image stays unchanged.
    if (auto* raw = shown->GetComponent<RawImage>()) {
        raw->texture = texture;
        return true;
    }
    if (auto* image = shown->GetComponent<Image>()) {
        // Stays null for a null texture, which clears the image and still returns true.
        std::shared_ptr<Sprite> sprite;
        if (texture) {
            sprite = std::make_shared<Sprite>(texture->name);
            sprite->texture = texture;
            // Covers the whole texture: 256 by 128 gives {0, 0, 256, 128}.
            sprite->rect = {0, 0, static_cast<float>(texture->width), static_cast<float>(texture->height)};
        }
        image->sprite = sprite;
        return true;
    }
    return false;
}

bool ArmatureAttachment::SetSprite(const std::shared_ptr<Sprite>& sprite) const {
    GameObject* shown = graphic();
    Image* image = shown ? shown->GetComponent<Image>() : nullptr;
    if (!image) return false;
    image->sprite = sprite;
    return true;
}

ArmatureAttachment Armature::GetAttachment(const std::string& name) const {
    auto it = attachments_.find(name);
    if (it == attachments_.end()) {
        Log::Warning("Armature \"" + (gameObject() ? gameObject()->name() : std::string()) +
                     "\": no attachment \"" + name + "\"");
        // Setters called on this empty handle just return false, so callers may chain without a
        // check.
        return {};
    }
    return ArmatureAttachment(name, it->second);
}

// Tests the name only: it stays true after the graphic object is destroyed.
bool Armature::HasAttachment(const std::string& name) const { return attachments_.count(name) != 0; }

void Armature::SetAttachment(const std::string& name, GameObject* graphic) {
    attachments_[name] = ObjectRef<GameObject>(graphic);
}

std::vector<std::string> Armature::attachmentNames() const {
    std::vector<std::string> names;
    // The map is ordered, so names come out sorted.
    for (auto& [name, ref] : attachments_) names.push_back(name);
    return names;
}

AnimationState* Armature::animationState() const {
    return gameObject() ? gameObject()->GetComponent<AnimationState>() : nullptr;
}

void Armature::Deserialize(const nlohmann::json& fields, SceneReader& reader) {
    auto it = fields.find("attachments");
    if (it == fields.end()) return;
    if (!it->is_object()) {
        Log::Warning("Armature: \"attachments\" is not an object of name -> reference");
        return;
    }
    // Merges into the existing map; an entry whose reference does not resolve is skipped and
    // leaves any earlier attachment of that name.
    for (auto& [name, ref] : it->items())
        if (GameObject* graphic = reader.Object(ref)) attachments_[name] = ObjectRef<GameObject>(graphic);
}

void Armature::RemapReferences(const ReferenceMap& map) {
    // Bound by reference so that the map's own entries are remapped, not copies.
    for (auto& [name, ref] : attachments_) RemapRef(ref, map);
}

} // namespace engine
