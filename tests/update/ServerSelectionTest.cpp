#include "update/UpdaterTestSupport.h"

#include "engine/platform/Application.h"
#include "engine/time/Time.h"
#include "hub/core/OperatorSettings.h"
#include "hub/sdk/RemoteConfigValues.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <cstdlib>
#include <ctime>

namespace updatetest {
namespace {

using hub::AppUpdateAndDownloader;

// The release folder for version 21, the prefix expected in front of each file requested from a
// release server.
const std::string kRelease = "android/production/21/";

class ServerSelectionTest : public UpdaterTest {
protected:
    // The main app published on `server` with two files, so that an update run has work to do.
    void PublishMainApp(ContentServer& server, const std::string& folder = kRelease) {
        // Neither file is installed unless a test does so, so a run has both to fetch.
        server.PublishApp(folder, "mainapp", {{"mainapp/a.bundle", "AAAA"}, {"bytes/code.bytes", "CODE"}}, true);
    }
};

TEST_F(ServerSelectionTest, PrimaryAnswering404ThreeTimesHandsOverToTheSecondaryForEveryLaterRequest) {
    PublishMainApp(secondary);
    Record();
    double start = engine::Time::time();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));

    // The comparison covers the whole request log, so it also proves that neither the list nor a
    // file was asked of the primary after it had failed.
    EXPECT_EQ(primary.Requests(), std::vector<std::string>(3, "/" + kRelease + "mainapp.zip.txt"));
    // Three failed probes are each followed by a one-second pause.
    EXPECT_GE(engine::Time::time() - start, 3.0);
    // A failed probe of the secondary would add a fourth pause, so the upper bound shows that it
    // answered at once.
    EXPECT_LT(engine::Time::time() - start, 4.0);
    EXPECT_EQ(AppUpdateAndDownloader::Instance()->_currUrls.url, secondary.base());
    EXPECT_TRUE(Logged("Download From:" + secondary.base()));
    EXPECT_EQ(secondary.Count(kRelease + "mainapp.txt"), 1);
    EXPECT_EQ(secondary.Count(kRelease + "mainapp/a.bundle"), 1);
    EXPECT_EQ(calls.back(), "complete:mainapp");
}

// Both servers are empty, which makes three probes on each. Unlike a failed list download, this
// ends with a failure alone and no completion, and the two extra seconds would reveal a second
// report.
TEST_F(ServerSelectionTest, NoServerAnsweringCancelsAndReportsTheFailureOnce) {
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    RunFor(2);
    EXPECT_EQ(primary.Count(kRelease + "mainapp.zip.txt"), 3);
    EXPECT_EQ(secondary.Count(kRelease + "mainapp.zip.txt"), 3);
    EXPECT_EQ(calls, std::vector<std::string>{"fail:mainapp"});
    EXPECT_TRUE(LoggedContaining("CheckURL:" + primary.base() + kRelease + "mainapp.zip.txt"));
}

TEST_F(ServerSelectionTest, EncodedSlashAndSuffixApplyToTheProbeAndEveryLaterRequest) {
    PublishMainApp(secondary);
    // One file is missing locally and one differs, so the run fetches both.
    Write(data() / "bytes" / "code.bytes", "OLD");
    Write(data() / "mainapp.txt", "bytes/code.bytes|" + Md5("OLD") + "\n");
    hub::RemoteConfigValues::SetSource([&](const std::string& key) -> std::string {
        if (key != "main_app_urls") return "";
        return R"({"urls": [{"url": ")" + secondary.base() + R"(", "slash": "%2F", "suffix": "k=1"}], "test_urls": []})";
    });
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    ASSERT_EQ(calls.back(), "complete:mainapp");

    auto requests = secondary.Requests();
    // The changed file's patch index is asked for too (its name never changes, so it carries no
    // cache-defeating part).
    auto index = std::find(requests.begin(), requests.end(), "/android%2Fproduction%2F21%2Fmainapp.patches.json?k=1");
    ASSERT_NE(index, requests.end());
    requests.erase(index);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0], "/android%2Fproduction%2F21%2Fmainapp.zip.txt?k=1");
    EXPECT_EQ(requests[1].rfind("/android%2Fproduction%2F21%2Fmainapp.txt?k=1&ran=", 0), 0u) << requests[1];
    for (size_t i = 1; i < requests.size(); ++i) {
        std::string path = requests[i].substr(1, requests[i].find('?') - 1);
        EXPECT_EQ(path.find('/'), std::string::npos) << requests[i];
        EXPECT_NE(requests[i].find("?k=1&ran="), std::string::npos) << requests[i];
    }
    EXPECT_TRUE(primary.Requests().empty());
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "AAAA");
}

