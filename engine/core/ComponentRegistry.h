#pragma once

#include "engine/core/Component.h"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <type_traits>
#include <vector>

namespace engine {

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
