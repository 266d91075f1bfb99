/*
 * Turns the operator's JSON settings into one process-wide OperatorSettings object and passes some
 * of them on to the engine and the plugin settings. Load checks each setting separately: a bad one
 * is logged and leaves the stored value alone, except the code-signing keys, where a bad value is
 * stored as text that matches no key. Settings that are absent are skipped, so a second Load
 * layers over the first until Reset is called. The certificate bundle, content limits and plugin
 * settings also have state outside the object, which is why Load and Reset both reach beyond it.
 * AtContentServer later resolves relative settings against the loaded server list.
 */
#include "hub/core/OperatorSettings.h"

#include "engine/assets/ContentLimits.h"
#include "engine/base/Log.h"
#include "engine/web/CurlHandle.h"
#include "services/plugin/DesktopPluginSettings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <type_traits>
#include <utility>

namespace hub {

// Built on first use and never replaced: Reset assigns into the same object, so a reference taken
// earlier stays valid and sees the new values.
OperatorSettings& OperatorSettings::Get() {
    static OperatorSettings settings;
    return settings;
}

// Assigning a fresh object restores the members alone. The three calls after it are needed because
// those values are held elsewhere and would otherwise carry over into the next Load.
void OperatorSettings::Reset() {
    Get() = OperatorSettings{};
    engine::curl::SetCaBundle("");
    engine::ContentLimits::Reset();
    services::DesktopPluginSettings::Reset();
}

namespace {

// The engine's limits on downloaded content, from the "contentLimits" object of the settings:
// each member a positive whole number; a member that is not keeps its default, with one line.
void LoadContentLimits(const nlohmann::json& settings) {
    auto it = settings.find("contentLimits");
    if (it == settings.end()) return;
    if (!it->is_object()) {
        engine::Log::Error("app settings: \"contentLimits\" must be a JSON object; the defaults stay");
        return;
    }
    // Works on a copy of the limits in force, so members that are absent or refused keep their
    // present value. The single Set at the end puts all the accepted ones in place together.
    engine::ContentLimits limits = engine::ContentLimits::Get();
    // Generic over the member's type, so the upper bound follows from the field itself and limits
    // of different integer widths share one check.
    auto whole = [&](const char* name, auto& member) {
        auto value = it->find(name);
        if (value == it->end()) return;
        using T = std::remove_reference_t<decltype(member)>;
        const double max = static_cast<double>(std::numeric_limits<T>::max());
        // The test looks at the value and not at how it is written: 4096.0 counts as whole just as
        // 4096 does, while 4096.5 fails the floor comparison and 0 fails the lower bound. The type
        // test comes first because get<double> throws on text.
        if (value->is_number() && value->get<double>() >= 1 && value->get<double>() <= max &&
            value->get<double>() == std::floor(value->get<double>()))
            member = static_cast<T>(value->get<double>());
        else
            engine::Log::Error(std::string("app settings: \"contentLimits\".\"") + name +
                               "\" must be a positive whole number; its default stays");
    };
    whole("maxImageWidth", limits.maxImageWidth);
    whole("maxImageHeight", limits.maxImageHeight);
    whole("maxImagePixels", limits.maxImagePixels);
    whole("maxAudioChannels", limits.maxAudioChannels);
    whole("maxAudioRate", limits.maxAudioRate);
    whole("maxAudioSeconds", limits.maxAudioSeconds);
    whole("maxVideoWidth", limits.maxVideoWidth);
    whole("maxVideoHeight", limits.maxVideoHeight);
    whole("maxVideoPixels", limits.maxVideoPixels);
    whole("maxVideoSeconds", limits.maxVideoSeconds);
    whole("maxBundleBytes", limits.maxBundleBytes);
    whole("maxDescriptionBytes", limits.maxDescriptionBytes);
    whole("maxDescriptionDepth", limits.maxDescriptionDepth);
    whole("maxSceneObjects", limits.maxSceneObjects);
    engine::ContentLimits::Set(limits);
}

// The code module's names and key. A name is a plain file name: it is joined to the data folder.
void LoadCodeModuleSettings(const nlohmann::json& settings, OperatorSettings& s) {
    // Refusing both kinds of slash, "." and ".." keeps the joined path directly inside its folder.
    // Only the entire name is compared with "..", so "a..b" is accepted. An embedded null is
    // refused because C file calls would cut the name short there.
    auto fileName = [](const nlohmann::json& value) {
        if (!value.is_string()) return false;
        const auto& text = value.get_ref<const std::string&>();
        return !text.empty() && text != "." && text != ".." && text.find('/') == std::string::npos &&
               text.find('\\') == std::string::npos && text.find('\0') == std::string::npos;
    };
    if (auto it = settings.find("codeModule"); it != settings.end()) {
        if (fileName(*it))
            s.codeModule = it->get<std::string>();
        else
            engine::Log::Error("app settings: \"codeModule\" must be a file name (without \".bytes\")");
    }
    // All or nothing: names are gathered aside, and one bad entry leaves the previous list whole.
    // An empty array is valid and clears the list.
    if (auto it = settings.find("codeMetadata"); it != settings.end()) {
        bool valid = it->is_array();
        std::vector<std::string> names;
        if (valid)
            for (const auto& name : *it) {
                if (!fileName(name)) {
                    valid = false;
                    break;
                }
                names.push_back(name.get<std::string>());
            }
        if (valid)
            s.codeMetadata = std::move(names);
        else
            engine::Log::Error("app settings: \"codeMetadata\" must be a list of file names (without \".bytes\")");
    }
    if (auto it = settings.find("codeModulePublicKey"); it != settings.end()) {
        // A key of the wrong type is kept as its JSON text, which is no key: the loader then
        // refuses the module instead of loading it unverified.
        if (it->is_string())
            s.codeModulePublicKey = it->get<std::string>();
        else {
            engine::Log::Error("app settings: \"codeModulePublicKey\" must be text (a base64 Ed25519 public key)");
            // The dumped text is never empty, which matters because an empty key means unverified
            // loading: a JSON null, for example, is stored as the four letters "null".
            s.codeModulePublicKey = it->dump();
        }
    }
    if (auto it = settings.find("codeModulePublicKeys"); it != settings.end()) {
        std::vector<std::string> keys;
        bool valid = it->is_array();
        if (valid)
            for (const auto& key : *it) {
                if (!key.is_string()) {
                    valid = false;
                    break;
                }
                keys.push_back(key.get<std::string>());
            }
        // A list that does not read is kept as its JSON text, which is no key: nothing is then
        // accepted, rather than everything unverified.
        if (!valid) {
            engine::Log::Error("app settings: \"codeModulePublicKeys\" must be a list of base64 Ed25519 public keys");
            // Replaces whatever was gathered before the bad entry too. A list of one good key and
            // the number 5 ends as a single string holding the whole array's text, so the good key
            // is not trusted either.
            keys = {it->dump()};
        }
        s.codeModulePublicKeys = std::move(keys);
    }
    // Fractions of a day are accepted. The range is 0 to 36500 inclusive, so 40000 is logged and
    // the stored value stays.
    if (auto it = settings.find("metadataExpiryGraceDays"); it != settings.end()) {
        if (it->is_number() && it->get<double>() >= 0 && it->get<double>() <= 36500)
            s.metadataExpiryGraceDays = it->get<double>();
        else
            engine::Log::Error("app settings: \"metadataExpiryGraceDays\" must be a number of days, 0 or more");
    }
}

// The operator's certificate authorities: a PEM file, relative to the app folder. A file that
// cannot be read is still set, so https requests fail with the reason instead of trusting less
// than the operator asked for; the line here says so at start.
void LoadCaBundle(const nlohmann::json& settings, const std::string& appFolder, OperatorSettings& s) {
    // When the setting is absent or of the wrong type, the function returns before SetCaBundle, so
    // the engine keeps the bundle it already has.
    auto it = settings.find("caBundle");
    if (it == settings.end()) return;
    if (!it->is_string()) {
        engine::Log::Error("app settings: \"caBundle\" must be the path of a PEM file");
        return;
    }
    std::filesystem::path path = it->get<std::string>();
    if (path.empty()) {
        s.caBundle.clear();
    } else {
        // With the app folder "/opt/hub", "certs/ca.pem" becomes "/opt/hub/certs/ca.pem". An
        // absolute path is left alone, and with no app folder a relative one stays relative to the
        // current folder.
        if (path.is_relative() && !appFolder.empty()) path = std::filesystem::path(appFolder) / path;
        s.caBundle = path.lexically_normal().string();
        // The error_code form reports a failed lookup as false instead of throwing, so a missing
        // or unreachable file ends in the log line and start-up goes on.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec))
            engine::Log::Error("app settings: \"caBundle\" " + s.caBundle +
                               " is not a readable file; https requests will fail until it is");
    }
    // Reached for an empty path as well, so clearing the setting also reaches the engine.
    engine::curl::SetCaBundle(s.caBundle);
}

} // namespace

std::string OperatorSettings::AtContentServer(const std::string& urlOrPath) {
    // A URL, or an absolute path (a local file, as a request reads one), is taken as it is.
    if (urlOrPath.empty() || urlOrPath.front() == '/' || urlOrPath.find("://") != std::string::npos) return urlOrPath;
    const auto& servers = Get().contentServers;
    if (servers.empty()) return "";
    // Plain joining with no separator: it relies on the "/" that Load adds through
    // NormalizeServerUrl. Code that fills contentServers directly must keep that ending, or
    // "collect" would run into the host name.
    return servers.front() + urlOrPath;
}

std::string OperatorSettings::NormalizeServerUrl(std::string url) {
    // Applying it twice changes nothing. Empty stays empty, since a lone "/" would read as an
    // absolute local path.
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

void OperatorSettings::Load(const nlohmann::json& settings, const std::string& appFolder) {
    if (!settings.is_object()) {
        engine::Log::Error("app settings: \"settings\" is not a JSON object; the defaults stay");
        return;
    }
    auto& s = Get();
    if (auto it = settings.find("downloadStallSeconds"); it != settings.end()) {
        if (it->is_number() && it->get<double>() > 0)
            s.downloadStallSeconds = it->get<double>();
        else
            engine::Log::Error("app settings: \"downloadStallSeconds\" must be a positive number");
    }
    // Pairs each JSON name with a pointer to its member so that one check serves all three. The
    // list needs a single element type, so only int members can join it.
    for (auto [name, member] : {std::pair{"downloadStartsPerFrame", &OperatorSettings::downloadStartsPerFrame},
                                std::pair{"downloadsAtOnce", &OperatorSettings::downloadsAtOnce},
                                std::pair{"analyticsQueueLimit", &OperatorSettings::analyticsQueueLimit}}) {
        auto it = settings.find(name);
        if (it == settings.end()) continue;
        // 3.0 is a whole number; 2.5, 0 and values past a 32-bit count are not.
        if (it->is_number() && it->get<double>() >= 1 && it->get<double>() <= std::numeric_limits<int>::max() &&
            it->get<double>() == std::floor(it->get<double>()))
            s.*member = static_cast<int>(it->get<double>());
        else
            engine::Log::Error(std::string("app settings: \"") + name + "\" must be a positive whole number");
    }
    // A valid list replaces the old one whole, even when contentServersFixed is set, because that
    // flag is not consulted here. A host that fixes the servers must therefore set them after
    // Load.
    if (auto it = settings.find("contentServers"); it != settings.end()) {
        std::vector<std::string> servers;
        bool valid = it->is_array();
        if (valid)
            for (const auto& server : *it) {
                // An empty entry refuses the whole list: as the first server it would make
                // AtContentServer return the bare relative path.
                if (!server.is_string() || server.get<std::string>().empty()) {
                    valid = false;
                    break;
                }
                servers.push_back(NormalizeServerUrl(server.get<std::string>()));
            }
        if (valid)
            s.contentServers = std::move(servers);
        else
            engine::Log::Error("app settings: \"contentServers\" must be a list of base URLs");
    }
    for (auto [name, member] : {std::pair{"remoteConfigUrl", &OperatorSettings::remoteConfigUrl},
                                std::pair{"analyticsEndpoint", &OperatorSettings::analyticsEndpoint},
                                std::pair{"adsConfigUrl", &OperatorSettings::adsConfigUrl},
                                std::pair{"adsAppId", &OperatorSettings::adsAppId},
                                std::pair{"adsSdkKey", &OperatorSettings::adsSdkKey},
                                std::pair{"adsSimulation", &OperatorSettings::adsSimulation}}) {
        auto it = settings.find(name);
        if (it == settings.end()) continue;
        // Only the type is checked, and empty text is accepted and switches the setting to its
        // empty meaning. The error names the setting without its value, which keeps adsSdkKey out
        // of the log.
        if (it->is_string())
            s.*member = it->get<std::string>();
        else
            engine::Log::Error(std::string("app settings: \"") + name + "\" must be a URL or a path");
    }
    if (auto it = settings.find("remoteConfigMinimumFetchSeconds"); it != settings.end()) {
        // Zero is allowed here, unlike for downloadStallSeconds, because it means that every start
        // fetches.
        if (it->is_number() && it->get<double>() >= 0)
            s.remoteConfigMinimumFetchSeconds = it->get<double>();
        else
            engine::Log::Error("app settings: \"remoteConfigMinimumFetchSeconds\" must be a number of seconds, 0 or more");
    }
    for (auto [name, member] : {std::pair{"adsRewardedIds", &OperatorSettings::adsRewardedIds},
                                std::pair{"adsInterstitialIds", &OperatorSettings::adsInterstitialIds}}) {
        auto it = settings.find(name);
        if (it == settings.end()) continue;
        std::vector<std::string> ids;
        bool valid = it->is_array();
        if (valid)
            for (const auto& id : *it) {
                // Ids are checked for type alone, not for their form, and keep the order in which
                // they are listed.
                if (!id.is_string()) {
                    valid = false;
                    break;
                }
                ids.push_back(id.get<std::string>());
            }
        if (valid)
            s.*member = std::move(ids);
        else
            engine::Log::Error(std::string("app settings: \"") + name + "\" must be a list of ad-unit ids");
    }
    LoadCodeModuleSettings(settings, s);
    // Needs the app folder for relative paths, and hands its result to the engine at once, so
    // requests made before Load do not use the operator's bundle.
    LoadCaBundle(settings, appFolder, s);
    LoadContentLimits(settings);
    services::DesktopPluginSettings::Load(settings);
}

} // namespace hub
