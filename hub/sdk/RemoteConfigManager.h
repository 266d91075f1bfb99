#pragma once

#include "engine/base/Result.h"
#include "services/remoteconfig/FirebaseRemoteConfig.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace hub {

// The values an operator changes without a release, read from the remote-configuration SDK.
// The ads manager owns the one instance (SDKManager::remoteConfig) and starts it; every
// operation runs on the main loop.
struct CloseBtnsStruct {
    std::string closeBtnColor;
    std::string closeBtnScale;
};

struct CommonKey {
    std::vector<CloseBtnsStruct> CloseBtns;
};

struct Newest_version {
    bool newest_version = true;
};

// Wrappers of the defaults document: {"common_key": {...}, "newest_version": {...}}.
struct CommonKeyStruct {
    std::optional<CommonKey> common_key;
};

struct NewestversionStruct {
    std::optional<Newest_version> newest_version;
};

class RemoteConfigManager {
public:
    // Fallbacks for a remote value that is missing or does not parse.
    std::optional<CommonKey> defaultCommonKey;
    std::optional<Newest_version> defaultNewestversion;

    // Points the SDK at the operator's template (the "remoteConfigUrl" setting, or the first
    // content server's "remote_config.json") and sets its (empty) defaults.
    void Init();
    // Starts the run's fetch; nothing in the development editor.
    std::optional<services::ConfigTask> FetchDataAsync();
    void FetchComplete(const services::ConfigTask& fetchTask);
    // Reads the defaults document. Text that is not a JSON object (or a wrapper whose value is
    // not a record) is logged and the earlier defaults stay.
    void SetDefaultValue(const std::string& configTxt);

    // The current text of a key; "" when there is none (always in the development editor).
    std::string GetRemoteValue(const std::string& value);
    // One quoted string out of the value of `value`: the text between the first double quote
    // after the first ":" after `key`, and the next double quote; "" when any is missing.
    std::string GetRemoteValue(const std::string& value, const std::optional<std::string>& key);

    std::optional<CommonKey> GetCommonValue();
    bool IsNewestVersion();

    // The template URL the SDK is pointed at by Init.
    static std::string TemplateUrl();
};

// Record readers shared by the remote values and the defaults document; they never throw.
engine::Result<CommonKey> ParseCommonKey(const nlohmann::json& value);
engine::Result<Newest_version> ParseNewestVersion(const nlohmann::json& value);

} // namespace hub
