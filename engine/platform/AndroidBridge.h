#pragma once

#include "engine/base/Result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

// A platform-side object as the bridge names it (an activity, a plug-in instance, a list). A plain
// number that owns nothing; 0 is the platform's null.
struct BridgeObjectId {
    uint64_t value = 0;
    bool operator==(const BridgeObjectId&) const = default;
};

// A value crossing the bridge: nothing (a method without a result), a bool, a 32- or 64-bit
// integer, a text, or a platform object.
using BridgeValue = std::variant<std::monostate, bool, int32_t, int64_t, std::string, BridgeObjectId>;

// The engine's bridge to the platform's own classes: what a platform layer answers. Every
// operation reports a failure of the platform side as an error; an implementation that throws
// anyway is contained by the front below (JavaObject, JavaClass), so no platform error crosses
// into the caller as a C++ exception. Objects handed out stay alive on the platform side until
// released. Any thread may call; implementations guard their own state.
class AndroidBridge {
public:
    virtual ~AndroidBridge() = default;

    virtual Result<BridgeObjectId> CurrentActivity() = 0;
    virtual Result<BridgeValue> Call(BridgeObjectId target, const std::string& method,
                                     const std::vector<BridgeValue>& args) = 0;
    virtual Result<BridgeValue> CallStatic(const std::string& className, const std::string& method,
                                           const std::vector<BridgeValue>& args) = 0;
    virtual Result<BridgeValue> GetField(BridgeObjectId target, const std::string& field) = 0;
    virtual Result<BridgeValue> GetStatic(const std::string& className, const std::string& field) = 0;
    virtual Result<BridgeObjectId> Construct(const std::string& className, const std::vector<BridgeValue>& args) = 0;
    virtual void Release(BridgeObjectId object) = 0;
    // Runs `action` on the platform's UI thread, later; the action must not touch engine objects.
    virtual Status RunOnUiThread(BridgeObjectId activity, std::function<void()> action) = 0;
    // Opens a URL with the platform's own opener (the store app for a "market:" link).
    virtual Status OpenURL(const std::string& url) = 0;

    // The bridge in use. The layer that provides one registers it while the library loads; a
    // test puts a fake in its place and puts the previous one back (Register returns it).
    static std::shared_ptr<AndroidBridge> Register(std::shared_ptr<AndroidBridge> bridge);
    static std::shared_ptr<AndroidBridge> Current();
};

class JavaObject;

// Opens `url` through the registered bridge's opener; a failure of the platform side is an error.
Status OpenURL(const std::string& url);

namespace bridge_detail {

// Runs one bridge operation with every exception turned into an error naming `what`.
Result<BridgeValue> Guarded(const std::string& what, const std::function<Result<BridgeValue>(AndroidBridge&)>& call,
                            const std::shared_ptr<AndroidBridge>& bridge);
const char* KindName(const BridgeValue& value);
void ReleaseQuietly(const std::shared_ptr<AndroidBridge>& bridge, BridgeObjectId id);

template <class T>
Result<T> As(const std::shared_ptr<AndroidBridge>& bridge, Result<BridgeValue> got, const std::string& what);

} // namespace bridge_detail

// An owned reference to a platform object: released when it goes, or at Dispose. Move only. The
// bridge that made it releases it, even when another has been registered since.
class JavaObject {
public:
    JavaObject() = default;
    JavaObject(std::shared_ptr<AndroidBridge> bridge, BridgeObjectId id) : bridge_(std::move(bridge)), id_(id) {}
    JavaObject(JavaObject&& other) noexcept : bridge_(std::move(other.bridge_)), id_(std::exchange(other.id_, {})) {}
    JavaObject& operator=(JavaObject&& other) noexcept {
        if (this != &other) {
            Dispose();
            bridge_ = std::move(other.bridge_);
            id_ = std::exchange(other.id_, {});
        }
        return *this;
    }
    JavaObject(const JavaObject&) = delete;
    JavaObject& operator=(const JavaObject&) = delete;
    ~JavaObject() { Dispose(); }

