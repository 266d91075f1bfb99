#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/RemoteConfigManager.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "hub/sdk/SDKManager.h"
#include "hub/update/ContentClient.h"
#include "services/remoteconfig/FirebaseRemoteConfig.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using services::FirebaseRemoteConfig;

// A template in the hosted form: each parameter's value is text.
std::string Template(const std::vector<std::pair<std::string, std::string>>& values) {
    // Starting from an explicit object makes an empty list of values come out as {}; an untouched
    // JSON value would come out as null.
    nlohmann::json parameters = nlohmann::json::object();
    for (const auto& [key, value] : values) parameters[key] = {{"defaultValue", {{"value", value}}}};
    return nlohmann::json{{"parameters", parameters}, {"version", {{"versionNumber", "1"}}}}.dump();
}

class RemoteConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubtest::ResetWorld(temp_.path() / "data", temp_.path() / "builtin");
        hub::OperatorSettings::Reset();
        hub::OperatorSettings::Get().remoteConfigUrl = templatePath_.string();
    }
    void TearDown() override {
        hubtest::ClearWorld();
        hub::OperatorSettings::Reset();
    }

    void Serve(const std::string& text) { hubtest::WriteFile(templatePath_, text); }
    bool Logged(const std::string& text) const {
        for (const auto& line : log_.Texts())
            if (line == text) return true;
        return false;
    }
    // Runs the ads manager's start-up and lets the fetch and activation finish.
    hub::SDKManager* StartManager() {
        hub::SDKManager* sdk = hub::SDKManager::Instance();
        sdk->Init();
        engine::Engine::Instance().RunFor(3.0);
        return sdk;
    }
    // A second start of the app over the same data folder.
    void Restart() {
        hubtest::ResetWorld(temp_.path() / "data", temp_.path() / "builtin");
    }

    hubtest::TempDir temp_{"hubkit-remote-config"};
    fs::path templatePath_ = temp_.path() / "remote_config.json";
    hubtest::LogCapture log_;
};

TEST_F(RemoteConfigTest, StartUpFetchesActivatesAndFeedsTheUpdatersServerList) {
    const std::string urls = R"({"urls":["http://a.example/"],"test_urls":[]})";
    Serve(Template({{"main_app_urls", urls}, {"newest_version", R"({"newest_version":false})"}}));

    hub::SDKManager* sdk = hub::SDKManager::Instance();
    sdk->Init();
    // This wait and the next end at 1.4 s and 1.6 s, on either side of the 1.5 s delay.
    engine::Engine::Instance().RunFor(1.4);
    EXPECT_FALSE(sdk->remoteInit);
    EXPECT_TRUE(Logged("RemoteConfigManager Init..."));
    EXPECT_FALSE(Logged("Fetching data..."));
    engine::Engine::Instance().RunFor(0.2);
    EXPECT_TRUE(sdk->remoteInit) << "set once the fetch has started, 1.5 s after Init";
    engine::Engine::Instance().RunFor(1.0);

    EXPECT_EQ(hub::RemoteConfigValues::Get("main_app_urls"), urls);
    // False can only come from the template, since the answer is true when there is neither a
    // value nor a default.
    EXPECT_FALSE(sdk->remoteConfig->IsNewestVersion());
    const auto& info = FirebaseRemoteConfig::DefaultInstance().Info();
    EXPECT_EQ(info.lastFetchStatus, services::LastFetchStatus::Success);
    EXPECT_TRUE(Logged("Remote data loaded and ready for use. Last fetch time " + info.FetchTime() + "."));
}

