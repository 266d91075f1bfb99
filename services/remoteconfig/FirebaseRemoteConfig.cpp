#include "services/remoteconfig/FirebaseRemoteConfig.h"

#include "engine/assets/BoundedJson.h"
#include "engine/core/Contained.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/platform/AtomicFile.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace services {

// Shared by the task's copies and the routine that will complete it, so the operation still
// finishes when the caller drops its task. The continuation list fills only while `completed` is
// false.
struct ConfigTask::State {
    bool completed = false;
    bool result = false;
    std::string error;  // non-empty: faulted
    std::vector<Continuation> continuations;
};

namespace {

using Values = std::map<std::string, std::string>;

// The SDK's operations run on the engine's runner under an owner of their own, so no scene
// object's stop touches them; Engine::Reset ends them with everything else.
constexpr std::uint64_t kRoutineOwner = std::numeric_limits<std::uint64_t>::max() - 64;

// Wall-clock time, because the value is saved in the activated file and compared by a later run; a
// steady clock's readings mean nothing after a restart.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Contained per continuation, so one that throws does not keep the following ones from running.
void RunContinuation(const ConfigTask& task, const ConfigTask::Continuation& continuation) {
    engine::Contained("a remote-configuration continuation", [&] { continuation(task); });
}

// The outcome is stored before any continuation runs, since they read it through the task. The
// list is moved out first: a continuation that registers another one finds the task completed and
// goes to the next frame, so the list being walked never grows.
void Complete(const std::shared_ptr<ConfigTask::State>& state, bool result, std::string error) {
    state->completed = true;
    state->result = result;
    state->error = std::move(error);
    std::vector<ConfigTask::Continuation> continuations = std::move(state->continuations);
    state->continuations.clear();
    const ConfigTask task(state);
    for (const auto& continuation : continuations) RunContinuation(task, continuation);
}

// Parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first co_await.
engine::Routine CompleteNextFrame(std::shared_ptr<ConfigTask::State> state, bool result, std::string error) {
    co_await engine::NextFrame();
    Complete(state, result, std::move(error));
}

// The task is handed back still incomplete, which gives the caller the rest of the frame to attach
// continuations.
ConfigTask StartCompletedNextFrame(bool result, std::string error = {}) {
    auto state = std::make_shared<ConfigTask::State>();
    engine::Engine::Instance().routines().Start(kRoutineOwner, CompleteNextFrame(state, result, std::move(error)));
    return ConfigTask(state);
}

engine::Routine RunNextFrame(ConfigTask task, ConfigTask::Continuation continuation) {
    co_await engine::NextFrame();
    RunContinuation(task, continuation);
}

// What a template gives: its values, and the keys whose conditional values were passed over.
struct ParsedTemplate {
    Values values;
    std::vector<std::string> conditional;
};

// Adds the parameters of one "parameters" object (the template's own or a group's) to `out`.
engine::Status ReadParameters(const nlohmann::json& parameters, const std::string& where, ParsedTemplate& out) {
    if (!parameters.is_object())
        return engine::Fail(where + " is not an object", engine::ErrorKind::Invalid);
    for (const auto& [key, parameter] : parameters.items()) {
        if (!parameter.is_object()) continue;
        // The hosted services keep a key in one place only; two would leave it unclear which holds.
        if (out.values.count(key))
            return engine::Fail("parameter \"" + key + "\" appears twice", engine::ErrorKind::Invalid);
        // Conditions name devices, audiences and dates that this SDK does not know, so it evaluates
        // none: the parameter's default value stands for every device.
        if (parameter.contains("conditionalValues")) out.conditional.push_back(key);
        // A parameter that keeps the app's own default ("useInAppDefault") has no value here.
        if (!parameter.contains("defaultValue")) continue;
        const auto& defaultValue = parameter["defaultValue"];
        if (!defaultValue.is_object() || !defaultValue.contains("value")) continue;
        const auto& value = defaultValue["value"];
        if (!value.is_string())
            return engine::Fail("the value of parameter \"" + key + "\" is not a string", engine::ErrorKind::Invalid);
        out.values[key] = value.get<std::string>();
    }
    return {};
}

// The parameters of a template, those of its groups included, or why it is not one.
engine::Result<ParsedTemplate> ParseTemplate(const std::string& text, std::size_t maxBytes) {
    if (text.size() > maxBytes)
        return engine::Fail("the template is " + std::to_string(text.size()) + " bytes, over the limit of " +
                                std::to_string(maxBytes),
                            engine::ErrorKind::Refused);
    auto parsed = engine::ParseBoundedJson(text, engine::ContentLimits::Get());
    if (!parsed) return engine::Fail("the template is not JSON: " + parsed.message(), engine::ErrorKind::Invalid);
    const nlohmann::json& doc = *parsed;
    if (!doc.is_object()) return engine::Fail("the template is not a JSON object", engine::ErrorKind::Invalid);
    const auto parameters = doc.find("parameters");
    const auto groups = doc.find("parameterGroups");
    // A template may keep every parameter in groups and have no top-level ones at all.
    if (parameters == doc.end() && groups == doc.end())
        return engine::Fail("the template has no \"parameters\" object", engine::ErrorKind::Invalid);
    ParsedTemplate out;
    if (parameters != doc.end())
        HUBKIT_TRY(ReadParameters(*parameters, "\"parameters\"", out));
    if (groups != doc.end()) {
        if (!groups->is_object())
            return engine::Fail("\"parameterGroups\" is not an object", engine::ErrorKind::Invalid);
        for (const auto& [name, group] : groups->items()) {
            if (!group.is_object()) return engine::Fail("group \"" + name + "\" is not an object", engine::ErrorKind::Invalid);
            const auto members = group.find("parameters");
            if (members == group.end()) continue;
            if (auto read = ReadParameters(*members, "the parameters of group \"" + name + "\"", out); !read)
                return read.error();
        }
    }
    return out;
}

} // namespace

