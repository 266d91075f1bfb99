#include "services/plugin/DesktopPlugin.h"
#include "engine/base/FileDescriptor.h"

#include "services/plugin/DesktopPluginSettings.h"

#include "engine/core/Contained.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/platform/MessageChannel.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/statvfs.h>
#include <system_error>

namespace services {

using engine::BridgeObjectId;
using engine::BridgeValue;
using engine::ErrorKind;
using engine::Fail;
using engine::Result;

// A platform object: its class and what it holds. The activity and its context are one each;
// the rest are made per call.
struct DesktopPlugin::Object {
    // The kind decides which methods Call accepts and which of the fields below carry data;
    // className serves the error messages.
    enum class Kind { Activity, Context, AppList, AppInfo, NotificationStatus, String, Toast };
    Kind kind;
    std::string className;
    std::vector<std::string> names;  // AppList: the package names
    std::string text;                // AppInfo: the package name; String, Toast: the text
};

namespace {

constexpr const char* kPrefix = "DesktopPlugin: ";
constexpr const char* kToastClass = "android.widget.Toast";
constexpr const char* kStringClass = "java.lang.String";
constexpr int32_t kLengthShort = 0;

const std::string* TextArg(const std::vector<BridgeValue>& args, size_t index) {
    // Null means the argument is absent or is not text. Extra arguments go unnoticed here, so
    // callers compare args.size() as well.
    return index < args.size() ? std::get_if<std::string>(&args[index]) : nullptr;
}

engine::Error BadArguments(const std::string& method) {
    return Fail("\"" + method + "\" does not take these arguments", ErrorKind::Invalid);
}

engine::Error NoMethod(const std::string& className, const std::string& method) {
    return Fail("\"" + className + "\" has no method \"" + method + "\"", ErrorKind::NotFound);
}

// Shared by every owner of the stand-in: the registered bridge and the exit guard below.
struct Holder {
    std::shared_ptr<DesktopPlugin> plugin;
    // The bridge slot keeps the stand-in for ever; the UI thread is ended here, at exit, so that
    // no action of it runs on while the statics it uses are destroyed.
    ~Holder() {
        if (plugin) plugin->StopUiThread();
    }
};

} // namespace

std::shared_ptr<DesktopPlugin> DesktopPlugin::Instance() {
    // Being local to the function, the holder is built on first use, so registration during static
    // initialisation works whatever order the source files are initialised in.
    static Holder holder{std::shared_ptr<DesktopPlugin>(new DesktopPlugin())};
    return holder.plugin;
}

DesktopPlugin::DesktopPlugin() {
    activity_ = std::make_shared<Object>(Object{Object::Kind::Activity, ActivityClass, {}, {}});
}

DesktopPlugin::~DesktopPlugin() {
    StopUiThread();
    // Only when the process ends from inside one of the UI thread's own actions does the last
    // owner go on that thread; nobody is left to join it then, and its handle must not end the
    // process on the way out, so the handle is kept rather than destroyed.
    if (uiThread_.joinable()) new std::thread(std::move(uiThread_));
}

BridgeObjectId DesktopPlugin::Hand(std::shared_ptr<Object> object) {
    // Each hand-out gets a fresh number, even for an object handed out before, and needs its own
    // Release. The caller must hold mutex_, because the counter and the table change together.
    uint64_t id = nextId_++;
    references_.emplace(id, std::move(object));
    return BridgeObjectId{id};
}

std::shared_ptr<DesktopPlugin::Object> DesktopPlugin::Lookup(BridgeObjectId id) const {
    auto it = references_.find(id.value);
    // The shared pointer returned keeps the object alive for the caller even if its number is
    // released afterwards.
    return it == references_.end() ? nullptr : it->second;
}

void DesktopPlugin::Record(std::string method, std::string text, const std::string& line) {
    // Expects mutex_ to be held already, as its callers here do.
    requests_.push_back({std::move(method), std::move(text)});
    engine::Log::Info(kPrefix + line);
}

Result<BridgeObjectId> DesktopPlugin::CurrentActivity() {
    std::lock_guard lock(mutex_);
    // Asking twice gives two numbers for the same activity; releasing one leaves the other valid,
    // and activity_ keeps the object itself alive.
    return Hand(activity_);
}

Result<BridgeValue> DesktopPlugin::CallActivity(const std::string& method, const std::vector<BridgeValue>& args) {
    const auto& settings = DesktopPluginSettings::Get();
    if (method == "openApplicationMarket") {
        const std::string* url = TextArg(args, 0);
        const std::string* store = TextArg(args, 1);
        if (args.size() != 2 || !url || !store) return BadArguments(method);
        Record(method, *url, "store link " + *url + " (store " + *store + "), not opened on the desktop");
        return BridgeValue();
    }
    if (method == "openUrlInAPP") {
        const std::string* url = TextArg(args, 0);
        if (args.size() != 1 || !url) return BadArguments(method);
        Record(method, *url, "in-app page " + *url + ", not opened on the desktop");
        return BridgeValue();
    }
    if (method == "goToAppStore") {
        const std::string* store = TextArg(args, 0);
        if (args.size() != 1 || !store) return BadArguments(method);
        std::string page = "market://details?id=" + engine::Application::identifier();
        Record(method, page, "the app's store page " + page + " (store " + *store + "), not opened on the desktop");
        return BridgeValue();
    }
    if (method == "popAlertDialog") {
        const std::string* message = TextArg(args, 0);
        if (args.size() != 1 || !message) return BadArguments(method);
        Record(method, *message, "alert dialog: " + *message);
        return BridgeValue();
    }
    if (!args.empty()) {
        if (method == "getApplicationContext" || method == "getAllApp" || method == "goNetworkSetting" ||
            method == "jumpToNoti" || method == "getNoti" || method == "isTablet" || method == "GetFreeDiskSpace" ||
            method == "checkUpdate" || method == "getUpdateStatus" || method == "quitGame")
            return BadArguments(method);
        return NoMethod(ActivityClass, method);
    }
    if (method == "getApplicationContext") {
        static const auto context = std::make_shared<Object>(Object{Object::Kind::Context, "android.app.Application", {}, {}});
        return BridgeValue(Hand(context));
    }
    if (method == "getAllApp") {
        auto list = std::make_shared<Object>(Object{Object::Kind::AppList, "java.util.ArrayList", settings.installedApps, {}});
        return BridgeValue(Hand(std::move(list)));
    }
    if (method == "goNetworkSetting" || method == "jumpToNoti") {
        Record(method, "", method == "goNetworkSetting" ? "network settings, not opened on the desktop"
                                                        : "notification settings, not opened on the desktop");
        return BridgeValue();
    }
    if (method == "getNoti") return BridgeValue(settings.notificationsEnabled);
    if (method == "isTablet") return BridgeValue(settings.tablet);
    if (method == "getUpdateStatus") return BridgeValue(settings.updateAvailable);
    if (method == "GetFreeDiskSpace") {
        if (settings.freeSpaceMiB) return BridgeValue(*settings.freeSpaceMiB);
        HUBKIT_TRY_ASSIGN(auto free, FreeSpaceMiB(engine::Application::persistentDataPath()));
        return BridgeValue(free);
    }
    if (method == "checkUpdate") {
        // The device answers later, as a message to the ads manager's object.
        engine::MessageChannel::Send("SDKManager", "OnNeedUpgradeVersion", settings.updateAvailable ? "true" : "false");
        return BridgeValue();
    }
    if (method == "quitGame") {
        Record(method, "", "quitting");
        engine::Application::Quit();
        return BridgeValue();
    }
    return NoMethod(ActivityClass, method);
}

Result<BridgeValue> DesktopPlugin::Call(BridgeObjectId target, const std::string& method,
                                        const std::vector<BridgeValue>& args) {
    std::lock_guard lock(mutex_);
    auto object = Lookup(target);
    // Numbers are not reused, so a released one can never reach a newer object by mistake; it ends
    // up here.
    if (!object) return Fail("\"" + method + "\" called on a released or unknown object", ErrorKind::Invalid);
    switch (object->kind) {
    case Object::Kind::Activity: return CallActivity(method, args);
    case Object::Kind::AppList:
        if (method == "size" && args.empty()) return BridgeValue(static_cast<int32_t>(object->names.size()));
        if (method == "get") {
            const auto* index = args.size() == 1 ? std::get_if<int32_t>(&args[0]) : nullptr;
            if (!index) return BadArguments(method);
            // With three names, 0 to 2 are accepted and 3 or -1 refused. The sign is tested before
            // the cast to an unsigned type.
            if (*index < 0 || static_cast<size_t>(*index) >= object->names.size())
                return Fail("get(" + std::to_string(*index) + "): index out of range", ErrorKind::Invalid);
            auto info = std::make_shared<Object>(
                Object{Object::Kind::AppInfo, "android.content.pm.PackageInfo", {}, object->names[*index]});
            return BridgeValue(Hand(std::move(info)));
        }
        // Leaving the switch means no method matched, and the shared NoMethod below names the
        // object's class.
        break;
    case Object::Kind::NotificationStatus:
        if (method == "areNotificationsEnabled" && args.empty())
            return BridgeValue(DesktopPluginSettings::Get().notificationsEnabled);
        if (method == "toNotificationSetting" && args.empty()) {
            Record(method, "", "notification settings, not opened on the desktop");
            return BridgeValue(true);
        }
        break;
    case Object::Kind::Toast:
        if (method == "show" && args.empty()) {
            // The toast is recorded when shown, not when made, so one that is made and never shown
            // leaves no request.
            Record("toast", object->text, "toast: " + object->text);
            return BridgeValue();
        }
        break;
    case Object::Kind::String:
        if (method == "toString" && args.empty()) return BridgeValue(object->text);
        break;
    case Object::Kind::Context:
    // These two have no callable methods: a context only serves as an argument to makeText, and an
    // app's package name is read through GetField.
    case Object::Kind::AppInfo: break;
    }
    return NoMethod(object->className, method);
}

Result<BridgeValue> DesktopPlugin::CallStatic(const std::string& className, const std::string& method,
                                              const std::vector<BridgeValue>& args) {
    std::lock_guard lock(mutex_);
    if (className != kToastClass || method != "makeText") return NoMethod(className, method);
    // makeText(context, text, duration)
    const auto* context = args.size() == 3 ? std::get_if<BridgeObjectId>(&args[0]) : nullptr;
    // The text comes as the number of a java.lang.String object made by Construct, not as a plain
    // string; a plain string here is refused.
    const auto* text = args.size() == 3 ? std::get_if<BridgeObjectId>(&args[1]) : nullptr;
    const auto* duration = args.size() == 3 ? std::get_if<int32_t>(&args[2]) : nullptr;
    if (!context || !text || !duration) return BadArguments(method);
    auto contextObject = Lookup(*context);
    auto textObject = Lookup(*text);
    if (!contextObject || contextObject->kind != Object::Kind::Context || !textObject ||
        textObject->kind != Object::Kind::String)
        return BadArguments(method);
    // The text is copied into the toast, so the caller may release the string object before
    // calling show.
    auto toast = std::make_shared<Object>(Object{Object::Kind::Toast, kToastClass, {}, textObject->text});
    return BridgeValue(Hand(std::move(toast)));
}

Result<BridgeValue> DesktopPlugin::GetField(BridgeObjectId target, const std::string& field) {
    std::lock_guard lock(mutex_);
    auto object = Lookup(target);
    if (!object) return Fail("field \"" + field + "\" read from a released or unknown object", ErrorKind::Invalid);
    if (object->kind == Object::Kind::AppInfo && field == "packageName") return BridgeValue(object->text);
    return Fail("\"" + object->className + "\" has no field \"" + field + "\"", ErrorKind::NotFound);
}

Result<BridgeValue> DesktopPlugin::GetStatic(const std::string& className, const std::string& field) {
    // Reads constants only, so unlike the other calls it takes no lock.
    if (className == kToastClass && field == "LENGTH_SHORT") return BridgeValue(kLengthShort);
    return Fail("\"" + className + "\" has no static field \"" + field + "\"", ErrorKind::NotFound);
}

Result<BridgeObjectId> DesktopPlugin::Construct(const std::string& className, const std::vector<BridgeValue>& args) {
    std::lock_guard lock(mutex_);
    if (className == kStringClass) {
        const std::string* text = TextArg(args, 0);
        if (args.size() != 1 || !text) return BadArguments(className);
        return Hand(std::make_shared<Object>(Object{Object::Kind::String, kStringClass, {}, *text}));
    }
    if (className == NotificationClass) {
        // The notification class is built from an activity, so the one argument must be a live
        // number that stands for the activity; a context is refused.
        const auto* activity = args.size() == 1 ? std::get_if<BridgeObjectId>(&args[0]) : nullptr;
        auto object = activity ? Lookup(*activity) : nullptr;
        if (!object || object->kind != Object::Kind::Activity) return BadArguments(className);
        return Hand(std::make_shared<Object>(Object{Object::Kind::NotificationStatus, NotificationClass, {}, {}}));
    }
    return Fail("no class \"" + className + "\"", ErrorKind::NotFound);
}

void DesktopPlugin::Release(BridgeObjectId object) {
    std::lock_guard lock(mutex_);
    // Drops this number only. The object goes when nothing else refers to it, and an unknown or
    // already released number has no effect.
    references_.erase(object.value);
}

engine::Status DesktopPlugin::RunOnUiThread(BridgeObjectId activity, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        auto object = Lookup(activity);
        if (!object || object->kind != Object::Kind::Activity)
            return Fail("runOnUiThread called on something that is not an activity", ErrorKind::Invalid);
    }
    if (!action) return {};
    std::lock_guard lock(uiMutex_);
    uiQueue_.push_back(std::move(action));
    if (uiThread_.joinable() && uiEnded_) {
        // It stopped itself (from one of its actions) and has left its loop: only its end is left,
        // and it holds no lock any more.
        uiThread_.join();
    }
    if (!uiThread_.joinable()) {
        uiStop_ = false;
        uiEnded_ = false;
        try {
            uiThread_ = std::thread([this] { UiLoop(); });
        } catch (const std::system_error& e) {
            uiQueue_.clear();
            return Fail(std::string("cannot start the UI thread: ") + e.what(), ErrorKind::Io);
        }
    }
    uiWake_.notify_one();
    return {};
}

