#include "engine/ui/UIEvent.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Log.h"
#include "engine/scene/SceneReader.h"

#include <iterator>
#include <optional>
#include <unordered_map>

namespace engine {
namespace {

struct Action {
    UIActions::TryInvoke invoke;
    std::optional<std::type_index> type;  // none for an action of no particular type
    uint64_t owner = 0;                   // the registration scope that added it; 0 outside any
};

// Method name -> one entry per registered type that has a method of that name.
std::unordered_map<std::string, std::vector<Action>>& Registry() {
    static std::unordered_map<std::string, std::vector<Action>> registry;
    return registry;
}

void AddAction(const std::string& method, std::optional<std::type_index> type, UIActions::TryInvoke invoke) {
    RegistrationScope* scope = RegistrationScope::Current();
    const uint64_t owner = scope ? scope->id() : 0;
    auto& actions = Registry()[method];
    if (scope && type) {
        for (const auto& action : actions)
            if (action.type == type && action.owner != owner) {
                scope->Refuse("the button handler \"" + method + "\" of its component type");
                return;
            }
    }
    actions.push_back({std::move(invoke), type, owner});
    if (!scope) return;
    scope->AddUndo([method, owner] {
        auto it = Registry().find(method);
        if (it == Registry().end()) return;
        // The newest of the scope's entries goes, matching the order registrations are undone.
        auto& list = it->second;
        for (auto entry = list.rbegin(); entry != list.rend(); ++entry)
            if (entry->owner == owner) {
                list.erase(std::next(entry).base());
                break;
            }
        if (list.empty()) Registry().erase(it);
    });
}

} // namespace

void UIActions::Add(const std::string& method, TryInvoke action) { AddAction(method, std::nullopt, std::move(action)); }

void UIActions::Add(const std::string& method, std::type_index type, TryInvoke action) {
    AddAction(method, type, std::move(action));
}

bool UIActions::Invoke(GameObject& target, const std::string& method) {
    auto it = Registry().find(method);
    if (it == Registry().end()) return false;
    // Copies of both lists: the method may add components or register more actions.
    std::vector<TryInvoke> actions;
    for (const auto& action : it->second) actions.push_back(action.invoke);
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

void UIActions::InvokeCalls(const std::vector<PersistentCall>& calls) {
    for (auto& call : calls) {
        GameObject* target = call.target.Get();
        if (!target) continue;
        if (!Invoke(*target, call.method))
            Log::Warning("event call: \"" + target->name() + "\" has no component with the method \"" + call.method + "\"");
    }
}

} // namespace engine
