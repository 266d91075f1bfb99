#pragma once

#include <string>

namespace engine {

enum class RuntimePlatform { Android, IPhonePlayer, LinuxPlayer, LinuxEditor };

enum class NetworkReachability { NotReachable, ReachableViaCarrierDataNetwork, ReachableViaLocalAreaNetwork };

// Where the app's files live and what device it runs on. The host sets these once at start;
// tests set them per case. Paths are stored without a trailing "/".
class Application {
public:
    static const std::string& streamingAssetsPath();
    static const std::string& persistentDataPath();
    static const std::string& temporaryCachePath();
    static void SetStreamingAssetsPath(std::string path);
    static void SetPersistentDataPath(std::string path);
    static void SetTemporaryCachePath(std::string path);

    static RuntimePlatform platform();
    static void SetPlatform(RuntimePlatform platform);
    static bool isEditor();
    static bool IsAndroid();
    static bool IsIOS();

    // The engine's language name: "English", "ChineseSimplified", "ChineseTraditional", "Chinese", ...
    static const std::string& systemLanguage();
    static void SetSystemLanguage(std::string name);
    // Maps a locale such as "zh_CN.UTF-8" or "en_US" to a language name.
    static std::string LanguageFromLocale(const std::string& locale);

    static NetworkReachability internetReachability();
    static void SetInternetReachability(NetworkReachability reachability);

    static const std::string& version();
    static void SetVersion(std::string version);
    static const std::string& identifier();
    static void SetIdentifier(std::string identifier);

    // Asks the host to end the run after the current frame; its frame loop reads quitRequested().
    static void Quit();
    static bool quitRequested();

    // Restores every setting to its start value (tests use it between cases).
    static void Reset();
};

class Screen {
public:
    static int width();
    static int height();
    static void SetSize(int width, int height);
};

} // namespace engine
