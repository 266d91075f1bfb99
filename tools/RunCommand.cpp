#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/platform/StoredSettings.h"
#include "engine/scene/SceneManager.h"
#include "engine/time/Time.h"
#include "engine/time/WallClock.h"
#include "engine/ui/EventSystem.h"
#include "engine/web/WebRequestSystem.h"
#include "hub/core/OperatorSettings.h"
#include "hub/core/SQLite.h"
#include "hub/launch/AppFolder.h"
#include "hub/launch/MainAppLaunchController.h"
#include "hub/launch/MainAppLaunchPageManager.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/UpdateFiles.h"
#include "services/analytics/EventDelivery.h"
#include "services/analytics/FirebaseAnalytics.h"
#include "tools/Command.h"
#include "tools/DataFolderLock.h"
#include "tools/Interrupt.h"
#include "tools/RunClicks.h"
#include "tools/RunLog.h"
#include "tools/RunOptions.h"
#include "tools/RunReport.h"
#include "tools/RunWaiting.h"
#include "tools/SampleApp.h"
#include "tools/StaticServer.h"
#include "tools/StopCondition.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace tools {
namespace {

using engine::Status;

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

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// Whether one of the two folders is, contains or lies inside the other, links resolved: folders
// that do not exist yet are taken as far as they do.
bool Overlap(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const fs::path x = fs::weakly_canonical(fs::absolute(a), ec);
    if (ec) return false;
    const fs::path y = fs::weakly_canonical(fs::absolute(b), ec);
    if (ec) return false;
    auto inside = [](const fs::path& inner, const fs::path& outer) {
        auto i = inner.begin();
        for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
            if (o->empty()) continue;  // the empty last element of a path that ends in "/"
            if (i == inner.end() || *i != *o) return false;
        }
        return true;
    };
    return inside(x, y) || inside(y, x);
}

// The updater writes what content servers send into the data folder, and the cache folder takes
// the code module's copy; the app folder holds the operator's own files, app.json and its code
// key among them. A server's file list or package must never be able to reach those, so neither
// folder may share a tree with the app folder.
engine::Status CheckApart(const std::string& flag, const std::string& folder, const std::string& app) {
    if (!Overlap(folder, app)) return {};
    return engine::Fail(flag + " \"" + folder + "\" shares its tree with the app folder \"" + app +
                            "\"; give a folder outside it that does not contain it either",
                        engine::ErrorKind::Invalid);
}

// What a run works on, settled before anything is changed: the app, its folders, the content
// tree to serve and when to stop.
struct RunPlan {
    hub::AppFolder app;
    std::string data;
    std::string cache;
    std::string serveContent;
    std::unique_ptr<StopCondition> stop;
    ScreenSize screen;
    std::string launchScene;
};

engine::Result<RunPlan> Plan(const RunOptions& options) {
    std::string folder = options.app;
    std::optional<SampleApp> sample = FindSampleApp();
    if (folder.empty()) {
        if (!sample) {
            std::string places;
            for (const auto& place : SampleAppCandidates()) places += (places.empty() ? "" : " and ") + place;
            return engine::Fail("no --app given, and the sample app is not beside this hubkit (looked in " + places + ")",
                                engine::ErrorKind::NotFound);
        }
        folder = sample->app;
    }
    HUBKIT_TRY_ASSIGN(auto app, hub::AppFolder::Open(folder));

    // The sample updates from its own tree unless the run names servers or declines.
    std::string serveContent = options.serveContent;
    if (serveContent.empty() && options.servers.empty() && !options.noServeContent && sample &&
        SameFolder(app.path(), sample->app) && fs::is_directory(sample->www))
        serveContent = sample->www;

    std::string data = options.data.empty() ? Home("XDG_DATA_HOME", ".local/share") + "/hubkit/" + app.appName() : options.data;
    std::string cache = options.cache.empty() ? Home("XDG_CACHE_HOME", ".cache") + "/hubkit/" + app.appName() : options.cache;
    const auto apart = [&]() -> engine::Status {
        if (auto checked = CheckApart("--data", data, app.path()); !checked) return checked;
        return CheckApart("--cache", cache, app.path());
    };
    // Checked before the folders are made, so a refused one is not made inside the app folder,
    // and again once they exist, with every link they hold resolved.
    HUBKIT_TRY(apart());
    std::error_code ec;
    fs::create_directories(data, ec);
    if (ec) return engine::Fail("cannot create the data folder \"" + data + "\": " + ec.message(), engine::ErrorKind::Io);
    fs::create_directories(cache, ec);
    if (ec) return engine::Fail("cannot create the cache folder \"" + cache + "\": " + ec.message(), engine::ErrorKind::Io);
    HUBKIT_TRY(apart());

    std::string launchScene = options.launchScene.empty() ? app.launchScene() : options.launchScene;
    if (!fs::is_regular_file(fs::path(app.scenes()) / (launchScene + ".json"), ec))
        return engine::Fail("--launch-scene: the app folder \"" + app.path() + "\" has no scene \"" + launchScene +
                                "\" in Scenes/",
                            engine::ErrorKind::NotFound);

    // The command line has checked both values already.
    return RunPlan{std::move(app),
                   fs::absolute(data).string(),
                   fs::absolute(cache).string(),
                   serveContent,
                   MakeStopCondition(options.stopAt),
                   ParseScreen(options.screen).value_or(ScreenSize{1920, 1080}),
                   launchScene};
}

