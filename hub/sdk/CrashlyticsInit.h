#pragma once

#include "engine/core/Component.h"

namespace hub {

// Switches on crash reporting once the SDK's dependencies are in place. Its start handler runs
// the dependency check (outside the editor); the continuation runs on the check's thread.
class CrashlyticsInit : public engine::Component {
public:
    void Start() override;
};

} // namespace hub
