#include "engine/core/ComponentRegistry.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace engine {
namespace {

struct Entry {
    std::type_index type;
    ComponentRegistry::Factory factory;
    ComponentRegistry::Cloner cloner;
};

struct RegistryState {
    std::mutex mutex;  // registration may run during static initialisation of a loaded module
    std::map<std::string, Entry> byName;
    std::unordered_map<std::type_index, std::string> nameOf;
};

RegistryState& State() {
    static RegistryState* state = new RegistryState;
    return *state;
}

} // namespace

void ComponentRegistry::Add(const std::string& name, std::type_index type, Factory factory, Cloner cloner) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.byName.insert_or_assign(name, Entry{type, std::move(factory), std::move(cloner)});
    s.nameOf.insert_or_assign(type, name);
}

void ComponentRegistry::Remove(const std::string& name) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.byName.find(name);
    if (it == s.byName.end()) return;
    s.nameOf.erase(it->second.type);
    s.byName.erase(it);
}

bool ComponentRegistry::Has(const std::string& name) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    return s.byName.count(name) > 0;
}

std::unique_ptr<Component> ComponentRegistry::Create(const std::string& name) {
    Factory factory;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        auto it = s.byName.find(name);
        if (it == s.byName.end()) return nullptr;
        factory = it->second.factory;
    }
    return factory();
}

std::unique_ptr<Component> ComponentRegistry::Clone(const Component& original) {
    Cloner cloner;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        auto name = s.nameOf.find(std::type_index(typeid(original)));
        if (name == s.nameOf.end()) return nullptr;
        cloner = s.byName.at(name->second).cloner;
    }
    return cloner ? cloner(original) : nullptr;
}

std::string ComponentRegistry::NameOf(const Component& component) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    auto it = s.nameOf.find(std::type_index(typeid(component)));
    return it == s.nameOf.end() ? "" : it->second;
}

std::vector<std::string> ComponentRegistry::Names() {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    std::vector<std::string> names;
    for (auto& [name, entry] : s.byName) names.push_back(name);
    return names;
}

} // namespace engine
