/*
 * Keeps one table from method names to callable forms and runs the calls a scene description
 * stores by name. Registering appends to the table and, inside a registration scope, also leaves
 * an undo that takes the entry out again. ReadCalls turns JSON into pairs of target and method;
 * InvokeCalls and InvokeCallsWith later look each name up, pick the forms that fit and try them on
 * the target's components until one accepts. The table has no lock.
 */
#include "engine/ui/UIEvent.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"

#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

namespace engine {
namespace {

// One registered form of a method: without an argument (`invoke`) or with one of
// `argumentType` (`invokeWith`).
struct Action {
    UIActions::TryInvoke invoke;
    UIActions::TryInvokeWith invokeWith;
    std::optional<std::type_index> argumentType;
    std::optional<std::type_index> type;  // none for an action of no particular type
    uint64_t owner = 0;                   // the registration scope that added it; 0 outside any
};

// Method name -> one entry per registered type and form that has a method of that name.
std::unordered_map<std::string, std::vector<Action>>& Registry() {
    // Built on first use, so the static registrations HUBKIT_REGISTER_ACTION makes in other source
    // files work in whatever order they are initialised.
    static std::unordered_map<std::string, std::vector<Action>> registry;
    return registry;
}

void AddAction(const std::string& method, Action action) {
    RegistrationScope* scope = RegistrationScope::Current();
    const uint64_t owner = scope ? scope->id() : 0;
    auto& actions = Registry()[method];
    // A clash needs the same component type, the same argument type and another owner, so an int
    // form and a no-argument form of one method can stand side by side. A refused action leaves
    // neither an entry nor an undo.
    if (scope && action.type) {
        for (const auto& existing : actions)
            if (existing.type == action.type && existing.argumentType == action.argumentType &&
                existing.owner != owner) {
                scope->Refuse("the button handler \"" + method + "\" of its component type");
                return;
            }
    }
    action.owner = owner;
    actions.push_back(std::move(action));
    if (!scope) return;
    // The undo holds the name and owner, not a position, since later registrations can reallocate
    // the list and other undos shift it.
    scope->AddUndo([method, owner] {
        auto it = Registry().find(method);
        if (it == Registry().end()) return;
        // The newest of the scope's entries goes, matching the order registrations are undone.
        auto& list = it->second;
        for (auto entry = list.rbegin(); entry != list.rend(); ++entry)
            if (entry->owner == owner) {
                // A reverse iterator's base() is one past its element: for the last of three
                // entries it is index 3, and the next iterator's is 2, the one to erase. The erase
                // invalidates the iterators, so the loop ends here.
                list.erase(std::next(entry).base());
                break;
            }
        if (list.empty()) Registry().erase(it);
    });
}

// The actions of `method` to try, copied: a method may register more or change the object.
std::vector<Action> ActionsOf(const std::string& method) {
    auto it = Registry().find(method);
    return it == Registry().end() ? std::vector<Action>{} : it->second;
}

// Tries every action on one component before the next and stops at the first that returns true:
// components A, B and actions x, y go Ax, Ay, Bx, By. Handles are taken first because a call may
// destroy components. Disabled components take part too.
bool RunOnComponents(GameObject& target, const std::vector<Action>& actions,
                     const std::function<bool(const Action&, Component&)>& run) {
    if (actions.empty()) return false;
    std::vector<ObjectRef<Component>> components;
    for (auto& c : target.components()) components.emplace_back(c.get());
    for (auto& ref : components) {
        Component* c = ref.Get();
        if (!c || c->isDestroyed()) continue;
        for (const auto& action : actions)
            if (run(action, *c)) return true;
    }
    return false;
}

} // namespace

void UIActions::Add(const std::string& method, TryInvoke action) {
    AddAction(method, Action{std::move(action), {}, std::nullopt, std::nullopt, 0});
}

void UIActions::Add(const std::string& method, std::type_index type, TryInvoke action) {
    AddAction(method, Action{std::move(action), {}, std::nullopt, type, 0});
}

void UIActions::AddWithArgument(const std::string& method, std::type_index type, std::type_index argumentType,
                                TryInvokeWith action) {
    AddAction(method, Action{{}, std::move(action), argumentType, type, 0});
}

bool UIActions::InvokeWith(GameObject& target, const std::string& method, std::type_index argumentType,
                           const void* argument) {
    // On each component, the form taking this argument first, else the no-argument form.
    std::vector<Action> actions;
    // The order holds within a component only: an earlier component with just the no-argument form
    // wins over a later one that takes the argument.
    for (const auto& action : ActionsOf(method))
        if (action.argumentType == argumentType) actions.push_back(action);
    for (const auto& action : ActionsOf(method))
        if (!action.argumentType) actions.push_back(action);
    return RunOnComponents(target, actions, [argument](const Action& action, Component& c) {
        return action.invokeWith ? action.invokeWith(c, argument) : action.invoke(c);
    });
}

bool UIActions::Invoke(GameObject& target, const std::string& method) {
    std::vector<Action> actions;
    // Argument forms have an empty invoke, and calling an empty std::function throws, so they are
    // left out.
    for (const auto& action : ActionsOf(method))
        if (!action.argumentType) actions.push_back(action);
    return RunOnComponents(target, actions, [](const Action& action, Component& c) { return action.invoke(c); });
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

// The list must not change during the loop, though a called method may edit or destroy the event
// that holds it; UIEvent::Invoke passes a local copy for this.
void UIActions::InvokeCalls(const std::vector<PersistentCall>& calls) {
    for (auto& call : calls) {
        GameObject* target = call.target.Get();
        if (!target) continue;
        if (!Invoke(*target, call.method))
            Log::Warning("event call: \"" + target->name() + "\" has no component with the method \"" + call.method + "\"");
    }
}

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
