#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace services {

// Our stand-in for the hosted remote-configuration SDK. It speaks to a plain HTTP server: a fetch
// GETs a template document in the form the hosted services export,
//
//   {"parameters": {
//      "main_app_urls":  {"defaultValue": {"value": "{\"urls\":[...],\"test_urls\":[...]}"}},
//      "newest_version": {"defaultValue": {"value": "{\"newest_version\":true}"}}},
//    "version": {"versionNumber": "3"}}
//
// where each parameter's value is a string (structured values are JSON text inside it). Parameters
// may also sit in "parameterGroups": {"<group>": {"parameters": {...}}}. Conditions are not
// evaluated: a parameter with "conditionalValues" takes its "defaultValue". Values
// are layered as the SDK does: activated values over the defaults the app set. A successful
// fetch only stages the template; ActivateAsync makes it the current values and keeps them in
// "<persistent data folder>/remoteconfig/activated.json" (replaced atomically), so the next start
// reads them before its own fetch. Every task completes, and every continuation runs, on the
// main loop in a later frame, never inside the call that started it. Main thread only.

enum class LastFetchStatus { Success, Failure, Pending };
// "Success", "Failure", "Pending".
const char* LastFetchStatusName(LastFetchStatus status);

struct ConfigInfo {
    LastFetchStatus lastFetchStatus = LastFetchStatus::Pending;
    // Unix time in milliseconds of the last successful fetch; 0 when there was none.
    std::int64_t fetchTimeMs = 0;
    // Why the last fetch failed; empty after a success.
    std::string lastFetchFailure;
    // The fetch time as "2026-12-24 09:30:00 UTC", or "never".
    std::string FetchTime() const;
};

enum class ValueSource { StaticValue, DefaultValue, RemoteValue };

struct ConfigValue {
    std::string StringValue;
    ValueSource Source = ValueSource::StaticValue;
};

// A started operation of the SDK. Copies share one state.
class ConfigTask {
public:
    using Continuation = std::function<void(const ConfigTask&)>;

    bool IsCompleted() const;
    // Completed with an error (a failed fetch); `error()` says why.
    bool IsFaulted() const;
    const std::string& error() const;
    // For ActivateAsync: whether the call changed the current values.
    bool result() const;
    // Runs `continuation` on the main loop once the task has completed (in a later frame when it
    // already has). A continuation that throws is logged.
    void ContinueWithOnMainThread(Continuation continuation) const;

    struct State;
    explicit ConfigTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

struct RemoteConfigSettings {
    // Where FetchAsync reads the template. Empty: every fetch fails with "no template URL".
    std::string templateUrl;
    // A fetch within this many seconds of the last successful one is answered from what was
    // fetched then, whatever cache expiration the caller asked for (0: the caller decides).
    double minimumFetchIntervalSeconds = 0;
    // A transfer that receives nothing for this long fails.
    double stallSeconds = 30;
    // The longest template accepted, in bytes.
    std::size_t maxTemplateBytes = 1u << 20;
};

class FirebaseRemoteConfig {
public:
    static FirebaseRemoteConfig& DefaultInstance();

    void SetSettings(RemoteConfigSettings settings);
    const RemoteConfigSettings& settings() const { return settings_; }

    ConfigTask SetDefaultsAsync(std::map<std::string, std::string> defaults);
    // Fetches the template unless the last successful fetch is younger than
    // max(cacheExpirationSeconds, minimumFetchIntervalSeconds).
    ConfigTask FetchAsync(double cacheExpirationSeconds);
    ConfigTask ActivateAsync();
    // What the SDK holds now; it never waits for a fetch.
    ConfigValue GetValue(const std::string& key);
    const ConfigInfo& Info() const { return info_; }

    // "<persistent data folder>/remoteconfig/activated.json".
    static std::string ActivatedFilePath();

    // Forgets every value, setting and status (not the file). For tests.
    static void ResetForTests();

private:
    FirebaseRemoteConfig() = default;
    // Reads the values activated by an earlier run once per data folder.
    void LoadActivated();

    RemoteConfigSettings settings_;
    ConfigInfo info_;
    std::map<std::string, std::string> defaults_;
    std::map<std::string, std::string> activated_;
    // The last fetched template, waiting for ActivateAsync.
    std::unique_ptr<std::map<std::string, std::string>> fetched_;
    std::int64_t fetchedTimeMs_ = 0;
    std::string loadedFolder_;
    bool loaded_ = false;
    // Whether this run has said that conditional values are passed over (it says so once).
    bool conditionsNoted_ = false;
};

} // namespace services
