#include "LaunchPageFixture.h"

#include "engine/anim/AnimationState.h"
#include "engine/anim/Armature.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "engine/ui/Button.h"
#include "engine/ui/CanvasGroup.h"
#include "engine/ui/CanvasScaler.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "engine/ui/UIEvent.h"
#include "hub/launch/LoadDll.h"
#include "hub/sdk/AnalyticsManager.h"
#include "hub/base/AppConst.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace hubtest {

void FakeUpdater::InitGame() {
    calls.push_back("InitGame");
    if (completeMainAtOnce) ReportComplete("mainapp");
}

int FakeUpdater::Count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void FakeBundles::LoadAsset(const std::string& bundleUrl, OnLoaded onLoaded, OnLoadFailed onLoadFailed) {
    requested.push_back(bundleUrl);
    auto it = bundles.find(bundleUrl);
    if (it == bundles.end()) {
        if (onLoadFailed) onLoadFailed();
    } else if (onLoaded) {
        onLoaded(it->second);
    }
}

void LaunchPageTest::SetUp() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("hubkit-launch-" + std::to_string(random()));
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "StreamingAssets");

    ResetWorld(dir_ / "data", dir_ / "StreamingAssets");
    engine::Screen::SetSize(1920, 1080);

    logs_.clear();
    timerUpThreads_.clear();
    engine::Log::SetStderrEnabled(false);
    hub::AppConst::SetConfig("{}");
    listener_ = engine::Log::AddListener([this](const std::string& line, const std::string&, engine::LogType) {
        logs_.push_back(line);
        if (line == "^^^timer up") timerUpThreads_.push_back(std::this_thread::get_id());
    });

    updater_ = engine::GameObject::Create("[AppUpdateAndDownloader]")->AddComponent<FakeUpdater>();
    bundles_ = engine::GameObject::Create("[AssetBundleManager]")->AddComponent<FakeBundles>();
}

void LaunchPageTest::TearDown() {
    ClearWorld();
    engine::Log::RemoveListener(listener_);
    engine::Log::SetStderrEnabled(true);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void LaunchPageTest::WriteConfig(const std::string& json) {
    std::ofstream(dir_ / "StreamingAssets" / "config.json") << json;
}

void LaunchPageTest::BuildPage() {
    auto& engine = engine::Engine::Instance();
    engine.BeginConstruction();
    pageObject_ = engine::GameObject::Create("LaunchPage");
    pageObject_->AddComponent<engine::CanvasScaler>();
    page_ = pageObject_->AddComponent<hub::MainAppLaunchPageManager>();

    auto* armature = engine::GameObject::Create("Armature", pageObject_);
    armature->SetActive(false);
    auto* armatureComponent = armature->AddComponent<engine::Armature>();
    auto* player = armature->AddComponent<engine::AnimationState>();
    for (const char* state : {"start_ix_i6", "start_ip", "start_ix_i6_循环", "start_ip_循环"})
        player->states.push_back(engine::AnimationStateInfo{state});
    auto* paizi1 = engine::GameObject::Create("paizi1", armature);
    auto* graphic1 = engine::GameObject::Create("graphic", paizi1);
    graphic1->AddComponent<engine::Image>();
    button_ = engine::GameObject::Create("Button", paizi1);
    button_->AddComponent<engine::Image>();
    // The scene binds the button to the page's handler by name, as the launch scene does.
    button_->AddComponent<engine::Button>()->onClick.AddListener(
        [page = pageObject_] { engine::UIActions::Invoke(*page, "OnClickPlay"); });
    button_->SetActive(false);
    light_ = engine::GameObject::Create("light", paizi1);
    light_->SetActive(false);
    auto* paizi2 = engine::GameObject::Create("paizi2", armature);
    sign_ = engine::GameObject::Create("graphic", paizi2);
    armatureComponent->SetAttachment("paizi1", graphic1);
    armatureComponent->SetAttachment("paizi2", sign_);

    auto* bar = engine::GameObject::Create("LoadingBar", pageObject_);
    bar->SetActive(false);
    auto* group = bar->AddComponent<engine::CanvasGroup>();
    auto* fillObject = engine::GameObject::Create("Progress", bar);
    auto* image = fillObject->AddComponent<engine::Image>();
    image->SetFillAmount(0);
    auto* label = engine::GameObject::Create("Label", bar)->AddComponent<engine::Text>();
    auto* loading = engine::GameObject::Create("Loading", pageObject_);

    loadDllObject_ = engine::GameObject::Create("LoadDll");
    loadDllObject_->SetActive(false);
    loadDllObject_->AddComponent<hub::LoadDll>();
    eventSystem_ = engine::GameObject::Create("EventSystem");
    eventSystem_->AddComponent<engine::EventSystem>();

    page_->loadDll = loadDllObject_;
    page_->loadingBarGroup = group;
    page_->loadingProgressText = label;
    page_->progress = image;
    page_->loading = loading;
    engine.EndConstruction();
    for (auto* root : engine.AllRoots()) engine.BringToLife(*root);
}

bool LaunchPageTest::RunUntil(const std::function<bool()>& done, double seconds) {
    double end = engine::Time::time() + seconds;
    while (!done()) {
        if (engine::Time::time() > end) return false;
        engine::Engine::Instance().Step();
    }
    return true;
}

void LaunchPageTest::RunFor(double seconds) { engine::Engine::Instance().RunFor(seconds); }

void LaunchPageTest::RunToSubExtraction() {
    ASSERT_TRUE(RunUntil([&] { return updater_->Count("InitSubApp") == 1; }, 5));
}

std::vector<SentEvent> LaunchPageTest::Events() const { return RecordedEvents(dir_ / "data"); }

std::optional<SentEvent> LaunchPageTest::FindEvent(const std::string& name) const {
    for (auto& event : Events())
        if (event.name == name) return event;
    return std::nullopt;
}

bool LaunchPageTest::Logged(const std::string& line) const {
    return std::find(logs_.begin(), logs_.end(), line) != logs_.end();
}

float LaunchPageTest::fill() const { return page_->progress.Get()->fillAmount(); }

std::string LaunchPageTest::PlayedState() const {
    auto* armature = pageObject_->FindChild("Armature");
    auto* player = armature ? armature->GetComponent<engine::AnimationState>() : nullptr;
    return player ? player->currentState() : "";
}

} // namespace hubtest
