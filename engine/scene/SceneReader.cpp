/*
 * Turns JSON descriptions into live object trees, for a whole scene or for one object under a
 * parent. Both entry points first let CheckShape refuse an oversized description, then Fill and
 * BuildChildren recurse over it, making objects and components and queueing each component's
 * fields in a BuildState. ReadFieldsAndBringToLife drains that queue and then starts the roots,
 * with a ConstructionScope covering everything up to that start. Components call back into the
 * reader while they deserialize: the Read overloads fetch plain values, Object and AssetOf resolve
 * references. A malformed part is skipped, mostly with a log line, and the rest is still built.
 */
#include "engine/scene/SceneReader.h"

#include "engine/assets/BoundedJson.h"
#include "engine/assets/ContentLimits.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/core/Scene.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace engine {
namespace {

using nlohmann::json;

// Returns a static, so a PendingFields entry can keep its address after AddComponents has
// returned.
const json& EmptyObject() {
    static const json empty = json::object();
    return empty;
}

// Keeps the construction count balanced even if a component's code throws while the tree is
// being built or read: otherwise every later AddComponent would wait for a BringToLife forever.
class ConstructionScope {
public:
    ConstructionScope() { Engine::Instance().BeginConstruction(); }
    ~ConstructionScope() {
        if (open_) Engine::Instance().EndConstruction();
    }
    // A copy would call EndConstruction a second time for a single BeginConstruction.
    ConstructionScope(const ConstructionScope&) = delete;
    ConstructionScope& operator=(const ConstructionScope&) = delete;
    // Ends the construction early on the normal path; clearing open_ makes the destructor do
    // nothing afterwards. The destructor's own call matters only when an exception leaves the
    // build before this point.
    void End() {
        if (open_) Engine::Instance().EndConstruction();
        open_ = false;
    }

private:
    bool open_ = true;
};

// A component waiting for its fields: the fields point into the description, which outlives the
// build; the component is held by id, as a Deserialize may destroy another one.
struct PendingFields {
    ObjectRef<Component> component;
    const json* fields;
    // Composed when the component is attached, so the error line needs nothing from the component
    // after its Deserialize has thrown.
    std::string where;  // "Type" on "Path", for error lines
};

// One per build, passed down the whole recursion. Entries are queued parent first: an object's
// components come before those of its children, and Deserialize runs in that order.
struct BuildState {
    std::vector<PendingFields> pending;
};

// Checks the size and every element before the first write, so a false result leaves `out`
// untouched. It writes only as many values as the array has: [5, 6] read into {1, 2, 3} with
// bounds 2 and 3 gives {5, 6, 3}. `out` must have room for maxCount floats.
bool ReadNumbers(const json& value, float* out, size_t minCount, size_t maxCount) {
    if (!value.is_array() || value.size() < minCount || value.size() > maxCount) return false;
    for (auto& element : value)
        if (!element.is_number()) return false;
    for (size_t i = 0; i < value.size(); ++i) out[i] = value[i].get<float>();
    return true;
}

const char* TypeName(const json& value) { return value.type_name(); }

void ReadTransform(const json& description, const char* key, Vector3& out, const std::string& path) {
    auto it = description.find(key);
    if (it == description.end()) return;
    // Seeded with the current value so that a two-element array keeps z: [4, 7] over (0, 0, 9)
    // becomes (4, 7, 9).
    float v[3] = {out.x, out.y, out.z};
    if (!ReadNumbers(*it, v, 2, 3)) {
        Log::Error("scene description: \"" + std::string(key) + "\" of \"" + path +
                   "\" is not an array of 2 or 3 numbers");
        return;
    }
    out = {v[0], v[1], v[2]};
}

// Attaches the listed components in order but does not read their fields yet. A bad entry costs
// only itself; the entries after it are still handled.
void AddComponents(const json& list, GameObject& object, BuildState& state) {
    if (!list.is_array()) {
        Log::Error("scene description: \"components\" of \"" + object.Path() + "\" is a " + TypeName(list) +
                   ", not an array");
        return;
    }
    for (auto& entry : list) {
        if (!entry.is_object()) {
            Log::Error("scene description: a component of \"" + object.Path() + "\" is a " + TypeName(entry) +
                       ", not an object");
            continue;
        }
        auto type = entry.find("type");
        if (type == entry.end() || !type->is_string()) {
            Log::Error("scene description: a component of \"" + object.Path() + "\" has no type name");
            continue;
        }
        const std::string typeName = type->get<std::string>();
        auto component = ComponentRegistry::Create(typeName);
        if (!component) {
            Log::Error("scene description: unknown component type \"" + typeName + "\" on \"" + object.Path() +
                       "\"; skipped");
            continue;
        }
        // Set before the component is attached, so it joins the object with its enabled state
        // already decided.
        if (auto enabled = entry.find("enabled"); enabled != entry.end()) {
            if (enabled->is_boolean())
                component->SetEnabled(enabled->get<bool>());
            else
                Log::Error("scene description: \"enabled\" of \"" + typeName + "\" on \"" + object.Path() +
                           "\" is not a boolean");
        }
        // A component without usable fields is still queued, with an empty object, so its
        // Deserialize runs like that of the others. An explicit null counts as absent and is not
        // logged.
        const json* fields = &EmptyObject();
        if (auto found = entry.find("fields"); found != entry.end()) {
            if (found->is_object())
                fields = &*found;
            else if (!found->is_null())
                Log::Error("scene description: \"fields\" of \"" + typeName + "\" on \"" + object.Path() +
                           "\" is not an object");
        }
        // Taken before the move below, which hands the component to the object and leaves
        // `component` empty.
        ObjectRef<Component> ref(component.get());
        object.AddComponentInstance(std::move(component));
        state.pending.push_back({ref, fields, "\"" + typeName + "\" on \"" + object.Path() + "\""});
    }
}

// Declared ahead because Fill and BuildChildren call each other, one round per level of the tree.
void BuildChildren(const json& description, GameObject& object, BuildState& state);

// Fills an object that already sits in its place in the tree from its description.
void Fill(const json& description, GameObject& object, BuildState& state) {
    const std::string path = object.Path();
    if (auto active = description.find("active"); active != description.end()) {
        if (active->is_boolean())
            object.SetActive(active->get<bool>());
        else
            Log::Error("scene description: \"active\" of \"" + path + "\" is not a boolean");
    }
    // A missing or malformed entry leaves the value the object was created with.
    ReadTransform(description, "position", object.localPosition, path);
    ReadTransform(description, "rotation", object.localEulerAngles, path);
    ReadTransform(description, "scale", object.localScale, path);
    if (auto components = description.find("components"); components != description.end())
        AddComponents(*components, object, state);
    BuildChildren(description, object, state);
}

// A missing name is normal and gets the default silently; a name of the wrong type gets the same
// default with an error. `where` serves only that error line.
std::string NameIn(const json& description, const std::string& where) {
    auto name = description.find("name");
    if (name == description.end()) return "GameObject";
    if (name->is_string()) return name->get<std::string>();
    Log::Error("scene description: the name of an object under \"" + where + "\" is not a string");
    return "GameObject";
}

void BuildChildren(const json& description, GameObject& object, BuildState& state) {
    auto children = description.find("children");
    if (children == description.end()) return;
    if (!children->is_array()) {
        Log::Error("scene description: \"children\" of \"" + object.Path() + "\" is not an array");
        return;
    }
    for (auto& child : *children) {
        if (!child.is_object()) {
            Log::Error("scene description: a child of \"" + object.Path() + "\" is a " + TypeName(child) +
                       ", not an object");
            continue;
        }
        // The parent is given at creation, so the child is already in the tree when Fill asks for
        // its path.
        GameObject* made = GameObject::Create(NameIn(child, object.Path()), &object);
        Fill(child, *made, state);
    }
}

// Creates a root object directly in `scene`. Create places parentless objects in the active
// scene, so an object meant for another (additively loaded) scene is moved across at once,
// before anything can observe it.
GameObject* CreateRoot(std::string name, Scene& scene) {
    GameObject* object = GameObject::Create(std::move(name), nullptr);
    Scene& active = Engine::Instance().activeScene();
    // RemoveRoot's result goes straight into AddRoot, so the object is handed from one scene to
    // the other in a single step.
    if (&active != &scene) scene.AddRoot(active.RemoveRoot(object));
    return object;
}

// Reads every pending component's fields, then brings the built roots to life. Awake and OnEnable
// run only once all fields are read, so a handler sees every reference of the tree set.
void ReadFieldsAndBringToLife(BuildState& state, SceneReader& reader, const std::vector<ObjectRef<GameObject>>& roots,
                              ConstructionScope& scope) {
    for (auto& pending : state.pending) {
        Component* component = pending.component.Get();
        if (!component) continue;
        // Caught per component, so one that throws does not stop the others from being read. It
        // stays on its object with whatever it had set before the throw.
        try {
            component->Deserialize(*pending.fields, reader);
        } catch (const std::exception& e) {
            Log::Error("scene description: " + pending.where + " could not read its fields: " + e.what());
        } catch (...) {
            Log::Error("scene description: " + pending.where + " could not read its fields");
        }
    }
    // Must come before BringToLife: handlers run there, and a component they add would otherwise
    // still count as part of this construction.
    scope.End();
    // Roots are held by reference object because a handler of one root may destroy a later one.
    for (auto& root : roots)
        if (GameObject* object = root.Get()) Engine::Instance().BringToLife(*object);
}

// Descriptions come from bundles and app folders. Building recurses once per level of objects
// and makes an object per entry, so a tree deeper or larger than the limits allow is refused
// whole before anything is made. `tops` are the description's first-level objects.
Status CheckShape(const json& description, std::vector<const json*> tops) {
    const ContentLimits limits = ContentLimits::Get();
    const size_t maxDepth = limits.maxDescriptionDepth > 0 ? static_cast<size_t>(limits.maxDescriptionDepth) : 0;
    // Measured over the whole description, fields included, and before the walk below.
    if (JsonDepth(description, maxDepth) > maxDepth)
        return Fail("it nests deeper than " + std::to_string(maxDepth) + " levels", ErrorKind::Refused);
    size_t objects = 0;
    // Walks with its own stack instead of recursing. Entries that are not objects are not counted,
    // since the builders skip them too.
    while (!tops.empty()) {
        const json* object = tops.back();
        tops.pop_back();
        if (!object->is_object()) continue;
        // The limit itself is allowed: with a limit of 3, the third object passes and the fourth
        // refuses the description.
        if (++objects > limits.maxSceneObjects)
            return Fail("it describes more than " + std::to_string(limits.maxSceneObjects) + " objects",
                        ErrorKind::Refused);
        // A "children" of another type is passed over here; BuildChildren reports it.
        if (auto children = object->find("children"); children != object->end() && children->is_array())
            for (auto& child : *children) tops.push_back(&child);
    }
    return {};
}

} // namespace

