/*
 * Asks a Java object built from the current activity whether notifications are enabled, and has it
 * open their settings. AreNotificationsEnabledInternal and JumpToNotificationSetting share one
 * instance kept in utilsClass, while AreNotificationsEnabledSelfDisposable builds its own for a
 * single call and leaves the shared one alone.
 */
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
    auto activity = JavaObject::CurrentActivity();
    if (!activity) return activity.error();
    auto made = MakeInstance(*activity);
    if (!made) return made.error();
    // Stored only once both steps have succeeded, so after a failure utilsClass is still empty and
    // the next call starts over.
    utilsClass = std::move(*made);
    return &utilsClass;
}

Result<bool> AndroidNotificationStatus::AreNotificationsEnabledInternal() {
    auto instance = UtilsClass();
    if (!instance) return instance.error();
    return (*instance)->Call<bool>("areNotificationsEnabled");
}

Result<bool> AndroidNotificationStatus::AreNotificationsEnabledSelfDisposable() {
    // Both references are owned locals: they are released on every way out.
    auto activity = JavaObject::CurrentActivity();
    if (!activity) return activity.error();
    auto instance = MakeInstance(*activity);
    if (!instance) return instance.error();
    return instance->Call<bool>("areNotificationsEnabled");
}

engine::Status AndroidNotificationStatus::JumpToNotificationSetting() {
    auto instance = UtilsClass();
    if (!instance) return instance.error();
    auto opened = (*instance)->Call<bool>("toNotificationSetting");
    // The status tells only whether the call went through: the bool it brought back is dropped, so
    // a false still returns success.
    if (!opened) return opened.error();
    return {};
}

void AndroidNotificationStatus::ResetForTests() { utilsClass.Dispose(); }

} // namespace hub
