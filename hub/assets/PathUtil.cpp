/*
 * Joins the application's folders with a closing slash, and with the file scheme for the
 * persistent and cache places, which StripFileScheme takes off again before a path reaches the
 * file system.
 */
#include "hub/assets/PathUtil.h"

#include "engine/platform/Application.h"

namespace hub {
namespace {

constexpr const char* kFileScheme = "file://";

bool StartsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix is no match, and an empty prefix matches everything.
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

std::string PathUtil::streamingAssetPath() { return engine::Application::streamingAssetsPath() + "/"; }

std::string PathUtil::persistentDataPath() {
    return std::string(kFileScheme) + engine::Application::persistentDataPath() + "/";
}

std::string PathUtil::temporaryCachePath() {
    return std::string(kFileScheme) + engine::Application::temporaryCachePath() + "/";
}

std::string PathUtil::StripFileScheme(const std::string& url) {
    std::string path = url;
    if (StartsWith(path, kFileScheme)) path.erase(0, std::char_traits<char>::length(kFileScheme));
    return path;
}

} // namespace hub
