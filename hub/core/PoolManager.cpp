#include "hub/core/PoolManager.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"

#include <algorithm>

namespace hub {

HUBKIT_REGISTER_COMPONENT(PoolManager, "PoolManager");

namespace {

bool Gone(const engine::ObjectRef<engine::GameObject>& ref) {
    engine::GameObject* object = ref.Get();
    return !object || object->isPendingDestroy();
}

} // namespace

void PoolManager::Awake() { instance_ = engine::ObjectRef<PoolManager>(this); }

void PoolManager::OnDestroy() {
    _pool.clear();
    if (instance_.Get() == this) instance_.Reset();
}

void PoolManager::Prune(Pool& pool) { std::erase_if(pool, Gone); }

int PoolManager::Count(const std::string& name) const {
    auto it = _pool.find(name);
    if (it == _pool.end()) return 0;
    return static_cast<int>(std::count_if(it->second.begin(), it->second.end(), [](auto& ref) { return !Gone(ref); }));
}

void PoolManager::Init(engine::GameObject* objectTemplate, int32_t size) {
    if (!objectTemplate) return;
    InitNamed(objectTemplate->name(), objectTemplate, size);
}

void PoolManager::InitNamed(const std::string& name, engine::GameObject* objectTemplate, int32_t size) {
    Pool& pool = _pool[name];
    Prune(pool);
    if (static_cast<int64_t>(pool.size()) >= size || !objectTemplate) return;
    engine::ObjectRef<engine::GameObject> source(objectTemplate);
    for (int32_t i = 0; i < size; ++i) {
        // The template itself may be destroyed by what a copy does when it comes to life.
        engine::GameObject* original = source.Get();
        if (!original) break;
        engine::GameObject* copy = engine::GameObject::Instantiate(*original, gameObject());
        if (!copy) continue;  // it destroyed itself as it came to life
        copy->SetActive(false);
        copy->SetName(name);
        copy->SetParent(gameObject());
        // Deactivation runs the copy's handlers, which may have destroyed the pool's map entry.
        _pool[name].emplace_back(copy);
    }
}

engine::GameObject* PoolManager::Get(engine::GameObject* objectTemplate) {
    if (!objectTemplate) {
        engine::Log::Warning("PoolManager.Get: no template");
        return nullptr;
    }
    return GetNamed(objectTemplate->name(), objectTemplate);
}

engine::GameObject* PoolManager::GetNamed(const std::string& name, engine::GameObject* objectTemplate) {
    auto it = _pool.find(name);
    if (it != _pool.end()) Prune(it->second);
    if (it == _pool.end() || it->second.empty()) {
        // One stocking only: a template whose copies do not live would otherwise be copied for ever.
        InitNamed(name, objectTemplate, 5);
        it = _pool.find(name);
        if (it == _pool.end()) return nullptr;
        Prune(it->second);
        if (it->second.empty()) return nullptr;
    }
    engine::ObjectRef<engine::GameObject> object = it->second.front();
    it->second.erase(it->second.begin());
    object->SetActive(true);
    return object.Get();
}

void PoolManager::BackToPool(const std::string& name, engine::GameObject* tran) {
    if (!tran) return;
    engine::ObjectRef<engine::GameObject> ref(tran);
    tran->SetParent(gameObject());
    tran->SetActive(false);
    if (!ref) return;  // its own handlers destroyed it on the way in
    tran->SetName(name);
    // An object sits in one pool only: held by two, it could be handed out by both at once.
    // Handed back under another name, it moves to that pool.
    for (auto& [other, pool] : _pool)
        if (other != name) std::erase(pool, ref);
    Pool& pool = _pool[name];
    if (std::find(pool.begin(), pool.end(), ref) == pool.end()) pool.push_back(ref);
}

} // namespace hub
