#pragma once

#include <cstdint>
#include <string>

namespace engine {

using ObjectId = uint64_t;

// Base of everything that lives in the scene tree (objects and their components). Each instance
// gets a process-unique id at construction and is listed in a registry, so that anything kept
// across frames can be held as an id and looked up again: a lookup of a destroyed object fails.
class Object {
public:
    Object();
    // A copy is a new object with a fresh id.
    Object(const Object& other);
    Object& operator=(const Object&) = delete;
    virtual ~Object();

    ObjectId instanceId() const { return id_; }
    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // The live object with this id, or nullptr.
    static Object* FindById(ObjectId id);

private:
    ObjectId id_;
    std::string name_;
};

// A non-owning handle to an object, safe to keep across frames and co_await points.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    ObjectRef(const T* object) : id_(object ? object->instanceId() : 0) {}
    T* Get() const { return id_ ? dynamic_cast<T*>(Object::FindById(id_)) : nullptr; }
    T* operator->() const { return Get(); }
    explicit operator bool() const { return Get() != nullptr; }
    ObjectId id() const { return id_; }
    void Reset() { id_ = 0; }
    friend bool operator==(const ObjectRef& a, const ObjectRef& b) { return a.id_ == b.id_; }

private:
    ObjectId id_ = 0;
};

} // namespace engine
