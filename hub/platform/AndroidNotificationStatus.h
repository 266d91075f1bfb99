#pragma once

#include "engine/base/Result.h"
#include "engine/platform/AndroidBridge.h"

namespace hub {

// The plug-in's notification-status class. One instance is made on first use, with the current
// activity as its only constructor argument, and kept; errors of the platform side come back as
// errors.
class AndroidNotificationStatus {
public:
    static constexpr const char* ClassName = "maple.harbor.play.NotificationStatusChecker";

    // The kept instance, made on first use.
    static engine::Result<const engine::JavaObject*> UtilsClass();
    // "areNotificationsEnabled" on the kept instance.
    static engine::Result<bool> AreNotificationsEnabledInternal();
    // Asks a fresh instance, then releases it and the activity reference it was made with,
    // whether or not the call failed.
    static engine::Result<bool> AreNotificationsEnabledSelfDisposable();
    // "toNotificationSetting" on the kept instance; its bool is ignored.
    static engine::Status JumpToNotificationSetting();

    // Drops the kept instance (tests).
    static void ResetForTests();

private:
    static engine::Result<engine::JavaObject> MakeInstance(const engine::JavaObject& activity);
    static engine::JavaObject utilsClass;
};

} // namespace hub
