#pragma once

#include "engine/core/GameObject.h"
#include "engine/core/Signal.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace engine {

class SceneReader;

// A call stored in a scene description: a method, by name, on a component of the target object.
// Only methods registered with HUBKIT_REGISTER_ACTION can be named. They take no argument, or
// one: the argument of the event that runs the call (an IntEvent's int).
struct PersistentCall {
    ObjectRef<GameObject> target;
    std::string method;
};

// Named methods of component types, so a scene can bind a button to a handler of the component
// that owns the page. A method takes no argument, or one that an event carrying an argument of
// that type passes to it. A code module registers its own when it is loaded, inside a
// RegistrationScope (engine/core/ComponentRegistry.h): a method of a type that is registered
// already outside the scope is refused there, and a rollback removes the scope's methods.
class UIActions {
public:
    using TryInvoke = std::function<bool(Component&)>;
    // `argument` points at a value of the type the action was added for.
    using TryInvokeWith = std::function<bool(Component&, const void* argument)>;

    template <class T>
    static void Register(const std::string& method, void (T::*fn)()) {
        Add(method, std::type_index(typeid(T)), [fn](Component& c) {
            auto* typed = dynamic_cast<T*>(&c);
            if (!typed) return false;
            (typed->*fn)();
            return true;
        });
    }
    template <class T, class A>
    static void Register(const std::string& method, void (T::*fn)(A)) {
        using Argument = std::decay_t<A>;
        AddWithArgument(method, std::type_index(typeid(T)), typeid(Argument), [fn](Component& c, const void* argument) {
            auto* typed = dynamic_cast<T*>(&c);
            if (!typed) return false;
            (typed->*fn)(*static_cast<const Argument*>(argument));
            return true;
        });
    }
    // An action of no particular type: never refused as a replacement.
    static void Add(const std::string& method, TryInvoke action);
    static void Add(const std::string& method, std::type_index type, TryInvoke action);
    static void AddWithArgument(const std::string& method, std::type_index type, std::type_index argumentType,
                                TryInvokeWith action);
    // Calls `method` on the first component of `target` that has it; false when none has.
    static bool Invoke(GameObject& target, const std::string& method);
    // The same with an argument: on each component in turn, the method's form taking an A gets
    // it, else its no-argument form runs; false when no component has either.
    template <class A>
    static bool Invoke(GameObject& target, const std::string& method, const A& argument) {
        return InvokeWith(target, method, typeid(std::decay_t<A>), &argument);
    }

    // Reads [{"target": {"ref": "A/B"}, "method": "Name"}, ...]; bad entries are logged and skipped.
    static std::vector<PersistentCall> ReadCalls(const nlohmann::json& value, SceneReader& reader);
    static void RemapCalls(std::vector<PersistentCall>& calls, const ReferenceMap& map);
    // Runs the calls in order; a target destroyed meanwhile is skipped silently.
    static void InvokeCalls(const std::vector<PersistentCall>& calls);
    // The same, passing `argument` to the methods that take one.
    template <class A>
    static void InvokeCalls(const std::vector<PersistentCall>& calls, const A& argument) {
        InvokeCallsWith(calls, typeid(std::decay_t<A>), &argument);
    }

private:
    static bool InvokeWith(GameObject& target, const std::string& method, std::type_index argumentType,
                           const void* argument);
    static void InvokeCallsWith(const std::vector<PersistentCall>& calls, std::type_index argumentType,
                                const void* argument);
};

// Registers Type::Method under the name "Method":  HUBKIT_REGISTER_ACTION(LaunchPage, OnClickPlay);
#define HUBKIT_REGISTER_ACTION(Type, Method)                                                              \
    static const bool hubkitAction_##Type##_##Method = ([] {                                              \
        ::engine::UIActions::Register<Type>(#Method, &Type::Method);                                      \
        return true;                                                                                      \
    })()

// An event a scene can bind: the calls a scene description bound (run first, in their order)
// and the listeners code added at run time (then, in the order they were added, as a Signal's).
// Main thread only. An event of one argument passes it to the bound methods that take one.
//
// Invoke works on a snapshot of both, so a listener may add or remove listeners, or destroy the
// object that holds the event; listeners removed during an Invoke still run in that Invoke.
// A copy (an instantiated template) keeps the bound calls but not the run-time listeners, which
// usually capture the original's `this`.
template <class... Args>
class UIEvent : public Signal<Args...> {
public:
    void Invoke(Args... args) const {
        // Copies first: nothing of `this` is touched once the first call has run.
        std::vector<PersistentCall> calls = calls_;
        auto listeners = this->Current();
        if constexpr (sizeof...(Args) == 1)
            UIActions::InvokeCalls(calls, args...);
        else
            UIActions::InvokeCalls(calls);
        Signal<Args...>::Call(listeners, args...);
    }
    bool empty() const { return calls_.empty() && Signal<Args...>::empty(); }

    const std::vector<PersistentCall>& persistentCalls() const { return calls_; }
    void AddPersistentCall(GameObject* target, std::string method) {
        calls_.push_back({ObjectRef<GameObject>(target), std::move(method)});
    }
    void Deserialize(const nlohmann::json& value, SceneReader& reader) { calls_ = UIActions::ReadCalls(value, reader); }
    void RemapReferences(const ReferenceMap& map) { UIActions::RemapCalls(calls_, map); }

private:
    std::vector<PersistentCall> calls_;
};

} // namespace engine
