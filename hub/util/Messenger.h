#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace hub {

// The process-wide named-event bus. Pages and the run-time code module register listeners by
// event name and dispatch to them; the loading page and MessengerHelper clear it between apps.
// Main thread only: each event is an engine::Signal. Listeners run at once, over the list as it
// stood when the dispatch began: a listener may add or remove listeners (or clear the bus)
// without disturbing the dispatch under way. A listener that throws is logged and the others
// still run.
class Messenger {
public:
    using Listener = std::function<void()>;
    // Identifies one registration; 0 is never handed out.
    using ListenerId = std::uint64_t;

    static ListenerId AddListener(const std::string& eventName, Listener listener);
    // Removes one registration; unknown ids and names are ignored.
    static void RemoveListener(const std::string& eventName, ListenerId id);
    // Calls the listeners registered for `eventName`, in the order they were added. Returns how
    // many were called.
    static int DispatchEvent(const std::string& eventName);
    // Removes every listener of every event.
    static void Cleanup();
    static int ListenerCount(const std::string& eventName);
};

} // namespace hub
