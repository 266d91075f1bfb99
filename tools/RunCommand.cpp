#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/platform/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/scene/SceneManager.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "engine/ui/EventSystem.h"
#include "engine/ui/Image.h"
#include "engine/ui/Text.h"
#include "hub/core/SQLite.h"
#include "hub/launch/AppFolder.h"
#include "hub/launch/MainAppLaunchPageManager.h"
#include "services/analytics/FirebaseAnalytics.h"
#include "tools/ProgressDisplay.h"
#include "tools/RunOptions.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tools {
namespace {

int Fatal(const std::string& message) {
    std::fprintf(stderr, "hubkit: %s\n", message.c_str());
    return 2;
}

std::string Home(const char* xdgVariable, const char* fallback) {
    if (const char* xdg = std::getenv(xdgVariable); xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/" + fallback;
}

std::string LanguageFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value && std::string(value) != "C" &&
                                                       std::string(value) != "POSIX")
            return engine::Application::LanguageFromLocale(value);
    return "English";
}

bool ParseScreen(const std::string& text, int& width, int& height) {
    auto x = text.find('x');
    if (x == std::string::npos) return false;
    try {
        size_t used = 0;
        width = std::stoi(text.substr(0, x), &used);
        if (used != x) return false;
        std::string rest = text.substr(x + 1);
        height = std::stoi(rest, &used);
        if (used != rest.size()) return false;
    } catch (...) {
        return false;
    }
    return width > 0 && height > 0;
}

hub::MainAppLaunchPageManager* FindLaunchPage() {
    for (auto* root : engine::Engine::Instance().AllRoots())
        if (auto* page = root->GetComponentInChildren<hub::MainAppLaunchPageManager>(true)) return page;
    return nullptr;
}

} // namespace

int Run(const RunOptions& options) {
    std::string error;
    auto app = hub::AppFolder::Open(options.app, error);
    if (!app) return Fatal(error);

    int width = 0, height = 0;
    if (!ParseScreen(options.screen, width, height)) return Fatal("--screen wants WxH, e.g. 1920x1080, not \"" + options.screen + "\"");

    StopAt stopAt = StopAt::Never;
    double stopSeconds = 0;
    if (options.stopAt == "play-button") {
        stopAt = StopAt::PlayButton;
    } else if (options.stopAt == "main-page") {
        stopAt = StopAt::MainPage;
    } else if (!options.stopAt.empty()) {
        char* end = nullptr;
        stopSeconds = std::strtod(options.stopAt.c_str(), &end);
        if (!end || *end || stopSeconds < 0)
            return Fatal("--stop-at wants play-button, main-page or a number of seconds, not \"" + options.stopAt + "\"");
        stopAt = StopAt::Seconds;
    }

    std::string data = options.data.empty() ? Home("XDG_DATA_HOME", ".local/share") + "/hubkit/" + app->appName() : options.data;
    std::string cache = options.cache.empty() ? Home("XDG_CACHE_HOME", ".cache") + "/hubkit/" + app->appName() : options.cache;
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return Fatal("cannot create the data folder \"" + data + "\": " + ec.message());
    fs::create_directories(cache, ec);
    if (ec) return Fatal("cannot create the cache folder \"" + cache + "\": " + ec.message());

    ProgressDisplay display(isatty(STDERR_FILENO) != 0);
    engine::Log::SetStderrEnabled(false);
    int logListener = engine::Log::AddListener(
        [&display](const std::string& line, const std::string&, engine::LogType type) { display.PrintLog(line, type); });

    bool virtualClock = options.clock == "virtual";
    engine::Engine::Reset(virtualClock ? engine::ClockKind::Virtual : engine::ClockKind::Real);
    if (virtualClock) {
        // Stamps follow the engine clock, so durations in events match the waits that made them.
        int64_t start = engine::WallClock::SystemNowMs();
        engine::WallClock::SetSource([start] {
            return start + static_cast<int64_t>(engine::Time::unscaledTime() * 1000.0);
        });
    }

    engine::Application::SetPersistentDataPath(fs::absolute(data).string());
    engine::Application::SetTemporaryCachePath(fs::absolute(cache).string());
    engine::Screen::SetSize(width, height);
    engine::Application::SetSystemLanguage(options.language.empty() ? LanguageFromEnvironment() : options.language);
    engine::Application::SetInternetReachability(options.offline ? engine::NetworkReachability::NotReachable
                                                                 : engine::NetworkReachability::ReachableViaLocalAreaNetwork);
    engine::StoredSettings::Reload();
    app->Install();

    if (!engine::SceneManager::LoadSceneNow(app->launchScene()))
        return Fatal("the launch scene \"" + app->launchScene() + "\" could not be loaded");

    bool pressed = false;
    bool reached = false;
    auto& engineRef = engine::Engine::Instance();
    while (!reached) {
        engineRef.Step();
        // The analytics stand-in answers its start-up check on a worker thread; waiting for it
        // makes every run send the same events whatever the machine's load.
        services::FirebaseApp::WaitForPendingChecks();
        auto* page = FindLaunchPage();
        if (page) {
            if (auto* bar = page->progress.Get()) {
                auto* label = page->loadingProgressText.Get();
                display.Show(bar->fillAmount(), label ? label->text : "");
            }
            if (options.pressPlay && !pressed && page->playButtonShown()) {
                pressed = true;
                display.Finish();
                std::fprintf(stderr, "hubkit: pressing play\n");
                // A press at the button's centre, through the input dispatcher, as a finger would.
                auto* input = engine::EventSystem::current();
                if (!input || !input->Click(page->playButton()))
                    return Fatal("the play button could not be pressed: no input dispatcher, or something covers it");
            }
        }
        switch (stopAt) {
        case StopAt::PlayButton: reached = page && page->playButtonShown(); break;
        case StopAt::MainPage: reached = engine::SceneManager::GetActiveScene().name() == "MainApp_MainPage"; break;
        case StopAt::Seconds: reached = engine::Time::time() >= stopSeconds; break;
        case StopAt::Never: break;
        }
    }
    display.Finish();
    std::printf("hubkit: reached %s after %.1f s of game time\n", options.stopAt.c_str(), engine::Time::time());
    std::fflush(stdout);

    engine::Engine::Reset();
    hub::SQLite::Instance().CloseDB();
    engine::Log::RemoveListener(logListener);
    engine::Log::SetStderrEnabled(true);
    return 0;
}

} // namespace tools
