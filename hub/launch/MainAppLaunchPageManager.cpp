#include "hub/launch/MainAppLaunchPageManager.h"

#include "engine/anim/Armature.h"
#include "engine/anim/Timer.h"
#include "engine/anim/Tween.h"
#include "engine/assets/SceneAsset.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"
#include "engine/time/WallClock.h"
#include "engine/ui/UIEvent.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "engine/web/DownloadHandler.h"
#include "engine/web/WebRequest.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "hub/device/ExtraToolManager.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/sdk/ExceptionManager.h"
#include "hub/sdk/SDKManager.h"
#include "hub/ui/AudioManager.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <algorithm>

namespace hub {

HUBKIT_REGISTER_COMPONENT(MainAppLaunchPageManager, "MainAppLaunchPageManager");
// The launch scene binds its play button to this handler by name.
HUBKIT_REGISTER_ACTION(MainAppLaunchPageManager, OnClickPlay);

namespace {

constexpr const char* kTable = "mainapp";

// Wraps a member call so that it does nothing once the page is gone: the updater, tweens and
// timers outlive the launch scene.
template <class Fn>
auto Guarded(MainAppLaunchPageManager* page, Fn fn) {
    // The page is looked up through the ObjectRef at each call instead of being held as a raw
    // pointer, so a late callback finds null and ends. The generic arguments let one wrapper serve
    // OnProgress with its float as well as OnNoUpdate with none.
    return [ref = engine::ObjectRef<MainAppLaunchPageManager>(page), fn](auto&&... args) {
        if (auto* p = ref.Get()) fn(*p, std::forward<decltype(args)>(args)...);
    };
}

// Height over width, so a 1920 by 1080 landscape screen gives 0.5625. The casts come before the
// division because the integer quotient would be 0 there.
float ScreenRatio() {
    return static_cast<float>(engine::Screen::height()) / static_cast<float>(engine::Screen::width());
}

} // namespace

// Constructor and destructor are defined here, where engine::Timer is complete; the header only
// forward declares it, and the unique_ptr member needs the full type to delete it.
MainAppLaunchPageManager::MainAppLaunchPageManager() = default;
MainAppLaunchPageManager::~MainAppLaunchPageManager() = default;

// A field that is absent keeps its empty default, which is why the code below tests scene
// references before it uses them.
void MainAppLaunchPageManager::Deserialize(const nlohmann::json& fields, engine::SceneReader& reader) {
    if (!fields.is_object()) return;
    if (fields.contains("loadDll")) loadDll = reader.Object(fields["loadDll"]);
    if (fields.contains("loadingBarGroup")) loadingBarGroup = reader.Component<engine::CanvasGroup>(fields["loadingBarGroup"]);
    if (fields.contains("loadingProgressText")) loadingProgressText = reader.Component<engine::Text>(fields["loadingProgressText"]);
    if (fields.contains("progress")) progress = reader.Component<engine::Image>(fields["progress"]);
    if (fields.contains("loading")) loading = reader.Object(fields["loading"]);
    if (fields.contains("cnTex")) cnTex = reader.AssetAs<engine::Texture2D>(fields["cnTex"]);
    if (fields.contains("bgm")) bgm = reader.AssetAs<engine::AudioClip>(fields["bgm"]);
    if (fields.contains("playVoice")) playVoice = reader.AssetAs<engine::AudioClip>(fields["playVoice"]);
}

// Page set-up: fit the reference resolution to the screen's aspect ratio, show the armature and
// bring up the ads layer.
void MainAppLaunchPageManager::Awake() {
    int width = engine::Screen::width();
    int height = engine::Screen::height();
    if (auto* scaler = gameObject()->GetComponent<engine::CanvasScaler>()) {
        float w = static_cast<float>(width);
        scaler->referenceResolution = {w, 760.0f};
        float r = ScreenRatio();
        // The narrowest band is tested first. 2520 by 1080 has ratio 0.429 and gets height 2520 *
        // 0.31 = 781.2; 2400 by 1080 has 0.45 and gets 768; 1920 by 1080 matches neither and keeps
        // 760.
        if (r < 0.44f)
            scaler->referenceResolution = {w, w * 0.31f};
        else if (r < 0.46f)
            scaler->referenceResolution = {w, w * 0.32f};
    }
    engine::Log::Error("x --- " + std::to_string(width));
    engine::Log::Error("y --- " + std::to_string(height));
    if (auto* armature = Armature()) armature->SetActive(true);
    SDKManager::Instance()->Init();
}

void MainAppLaunchPageManager::Start() { StartRoutine(StartSequence()); }

// Uses no page state, so it can run without a launch page. A caller that awaits it goes on only
// after the configuration has been applied or the defaults have been kept.
engine::Task<> MainAppLaunchPageManager::ReadConfig() {
    auto request = engine::WebRequest::Get(engine::Application::streamingAssetsPath() + "/config.json");
    request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerBuffer>());
    co_await request->SendWebRequest();
    if (request->result() == engine::WebRequest::Result::ConnectionError ||
        request->result() == engine::WebRequest::Result::ProtocolError) {
        engine::Log::Error("config.json error");
    } else {
        AppConst::SetConfig(request->GetDownloadHandler<engine::DownloadHandlerBuffer>()->text());
    }
    // Reached on the failure branch too, so the request is released either way, and only after its
    // text has been handed on.
    request->Dispose();
}

