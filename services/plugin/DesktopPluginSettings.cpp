#include "services/plugin/DesktopPluginSettings.h"

#include "engine/base/Log.h"

#include <nlohmann/json.hpp>

namespace services {

DesktopPluginSettings& DesktopPluginSettings::Get() {
    static DesktopPluginSettings settings;
    return settings;
}

// Assigns over the same object, so references obtained from Get() earlier stay valid and now read
// the defaults.
void DesktopPluginSettings::Reset() { Get() = DesktopPluginSettings{}; }

void DesktopPluginSettings::Load(const nlohmann::json& settings) {
    if (!settings.is_object()) return;
    auto it = settings.find("desktopPlugin");
    if (it == settings.end()) return;
    if (!it->is_object()) {
        engine::Log::Error("app settings: \"desktopPlugin\" must be a JSON object; the defaults stay");
        return;
    }
    auto& s = Get();
    // An absent name returns silently. The type test is strict: 1 or "true" is logged, not
    // converted.
    auto flag = [&](const char* name, bool& member) {
        auto value = it->find(name);
        if (value == it->end()) return;
        if (value->is_boolean())
            member = value->get<bool>();
        else
            engine::Log::Error(std::string("app settings: \"desktopPlugin\".\"") + name +
                               "\" must be true or false; its default stays");
    };
    flag("tablet", s.tablet);
    flag("updateAvailable", s.updateAvailable);
    flag("notificationsEnabled", s.notificationsEnabled);
    // 0 is a real answer, distinct from an absent member, which leaves the optional as it was. -1,
    // 1.5 and null are logged.
    if (auto free = it->find("freeSpaceMiB"); free != it->end()) {
        if (free->is_number_integer() && free->get<int64_t>() >= 0)
            s.freeSpaceMiB = free->get<int64_t>();
        else
            engine::Log::Error("app settings: \"desktopPlugin\".\"freeSpaceMiB\" must be a whole number of MiB, 0 or "
                               "more; its default stays");
    }
    // Names are gathered aside and moved in after the last one passes, so ["a", 5] changes
    // nothing, while [] is valid and empties the list.
    if (auto apps = it->find("installedApps"); apps != it->end()) {
        std::vector<std::string> names;
        bool valid = apps->is_array();
        if (valid)
            for (const auto& name : *apps) {
                if (!name.is_string()) {
                    valid = false;
                    break;
                }
                names.push_back(name.get<std::string>());
            }
        if (valid)
            s.installedApps = std::move(names);
        else
            engine::Log::Error("app settings: \"desktopPlugin\".\"installedApps\" must be a list of package names; "
                               "its default stays");
    }
}

} // namespace services