TEST_F(ServerSelectionTest, TestLocalUrlKeepsTheBuiltInListWithoutReadingTheRemoteValue) {
    Config(R"({"DebugMode": false, "wrapVersion": 21, "testLocalUrl": true})");
    PublishMainApp(primary);
    std::vector<std::string> read;
    // Offers a list without the primary and notes each key asked for. Had it been used, the
    // primary would have received no probe.
    hub::RemoteConfigValues::SetSource([&](const std::string& key) {
        read.push_back(key);
        return std::string(R"({"urls": [{"url": "http://127.0.0.1:9/", "slash": "/", "suffix": ""}]})");
    });
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_TRUE(read.empty());
    EXPECT_EQ(primary.Count(kRelease + "mainapp.zip.txt"), 1);
    EXPECT_EQ(calls.back(), "complete:mainapp");
}

TEST_F(ServerSelectionTest, DebugBuildsProbeTheTestFolderOfTheBuiltInServers) {
    Config(R"({"DebugMode": true, "wrapVersion": 21})");
    // The files exist only in the test folder, so a debug run that looked under production would
    // fail.
    PublishMainApp(primary, "android/test/21/");
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(primary.Requests().front(), "/android/test/21/mainapp.zip.txt");
    EXPECT_EQ(calls.back(), "complete:mainapp");
}

// A remote list without test servers leaves a debug build nothing to probe: that fails every
// probe as surely as a dead server, and the app's own servers are tried in the same run.
TEST_F(ServerSelectionTest, ARemoteListWithoutTestServersFallsBackToTheBuiltInOnesInDebugBuilds) {
    Config(R"({"DebugMode": true, "wrapVersion": 21})");
    PublishMainApp(primary, "android/test/21/");
    hub::RemoteConfigValues::SetSource([&](const std::string&) {
        return R"({"urls": [{"url": ")" + secondary.base() + R"(", "slash": "/", "suffix": ""}]})";
    });
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(primary.Requests().front(), "/android/test/21/mainapp.zip.txt");
    EXPECT_TRUE(secondary.Requests().empty());
}

// A remote list whose servers are dead (or not the app's) would otherwise stop every update for
// good, since the remote configuration keeps it from one start to the next.
TEST_F(ServerSelectionTest, ARemoteListThatFailsEveryProbeFallsBackToTheBuiltInServersOnce) {
    PublishMainApp(primary);
    const std::string dead = "http://127.0.0.1:1/";
    hub::RemoteConfigValues::SetSource([&](const std::string& key) -> std::string {
        if (key != "main_app_urls") return "";
        return R"({"urls": [{"url": ")" + dead + R"(", "slash": "/", "suffix": ""}, {"url": ")" + secondary.base() +
               R"(", "slash": "/", "suffix": ""}]})";
    });
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        calls.clear();
        log_.Clear();
        secondary.ClearRequests();
        Record();
        AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        EXPECT_EQ(calls.back(), run == 0 ? "complete:mainapp" : "noupdate");
        EXPECT_EQ(AppUpdateAndDownloader::Instance()->_currUrls.url, primary.base());
        // The first run probes the remote list through, then the app's own servers; the second
        // goes straight to them.
        EXPECT_EQ(secondary.Count(kRelease + "mainapp.zip.txt"), run == 0 ? 3 : 0);
        EXPECT_EQ(LoggedContaining("CheckURL:" + dead), run == 0);
        const std::vector<std::string> logs = log_.Texts();
        EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                                [](const std::string& line) {
                                    return line.find("no server of the remote list \"main_app_urls\" answered") !=
                                           std::string::npos;
                                }),
                  run == 0 ? 1 : 0);
    }
}

// Servers the host names for a run (hubkit run --server, --serve-content) are the ones it
// means: the remote configuration's list does not replace them.
TEST_F(ServerSelectionTest, FixedServersWinOverTheRemoteList) {
    PublishMainApp(primary);
    PublishMainApp(secondary);
    hub::OperatorSettings::Get().contentServersFixed = true;
    hub::RemoteConfigValues::SetSource([&](const std::string& key) -> std::string {
        if (key != "main_app_urls") return "";
        return R"({"urls": [{"url": ")" + secondary.base() + R"(", "slash": "/", "suffix": ""}]})";
    });
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(AppUpdateAndDownloader::Instance()->_currUrls.url, primary.base());
    EXPECT_TRUE(secondary.Requests().empty());
}

