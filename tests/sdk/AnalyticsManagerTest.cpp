/*
 * Checks how analytics events travel from AnalyticsManager to the log, the on-screen tips, the SDK
 * call and the events file, and how the delivery address is worked out. The fixture replaces the
 * clock, platform, configuration and tip sink with known values, then collects what each route
 * produced so that a test can compare them for one event. The flag firebaseInitialized decides
 * whether the SDK is reached: tests either set it directly or let StartFirebase set it from a
 * worker thread. As this state is shared by the whole process, it is reset before and after each
 * fixture test.
 */
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/AnalyticsManager.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/time/WallClock.h"
#include "hub/base/AppConst.h"
#include "services/analytics/FirebaseAnalytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using hub::AnalyticsManager;
using hub::EventParams;
using nlohmann::ordered_json;
using services::LogEventForm;

// One captured log line. The thread is kept so that a test can tell the caller's lines from those
// of the Firebase check's worker.
struct Line {
    engine::LogType type;
    std::string text;
    std::thread::id thread;
};

// Gives each test a new data folder and observers on the three outputs: SDK calls, tips and log
// lines. The observers capture this fixture, so what they write to must outlive any check still
// running.
class AnalyticsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random numbers keep apart the folders of test processes running side by side, as
        // they all share the system's temp directory.
        folder_ = fs::temp_directory_path() / ("hubkit-analytics-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(folder_);
        // Tips are shown from the engine's main thread: this one.
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Application::SetPersistentDataPath(folder_.string());
        engine::Application::SetPlatform(engine::RuntimePlatform::Android);
        // A fixed time lets tests compare recorded lines as whole strings, the "time" field
        // included.
        engine::WallClock::SetSource([] { return int64_t{1700000000123}; });
        engine::Log::SetStderrEnabled(false);
        hub::AppConst::SetConfig("{}");
        AnalyticsManager::ResetForTests();
        services::FirebaseAnalytics::ResetForTests();
        // The check succeeds unless a test reports another status before it calls StartFirebase.
        services::FirebaseApp::SetReportedStatus(services::DependencyStatus::Available);
        // Starts off, so that a test finding it on knows the successful check did it.
        services::Crashlytics::SetReportUncaughtExceptionsAsFatal(false);
        services::FirebaseAnalytics::SetCallObserver([this](LogEventForm form, const std::string& name) {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(form, name);
        });
        AnalyticsManager::tipSink = [this](const std::string& tip) { tips_.push_back(tip); };
        // The listener runs on whichever thread logs, so it takes the mutex and notes that
        // thread's id. The returned handle is needed to remove it again.
        listener_ = engine::Log::AddListener([this](const std::string& text, const std::string&, engine::LogType type) {
            std::lock_guard lock(mutex_);
            lines_.push_back({type, text, std::this_thread::get_id()});
        });
    }

    void TearDown() override {
        // A check still running would set the flag in the next test.
        services::FirebaseApp::WaitForPendingChecks();
        // The listener holds a pointer to this fixture and must be gone before the fixture is
        // destroyed. It goes after the wait above, since the worker logs too.
        engine::Log::RemoveListener(listener_);
        hub::AppConst::SetConfig("{}");
        engine::Log::SetStderrEnabled(true);
        AnalyticsManager::ResetForTests();
        services::FirebaseAnalytics::ResetForTests();
        services::Crashlytics::SetReportUncaughtExceptionsAsFatal(false);
        engine::WallClock::Reset();
        engine::Application::Reset();
        fs::remove_all(folder_);
    }

    // Returns a copy made under the lock, so callers can walk it while other threads go on
    // logging.
    std::vector<Line> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (auto& l : Lines()) out.push_back(l.text);
        return out;
    }

    std::vector<std::pair<LogEventForm, std::string>> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Parses the events file one JSON object per line, keeping the order of keys. A missing file
    // gives an empty list; a malformed line throws and so fails the test.
    std::vector<ordered_json> Recorded() {
        std::vector<ordered_json> out;
        std::ifstream in(services::FirebaseAnalytics::EventsFilePath());
        for (std::string line; std::getline(in, line);) out.push_back(ordered_json::parse(line));
        return out;
    }

    // Forgets the log lines only; calls_ and tips_ keep what they have.
    void ClearLog() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // The continuation is a real thread: poll the flag, but give up long before the test's timeout.
    static bool WaitForInitialized() {
        // The steady clock is used because neither the fixed wall clock nor the engine's virtual
        // clock set up above affects it; a deadline on a clock that stands still would never pass.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!AnalyticsManager::firebaseInitialized.load()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    fs::path folder_;
    // Guards lines_ and calls_. tips_ has no lock, so events that may show a tip are to be sent
    // from the test's own thread.
    std::mutex mutex_;
    std::vector<Line> lines_;
    std::vector<std::pair<LogEventForm, std::string>> calls_;
    std::vector<std::string> tips_;
    int listener_ = 0;
};

