/*
 * Answers two connectivity questions from the engine's reachability state, asked afresh on each
 * call; neither uses the manager's instance or keeps a result.
 */
#include "hub/platform/ExtraToolManager.h"

#include "engine/platform/Application.h"

namespace hub {

bool ExtraToolManager::netAvailable() {
    return engine::Application::internetReachability() != engine::NetworkReachability::NotReachable;
}

bool ExtraToolManager::isWifi() {
    return engine::Application::internetReachability() == engine::NetworkReachability::ReachableViaLocalAreaNetwork;
}

} // namespace hub
