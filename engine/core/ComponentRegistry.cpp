/*
 * Keeps a process-wide, mutex-guarded table of component factories and cloners, indexed both by
 * name and by C++ type. While a registration scope is open on a thread, additions made there are
 * stamped with its id and leave an undo step in it. Closing the scope by rollback runs those steps
 * against the table, while committing drops them. Lookups copy what they need under the lock and
 * call it afterwards.
 */
#include "engine/core/ComponentRegistry.h"

#include "engine/base/Log.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

namespace engine {
namespace {

// Per thread, so a scope opened on one thread does not capture registrations made on another.
thread_local RegistrationScope* currentScope = nullptr;
// Starts at 1 because 0 marks entries added outside any scope.
std::atomic<uint64_t> nextScopeId{1};

struct Entry {
    std::type_index type;
    ComponentRegistry::Factory factory;
    ComponentRegistry::Cloner cloner;
    uint64_t owner = 0;  // the registration scope that added it; 0 outside any
};

struct RegistryState {
    std::mutex mutex;  // registration may run during static initialisation of a loaded module
    std::map<std::string, Entry> byName;
    std::unordered_map<std::type_index, std::string> nameOf;
};

// Created on first use, so static initialisers can register in any order, and never freed, so it
// stays usable during exit.
RegistryState& State() {
    static RegistryState* state = new RegistryState;
    return *state;
}

} // namespace

RegistrationScope::RegistrationScope(std::string owner)
    : owner_(std::move(owner)), id_(nextScopeId.fetch_add(1)), previous_(currentScope) {
    currentScope = this;
}

RegistrationScope::~RegistrationScope() {
    if (!closed_) Rollback();
}

// Repeat calls do nothing, so the destructor can follow Commit or Rollback.
void RegistrationScope::Close() {
    if (closed_) return;
    closed_ = true;
    if (currentScope == this) currentScope = previous_;
}

void RegistrationScope::Commit() {
    Close();
    // Committed entries keep this scope's id, so a later scope cannot replace them.
    undo_.clear();
}

void RegistrationScope::Rollback() {
    Close();
    // Newest first, so a name registered twice in the scope comes back to nothing.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
    undo_.clear();
}

RegistrationScope* RegistrationScope::Current() { return currentScope; }

uint64_t RegistrationScope::CurrentOwnerId() { return currentScope ? currentScope->id_ : 0; }

void RegistrationScope::AddUndo(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

void RegistrationScope::Refuse(const std::string& what) {
    ++refused_;
    Log::Error(owner_ + ": " + what + " is registered already outside it; the registration is refused");
}

void ComponentRegistry::Add(const std::string& name, std::type_index type, Factory factory, Cloner cloner) {
    RegistrationScope* scope = RegistrationScope::Current();
    const uint64_t owner = scope ? scope->id() : 0;
    std::string refused;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        if (scope) {
            auto named = s.byName.find(name);
            auto typed = s.nameOf.find(type);
            // With scope id 3, a name owned by 0 or 2 is refused, but one owned by 3 may be
            // replaced.
            if (named != s.byName.end() && named->second.owner != owner)
                refused = "the component \"" + name + "\"";
            else if (typed != s.nameOf.end() && typed->second != name) {
                auto other = s.byName.find(typed->second);
                if (other != s.byName.end() && other->second.owner != owner)
                    refused = "the component type of \"" + name + "\" (as \"" + typed->second + "\")";
            }
        }
        if (refused.empty()) {
            s.byName.insert_or_assign(name, Entry{type, std::move(factory), std::move(cloner), owner});
            s.nameOf.insert_or_assign(type, name);
        }
    }
    if (!scope) return;
    // Reported after the lock is released, so logging does not hold up other registry users.
    if (!refused.empty()) {
        scope->Refuse(refused);
        return;
    }
    scope->AddUndo([name, owner] {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        auto it = s.byName.find(name);
        // If a registration outside any scope has since replaced the name, its owner is 0 and the
        // entry stays.
        if (it == s.byName.end() || it->second.owner != owner) return;
        auto typed = s.nameOf.find(it->second.type);
        // The type may by now be mapped to a newer name, whose mapping must survive.
        if (typed != s.nameOf.end() && typed->second == name) s.nameOf.erase(typed);
        s.byName.erase(it);
    });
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
        // Copied so the factory runs unlocked; the mutex is not recursive, and a factory that used
        // the registry would deadlock.
        factory = it->second.factory;
    }
    return factory();
}

std::unique_ptr<Component> ComponentRegistry::Clone(const Component& original) {
    Cloner cloner;
    {
        auto& s = State();
        std::lock_guard lock(s.mutex);
        // Looks up the object's exact dynamic type; a registered base class does not match.
        auto name = s.nameOf.find(std::type_index(typeid(original)));
        if (name == s.nameOf.end()) return nullptr;
        cloner = s.byName.at(name->second).cloner;
    }
    // The cloner is empty for types registered without a copy constructor.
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