TEST_F(AnalyticsManagerTest, EventsBeforeInitialisationAreDroppedWithoutATrace) {
    // At level 2 tips are at their most permissive, so an empty tips_ below is due to the missing
    // initialisation and not to the level.
    hub::AppConst::SetEventLevel(2);
    ClearLog();

    AnalyticsManager::SendEvent("map");
    AnalyticsManager::SendEvent("download_start", EventParams{{"sub_app_id", "pets"}});

    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(tips_.empty());
    EXPECT_FALSE(fs::exists(services::FirebaseAnalytics::EventsFilePath()));
}

// No parameters give the name-only call, one gives the single-parameter call, and two or more give
// the array. The first case passes an empty list, which shows that the count decides and not the
// overload used.
TEST_F(AnalyticsManagerTest, TheNumberOfParametersPicksTheSdkCallAndTheirOrderIsKept) {
    AnalyticsManager::firebaseInitialized = true;
    struct Case {
        const char* name;
        EventParams params;
        LogEventForm form;
        const char* logLine;
    };
    const Case cases[] = {
        {"lets_play_clicked", {}, LogEventForm::NameOnly, "send to firebase,event = Event:lets_play_clicked"},
        {"home_loading_finish", {{"time_spent", "12"}}, LogEventForm::OneParameter,
         "send to firebase,event = Event:home_loading_finish (time_spent:12)"},
        {"download_start", {{"sub_app_id", "room1"}, {"download_from", "http://h/"}, {"pre_cache", "no"}},
         LogEventForm::ParameterArray,
         "send to firebase,event = Event:download_start (sub_app_id:room1) (download_from:http://h/) (pre_cache:no)"},
        // Names that sort the other way prove the order is the caller's, not alphabetical.
        {"resource_loading_finish", {{"unzip", "success"}, {"time_spent", "3"}, {"api_network_status", ""}},
         LogEventForm::ParameterArray,
         "send to firebase,event = Event:resource_loading_finish (unzip:success) (time_spent:3) (api_network_status:)"},
    };
    for (const auto& c : cases) AnalyticsManager::SendEvent(c.name, c.params);
    AnalyticsManager::SendEvent("map");

    auto calls = Calls();
    auto recorded = Recorded();
    auto texts = Texts();
    // These must stop the test on a mismatch, as the loop below indexes all three lists. The extra
    // one is the "map" event sent after the table.
    ASSERT_EQ(calls.size(), std::size(cases) + 1);
    ASSERT_EQ(recorded.size(), std::size(cases) + 1);
    ASSERT_EQ(texts.size(), std::size(cases) + 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calls[i], std::make_pair(c.form, std::string(c.name)));
        EXPECT_EQ(texts[i], c.logLine);
        // Starting from an object and not a default value makes the case without parameters dump
        // as {} and not as null. The ordered type makes the string comparison check the order of
        // the parameters as well.
        ordered_json params = ordered_json::object();
        for (const auto& [k, v] : c.params) params[k] = v;
        EXPECT_EQ(recorded[i].dump(),
                  (ordered_json{{"name", c.name}, {"params", params}, {"time", 1700000000123}}).dump());
    }
    // The overload without parameters is the name-only call.
    EXPECT_EQ(calls.back(), std::make_pair(LogEventForm::NameOnly, std::string("map")));
    EXPECT_EQ(texts.back(), "send to firebase,event = Event:map");
}

