#pragma once

#include "engine/platform/AndroidBridge.h"
#include "engine/base/Log.h"
#include "support/LogCapture.h"
#include "engine/base/Log.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace hubtest {

// A platform bridge that a test programs: the activity's methods, platform classes that can be
// constructed with their methods and fields, static methods and fields. It counts the references
// it has handed out and not taken back, records every call by name, and runs UI-thread actions
// at once on the caller's thread.
class FakeBridge : public engine::AndroidBridge {
public:
    using Handler = std::function<engine::Result<engine::BridgeValue>(const std::vector<engine::BridgeValue>&)>;
    struct Object {
        std::string className;
        std::map<std::string, Handler> methods;
        std::map<std::string, engine::BridgeValue> fields;
    };

    // The activity's methods; CurrentActivity fails while `noActivity` is set.
    std::map<std::string, Handler> activity;
    bool noActivity = false;
    // Classes by name: what Construct makes from its arguments.
    std::map<std::string, std::function<engine::Result<Object>(const std::vector<engine::BridgeValue>&)>> classes;
    // Static methods and fields by "Class.name".
    std::map<std::string, Handler> statics;
    std::map<std::string, engine::BridgeValue> staticFields;

    // "method" for every call and field read, in order ("new Class", "static Class.name", ...).
    std::vector<std::string> calls;
    std::vector<std::string> openedUrls;

    // Hands out a reference to a new object (for a handler's result).
    engine::BridgeObjectId Make(Object object);
    // The object a reference names (null once released).
    std::shared_ptr<Object> Find(engine::BridgeObjectId id) const;
    size_t live() const;
    bool IsActivity(engine::BridgeObjectId id) const;

    engine::Result<engine::BridgeObjectId> CurrentActivity() override;
    engine::Result<engine::BridgeValue> Call(engine::BridgeObjectId target, const std::string& method,
                                             const std::vector<engine::BridgeValue>& args) override;
    engine::Result<engine::BridgeValue> CallStatic(const std::string& className, const std::string& method,
                                                   const std::vector<engine::BridgeValue>& args) override;
    engine::Result<engine::BridgeValue> GetField(engine::BridgeObjectId target, const std::string& field) override;
    engine::Result<engine::BridgeValue> GetStatic(const std::string& className, const std::string& field) override;
    engine::Result<engine::BridgeObjectId> Construct(const std::string& className,
                                                     const std::vector<engine::BridgeValue>& args) override;
    void Release(engine::BridgeObjectId object) override;
    engine::Status RunOnUiThread(engine::BridgeObjectId activity, std::function<void()> action) override;
    engine::Status OpenURL(const std::string& url) override;

private:
    std::shared_ptr<Object> activityObject_ = std::make_shared<Object>(Object{"FakeActivity", {}, {}});
    std::map<uint64_t, std::shared_ptr<Object>> references_;
    uint64_t next_ = 1;
};

// A handler answering `value` for any arguments.
FakeBridge::Handler Answer(engine::BridgeValue value);
// A handler that throws `message`.
FakeBridge::Handler Throws(std::string message);

// Puts `bridge` in place of the registered bridge for its life, and the previous one back after.
class BridgeSwap {
public:
    explicit BridgeSwap(std::shared_ptr<engine::AndroidBridge> bridge);
    ~BridgeSwap();
    BridgeSwap(const BridgeSwap&) = delete;
    BridgeSwap& operator=(const BridgeSwap&) = delete;

private:
    std::shared_ptr<engine::AndroidBridge> previous_;
};

} // namespace hubtest
