#pragma once

#include "engine/core/Component.h"

#include <cstddef>
#include <functional>
#include <string>

namespace engine {

// The platform's messages to scene objects: an object name, a method name and one text. The
// platform side sends from any thread; the messages are delivered on the main thread at the start
// of the next frame, in the order sent, like the engine's other deliveries. A message goes to
// every component of the active object of that name that has the method, one of the methods
// registered with HUBKIT_REGISTER_MESSAGE. No object of that name, or none of its components with
// the method, costs the message one log line; a handler that throws is logged and the next one runs.
class MessageChannel {
public:
    using TryDeliver = std::function<bool(Component&, const std::string&)>;

    template <class T>
    static void Register(const std::string& method, void (T::*fn)(const std::string&)) {
        Add(method, [fn](Component& c, const std::string& message) {
            auto* typed = dynamic_cast<T*>(&c);
            if (!typed) return false;
            (typed->*fn)(message);
            return true;
        });
    }
    static void Add(const std::string& method, TryDeliver handler);

    // Any thread.
    static void Send(std::string objectName, std::string method, std::string message);
    // Messages sent and not delivered yet.
    static size_t Pending();
    // Delivers what was sent so far (main thread); the frame start does it. A message sent while
    // delivering waits for the next frame.
    static void DeliverPending();
    // Drops what was not delivered (tests, between cases).
    static void Clear();
};

// Registers Type::Method (taking one const std::string&) under the name "Method":
//   HUBKIT_REGISTER_MESSAGE(SDKManager, OnNeedUpgradeVersion);
#define HUBKIT_REGISTER_MESSAGE(Type, Method)                                                             \
    static const bool hubkitMessage_##Type##_##Method = ([] {                                             \
        ::engine::MessageChannel::Register<Type>(#Method, &Type::Method);                                  \
        return true;                                                                                      \
    })()

} // namespace engine
