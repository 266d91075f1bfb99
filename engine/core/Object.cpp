#include "engine/core/Object.h"

#include <unordered_map>

namespace engine {
namespace {

// Objects are created and destroyed on the main thread only; the registry takes no lock.
struct Registry {
    std::unordered_map<ObjectId, Object*> live;
    ObjectId next = 1;
};

// Never destroyed, so objects torn down during static destruction still find it.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

} // namespace

Object::Object() : id_(TheRegistry().next++) { TheRegistry().live.emplace(id_, this); }

Object::Object(const Object& other) : id_(TheRegistry().next++), name_(other.name_) {
    TheRegistry().live.emplace(id_, this);
}

Object::~Object() { TheRegistry().live.erase(id_); }

Object* Object::FindById(ObjectId id) {
    auto& live = TheRegistry().live;
    auto it = live.find(id);
    return it == live.end() ? nullptr : it->second;
}

} // namespace engine
