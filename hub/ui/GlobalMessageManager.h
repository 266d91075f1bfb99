#pragma once

#include "hub/core/Manager.h"

namespace hub {

// A process-wide placeholder singleton that run-time code can hang its own state on. It has no
// behaviour of its own: the instance names its object "[GlobalMessageManager]", keeps it across
// scene changes and logs one line; a second one destroys its own object.
class GlobalMessageManager : public Manager<GlobalMessageManager> {
public:
    static constexpr const char* ObjectName = "[GlobalMessageManager]";

protected:
    void OnCreated() override;
};

} // namespace hub
