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
#include "hub/core/OperatorSettings.h"
#include "hub/core/SQLite.h"
#include "hub/launch/AppFolder.h"
#include "hub/launch/MainAppLaunchPageManager.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "services/analytics/FirebaseAnalytics.h"
#include "tools/ProgressDisplay.h"
#include "tools/RunOptions.h"
#include "tools/StaticServer.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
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

// The content server of `--serve-content`: serves a folder on 127.0.0.1 from its own threads for
// as long as the run lasts, however the run ends.
class ServedContent {
public:
    ~ServedContent() {
        if (!server_) return;
        server_->Stop();
        if (thread_.joinable()) thread_.join();
    }
    bool Start(const std::string& folder, std::string& error) {
        server_ = std::make_unique<StaticServer>(folder);
        if (auto bound = server_->Bind("127.0.0.1", 0); !bound) return error = bound.message(), false;
        thread_ = std::thread([server = server_.get()] {
            if (auto served = server->Run(); !served) engine::Log::Error("--serve-content: " + served.message());
        });
        return true;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/"; }

private:
    std::unique_ptr<StaticServer> server_;
    std::thread thread_;
};

hub::MainAppLaunchPageManager* FindLaunchPage() {
    for (auto* root : engine::Engine::Instance().AllRoots())
        if (auto* page = root->GetComponentInChildren<hub::MainAppLaunchPageManager>(true)) return page;
    return nullptr;
}

} // namespace

int Run(const RunOptions& options) {
    auto app = hub::AppFolder::Open(options.app);
    if (!app) return Fatal(app.message());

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

    if (options.servers.size() > 2) return Fatal("--server is given once or twice (a primary and a secondary server)");
    if (!options.servers.empty() && !options.serveContent.empty())
        return Fatal("--server and --serve-content cannot be used together");
    for (const auto& server : options.servers)
        if (server.rfind("http://", 0) != 0 && server.rfind("https://", 0) != 0)
            return Fatal("--server wants an http:// or https:// base URL, not \"" + server + "\"");
    std::error_code folderError;
    if (!options.serveContent.empty() && !fs::is_directory(options.serveContent, folderError))
        return Fatal("--serve-content wants a content tree folder, not \"" + options.serveContent + "\"");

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

    // The run's own servers replace the app's built-in list before the updater reads it.
    ServedContent served;
    if (!options.serveContent.empty()) {
        std::string serveError;
        if (!served.Start(options.serveContent, serveError)) return Fatal("--serve-content: " + serveError);
        hub::OperatorSettings::Get().contentServers = {served.url()};
        std::fprintf(stderr, "hubkit: serving %s at %s\n", options.serveContent.c_str(), served.url().c_str());
    } else if (!options.servers.empty()) {
        auto& servers = hub::OperatorSettings::Get().contentServers;
        servers.clear();
        for (const auto& server : options.servers) servers.push_back(hub::OperatorSettings::NormalizeServerUrl(server));
    }

    if (!engine::SceneManager::LoadSceneNow(app->launchScene()))
        return Fatal("the launch scene \"" + app->launchScene() + "\" could not be loaded");

    bool pressed = false;
    bool reached = false;
    // The `--install` of a sub app: not started, running, then done or failed.
    enum class Install { None, Waiting, Running, Done, Failed };
    auto install = std::make_shared<Install>(options.install.empty() ? Install::None : Install::Waiting);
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
        if (*install == Install::Waiting && page && page->playButtonShown()) {
            *install = Install::Running;
            std::fprintf(stderr, "hubkit: installing %s\n", options.install.c_str());
            auto* updater = hub::AppUpdateAndDownloader::Instance();
            updater->ClearCallbacks();
            updater->OnComplete = [install](const std::string&) { *install = Install::Done; };
            updater->OnFail = [install](const std::string&) { *install = Install::Failed; };
            updater->DownloadSonApp(options.install, -1);
        }
        if (*install == Install::Failed) {
            display.Finish();
            hub::AppUpdateAndDownloader::Instance()->CancelDownload();
            return Fatal("installing the sub app \"" + options.install + "\" failed");
        }
        bool installEnded = *install == Install::None || *install == Install::Done;
        switch (stopAt) {
        case StopAt::PlayButton: reached = page && page->playButtonShown() && installEnded; break;
        case StopAt::MainPage: reached = engine::SceneManager::GetActiveScene().name() == "MainApp_MainPage"; break;
        case StopAt::Seconds: reached = engine::Time::time() >= stopSeconds; break;
        case StopAt::Never: break;
        }
    }
    display.Finish();
    if (*install == Install::Done) std::printf("hubkit: installed %s\n", options.install.c_str());
    std::printf("hubkit: reached %s after %.1f s of game time\n", options.stopAt.c_str(), engine::Time::time());
    std::fflush(stdout);

    engine::Engine::Reset();
    hub::SQLite::Instance().CloseDB();
    engine::Log::RemoveListener(logListener);
    engine::Log::SetStderrEnabled(true);
    return 0;
}

} // namespace tools
