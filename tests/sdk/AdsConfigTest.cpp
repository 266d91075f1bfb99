/*
 * Drives the ads manager from start-up to the lists and ad units it settles on, with a loopback
 * server as the configuration host. A test first puts in place what the manager will find
 * (settings, stored values, a cached file, the server's answer), then starts it and runs the
 * virtual clock so that downloads and retries take place. Results are read from the manager's
 * fields, the stored settings, the cache folder, the log and the recorded events. Settings and
 * platform must be set before the manager is created, because it forms its id and download address
 * then. Tests that loop over cases rebuild the world for each.
 */
#include "engine/assets/ContentLimits.h"
#include "engine/platform/StoredSettings.h"
#include "web/LoopbackServer.h"

#include <atomic>
#include "sdk/AdsTestSupport.h"

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using adstest::App;
using adstest::Config;
using adstest::House;
using adstest::Remote;
using engine::StoredSettings;

// The game starts at this many seconds since 1970 in the test world (the first second).
constexpr int kNow = static_cast<int>(hubtest::kWorldStartMs / 1000);

// The ads configuration: the manager's creation, the download with its retries, the cache, the
// change test and the daily quota, and the ad-unit settings in force.
class AdsConfigTest : public adstest::AdsWorld {
protected:
    // A configuration with one promoted app and one house entry for each device class, whose
    // files the server does not hold (their downloads fail; the queue is not under test here).
    static nlohmann::json Sample(int frequency = 3, const std::string& rewarded = "APPLOVIN-r1,APPLOVIN-r2") {
        // The file URLs are relative to the configuration's own address: from
        // /ads/com.example.kids/1.2.json, "../moregame/puzzle.png" leads to
        // /ads/moregame/puzzle.png. The phone and tablet lists carry different store ids, so a
        // test can tell which one was read.
        return Config(Remote(rewarded, "APPLOVIN-i1,APPLOVIN-i2"),
                      {App("com.example.puzzle", "puzzle.png", "../moregame/puzzle.png")},
                      {House("com.example.promo", "../vitial/promo.mp4", "../vitial/promo.png", 1, frequency)},
                      {House("com.example.pad", "../vitial/pad.mp4", "../vitial/pad.png", 1, frequency)});
    }
    // Replaces the answer for this app's configuration. It may be called while the manager runs;
    // the next attempt then gets the new answer.
    void Serve(const std::string& text, int status = 200) { server_.Put(kConfigPath, text, status); }
    // Has to come before Start, which is when the manager looks for a cached file, and after any
    // Reset or emptying of the data folder.
    void Cache(const std::string& text) { hubtest::WriteFile(cached(), text); }
    // Instance() creates the manager from the settings in force, so whatever a test changes there
    // must be changed before this call. Init() then prepares the folders and begins the download.
    hub::SDKManager* Start() {
        hub::SDKManager* sdk = hub::SDKManager::Instance();
        sdk->Init();
        return sdk;
    }
};

