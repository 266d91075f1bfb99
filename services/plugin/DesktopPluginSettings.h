#pragma once

#include <nlohmann/json_fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace services {

// What the desktop stand-in of the app's plug-in reports about the device it pretends to be: the
// "desktopPlugin" object of the operator settings (app.json "settings"). A member that is missing
// keeps its default; one of the wrong type is logged and keeps it. Main thread, or before the
// first frame.
struct DesktopPluginSettings {
    // The package names the installed-apps query lists, in this order.
    std::vector<std::string> installedApps;
    // The answer to the tablet test.
    bool tablet = false;
    // The answer to the update status, and to the update check (sent later as "true"/"false").
    bool updateAvailable = false;
    // The answer of both notification-permission tests.
    bool notificationsEnabled = true;
    // The free space reported, in MiB, in place of the data folder's volume (to play a full
    // device); none: the volume's.
    std::optional<int64_t> freeSpaceMiB;

    static DesktopPluginSettings& Get();
    // Reads the "desktopPlugin" member of `settings` (the whole settings object), if any.
    static void Load(const nlohmann::json& settings);
    static void Reset();
};

} // namespace services
