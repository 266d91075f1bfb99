#pragma once

#include "engine/assets/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/platform/AndroidBridge.h"
#include "hub/core/Manager.h"

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace hub {

// Locale, rating and device helpers, created at launch end: it fixes the process's formatting
// culture, keeps the current activity, serves localized texts in English or Chinese, answers
// network and tablet questions, shows toasts and runs the rate-us steps. Main thread.
class ExtraToolManager : public Manager<ExtraToolManager> {
public:
    static constexpr const char* ObjectName = "[ExtraToolManager]";
    // The built-in localization texts, used when no text is set on the component.
    static constexpr const char* EnglishResource = "pluginmanager_en";
    static constexpr const char* ChineseResource = "pluginmanager_zh";
    static constexpr const char* RateUsBundle = "mainapp/mainapp_rateus.abpack";
    static constexpr const char* RateUsTemplate = "LikeGamePopController";
    // The scene's UI input-dispatch object, disabled while the rate-us popup loads.
    static constexpr const char* InputObjectName = "EventSystem";

    // Follow the device language; when false, English is used.
    bool supportLocalization = true;
    // Localization texts set in a layout or by code; the built-in resources stand in when absent.
    std::shared_ptr<engine::TextAsset> english;
    std::shared_ptr<engine::TextAsset> chinese;
    // The current activity, fetched at Start.
    engine::JavaObject activity;

    // No effect of its own: calling it makes sure the manager exists.
    void Init() {}

    // Loads the key -> text table for `lang`; "ChineseSimplified", "ChineseTraditional" and
    // "Chinese" take the Chinese texts, any other name the English ones.
    void SetLanguage(const std::string& lang);

    // True unless the device reports the internet as not reachable.
    static bool netAvailable();
    // True when the internet is reachable through a local-area network, not only the carrier.
    static bool isWifi();
    // True for a portrait screen of exactly 1600 x 2560, 1200 x 1920 or 1200 x 2000 pixels, and
    // outside the editor only on Android.
    static bool IsAndroidTablet();

    // Two short toasts with the same text; the first also logs it.
    void ShowToast(const std::string& str);
    // Sends "system_rate_us", shows a toast and opens this app's store page.
    void StartAutoRateUs();
    // Loads and shows the in-app rating popup, telling `callback` the made instance; the UI input
    // is off while the popup's bundle loads, and back on when the load ends either way.
    void ShowInAppFakeRateUsUI(std::function<void(engine::GameObject*)> callback = nullptr);
    // Records the one-time rating prompt after a three-star rating.
    void ShowTrueRateUsUI();

    // The formatting culture this manager set for the process ("" until one was created).
    static const std::string& culture();

    void Start() override;
    // A layout sets `supportLocalization`, and `english` and `chinese` as text asset references.
    void Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) override;

protected:
    // Also names the object "[ExtraToolManager]", however it was made (by Instance() or placed
    // in a layout under a name of its own).
    void OnCreated() override;
    // The text for `key`, loading the table for the device language first when it is empty.
    std::string GetLocalization(const std::string& key);

    std::unordered_map<std::string, std::string> _localization;
    std::string _currentLang;

private:
    void LoadTable(const std::shared_ptr<engine::TextAsset>& text, const char* resource);
};

} // namespace hub