// The content server of `--serve-content`: serves a folder on 127.0.0.1 from its own threads for
// as long as the run lasts.
class ServedContent {
public:
    ~ServedContent() { Stop(); }
    // Analytics posts (an app's "analyticsEndpoint" at this server) are appended to `collectFile`.
    Status Start(const std::string& folder, const std::string& collectFile) {
        server_ = std::make_unique<StaticServer>(folder);
        server_->onRequest = [](const std::string& line) { RunLog::Note("hubkit: served " + line, engine::LogType::Debug); };
        std::error_code ec;
        fs::create_directories(fs::path(collectFile).parent_path(), ec);
        HUBKIT_TRY(server_->CollectInto(collectFile));
        RunLog::Note("hubkit: collecting analytics posts into " + collectFile, engine::LogType::Debug);
        HUBKIT_TRY(server_->Bind("127.0.0.1", 0));
        thread_ = std::thread([server = server_.get()] {
            if (auto served = server->Run(); !served) engine::Log::Error("--serve-content: " + served.message());
        });
        return {};
    }
    void Stop() {
        if (!server_) return;
        server_->Stop();
        if (thread_.joinable()) thread_.join();
        server_.reset();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/"; }

private:
    std::unique_ptr<StaticServer> server_;
    std::thread thread_;
};

// The game clock in milliseconds since 1970, for log stamps taken on any thread.
std::atomic<int64_t> gameWallMs{0};

// What a run sets up, undone in its destructor however the run ends: the engine and its clocks,
// the key/value store, the served content.
class RunSession {
public:
    RunSession() = default;
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;
    ~RunSession() {
        if (engineStarted_) {
            engine::Engine::Reset();
            hub::SQLite::Instance().CloseDB();
            engine::WallClock::Reset();
            engine::Log::SetClock(nullptr);
        }
        served_.Stop();
    }

