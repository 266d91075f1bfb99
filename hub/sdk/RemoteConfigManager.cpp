/*
 * Fetches settings from Firebase Remote Config and turns two of them into typed records, with
 * local defaults to fall back on. Init configures the SDK and should come before FetchDataAsync,
 * whose continuation, FetchComplete, activates what was fetched. GetCommonValue and
 * IsNewestVersion read the remote text, parse it, and use the records stored by SetDefaultValue
 * when the text is empty or malformed. In the editor the SDK is left alone and the getters return
 * fixed answers.
 */
#include "hub/sdk/RemoteConfigManager.h"

#include "engine/assets/BoundedJson.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"

#include <nlohmann/json.hpp>

namespace hub {
namespace {

using engine::ErrorKind;
using engine::Fail;

constexpr const char* kErrorRule = "============RemoteConfig Error==============";

void LogParseError(const std::string& error) {
    engine::Log::Error(kErrorRule);
    engine::Log::Error(error);
    engine::Log::Error(kErrorRule);
}

// Parses within the engine's content limits. A document that is valid JSON but not an object is
// refused too, because the callers look up keys in the result.
engine::Result<nlohmann::json> ParseText(const std::string& text) {
    auto parsed = engine::ParseBoundedJson(text, engine::ContentLimits::Get());
    if (!parsed) return Fail(parsed.message(), ErrorKind::Invalid);
    if (!parsed->is_object()) return Fail("not a JSON object: " + text, ErrorKind::Invalid);
    return parsed;
}

} // namespace

// Absent keys are accepted and keep the record's initial values, but a value of the wrong type
// fails the whole record, so no half-read list is returned. An entry {"closeBtnScale":"0.8"} is
// accepted without a colour, while {"closeBtnScale":0.8} is an error because the scale must be a
// string.
engine::Result<CommonKey> ParseCommonKey(const nlohmann::json& value) {
    if (!value.is_object()) return Fail("\"common_key\" is not a JSON object", ErrorKind::Invalid);
    CommonKey record;
    auto buttons = value.find("CloseBtns");
    if (buttons == value.end()) return record;
    if (!buttons->is_array()) return Fail("\"CloseBtns\" is not a list", ErrorKind::Invalid);
    for (const auto& item : *buttons) {
        if (!item.is_object()) return Fail("an entry of \"CloseBtns\" is not a JSON object", ErrorKind::Invalid);
        CloseBtnsStruct button;
        // Pairs each JSON name with the member it fills, so both fields go through the same
        // checks. A further string field needs only another pair.
        for (auto [name, member] : {std::pair{"closeBtnColor", &CloseBtnsStruct::closeBtnColor},
                                    std::pair{"closeBtnScale", &CloseBtnsStruct::closeBtnScale}}) {
            auto field = item.find(name);
            if (field == item.end()) continue;
            if (!field->is_string()) return Fail(std::string("\"") + name + "\" is not a string", ErrorKind::Invalid);
            button.*member = field->get<std::string>();
        }
        record.CloseBtns.push_back(std::move(button));
    }
    return record;
}

// The flag sits inside an object and has the same name as the outer key, so the defaults text
// reads {"newest_version":{"newest_version":true}} and this gets the inner object. Without the
// flag the record keeps its initial value.
engine::Result<Newest_version> ParseNewestVersion(const nlohmann::json& value) {
    if (!value.is_object()) return Fail("\"newest_version\" is not a JSON object", ErrorKind::Invalid);
    Newest_version record;
    auto flag = value.find("newest_version");
    if (flag == value.end()) return record;
    if (!flag->is_boolean()) return Fail("\"newest_version\" is not true or false", ErrorKind::Invalid);
    record.newest_version = flag->get<bool>();
    return record;
}

std::string RemoteConfigManager::TemplateUrl() {
    const std::string& url = OperatorSettings::Get().remoteConfigUrl;
    return OperatorSettings::AtContentServer(url.empty() ? "remote_config.json" : url);
}

void RemoteConfigManager::Init() {
    if (engine::Application::isEditor()) return;
    engine::Log::Info("RemoteConfigManager Init...");
    auto& sdk = services::FirebaseRemoteConfig::DefaultInstance();
    // Starts from the current settings, so whatever is not assigned here stays as it was.
    services::RemoteConfigSettings settings = sdk.settings();
    settings.templateUrl = TemplateUrl();
    settings.minimumFetchIntervalSeconds = OperatorSettings::Get().remoteConfigMinimumFetchSeconds;
    settings.stallSeconds = OperatorSettings::Get().downloadStallSeconds;
    sdk.SetSettings(std::move(settings));
    // The SDK gets an empty set of defaults; the fallback records are kept in this class.
    sdk.SetDefaultsAsync({}).ContinueWithOnMainThread([](const services::ConfigTask&) {});
}

std::optional<services::ConfigTask> RemoteConfigManager::FetchDataAsync() {
    if (engine::Application::isEditor()) return std::nullopt;
    engine::Log::Info("Fetching data...");
    services::ConfigTask task = services::FirebaseRemoteConfig::DefaultInstance().FetchAsync(0);
    // The continuation uses this manager, so the manager must still exist when the fetch ends.
    task.ContinueWithOnMainThread([this](const services::ConfigTask& done) { FetchComplete(done); });
    return task;
}

void RemoteConfigManager::FetchComplete(const services::ConfigTask& fetchTask) {
    if (!fetchTask.IsCompleted()) {
        engine::Log::Warning("Retrieval hasn't finished.");
        return;
    }
    auto& sdk = services::FirebaseRemoteConfig::DefaultInstance();
    const services::ConfigInfo& info = sdk.Info();
    // A completed task may still have failed, so the outcome is taken from the SDK's fetch status.
    // After a failure nothing is activated and the values in use stay as they are.
    if (info.lastFetchStatus != services::LastFetchStatus::Success) {
        engine::Log::Warning(std::string("FetchComplete was unsuccessful\nLastFetchStatus: ") +
                             services::LastFetchStatusName(info.lastFetchStatus));
        return;
    }
    // Fetched values do not reach GetValue until they are activated, so a getter called before
    // this finishes still sees the earlier ones.
    sdk.ActivateAsync().ContinueWithOnMainThread([](const services::ConfigTask&) {
        engine::Log::Info("Remote data loaded and ready for use. Last fetch time " +
                          services::FirebaseRemoteConfig::DefaultInstance().Info().FetchTime() + ".");
    });
}

// The two records are independent: an error in one is logged and does not stop the other from
// being stored. If the text as a whole does not parse, neither changes.
void RemoteConfigManager::SetDefaultValue(const std::string& configTxt) {
    if (engine::Application::isEditor()) return;
    auto doc = ParseText(configTxt);
    if (!doc) {
        engine::Log::Error("RemoteConfigManager SetDefaultValue: " + doc.message() + "; the defaults stay");
        return;
    }
    // A wrapper key that is absent leaves its default as it was.
    if (auto common = doc->find("common_key"); common != doc->end()) {
        if (auto record = ParseCommonKey(*common))
            defaultCommonKey = std::move(*record);
        else
            engine::Log::Error("RemoteConfigManager SetDefaultValue: " + record.message() + "; the default stays");
    }
    if (auto newest = doc->find("newest_version"); newest != doc->end()) {
        if (auto record = ParseNewestVersion(*newest))
            defaultNewestversion = *record;
        else
            engine::Log::Error("RemoteConfigManager SetDefaultValue: " + record.message() + "; the default stays");
    }
}

std::string RemoteConfigManager::GetRemoteValue(const std::string& value) {
    if (engine::Application::isEditor()) return "";
    return services::FirebaseRemoteConfig::DefaultInstance().GetValue(value).StringValue;
}

// Scans the text instead of parsing it: from the first occurrence of the key to the next colon,
// then the text between the next two quotes. In {"color":"red","size":"12"} the key "size" gives
// 12. It is meant for string values without escaped quotes. If any step finds nothing the result
// is empty, and without a key the whole value is returned.
std::string RemoteConfigManager::GetRemoteValue(const std::string& value, const std::optional<std::string>& key) {
    if (!key) return GetRemoteValue(value);
    const std::string text = GetRemoteValue(value);
    const size_t at = text.find(*key);
    if (at == std::string::npos) return "";
    const size_t colon = text.find(':', at);
    if (colon == std::string::npos) return "";
    const size_t open = text.find('"', colon);
    if (open == std::string::npos) return "";
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return "";
    return text.substr(open + 1, close - open - 1);
}

std::optional<CommonKey> RemoteConfigManager::GetCommonValue() {
    if (engine::Application::isEditor()) return std::nullopt;
    const std::string text = GetRemoteValue("common_key");
    if (!text.empty()) {
        engine::Log::Info("Remote CommonValue " + text);
        auto doc = ParseText(text);
        // A parse failure is wrapped in the record's result type, so malformed JSON and a record
        // of the wrong shape share one error path, which logs the message and falls through to the
        // default.
        auto record = doc ? ParseCommonKey(*doc) : engine::Result<CommonKey>(Fail(doc.message(), ErrorKind::Invalid));
        if (record) return std::move(*record);
        LogParseError(record.message());
    }
    return defaultCommonKey;
}

// Asks the remote value first, then the default record, and answers true when neither is there.
// The remote text {} counts as a valid record, so it gives the record's initial value and not the
// stored default.
bool RemoteConfigManager::IsNewestVersion() {
    if (engine::Application::isEditor()) return true;
    const std::string text = GetRemoteValue("newest_version");
    engine::Log::Info("Remote newest_version " + text);
    if (!text.empty()) {
        auto doc = ParseText(text);
        auto record =
            doc ? ParseNewestVersion(*doc) : engine::Result<Newest_version>(Fail(doc.message(), ErrorKind::Invalid));
        if (record) return record->newest_version;
        LogParseError(record.message());
    }
    return defaultNewestversion ? defaultNewestversion->newest_version : true;
}

} // namespace hub