TEST_F(AdsConfigTest, CreationFormsTheHouseAdsIdAndTheConfigurationUrl) {
    struct Case {
        const char* name;
        engine::RuntimePlatform platform;
        const char* settingsJson;  // loaded over the defaults
        std::string adsConfigUrl;
        std::string id;
        std::string url;  // "" when nothing is downloaded
    };
    // The server belongs to the fixture and outlives Reset(), so its address holds for the whole
    // table.
    const std::string server = server_.Url("/");
    // A relative adsConfigUrl is joined to the content server, with or without its closing slash
    // ("ads/" and "ads" give the same address); an absolute one is used as it stands. On iOS the
    // app's folder gets the suffix "-iOS".
    const std::vector<Case> cases = {
        {"an Android phone", engine::RuntimePlatform::Android, "{}", "ads/", "KEMI512GP-Phone-Vitial-v1.2",
         server + "ads/com.example.kids/1.2.json"},
        {"an Android tablet", engine::RuntimePlatform::Android, R"({"desktopPlugin": {"tablet": true}})", "ads",
         "KEMI512GP-Tablet-Vitial-v1.2", server + "ads/com.example.kids/1.2.json"},
        {"an iPhone, with a URL of its own", engine::RuntimePlatform::IPhonePlayer, "{}", "https://ads.example/cfg",
         "KEMI512IOS-Phone-Vitial-v1.2", "https://ads.example/cfg/com.example.kids-iOS/1.2.json"},
        {"no ads server", engine::RuntimePlatform::Android, "{}", "", "KEMI512GP-Phone-Vitial-v1.2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset puts the settings back and leaves no manager, so the case's values go in after it
        // and before Instance().
        Reset();
        hub::OperatorSettings::Load(nlohmann::json::parse(c.settingsJson));
        hub::OperatorSettings::Get().adsConfigUrl = c.adsConfigUrl;
        engine::Application::SetPlatform(c.platform);
        // Init() is not called here: the id, the address and the folder are there from creation
        // alone.
        hub::SDKManager* sdk = hub::SDKManager::Instance();
        EXPECT_EQ(sdk->ravo_ads_id, c.id);
        EXPECT_EQ(sdk->downloadurl, c.url);
        EXPECT_EQ(sdk->fileDir, data().string() + "/sdk");
        EXPECT_TRUE(Logged("SDKManage Application:com.example.kids:1.2"));
        const bool tablet = c.id.find("-Tablet-") != std::string::npos;
        EXPECT_TRUE(Logged(tablet ? "SDKManage is Tablet" : "SDKManage is Phone"));
    }
}

TEST_F(AdsConfigTest, InitWorksOnceAndADownloadReplacesTheCacheAndLoadsTheLists) {
    const std::string text = Sample().dump();
    Serve(text);
    hub::SDKManager* sdk = Start();
    // Start() has already called Init(). A second one that did any work would show up as a second
    // configuration request or a second house-ads event below.
    sdk->Init();
    EXPECT_TRUE(fs::is_directory(sdkDir() / "moregame"));
    EXPECT_TRUE(fs::is_directory(sdkDir() / "vitial"));
    // The download is written to srcFilePath, named after the app and its version, and replaces
    // desFilePath once it is complete.
    EXPECT_EQ(sdk->srcFilePath, sdkDir().string() + "/com.example.kids.1.2.json");
    EXPECT_EQ(sdk->desFilePath, cached().string());
    RunFor(1.0);

    EXPECT_EQ(server_.Count(kConfigPath), 1u);
    // Init asks once with the house-ads id; the mediated units it starts ask with their own ids.
    size_t houseRequests = 0;
    // Counted by ads_id rather than by the number of events, since the mediated units send the
    // same event name.
    for (const auto& request : Events("interstitial_ads_request"))
        houseRequests += request.Param("ads_id") == "KEMI512GP-Phone-Vitial-v1.2";
    EXPECT_EQ(houseRequests, 1u);
    EXPECT_TRUE(Logged("SDKManage Download Config success:" + sdk->srcFilePath));
    ASSERT_EQ(Events("rc_complete").size(), 1u);
    EXPECT_EQ(Events("rc_complete")[0].Param("start_time"), "0");
    EXPECT_TRUE(Events("rc_timeout").empty());

    // Renamed over the cache: nothing of the download is left beside it.
    EXPECT_EQ(hubtest::ReadFile(cached()), text);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(sdkDir())) left.push_back(entry.path().filename().string());
    // A directory iterator gives its entries in no set order, so the names are sorted before they
    // are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"moregame", "sdkconfig.json", "vitial"}));

    ASSERT_EQ(sdk->moregameList.size(), 1u);
    EXPECT_EQ(sdk->moregameList[0].store_id, "com.example.puzzle");
    ASSERT_EQ(sdk->vitialList.size(), 1u);
    EXPECT_EQ(sdk->vitialList[0].store_id, "com.example.promo") << "the phone's list on a phone";
    // The file's relative URLs are the configuration's neighbours.
    EXPECT_EQ(sdk->moregameList[0].icon, server_.Url("/ads/moregame/puzzle.png"));
    EXPECT_EQ(sdk->vitialList[0].video_download_url, server_.Url("/ads/vitial/promo.mp4"));
    ASSERT_TRUE(sdk->remoteAds.has_value());
    // The configuration holds the ids as one comma-separated string, "APPLOVIN-r1,APPLOVIN-r2",
    // which becomes a list of two.
    EXPECT_EQ(sdk->remoteAds->rewardId, (std::vector<std::string>{"APPLOVIN-r1", "APPLOVIN-r2"}));
    EXPECT_EQ(sdk->remoteAds->interstitialId, (std::vector<std::string>{"APPLOVIN-i1", "APPLOVIN-i2"}));

    // A first configuration refreshes the quota.
    EXPECT_FALSE(sdk->isConfigChange);
    // There was no earlier configuration to differ from, so this is no change; the refresh comes
    // from "ConfigTime" never having been stored.
    EXPECT_TRUE(Logged("SDKManage Config Change False"));
    EXPECT_TRUE(Logged("SDKManage Config refresh"));
    EXPECT_EQ(StoredSettings::GetInt("ConfigTime"), kNow);
    EXPECT_EQ(StoredSettings::GetInt("vitialLeftFrequency0"), 3);
    EXPECT_EQ(sdk->vitialList[0].leftFrequency, 3);
}