void SceneReader::BuildScene(const json& description, Scene& scene, const AssetResolver& resolver) {
    if (!description.is_object()) {
        Log::Error("scene description for \"" + scene.name() + "\" is a " + TypeName(description) +
                   ", not an object");
        return;
    }
    auto objects = description.find("objects");
    // A scene without "objects" is taken as empty, without an error.
    if (objects == description.end()) return;
    if (!objects->is_array()) {
        Log::Error("scene description for \"" + scene.name() + "\": \"objects\" is not an array");
        return;
    }
    std::vector<const json*> tops;
    for (auto& entry : *objects) tops.push_back(&entry);
    if (auto shape = CheckShape(description, std::move(tops)); !shape) {
        Log::Error("scene description for \"" + scene.name() + "\" is refused: " + shape.message());
        return;
    }
    // Opened before the first object is made and only after the shape check, so a refused
    // description never touches the construction count.
    ConstructionScope scope;
    BuildState state;
    std::vector<ObjectRef<GameObject>> roots;
    for (auto& entry : *objects) {
        if (!entry.is_object()) {
            Log::Error("scene description for \"" + scene.name() + "\": a root object is a " + TypeName(entry) +
                       ", not an object");
            continue;
        }
        GameObject* root = CreateRoot(NameIn(entry, scene.name()), scene);
        roots.emplace_back(root);
        Fill(entry, *root, state);
    }
    // With a scene and no root object, references start at a root's name. All roots of the scene
    // are searched, including those it held before this build.
    SceneReader reader(nullptr, &scene, resolver);
    ReadFieldsAndBringToLife(state, reader, roots, scope);
}