// Each row is checked twice: on the rule alone through ShowsTip, then through SendEvent with the
// same settings. For example, level 1 shows a tip for an app event but not for one marked isSDK,
// while level 2 shows both.
TEST_F(AnalyticsManagerTest, TheTipRuleFollowsDebugModeLevelAndSource) {
    AnalyticsManager::firebaseInitialized = true;
    struct Case {
        bool debug;
        int32_t level;
        bool isSDK;
        bool tip;
    };
    const Case cases[] = {
        {true, 0, false, false}, {true, 0, true, false},   //
        {true, 1, false, true},  {true, 1, true, false},   // level 1: the app's own events only
        {true, 2, false, true},  {true, 2, true, true},    //
        {true, 3, false, false}, {true, -1, false, false}, // other levels show nothing
        {false, 1, false, false}, {false, 2, true, false}, // debug off: never
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "debug " << c.debug << " level " << c.level << " isSDK " << c.isSDK);
        EXPECT_EQ(AnalyticsManager::ShowsTip(c.debug, c.level, c.isSDK), c.tip);

        hub::AppConst::SetDebugMode(c.debug);
        hub::AppConst::SetEventLevel(c.level);
        // Without this a tip from an earlier row would be counted in the present one.
        tips_.clear();
        AnalyticsManager::SendEvent("ads_showed", EventParams{{"ads_id", "x"}, {"ads_number", "1"}}, c.isSDK);
        EXPECT_EQ(tips_, c.tip ? std::vector<std::string>{"Event:ads_showed (ads_id:x) (ads_number:1)"}
                               : std::vector<std::string>{});
    }

    // With no overlay installed the event is still sent and nothing else happens.
    AnalyticsManager::tipSink = nullptr;
    hub::AppConst::SetEventLevel(2);
    AnalyticsManager::SendEvent("map");
    EXPECT_EQ(Texts().back(), "send to firebase,event = Event:map");
}

TEST_F(AnalyticsManagerTest, InTheEditorEventsAreLoggedAndTippedButNeverReachTheSdk) {
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxEditor);
    // Level 1 lets an app event through the tip rule, so the tip expected below shows that the
    // editor holds back the SDK call only.
    hub::AppConst::SetEventLevel(1);
    ClearLog();

    AnalyticsManager::SendEvent("update_start", EventParams{{"sub_app_id", "mainapp"}});
    AnalyticsManager::SetUserProperty("level", "4");
    AnalyticsManager::StartFirebase();
    // Gives a check that should not have been started the time to finish, so the flag tested at
    // the end cannot change afterwards.
    services::FirebaseApp::WaitForPendingChecks();

    EXPECT_EQ(Texts(), (std::vector<std::string>{"send to firebase,event = Event:update_start (sub_app_id:mainapp)",
                                                 "Event: SetUserProperty: (level:4)", "AnalyticsManager Start"}));
    EXPECT_EQ(tips_, std::vector<std::string>{"Event:update_start (sub_app_id:mainapp)"});
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(fs::exists(services::FirebaseAnalytics::EventsFilePath()));
    EXPECT_FALSE(AnalyticsManager::firebaseInitialized.load());
}

TEST_F(AnalyticsManagerTest, ASuccessfulCheckTurnsAnalyticsOnFromItsWorkerThread) {
    // Turned off first, so that finding it on below proves the check enabled it.
    services::FirebaseAnalytics::SetAnalyticsCollectionEnabled(false);
    ClearLog();

    AnalyticsManager::StartFirebase();
    ASSERT_TRUE(WaitForInitialized());
    // The flag turning true does not show that the worker is done; its log line and settings are
    // read only after it has ended.
    services::FirebaseApp::WaitForPendingChecks();

    auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "AnalyticsManager Start");
    EXPECT_EQ(lines[0].thread, std::this_thread::get_id());
    EXPECT_EQ(lines[1].text, "Firebase Init Success");
    EXPECT_NE(lines[1].thread, std::this_thread::get_id());
    EXPECT_TRUE(services::FirebaseAnalytics::AnalyticsCollectionEnabled());
    EXPECT_TRUE(services::Crashlytics::ReportUncaughtExceptionsAsFatal());

    AnalyticsManager::SendEvent("map");
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_EQ(Recorded()[0]["name"], "map");
}