TEST_F(AdsConfigTest, ATabletReadsThePadIdsAndTheTabletList) {
    hub::OperatorSettings::Load(nlohmann::json::parse(R"({"desktopPlugin": {"tablet": true}})"));
    auto config = Sample();
    // Remote() gives the phone and the pad the same rewarded ids, so only a pad value of its own
    // shows which key was read.
    config["remote_config"]["PAD_REWARDED_IDS"] = "APPLOVIN-pad";
    Serve(config.dump());
    hub::SDKManager* sdk = Start();
    RunFor(1.0);
    ASSERT_EQ(sdk->vitialList.size(), 1u);
    EXPECT_EQ(sdk->vitialList[0].store_id, "com.example.pad");
    EXPECT_EQ(sdk->remoteAds->rewardId, std::vector<std::string>{"APPLOVIN-pad"});
}

// With no cache and no answer, ads start on the settings' defaults at once and the download is
// tried again every 10 s, one attempt at a time; the first configuration that arrives fills the
// lists but does not replace the ad units the run started with.
TEST_F(AdsConfigTest, AFirstRunOfflineStartsOnTheDefaultsAndRetriesEvery10Seconds) {
    Serve("", 503);
    hub::SDKManager* sdk = Start();
    // Half a second is well short of the 10 s retry interval, so the failures counted here are
    // those of the first round alone.
    RunFor(0.5);
    const std::string fail = "SDKManage Download Config fail:" + sdk->downloadurl;
    EXPECT_EQ(CountLogged(fail), 3u) << "three attempts back to back";
    EXPECT_EQ(Events("rc_timeout").size(), 3u);
    ASSERT_TRUE(sdk->remoteAds.has_value());
    EXPECT_EQ(sdk->remoteAds->ADMOB_APP_ID, "ca-app-pub-default");
    EXPECT_EQ(sdk->remoteAds->rewardId, hub::OperatorSettings::Get().adsRewardedIds);
    EXPECT_EQ(sdk->remoteAds->interstitialId, hub::OperatorSettings::Get().adsInterstitialIds);
    EXPECT_EQ(sdk->remoteAds->INTERSTITIAL_REWARDED_TIMER, 5);
    EXPECT_TRUE(sdk->moregameList.empty());
    EXPECT_TRUE(sdk->vitialList.empty());
    EXPECT_FALSE(fs::exists(cached()));

    RunFor(30.0);
    // By now 30.5 s have passed: three failures at the start, then one each near 10, 20 and 30 s,
    // six in all. The loop begins at index 3 because the first three have no wait between them;
    // its first gap is from the last of those to the first retry.
    const auto times = TimesOf(fail);
    ASSERT_EQ(times.size(), 6u);
    for (size_t i = 3; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 10.0, 0.2) << i;
    EXPECT_EQ(server_.Count(kConfigPath), 6u);

    Serve(Sample(3, "APPLOVIN-from-file").dump());
    // Runs from 30.5 to 41 s, which takes in just the attempt due near 40 s, the seventh request.
    RunFor(10.5);
    EXPECT_EQ(server_.Count(kConfigPath), 7u);
    EXPECT_EQ(Events("rc_complete").size(), 1u);
    EXPECT_EQ(sdk->moregameList.size(), 1u);
    EXPECT_EQ(sdk->vitialList.size(), 1u);
    EXPECT_EQ(sdk->remoteAds->rewardId, hub::OperatorSettings::Get().adsRewardedIds)
        << "the defaults stay in force for the run";
    // Handing over another configuration directly does not change the ad units either, so the rule
    // does not hang on the download path.
    sdk->InitRemote(Sample(3, "APPLOVIN-again").dump());
    EXPECT_EQ(sdk->remoteAds->rewardId, hub::OperatorSettings::Get().adsRewardedIds);
    RunFor(30.0);
    EXPECT_EQ(server_.Count(kConfigPath), 7u) << "no retry once a download succeeded";
}