    // Fails when the served content cannot start or the launch scene cannot be loaded.
    Status Start(const RunOptions& options, const RunPlan& plan, RunReport& report) {
        engineStarted_ = true;
        bool virtualClock = options.clock == "virtual";
        engine::Engine::Reset(virtualClock ? engine::ClockKind::Virtual : engine::ClockKind::Real);
        if (virtualClock) {
            // Stamps follow the engine clock, so durations in events and in the log match the
            // waits that made them.
            int64_t start = engine::WallClock::SystemNowMs();
            gameWallMs.store(start);
            engine::WallClock::SetSource([start] {
                return start + static_cast<int64_t>(engine::Time::unscaledTime() * 1000.0);
            });
            engine::Log::SetClock([] { return gameWallMs.load(); });
        }
        engine::Log::MarkStart();

        engine::Application::SetPersistentDataPath(plan.data);
        engine::Application::SetTemporaryCachePath(plan.cache);
        engine::Screen::SetSize(plan.screen.width, plan.screen.height);
        engine::Application::SetSystemLanguage(options.language.empty() ? LanguageFromEnvironment() : options.language);
        engine::Application::SetInternetReachability(options.offline ? engine::NetworkReachability::NotReachable
                                                                     : engine::NetworkReachability::ReachableViaLocalAreaNetwork);
        engine::StoredSettings::Reload();
        plan.app.Install();
        // The store opens (and logs a failure) once, on first use; the report takes its outcome.
        report.StoreOpened(hub::SQLite::Instance().openStatus());

        // The run's own servers replace the app's built-in list before the updater reads it, and
        // no server list of the remote configuration replaces them.
        auto& servers = hub::OperatorSettings::Get().contentServers;
        hub::OperatorSettings::Get().contentServersFixed = !plan.serveContent.empty() || !options.servers.empty();
        if (!plan.serveContent.empty()) {
            if (auto started = served_.Start(plan.serveContent, plan.data + "/analytics/collected.jsonl"); !started)
                return engine::Fail("--serve-content: " + started.message(), started.kind());
            servers = {served_.url()};
            RunLog::Note("hubkit: serving " + plan.serveContent + " at " + served_.url());
        } else if (!options.servers.empty()) {
            servers.clear();
            for (const auto& server : options.servers) servers.push_back(hub::OperatorSettings::NormalizeServerUrl(server));
        }
        RunLog::Note("hubkit: app " + plan.app.path() + ", data " + plan.data + ", cache " + plan.cache + ", " +
                         options.clock + " clock",
                     engine::LogType::Debug);

        if (!engine::SceneManager::LoadSceneNow(plan.launchScene))
            return engine::Fail("the launch scene \"" + plan.launchScene + "\" could not be loaded");
        return {};
    }

private:
    bool engineStarted_ = false;
    ServedContent served_;
};

template <class Page>
Page* FindLaunchPage() {
    for (auto* root : engine::Engine::Instance().AllRoots())
        if (auto* page = root->GetComponentInChildren<Page>(true)) return page;
    return nullptr;
}

// The frames of a run, until its stop condition, Ctrl-C or a fatal error.
class RunLoop {
public:
    enum class End { Reached, Quit, Interrupted, Fatal, TimedOut };

    RunLoop(const RunOptions& options, const StopCondition& stop, RunLog& log, RunReport& report)
        : options_(options), stop_(stop), log_(log), report_(report), clicks_(options.clicks),
          waiting_(RunWaiting::Settings{5, options.restTimeout.value_or(options.pictures.window ? 0 : 30)}),
          startMs_(engine::WallClock::NowMs()) {}

    End Run() {
        // The launch page tells its bar and label as it sets them.
        if (auto* page = FindLaunchPage<hub::MainAppLaunchPageManager>()) {
            page_ = page;
            page->OnProgressShown = [this](float fill, const std::string& label) { log_.Progress(fill, label); };
        }
        // The legacy page counts its budget from a mark its creator sets: the run's start.
        if (auto* legacy = FindLaunchPage<hub::MainAppLaunchController>()) {
            legacy_ = legacy;
            legacy->SetMarkTimeString(std::to_string(startMs_));
            legacy->OnProgressShown = [this](float fill, const std::string& label) { log_.Progress(fill, label); };
        }
        auto& engine = engine::Engine::Instance();
        for (;;) {
            engine.Step();
            gameWallMs.store(engine::WallClock::NowMs());
            // The analytics stand-in answers its start-up check on a worker thread; waiting for
            // it makes every run send the same events whatever the machine's load.
            services::FirebaseApp::WaitForPendingChecks();
            if (InterruptGuard::Requested()) return End::Interrupted;
            if (!OnFrame()) return End::Fatal;
            // The app asked to end (its quit button, through the platform): a normal end.
            if (engine::Application::quitRequested()) return End::Quit;
            RunView view{page_.Get(), install_ && !install_->ended, engine::SceneManager::GetActiveScene().name(),
                         engine::Time::time()};
            if (stop_.Reached(view)) return End::Reached;
            if (auto given = GiveUp(view.gameSeconds)) {
                fatal_ = *given;
                return End::TimedOut;
            }
        }
    }

