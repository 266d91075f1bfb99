/*
 * Keeps the listeners in one process-wide map from event name to registrations and calls them
 * synchronously. Adding, removing, counting and clearing work under a single mutex. A dispatch
 * holds that mutex just long enough to copy the registrations, then runs them unlocked.
 */
#include "hub/util/Messenger.h"

#include "engine/core/Contained.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace hub {

namespace {

struct Registration {
    Messenger::ListenerId id;
    // Shared so that a snapshot keeps a listener alive while a dispatch runs it, even when it
    // removes itself.
    std::shared_ptr<const Messenger::Listener> listener;
};

struct Bus {
    std::mutex mutex;
    std::map<std::string, std::vector<Registration>> listeners;
    Messenger::ListenerId nextId = 1;
};

Bus& TheBus() {
    static Bus bus;
    return bus;
}

} // namespace

// An empty function is refused with 0 and uses up no id.
Messenger::ListenerId Messenger::AddListener(const std::string& eventName, Listener listener) {
    if (!listener)
        return 0;
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    const ListenerId id = bus.nextId++;
    bus.listeners[eventName].push_back({id, std::make_shared<const Listener>(std::move(listener))});
    return id;
}

void Messenger::RemoveListener(const std::string& eventName, ListenerId id) {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    const auto found = bus.listeners.find(eventName);
    if (found == bus.listeners.end())
        return;
    std::erase_if(found->second, [id](const Registration& r) { return r.id == id; });
    // Drops the name with its last listener, so unused names do not pile up in the map.
    if (found->second.empty())
        bus.listeners.erase(found);
}

int Messenger::DispatchEvent(const std::string& eventName) {
    std::vector<Registration> snapshot;
    {
        Bus& bus = TheBus();
        std::lock_guard lock(bus.mutex);
        const auto found = bus.listeners.find(eventName);
        if (found == bus.listeners.end())
            return 0;
        // Copies the shared pointers, not the functions. The lock must end before the calls below:
        // std::mutex is not recursive, and a listener that calls AddListener would deadlock.
        snapshot = found->second;
    }
    const std::string what = "a listener of the event \"" + eventName + "\"";
    for (const Registration& registration : snapshot)
        engine::Contained(what.c_str(), [&] { (*registration.listener)(); });
    // Counts the snapshot, so a listener that threw or was removed meanwhile is included.
    return static_cast<int>(snapshot.size());
}

void Messenger::Cleanup() {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    // The id counter is not reset, so an old id cannot remove a later registration.
    bus.listeners.clear();
}

int Messenger::ListenerCount(const std::string& eventName) {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    const auto found = bus.listeners.find(eventName);
    return found == bus.listeners.end() ? 0 : static_cast<int>(found->second.size());
}

} // namespace hub
