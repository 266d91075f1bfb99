#pragma once

#include "engine/ui/UIEvent.h"

#include <functional>
#include <string>
#include <vector>

namespace hub {

// One public event of an object, by name, with the means to drop its callbacks.
struct NamedEvent {
    std::string name;
    std::function<void()> removeAll;

    // For an engine signal; the entry refers to the signal and is used at once, within the call
    // that listed it.
    template <class... Args>
    static NamedEvent Of(std::string eventName, engine::Signal<Args...>& signal) {
        return NamedEvent{std::move(eventName), [&signal] { signal.RemoveAllListeners(); }};
    }
};

// Objects whose events can be cleared by name (Util::ClearEvents, Util::ClearAllEvents) list
// the public events their type declares.
class HasNamedEvents {
public:
    HasNamedEvents() = default;
    HasNamedEvents(const HasNamedEvents&) = default;
    HasNamedEvents& operator=(const HasNamedEvents&) = default;
    virtual ~HasNamedEvents() = default;

    virtual std::vector<NamedEvent> PublicEvents() = 0;
};

} // namespace hub
