#include "engine/platform/MessageChannel.h"

#include "engine/core/Contained.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace engine {
namespace {

struct Message {
    std::string objectName;
    std::string method;
    std::string text;
};

struct ChannelState {
    // Guards `queue` only, held to append or to swap out a batch; handlers are registered on the
    // main thread (or while the library or a module loads) and read there.
    std::mutex mutex;
    std::vector<Message> queue;
    std::unordered_map<std::string, std::vector<MessageChannel::TryDeliver>> handlers;
    std::once_flag hooked;
};

ChannelState& State() {
    // Never destroyed: a platform thread may still send while the process exits.
    static auto* state = new ChannelState();
    return *state;
}

void Deliver(const Message& message) {
    GameObject* target = GameObject::Find(message.objectName);
    if (!target) {
        Log::Error("MessageChannel: no object \"" + message.objectName + "\" for the message \"" + message.method + "\"");
        return;
    }
    auto& state = State();
    auto it = state.handlers.find(message.method);
    std::vector<MessageChannel::TryDeliver> handlers;
    if (it != state.handlers.end()) handlers = it->second;
    // Over copies: a handler may add components, register handlers or destroy the object.
    std::vector<ObjectRef<Component>> components;
    for (auto& c : target->components()) components.emplace_back(c.get());
    bool delivered = false;
    const std::string what = "message \"" + message.method + "\" to \"" + message.objectName + "\"";
    for (auto& ref : components) {
        for (auto& handler : handlers) {
            Component* c = ref.Get();
            if (!c || c->isDestroyed()) break;
            bool took = false;
            Contained(what.c_str(), [&] { took = handler(*c, message.text); });
            if (took) {
                delivered = true;
                break;  // this component has it; on to the next
            }
        }
    }
    if (!delivered)
        Log::Error("MessageChannel: \"" + message.objectName + "\" has no component with the method \"" + message.method + "\"");
}

} // namespace

void MessageChannel::Add(const std::string& method, TryDeliver handler) {
    if (handler) State().handlers[method].push_back(std::move(handler));
}

void MessageChannel::Send(std::string objectName, std::string method, std::string message) {
    auto& state = State();
    std::call_once(state.hooked, [] { Engine::AddFrameStartHook([] { DeliverPending(); }); });
    std::lock_guard lock(state.mutex);
    state.queue.push_back({std::move(objectName), std::move(method), std::move(message)});
}

size_t MessageChannel::Pending() {
    std::lock_guard lock(State().mutex);
    return State().queue.size();
}

void MessageChannel::DeliverPending() {
    std::vector<Message> batch;
    {
        std::lock_guard lock(State().mutex);
        batch.swap(State().queue);
    }
    for (const auto& message : batch) Deliver(message);
}

void MessageChannel::Clear() {
    std::lock_guard lock(State().mutex);
    State().queue.clear();
}

} // namespace engine
