#include "hub/platform/AndroidNotificationStatus.h"

#include <utility>

namespace hub {

using engine::JavaObject;
using engine::Result;

JavaObject AndroidNotificationStatus::utilsClass;

Result<JavaObject> AndroidNotificationStatus::MakeInstance(const JavaObject& activity) {
    return JavaObject::Construct(ClassName, {activity.Arg()});
}

Result<const JavaObject*> AndroidNotificationStatus::UtilsClass() {
    if (utilsClass) return &utilsClass;
    // The activity reference is only lent to the constructor: it goes at the end of this call.
    HUBKIT_TRY_ASSIGN(auto activity, JavaObject::CurrentActivity());
    HUBKIT_TRY_ASSIGN(auto made, MakeInstance(activity));
    utilsClass = std::move(made);
    return &utilsClass;
}

Result<bool> AndroidNotificationStatus::AreNotificationsEnabledInternal() {
    HUBKIT_TRY_ASSIGN(auto instance, UtilsClass());
    return (instance)->Call<bool>("areNotificationsEnabled");
}

Result<bool> AndroidNotificationStatus::AreNotificationsEnabledSelfDisposable() {
    // Both references are owned locals: they are released on every way out.
    HUBKIT_TRY_ASSIGN(auto activity, JavaObject::CurrentActivity());
    HUBKIT_TRY_ASSIGN(auto instance, MakeInstance(activity));
    return instance.Call<bool>("areNotificationsEnabled");
}

engine::Status AndroidNotificationStatus::JumpToNotificationSetting() {
    HUBKIT_TRY_ASSIGN(auto instance, UtilsClass());
    HUBKIT_TRY((instance)->Call<bool>("toNotificationSetting"));
    return {};
}

void AndroidNotificationStatus::ResetForTests() { utilsClass.Dispose(); }

} // namespace hub
