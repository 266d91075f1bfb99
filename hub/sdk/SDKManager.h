#pragma once

#include "hub/core/Manager.h"

namespace hub {

// The ads layer's single instance, on the persistent object "SDKManager". Init does its work
// once per run; the configuration download, mediation and remote values start from it.
class SDKManager : public Manager<SDKManager> {
public:
    static constexpr const char* ObjectName = "SDKManager";

    void Init();
    bool isInit() const { return isInit_; }

private:
    bool isInit_ = false;
};

} // namespace hub
