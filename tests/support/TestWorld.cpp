/*
 * Starts and ends a test's world by resetting state held in static members, and reads back the
 * analytics the test caused. Both ResetWorld and ClearWorld stop event delivery before anything
 * else, then reset the engine, then the stores. RecordedEvents parses the event log under the same
 * data folder that ResetWorld was given, and SentEvent::Param looks up one parameter of a parsed
 * event.
 */
#include "support/TestWorld.h"

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/platform/StoredSettings.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "hub/core/SQLite.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "services/analytics/EventDelivery.h"
#include "services/analytics/FirebaseAnalytics.h"
#include "services/remoteconfig/FirebaseRemoteConfig.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace hubtest {

void ResetWorld(const std::filesystem::path& data, const std::filesystem::path& builtIn) {
    services::EventDelivery::Stop();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::Application::Reset();
    // The paths are set after Application::Reset and before the stored settings are reread.
    engine::Application::SetPersistentDataPath(data.string());
    engine::Application::SetStreamingAssetsPath(builtIn.string());
    // The lambda asks the engine for its time on each call, so 2.5 s of unscaled game time reads
    // as kWorldStartMs + 2500.
    engine::WallClock::SetSource([] { return kWorldStartMs + static_cast<int64_t>(engine::Time::unscaledTime() * 1000.0); });
    engine::StoredSettings::Reload();
    hub::SQLite::ResetForTests();
    hub::AnalyticsManager::ResetForTests();
    services::FirebaseAnalytics::ResetForTests();
    services::FirebaseRemoteConfig::ResetForTests();
    hub::RemoteConfigValues::Reset();
    hub::AnalyticsManager::firebaseInitialized = true;
}

void ClearWorld() {
    services::EventDelivery::Stop();
    engine::Engine::Reset(engine::ClockKind::Virtual);
    engine::WallClock::Reset();
    hub::SQLite::ResetForTests();
    hub::AnalyticsManager::ResetForTests();
}

std::string SentEvent::Param(const std::string& key) const {
    for (const auto& [name, value] : params)
        if (name == key) return value;
    return "<none>";
}

std::vector<SentEvent> RecordedEvents(const std::filesystem::path& data) {
    std::vector<SentEvent> events;
    // With no file the stream fails at once, and the result is an empty list.
    std::ifstream in(data / "analytics" / "events.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        // Exceptions are off, so a line that does not parse gives a value that is no object and is
        // skipped below.
        auto json = nlohmann::ordered_json::parse(line, nullptr, false);
        if (!json.is_object() || !json.contains("name")) continue;
        SentEvent event{json["name"].get<std::string>(), {}};
        if (json.contains("params"))
            for (auto& [key, value] : json["params"].items()) event.params.emplace_back(key, value.get<std::string>());
        events.push_back(std::move(event));
    }
    return events;
}

} // namespace hubtest