    // The platform's current activity, fetched afresh.
    static Result<JavaObject> CurrentActivity();
    // A new instance of `className`, built with `args`.
    static Result<JavaObject> Construct(const std::string& className, std::vector<BridgeValue> args = {});

    bool isNull() const { return id_.value == 0; }
    explicit operator bool() const { return !isNull(); }
    BridgeObjectId id() const { return id_; }
    // This object as an argument of another call; the reference stays owned here.
    BridgeValue Arg() const { return id_; }

    // A method call, its result taken as T: void, bool, int32_t, int64_t, std::string or
    // JavaObject. A result of another kind is an error; an object result asked as void is released.
    template <class T = void>
    Result<T> Call(const std::string& method, std::vector<BridgeValue> args = {}) const {
        const std::string what = "\"" + method + "\"";
        auto got = Invoke(what, [&](AndroidBridge& b) { return b.Call(id_, method, args); });
        return bridge_detail::As<T>(bridge_, std::move(got), what);
    }
    // A public field's value, taken as T.
    template <class T>
    Result<T> Get(const std::string& field) const {
        const std::string what = "field \"" + field + "\"";
        auto got = Invoke(what, [&](AndroidBridge& b) { return b.GetField(id_, field); });
        return bridge_detail::As<T>(bridge_, std::move(got), what);
    }
    // Runs `action` on the platform's UI thread (this object being an activity).
    Status RunOnUiThread(std::function<void()> action) const;

    void Dispose();

private:
    Result<BridgeValue> Invoke(const std::string& what, const std::function<Result<BridgeValue>(AndroidBridge&)>& call) const;

    std::shared_ptr<AndroidBridge> bridge_;
    BridgeObjectId id_;
};

// A platform class by name, for its static methods and fields.
class JavaClass {
public:
    explicit JavaClass(std::string className) : className_(std::move(className)) {}

    template <class T = void>
    Result<T> CallStatic(const std::string& method, std::vector<BridgeValue> args = {}) const {
        auto bridge = AndroidBridge::Current();
        const std::string what = "\"" + className_ + "." + method + "\"";
        auto got = bridge_detail::Guarded(what, [&](AndroidBridge& b) { return b.CallStatic(className_, method, args); }, bridge);
        return bridge_detail::As<T>(bridge, std::move(got), what);
    }
    template <class T>
    Result<T> GetStatic(const std::string& field) const {
        auto bridge = AndroidBridge::Current();
        const std::string what = "field \"" + className_ + "." + field + "\"";
        auto got = bridge_detail::Guarded(what, [&](AndroidBridge& b) { return b.GetStatic(className_, field); }, bridge);
        return bridge_detail::As<T>(bridge, std::move(got), what);
    }
    const std::string& name() const { return className_; }

private:
    std::string className_;
};

namespace bridge_detail {

template <class T>
Result<T> As(const std::shared_ptr<AndroidBridge>& bridge, Result<BridgeValue> got, const std::string& what) {
    if (!got) return got.error();
    BridgeValue& value = *got;
    if constexpr (std::is_void_v<T>) {
        // Nobody holds an object nobody asked for: hand it back at once.
        if (auto* id = std::get_if<BridgeObjectId>(&value); id && id->value != 0) ReleaseQuietly(bridge, *id);
        return {};
    } else if constexpr (std::is_same_v<T, JavaObject>) {
        if (auto* id = std::get_if<BridgeObjectId>(&value)) return JavaObject(bridge, *id);
        if (std::holds_alternative<std::monostate>(value)) return JavaObject();
    } else if constexpr (std::is_same_v<T, int64_t>) {
        if (auto* wide = std::get_if<int64_t>(&value)) return *wide;
        if (auto* narrow = std::get_if<int32_t>(&value)) return int64_t{*narrow};
    } else {
        if (auto* typed = std::get_if<T>(&value)) return std::move(*typed);
    }
    if (auto* id = std::get_if<BridgeObjectId>(&value); id && id->value != 0) ReleaseQuietly(bridge, *id);
    return Fail(what + " gave " + KindName(value) + ", not the kind asked for", ErrorKind::Protocol);
}

} // namespace bridge_detail

} // namespace engine