const char* LastFetchStatusName(LastFetchStatus status) {
    switch (status) {
    case LastFetchStatus::Success: return "Success";
    case LastFetchStatus::Failure: return "Failure";
    case LastFetchStatus::Pending: return "Pending";
    }
    return "Pending";
}

// Whole seconds, rounded down: 1500 ms gives "1970-01-01 00:00:01 UTC". 0 is reserved for "no
// fetch yet".
std::string ConfigInfo::FetchTime() const {
    if (fetchTimeMs == 0) return "never";
    std::time_t seconds = static_cast<std::time_t>(fetchTimeMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

bool ConfigTask::IsCompleted() const { return state_->completed; }
// The error text doubles as the fault flag. A false result alone is no fault: activation reports
// it when nothing changed.
bool ConfigTask::IsFaulted() const { return state_->completed && !state_->error.empty(); }
const std::string& ConfigTask::error() const { return state_->error; }
bool ConfigTask::result() const { return state_->result; }

// Before completion the continuation is queued, and Complete runs the queue in the order of
// registration. Afterwards nobody would drain the queue, so a routine of its own runs it next
// frame. An empty function is ignored.
void ConfigTask::ContinueWithOnMainThread(Continuation continuation) const {
    if (!continuation) return;
    if (!state_->completed) {
        state_->continuations.push_back(std::move(continuation));
        return;
    }
    engine::Engine::Instance().routines().Start(kRoutineOwner, RunNextFrame(*this, std::move(continuation)));
}

FirebaseRemoteConfig& FirebaseRemoteConfig::DefaultInstance() {
    static FirebaseRemoteConfig instance;
    return instance;
}

void FirebaseRemoteConfig::ResetForTests() {
    FirebaseRemoteConfig& self = DefaultInstance();
    self.settings_ = {};
    self.info_ = {};
    self.defaults_.clear();
    self.activated_.clear();
    self.fetched_.reset();
    self.fetchedTimeMs_ = 0;
    self.loadedFolder_.clear();
    self.loaded_ = false;
    self.conditionsNoted_ = false;
}

void FirebaseRemoteConfig::SetSettings(RemoteConfigSettings settings) { settings_ = std::move(settings); }

std::string FirebaseRemoteConfig::ActivatedFilePath() {
    return engine::Application::persistentDataPath() + "/remoteconfig/activated.json";
}

void FirebaseRemoteConfig::LoadActivated() {
    const std::string& folder = engine::Application::persistentDataPath();
    // Keyed on the folder, so a changed data folder drops the old values and reads its own file.
    // The flag is set before reading, so a missing or unusable file is tried, and warned about,
    // once instead of at every GetValue.
    if (loaded_ && folder == loadedFolder_) return;
    loaded_ = true;
    loadedFolder_ = folder;
    activated_.clear();
    const std::string path = ActivatedFilePath();
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = engine::ParseBoundedJson(text.str(), engine::ContentLimits::Get());
    Values values;
    // The order matters: `parsed` is dereferenced only after it tested true, and "values" is
    // indexed only once it is known to exist.
    bool usable = parsed && parsed->is_object() && (*parsed).contains("values") && (*parsed)["values"].is_object();
    if (usable)
        for (const auto& [key, value] : (*parsed)["values"].items()) {
            if (!value.is_string()) {
                usable = false;
                break;
            }
            values[key] = value.get<std::string>();
        }
    if (!usable) {
        engine::Log::Warning("Remote config: " + path + " is not a file of activated values; it is ignored");
        return;
    }
    activated_ = std::move(values);
    // Restoring the time lets FetchAsync count freshness across restarts. Without it the time
    // stays as it was, 0 on a first load, and the next fetch goes to the server.
    if (auto time = (*parsed).find("fetchTimeMs"); time != parsed->end() && time->is_number_integer()) {
        info_.fetchTimeMs = time->get<std::int64_t>();
        fetchedTimeMs_ = info_.fetchTimeMs;
    }
}

// Replaces the earlier defaults as a whole, without merging. GetValue sees the new ones at once,
// before the task completes.
ConfigTask FirebaseRemoteConfig::SetDefaultsAsync(std::map<std::string, std::string> defaults) {
    defaults_ = std::move(defaults);
    return StartCompletedNextFrame(true);
}

// Presence decides, not content: an activated empty string still hides a default. A key in neither
// map gives an empty StaticValue.
ConfigValue FirebaseRemoteConfig::GetValue(const std::string& key) {
    LoadActivated();
    if (auto it = activated_.find(key); it != activated_.end()) return {it->second, ValueSource::RemoteValue};
    if (auto it = defaults_.find(key); it != defaults_.end()) return {it->second, ValueSource::DefaultValue};
    return {};
}

namespace {

engine::Routine Fetch(std::shared_ptr<ConfigTask::State> state, RemoteConfigSettings settings,
                      std::function<void(engine::Result<ParsedTemplate>)> done) {
    if (settings.templateUrl.empty()) {
        co_await engine::NextFrame();
        done(engine::Fail("no template URL is set", engine::ErrorKind::NotFound));
        Complete(state, false, "no template URL is set");
        co_return;
    }
    auto request = engine::WebRequest::Get(settings.templateUrl);
    request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerBuffer>());
    request->SetStallTimeout(settings.stallSeconds);
    co_await request->SendWebRequest();
    // Always at least a frame later than the call, even for a local file.
    co_await engine::NextFrame();
    engine::Result<ParsedTemplate> outcome = engine::Fail("GET " + settings.templateUrl + " gave no body", engine::ErrorKind::Protocol);
    if (request->result() != engine::WebRequest::Result::Success) {
        outcome = engine::Fail("GET " + settings.templateUrl + " failed: " + request->error(),
                               engine::ErrorKind::Network);
    } else if (auto* body = request->GetDownloadHandler<engine::DownloadHandlerBuffer>()) {
        outcome = ParseTemplate(body->text(), settings.maxTemplateBytes);
    }
    const std::string error = outcome ? std::string() : outcome.message();
    done(std::move(outcome));
    Complete(state, error.empty(), error);
}

} // namespace

ConfigTask FirebaseRemoteConfig::FetchAsync(double cacheExpirationSeconds) {
    LoadActivated();
    const double freshFor = std::max(cacheExpirationSeconds, settings_.minimumFetchIntervalSeconds);
    if (freshFor > 0 && fetchedTimeMs_ != 0 && NowMs() - fetchedTimeMs_ < static_cast<std::int64_t>(freshFor * 1000)) {
        // Young enough: answered from the last fetch, without a request.
        info_.lastFetchStatus = LastFetchStatus::Success;
        info_.lastFetchFailure.clear();
        return StartCompletedNextFrame(true);
    }
    auto state = std::make_shared<ConfigTask::State>();
    auto done = [this](engine::Result<ParsedTemplate> outcome) {
        if (!outcome) {
            info_.lastFetchStatus = LastFetchStatus::Failure;
            info_.lastFetchFailure = outcome.message();
            return;
        }
        if (!outcome->conditional.empty() && !conditionsNoted_) {
            conditionsNoted_ = true;
            std::string keys;
            for (const std::string& key : outcome->conditional) keys += (keys.empty() ? "" : ", ") + key;
            engine::Log::Info("Remote config: conditions are not evaluated; these parameters take their default value: " +
                              keys);
        }
        fetched_ = std::make_unique<Values>(std::move(outcome->values));
        fetchedTimeMs_ = NowMs();
        info_.lastFetchStatus = LastFetchStatus::Success;
        info_.lastFetchFailure.clear();
        info_.fetchTimeMs = fetchedTimeMs_;
    };
    engine::Engine::Instance().routines().Start(kRoutineOwner, Fetch(state, settings_, std::move(done)));
    return ConfigTask(state);
}

ConfigTask FirebaseRemoteConfig::ActivateAsync() {
    LoadActivated();
    // Also the outcome when a fetch was answered as fresh and its values were activated before:
    // nothing is staged, so nothing changed.
    if (!fetched_) return StartCompletedNextFrame(false);
    Values values = std::move(*fetched_);
    fetched_.reset();
    // Compared before the move overwrites the old map. The new map replaces it whole, so a
    // parameter gone from the template falls back to its default. Equal values report false, yet
    // the file is still rewritten with the newer fetch time.
    const bool changed = values != activated_;
    activated_ = std::move(values);
    nlohmann::json doc = {{"fetchTimeMs", fetchedTimeMs_}, {"values", activated_}};
    const std::string path = ActivatedFilePath();
    const std::string folder = path.substr(0, path.rfind('/'));
    if (auto written = engine::WriteFileAtomically(folder, path, doc.dump(1, '\t') + "\n"); !written)
        // The values are active for this run either way; the next start fetches again.
        engine::Log::Warning("Remote config: the activated values could not be kept: " + written.message());
    return StartCompletedNextFrame(changed);
}

} // namespace services