TEST_F(AdsConfigTest, ThreeFailuresWithACacheRunOnTheCacheAndDoNotRetry) {
    // Frequency 4 differs from the 3 that Sample() uses by default, and the rewarded id occurs
    // nowhere else in the settings, so both values below can only come from the cached file.
    Cache(Sample(4, "APPLOVIN-cached").dump());
    Serve("", 500);
    hub::SDKManager* sdk = Start();
    RunFor(1.0);
    EXPECT_EQ(Events("rc_timeout").size(), 3u);
    ASSERT_EQ(sdk->vitialList.size(), 1u);
    EXPECT_EQ(sdk->vitialList[0].frequency, 4);
    EXPECT_EQ(sdk->remoteAds->rewardId, std::vector<std::string>{"APPLOVIN-cached"});
    // Six retry intervals go by and the count stays at the three attempts of the start.
    RunFor(60.0);
    EXPECT_EQ(server_.Count(kConfigPath), 3u);
}

// The quota is refreshed when the stored "ConfigTime" is 0 (never) or at least a day old; an
// identical download leaves `isConfigChange` false, so a fresh quota keeps its counts.
TEST_F(AdsConfigTest, AnIdenticalConfigurationRefreshesTheQuotaOnlyOnceADay) {
    struct Case {
        const char* name;
        std::optional<int> configTime;
        bool refreshed;
    };
    // The edge is exactly 86400 seconds: an age of 86400 refreshes, 86399 does not. With
    // std::nullopt the key is not stored at all, which must act like a stored 0.
    const std::vector<Case> cases = {
        {"never refreshed", std::nullopt, true},
        {"refreshed as 0", 0, true},
        {"a day ago", kNow - 86400, true},
        {"a second less than a day ago", kNow - 86399, false},
        {"ten seconds ago", kNow - 10, false},
    };
    const std::string text = Sample(3).dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before Reset builds the world over it, so that the cache and the files of the
        // previous case do not carry over.
        fs::remove_all(data());
        Reset();
        Cache(text);
        if (c.configTime) StoredSettings::SetInt("ConfigTime", *c.configTime);
        // The seeds 1 and 2 differ from what a refresh writes (3, the frequency, and -1), so a
        // kept quota and a refreshed one cannot be mistaken for each other.
        StoredSettings::SetInt("vitialLeftFrequency0", 1);
        StoredSettings::SetInt("moregameicon", 2);
        Serve(text);
        hub::SDKManager* sdk = Start();
        RunFor(0.5);
        // The log line holds the time used for the age test. If the clock had already moved on by
        // a second, the 86399 case would count as a full day and the table would no longer hold.
        ASSERT_TRUE(Logged("SDKManage time:" + std::to_string(kNow) + ":" + std::to_string(c.configTime.value_or(0))))
            << "the download must be read within the first second";
        EXPECT_FALSE(sdk->isConfigChange);
        EXPECT_TRUE(Logged("SDKManage Config Change False"));
        EXPECT_EQ(Logged("SDKManage Config refresh"), c.refreshed);
        ASSERT_EQ(sdk->vitialList.size(), 1u);
        EXPECT_EQ(sdk->vitialList[0].leftFrequency, c.refreshed ? 3 : 1);
        EXPECT_EQ(StoredSettings::GetInt("vitialLeftFrequency0"), c.refreshed ? 3 : 1);
        EXPECT_EQ(StoredSettings::GetInt("moregameicon"), c.refreshed ? -1 : 2);
        // The optional is read only in cases that expect no refresh, and those have a value; the
        // std::nullopt case takes the other branch.
        EXPECT_EQ(StoredSettings::GetInt("ConfigTime"), c.refreshed ? kNow : *c.configTime);
        hubtest::ClearWorld();
    }
}

TEST_F(AdsConfigTest, AChangedFrequencyRefreshesTheQuotaAtOnce) {
    Cache(Sample(3).dump());
    // Ten seconds is far too recent for the daily refresh, so the refresh seen below is due to the
    // frequency going from 3 to 5.
    StoredSettings::SetInt("ConfigTime", kNow - 10);
    StoredSettings::SetInt("vitialLeftFrequency0", 1);
    StoredSettings::SetInt("moregameicon", 2);
    const std::string fresh = Sample(5).dump();
    Serve(fresh);
    hub::SDKManager* sdk = Start();
    RunFor(0.5);
    EXPECT_TRUE(sdk->isConfigChange);
    EXPECT_TRUE(Logged("SDKManage Config Change True"));
    EXPECT_TRUE(Logged("SDKManage Config refresh"));
    EXPECT_EQ(sdk->vitialList[0].leftFrequency, 5);
    EXPECT_EQ(StoredSettings::GetInt("vitialLeftFrequency0"), 5);
    EXPECT_EQ(StoredSettings::GetInt("moregameicon"), -1);
    EXPECT_EQ(StoredSettings::GetInt("ConfigTime"), kNow);
    EXPECT_EQ(hubtest::ReadFile(cached()), fresh);
}

