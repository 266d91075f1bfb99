#include "hub/core/OperatorSettings.h"

#include "engine/platform/Log.h"

#include <nlohmann/json.hpp>

namespace hub {

OperatorSettings& OperatorSettings::Get() {
    static OperatorSettings settings;
    return settings;
}

void OperatorSettings::Reset() { Get() = OperatorSettings{}; }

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
}

} // namespace hub
