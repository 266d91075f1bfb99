#include "hub/launch/MainAppLaunchController.h"

#include "engine/anim/Tween.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "hub/ui/AudioManager.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/util/Util.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(MainAppLaunchController, "MainAppLaunchController");

namespace {

constexpr const char* kTable = "mainapp";
constexpr const char* kMainPageBundle = "mainapp/mainapp_mainpage.abpack";

// The updater and the bundle manager outlive the launch scene: their callbacks reach the page
// only while it exists.
template <class Fn>
auto Guarded(MainAppLaunchController* page, Fn fn) {
    // Holds a reference that yields null once the page is gone; a late callback is then dropped
    // silently. The page is passed to `fn` as its first argument, so `fn` need not capture it.
    return [ref = engine::ObjectRef<MainAppLaunchController>(page), fn](auto&&... args) {
        if (auto* p = ref.Get()) fn(*p, std::forward<decltype(args)>(args)...);
    };
}

} // namespace

void MainAppLaunchController::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    // Each field is assigned only when the scene names it; the rest keep their values, and later
    // code tests each reference before use.
    if (fields.contains("loadingBarGroup")) loadingBarGroup = reader.Component<engine::CanvasGroup>(fields["loadingBarGroup"]);
    if (fields.contains("loadingPro")) loadingPro = reader.Component<engine::Image>(fields["loadingPro"]);
    if (fields.contains("loading")) loading = reader.Object(fields["loading"]);
    if (fields.contains("loadingProgressTextParent")) loadingProgressTextParent = reader.Object(fields["loadingProgressTextParent"]);
    if (fields.contains("loadingProgressText")) loadingProgressText = reader.Component<engine::Text>(fields["loadingProgressText"]);
}

// Page set-up: one threshold only, and no ads layer.
void MainAppLaunchController::Awake() {
    createdMs_ = engine::WallClock::NowMs();
    if (auto* scaler = gameObject()->GetComponent<engine::CanvasScaler>()) {
        float w = static_cast<float>(engine::Screen::width());
        float r = static_cast<float>(engine::Screen::height()) / w;
        // The reference width is the screen width and the height is 760, except on very wide
        // screens. At 1920x1080 the ratio is 0.5625, so 760 stays; at 2400x1080 it is 0.45, below
        // 0.46, so the height becomes 2400 * 0.29 = 696.
        scaler->referenceResolution = {w, 760.0f};
        if (r < 0.46f) scaler->referenceResolution = {w, w * 0.29f};
    }
}

void MainAppLaunchController::Start() { StartRoutine(StartSequence()); }

engine::Routine MainAppLaunchController::StartSequence() {
    InitUpdateEventData();
    // The engine's canvases draw in screen space, so there is no camera to point the page at.
    if (auto* group = loadingBarGroup.Get()) group->gameObject()->SetActive(true);
    if (auto* bar = loadingPro.Get()) bar->SetFillAmount(0);
    co_await engine::WaitForSeconds(0.1);

    // Not waited for: the launch goes on while the music loads, and a missing bundle or clip just
    // means no music.
    AssetBundleManager::Instance()->LoadAsset("mainapp/mainapp_bgm.abpack", [](std::shared_ptr<engine::AssetBundle> bundle) {
        if (!bundle) return;
        if (auto clip = bundle->LoadAsset<engine::AudioClip>("bgm1")) AudioManager::Instance()->PlayBgMusic(clip, true);
    });
    InitSubApp();
}

void MainAppLaunchController::InitSubApp() {
    auto* updater = AppUpdateAndDownloader::Instance();
    // The sub-app step owns the stretch of the bar from 0.2 to 0.4: a value of 0.5 gives 0.2 + 0.2
    // * 0.5 = 0.3. Both callbacks are set before InitSubApp, so none of its reports is missed.
    updater->OnProgress = Guarded(this, [](MainAppLaunchController& p, float value) { p.SetProgress(0.2f + 0.2f * value, 0.15f); });
    updater->OnComplete = Guarded(this, [](MainAppLaunchController& p, const std::string&) {
        engine::Log::Info("Copy Sub Finish");
        p.InitLoad();
    });
    updater->InitSubApp();
}

void MainAppLaunchController::InitLoad() {
    // Read first, so that the line shows the mark actually counted from.
    int64_t markMs = MarkTimeMs();
    engine::Log::Error(_markTime);
    int64_t elapsed = (engine::WallClock::NowMs() - markMs) / 1000;
    // A mark in the future (a clock set back, a mark from another device) would add its distance
    // to the wait without bound: the page never waits longer than its whole budget.
    if (elapsed < 0) {
        engine::Log::Warning("MainAppLaunchController: the mark time is " + std::to_string(-elapsed) +
                             " s in the future; the page waits its budget of " +
                             std::to_string(static_cast<int>(_waitTimeOut)) + " s");
        elapsed = 0;
    }
    _waitTimeOut -= static_cast<float>(elapsed);
    _updateTimeOut = true;
    Put("unzip", _waitTimeOut < 0 ? "timeout" : "succcess");
    AppConst::SetUpdateMode(true);
}

