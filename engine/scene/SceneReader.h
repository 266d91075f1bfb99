#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/GameObject.h"

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace engine {

class ObjectTemplate;
class Scene;

// Builds object trees from JSON descriptions and resolves the references their fields hold.
//
// An object: {"name": "Canvas", "active": true, "position": [x,y,z], "rotation": [x,y,z],
//   "scale": [x,y,z], "components": [{"type": "Image", "enabled": true, "fields": {...}}],
//   "children": [ ...objects... ]}
// A scene: {"name": "Launch", "objects": [ ...objects... ]}
// In fields, {"ref": "A/B"} names an object by its path from the description's root (for a
// scene, starting with a root object's name; for a template, relative to the template root,
// "" being the root itself); {"asset": "key"} names an asset through the resolver.
//
// The tree is built whole, then every component's fields are read, then Awake/OnEnable run over
// the finished tree, so handlers see their references set.
class SceneReader {
public:
    static void BuildScene(const nlohmann::json& description, Scene& scene, const AssetResolver& resolver);
    // Builds an object tree under `parent` (or at the root of the active scene).
    static GameObject* BuildObject(const nlohmann::json& description, GameObject* parent,
                                   const AssetResolver& resolver);
    static GameObject* Instantiate(const ObjectTemplate& objectTemplate, GameObject* parent = nullptr);

    GameObject* Object(const nlohmann::json& ref) const;
    template <class T>
    T* Component(const nlohmann::json& ref) const {
        GameObject* object = Object(ref);
        return object ? object->GetComponent<T>() : nullptr;
    }
    std::shared_ptr<Asset> AssetOf(const nlohmann::json& value) const;
    template <class T>
    std::shared_ptr<T> AssetAs(const nlohmann::json& value) const {
        return std::dynamic_pointer_cast<T>(AssetOf(value));
    }

    // Reads fields[key] into `out` when present and of a fitting type; otherwise leaves it.
    // Vectors and colours are arrays ([x, y], [x, y, z], [r, g, b, a]).
    static void Read(const nlohmann::json& fields, const char* key, bool& out);
    static void Read(const nlohmann::json& fields, const char* key, int& out);
    static void Read(const nlohmann::json& fields, const char* key, float& out);
    static void Read(const nlohmann::json& fields, const char* key, double& out);
    static void Read(const nlohmann::json& fields, const char* key, std::string& out);
    static void Read(const nlohmann::json& fields, const char* key, Vector2& out);
    static void Read(const nlohmann::json& fields, const char* key, Vector3& out);
    static void Read(const nlohmann::json& fields, const char* key, Color& out);
    static void Read(const nlohmann::json& fields, const char* key, Rect& out);

private:
    SceneReader(GameObject* root, Scene* scene, const AssetResolver& resolver)
        : root_(root), scene_(scene), resolver_(resolver) {}
    GameObject* root_;
    Scene* scene_;
    const AssetResolver& resolver_;
};

} // namespace engine
