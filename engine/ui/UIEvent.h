#pragma once

#include "engine/core/GameObject.h"

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace engine {

class SceneReader;

// A call stored in a scene description: a method, by name, on a component of the target object.
// Only methods registered with HUBKIT_REGISTER_ACTION can be named, and they take no arguments.
struct PersistentCall {
    ObjectRef<GameObject> target;
    std::string method;
};

// Named no-argument methods of component types, so a scene can bind a button to a handler of the
// component that owns the page. A code module registers its own when it is loaded, inside a
// RegistrationScope (engine/core/ComponentRegistry.h): a method of a type that is registered
// already outside the scope is refused there, and a rollback removes the scope's methods.
class UIActions {
public:
    using TryInvoke = std::function<bool(Component&)>;

    template <class T>
    static void Register(const std::string& method, void (T::*fn)()) {
        Add(method, std::type_index(typeid(T)), [fn](Component& c) {
            auto* typed = dynamic_cast<T*>(&c);
            if (!typed) return false;
            (typed->*fn)();
            return true;
        });
    }
    // An action of no particular type: never refused as a replacement.
    static void Add(const std::string& method, TryInvoke action);
    static void Add(const std::string& method, std::type_index type, TryInvoke action);
    // Calls `method` on the first component of `target` that has it; false when none has.
    static bool Invoke(GameObject& target, const std::string& method);

    // Reads [{"target": {"ref": "A/B"}, "method": "Name"}, ...]; bad entries are logged and skipped.
    static std::vector<PersistentCall> ReadCalls(const nlohmann::json& value, SceneReader& reader);
    static void RemapCalls(std::vector<PersistentCall>& calls, const ReferenceMap& map);
    // Runs the calls in order; a target destroyed meanwhile is skipped silently.
    static void InvokeCalls(const std::vector<PersistentCall>& calls);
};

// Registers Type::Method under the name "Method":  HUBKIT_REGISTER_ACTION(LaunchPage, OnClickPlay);
#define HUBKIT_REGISTER_ACTION(Type, Method)                                                              \
    static const bool hubkitAction_##Type##_##Method = ([] {                                              \
        ::engine::UIActions::Register<Type>(#Method, &Type::Method);                                      \
        return true;                                                                                      \
    })()

// An event with listeners: the calls a scene description bound (run first, in their order) and
// the listeners code added at run time (then, in the order they were added). Main thread only.
//
// Invoke works on a snapshot, so a listener may add or remove listeners, or destroy the object
// that holds the signal; listeners removed during an Invoke still run in that Invoke.
// A copy (an instantiated template) keeps the bound calls but not the run-time listeners, which
// usually capture the original's `this`.
template <class... Args>
class Signal {
public:
    using Listener = std::function<void(Args...)>;
    using ListenerId = uint64_t;

    Signal() = default;
    Signal(const Signal& other) : calls_(other.calls_) {}
    Signal& operator=(const Signal& other) {
        if (this != &other) {
            calls_ = other.calls_;
            listeners_.clear();
        }
        return *this;
    }

    ListenerId AddListener(Listener listener) {
        ListenerId id = nextId_++;
        listeners_.emplace_back(id, std::move(listener));
        return id;
    }
    void RemoveListener(ListenerId id) {
        std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
    }
    // Removes the run-time listeners; calls bound by the scene stay.
    void RemoveAllListeners() { listeners_.clear(); }
    int listenerCount() const { return static_cast<int>(listeners_.size()); }
    bool empty() const { return listeners_.empty() && calls_.empty(); }

    void Invoke(Args... args) const {
        // Copies first: nothing of `this` is touched once the first listener has run.
        std::vector<PersistentCall> calls = calls_;
        std::vector<Listener> listeners = Listeners();
        UIActions::InvokeCalls(calls);
        for (auto& listener : listeners)
            if (listener) listener(args...);
    }
    std::vector<Listener> Listeners() const {
        std::vector<Listener> out;
        out.reserve(listeners_.size());
        for (auto& entry : listeners_) out.push_back(entry.second);
        return out;
    }

    const std::vector<PersistentCall>& persistentCalls() const { return calls_; }
    void AddPersistentCall(GameObject* target, std::string method) {
        calls_.push_back({ObjectRef<GameObject>(target), std::move(method)});
    }
    void Deserialize(const nlohmann::json& value, SceneReader& reader) { calls_ = UIActions::ReadCalls(value, reader); }
    void RemapReferences(const ReferenceMap& map) { UIActions::RemapCalls(calls_, map); }

private:
    std::vector<PersistentCall> calls_;
    std::vector<std::pair<ListenerId, Listener>> listeners_;
    ListenerId nextId_ = 1;
};

} // namespace engine
