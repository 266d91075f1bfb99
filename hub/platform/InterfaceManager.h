#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hub {

// The platform-neutral facade over the app's plug-in that the rest of the hub uses. On a device
// (Android; iOS takes the same path) each operation goes through AndroidHelper; elsewhere (the
// editor, a desktop player) it answers with a fixed default, so callers need no platform tests.
// An error of the platform side costs one log line and gives that same default. Main thread.
class InterfaceManager {
public:
    static void openApplicationMarket(const std::string& url);
    static bool isTablet();                       // elsewhere true
    static bool isInCN() { return false; }
    static void autoRateUs() {}
    static std::string getAppStoreName();         // "gp" on a device, "" elsewhere
    static void popAlertDialog(const std::string& message);
    static void switchNotificationStatus(bool enabled) { (void)enabled; }
    static void registerNotification() {}
    static void goToNotificationSettings();
    static bool isSysNotificationEnabled();       // elsewhere false
    static bool isUserNotificationEnabled() { return true; }
    // Appends every installed package's name to `list`, which it does not clear.
    static void GetAllAppInstall(std::vector<std::string>& list);
    static bool IsAppInstall(const std::string& packagename);  // elsewhere false
    static void goToAppStore();
    static void goNetworkSetting();
    static void openUrlInAPP(const std::string& url);
    static int64_t GetFreeDiskSpace();            // elsewhere 100
    // The answer comes later, as a message to the ads manager (SDKManager::OnNeedUpgradeVersion).
    static void checkVersion();
    static bool getUpdateStatus();                // elsewhere false
    static void showAppOverlay(const std::string& url) { (void)url; }
    static void showAppClip(const std::string& url) { (void)url; }
    static void closeAppClip() {}
    static bool isPopAtt() { return false; }
    // True unless the engine reports the internet as not reachable.
    static bool netAvailable();
    // Asks the plug-in to end the app, on every platform.
    static void QuitGame();

    // Android and iOS.
    static bool OnDevice();
};

} // namespace hub