    // Why the run should end although its stop was not reached: --timeout passed, or the screen
    // rests while a press or a stop that needs the screen waits.
    std::optional<std::string> GiveUp(double gameSeconds) {
        std::string click = clicks_.waitingFor();
        if (click.empty() && options_.pressPlay && !pressed_)
            if (auto* page = page_.Get(); page && page->playButton()) click = page->playButton()->Path();
        const std::string stop = stop_.waitsOnScreen() ? stop_.name() : "";
        if (options_.timeout > 0 && gameSeconds >= options_.timeout)
            return "--timeout: " + FormatSeconds(options_.timeout) + " of game time passed while waiting for " +
                   (click.empty() && stop.empty() ? "the end of the run" : waiting_.Describe(click, stop));
        bool transfers = engine::Engine::Instance().System<engine::WebRequestSystem>().transferCount() > 0;
        if (auto rested = waiting_.OnFrame(click, stop, gameSeconds, transfers)) return "--rest-timeout: " + *rested;
        return std::nullopt;
    }

    static std::string FormatSeconds(double seconds) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g s", seconds);
        return buffer;
    }

    const std::string& fatal() const { return fatal_; }
    bool installed() const { return install_ && install_->ended && install_->succeeded; }

private:
    struct Install {
        bool ended = false;
        bool succeeded = false;
    };

    // False on a fatal error.
    bool OnFrame() {
        // The legacy page has no button to wait on: once its main page cannot open, nothing
        // more can happen in the run.
        if (auto* legacy = legacy_.Get(); legacy && !legacy->mainPageFailure().empty()) {
            fatal_ = legacy->mainPageFailure();
            return false;
        }
        auto* page = page_.Get();
        if (page && page->playButtonShown() && !buttonSeen_) {
            buttonSeen_ = true;
            log_.EndProgress();
            report_.PlayButtonShown();
        }
        if (page && buttonSeen_ && options_.pressPlay && !pressed_ && !PressPlay(*page)) return false;
        if (buttonSeen_ && !install_ && !options_.install.empty()) StartInstall();
        if (pressed_ && !mainPageSeen_ && engine::SceneManager::GetActiveScene().name() == "MainApp_MainPage") {
            mainPageSeen_ = true;
            report_.MainPageOpened();
        }
        if (auto clicked = clicks_.OnFrame(engine::Time::frameCount()); !clicked) {
            fatal_ = clicked.message();
            return false;
        }
        if (install_ && install_->ended && !installReported_) {
            installReported_ = true;
            report_.InstallEnded(install_->succeeded);
            if (!install_->succeeded) hub::AppUpdateAndDownloader::Instance()->CancelDownload();
        }
        return true;
    }

    // Presses play once nothing covers the button. Something that does (the offline popup) may
    // still be closed by a --click that waits; with none left to come, the press cannot happen.
    bool PressPlay(hub::MainAppLaunchPageManager& page) {
        auto* input = engine::EventSystem::current();
        if (!input || !RunClicks::Pressable(page.playButton(), *input)) {
            if (!clicks_.done()) return true;
            fatal_ = "the play button could not be pressed: no input dispatcher, or something covers it";
            return false;
        }
        pressed_ = true;
        RunLog::Note("hubkit: pressing play");
        report_.PlayPressed();
        // A press at the button's centre, through the input dispatcher, as a finger would.
        if (input->Click(page.playButton())) return true;
        fatal_ = "the play button did not take the press";
        return false;
    }

    void StartInstall() {
        RunLog::Note("hubkit: installing " + options_.install);
        report_.InstallStarted(options_.install);
        install_ = std::make_shared<Install>();
        auto* updater = hub::AppUpdateAndDownloader::Instance();
        updater->ClearCallbacks();
        std::weak_ptr<Install> state = install_;
        updater->OnComplete = [state](const std::string&) {
            if (auto s = state.lock(); s && !s->ended) s->ended = s->succeeded = true;
        };
        updater->OnFail = [state](const std::string&) {
            if (auto s = state.lock()) s->ended = true;
        };
        updater->DownloadSonApp(options_.install, -1);
    }

    const RunOptions& options_;
    const StopCondition& stop_;
    RunLog& log_;
    RunReport& report_;
    engine::ObjectRef<hub::MainAppLaunchPageManager> page_;
    engine::ObjectRef<hub::MainAppLaunchController> legacy_;
    bool buttonSeen_ = false;
    bool pressed_ = false;
    bool mainPageSeen_ = false;
    std::shared_ptr<Install> install_;
    bool installReported_ = false;
    RunClicks clicks_;
    RunWaiting waiting_;
    int64_t startMs_;
    std::string fatal_;
};