TEST_F(RemoteConfigTest, TheNextStartReadsTheActivatedValuesBeforeItsOwnFetch) {
    Serve(Template({{"common_key", R"({"CloseBtns":[{"closeBtnColor":"red","closeBtnScale":"1.5"}]})"}}));
    StartManager();
    ASSERT_TRUE(fs::exists(FirebaseRemoteConfig::ActivatedFilePath()));

    Restart();
    fs::remove(templatePath_);  // offline: this run's fetch fails
    hub::SDKManager* sdk = hub::SDKManager::Instance();
    // Read before Init, so this run has not fetched anything yet and the value must come from the
    // file the first run left.
    auto common = sdk->remoteConfig->GetCommonValue();
    ASSERT_TRUE(common.has_value());
    ASSERT_EQ(common->CloseBtns.size(), 1u);
    EXPECT_EQ(common->CloseBtns[0].closeBtnColor, "red");
    EXPECT_EQ(common->CloseBtns[0].closeBtnScale, "1.5");

    sdk->Init();
    engine::Engine::Instance().RunFor(3.0);
    EXPECT_TRUE(Logged("FetchComplete was unsuccessful\nLastFetchStatus: Failure"));
    EXPECT_EQ(sdk->remoteConfig->GetCommonValue()->CloseBtns.size(), 1u) << "a failed fetch keeps what was held";
}

// Whatever goes wrong with the template, the fetch fails with the warning, nothing is
// activated and the file of the last run's values is left as it was.
TEST_F(RemoteConfigTest, ABadTemplateIsAFailedFetch) {
    Serve(Template({{"newest_version", R"({"newest_version":false})"}}));
    StartManager();
    const std::string kept = hubtest::ReadFile(FirebaseRemoteConfig::ActivatedFilePath());

    const std::vector<std::string> bad = {
        "", "not json", "[1,2]", R"({"parameters": 5})", R"({"parameters": {"k": {"defaultValue": {"value": 5}}}})",
        std::string(2u << 20, ' ')};
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 60));
        Restart();
        log_.Clear();
        Serve(text);
        hub::SDKManager* sdk = StartManager();
        EXPECT_TRUE(Logged("FetchComplete was unsuccessful\nLastFetchStatus: Failure"));
        EXPECT_FALSE(sdk->remoteConfig->IsNewestVersion());
        EXPECT_EQ(hubtest::ReadFile(FirebaseRemoteConfig::ActivatedFilePath()), kept);
    }
}

struct GroupCase {
    const char* name;
    const char* templateText;
    const char* expected;  // the value of "main_app_urls" after the fetch
    bool conditional;      // whether the run says that conditions are passed over
};

// Hosted templates keep parameters in groups and give some of them conditional values; the
// parameters of groups count like the others, and a conditional parameter takes its default.
TEST_F(RemoteConfigTest, GroupedAndConditionalParametersTakeTheirDefaultValue) {
    const GroupCase cases[] = {
        {"in a group, no top-level parameters",
         R"({"parameterGroups": {"servers": {"description": "d", "parameters": {
               "main_app_urls": {"defaultValue": {"value": "grouped"}}}}}})",
         "grouped", false},
        {"in a group beside top-level parameters",
         R"({"parameters": {"newest_version": {"defaultValue": {"value": "{}"}}},
             "parameterGroups": {"servers": {"parameters": {"main_app_urls": {"defaultValue": {"value": "grouped"}}}},
                                 "empty": {}}})",
         "grouped", false},
        {"with conditional values",
         R"({"parameters": {"main_app_urls": {"defaultValue": {"value": "default"},
               "conditionalValues": {"ios_only": {"value": "conditional"}}}}})",
         "default", true},
        {"with conditional values in a group",
         R"({"parameterGroups": {"g": {"parameters": {"main_app_urls": {"defaultValue": {"value": "default"},
               "conditionalValues": {"beta": {"value": "conditional"}}}}}}})",
         "default", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        log_.Clear();
        Serve(c.templateText);
        StartManager();
        EXPECT_FALSE(Logged("FetchComplete was unsuccessful\nLastFetchStatus: Failure"));
        EXPECT_EQ(hub::RemoteConfigValues::Get("main_app_urls"), c.expected);
        EXPECT_EQ(Logged("Remote config: conditions are not evaluated; these parameters take their default value: "
                         "main_app_urls"),
                  c.conditional);
    }

    // A key kept twice (top level and a group) leaves it unclear which holds: the template is refused.
    Restart();
    log_.Clear();
    Serve(R"({"parameters": {"main_app_urls": {"defaultValue": {"value": "a"}}},
              "parameterGroups": {"g": {"parameters": {"main_app_urls": {"defaultValue": {"value": "b"}}}}}})");
    StartManager();
    EXPECT_TRUE(Logged("FetchComplete was unsuccessful\nLastFetchStatus: Failure"));
}