engine::Routine MainAppLaunchPageManager::StartSequence() {
    SDKManager::Instance()->Init();
    co_await ReadConfig();

    ExceptionManager::Init();
    AudioManager::Instance()->PlayBgMusic(bgm, true);

    auto* updater = AppUpdateAndDownloader::Instance();
    // Set before InitGame so that a completion reported straight away is not missed.
    updater->OnComplete = Guarded(this, [](MainAppLaunchPageManager& p, const std::string&) { p.OnMainExtractionComplete(); });

    auto& store = SQLite::Instance();
    // Stored before InitGame so that the time of the main extraction counts against the budget;
    // the configuration read above does not.
    store.SetValue(kTable, "home_loading_start_time", static_cast<int64_t>(engine::WallClock::NowMs()));
    updater->InitGame();

    store.SetValue(kTable, "subapp_click", static_cast<int32_t>(0));
    store.SetValue(kTable, "PlayItemTime", static_cast<int32_t>(0));
    store.SetValue(kTable, "isShowNoInterNet", false);
    // Drops what an earlier run left under these keys. InitLoad writes need_update again later,
    // and cannot do so before this loop because StartLoading first waits 0.1 s.
    for (const char* key : {"need_update", "nextApp", "nextAppBundleName", "nextAppVersion", "EnableRateus",
                            "CancelDownload", "isShowUpgrade", "IsBackToMap"})
        store.Delete(kTable, key);
}

void MainAppLaunchPageManager::OnMainExtractionComplete() {
    engine::Log::Info("======Enter Game========");
    // Emptied so that another completion cannot start the loading twice; InitSubApp fills the slot
    // again for its own step.
    AppUpdateAndDownloader::Instance()->OnComplete = nullptr;
    StartRoutine(StartLoading());
}

engine::Routine MainAppLaunchPageManager::StartLoading() {
    // Activated at alpha 0 so that the bar does not flash up before the fade further down brings
    // it in.
    if (auto* group = loadingBarGroup.Get()) {
        group->gameObject()->SetActive(true);
        group->alpha = 0.0f;
    }
    const std::string& language = engine::Application::systemLanguage();
    if (language != "ChineseSimplified" && language != "ChineseTraditional" && language != "Chinese")
        if (auto* sign = AttachmentGraphic("paizi2")) sign->SetActive(false);

    co_await engine::WaitForSeconds(0.1);

    // The reference is read again instead of reusing the earlier pointer, since the object may
    // have gone during the wait.
    if (auto* group = loadingBarGroup.Get()) engine::Tweens::Fade(group, 1.0f, 0.25f);
    InitSubApp();
}

