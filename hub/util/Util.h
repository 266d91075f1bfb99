#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/core/Math.h"
#include "engine/base/Result.h"
#include "hub/util/NamedEvents.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {
class Armature;
}

namespace hub {

// Class-level helpers for the hub and for the sub apps' code: conversions, scene-tree lookups,
// digests, files and folders, the platform's roots, texture capture and loading, platform tests,
// sound shortcuts, fonts, logging, event clearing and JSON. There are no instances.
//
// Main thread only (the clip cache and the cached font are unguarded), except the pure helpers
// (conversions, digests, files, JSON), which touch no shared state. The avatar dress-up loaders
// and their part lists are kept with the dress-up code (hub::DressUp); Util offers them under
// the same names.
class Util {
public:
    // ---- Conversions and identifiers (UtilConvert.cpp)
    //
    // A fractional number rounds to the nearest integer, ties to the even one; text must hold an
    // integer literal (surrounding white space and a sign allowed); no value gives 0. A value
    // that does not convert (bad text, out of range, not a number) logs an error and gives 0.
    template <class T>
        requires std::is_arithmetic_v<T>
    static int32_t Int(T value) {
        if constexpr (std::is_same_v<T, bool>) return value ? 1 : 0;
        else if constexpr (std::is_integral_v<T>) return std::in_range<int32_t>(value) ? static_cast<int32_t>(value) : IntOutOfRange();
        else return IntFromDouble(static_cast<double>(value));
    }
    static int32_t Int(const std::string& text);
    static int32_t Int(const char* text) { return text ? Int(std::string(text)) : 0; }
    static int32_t Int(std::nullptr_t) { return 0; }
    static int32_t Int(const nlohmann::json& value);
    // The text as Int reads it, or nullopt (and no log line) when it is not an integer literal
    // or out of range: for callers that must refuse such text rather than take 0.
    static std::optional<int32_t> TryInt(const std::string& text);
    static std::optional<int64_t> TryLong(const std::string& text);

    template <class T>
        requires std::is_arithmetic_v<T>
    static int64_t Long(T value) {
        if constexpr (std::is_same_v<T, bool>) return value ? 1 : 0;
        else if constexpr (std::is_integral_v<T>) return std::in_range<int64_t>(value) ? static_cast<int64_t>(value) : LongOutOfRange();
        else return LongFromDouble(static_cast<double>(value));
    }
    static int64_t Long(const std::string& text);
    static int64_t Long(const char* text) { return text ? Long(std::string(text)) : 0; }
    static int64_t Long(std::nullptr_t) { return 0; }
    static int64_t Long(const nlohmann::json& value);

    // The value as a 32-bit float, then rounded to 2 decimal places (ties to even).
    template <class T>
        requires std::is_arithmetic_v<T>
    static float Float(T value) {
        return RoundTo2(static_cast<float>(value));
    }
    static float Float(const std::string& text);
    static float Float(const char* text) { return text ? Float(std::string(text)) : 0.0f; }
    static float Float(std::nullptr_t) { return 0.0f; }
    static float Float(const nlohmann::json& value);

    // Uniform in [min, max); min when the range is empty.
    static int RandomInt(int min, int max);
    // Uniform in [min, max], both ends included.
    static float Random(float min, float max);
    // The part after the last "_"; the whole text without one.
    static std::string Uid(const std::string& uid);
    // A new random identifier: 32 lower-case hex digits grouped 8-4-4-4-12, joined by "-".
    static std::string GUID();
    // Milliseconds since 1970-01-01 00:00 UTC, in decimal digits.
    static std::string GetTimeString();

