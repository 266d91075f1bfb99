#include "hub/platform/AndroidHelper.h"

#include <utility>

namespace hub {

using engine::BridgeValue;
using engine::JavaObject;
using engine::Result;
using engine::Status;

AndroidHelper& AndroidHelper::getInstance() {
    static AndroidHelper instance;
    return instance;
}

Result<const JavaObject*> AndroidHelper::getAndroidJavaObject() {
    if (androidJavaObj) return &androidJavaObj;
    HUBKIT_TRY_ASSIGN(auto activity, JavaObject::CurrentActivity());
    androidJavaObj = std::move(activity);
    return &androidJavaObj;
}

void AndroidHelper::ResetForTests() { getInstance().androidJavaObj.Dispose(); }

template <class T>
Result<T> AndroidHelper::OnActivity(const std::string& method, std::vector<BridgeValue> args) {
    HUBKIT_TRY_ASSIGN(auto activity, JavaObject::CurrentActivity());
    return activity.Call<T>(method, std::move(args));
}

Result<std::vector<std::string>> AndroidHelper::InstalledNames(const std::string* stopAt) {
    HUBKIT_TRY_ASSIGN(auto list, OnActivity<JavaObject>("getAllApp"));
    if (list.isNull()) return engine::Fail("\"getAllApp\" gave null", engine::ErrorKind::Protocol);
    HUBKIT_TRY_ASSIGN(auto size, list.Call<int32_t>("size"));
    std::vector<std::string> names;
    for (int32_t i = 0; i < size; ++i) {
        HUBKIT_TRY_ASSIGN(auto app, list.Call<JavaObject>("get", {BridgeValue(i)}));
        if (app.isNull()) return engine::Fail("get(" + std::to_string(i) + ") gave null", engine::ErrorKind::Protocol);
        HUBKIT_TRY_ASSIGN(auto name, app.Get<std::string>("packageName"));
        names.push_back(std::move(name));
        if (stopAt && names.back() == *stopAt) break;
    }
    return names;
}

Status AndroidHelper::openApplicationMarket(const std::string& url) {
    return OnActivity<void>("openApplicationMarket", {url, std::string(StorePackage)});
}

Status AndroidHelper::GetAllAppInstall(std::vector<std::string>& list) {
    HUBKIT_TRY_ASSIGN(auto names, InstalledNames(nullptr));
    list.insert(list.end(), names.begin(), names.end());
    return {};
}

Result<bool> AndroidHelper::IsAppInstall(const std::string& packagename) {
    HUBKIT_TRY_ASSIGN(auto names, InstalledNames(&packagename));
    return !names.empty() && names.back() == packagename;
}

Status AndroidHelper::goNetworkSetting() { return OnActivity<void>("goNetworkSetting"); }
Status AndroidHelper::goToNotificationSettings() { return OnActivity<void>("jumpToNoti"); }
Result<bool> AndroidHelper::isSysNotificationEnabled() { return OnActivity<bool>("getNoti"); }
Result<bool> AndroidHelper::isTablet() { return OnActivity<bool>("isTablet"); }
Status AndroidHelper::popAlertDialog(const std::string& message) { return OnActivity<void>("popAlertDialog", {message}); }
Status AndroidHelper::goToAppStore() { return OnActivity<void>("goToAppStore", {std::string(StorePackage)}); }
Status AndroidHelper::openUrlInAPP(const std::string& url) { return OnActivity<void>("openUrlInAPP", {url}); }
Result<int64_t> AndroidHelper::GetFreeDiskSpace() { return OnActivity<int64_t>("GetFreeDiskSpace"); }
Status AndroidHelper::checkVersion() { return OnActivity<void>("checkUpdate"); }
Result<bool> AndroidHelper::getUpdateStatus() { return OnActivity<bool>("getUpdateStatus"); }
Status AndroidHelper::QuitGame() { return OnActivity<void>("quitGame"); }

} // namespace hub