// The README's example template is what an operator copies: its server list must be one the
// updaters take.
TEST_F(RemoteConfigTest, TheReadmeExampleTemplateFeedsTheUpdatersServerList) {
    const std::string readme = hubtest::ReadFile(fs::path(HUBKIT_SOURCE_DIR) / "README.md");
    const auto section = readme.find("\n## Remote configuration\n");
    ASSERT_NE(section, std::string::npos);
    const auto open = readme.find("```json\n", section);
    ASSERT_NE(open, std::string::npos);
    const auto start = open + 8;
    const auto close = readme.find("```", start);
    ASSERT_NE(close, std::string::npos);
    Serve(readme.substr(start, close - start));

    StartManager();
    EXPECT_FALSE(Logged("FetchComplete was unsuccessful\nLastFetchStatus: Failure"));
    const std::string value = hub::RemoteConfigValues::Get("main_app_urls");
    auto parsed = hub::ParseRemoteConfig(value);
    ASSERT_TRUE(parsed) << value << ": " << parsed.message();
    ASSERT_TRUE(parsed->has_value());
    ASSERT_FALSE((*parsed)->urls.empty());
    for (const auto& server : (*parsed)->urls) EXPECT_FALSE(server.url.empty());
    EXPECT_TRUE(hub::SDKManager::Instance()->remoteConfig->GetCommonValue().has_value());
}

TEST_F(RemoteConfigTest, AFetchWithinTheMinimumIntervalReusesTheLastOne) {
    // The time of the last fetch outlives a restart: the second start falls within the hour, makes
    // no request and does not report a failure. With the interval at 0 further down, the same
    // template is read and the value turns true.
    hub::OperatorSettings::Get().remoteConfigMinimumFetchSeconds = 3600;
    Serve(Template({{"newest_version", R"({"newest_version":false})"}}));
    StartManager();

    Restart();
    Serve(Template({{"newest_version", R"({"newest_version":true})"}}));
    hub::SDKManager* sdk = StartManager();
    EXPECT_FALSE(sdk->remoteConfig->IsNewestVersion()) << "the template was not read again";
    EXPECT_FALSE(Logged("FetchComplete was unsuccessful\nLastFetchStatus: Failure"));

    Restart();
    hub::OperatorSettings::Get().remoteConfigMinimumFetchSeconds = 0;
    sdk = StartManager();
    EXPECT_TRUE(sdk->remoteConfig->IsNewestVersion());
}

TEST_F(RemoteConfigTest, TasksCompleteAndContinueInALaterFrame) {
    int ran = 0;
    auto task = FirebaseRemoteConfig::DefaultInstance().SetDefaultsAsync({{"k", "v"}});
    task.ContinueWithOnMainThread([&](const services::ConfigTask& done) {
        EXPECT_TRUE(done.IsCompleted());
        ++ran;
    });
    // The callback does not run inside the call that attaches it, so code after the call may rely
    // on running first.
    EXPECT_EQ(ran, 0);
    EXPECT_FALSE(task.IsCompleted());
    engine::Engine::Instance().RunFrames(2);
    EXPECT_EQ(ran, 1);
    // Attached after completion: still not inside the call.
    task.ContinueWithOnMainThread([&](const services::ConfigTask&) { ++ran; });
    EXPECT_EQ(ran, 1);
    engine::Engine::Instance().RunFrames(2);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(FirebaseRemoteConfig::DefaultInstance().GetValue("k").StringValue, "v");
    EXPECT_EQ(FirebaseRemoteConfig::DefaultInstance().GetValue("k").Source, services::ValueSource::DefaultValue);
}

// One stored text, the key looked up in it, and the string the read should give.
struct QuotedCase {
    const char* value;
    const char* key;
    const char* expected;
};