    // ---- Scene tree (UtilScene.cpp)
    //
    // Lookups by a relative path of child names; a missing object or node gives null.
    template <class T>
    static T* Get(const engine::Component* go, const std::string& subnode) {
        return go ? Get<T>(go->gameObject(), subnode) : nullptr;
    }
    template <class T>
    static T* Get(const engine::GameObject* go, const std::string& subnode) {
        engine::GameObject* node = Child(go, subnode);
        return node ? node->GetComponent<T>() : nullptr;
    }
    // Destroys every T on the object (at the end of the frame, as every destruction), then adds a
    // new T and returns it.
    template <class T>
    static T* Add(engine::GameObject* go) {
        if (!go) return nullptr;
        for (T* old : go->GetComponents<T>()) engine::GameObject::Destroy(old);
        return go->AddComponent<T>();
    }
    static engine::GameObject* Child(const engine::GameObject* go, const std::string& subnode);
    // Looked up under the object's parent; null for a root object.
    static engine::GameObject* Peer(const engine::GameObject* go, const std::string& subnode);
    static void Enable(engine::Component* behaviour, bool enable);
    // The names of the object and its ancestors, root first, joined by "/".
    static std::string GetObjectPath(const engine::GameObject* go);
    // Destroys every child, from the last one down to the first.
    static void ClearChild(engine::GameObject* go);
    // Hands freed memory back to the system, then drops built-in resources nobody holds.
    static void ClearMemory();

    // ---- Entering a sub app (UtilEnterApp.cpp)
    //
    // Records the sub app to open ("nextApp" = appId in lower case, "nextAppBundleName",
    // "nextAppSceneName", "nextAppVersion" = ver as a decimal integer), destroys a "[LoadingPage]"
    // left by an earlier hand-off (active or not) and switches to the scene "MainApp_LoadingPage".
    // A `ver` that is not a decimal integer is refused before anything is written: an error line,
    // no key changed, no scene change.
    [[nodiscard]] static engine::Status gEnterApp(const std::string& appId, const std::string& bundleUrl,
                                                  const std::string& sceneName, const std::string& ver);
    // Shows the loading page object over the current scene, then calls `callback`. Without the
    // bundle "mainapp/mainapp_loadingpage_assets.abpack" or its template "LoadingPage" nothing
    // happens and `callback` is not called.
    static void LoadScene(std::function<void()> callback);
    // The first object named `name` anywhere in the loaded scenes (the persistent one included),
    // depth first, whether active or not; null when there is none.
    static engine::GameObject* FindAnyObject(const std::string& name);

    // ---- Digests (UtilDigest.cpp): 32 lower-case hexadecimal digits
    static std::string md5(const std::string& source);
    // The file is read in large blocks. A file that cannot be opened is the caller's to handle:
    // it throws std::filesystem::filesystem_error. A failure while hashing logs
    // "md5file() fail, error:" + the reason and gives "".
    static std::string md5file(const std::string& file);

    // ---- Files, folders and roots (UtilFiles.cpp). Failures are logged, never thrown.
    static bool HaveDirectory(const std::string& dir);
    static void DeleteDirectory(const std::string& dir, bool recursive);
    static void DeleteFile(const std::string& path);
    static std::string GetFileText(const std::string& path);
    // Creates the parent folder when missing, then replaces the file as a whole: the bytes go to
    // a temporary file beside it that is renamed over it, so a failed write leaves the old file.
    static bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
    static bool WriteBytes(const std::string& path, const std::string& bytes);
    // The persistent data folder + "/" on a mobile platform, the streaming-assets folder + "/"
    // elsewhere.
    static std::string DataPath();
    static std::string GetRelativePath();
    static std::string AppContentPath();
    // The files directly in the folder, in the file system's order, without names that end in
    // ".meta" or start with "." or "_"; nothing (and an error line) for a missing folder.
    static std::optional<std::vector<std::string>> GetAllFilesName(const std::string& path);
    // Whether the folder directly holds a file named exactly name + ".png" or name + ".jpg".
    static bool CheckIsHaveFilesName(const std::string& path, const std::string& name);
    // The image at the persistent data folder + "/" + relativePath, else at the streaming-assets
    // folder's; null when neither exists. With readOnly the pixels are dropped after decoding.
    static std::shared_ptr<engine::Texture2D> LoadTexture2D(const std::string& relativePath, bool readOnly = true);

    // ---- Textures (UtilFiles.cpp). A render target is a texture the renderer draws into.
    static std::shared_ptr<engine::Texture2D> RenderTextureToTexture2D(const engine::Texture2D* rt, engine::Rect rect);
    static void SaveRenderTexture(const std::string& filePath, const engine::Texture2D* rt);
    static void SaveTexture2D(const std::string& filePath, const engine::Texture2D* t);

