#pragma once

#include "engine/base/Result.h"
#include "engine/platform/AndroidBridge.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hub {

// The raw calls to the app's own plug-in: methods of the current activity, reached through the
// engine's Android bridge. Each static operation fetches the current activity afresh and answers
// the plug-in's result, or the error of the platform side (never an exception). Platform-neutral
// callers use InterfaceManager, which turns errors into its defaults.
class AndroidHelper {
public:
    // The store package every store link names.
    static constexpr const char* StorePackage = "com.android.vending";

    static AndroidHelper& getInstance();
    // The activity, fetched through the bridge on the first call and kept in androidJavaObj.
    engine::Result<const engine::JavaObject*> getAndroidJavaObject();
    engine::JavaObject androidJavaObj;

    static engine::Status openApplicationMarket(const std::string& url);
    // Appends the package name of every installed app to `list`, in the plug-in's order; nothing
    // is appended when the walk fails part way.
    static engine::Status GetAllAppInstall(std::vector<std::string>& list);
    // True at the first installed package named `packagename`.
    static engine::Result<bool> IsAppInstall(const std::string& packagename);
    static engine::Status goNetworkSetting();
    static engine::Status goToNotificationSettings();            // "jumpToNoti"
    static engine::Result<bool> isSysNotificationEnabled();      // "getNoti"
    static engine::Result<bool> isTablet();
    static engine::Status popAlertDialog(const std::string& message);
    static engine::Status goToAppStore();
    static engine::Status openUrlInAPP(const std::string& url);
    static engine::Result<int64_t> GetFreeDiskSpace();
    static engine::Status checkVersion();                        // "checkUpdate"
    static engine::Result<bool> getUpdateStatus();
    static engine::Status QuitGame();                            // "quitGame"

    // Drops the kept activity (tests).
    static void ResetForTests();

private:
    // Calls `method` on a freshly fetched activity.
    template <class T>
    static engine::Result<T> OnActivity(const std::string& method, std::vector<engine::BridgeValue> args = {});
    // The installed packages' names, in order, up to and including the first equal to `stopAt`
    // when one is given.
    static engine::Result<std::vector<std::string>> InstalledNames(const std::string* stopAt);
};

} // namespace hub