void MainAppLaunchPageManager::InitSubApp() {
    auto* updater = AppUpdateAndDownloader::Instance();
    // This step owns the stretch of the bar from 0.2 to 0.4: a reported 0.5 moves it to 0.3. Each
    // report stops the fill before it, so frequent reports do not leave several animations driving
    // the same bar.
    updater->OnProgress = Guarded(this, [](MainAppLaunchPageManager& p, float value) {
        p.AnimateFill(0.2f + 0.2f * value, 0.15f, true);
    });
    updater->OnComplete = Guarded(this, [](MainAppLaunchPageManager& p, const std::string&) { p.OnSubExtractionComplete(); });
    updater->InitSubApp();
}

void MainAppLaunchPageManager::OnSubExtractionComplete() {
    engine::Log::Info("Copy Sub Finish");
    currentTicks = engine::WallClock::NowMs();
    int64_t start = SQLite::Instance().GetValue(kTable, "home_loading_start_time", currentTicks);
    unzipTime = (currentTicks - start) / 1000;
    AnalyticsManager::SendEvent("unzip_finish", {{"time_spent", std::to_string(unzipTime)}}, false);

    int64_t budget = AppConst::timeOut();
    if (unzipTime >= budget) {
        BeginLaunch();
        return;
    }
    // A start time in the future (a clock set back) must not stretch the wait past the budget.
    int64_t remainingMs = (budget - std::max<int64_t>(unzipTime, 0)) * 1000;
    timer = std::make_unique<engine::Timer>(static_cast<double>(remainingMs));
    engine::Log::Info("^^^Start Timer " + std::to_string(remainingMs));
    timer->Elapsed = Guarded(this, [](MainAppLaunchPageManager& p) { p.TimerUp(); });
    timer->Start();
    InitLoad();
}

// Ends in BeginLaunch on each of its paths unless TimerUp gets there first. The handlers are in
// place before UpdateGame is called, so an immediate answer reaches them.
void MainAppLaunchPageManager::InitLoad() {
    AppConst::SetUpdateMode(true);
    engine::Log::Info("AddNetworkCheckCallBack");
    if (!ExtraToolManager::netAvailable()) {
        engine::Log::Info("Network is not OK");
        isNetAvailable = false;
        // The timer still runs during this half second. If it expires, TimerUp kills this fill and
        // with it the pending BeginLaunch, so only one launch starts.
        AnimateFill(0.8f, 0.5f, true, &MainAppLaunchPageManager::BeginLaunch);
        return;
    }
    engine::Log::Info("Network is OK");
    auto* updater = AppUpdateAndDownloader::Instance();
    // Continues where the sub app step ended, from 0.4 to 0.6: a reported 0.5 gives 0.5.
    updater->OnProgress = Guarded(this, [](MainAppLaunchPageManager& p, float value) {
        p.AnimateFill(0.4f + 0.2f * value, 0.1f, true);
    });
    // An applied update is checked once more against the updated files; only a check that finds
    // nothing new (or a failure) ends the update step.
    updater->OnComplete = Guarded(this, [](MainAppLaunchPageManager& p, const std::string&) {
        p.need_update = "yes";
        AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    });
    updater->OnNoUpdate = Guarded(this, [](MainAppLaunchPageManager& p) {
        // Cleared before the closing fill, because a further progress report would stop that fill
        // and its BeginLaunch would never run.
        AppUpdateAndDownloader::Instance()->ClearCallbacks();
        engine::Log::Info("MainAppLauch 更新完成");
        // A "yes" here was set by OnComplete after an applied update and must survive the recheck
        // that found nothing new; "none" means that no update was applied.
        if (p.need_update != "yes") p.need_update = "no";
        p.AnimateFill(0.6f, 0.1f, true, &MainAppLaunchPageManager::BeginLaunch);
    });
    updater->OnFail = Guarded(this, [](MainAppLaunchPageManager& p, const std::string&) {
        auto* u = AppUpdateAndDownloader::Instance();
        // Callbacks go before the cancel, so nothing that cancelling may report can reach the page
        // or disturb the closing fill.
        u->ClearCallbacks();
        u->CancelDownload();
        engine::Log::Info("MainAppLauch 更新失败");
        p.AnimateFill(0.6f, 0.1f, true, &MainAppLaunchPageManager::BeginLaunch);
        p.update_status = "failed";
        p.need_update = "yes";
    });
    // Sets the stored key only; the outcome of the update is kept in the member of the same name,
    // which StartLaunch reads.
    SQLite::Instance().SetValue(kTable, "need_update", std::string("none"));
    updater->UpdateGame("mainapp", -1);
}

