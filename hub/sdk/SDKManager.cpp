#include "hub/sdk/SDKManager.h"

namespace hub {

void SDKManager::Init() {
    if (isInit_) return;
    isInit_ = true;
}

} // namespace hub
