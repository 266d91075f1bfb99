#include "hub/core/OperatorSettings.h"

#include "engine/platform/Log.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <utility>

namespace hub {

OperatorSettings& OperatorSettings::Get() {
    static OperatorSettings settings;
    return settings;
}

void OperatorSettings::Reset() { Get() = OperatorSettings{}; }

std::string OperatorSettings::NormalizeServerUrl(std::string url) {
    if (!url.empty() && url.back() != '/') url += '/';
    return url;
}

void OperatorSettings::Load(const nlohmann::json& settings) {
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
    for (auto [name, member] : {std::pair{"downloadStartsPerFrame", &OperatorSettings::downloadStartsPerFrame},
                                std::pair{"downloadsAtOnce", &OperatorSettings::downloadsAtOnce}}) {
        auto it = settings.find(name);
        if (it == settings.end()) continue;
        // 3.0 is a whole number; 2.5, 0 and values past a 32-bit count are not.
        if (it->is_number() && it->get<double>() >= 1 && it->get<double>() <= std::numeric_limits<int>::max() &&
            it->get<double>() == std::floor(it->get<double>()))
            s.*member = static_cast<int>(it->get<double>());
        else
            engine::Log::Error(std::string("app settings: \"") + name + "\" must be a positive whole number");
    }
    if (auto it = settings.find("contentServers"); it != settings.end()) {
        std::vector<std::string> servers;
        bool valid = it->is_array();
        if (valid)
            for (const auto& server : *it) {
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
}

} // namespace hub