void MainAppLaunchPageManager::TimerUp() {
    engine::Log::Info("^^^timer up");
    // The update no longer speaks to the page: its progress would stop the fill below and with
    // it the end of the budget, and its own end would start a second launch. The update itself
    // runs on until the fill has ended and cancels it.
    AppUpdateAndDownloader::Instance()->ClearCallbacks();
    auto* bar = progress.Get();
    // A killed fill does not run its `then`. If a closing fill was already under way, its
    // BeginLaunch is dropped here and `finish` starts the launch instead.
    if (bar) engine::Tweens::Kill(bar);
    isTimeUp = true;
    // The budget is spent: once the bar has filled, the update is cancelled and launch ends.
    auto finish = Guarded(this, [](MainAppLaunchPageManager& p) {
        p.need_update = "yes";
        AppUpdateAndDownloader::Instance()->CancelDownload();
        engine::Log::Info("^^^DelayShow1-5:");
        p.BeginLaunch();
    });
    if (bar)
        engine::Tweens::FillAmount(bar, 0.8f, 0.1f).OnComplete(finish);
    else
        finish();
}

// Has the signature that AnimateFill takes for `then`, which StartLaunch lacks because it returns
// a Routine.
void MainAppLaunchPageManager::BeginLaunch() { StartRoutine(StartLaunch()); }

