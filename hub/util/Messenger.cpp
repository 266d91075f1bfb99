#include "hub/util/Messenger.h"

#include "engine/core/Contained.h"
#include "engine/core/Signal.h"

#include <map>
#include <utility>

namespace hub {

namespace {

// One signal per event name. The bus is the main thread's, like the pages and the code module
// that use it.
struct Bus {
    std::map<std::string, engine::Signal<>> events;
};

Bus& TheBus() {
    static Bus bus;
    return bus;
}

} // namespace

Messenger::ListenerId Messenger::AddListener(const std::string& eventName, Listener listener) {
    if (!listener)
        return 0;
    // A listener that throws is logged, and the others still run.
    return TheBus().events[eventName].AddListener(
        [what = "a listener of the event \"" + eventName + "\"", listener = std::move(listener)] {
            engine::Contained(what.c_str(), listener);
        });
}

void Messenger::RemoveListener(const std::string& eventName, ListenerId id) {
    auto& events = TheBus().events;
    const auto found = events.find(eventName);
    if (found == events.end())
        return;
    found->second.RemoveListener(id);
}

int Messenger::DispatchEvent(const std::string& eventName) {
    auto& events = TheBus().events;
    const auto found = events.find(eventName);
    if (found == events.end())
        return 0;
    // The call runs over the signal's list as it stood, so a listener may clear the bus.
    return found->second.Invoke();
}

void Messenger::Cleanup() {
    // The signals stay, each with its count of ids, so an id handed out before stays unknown
    // and never removes a later registration.
    for (auto& [name, signal] : TheBus().events) signal.RemoveAllListeners();
}

int Messenger::ListenerCount(const std::string& eventName) {
    auto& events = TheBus().events;
    const auto found = events.find(eventName);
    return found == events.end() ? 0 : found->second.listenerCount();
}

} // namespace hub
