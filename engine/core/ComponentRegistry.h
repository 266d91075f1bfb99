#pragma once

#include "engine/core/Component.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <type_traits>
#include <vector>

namespace engine {

// The registrations one piece of code makes while it is being loaded: a code module's static
// initialisers run inside dlopen, and while a scope is open on that thread every registration of
// the component and action registries is recorded in it. A registration that would replace a name
// registered outside the scope (by the host, or by another module) is refused with an error line,
// so a module cannot take over what the host already offers. Rollback removes everything the
// scope registered, so a module that fails to load leaves the registries as they were; Commit
// keeps it. A scope destroyed without Commit rolls back.
//
// Scopes nest: one opened while another is open on the same thread takes over until it closes.
// Registrations outside any scope behave as they always have (a later one replaces an earlier).
class RegistrationScope {
public:
    // `owner` names the code in log lines, e.g. "code module mainapp_logic".
    explicit RegistrationScope(std::string owner);
    ~RegistrationScope();
    RegistrationScope(const RegistrationScope&) = delete;
    RegistrationScope& operator=(const RegistrationScope&) = delete;

    void Commit();
    void Rollback();
    // How many registrations were refused so far.
    int refused() const { return refused_; }
    const std::string& owner() const { return owner_; }

    // For the registries. The scope open on the calling thread, or null.
    static RegistrationScope* Current();
    // 0 for registrations made outside any scope; a distinct id per scope otherwise.
    static uint64_t CurrentOwnerId();
    uint64_t id() const { return id_; }
    // Records how to take back one registration of this scope.
    void AddUndo(std::function<void()> undo);
    // Logs the refusal of `what` ("the component \"Image\"") and counts it.
    void Refuse(const std::string& what);

private:
    void Close();

    std::string owner_;
    uint64_t id_;
    RegistrationScope* previous_;
    std::vector<std::function<void()>> undo_;
    int refused_ = 0;
    bool closed_ = false;
};

// Component types by name, so scene and template descriptions can name them and code loaded at
// run time can add its own. A type registered with a copy constructor can also be copied when an
// object tree is instantiated.
class ComponentRegistry {
public:
    using Factory = std::function<std::unique_ptr<Component>()>;
    using Cloner = std::function<std::unique_ptr<Component>(const Component&)>;

    template <class T>
    static void Register(const std::string& name) {
        Cloner cloner;
        if constexpr (std::is_copy_constructible_v<T>)
            cloner = [](const Component& c) { return std::make_unique<T>(static_cast<const T&>(c)); };
        Factory factory = [] {
            auto made = std::make_unique<T>();
            Component::NoteFrameHandlers<T>(*made);
            return made;
        };
        Add(name, std::type_index(typeid(T)), std::move(factory), std::move(cloner));
    }

    // Inside a RegistrationScope, a name or type registered outside it is refused (logged).
    static void Add(const std::string& name, std::type_index type, Factory factory, Cloner cloner);
    static void Remove(const std::string& name);
    static bool Has(const std::string& name);
    static std::unique_ptr<Component> Create(const std::string& name);
    // A copy of `original` with its fields; null when its type is not registered as copyable.
    static std::unique_ptr<Component> Clone(const Component& original);
    // The registered name of a component's type, or "" when it is not registered.
    static std::string NameOf(const Component& component);
    static std::vector<std::string> Names();
};

// Registers T under `name` during static initialisation of the library or module that holds it:
//   HUBKIT_REGISTER_COMPONENT(Image, "Image");
#define HUBKIT_REGISTER_COMPONENT(Type, Name) \
    static const bool hubkitRegistered_##Type = ([] { ::engine::ComponentRegistry::Register<Type>(Name); return true; })()

} // namespace engine