// Returns null when the description is not an object or is refused, and also when the new object
// is gone by the end of the call.
GameObject* SceneReader::BuildObject(const json& description, GameObject* parent, const AssetResolver& resolver) {
    if (!description.is_object()) {
        Log::Error(std::string("object description is a ") + TypeName(description) + ", not an object");
        return nullptr;
    }
    if (auto shape = CheckShape(description, {&description}); !shape) {
        Log::Error("object description is refused: " + shape.message());
        return nullptr;
    }
    ConstructionScope scope;
    BuildState state;
    GameObject* root = GameObject::Create(NameIn(description, parent ? parent->Path() : ""), parent);
    std::vector<ObjectRef<GameObject>> roots{ObjectRef<GameObject>(root)};
    Fill(description, *root, state);
    // With a root object and no scene, references are resolved relative to the object just built.
    SceneReader reader(root, nullptr, resolver);
    ReadFieldsAndBringToLife(state, reader, roots, scope);
    // A handler may have destroyed the new object already.
    return roots.front().Get();
}

// The template has to stay alive during the call: the queued fields point into its description and
// the reader refers to its resolver.
GameObject* SceneReader::Instantiate(const ObjectTemplate& objectTemplate, GameObject* parent) {
    return BuildObject(objectTemplate.description, parent, objectTemplate.resolver);
}