engine::Status DesktopPlugin::OpenURL(const std::string& url) {
    std::lock_guard lock(mutex_);
    Record("OpenURL", url, "URL " + url + ", not opened on the desktop");
    return {};
}

void DesktopPlugin::UiLoop() {
    std::unique_lock lock(uiMutex_);
    for (;;) {
        uiWake_.wait(lock, [&] { return uiStop_ || !uiQueue_.empty(); });
        if (uiQueue_.empty()) {
            uiEnded_ = true;  // stopping, and nothing left to run
            return;
        }
        auto action = std::move(uiQueue_.front());
        uiQueue_.pop_front();
        uiBusy_ = true;
        lock.unlock();
        engine::Contained("an action on the UI thread", action);
        lock.lock();
        uiBusy_ = false;
        if (uiQueue_.empty()) uiIdle_.notify_all();
    }
}

void DesktopPlugin::WaitForUiThread() {
    std::unique_lock lock(uiMutex_);
    // Must not be called from an action on the UI thread: uiBusy_ stays true until that action
    // returns, so the wait would never end.
    uiIdle_.wait(lock, [&] { return uiQueue_.empty() && !uiBusy_; });
}

void DesktopPlugin::StopUiThread() {
    std::thread ending;
    {
        std::lock_guard lock(uiMutex_);
        uiStop_ = true;
        uiQueue_.clear();
        // From one of its own actions the thread cannot be joined: it ends its loop after this
        // action, and the next post or stop from elsewhere joins it.
        if (uiThread_.get_id() != std::this_thread::get_id()) ending = std::move(uiThread_);
    }
    uiWake_.notify_all();
    uiIdle_.notify_all();
    if (ending.joinable()) ending.join();
}

