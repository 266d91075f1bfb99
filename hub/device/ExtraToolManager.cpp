/*
 * Sets the process-wide locale, then serves localized texts, device queries, toasts and the
 * rate-us steps from one component. OnCreated names the object and records the culture, and Start
 * fetches the activity that toasts are shown with. Texts load on demand: GetLocalization finds the
 * table empty and calls SetLanguage, which clears it and has LoadTable parse the chosen asset into
 * it. The popup path hands two completions to the bundle loader, both of which give input back,
 * while the star rating and its one-time flag live in the SQLite table "mainapp".
 */
#include "hub/device/ExtraToolManager.h"

#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "hub/platform/AndroidProcessData.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/util/Util.h"

#include "engine/assets/Resources.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"

#include <locale>

namespace hub {
namespace {

// A function-local static is built on the first call, so the string is valid even when another
// file's static initializer asks for it.
std::string& Culture() {
    static std::string culture;
    return culture;
}

bool IsChinese(const std::string& lang) {
    return lang == "ChineseSimplified" || lang == "ChineseTraditional" || lang == "Chinese";
}

// Lines split at line feeds; a line longer than one character is split at each "=", and with at
// least two pieces the first is the key and the second the text. Nothing is trimmed, and a later
// line with the same key wins.
void ParseTable(const std::string& text, std::unordered_map<std::string, std::string>& table) {
    size_t start = 0;
    // The test is "<=" so that text without a closing line feed still yields its last line: there
    // end becomes text.size(), start becomes one more, and the loop stops. Empty text makes one
    // pass over an empty line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Besides empty lines this drops a lone "\r", which a blank line leaves behind in a file
        // with CRLF endings.
        if (line.size() <= 1) continue;
        size_t first = line.find('=');
        if (first == std::string::npos) continue;
        size_t second = line.find('=', first + 1);
        // For "a=b=c", first is 1 and second is 3, so the key is "a" and the text is the 3 - 1 - 1
        // = 1 character "b"; "=c" is dropped. For "a=b" there is no second "=", and the text runs
        // to the end of the line.
        table[line.substr(0, first)] =
            line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
}

} // namespace

HUBKIT_REGISTER_COMPONENT(ExtraToolManager, "ExtraToolManager");

const std::string& ExtraToolManager::culture() { return Culture(); }

void ExtraToolManager::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    reader.Read(fields, "supportLocalization", supportLocalization);
    // A field that is absent leaves the pointer as it was, so LoadTable can still fall back to the
    // built-in resource.
    if (fields.contains("english")) english = reader.AssetAs<engine::TextAsset>(fields["english"]);
    if (fields.contains("chinese")) chinese = reader.AssetAs<engine::TextAsset>(fields["chinese"]);
}

void ExtraToolManager::OnCreated() {
    // Other code finds the manager by this name, whoever made it.
    gameObject()->SetName(ObjectName);
    // English conventions for the rest of the process ("." as the decimal separator), whatever
    // the device's locale. Setting the global locale also sets the C library's, so streams made
    // from now on and printf-style formatting on every thread agree.
    std::locale::global(std::locale::classic());
    Culture() = "en";
}

void ExtraToolManager::Start() {
    auto current = engine::JavaObject::CurrentActivity();
    // On failure the member keeps its initial value, and ShowToast tests it before passing it on.
    if (current)
        activity = std::move(*current);
    else
        engine::Log::Warning("ExtraToolManager: no current activity: " + current.message());
}

void ExtraToolManager::SetLanguage(const std::string& lang) {
    // Asking again for the current language costs nothing, but it also means that a text assigned
    // to `english` or `chinese` afterwards is not picked up by repeating the same name. An empty
    // name skips this shortcut and reloads the English texts.
    if (!lang.empty() && lang == _currentLang) return;
    _currentLang = lang;
    // ParseTable adds and overwrites but does not remove, so without this, keys found only in the
    // previous language would survive the switch.
    _localization.clear();
    if (IsChinese(lang))
        LoadTable(chinese, ChineseResource);
    else
        LoadTable(english, EnglishResource);
}

void ExtraToolManager::LoadTable(const std::shared_ptr<engine::TextAsset>& text, const char* resource) {
    std::shared_ptr<engine::TextAsset> source = text ? text : engine::Resources::Load<engine::TextAsset>(resource);
    // A missing text leaves the table empty: every key then reads "".
    if (source) ParseTable(source->text(), _localization);
}

