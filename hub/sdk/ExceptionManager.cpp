/*
 * Hooks into the engine log and passes errors and exceptions, message and stack trace together, to
 * AnalyticsManager::ShowTip. Init registers LogCallback, which filters each message by type.
 */
#include "hub/sdk/ExceptionManager.h"

#include "engine/platform/Application.h"
#include "hub/core/Loom.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/base/AppConst.h"

namespace hub {

namespace {
// The id of the registered listener; 0 means not listening, which is how Init avoids registering
// twice.
int listener = 0;
} // namespace

void ExceptionManager::ResetForTests() {
    if (listener) engine::Log::RemoveListener(listener);
    listener = 0;
}

void ExceptionManager::Init() {
    if (engine::Application::isEditor() || !AppConst::DebugMode() || listener) return;
    // Errors logged on workers reach the tips through the main-thread dispatcher.
    Loom::Initialize();
    listener = engine::Log::AddListener(&ExceptionManager::LogCallback);
}

void ExceptionManager::LogCallback(const std::string& condition, const std::string& stackTrace,
                                   engine::LogType type) {
    if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
    // Tested again for each message, so tips stop if debug mode goes off after Init.
    if (engine::Application::isEditor() || !AppConst::DebugMode()) return;
    AnalyticsManager::ShowTip(condition + "\n" + stackTrace);
}

} // namespace hub