// A download that is not an ads configuration counts as a failed one: the cached file stays as
// it was and the run goes on with it, or on the defaults when there is none.
TEST_F(AdsConfigTest, ADownloadThatIsNotAConfigurationLeavesTheCacheOrTheDefaults) {
    // From top to bottom: text that is not JSON, JSON of the wrong shape or without a known
    // section, known sections with values of the wrong type, and a file cut off inside its list.
    // All are served with status 200, so the content alone has to make them fail.
    const std::vector<std::string> bad = {
        "",
        "<html><body>Service moved</body></html>",
        "[1, 2]",
        "{}",
        R"({"error": "not found"})",
        R"({"more_games": {"apps": 5}})",
        R"({"more_games": {"apps": [7]}})",
        R"({"vitial_phone": {"apps": [{"rank": "first"}]}})",
        R"({"remote_config": {"BANNER_TIMER": "ten"}})",
        R"({"remote_config": "APPLOVIN-x"})",
        std::string(R"({"more_games": {"apps": [)") + "{}, {}",
    };
    const std::string good = Sample(4, "APPLOVIN-cached").dump();
    for (bool withCache : {true, false}) {
        for (const auto& text : bad) {
            SCOPED_TRACE((withCache ? "cache, " : "no cache, ") + text.substr(0, 50));
            fs::remove_all(data());
            Reset();
            if (withCache) Cache(good);
            Serve(text);
            hub::SDKManager* sdk = Start();
            RunFor(0.5);
            // Each rejected answer uses up one attempt, as a server error does, so the three
            // attempts fail back to back.
            EXPECT_EQ(Events("rc_timeout").size(), 3u);
            EXPECT_TRUE(Events("rc_complete").empty());
            EXPECT_EQ(CountLogged("SDKManage Download Config success:"), 0u);
            // The rejected text must not stay behind under the download's name.
            EXPECT_FALSE(fs::exists(sdk->srcFilePath));
            ASSERT_TRUE(sdk->remoteAds.has_value());
            if (withCache) {
                EXPECT_EQ(hubtest::ReadFile(cached()), good);
                EXPECT_EQ(sdk->vitialList.size(), 1u);
                EXPECT_EQ(sdk->remoteAds->rewardId, std::vector<std::string>{"APPLOVIN-cached"});
            } else {
                EXPECT_FALSE(fs::exists(cached()));
                EXPECT_TRUE(sdk->vitialList.empty());
                EXPECT_EQ(sdk->remoteAds->rewardId, hub::OperatorSettings::Get().adsRewardedIds);
            }
            hubtest::ClearWorld();
        }
    }
}

// An answer longer than a configuration may be is given up as it passes the limit, or on its
// first bytes when it announces its length: the three attempts never take a whole one.
TEST_F(AdsConfigTest, AnAnswerOverTheSizeLimitIsGivenUpAtTheLimit) {
    // 65536 bytes, or four chunks of 16384. The full answer of 33554432 bytes is a whole number of
    // chunks (2048), so the provider's offset lands exactly on its end.
    constexpr size_t kLimit = 64u << 10;
    constexpr size_t kAnswer = 32u << 20;
    constexpr size_t kChunk = 16u << 10;
    // Atomic because the server's handlers add to it on their own threads while the test reads and
    // resets it.
    std::atomic<size_t> sent{0};
    const std::string chunk(kChunk, ' ');
    webtest::LoopbackServer big;
    // Counts a chunk only once the sink has taken it. A refused write means the client has gone,
    // and returning false ends the transfer.
    auto provide = [&](size_t offset, httplib::DataSink& sink) {
        if (offset >= kAnswer) return false;
        if (!sink.write(chunk.data(), chunk.size())) return false;
        sent += chunk.size();
        return true;
    };
    // A provider with a known size sends a Content-Length header, so the client can refuse before
    // reading the body.
    big.http().Get("/announced/.*", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(kAnswer, "application/json",
                                      [&](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
    });
    // A chunked answer names no length, so the client finds out only by counting what arrives.
    big.http().Get("/chunked/.*", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/json", [&](size_t offset, httplib::DataSink& sink) {
            if (offset >= kAnswer) {
                sink.done();
                return true;
            }
            return provide(offset, sink);
        });
    });
    big.Start();

    for (const char* how : {"announced", "chunked"}) {
        SCOPED_TRACE(how);
        fs::remove_all(data());
        Reset();
        // Works on a copy of the current limits, so that the other limits keep their values.
        auto limits = engine::ContentLimits::Get();
        limits.maxDescriptionBytes = kLimit;
        engine::ContentLimits::Set(limits);
        sent = 0;
        // The manager appends the app's folder and file, asking for
        // /announced/com.example.kids/1.2.json, which the handlers' patterns match.
        hub::OperatorSettings::Get().adsConfigUrl = big.Url(std::string("/") + how + "/");
        Start();
        RunFor(2.0);
        EXPECT_EQ(Events("rc_timeout").size(), 3u);
        EXPECT_EQ(CountLogged("SDKManage Download Config success:"), 0u);
        EXPECT_EQ(CountLogged(std::string("SDKManage: ") +
                              (std::string(how) == "announced" ? "the answer announces 33554432 bytes, over the limit of 65536"
                                                               : "the answer runs past the limit of 65536 bytes")),
                  3u);
        // What the server got out before the aborts reached it is the limit plus the sockets'
        // buffers, far from one whole answer for the three attempts.
        EXPECT_LT(sent.load(), kAnswer) << sent.load();
        hubtest::ClearWorld();
    }
    // The limits are global, so the small one must not reach later tests. The loop uses EXPECT and
    // not ASSERT, which would return before this line.
    engine::ContentLimits::Reset();
}

