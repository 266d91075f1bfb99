#pragma once

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/TypeName.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace hub {

// Keeps inactive copies of template objects so they can be handed out and taken back instead of
// being made and destroyed each time. Pools are keyed by name: the template's object name, or in
// the typed forms the full type name of the template's component type ("game::Coin"). Pooled
// objects are inactive children of the pool's object and carry the pool's name.
//
// Instance is the pool that came to life last; nothing creates one on demand, and the pool does
// not survive scene changes by itself. Destroying it takes its pooled objects with it.
// Main thread only.
class PoolManager : public engine::Component {
public:
    static PoolManager* Instance() { return instance_.Get(); }

    // Makes sure the pool of the template's name holds at least `size` objects: a pool holding
    // fewer grows by `size` new copies (a pool of 3 becomes 8 with a size of 5).
    void Init(engine::GameObject* objectTemplate, int32_t size);
    // One object of the template's pool, active and still under the pool's object; an empty pool
    // is stocked with 5 copies first. Null when the template is null or yields no live copy.
    engine::GameObject* Get(engine::GameObject* objectTemplate);
    // Takes `tran` back into the pool `name` (made when missing): under the pool's object,
    // inactive, renamed to `name`; an object already in the pool is kept once, and one held by
    // another pool leaves that pool (it is in one pool at a time). Null is ignored.
    void BackToPool(const std::string& name, engine::GameObject* tran);

    template <class T>
    void Init(T* objectTemplate, int32_t size) {
        InitNamed(engine::TypeName<T>(), ObjectOf(objectTemplate), size);
    }
    template <class T>
    T* Get(T* objectTemplate) {
        engine::GameObject* object = GetNamed(engine::TypeName<T>(), ObjectOf(objectTemplate));
        return object ? object->GetComponent<T>() : nullptr;
    }
    template <class T>
    void BackToPool(engine::GameObject* tran) {
        BackToPool(engine::TypeName<T>(), tran);
    }
    template <class T>
        requires std::is_base_of_v<engine::Component, T>
    void BackToPool(T* t) {
        BackToPool(engine::TypeName<T>(), t ? t->gameObject() : nullptr);
    }

    // How many objects the pool `name` holds now (destroyed ones not counted); 0 when missing.
    int Count(const std::string& name) const;
    bool HasPool(const std::string& name) const { return _pool.count(name) > 0; }

    void Awake() override;
    void OnDestroy() override;

private:
    using Pool = std::vector<engine::ObjectRef<engine::GameObject>>;

    static engine::GameObject* ObjectOf(const engine::Component* component) {
        return component ? component->gameObject() : nullptr;
    }
    void InitNamed(const std::string& name, engine::GameObject* objectTemplate, int32_t size);
    engine::GameObject* GetNamed(const std::string& name, engine::GameObject* objectTemplate);
    // Drops the objects destroyed (or about to be) since they were pooled.
    static void Prune(Pool& pool);

    static inline engine::ObjectRef<PoolManager> instance_;
    std::unordered_map<std::string, Pool> _pool;
};

} // namespace hub
