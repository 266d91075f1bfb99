/*
 * Answers bridge calls from tables that a test fills, and installs such a bridge for a limited
 * time. An object id is a key into one table of references, so a call on a released or unknown id
 * fails as Invalid, while a name absent from a table fails as NotFound. Entry points that write to
 * `calls` do so before any lookup, which leaves failed attempts on record too. Method handlers run
 * on the caller's thread and their results go back unchanged.
 */
#include "platform/PlatformTestSupport.h"

#include <stdexcept>

namespace hubtest {

using engine::BridgeObjectId;
using engine::BridgeValue;
using engine::ErrorKind;
using engine::Fail;
using engine::Result;

// Ids count up from 1 and are not reused, so an id kept past its release cannot come to name a
// newer object.
BridgeObjectId FakeBridge::Make(Object object) {
    uint64_t id = next_++;
    references_.emplace(id, std::make_shared<Object>(std::move(object)));
    return BridgeObjectId{id};
}

std::shared_ptr<FakeBridge::Object> FakeBridge::Find(BridgeObjectId id) const {
    auto it = references_.find(id.value);
    return it == references_.end() ? nullptr : it->second;
}

size_t FakeBridge::live() const { return references_.size(); }

// Compares the object, not the id: several ids from CurrentActivity pass at the same time, and a
// released one yields null, which differs from the activity.
bool FakeBridge::IsActivity(BridgeObjectId id) const { return Find(id) == activityObject_; }

Result<BridgeObjectId> FakeBridge::CurrentActivity() {
    calls.push_back("currentActivity");
    if (noActivity) return Fail("no activity", ErrorKind::NotFound);
    uint64_t id = next_++;
    // A second call adds a second id for the same object, so live() rises by one each time and
    // both ids need their own Release.
    references_.emplace(id, activityObject_);
    return BridgeObjectId{id};
}

Result<BridgeValue> FakeBridge::Call(BridgeObjectId target, const std::string& method, const std::vector<BridgeValue>& args) {
    calls.push_back(method);
    auto object = Find(target);
    if (!object) return Fail("call on a released object", ErrorKind::Invalid);
    // The activity answers from the public `activity` map, so a test can change its methods even
    // after references were handed out.
    const auto& methods = object == activityObject_ ? activity : object->methods;
    auto it = methods.find(method);
    if (it == methods.end()) return Fail("no method " + method, ErrorKind::NotFound);
    return it->second(args);
}

Result<BridgeValue> FakeBridge::CallStatic(const std::string& className, const std::string& method,
                                           const std::vector<BridgeValue>& args) {
    calls.push_back("static " + className + "." + method);
    auto it = statics.find(className + "." + method);
    if (it == statics.end()) return Fail("no static " + method, ErrorKind::NotFound);
    return it->second(args);
}

Result<BridgeValue> FakeBridge::GetField(BridgeObjectId target, const std::string& field) {
    calls.push_back("field " + field);
    auto object = Find(target);
    if (!object) return Fail("field of a released object", ErrorKind::Invalid);
    auto it = object->fields.find(field);
    if (it == object->fields.end()) return Fail("no field " + field, ErrorKind::NotFound);
    return it->second;
}

Result<BridgeValue> FakeBridge::GetStatic(const std::string& className, const std::string& field) {
    calls.push_back("static field " + className + "." + field);
    auto it = staticFields.find(className + "." + field);
    if (it == staticFields.end()) return Fail("no static field " + field, ErrorKind::NotFound);
    return it->second;
}

Result<BridgeObjectId> FakeBridge::Construct(const std::string& className, const std::vector<BridgeValue>& args) {
    calls.push_back("new " + className);
    auto it = classes.find(className);
    if (it == classes.end()) return Fail("no class " + className, ErrorKind::NotFound);
    auto made = it->second(args);
    // A refused construction returns before Make, so no reference is added and live() stays as it
    // was.
    if (!made) return made.error();
    return Make(std::move(*made));
}

void FakeBridge::Release(BridgeObjectId object) { references_.erase(object.value); }

engine::Status FakeBridge::RunOnUiThread(BridgeObjectId activityId, std::function<void()> action) {
    calls.push_back("runOnUiThread");
    if (!IsActivity(activityId)) return Fail("not an activity", ErrorKind::Invalid);
    action();
    return {};
}

engine::Status FakeBridge::OpenURL(const std::string& url) {
    openedUrls.push_back(url);
    return {};
}

FakeBridge::Handler Answer(BridgeValue value) {
    return [value](const std::vector<BridgeValue>&) -> Result<BridgeValue> { return value; };
}

FakeBridge::Handler Throws(std::string message) {
    return [message](const std::vector<BridgeValue>&) -> Result<BridgeValue> { throw std::runtime_error(message); };
}

// Register hands back the bridge it replaces; nested swaps must therefore end in reverse order, or
// an older bridge is put back over a newer one.
BridgeSwap::BridgeSwap(std::shared_ptr<engine::AndroidBridge> bridge) : previous_(engine::AndroidBridge::Register(std::move(bridge))) {}
BridgeSwap::~BridgeSwap() { engine::AndroidBridge::Register(previous_); }

} // namespace hubtest
