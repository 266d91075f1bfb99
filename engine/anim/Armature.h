#pragma once

#include "engine/anim/AnimationState.h"
#include "engine/assets/Asset.h"
#include "engine/core/Component.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class GameObject;

// One named attachment of an armature: the object that shows its graphic. Callers show or hide
// it with SetActive and reach the objects around it through its parent (a slot's other children,
// such as a button). A handle to a missing attachment is empty: graphic() is null.
class ArmatureAttachment {
public:
    ArmatureAttachment() = default;
    ArmatureAttachment(std::string name, ObjectRef<GameObject> graphic)
        : name_(std::move(name)), graphic_(graphic) {}

    const std::string& name() const { return name_; }
    // Null when the attachment does not exist or its object was destroyed.
    GameObject* graphic() const;
    // The graphic's parent (the slot), or null.
    GameObject* slot() const;
    explicit operator bool() const { return graphic() != nullptr; }

    // Puts a texture on the graphic: as the texture of its RawImage, or as a whole-texture sprite
    // of its Image. False when the graphic has neither.
    bool SetTexture(const std::shared_ptr<Texture2D>& texture) const;
    bool SetSprite(const std::shared_ptr<Sprite>& sprite) const;

private:
    std::string name_;
    ObjectRef<GameObject> graphic_;
};

// A skeletal-animation stand-in: a set of named attachments (slot name -> the object that shows
// it), each an ordinary UI object of the tree below, and a state player (AnimationState) on the
// same object. Nothing is deformed; the armature only names its parts and plays named states.
//
// Scene fields: "attachments": {"paizi1": {"ref": "Armature/slots/paizi1/graphic"}, ...}.
class Armature : public Component {
public:
    // An empty handle (and a warning) for an unknown name.
    ArmatureAttachment GetAttachment(const std::string& name) const;
    // The attachment's graphic object, or null (with the same warning).
    GameObject* GetAttachmentGraphic(const std::string& name) const { return GetAttachment(name).graphic(); }
    bool HasAttachment(const std::string& name) const;
    void SetAttachment(const std::string& name, GameObject* graphic);
    std::vector<std::string> attachmentNames() const;

    // The state player on the same object, or null.
    AnimationState* animationState() const;

    void Deserialize(const nlohmann::json& fields, SceneReader& reader) override;
    void RemapReferences(const ReferenceMap& map) override;

private:
    std::map<std::string, ObjectRef<GameObject>> attachments_;
};

} // namespace engine
