#pragma once

#include "engine/core/Component.h"
#include "hub/sdk/EventParams.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace hub {

// The app's one analytics sender. Every event goes through SendEvent: it reaches the analytics
// SDK, writes one log line and, in debug mode, may show an on-screen tip.
//
// Events are dropped without a trace until the SDK's dependency check has succeeded (they are
// lost, not queued); in the development editor they are never dropped but never reach the SDK
// either, only the log. Senders run on the main thread; the dependency check's continuation
// runs on a worker thread and only logs and sets the flags below.
//
// The component (registered as "AnalyticsManager") is how the start-up scene brings analytics
// up: its Start runs StartFirebase. Everything else is static and needs no instance.
class AnalyticsManager : public engine::Component {
public:
    void Start() override;

    // True once the dependency check has succeeded; set once, from the check's worker thread.
    static std::atomic<bool> firebaseInitialized;

    // Where debug tips go instead of the tip overlay (EventTipManager), when set (tests and
    // tools install one). Called on the main thread.
    static std::function<void(const std::string& tip)> tipSink;

    // Sends `eventName` with its parameters in order: none uses the SDK's name-only call, one
    // the single-parameter call, two or more the parameter-array call. `isSDK` marks events
    // made by the ads layer's enricher; it only decides whether a tip is shown.
    static void SendEvent(const std::string& eventName, const EventParams& param, bool isSDK = false);
    static void SendEvent(const std::string& eventName, bool isSDK = false);

    // Sets an SDK user property once initialised (never in the editor); logs the call always.
    static void SetUserProperty(const std::string& name, const std::string& property);

    // The start-up: logs, and outside the editor starts the dependency check whose continuation
    // turns analytics on. Called once, when the start-up scene brings the analytics up.
    static void StartFirebase();

    // With an "analyticsEndpoint" set, starts sending the recorded events (and those an earlier
    // run left queued) to the collector; StartFirebase does it.
    static void StartDelivery();
    // The collector's URL: the setting as it is, or, for a bare path, that path at the first
    // content server; empty when there is none.
    static std::string DeliveryEndpoint();

    // Hands a tip to the sink or the overlay, on the main thread (from another thread it is
    // queued there); a tip asked for while one is being shown is dropped, so a tip that logs
    // does not recurse. The error forwarding of debug builds shows logged errors through it.
    static void ShowTip(const std::string& tip);

    // The tip rule: debug mode on, and either every event (level 2) or only the app's own
    // events (level 1, not isSDK).
    static bool ShowsTip(bool debugMode, int32_t eventLevel, bool isSDK);

    // Back to "not initialised" and no tip sink. For tests.
    static void ResetForTests();
};

} // namespace hub
