/*
 * Connects method names stored in scene descriptions to methods of live components. Registration
 * adds callables to two shared tables, one for methods without an argument and one for methods
 * with one. A scene's calls are read into pairs of target and name; running them looks up the name
 * and tries its callables on the target's components until one reports success. A call that finds
 * no method is logged, and the calls after it still run.
 */
#include "engine/ui/UIEvent.h"

#include "engine/core/GameObject.h"
#include "engine/platform/Log.h"
#include "engine/scene/SceneReader.h"

#include <unordered_map>

namespace engine {
namespace {

// Method name -> one entry per registered type that has a method of that name.
std::unordered_map<std::string, std::vector<UIActions::TryInvoke>>& Registry() {
    // Built on first use, because HUBKIT_REGISTER_ACTION registers from static initialisers in
    // other source files, whose order relative to this one is not fixed.
    static std::unordered_map<std::string, std::vector<UIActions::TryInvoke>> registry;
    return registry;
}

// The type says what the untyped argument pointer refers to. It is matched exactly, without
// conversions: an int argument does not reach a method registered for float.
struct ActionWithArgument {
    std::type_index argumentType;
    UIActions::TryInvokeWith action;
};

// Method name -> the one-argument forms registered under it.
std::unordered_map<std::string, std::vector<ActionWithArgument>>& RegistryWithArgument() {
    static std::unordered_map<std::string, std::vector<ActionWithArgument>> registry;
    return registry;
}

} // namespace

// Registering a name again appends to its list, so several component types can share one method
// name.
void UIActions::Add(const std::string& method, TryInvoke action) { Registry()[method].push_back(std::move(action)); }

void UIActions::AddWithArgument(const std::string& method, std::type_index argumentType, TryInvokeWith action) {
    RegistryWithArgument()[method].push_back({argumentType, std::move(action)});
}

// Component order outranks the form of the method. If the first component has only the plain form
// and the second takes the argument, the first one's plain form runs and the second is not called.
bool UIActions::InvokeWith(GameObject& target, const std::string& method, std::type_index argumentType,
                           const void* argument) {
    // Copies of the lists, as in Invoke: the method may register more or change the object.
    std::vector<TryInvokeWith> withArgument;
    if (auto it = RegistryWithArgument().find(method); it != RegistryWithArgument().end())
        for (auto& entry : it->second)
            if (entry.argumentType == argumentType) withArgument.push_back(entry.action);
    std::vector<TryInvoke> plain;
    if (auto it = Registry().find(method); it != Registry().end()) plain = it->second;
    if (withArgument.empty() && plain.empty()) return false;
    std::vector<ObjectRef<Component>> components;
    for (auto& c : target.components()) components.emplace_back(c.get());
    for (auto& ref : components) {
        Component* c = ref.Get();
        if (!c || c->isDestroyed()) continue;
        for (auto& action : withArgument)
            if (action(*c, argument)) return true;
        for (auto& action : plain)
            if (action(*c)) return true;
    }
    return false;
}

// Stops at the first callable that returns true, so a second component of the same type is not
// called.
bool UIActions::Invoke(GameObject& target, const std::string& method) {
    auto it = Registry().find(method);
    if (it == Registry().end()) return false;
    // Copies of both lists: the method may add components or register more actions.
    std::vector<TryInvoke> actions = it->second;
    std::vector<ObjectRef<Component>> components;
    for (auto& c : target.components()) components.emplace_back(c.get());
    for (auto& ref : components) {
        Component* c = ref.Get();
        if (!c || c->isDestroyed()) continue;
        for (auto& action : actions)
            if (action(*c)) return true;
    }
    return false;
}

// Null counts as no calls and is not logged. Of three entries whose middle one lacks a method, the
// other two are kept in order.
std::vector<PersistentCall> UIActions::ReadCalls(const nlohmann::json& value, SceneReader& reader) {
    std::vector<PersistentCall> calls;
    if (value.is_null()) return calls;
    if (!value.is_array()) {
        Log::Warning("scene description: an event's calls are not an array: " + value.dump());
        return calls;
    }
    for (auto& entry : value) {
        if (!entry.is_object() || !entry.contains("method") || !entry["method"].is_string()) {
            Log::Warning("scene description: an event call needs a target and a method name: " + entry.dump());
            continue;
        }
        GameObject* target = entry.contains("target") ? reader.Object(entry["target"]) : nullptr;
        if (!target) continue;  // the reader has logged the missing object
        calls.push_back({ObjectRef<GameObject>(target), entry["method"].get<std::string>()});
    }
    return calls;
}

void UIActions::RemapCalls(std::vector<PersistentCall>& calls, const ReferenceMap& map) {
    for (auto& call : calls) RemapRef(call.target, map);
}

// The list must not change while it is being run, although a called method may edit the signal it
// came from; Signal::Invoke therefore passes its own copy. Each target is looked up just before
// its call, since an earlier call may have destroyed it.
void UIActions::InvokeCalls(const std::vector<PersistentCall>& calls) {
    for (auto& call : calls) {
        GameObject* target = call.target.Get();
        if (!target) continue;
        if (!Invoke(*target, call.method))
            Log::Warning("event call: \"" + target->name() + "\" has no component with the method \"" + call.method + "\"");
    }
}

// The same argument pointer goes to each call in turn, so the value must stay alive until the last
// one returns.
void UIActions::InvokeCallsWith(const std::vector<PersistentCall>& calls, std::type_index argumentType,
                                const void* argument) {
    for (auto& call : calls) {
        GameObject* target = call.target.Get();
        if (target && !InvokeWith(*target, call.method, argumentType, argument))
            Log::Warning("event call: \"" + target->name() + "\" has no component with the method \"" + call.method +
                         "\" for its argument");
    }
}

} // namespace engine
