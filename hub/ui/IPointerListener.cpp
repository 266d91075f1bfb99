/*
 * Publishes each callback list as an immutable snapshot behind an atomic shared pointer: a change
 * copies the list, edits the copy and swaps it in, while a dispatch walks the one snapshot it
 * loaded. Ids come from a single counter shared by all lists, so an id from one list matches no
 * entry in another.
 */
#include "hub/ui/IPointerListener.h"

#include "engine/core/ComponentRegistry.h"

#include <algorithm>

namespace hub {

HUBKIT_REGISTER_COMPONENT(IPointerListener, "IPointerListener");

namespace {

// Starts at 1 because Add returns 0 for an empty callback.
std::atomic<PointerCallbacks::CallbackId>& NextId() {
    static std::atomic<PointerCallbacks::CallbackId> next{1};
    return next;
}

} // namespace

// A lost swap runs `change` again on a fresh copy, so it must touch nothing but the list it is
// given.
template <class Change>
void PointerCallbacks::Update(Change&& change) {
    std::shared_ptr<const List> seen = list_.load();
    for (;;) {
        auto next = std::make_shared<List>(*seen);
        change(*next);
        std::shared_ptr<const List> replacement = std::move(next);
        // On failure `seen` is reloaded with the list another thread put in; build again on it.
        if (list_.compare_exchange_weak(seen, replacement)) return;
    }
}

PointerCallbacks::CallbackId PointerCallbacks::Add(DelegateCallback callback) {
    if (!callback) return 0;
    const CallbackId id = NextId().fetch_add(1);
    // Copies the callback rather than moving it: after a failed swap this runs again, and a
    // moved-from callback could be empty.
    Update([&](List& list) { list.push_back({id, callback}); });
    return id;
}

void PointerCallbacks::Remove(CallbackId id) {
    Update([id](List& list) { std::erase_if(list, [id](const Entry& e) { return e.id == id; }); });
}

void PointerCallbacks::Clear() {
    Update([](List& list) { list.clear(); });
}

int PointerCallbacks::count() const { return static_cast<int>(list_.load()->size()); }

void PointerCallbacks::Invoke(engine::GameObject* go, engine::PointerEventData& eventData) const {
    std::shared_ptr<const List> snapshot = list_.load();
    for (const Entry& entry : *snapshot) entry.callback(go, eventData);
}

IPointerListener* IPointerListener::Get(engine::GameObject* go) {
    if (!go) return nullptr;
    if (auto* existing = go->GetComponent<IPointerListener>()) return existing;
    return go->AddComponent<IPointerListener>();
}

} // namespace hub