// A remote value may name other web servers only: an entry on the device's own files (or of
// another scheme) is left out with a line, and no request reads such a path.
TEST_F(ServerSelectionTest, ARemoteServerOnTheDevicesOwnFilesIsLeftOut) {
    PublishMainApp(primary);
    const fs::path local = fs::temp_directory_path() / "hubkit-remote-local";
    hub::RemoteConfigValues::SetSource([&](const std::string& key) -> std::string {
        if (key != "main_app_urls") return "";
        return R"({"urls": [{"url": "file://)" + local.string() + R"(/", "slash": "/", "suffix": ""}, )"
               R"({"url": "/etc/", "slash": "/", "suffix": ""}, {"url": "ftp://127.0.0.1/", "slash": "/", "suffix": ""}]})";
    });
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(AppUpdateAndDownloader::Instance()->_currUrls.url, primary.base());
    const std::vector<std::string> logs = log_.Texts();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) {
                                return line.find("a server of \"main_app_urls\" is left out") != std::string::npos;
                            }),
              3);
    EXPECT_FALSE(LoggedContaining("CheckURL:file:")) << "no probe reads a local path";
    EXPECT_FALSE(LoggedContaining("CheckURL:/etc/"));
}

TEST_F(ServerSelectionTest, AnUnparsableRemoteListIsLoggedAndTheListsInForceStay) {
    PublishMainApp(primary);
    hub::RemoteConfigValues::SetSource([](const std::string&) { return std::string("{not json"); });
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:mainapp");
    const std::vector<std::string> logs = log_.Texts();
    auto banner = std::find(logs.begin(), logs.end(), "============RemoteConfig Error==============");
    ASSERT_NE(banner, logs.end());
    ASSERT_GE(logs.end() - banner, 4);
    EXPECT_EQ(banner[1], "{not json");
    EXPECT_FALSE(banner[2].empty());
    EXPECT_EQ(banner[3], "============RemoteConfig Error==============");
}

TEST_F(ServerSelectionTest, VersionFolderAndEncodingFollowTheChosenServer) {
    hub::AppConst::SetConfig(R"({"DebugMode": false})");
    auto* updater = AppUpdateAndDownloader::Instance();
    EXPECT_EQ(updater->GetResRootPath(21), "android/production/21/");
    engine::Application::SetPlatform(engine::RuntimePlatform::IPhonePlayer);
    hub::AppConst::SetConfig(R"({"DebugMode": true})");
    EXPECT_EQ(updater->GetResRootPath(3), "ios/test/3/");
    // The platform override applies to the whole process and is put back as soon as the iOS path
    // has been checked.
    engine::Application::Reset();

    struct Case {
        std::string slash, url, encoded;
    };
    // Doubled slashes are reduced in one pass and the rest are replaced by the server's separator,
    // where an empty one means "/". In "///" the first two become one and the third stays, which
    // leaves two and so gives "__". The query is kept as it is.
    for (const Case& c : {Case{"/", "a//b/c", "a/b/c"}, Case{"", "a//b", "a/b"}, Case{"%2F", "a//b/c?x=1", "a%2Fb%2Fc?x=1"},
                          Case{"_", "///", "__"}}) {
        updater->_currUrls = hub::ConfigUrls{"http://h/", c.slash, ""};
        EXPECT_EQ(updater->EncodeURL(c.url), c.encoded) << c.slash << " " << c.url;
    }
}

// The minute stands where a month would be expected, and the hour has no morning or afternoon
// mark. 22:13:20 on the 14th gives 2023 13 14 10 13 20, and an hour of 00 is written as 12.
TEST(UpdaterUrlRules, TheTimeStampIsYearMinuteDayTwelveHourMinuteSecond) {
    const char* old = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer hold after setenv. Later,
    // old serves just to tell whether TZ was set.
    std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    // The new zone takes effect for local time after this call, so it is needed here and again
    // after the restore.
    tzset();
    // 2023-11-14 22:13:20 UTC and 2023-11-14 00:05:09 UTC.
    EXPECT_EQ(hub::ContentClient::TimeStamp(1'700'000'000'000), "20231314101320");
    EXPECT_EQ(hub::ContentClient::TimeStamp(1'699'920'309'000), "20230514120509");
    // An unset TZ is removed again and not set to an empty string, which would select a different
    // zone than the system default.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Each "level" becomes "room", with a small or a capital L and also when it occurs twice; other
// names pass unchanged.
TEST(UpdaterUrlRules, SubAppIdsNameLevelsAsRooms) {
    EXPECT_EQ(hub::ContentClient::SubAppId("level4"), "room4");
    EXPECT_EQ(hub::ContentClient::SubAppId("Level2level"), "room2room");
    EXPECT_EQ(hub::ContentClient::SubAppId("mainapp"), "mainapp");
}

} // namespace
} // namespace updatetest