RunLog::Settings LogSettings(const RunOptions& options) {
    RunLog::Settings settings;
    settings.stderrLevel = engine::Log::ParseLevel(options.logLevel).value_or(engine::LogType::Info);
    settings.style.format = options.logJson ? engine::LogStyle::Format::Json : engine::LogStyle::Format::Text;
    settings.style.time = options.logTime == "wall" ? engine::LogStyle::Time::Wall : engine::LogStyle::Time::SinceStart;
    settings.file = options.logFile;
    return settings;
}

// The summary's facts for scripts (--summary-json), written whole or not at all.
Status WriteSummaryJson(const RunOptions& options, const RunReport& report) {
    if (options.summaryJson.empty()) return {};
    const std::string text = report.SummaryJson();
    if (auto written = hub::UpdateFiles::WriteTextAtomically(options.summaryJson, text); !written)
        return engine::Fail("--summary-json: " + written.message(), engine::ErrorKind::Io);
    return {};
}

std::string GameTime() {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f s", engine::Time::time());
    return buffer;
}

} // namespace

int Run(RunOptions options) {
    auto plan = Plan(options);
    if (!plan) {
        SayError(plan.message());
        return kExitFatal;
    }
    // Held until the run has ended, its store and analytics closed.
    auto dataLock = DataFolderLock::Take(plan->data);
    if (!dataLock) {
        SayError(dataLock.message());
        return kExitFatal;
    }
    auto started = RunLog::Start(LogSettings(options));
    if (!started) {
        SayError(started.message());
        return kExitFatal;
    }
    // Declared in this order so they are undone the other way round: the session first (the
    // engine, the store), then the report's and the log's listeners.
    RunLog& log = **started;
    InterruptGuard interrupt;
    RunReport report(plan->data);
    RunPictures pictures(options.pictures);
    if (auto shown = pictures.Open(plan->screen.width, plan->screen.height, "HubKit " + plan->app.appName()); !shown) {
        log.Fatal(shown.message());
        return kExitFatal;
    }
    RunSession session;
    if (auto ready = session.Start(options, *plan, report); !ready) {
        log.Fatal(ready.message());
        return kExitFatal;
    }
    pictures.Attach();

    RunLoop loop(options, *plan->stop, log, report);
    RunLoop::End end = loop.Run();
    // The analytics sender stops before the run's last lines, so none of its own follows them;
    // what it has not sent stays queued for the next run.
    services::EventDelivery::Stop();
    if (auto shot = end == RunLoop::End::Fatal ? Status{} : pictures.AtStop(); !shot) {
        log.EndProgress();
        log.Fatal(shot.message());
        return kExitFatal;
    }
    log.EndProgress();
    if (end == RunLoop::End::Interrupted) {
        log.Interrupted("hubkit: interrupted after " + GameTime() + " of game time");
        return kExitInterrupted;
    }
    if (end == RunLoop::End::Fatal || end == RunLoop::End::TimedOut) {
        log.Fatal(loop.fatal());
        log.Result(report.Summary());
        if (auto json = WriteSummaryJson(options, report); !json) log.Fatal(json.message());
        return end == RunLoop::End::Fatal ? kExitFatal : kExitTimedOut;
    }
    if (loop.installed()) log.Result("hubkit: installed " + options.install);
    if (end == RunLoop::End::Quit)
        log.Result("hubkit: the app quit after " + GameTime() + " of game time");
    else
        log.Result("hubkit: reached " + plan->stop->name() + " after " + GameTime() + " of game time");
    log.Result(report.Summary());
    if (auto json = WriteSummaryJson(options, report); !json) {
        log.Fatal(json.message());
        return kExitFatal;
    }
    auto failures = report.StrictFailures();
    if (!options.strict || failures.empty()) return kExitOk;
    std::string said;
    for (const auto& failure : failures) said += (said.empty() ? "" : "; ") + failure;
    log.Fatal("--strict: " + said);
    return kExitStrict;
}

} // namespace tools