TEST_F(RemoteConfigTest, TheTwoArgumentReadPullsOutTheFirstQuotedString) {
    const QuotedCase cases[] = {
        {R"({"a":"x","b":"y"})", "a", "x"},
        {R"({"a":"x","b":"y"})", "b", "y"},
        {R"({"a":5,"b":"y"})", "a", "b"},  // the text from the first quote after the colon: b's name
        {R"({"a":5})", "a", ""},
        {R"({"a":"x"})", "c", ""},
        {R"({"a":"x)", "a", ""},
        {R"({"a" "x"})", "a", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " / " + c.key);
        // Clears the value of the previous case. The defaults set next can be read at once,
        // although their task completes in a later frame, so no frames are run here.
        FirebaseRemoteConfig::ResetForTests();
        (void)FirebaseRemoteConfig::DefaultInstance().SetDefaultsAsync({{"v", c.value}});
        hub::RemoteConfigManager manager;
        // The read is a text search, not a JSON parse: it finds the key, then the colon after it,
        // then takes what lies between the next two quotes. A missing key, colon or quote gives an
        // empty string. Without a key the stored text comes back whole.
        EXPECT_EQ(manager.GetRemoteValue("v", std::string(c.key)), c.expected);
        EXPECT_EQ(manager.GetRemoteValue("v", std::nullopt), c.value);
    }
}

TEST_F(RemoteConfigTest, StructuredValuesFallBackToTheDefaults) {
    hub::RemoteConfigManager manager;
    EXPECT_TRUE(manager.IsNewestVersion()) << "absent and no default";
    EXPECT_FALSE(manager.GetCommonValue().has_value());

    manager.SetDefaultValue(R"({"common_key":{"CloseBtns":[{"closeBtnColor":"blue"}]},"newest_version":{"newest_version":false}})");
    EXPECT_FALSE(manager.IsNewestVersion());
    ASSERT_TRUE(manager.GetCommonValue().has_value());
    EXPECT_EQ(manager.GetCommonValue()->CloseBtns.at(0).closeBtnColor, "blue");

    // Defaults text that is not a JSON object keeps the earlier defaults.
    for (const char* text : {"", "[]", "nonsense", R"({"newest_version": 3})"}) {
        manager.SetDefaultValue(text);
        EXPECT_FALSE(manager.IsNewestVersion()) << text;
        EXPECT_TRUE(manager.GetCommonValue().has_value()) << text;
    }

    // A remote value that does not parse logs the error block and gives the default.
    (void)FirebaseRemoteConfig::DefaultInstance().SetDefaultsAsync(
        {{"newest_version", "{oops"}, {"common_key", R"({"CloseBtns": 7})"}});
    log_.Clear();
    EXPECT_FALSE(manager.IsNewestVersion());
    EXPECT_EQ(manager.GetCommonValue()->CloseBtns.at(0).closeBtnColor, "blue");
    int rules = 0;
    for (const auto& line : log_.Texts()) rules += line == "============RemoteConfig Error==============";
    EXPECT_EQ(rules, 4);
    EXPECT_TRUE(Logged("Remote newest_version {oops"));
    EXPECT_TRUE(Logged(R"(Remote CommonValue {"CloseBtns": 7})"));

    (void)FirebaseRemoteConfig::DefaultInstance().SetDefaultsAsync({{"newest_version", R"({"newest_version":true})"}});
    EXPECT_TRUE(manager.IsNewestVersion());
}

TEST_F(RemoteConfigTest, TheTemplateUrlDefaultsToTheFirstContentServer) {
    // The reference stays in use after Load at the end, so Load has to change the settings in
    // place for the last check to see 60.
    auto& settings = hub::OperatorSettings::Get();
    settings.remoteConfigUrl.clear();
    EXPECT_EQ(hub::RemoteConfigManager::TemplateUrl(), "");
    // The file name is appended directly to the first server's address, which already ends in a
    // slash; the second server is not used.
    settings.contentServers = {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/"};
    EXPECT_EQ(hub::RemoteConfigManager::TemplateUrl(), "http://127.0.0.1:8080/remote_config.json");
    hub::OperatorSettings::Load(nlohmann::json{{"remoteConfigUrl", "http://cfg.example/t.json"},
                                               {"remoteConfigMinimumFetchSeconds", 60}});
    // The content servers are still set, so this shows that an explicit address takes precedence
    // over them.
    EXPECT_EQ(hub::RemoteConfigManager::TemplateUrl(), "http://cfg.example/t.json");
    EXPECT_EQ(settings.remoteConfigMinimumFetchSeconds, 60);
}

} // namespace
