/*
 * Answers platform and language queries from engine::Application, with gIsIOS choosing which
 * mobile platform the editor passes for.
 */
#include "hub/util/Util.h"

#include "engine/platform/Application.h"

namespace hub {

bool Util::IsEditor() { return engine::Application::isEditor(); }

// Asks the engine directly, so gIsIOS has no effect here, unlike in IsAndroid and IsIOS.
bool Util::IsMobile() { return engine::Application::IsAndroid() || engine::Application::IsIOS(); }

bool Util::IsAndroid() { return IsEditor() ? !gIsIOS : engine::Application::IsAndroid(); }

bool Util::IsIOS() { return IsEditor() ? gIsIOS : engine::Application::IsIOS(); }

bool Util::IsChinese() {
    const std::string& language = engine::Application::systemLanguage();
    return language == "Chinese" || language == "ChineseSimplified" || language == "ChineseTraditional";
}

} // namespace hub
