#pragma once

#include "engine/platform/AndroidBridge.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace services {

// The desktop stand-in of the app's own Android plug-in, registered as the engine's Android
// bridge when the library loads. It plays the activity and its plug-in methods, the
// notification-status class, the toast widget and the platform strings, answering from the
// operator's settings (DesktopPluginSettings) and the machine:
//   - store links, the app's store page, URLs (the plug-in's and the platform opener's) and
//     settings screens are recorded and logged, never opened (no shell, no browser);
//   - the installed apps, the tablet test, the notification tests and the update status come
//     from the settings; the update check answers through the message channel, to the object
//     "SDKManager", method "OnNeedUpgradeVersion", with "true" or "false";
//   - the free space is statvfs of the persistent data folder (the nearest folder of its path
//     that exists), in MiB, unless the settings name a figure;
//   - toasts and alert dialogs are logged; quitting asks the engine to end the run.
// A call the plug-in does not have, or with arguments it does not take, is an error.
class DesktopPlugin : public engine::AndroidBridge {
public:
    static constexpr const char* ActivityClass = "maple.harbor.play.HubActivity";
    static constexpr const char* NotificationClass = "maple.harbor.play.NotificationStatusChecker";

    // One thing the stand-in was asked to open or show: the plug-in method and its text.
    struct Request {
        std::string method;
        std::string text;
        bool operator==(const Request&) const = default;
    };

    static std::shared_ptr<DesktopPlugin> Instance();
    ~DesktopPlugin() override;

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

    // What was opened or shown so far (links, URLs, settings screens, dialogs, toasts), in order.
    std::vector<Request> Requests() const;
    // References handed out and not released yet.
    size_t LiveReferences() const;
    // Waits until the UI thread has run everything posted to it so far.
    void WaitForUiThread();
    // Forgets the requests (tests); references stay.
    void ClearRequests();
    // Drops what was posted and not run yet, and ends the UI thread once its current action is
    // done, joining it (from one of its own actions, the next post or stop joins it); the next
    // post starts it again. Called at exit.
    void StopUiThread();

    // The free space of the volume holding `folder` (or its nearest existing parent), in MiB.
    static engine::Result<int64_t> FreeSpaceMiB(const std::string& folder);

    struct Object;

private:
    DesktopPlugin();
    engine::BridgeObjectId Hand(std::shared_ptr<Object> object);  // mutex_ held
    std::shared_ptr<Object> Lookup(engine::BridgeObjectId id) const;  // mutex_ held
    engine::Result<engine::BridgeValue> CallActivity(const std::string& method, const std::vector<engine::BridgeValue>& args);
    void Record(std::string method, std::string text, const std::string& line);  // mutex_ held
    void UiLoop();

    mutable std::mutex mutex_;
    std::map<uint64_t, std::shared_ptr<Object>> references_;
    uint64_t nextId_ = 1;
    std::shared_ptr<Object> activity_;
    std::vector<Request> requests_;

    // The UI thread: started with the first posted action, stopped and joined at exit.
    std::mutex uiMutex_;
    std::condition_variable uiWake_;
    std::condition_variable uiIdle_;
    std::deque<std::function<void()>> uiQueue_;
    bool uiBusy_ = false;
    bool uiStop_ = false;
    bool uiEnded_ = false;  // the loop has returned; the thread is only ending
    std::thread uiThread_;
};

} // namespace services
