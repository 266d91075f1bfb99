/*
 * Keeps the app's and the screen's settings as one set of process-wide values, which start at
 * fixed defaults and stay until a setter or Reset replaces them. Getters return what is stored,
 * strings by reference, so a kept reference shows later changes. No lock guards the values, so
 * setting them must not overlap with their use on another thread. Quit only raises a flag; ending
 * the run is left to whoever polls it.
 */
#include "engine/platform/Application.h"

#include <algorithm>
#include <cctype>

namespace engine {
namespace {

// Drops all trailing slashes but never the first character, so the root stays a path: "/data//"
// becomes "/data", "/" stays "/", and an empty path stays empty.
std::string TrimSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct AppState {
    std::string streamingAssets = "StreamingAssets";
    std::string persistentData = "persistent";
    std::string temporaryCache = "cache";
    RuntimePlatform platform = RuntimePlatform::Android;
    std::string language = "English";
    NetworkReachability reachability = NetworkReachability::ReachableViaLocalAreaNetwork;
    std::string version = "1.0.0";
    std::string identifier = "com.hubkit.sample";
    int screenWidth = 1920;
    int screenHeight = 1080;
    bool quitRequested = false;
};

// Built on the first call, so a static initialiser elsewhere can use the settings whatever the
// link order.
AppState& State() {
    static AppState state;
    return state;
}

} // namespace

const std::string& Application::streamingAssetsPath() { return State().streamingAssets; }
const std::string& Application::persistentDataPath() { return State().persistentData; }
const std::string& Application::temporaryCachePath() { return State().temporaryCache; }
void Application::SetStreamingAssetsPath(std::string path) { State().streamingAssets = TrimSlash(std::move(path)); }
void Application::SetPersistentDataPath(std::string path) { State().persistentData = TrimSlash(std::move(path)); }
void Application::SetTemporaryCachePath(std::string path) { State().temporaryCache = TrimSlash(std::move(path)); }

RuntimePlatform Application::platform() { return State().platform; }
void Application::SetPlatform(RuntimePlatform platform) { State().platform = platform; }
bool Application::isEditor() { return State().platform == RuntimePlatform::LinuxEditor; }
bool Application::IsAndroid() { return State().platform == RuntimePlatform::Android; }
bool Application::IsIOS() { return State().platform == RuntimePlatform::IPhonePlayer; }

const std::string& Application::systemLanguage() { return State().language; }
void Application::SetSystemLanguage(std::string name) { State().language = std::move(name); }

std::string Application::LanguageFromLocale(const std::string& locale) {
    std::string lower = locale;
    // std::tolower is undefined for most negative values, so each character goes in as unsigned
    // char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    auto starts = [&](const char* prefix) { return lower.rfind(prefix, 0) == 0; };
    // Chinese needs the region or script as well, so it is settled before the table: "zh_TW" and
    // "zh-Hant" give traditional, "zh_CN.UTF-8" and a bare "zh" simplified.
    if (starts("zh")) {
        if (lower.find("tw") != std::string::npos || lower.find("hk") != std::string::npos ||
            lower.find("hant") != std::string::npos)
            return "ChineseTraditional";
        return "ChineseSimplified";
    }
    static const std::pair<const char*, const char*> table[] = {
        {"en", "English"}, {"fr", "French"}, {"de", "German"}, {"es", "Spanish"}, {"it", "Italian"},
        {"ja", "Japanese"}, {"ko", "Korean"}, {"pt", "Portuguese"}, {"ru", "Russian"}, {"ar", "Arabic"},
        {"nl", "Dutch"}, {"tr", "Turkish"}, {"th", "Thai"}, {"vi", "Vietnamese"}, {"id", "Indonesian"},
    };
    // Only the start is compared, so "pt_BR" gives Portuguese; a locale matching no row, such as
    // "C" or an empty one, falls through to English.
    for (auto& [prefix, name] : table)
        if (starts(prefix)) return name;
    return "English";
}

NetworkReachability Application::internetReachability() { return State().reachability; }
void Application::SetInternetReachability(NetworkReachability reachability) { State().reachability = reachability; }

const std::string& Application::version() { return State().version; }
void Application::SetVersion(std::string version) { State().version = std::move(version); }
const std::string& Application::identifier() { return State().identifier; }
void Application::SetIdentifier(std::string identifier) { State().identifier = std::move(identifier); }

void Application::Quit() { State().quitRequested = true; }
bool Application::quitRequested() { return State().quitRequested; }

// Assigns a fresh AppState, so the defaults live only in the struct; this also lowers the quit
// flag and restores the screen size.
void Application::Reset() { State() = AppState{}; }

int Screen::width() { return State().screenWidth; }
int Screen::height() { return State().screenHeight; }
void Screen::SetSize(int width, int height) {
    State().screenWidth = width;
    State().screenHeight = height;
}

} // namespace engine