TEST_F(AnalyticsManagerTest, AFailedCheckLogsOnceAndLeavesAnalyticsOff) {
    services::FirebaseApp::SetReportedStatus(services::DependencyStatus::UnavailableMissing);
    ClearLog();

    AnalyticsManager::StartFirebase();
    // A failed check never sets the flag, so there is nothing to poll; the wait ensures the events
    // below are sent after the failure is known.
    services::FirebaseApp::WaitForPendingChecks();
    AnalyticsManager::SendEvent("map");
    AnalyticsManager::SendEvent("home_loading_finish", EventParams{{"time_spent", "1"}});

    auto lines = Lines();
    // One line for the start and one for the error: the two events sent after the failure add
    // none.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "AnalyticsManager Start");
    EXPECT_EQ(lines[1].type, engine::LogType::Error);
    EXPECT_EQ(lines[1].text, "Could not resolve all Firebase dependencies: UnavailableMissing");
    EXPECT_FALSE(AnalyticsManager::firebaseInitialized.load());
    EXPECT_FALSE(services::Crashlytics::ReportUncaughtExceptionsAsFatal());
    EXPECT_TRUE(Calls().empty());
}

TEST_F(AnalyticsManagerTest, TheComponentNamedInASceneStartsAnalyticsOnItsFirstFrame) {
    engine::Engine::Reset();
    auto* object = engine::GameObject::Create("AnalyticsManager");
    ASSERT_NE(object->AddComponent("AnalyticsManager"), nullptr);
    ClearLog();

    // Several frames are run, yet the start line is expected once, so the component must not start
    // analytics again on later frames.
    engine::Engine::Instance().RunFrames(3);
    ASSERT_TRUE(WaitForInitialized());
    services::FirebaseApp::WaitForPendingChecks();

    EXPECT_EQ(Texts(), (std::vector<std::string>{"AnalyticsManager Start", "Firebase Init Success"}));
    engine::Engine::Reset();
}

// "country" is set before initialisation and is only logged; "level" is set after it and is also
// recorded. The recorded line has its own shape, with user_property and value in place of name and
// params.
TEST_F(AnalyticsManagerTest, UserPropertiesReachTheSdkOnlyOnceInitialisedButAreAlwaysLogged) {
    ClearLog();
    AnalyticsManager::SetUserProperty("country", "fr");
    AnalyticsManager::firebaseInitialized = true;
    AnalyticsManager::SetUserProperty("level", "5");

    EXPECT_EQ(Texts(), (std::vector<std::string>{"Event: SetUserProperty: (country:fr)",
                                                 "Event: SetUserProperty: (level:5)"}));
    auto recorded = Recorded();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].dump(), R"({"user_property":"level","value":"5","time":1700000000123})");
}

} // namespace

namespace {

TEST(AnalyticsDeliveryEndpointTest, AURLIsTakenAsItIsAndAPathGoesToTheFirstContentServer) {
    struct Case {
        const char* setting;
        std::vector<std::string> servers;
        const char* expected;
    };
    const Case cases[] = {
        {"", {"http://127.0.0.1:8080/"}, ""},
        {"https://collect.example/mp/collect?api_secret=x", {}, "https://collect.example/mp/collect?api_secret=x"},
        {"collect", {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/"}, "http://127.0.0.1:8080/collect"},
        {"mp/collect?x=1", {"http://127.0.0.1:8080/"}, "http://127.0.0.1:8080/mp/collect?x=1"},
        {"collect", {}, ""},
    };
    for (const auto& c : cases) {
        // The settings are global to the process: each case starts from the defaults, and the
        // reset after the loop keeps the last case from reaching other tests.
        hub::OperatorSettings::Reset();
        hub::OperatorSettings::Get().analyticsEndpoint = c.setting;
        hub::OperatorSettings::Get().contentServers = c.servers;
        EXPECT_EQ(hub::AnalyticsManager::DeliveryEndpoint(), c.expected) << c.setting;
    }
    hub::OperatorSettings::Reset();
}

} // namespace