// A kill in the middle of a cache write leaves its temporary file; the next start removes those
// of earlier runs and nothing else.
TEST_F(AdsConfigTest, TheStartRemovesTheTemporaryFilesThatKillsLeftInTheCache) {
    // Both forms of temporary name occur here: a plain ".tmp" ending, and ".tmp" followed by two
    // numbers joined by a dash. "notes.tmpx" below has other text after ".tmp" and so is not one
    // of them.
    const std::vector<std::string> stale = {"moregame/puzzle.png.tmp", "vitial/promo.mp4.tmp999999999-3",
                                            "com.example.kids.1.2.json.tmp999999999-0", "vitial/promo.png.tmp"};
    const std::vector<std::string> kept = {"moregame/other.png", "vitial/promo.mp4", "vitial/notes.tmpx",
                                           "sdkconfig.json"};
    for (const auto& name : stale) hubtest::WriteFile(sdkDir() / name, "part");
    for (const auto& name : kept) hubtest::WriteFile(sdkDir() / name, "whole");
    // The clock is not run before the checks: the clean-up is done by the time Init() returns.
    Start();
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(sdkDir() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(sdkDir() / name)) << name;
    EXPECT_TRUE(Logged("SDKManage: removed 4 temporary files of earlier runs"));
}

TEST_F(AdsConfigTest, AConfigurationWithoutAdUnitsRunsOnTheDefaults) {
    // Unlike the bare "{}" refused above, this has known sections, though empty, and so counts as
    // a completed download. Only the ad units are missing, and those come from the settings.
    Serve(R"({"more_games": {"apps": []}, "vitial_phone": {"apps": []}})");
    hub::SDKManager* sdk = Start();
    RunFor(0.5);
    EXPECT_EQ(Events("rc_complete").size(), 1u);
    ASSERT_TRUE(sdk->remoteAds.has_value());
    EXPECT_EQ(sdk->remoteAds->rewardId, hub::OperatorSettings::Get().adsRewardedIds);
    EXPECT_TRUE(sdk->moregameList.empty());
}

TEST_F(AdsConfigTest, WithoutAServerTheCacheIsUsedWithTheInstalledAppsKnown) {
    hub::OperatorSettings::Get().adsConfigUrl = "";
    hub::OperatorSettings::Load(nlohmann::json::parse(R"({"desktopPlugin": {"installedApps": ["com.example.promo"]}})"));
    Cache(Sample().dump());
    // With no address to ask, the cache is taken during Init() itself, so the lists can be checked
    // without running the clock.
    hub::SDKManager* sdk = Start();
    EXPECT_TRUE(sdk->downloadurl.empty());
    ASSERT_EQ(sdk->vitialList.size(), 1u);
    EXPECT_TRUE(sdk->vitialList[0].isInstall) << "the installed apps are read before the cache is taken";
    EXPECT_TRUE(sdk->DownloadList.empty()) << "an installed app's files are not fetched";
    EXPECT_TRUE(server_.Requests().empty());
}

} // namespace