engine::Routine MainAppLaunchPageManager::StartLaunch() {
    // Null when extraction used up the budget. It is stopped before anything else so that TimerUp
    // cannot begin a second launch during the waits below.
    if (timer) timer->Stop();
    engine::Log::Info("^^^Stop Timer");

    EventParams params;
    if (unzipTime > AppConst::timeOut()) {
        params.emplace_back("unzip", "timeout");
        params.emplace_back("time_spent", std::to_string(unzipTime));
    } else {
        params.emplace_back("unzip", "success");
        int64_t spent = SecondsSinceStart();
        params.emplace_back("time_spent", std::to_string(spent));
        engine::Log::Info("^^^Spend Timer:" + std::to_string(spent));
        if (isNetAvailable) {
            params.emplace_back("api_network_status", "available");
            // A missing key reads as "failed", and an empty optional becomes empty text; neither
            // counts as success, so no update fields are added.
            std::string mainapptxt = SQLite::Instance().GetValue(kTable, "mainapptxt", "failed").value_or("");
            params.emplace_back("mainapptxt", mainapptxt);
            if (mainapptxt == "success") {
                // With "none" neither field is added. After an update applied in time the event
                // holds need_update "yes" and update_status "success"; if the budget ran out, the
                // status is "timeout" instead.
                if (need_update == "no") {
                    params.emplace_back("need_update", "no");
                } else if (need_update == "yes") {
                    params.emplace_back("need_update", "yes");
                    params.emplace_back("update_status", isTimeUp ? std::string("timeout") : update_status);
                }
            } else if (isTimeUp) {
                // Rewrites the entry added above in place, so the event keeps its order and
                // carries the key once.
                for (auto& [name, value] : params)
                    if (name == "mainapptxt") value = "timeout";
            }
        } else {
            params.emplace_back("api_network_status", "unavailable");
        }
    }
    AnalyticsManager::SendEvent("resource_loading_finish", params, false);
    co_await engine::NextFrame();

    if (auto* loader = loadDll.Get()) loader->SetActive(true);
    AnimateFill(1.0f, 0.8f, false);
    // Longer than the 0.8 s fill, so the bar reaches the end before it fades out; the 0.3 s wait
    // after the 0.25 s fade works the same way.
    co_await engine::WaitForSeconds(1.0);

    ExtraToolManager::Instance()->Init();
    if (auto* indicator = loading.Get()) indicator->SetActive(false);
    if (auto* group = loadingBarGroup.Get()) engine::Tweens::Fade(group, 0.0f, 0.25f);
    co_await engine::WaitForSeconds(0.3);

    AssetBundleManager::Instance()->LoadAsset("mainapp/mainapp_font.abpack");
    co_await engine::WaitForSeconds(0.3);

    // Asks again instead of using isNetAvailable, since the network may have changed since
    // InitLoad.
    if (!ExtraToolManager::netAvailable()) {
        // Held as an ObjectRef because the bundle callbacks run later, when the object may no
        // longer exist.
        engine::ObjectRef<engine::GameObject> eventSystem(engine::GameObject::Find("EventSystem"));
        if (auto* es = eventSystem.Get()) es->SetActive(false);
        auto reactivate = [eventSystem] {
            if (auto* es = eventSystem.Get()) es->SetActive(true);
        };
        // Input comes back whether or not the popup could be shown: a missing bundle must not
        // leave the page without input.
        AssetBundleManager::Instance()->LoadAsset(
            "mainapp/mainapp_alerts.abpack",
            [reactivate](std::shared_ptr<engine::AssetBundle> bundle) {
                if (bundle)
                    if (auto popup = bundle->LoadAsset<engine::ObjectTemplate>("NoInternetPopup")) {
                        if (auto* made = engine::SceneReader::Instantiate(*popup)) {
                            made->localScale = engine::Vector3::one();
                            made->localEulerAngles = engine::Vector3::zero();
                            made->localPosition = engine::Vector3::zero();
                        }
                    }
                reactivate();
            },
            reactivate);
    }

    // A 1920 by 1080 screen (0.5625) plays "start_ix_i6", a 2048 by 1536 one (0.75) "start_ip".
    // The looping state after the wait must be chosen by the same limit so that the two match.
    PlayArmatureState(ScreenRatio() <= 0.6f ? "start_ix_i6" : "start_ip");
    if (auto* button = BesidePaizi1("Button")) button->SetActive(true);
    co_await engine::WaitForSeconds(2.6);

    PlayArmatureState(ScreenRatio() <= 0.6f ? "start_ix_i6_循环" : "start_ip_循环");
    SendHomeLoadingFinish();
}

// Called from the end of StartLaunch and from OnClickPlay; whichever comes first sends the event,
// and the flag turns the other call into a no-op.
void MainAppLaunchPageManager::SendHomeLoadingFinish() {
    if (launchFinished_) return;
    AnalyticsManager::SendEvent("home_loading_finish", {{"time_spent", std::to_string(SecondsSinceStart())}}, false);
    launchFinished_ = true;
}

void MainAppLaunchPageManager::Update() {
    auto* label = loadingProgressText.Get();
    auto* bar = progress.Get();
    if (!label || !bar) return;
    float fill = bar->fillAmount();
    // The cast cuts off instead of rounding, so a fill of 0.599 shows 59% and 100% appears only
    // once the bar is full.
    int percent = static_cast<int>(fill * 100.0f);
    label->text = std::to_string(percent) + "%";
    // Called through a copy, so the watcher may replace or clear OnProgressShown while it is
    // running.
    if (auto shown = OnProgressShown) shown(fill, label->text);
}

