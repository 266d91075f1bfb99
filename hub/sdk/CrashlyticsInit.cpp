/*
 * Starts crash reporting in two steps: Start begins an asynchronous dependency check, and its
 * continuation sets up the Firebase app and Crashlytics only when the check reports Available. Any
 * other status is logged and leaves crash reporting unconfigured.
 */
#include "hub/sdk/CrashlyticsInit.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "services/analytics/FirebaseAnalytics.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(CrashlyticsInit, "CrashlyticsInit");

void CrashlyticsInit::Start() {
    if (engine::Application::isEditor()) return;
    // The continuation captures nothing from the component, so it does not matter whether the
    // component still exists when the check ends.
    services::FirebaseApp::CheckAndFixDependenciesAsync([](services::DependencyStatus status) {
        if (status != services::DependencyStatus::Available) {
            engine::Log::Error(std::string("Could not resolve all Firebase dependencies: ") +
                               services::DependencyStatusName(status));
            return;
        }
        (void)services::FirebaseApp::DefaultInstance();
        services::Crashlytics::SetReportUncaughtExceptionsAsFatal(true);
        engine::Log::Info("Crashlytics init Success");
    });
}

} // namespace hub
