/*
 * Sends the app's events to the analytics SDK, the log and the debug tips, and brings up the
 * services behind them. Start leads to StartFirebase, which first starts the delivery to the
 * collector and then the dependency check; the check's continuation sets firebaseInitialized, the
 * flag that SendEvent and SetUserProperty read before they call the SDK. An event that passes is
 * turned into one text, shared by the log line and ShowTip. All state is static, so it outlives
 * the component.
 */
#include "hub/sdk/AnalyticsManager.h"

#include "engine/core/Engine.h"
#include "hub/core/Loom.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/EventTipManager.h"
#include "services/analytics/EventDelivery.h"

#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/base/AppConst.h"
#include "services/analytics/FirebaseAnalytics.h"

#include <vector>

namespace hub {

HUBKIT_REGISTER_COMPONENT(AnalyticsManager, "AnalyticsManager");

std::atomic<bool> AnalyticsManager::firebaseInitialized{false};
std::function<void(const std::string& tip)> AnalyticsManager::tipSink;

namespace {

// Both the log line and the tip show this text, so it is built once.
std::string EventText(const std::string& eventName, const EventParams& param) {
    // One parameter "level" with the value "3" on the event "start" gives "Event:start (level:3)";
    // without parameters only "Event:start" remains.
    std::string text = "Event:" + eventName;
    for (const auto& [name, value] : param) text += " (" + name + ":" + value + ")";
    return text;
}

void LogToSdk(const std::string& eventName, const EventParams& param) {
    using services::FirebaseAnalytics;
    if (param.empty()) {
        FirebaseAnalytics::LogEvent(eventName);
    } else if (param.size() == 1) {
        FirebaseAnalytics::LogEvent(eventName, param[0].first, param[0].second);
    } else {
        // Two or more parameters get here; they keep the caller's order.
        std::vector<services::Parameter> parameters;
        parameters.reserve(param.size());
        for (const auto& [name, value] : param) parameters.emplace_back(name, value);
        FirebaseAnalytics::LogEvent(eventName, parameters);
    }
}

} // namespace

bool AnalyticsManager::ShowsTip(bool debugMode, int32_t eventLevel, bool isSDK) {
    // An ads-layer event shows at level 2 but not at level 1; any level other than 1 and 2 shows
    // nothing, even in debug mode.
    return debugMode && (eventLevel == 2 || (eventLevel == 1 && !isSDK));
}

void AnalyticsManager::SendEvent(const std::string& eventName, const EventParams& param, bool isSDK) {
    bool editor = engine::Application::isEditor();
    // A plain flag read: an event racing with the check's continuation may be dropped.
    if (!editor && !firebaseInitialized.load()) return;

    if (!editor) LogToSdk(eventName, param);
    std::string text = EventText(eventName, param);
    engine::Log::Info("send to firebase,event = " + text);

    if (ShowsTip(AppConst::DebugMode(), AppConst::eventLevel(), isSDK)) ShowTip(text);
}

void AnalyticsManager::ShowTip(const std::string& tip) {
    // Tips are scene objects: a line logged on a worker (the dependency check, a download
    // thread) is shown from the main loop.
    if (!engine::Engine::IsMainThread()) {
        // The lambda holds its own copy of the tip, as the caller's string may be gone when the
        // main loop runs it. The queued call then passes the thread test and goes on below.
        Loom::QueueOnMainThread([tip] { ShowTip(tip); });
        return;
    }
    // Showing a tip may log (a missing template); that line must not ask for a tip of its own.
    static bool showing = false;
    // The plain static flag needs no lock, because only the main thread gets past the test above.
    if (showing) return;
    showing = true;
    // The sink takes precedence over the overlay; with neither of them the tip is dropped.
    if (tipSink) {
        tipSink(tip);
    } else if (EventTipManager* overlay = EventTipManager::Instance()) {
        overlay->CreateTip(tip);
    }
    showing = false;
}

void AnalyticsManager::SendEvent(const std::string& eventName, bool isSDK) { SendEvent(eventName, EventParams{}, isSDK); }

void AnalyticsManager::SetUserProperty(const std::string& name, const std::string& property) {
    if (!engine::Application::isEditor() && firebaseInitialized.load())
        services::FirebaseAnalytics::SetUserProperty(name, property);
    engine::Log::Info("Event: SetUserProperty: (" + name + ":" + property + ")");
}

void AnalyticsManager::Start() { StartFirebase(); }

void AnalyticsManager::StartFirebase() {
    engine::Log::Info("AnalyticsManager Start");
    if (engine::Application::isEditor()) return;
    // Started before the dependency check and independent of its result, so a failed check does
    // not keep the delivery from running.
    StartDelivery();

    // Runs on the check's worker thread: it touches only the log, the SDK and atomic flags.
    services::FirebaseApp::CheckAndFixDependenciesAsync([](services::DependencyStatus status) {
        if (status != services::DependencyStatus::Available) {
            engine::Log::Error(std::string("Could not resolve all Firebase dependencies: ") +
                               services::DependencyStatusName(status));
            // The flag stays false on this path, so outside the editor later events are still
            // dropped.
            return;
        }
        engine::Log::Info("Firebase Init Success");
        services::FirebaseAnalytics::SetAnalyticsCollectionEnabled(true);
        // Set only after collection is enabled: a sender on another thread that reads true here
        // can rely on the SDK having been told to collect.
        firebaseInitialized.store(true);
        services::Crashlytics::SetReportUncaughtExceptionsAsFatal(true);
    });
}

std::string AnalyticsManager::DeliveryEndpoint() {
    return OperatorSettings::AtContentServer(OperatorSettings::Get().analyticsEndpoint);
}

void AnalyticsManager::StartDelivery() {
    services::DeliverySettings delivery;
    delivery.endpoint = DeliveryEndpoint();
    if (delivery.endpoint.empty()) {
        // The endpoint can be empty for two reasons. No setting at all is a normal choice and
        // stays quiet; a setting that yields no URL is a configuration error and is logged.
        if (!OperatorSettings::Get().analyticsEndpoint.empty())
            engine::Log::Error("AnalyticsManager: \"analyticsEndpoint\" is a path but no content server is set; "
                               "events are kept in the local file only");
        return;
    }
    delivery.maxQueuedEvents = static_cast<size_t>(OperatorSettings::Get().analyticsQueueLimit);
    // The operator's stall limit for ads downloads also serves as the request timeout here.
    delivery.requestTimeoutSeconds = OperatorSettings::Get().downloadStallSeconds;
    const std::string folder = engine::Application::persistentDataPath() + "/analytics";
    // A failed start is only logged, and start-up goes on to the dependency check.
    if (auto started = services::EventDelivery::Start(folder, std::move(delivery)); !started)
        engine::Log::Error("AnalyticsManager: events are kept in the local file only: " + started.message());
}

// Statics keep their values from one test to the next, so they have to be put back by hand.
void AnalyticsManager::ResetForTests() {
    firebaseInitialized.store(false);
    tipSink = nullptr;
}

} // namespace hub
