#include "hub/sdk/ExceptionManager.h"

#include "engine/platform/Application.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/update/AppConst.h"

namespace hub {

void ExceptionManager::Init() {
    static int listener = 0;
    if (engine::Application::isEditor() || !AppConst::DebugMode() || listener) return;
    listener = engine::Log::AddListener(&ExceptionManager::LogCallback);
}

void ExceptionManager::LogCallback(const std::string& condition, const std::string& stackTrace,
                                   engine::LogType type) {
    if (type != engine::LogType::Error && type != engine::LogType::Exception) return;
    if (engine::Application::isEditor() || !AppConst::DebugMode()) return;
    AnalyticsManager::ShowTip(condition + "\n" + stackTrace);
}

} // namespace hub