// Accepts a bare path string as well as {"ref": "path"}. Null means "no object" and gives a null
// result silently; any other form, or a path that leads nowhere, also gives null but with a
// warning.
GameObject* SceneReader::Object(const json& ref) const {
    std::string path;
    if (ref.is_string()) {
        path = ref.get<std::string>();
    } else if (ref.is_object() && ref.contains("ref") && ref["ref"].is_string()) {
        path = ref["ref"].get<std::string>();
    } else {
        if (!ref.is_null()) Log::Warning("scene description: " + ref.dump() + " is not an object reference");
        return nullptr;
    }

    GameObject* found = nullptr;
    if (root_) {
        found = path.empty() ? root_ : root_->FindChild(path);
    } else if (scene_) {
        // Splits off the root's name: "/Canvas/Panel/Title" gives first "Canvas" and below
        // "Panel/Title". Without a slash, as in "Canvas", substr takes the whole string and below
        // stays empty, which selects the root itself.
        std::string rest = path;
        if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
        auto slash = rest.find('/');
        std::string first = rest.substr(0, slash);
        std::string below = slash == std::string::npos ? "" : rest.substr(slash + 1);
        // Root names need not be unique: the first root whose subtree holds the path wins.
        for (auto& root : scene_->roots()) {
            if (root->name() != first) continue;
            found = below.empty() ? root.get() : root->FindChild(below);
            if (found) break;
        }
    }
    if (!found) Log::Warning("scene description: no object at \"" + path + "\"");
    return found;
}

