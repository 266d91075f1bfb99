#include "engine/platform/AndroidBridge.h"

#include "engine/base/Log.h"

#include <exception>
#include <mutex>

namespace engine {
namespace {

struct BridgeSlot {
    std::mutex mutex;
    std::shared_ptr<AndroidBridge> bridge;
};

BridgeSlot& Slot() {
    // Never destroyed: a platform layer registers during static initialisation and objects may be
    // released during static destruction.
    static auto* slot = new BridgeSlot();
    return *slot;
}

// Must be called from inside a catch block: the bare rethrow with no exception in flight ends the
// process.
std::string ThrownMessage() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

} // namespace

std::shared_ptr<AndroidBridge> AndroidBridge::Register(std::shared_ptr<AndroidBridge> bridge) {
    std::lock_guard lock(Slot().mutex);
    // The previous bridge is handed to the caller, so dropping it runs its destructor after the
    // lock is released.
    return std::exchange(Slot().bridge, std::move(bridge));
}

std::shared_ptr<AndroidBridge> AndroidBridge::Current() {
    std::lock_guard lock(Slot().mutex);
    // The copy keeps the bridge alive for the caller even if it is replaced meanwhile, and the
    // lock is not held during bridge calls.
    return Slot().bridge;
}

namespace bridge_detail {

Result<BridgeValue> Guarded(const std::string& what, const std::function<Result<BridgeValue>(AndroidBridge&)>& call,
                            const std::shared_ptr<AndroidBridge>& bridge) {
    if (!bridge) return Fail(what + ": no Android bridge is registered", ErrorKind::NotFound);
    try {
        auto got = call(*bridge);
        // The kind is passed on unchanged so callers can still act on it; a thrown exception below
        // gets ErrorKind::Other.
        if (!got) return Fail(what + ": " + got.message(), got.kind());
        return got;
    } catch (...) {
        return Fail(what + " threw: " + ThrownMessage());
    }
}

// The cases follow the order of the alternatives in BridgeValue and must change along with it.
const char* KindName(const BridgeValue& value) {
    switch (value.index()) {
    case 0: return "nothing";
    case 1: return "a bool";
    case 2: return "an int";
    case 3: return "a long";
    case 4: return "a string";
    default: return "an object";
    }
}

void ReleaseQuietly(const std::shared_ptr<AndroidBridge>& bridge, BridgeObjectId id) {
    if (!bridge || id.value == 0) return;
    try {
        bridge->Release(id);
    } catch (...) {
        // A release runs from destructors: it is logged, never thrown on.
        Log::Error("AndroidBridge: releasing an object threw: " + ThrownMessage());
    }
}

} // namespace bridge_detail

Status OpenURL(const std::string& url) {
    auto got = bridge_detail::Guarded(
        "OpenURL",
        [&](AndroidBridge& b) -> Result<BridgeValue> {
            HUBKIT_TRY(b.OpenURL(url));
            return BridgeValue();
        },
        AndroidBridge::Current());
    if (!got) return got.error();
    return {};
}

Result<JavaObject> JavaObject::CurrentActivity() {
    auto bridge = AndroidBridge::Current();
    auto got = bridge_detail::Guarded(
        "currentActivity",
        [](AndroidBridge& b) -> Result<BridgeValue> {
            HUBKIT_TRY_ASSIGN(auto activity, b.CurrentActivity());
            return BridgeValue(activity);
        },
        bridge);
    auto activity = bridge_detail::As<JavaObject>(bridge, std::move(got), "currentActivity");
    if (activity && activity->isNull()) return Fail("currentActivity: there is no current activity", ErrorKind::NotFound);
    return activity;
}

Result<JavaObject> JavaObject::Construct(const std::string& className, std::vector<BridgeValue> args) {
    auto bridge = AndroidBridge::Current();
    const std::string what = "new \"" + className + "\"";
    auto got = bridge_detail::Guarded(
        what,
        [&](AndroidBridge& b) -> Result<BridgeValue> {
            HUBKIT_TRY_ASSIGN(auto made, b.Construct(className, args));
            return BridgeValue(made);
        },
        bridge);
    auto made = bridge_detail::As<JavaObject>(bridge, std::move(got), what);
    if (made && made->isNull()) return Fail(what + " gave null", ErrorKind::Protocol);
    return made;
}

Result<BridgeValue> JavaObject::Invoke(const std::string& what,
                                       const std::function<Result<BridgeValue>(AndroidBridge&)>& call) const {
    // Checked first, so a null or disposed handle fails as Invalid without reaching the bridge.
    if (isNull()) return Fail(what + ": called on a null object", ErrorKind::Invalid);
    return bridge_detail::Guarded(what, call, bridge_);
}

Status JavaObject::RunOnUiThread(std::function<void()> action) const {
    HUBKIT_TRY(Invoke("runOnUiThread", [&](AndroidBridge& b) -> Result<BridgeValue> {
        auto posted = b.RunOnUiThread(id_, std::move(action));
        if (!posted) return posted.error();
        return BridgeValue();
    }));
    return {};
}

void JavaObject::Dispose() {
    if (isNull()) return;
    // The id is cleared before the release runs, so a second Dispose returns early and the object
    // is released once. The bridge is let go only afterwards, as the release needs it.
    bridge_detail::ReleaseQuietly(bridge_, std::exchange(id_, {}));
    bridge_.reset();
}

} // namespace engine