void MainAppLaunchController::Update() {
    if (auto* label = loadingProgressText.Get(); label && loadingPro.Get()) {
        float fill = loadingPro.Get()->fillAmount();
        label->text = std::to_string(static_cast<int>(fill * 100.0f)) + "%";
        // The callback is copied to a local first, so it may replace or clear OnProgressShown
        // while it runs.
        if (auto shown = OnProgressShown) shown(fill, label->text);
    }
    if (!_updateTimeOut) return;
    _waitTimeOut -= static_cast<float>(engine::Time::deltaTime());
    if (_waitTimeOut > 0) return;
    // Cleared before finishing, so the timeout fires once.
    _updateTimeOut = false;
    auto* updater = AppUpdateAndDownloader::Instance();
    // Callbacks go first, so that cancelling the download cannot call back into the page.
    updater->ClearCallbacks();
    updater->CancelDownload();
    LoadFinish(false, "timeout");
}

// Progress only moves forward: after 0.3, a call with 0.25 is ignored, and so is anything above 1.
// fillAmount is the target, recorded even without a bar, while the bar itself trails behind it
// during the tween.
void MainAppLaunchController::SetProgress(float pro, float time) {
    if (pro > 1.0f || pro <= fillAmount) return;
    fillAmount = pro;
    auto* bar = loadingPro.Get();
    if (!bar) return;
    // A tween still running would fight the new one over the same bar.
    engine::Tweens::Kill(bar);
    engine::Tweens::FillAmount(bar, pro, time);
}

void MainAppLaunchController::LoadFinish(bool, const std::string&) {
    _updateTimeOut = false;
    // The main page is asked for once: a second call (the countdown and a caller both ending the
    // launch) would load the bundle and open the scene again.
    if (mainPageRequested_) return;
    mainPageRequested_ = true;
    if (fillAmount < 1.0f) {
        fillAmount = 1.0f;
        if (auto* bar = loadingPro.Get()) {
            engine::Tweens::Kill(bar);
            engine::Tweens::FillAmount(bar, 1.0f, 0.2f);
        }
    }
    CheckUpdataEventData();
    int64_t markMs = MarkTimeMs();
    Put("time_spent", std::to_string((engine::WallClock::NowMs() - markMs) / 1000));
    for (const auto& [key, value] : loadingFinishEventDir) engine::Log::Warning(key + "==" + value);
    loadingFinishEventDir.clear();

    SQLite::Instance().SetValue(kTable, "home_loading_start_time", markMs);
    InitUpdateEventData();
    // Without its bundle the main page can never open (a data folder where the main app was
    // never extracted): the page says so once, instead of resting at 100% without a word.
    auto failed = Guarded(this, [](MainAppLaunchController& p) {
        p.mainPageFailure_ = "the main page cannot open: the bundle \"" + std::string(kMainPageBundle) + "\" did not load";
        engine::Log::Error("MainAppLaunchController: " + p.mainPageFailure_);
    });
    AssetBundleManager::Instance()->LoadAsset(
        kMainPageBundle,
        [failed](std::shared_ptr<engine::AssetBundle> bundle) {
            if (!bundle) {
                failed();
                return;
            }
            Util::ClearMemory();
            engine::SceneManager::LoadScene("MainApp_MainPage");
        },
        failed);
}

void MainAppLaunchController::CheckUpdataEventData() {
    auto& store = SQLite::Instance();
    // GetValue gives nullopt for a stored SQL NULL; value_or makes that the same as a missing key.
    std::string mainapptxt = store.GetValue(kTable, eventName[0], "").value_or("");
    if (!mainapptxt.empty()) Put(eventName[0], mainapptxt);
    std::string needUpdate = store.GetValue(kTable, eventName[1], "").value_or("");
    if (!needUpdate.empty()) Put(eventName[1], needUpdate);
    std::string updateStatus = store.GetValue(kTable, eventName[2], "").value_or("");
    // The status is reported only when an update was needed: "yes" with no stored status gives
    // "timeout", and "yes" with any stored text gives "success".
    if (needUpdate == "yes") Put(eventName[2], updateStatus.empty() ? "timeout" : "success");
}

void MainAppLaunchController::InitUpdateEventData() {
    for (const auto& key : eventName) SQLite::Instance().Delete(kTable, key);
}

int64_t MainAppLaunchController::MarkTimeMs() {
    if (std::optional<int64_t> mark = Util::TryLong(_markTime)) return *mark;
    engine::Log::Error("MainAppLaunchController: no mark time set (\"" + _markTime +
                       "\"); counting from the page's creation");
    // Writing the fallback back makes later calls parse it, so the error is logged once and every
    // duration counts from the same moment.
    _markTime = std::to_string(createdMs_);
    return createdMs_;
}

// Keeps each key once, in order of first insertion: putting "unzip" again replaces its value in
// place. That order is the order of the log lines in LoadFinish.
void MainAppLaunchController::Put(const std::string& key, const std::string& value) {
    for (auto& [name, stored] : loadingFinishEventDir)
        if (name == key) {
            stored = value;
            return;
        }
    loadingFinishEventDir.emplace_back(key, value);
}

} // namespace hub