// Null means "no asset" and is silent; a malformed reference or an unresolved key warns and gives
// null.
std::shared_ptr<Asset> SceneReader::AssetOf(const json& value) const {
    if (value.is_null()) return nullptr;
    if (!value.is_object() || !value.contains("asset") || !value["asset"].is_string()) {
        Log::Warning("scene description: " + value.dump() + " is not an asset reference");
        return nullptr;
    }
    const std::string key = value["asset"].get<std::string>();
    // An empty resolver is tested for first, as calling an empty function would throw; the key
    // then counts as not found.
    std::shared_ptr<Asset> asset = resolver_ ? resolver_(key) : nullptr;
    if (!asset) Log::Warning("scene description: asset \"" + key + "\" not found");
    return asset;
}

namespace {

// The pointer leads into `fields` and is valid only as long as that JSON is neither changed nor
// destroyed.
const json* Field(const json& fields, const char* key) {
    if (!fields.is_object()) return nullptr;
    auto it = fields.find(key);
    return it == fields.end() ? nullptr : &*it;
}

} // namespace

// Only true and false are taken; 1 or "true" leaves `out` as it was.
void SceneReader::Read(const json& fields, const char* key, bool& out) {
    if (const json* v = Field(fields, key); v && v->is_boolean()) out = v->get<bool>();
}

void SceneReader::Read(const json& fields, const char* key, int& out) {
    const json* v = Field(fields, key);
    if (!v || !v->is_number()) return;
    if (v->is_number_integer()) {
        // Unsigned values beyond int's range do not fit either.
        if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int>::max()))
            return;
        // The unsigned check has to come first: 18446744073709551615 would turn into -1 here and
        // pass the range test.
        int64_t n = v->get<int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) return;
        out = static_cast<int>(n);
        return;
    }
    // Tools write whole numbers as 3.0 at times; a fractional value is not an int.
    double d = v->get<double>();
    // 3.0 is read as 3, while 3.5 and 1e10 leave `out` alone. The range is tested before the cast
    // because converting an out-of-range double to int is undefined.
    if (std::trunc(d) != d || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max()) return;
    out = static_cast<int>(d);
}

// Whole numbers are accepted too, so 2 reads as 2.0.
void SceneReader::Read(const json& fields, const char* key, float& out) {
    if (const json* v = Field(fields, key); v && v->is_number()) out = v->get<float>();
}

void SceneReader::Read(const json& fields, const char* key, double& out) {
    if (const json* v = Field(fields, key); v && v->is_number()) out = v->get<double>();
}

void SceneReader::Read(const json& fields, const char* key, std::string& out) {
    if (const json* v = Field(fields, key); v && v->is_string()) out = v->get<std::string>();
}

// Missing trailing elements keep the value `out` had: [x, y] for a Vector3 leaves z alone, and
// [r, g, b] for a colour leaves its alpha.
void SceneReader::Read(const json& fields, const char* key, Vector2& out) {
    const json* v = Field(fields, key);
    float n[2] = {out.x, out.y};
    // Exactly two numbers are needed; [1] or [1, 2, 3] changes nothing.
    if (v && ReadNumbers(*v, n, 2, 2)) out = {n[0], n[1]};
}

void SceneReader::Read(const json& fields, const char* key, Vector3& out) {
    const json* v = Field(fields, key);
    float n[3] = {out.x, out.y, out.z};
    if (v && ReadNumbers(*v, n, 2, 3)) out = {n[0], n[1], n[2]};
}

void SceneReader::Read(const json& fields, const char* key, Color& out) {
    const json* v = Field(fields, key);
    // Starting from the current colour is what preserves alpha: [1, 0, 0] over an alpha of 0.5
    // gives {1, 0, 0, 0.5}.
    float n[4] = {out.r, out.g, out.b, out.a};
    if (v && ReadNumbers(*v, n, 3, 4)) out = {n[0], n[1], n[2], n[3]};
}

void SceneReader::Read(const json& fields, const char* key, Rect& out) {
    const json* v = Field(fields, key);
    float n[4] = {out.x, out.y, out.width, out.height};
    // All four of x, y, width and height are required, in that order; a shorter array is ignored
    // as a whole.
    if (v && ReadNumbers(*v, n, 4, 4)) out = {n[0], n[1], n[2], n[3]};
}

} // namespace engine