void MainAppLaunchPageManager::OnClickPlay() {
    // The button shows before the launch sequence ends; a press in that time opens the main
    // page, which destroys this page and the sequence with it. The launch counts as finished
    // when play is pressed, so its event is sent now, once, and before the press's own.
    SendHomeLoadingFinish();
    AnalyticsManager::SendEvent("lets_play_clicked", false);
    AudioManager::Instance()->PlaySoundEffect(playVoice, 1.0f, 0.0f);
    // Hidden at once so that the button cannot be pressed again during the one-second rotation
    // that precedes the load.
    if (auto* button = BesidePaizi1("Button")) button->SetActive(false);
    if (auto* light = BesidePaizi1("light")) light->SetActive(true);
    auto* armature = Armature();
    if (!armature) return;
    // The callbacks capture nothing and use only statics, so unlike the others they need no
    // Guarded and still work if the page has gone.
    engine::Tweens::LocalRotate(armature, engine::Vector3::zero(), 1.0f).OnComplete([] {
        AssetBundleManager::Instance()->LoadAsset("mainapp/mainapp_mainpage.abpack",
                                                  [](std::shared_ptr<engine::AssetBundle> bundle) {
                                                      if (!bundle) return;
                                                      engine::SceneManager::LoadScene("MainApp_MainPage");
                                                      // The default of -1 stands for no stored version;
                                                      // "map" is sent only when the stored version equals
                                                      // the current one.
                                                      int stored = SQLite::Instance().GetValue(kTable, "wrapVersion", -1);
                                                      if (stored == AppConst::wrapVersion())
                                                          AnalyticsManager::SendEvent("map", false);
                                                  });
    });
}

// Stops a running fill together with its `then`, so a call during a closing fill would keep the
// launch from starting.
void MainAppLaunchPageManager::SetProgress(float pst, float time) { AnimateFill(pst, time, true); }

void MainAppLaunchPageManager::AnimateFill(float target, float seconds, bool stopRunning,
                                           void (MainAppLaunchPageManager::*then)()) {
    auto* bar = progress.Get();
    if (!bar) {
        // Without a bar the sequence still moves on, as if the animation had ended.
        if (then) (this->*then)();
        return;
    }
    // Comes before the new tween is created, as it would otherwise kill that one too.
    if (stopRunning) engine::Tweens::Kill(bar);
    auto tween = engine::Tweens::FillAmount(bar, target, seconds);
    if (then) tween.OnComplete(Guarded(this, [then](MainAppLaunchPageManager& p) { (p.*then)(); }));
}

bool MainAppLaunchPageManager::playButtonShown() const {
    // The button is looked up afresh because it hangs beside an armature graphic; while that
    // graphic cannot be found, the answer is false.
    auto* button = BesidePaizi1("Button");
    return button && button->activeInHierarchy();
}

engine::GameObject* MainAppLaunchPageManager::Armature() const { return gameObject()->FindChild("Armature"); }

// Returns null when the armature object, its component or the attachment is missing, so callers
// test the result.
engine::GameObject* MainAppLaunchPageManager::AttachmentGraphic(const std::string& attachment) const {
    auto* armatureObject = Armature();
    auto* armature = armatureObject ? armatureObject->GetComponent<engine::Armature>() : nullptr;
    return armature ? armature->GetAttachmentGraphic(attachment) : nullptr;
}

// The button and the light are siblings of the paizi1 graphic, not its children, so the search
// starts from its parent.
engine::GameObject* MainAppLaunchPageManager::BesidePaizi1(const std::string& name) const {
    auto* graphic = AttachmentGraphic("paizi1");
    auto* holder = graphic ? graphic->parent() : nullptr;
    return holder ? holder->FindChild(name) : nullptr;
}

// Does nothing without an armature or a player. StartLaunch paces itself with fixed waits, not
// with the end of an animation, so it still goes on.
void MainAppLaunchPageManager::PlayArmatureState(const std::string& state) {
    auto* armatureObject = Armature();
    if (!armatureObject) return;
    if (auto* player = armatureObject->GetComponent<engine::AnimationState>()) player->Play(state);
}

int64_t MainAppLaunchPageManager::SecondsSinceStart() const {
    // Without a stored start time the count begins at currentTicks, which OnSubExtractionComplete
    // sets. Whole seconds only: 4999 ms gives 4.
    int64_t start = SQLite::Instance().GetValue(kTable, "home_loading_start_time", currentTicks);
    return (engine::WallClock::NowMs() - start) / 1000;
}

} // namespace hub