    // ---- Platform tests (UtilPlatform.cpp)
    static inline bool gIsIOS = false;  // read only in the editor: answer as on iOS
    static bool IsEditor();
    static bool IsMobile();
    static bool IsAndroid();
    static bool IsIOS();
    static bool IsIOSCNArea() { return false; }
    static bool IsChinese();

    // ---- Sound shortcuts and fonts (hub/ui/UtilSound.cpp)
    //
    // They stand on the audio manager, which itself uses this class, so they are defined on the
    // audio manager's floor; nothing below hub/ui calls them.
    //
    // Clips taken from bundles by the shortcuts, keyed by bundle path + clip name; kept for the
    // process.
    static inline std::map<std::string, std::shared_ptr<engine::AudioClip>> audioTab;
    static inline std::string soundBundleUrl = "mainapp/mainapp_comm.abpack";
    static inline std::shared_ptr<engine::Font> chinesefont;

    static bool gGetAudioIsOn();
    // Stores the switch and sets the master and background volumes to 1 (on) or 0 (off).
    static void gSetAudio(bool isOn);
    // A sound effect from the common bundle.
    static void PlaySoundName(const std::string& soundName, float volume = 1.0f, float delay = 0.0f);
    // Music from the common bundle, always looping (isLoop is accepted and not used); `action`
    // receives the track's identifier.
    static void PlayMusic(const std::string& soundName, std::function<void(const std::string&)> action,
                          float volume = 1.0f, bool isLoop = true);
    // Background music from "mainapp/mainapp_bgm.abpack", continued when it already plays.
    static void PlayBGM(const std::string& name);

    static std::shared_ptr<engine::Font> GetChineseFont();
    static std::shared_ptr<engine::Font> GetDefaultFont();

    // ---- Logging, events and JSON (UtilText.cpp)
    static void Log(const std::string& str);
    static void LogWarning(const std::string& str);
    static void LogError(const std::string& str);

    static void ClearEvents(HasNamedEvents* objectHasEvents, const std::string& eventName);
    static void ClearAllEvents(HasNamedEvents* objectHasEvents);
    static void SendEventMap(const std::string& eventName, const std::map<std::string, std::string>& table);
    static void SendCanShowInterstitialAd(bool b);

    // Compact JSON in and out. Text that is not of the expected shape logs an error and gives an
    // empty result (a discarded value for JsonToJObject).
    static std::map<std::string, std::string> JsonToDictionary(const std::string& jsonData);
    static std::string DictionaryToJson(const std::map<std::string, std::string>& dic);
    static std::vector<std::string> JsonToList(const std::string& jsonData);
    static std::string ListToJson(const std::vector<std::string>& list);
    static nlohmann::json JsonToJObject(const std::string& jsonData);

    // ---- Avatar dress-up (UtilDressUp.cpp)
    //
    // The names sub apps call; each forwards to hub::DressUp, which says what it does.
    static const std::vector<std::string>& defaultCloth;
    static const std::vector<std::string>& resetCloth;
    static const std::vector<std::string>& allReset;
    static void RefreshPlayerMsg(const std::map<std::string, std::string>& dic, bool isNew = false);
    static void LoadPlayerCloth(engine::Armature* armature, const std::string& url, const std::string& shape);
    static void ChangePlayerFuse(engine::Armature* armature, int32_t index, const std::string& shape);
    static void ChangePlayerDeco(engine::Armature* armature, const std::string& type, const std::string& url,
                                 const std::string& shape);

    // Back to the state of a fresh process (clip cache, font, flags). For tests.
    static void ResetForTests();

private:
    static int32_t IntFromDouble(double value);
    static int64_t LongFromDouble(double value);
    static int32_t IntOutOfRange();
    static int64_t LongOutOfRange();
    static float RoundTo2(float value);

    // The sound-effect form of the shortcuts' scheme.
    static void PlaySound(const std::string& bundleUrl, const std::string& soundName, float volume = 1.0f,
                          float delay = 0.0f);
};

} // namespace hub
