#pragma once

#include "hub/core/Manager.h"

namespace hub {

// Locale, rating and device helpers, created at launch end.
class ExtraToolManager : public Manager<ExtraToolManager> {
public:
    static constexpr const char* ObjectName = "[ExtraToolManager]";

    // No effect of its own: calling it makes sure the manager exists.
    void Init() {}

    // True unless the device reports the internet as not reachable.
    static bool netAvailable();
    // True when the internet is reachable through a local-area network, not only the carrier.
    static bool isWifi();
};

} // namespace hub
