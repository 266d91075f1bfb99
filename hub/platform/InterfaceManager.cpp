/*
 * Forwards app-level requests to AndroidHelper and turns its fallible answers into plain values.
 * Each forwarded operation except QuitGame first tests OnDevice; elsewhere the commands do nothing
 * and the queries return a constant. On a device, commands hand their Status to Check and queries
 * hand their Result to ValueOr, and both report errors through Failed. The class keeps no state
 * between calls.
 */
#include "hub/platform/InterfaceManager.h"

#include "hub/platform/AndroidHelper.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"

#include <type_traits>

namespace hub {
namespace {

// Each of these constants serves two paths: the answer off a device, and the fallback ValueOr
// gives when the device call fails. Changing one changes both.
constexpr bool kOffDeviceTablet = true;
constexpr bool kOffDeviceNotifications = false;
constexpr bool kOffDeviceInstalled = false;
constexpr int64_t kOffDeviceFreeSpace = 100;
constexpr bool kOffDeviceUpdate = false;

// With an answer the line reads like "InterfaceManager.isTablet: <message>; answering true"; an
// empty `answer` leaves the last part off, as for commands, which have nothing to answer.
void Failed(const char* operation, const std::string& message, const std::string& answer) {
    engine::Log::Error(std::string("InterfaceManager.") + operation + ": " + message +
                       (answer.empty() ? "" : "; answering " + answer));
}

void Check(const char* operation, const engine::Status& done) {
    if (!done) Failed(operation, done.message(), "");
}

// T must be bool or a type std::to_string accepts, since the fallback is also written to the log.
template <class T>
T ValueOr(const char* operation, const engine::Result<T>& got, T fallback) {
    if (got) return *got;
    // Booleans get their own branch because std::to_string(true) would log "1" instead of "true".
    if constexpr (std::is_same_v<T, bool>)
        Failed(operation, got.message(), fallback ? "true" : "false");
    else
        Failed(operation, got.message(), std::to_string(fallback));
    return fallback;
}

} // namespace

bool InterfaceManager::OnDevice() { return engine::Application::IsAndroid() || engine::Application::IsIOS(); }

void InterfaceManager::openApplicationMarket(const std::string& url) {
    // Logged before the device test, so the request leaves a trace off a device too.
    engine::Log::Info("openApplicationMarket:" + url);
    if (OnDevice()) Check("openApplicationMarket", AndroidHelper::openApplicationMarket(url));
}

bool InterfaceManager::isTablet() {
    if (!OnDevice()) return kOffDeviceTablet;
    return ValueOr("isTablet", AndroidHelper::isTablet(), kOffDeviceTablet);
}

std::string InterfaceManager::getAppStoreName() { return OnDevice() ? "gp" : ""; }

void InterfaceManager::popAlertDialog(const std::string& message) {
    if (OnDevice()) Check("popAlertDialog", AndroidHelper::popAlertDialog(message));
}

void InterfaceManager::goToNotificationSettings() {
    if (OnDevice()) Check("goToNotificationSettings", AndroidHelper::goToNotificationSettings());
}

bool InterfaceManager::isSysNotificationEnabled() {
    if (!OnDevice()) return kOffDeviceNotifications;
    return ValueOr("isSysNotificationEnabled", AndroidHelper::isSysNotificationEnabled(), kOffDeviceNotifications);
}

void InterfaceManager::GetAllAppInstall(std::vector<std::string>& list) {
    // Off a device `list` stays exactly as the caller passed it.
    if (OnDevice()) Check("GetAllAppInstall", AndroidHelper::GetAllAppInstall(list));
}

bool InterfaceManager::IsAppInstall(const std::string& packagename) {
    if (!OnDevice()) return kOffDeviceInstalled;
    return ValueOr("IsAppInstall", AndroidHelper::IsAppInstall(packagename), kOffDeviceInstalled);
}

void InterfaceManager::goToAppStore() {
    if (OnDevice()) Check("goToAppStore", AndroidHelper::goToAppStore());
}

void InterfaceManager::goNetworkSetting() {
    if (OnDevice()) Check("goNetworkSetting", AndroidHelper::goNetworkSetting());
}

void InterfaceManager::openUrlInAPP(const std::string& url) {
    if (OnDevice()) Check("openUrlInAPP", AndroidHelper::openUrlInAPP(url));
}

int64_t InterfaceManager::GetFreeDiskSpace() {
    if (!OnDevice()) return kOffDeviceFreeSpace;
    return ValueOr("GetFreeDiskSpace", AndroidHelper::GetFreeDiskSpace(), kOffDeviceFreeSpace);
}

void InterfaceManager::checkVersion() {
    if (OnDevice()) Check("checkVersion", AndroidHelper::checkVersion());
}

bool InterfaceManager::getUpdateStatus() {
    if (!OnDevice()) return kOffDeviceUpdate;
    return ValueOr("getUpdateStatus", AndroidHelper::getUpdateStatus(), kOffDeviceUpdate);
}

bool InterfaceManager::netAvailable() {
    return engine::Application::internetReachability() != engine::NetworkReachability::NotReachable;
}

// No OnDevice test here, unlike the other forwarded commands: the request goes out on every
// platform, and an error costs one log line.
void InterfaceManager::QuitGame() { Check("QuitGame", AndroidHelper::QuitGame()); }

} // namespace hub
