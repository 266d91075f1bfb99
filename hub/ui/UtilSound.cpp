#include "hub/util/Util.h"

#include "engine/assets/AssetBundle.h"
#include "engine/base/Log.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "hub/ui/AudioManager.h"

namespace hub {
namespace {

constexpr const char* kTable = "mainapp";
constexpr const char* kAudioToggle = "audioToggle";
constexpr const char* kBgmBundle = "mainapp/mainapp_bgm.abpack";
constexpr const char* kFontBundle = "mainapp/mainapp_font.abpack";

using Clip = std::shared_ptr<engine::AudioClip>;

// The bundle the cached Chinese font was taken from.
std::weak_ptr<engine::AssetBundle> fontSource;

// What a completion does when an earlier request for the same clip finished first.
enum class WhenCached { Refuse, UseCached };

// The scheme the shortcuts share: a cached clip starts at once; otherwise the bundle is asked
// for, and when it arrives its clip is cached under `key` and started. A bundle that fails to
// load is silent; a clip missing from it logs `missing` + bundle + "   " + name.
void PlayFromBundle(const std::string& bundleUrl, const std::string& name, const std::string& missing,
                    WhenCached whenCached, std::function<void(Clip)> start) {
    std::string key = bundleUrl + name;
    if (auto it = Util::audioTab.find(key); it != Util::audioTab.end()) {
        start(it->second);
        return;
    }
    auto onLoaded = [bundleUrl, name, missing, whenCached, key, start](std::shared_ptr<engine::AssetBundle> bundle) {
        if (!bundle) return;
        Clip clip = bundle->LoadAsset<engine::AudioClip>(name);
        auto cached = Util::audioTab.find(key);
        if (!clip || (cached != Util::audioTab.end() && whenCached == WhenCached::Refuse)) {
            engine::Log::Warning(missing + bundleUrl + "   " + name);
            return;
        }
        // Two requests for one uncached clip may both be pending; the map keeps the first clip.
        if (cached != Util::audioTab.end())
            clip = cached->second;
        else
            Util::audioTab[key] = clip;
        start(std::move(clip));
    };
    AssetBundleManager::Instance()->LoadAsset(bundleUrl, onLoaded, nullptr);
}

} // namespace

bool Util::gGetAudioIsOn() { return SQLite::Instance().GetValue(kTable, kAudioToggle, true); }

void Util::gSetAudio(bool isOn) {
    SQLite::Instance().SetValue(kTable, kAudioToggle, isOn);
    auto* audio = AudioManager::Instance();
    float level = isOn ? 1.0f : 0.0f;
    audio->SetVolume(level);
    audio->SetBgMusicVolume(level);
}

void Util::PlaySoundName(const std::string& soundName, float volume, float delay) {
    PlaySound(soundBundleUrl, soundName, volume, delay);
}

void Util::PlaySound(const std::string& bundleUrl, const std::string& soundName, float volume, float delay) {
    // A second completion for a clip another request has just cached plays nothing: sound effects
    // are short, and two of them at once would only double the same sound.
    PlayFromBundle(bundleUrl, soundName, "音效不存在", WhenCached::Refuse, [volume, delay](Clip clip) {
        AudioManager::Instance()->PlaySoundEffect(std::move(clip), volume, delay);
    });
}

void Util::PlayMusic(const std::string& soundName, std::function<void(const std::string&)> action, float volume,
                     bool isLoop) {
    (void)isLoop;  // music started here always loops
    PlayFromBundle(soundBundleUrl, soundName, "音效不存在", WhenCached::UseCached,
                   [action = std::move(action), volume](Clip clip) {
                       auto id = AudioManager::Instance()->PlayMusic(std::move(clip), volume, true, false);
                       if (id && action) action(*id);
                   });
}

void Util::PlayBGM(const std::string& name) {
    PlayFromBundle(kBgmBundle, name, "BGM不存在", WhenCached::UseCached,
                   [](Clip clip) { AudioManager::Instance()->PlayBgMusic(std::move(clip), true); });
}

std::shared_ptr<engine::Font> Util::GetChineseFont() {
    // Disposing the font bundle empties the fonts taken from it: once the bundle is unloaded or
    // gone, its font is dropped and asked for again.
    if (chinesefont) {
        auto source = fontSource.lock();
        if (source && !source->unloaded()) return chinesefont;
        chinesefont.reset();
    }
    auto* bundles = AssetBundleManager::Instance();
    if (auto bundle = bundles->GetAssetBundle(kFontBundle)) {
        chinesefont = bundle->LoadAsset<engine::Font>("chineseFont");
        fontSource = bundle;
        return chinesefont;
    }
    // A later call finds the bundle loaded.
    bundles->LoadAsset(kFontBundle, nullptr, nullptr);
    return GetDefaultFont();
}

std::shared_ptr<engine::Font> Util::GetDefaultFont() {
    // The engine's built-in font carries no data of its own: a renderer draws it with its
    // built-in face.
    static const auto builtIn = std::make_shared<engine::Font>("Arial.ttf");
    return builtIn;
}

void Util::ResetForTests() {
    audioTab.clear();
    soundBundleUrl = "mainapp/mainapp_comm.abpack";
    chinesefont.reset();
    gIsIOS = false;
}

} // namespace hub