std::vector<DesktopPlugin::Request> DesktopPlugin::Requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while other threads go on recording.
    return requests_;
}

size_t DesktopPlugin::LiveReferences() const {
    std::lock_guard lock(mutex_);
    // Counts numbers handed out and not yet released, not distinct objects: two numbers for the
    // activity count as two.
    return references_.size();
}

void DesktopPlugin::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

Result<int64_t> DesktopPlugin::FreeSpaceMiB(const std::string& folder) {
    // The data folder may not exist yet on a first start: its volume is that of the nearest
    // folder of its path that does.
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
    if (ec) return Fail("the data folder " + folder + ": " + ec.message(), ErrorKind::Io);
    while (!std::filesystem::exists(path, ec) && path.has_parent_path() && path != path.parent_path())
        path = path.parent_path();
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0)
        return engine::FailErrno("statvfs " + path.string(), ErrorKind::Io);
    const unsigned long long bytes = static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize;
    return static_cast<int64_t>(bytes / (1024ull * 1024ull));
}

namespace {

// The desktop has no other platform layer: the stand-in is the bridge from the start.
const bool registered = [] {
    // Runs during static initialisation, before main, so the bridge is in place for the first
    // caller in main. The registration happens only if this source file is linked into the
    // program.
    engine::AndroidBridge::Register(DesktopPlugin::Instance());
    return true;
}();

} // namespace

} // namespace services