std::string ExtraToolManager::GetLocalization(const std::string& key) {
    if (_localization.empty()) SetLanguage(supportLocalization ? engine::Application::systemLanguage() : "English");
    auto it = _localization.find(key);
    return it == _localization.end() ? std::string() : it->second;
}

bool ExtraToolManager::netAvailable() {
    return engine::Application::internetReachability() != engine::NetworkReachability::NotReachable;
}

bool ExtraToolManager::isWifi() {
    return engine::Application::internetReachability() == engine::NetworkReachability::ReachableViaLocalAreaNetwork;
}

bool ExtraToolManager::IsAndroidTablet() {
    const int w = engine::Screen::width();
    const int h = engine::Screen::height();
    const bool tabletSize = (w == 1600 && h == 2560) || (w == 1200 && h == 1920) || (w == 1200 && h == 2000);
    if (!tabletSize) return false;
    return Util::IsEditor() || Util::IsAndroid();
}

void ExtraToolManager::ShowToast(const std::string& str) {
    // Null stands for "no activity", which is the case before Start or after it failed to get one.
    const engine::JavaObject* shown = activity ? &activity : nullptr;
    if (auto done = AndroidProcessData::ToastShow(str, shown); !done)
        engine::Log::Error("ExtraToolManager: toast not shown: " + done.message());
    // Runs whether or not the first toast worked; each failure is logged separately.
    if (auto done = AndroidProcessData::ToastStringShow(str, shown); !done)
        engine::Log::Error("ExtraToolManager: toast not shown: " + done.message());
}

void ExtraToolManager::StartAutoRateUs() {
    AnalyticsManager::SendEvent("system_rate_us");
    ShowToast("Success show rate us");
    const std::string url = "market://details?id=" + engine::Application::identifier();
    engine::Log::Warning(url);
    if (auto opened = engine::OpenURL(url); !opened)
        engine::Log::Error("ExtraToolManager: " + url + " was not opened: " + opened.message());
}

void ExtraToolManager::ShowInAppFakeRateUsUI(std::function<void(engine::GameObject*)> callback) {
    // The object is looked up once, before it is switched off, and the closures below carry the
    // reference. Get() is tested at each use, so a scene without such an object simply skips both
    // steps.
    engine::ObjectRef<engine::GameObject> input(engine::GameObject::Find(InputObjectName));
    if (auto* object = input.Get()) object->SetActive(false);
    auto reenable = [input] {
        if (auto* object = input.Get()) object->SetActive(true);
    };
    auto loaded = [callback, reenable](std::shared_ptr<engine::AssetBundle> bundle) {
        // A null bundle, a missing template and a failed instantiation all end the same way:
        // `made` is null, the callback is not called, and control still reaches reenable().
        auto popup = bundle ? bundle->LoadAsset<engine::ObjectTemplate>(RateUsTemplate) : nullptr;
        if (auto* made = popup ? engine::SceneReader::Instantiate(*popup) : nullptr) {
            made->localScale = engine::Vector3::one();
            made->localEulerAngles = engine::Vector3::zero();
            made->localPosition = engine::Vector3::zero();
            // The callback gets the popup after its transform is reset, so a placement it applies
            // is kept, and it runs before input is switched back on.
            if (callback) callback(made);
        }
        reenable();
    };
    // A load that fails never reaches the completion: input must come back all the same.
    auto failed = [reenable] {
        engine::Log::Error(std::string("ExtraToolManager: the rate-us popup bundle ") + RateUsBundle + " did not load");
        reenable();
    };
    AssetBundleManager::Instance()->LoadAsset(RateUsBundle, loaded, failed);
}

void ExtraToolManager::ShowTrueRateUsUI() {
    auto& store = SQLite::Instance();
    // The default of 1 makes a missing rating fail the test for 3 below, so a user who has not
    // rated is not counted. A store that could not be opened returns the same defaults and ends
    // here too.
    const int32_t stars = store.GetValue("mainapp", "UserStars", int32_t{1});
    const bool popApi = store.GetValue("mainapp", "PopApi", false);
    if (stars != 3 || popApi) return;
    AnalyticsManager::SendEvent("system_rate_us");
    // Stored as "1", which the bool getter reads back as true, so the next call returns early even
    // with three stars.
    store.SetValue("mainapp", "PopApi", true);
}

} // namespace hub
