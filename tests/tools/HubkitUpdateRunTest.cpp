/*
 * Runs the hubkit command as a real process against a generated sample app and content tree, and
 * judges each run by its exit code, the lines it prints and the files it leaves. The fixture
 * builds the sample once for the suite and gives each test its own scratch folder, where the data
 * and cache folders go. Tests share the sample, so one that needs other settings copies the app
 * into its scratch folder and edits the copy. Content comes from a folder, a loopback server,
 * nginx or an HTTPS child process, and the later tests cover bad flags, a dead remote list and
 * overlapping folders.
 */
#include "support/LocalCa.h"
#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"
#include "tools/ServeProcess.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

using hubtest::RunResult;

RunResult Shell(const std::string& command) { return hubtest::RunShell(command); }

std::string Read(const fs::path& path) { return hubtest::ReadFile(path); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample app and its content tree, made once for the suite by the script the README's run
// command uses.
class HubkitUpdateRunTest : public ::testing::Test {
protected:
    // googletest calls this once, before the first test of the suite. The script gets the
    // command's path and the target folder, and the random suffix keeps two test processes on one
    // machine from writing to the same sample.
    static void SetUpTestSuite() {
        std::random_device random;
        sample_ = fs::temp_directory_path() / ("hubkit-sample-" + std::to_string(random()));
        auto made = Shell("bash " + std::string(HUBKIT_SOURCE_DIR) + "/scripts/sample-content.sh " + HUBKIT_CLI_PATH + " " +
                          sample_.string());
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    // The error_code overload reports a failed removal in ec instead of throwing, so leftover
    // files cannot fail the suite. The same holds in TearDown.
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(sample_, ec);
    }
    // Runs before each test, so no test starts with the data or cache of another. The data folder
    // itself is not created here, which is why the first run in a test is a first start.
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("hubkit-update-run-" + std::to_string(random()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Repeated calls within one test share the same data and cache folders, so a second call acts
    // as a later start of the same install. The arguments go to the shell as written, so one
    // string can carry several flags and their values.
    RunResult Run(const std::string& arguments) {
        return Shell(std::string(HUBKIT_CLI_PATH) + " run --app " + (sample_ / "app").string() +
                     " --clock virtual --stop-at play-button --data " + (dir_ / "data").string() + " --cache " +
                     (dir_ / "cache").string() + " " + arguments);
    }
    static fs::path www() { return sample_ / "www"; }
    // Set once in SetUpTestSuite and read by every test after it. Changing anything below it would
    // carry over into whichever tests run next.
    static inline fs::path sample_;
    fs::path dir_;
};

// The second half depends on what the first leaves in the data folder, so the two runs must stay
// in this order and in one test.
TEST_F(HubkitUpdateRunTest, TheFirstRunExtractsAndUpdatesAndTheSecondFindsNothingNew) {
    auto first = Run("--serve-content " + www().string());
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_TRUE(Contains(first.output, "####ZIP: start to unzip:bytes.zip")) << first.output;
    // The two files are the changed today.txt and extra.txt, which only the server has. Changing
    // the sample's content changes this count here and in the other tests that expect 2.
    EXPECT_TRUE(Contains(first.output, "updateFiles.Count--2")) << first.output;
    EXPECT_TRUE(Contains(first.output, "(need_update:yes) (update_status:success)")) << first.output;
    EXPECT_TRUE(Contains(first.output, "hubkit: reached play-button")) << first.output;
    // The server's version of the changed file is in place, and so is the file only it has.
    EXPECT_EQ(Read(dir_ / "data" / "mainappraw" / "news" / "today.txt"),
              Read(www() / "android" / "test" / "1" / "mainappraw" / "news" / "today.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "data" / "mainappraw" / "news" / "extra.txt"));
    // The installed list is the served one plus a final newline, so a plain comparison of the two
    // files would fail.
    EXPECT_EQ(Read(dir_ / "data" / "mainapp.txt"), Read(www() / "android" / "test" / "1" / "mainapp.txt") + "\n");
    // The built-in sub app was extracted too.
    EXPECT_TRUE(fs::exists(dir_ / "data" / "level1.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "data" / "level1" / "placeholder.txt"));

    auto second = Run("--serve-content " + www().string());
    ASSERT_EQ(second.exitCode, 0) << second.output;
    // The data folder is already filled, so nothing may be unzipped again. With the first run's
    // files in place the list comparison gives 0 files and no update.
    EXPECT_FALSE(Contains(second.output, "####ZIP:")) << second.output;
    EXPECT_TRUE(Contains(second.output, "updateFiles.Count--0")) << second.output;
    EXPECT_TRUE(Contains(second.output, "(mainapptxt:success) (need_update:no)")) << second.output;
}

// Two --server flags are a primary and a fallback, tried in that order.
TEST_F(HubkitUpdateRunTest, ServerFlagsReplaceTheBuiltInListForTheRun) {
    webtest::LoopbackServer server;
    ASSERT_TRUE(server.http().set_mount_point("/", www().string()));
    server.Start();
    // A primary that refuses connections, then the real one.
    auto run = Run("--server http://127.0.0.1:9 --server " + server.Url("/"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "CheckURL:http://127.0.0.1:9/android/test/1/mainapp.zip.txt")) << run.output;
    EXPECT_TRUE(Contains(run.output, "Download From:" + server.Url("/"))) << run.output;
    // Port 8080 belongs to the sample app's own server list, so its absence shows that the flags
    // replace that list rather than extend it.
    EXPECT_FALSE(Contains(run.output, "127.0.0.1:8080")) << run.output;
    EXPECT_TRUE(Contains(run.output, "updateFiles.Count--2")) << run.output;
}

// The content tree is plain static files: a stock web server serves it as well as our own.
TEST_F(HubkitUpdateRunTest, UpdatesFromTheTreeServedByNginx) {
    // The run's exit code is saved in "code" before nginx_stop, which would otherwise overwrite
    // $?. The server is thus stopped after a failed run too, and the test still sees the run's own
    // result. Exit code 77 is kept for an nginx that could not start.
    std::string script = "source " + std::string(HUBKIT_SOURCE_DIR) + "/bench/lib/nginx.sh; nginx_start " +
                         www().string() + " || exit 77; " + HUBKIT_CLI_PATH + " run --app " + (sample_ / "app").string() +
                         " --clock virtual --stop-at play-button --data " + (dir_ / "data").string() + " --cache " +
                         (dir_ / "cache").string() + " --server \"$NGINX_URL/\"; code=$?; nginx_stop; exit $code";
    // Single quotes keep the outer shell from expanding $NGINX_URL, $? and $code, which have
    // values only inside the inner bash. The script must therefore contain no single quote itself.
    auto run = Shell("bash -c '" + script + "'");
    if (run.exitCode == 77) GTEST_SKIP() << "nginx is not available here: " << run.output;
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "updateFiles.Count--2")) << run.output;
    EXPECT_TRUE(Contains(run.output, "(need_update:yes) (update_status:success)")) << run.output;
    EXPECT_EQ(Read(dir_ / "data" / "mainappraw" / "news" / "today.txt"),
              Read(www() / "android" / "test" / "1" / "mainappraw" / "news" / "today.txt"));
}

// The operator's caBundle is what lets the hub trust a content server signed by its own
// authority; without it, or by a name the certificate is not for, the same server is refused,
// with the reason.
TEST_F(HubkitUpdateRunTest, AnUpdateOverHttpsFromHubkitServeWorksWithTheCaBundleAndFailsWithoutItOrByAnotherName) {
    hubtest::LocalCa ca(dir_ / "ca");
    // The certificate names only 127.0.0.1. The last case below relies on this when it reaches the
    // same server as localhost.
    const hubtest::TlsFiles tls = ca.Issue("server", {"127.0.0.1"});
    hubtest::ServeProcess server;
    ASSERT_TRUE(server.Start(www(), {"--tls-cert", tls.cert.string(), "--tls-key", tls.key.string()})) << server.first();
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";

    // A copy of the sample app whose settings name the bundle by a path relative to the app.
    const fs::path app = dir_ / "app";
    fs::copy(sample_ / "app", app, fs::copy_options::recursive);
    fs::create_directories(app / "certs");
    fs::copy_file(ca.certFile(), app / "certs" / "ca.pem");
    auto json = nlohmann::json::parse(Read(app / "app.json"));
    json["settings"]["caBundle"] = "certs/ca.pem";
    hubtest::WriteFile(app / "app.json", json.dump(2));
    // Each case gets its own folders, for example "trusted" and "trusted-cache". With shared ones,
    // files fetched by the trusted run would be found by the checks that the refused runs fetched
    // nothing.
    auto command = [&](const fs::path& appFolder, const std::string& data, const std::string& base) {
        return std::string(HUBKIT_CLI_PATH) + " run --app " + appFolder.string() +
               " --clock virtual --stop-at play-button --data " + (dir_ / data).string() + " --cache " +
               (dir_ / (data + "-cache")).string() + " --server " + base;
    };

    auto trusted = Shell(command(app, "trusted", url));
    ASSERT_EQ(trusted.exitCode, 0) << trusted.output;
    EXPECT_TRUE(Contains(trusted.output, "Download From:" + url)) << trusted.output;
    EXPECT_TRUE(Contains(trusted.output, "updateFiles.Count--2")) << trusted.output;
    EXPECT_TRUE(Contains(trusted.output, "(need_update:yes) (update_status:success)")) << trusted.output;
    EXPECT_EQ(Read(dir_ / "trusted" / "mainappraw" / "news" / "today.txt"),
              Read(www() / "android" / "test" / "1" / "mainappraw" / "news" / "today.txt"));

    // Uses the unedited sample app, which lacks the caBundle setting, so the missing bundle is the
    // only difference from the trusted run.
    auto untrusted = Shell(command(sample_ / "app", "untrusted", url));
    EXPECT_FALSE(Contains(untrusted.output, "updateFiles.Count--2")) << untrusted.output;
    EXPECT_TRUE(Contains(untrusted.output, "The server's certificate is not trusted: SSL certificate problem")) << untrusted.output;
    // Only the server has extra.txt, so its absence shows that no content came through the refused
    // connection. today.txt would prove nothing, as the built-in content has a version of it.
    EXPECT_FALSE(fs::exists(dir_ / "untrusted" / "mainappraw" / "news" / "extra.txt"));

    // This app does have the bundle, so the authority is accepted and only the host name can cause
    // the refusal.
    auto misnamed = Shell(command(app, "misnamed", "https://localhost:" + std::to_string(server.port()) + "/"));
    EXPECT_FALSE(Contains(misnamed.output, "updateFiles.Count--2")) << misnamed.output;
    EXPECT_TRUE(Contains(misnamed.output, "The server's certificate is not trusted")) << misnamed.output;
    EXPECT_TRUE(Contains(misnamed.output, "'localhost'")) << misnamed.output;
    EXPECT_FALSE(fs::exists(dir_ / "misnamed" / "mainappraw" / "news" / "extra.txt"));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(HubkitUpdateRunTest, BadServerFlagsAreRefused) {
    struct Case {
        std::string arguments, message;
    };
    // The cases are three servers where two are the limit, two flags that exclude each other, a
    // scheme other than HTTP or HTTPS, and a folder that does not exist.
    for (const Case& c : {Case{"--server http://a/ --server http://b/ --server http://c/", "once or twice"},
                          Case{"--server http://a/ --serve-content " + www().string(), "--server excludes --serve-content"},
                          Case{"--server ftp://a/", "http:// or https://"},
                          Case{"--serve-content /no/such/folder", "--serve-content: Directory does not exist"}}) {
        auto run = Run(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.arguments;
        EXPECT_TRUE(Contains(run.output, c.message)) << run.output;
    }
}

} // namespace

namespace {

// A remote configuration that an earlier start kept, naming a content server that is dead.
void KeepDeadServerList(const fs::path& data) {
    // Must be called before the run that is to find the list. The value of main_app_urls is itself
    // JSON held in a string, hence the escaped quotes, and both "urls" and "test_urls" name the
    // dead server, so it is met whichever of the two is read.
    fs::create_directories(data / "remoteconfig");
    std::ofstream(data / "remoteconfig" / "activated.json")
        << R"({"values": {"main_app_urls": "{\"urls\": [{\"url\": \"http://127.0.0.1:1/\", \"slash\": \"/\", \"suffix\": \"\"}], \"test_urls\": [{\"url\": \"http://127.0.0.1:1/\", \"slash\": \"/\", \"suffix\": \"\"}]}"}})";
}

} // namespace

// A remote server list that names a dead server must not stop every update: the servers a run
// names win over it, and the app's own servers are tried once its servers fail.
TEST_F(HubkitUpdateRunTest, ADeadRemoteServerListNeitherBeatsTheRunsServersNorStopsTheUpdate) {
    KeepDeadServerList(dir_ / "data");
    auto served = Run("--serve-content " + www().string());
    ASSERT_EQ(served.exitCode, 0) << served.output;
    // The dead server must not even be probed when the run names its own content, so this looks
    // for its CheckURL line and not just for a successful update.
    EXPECT_FALSE(Contains(served.output, "CheckURL:http://127.0.0.1:1/")) << served.output;
    EXPECT_TRUE(Contains(served.output, "updateFiles.Count--2")) << served.output;

    // Without servers named, the app's built-in list is the fallback: a copy of the sample whose
    // list names a live server.
    fs::remove_all(dir_ / "data");
    // Removing the data folder also removed the kept configuration, so it is written again.
    // Without the removal the files of the first run would already be up to date and the count
    // below would be 0.
    KeepDeadServerList(dir_ / "data");
    webtest::LoopbackServer server;
    ASSERT_TRUE(server.http().set_mount_point("/", www().string()));
    server.Start();
    fs::copy(sample_ / "app", dir_ / "app", fs::copy_options::recursive);
    std::string settings = Read(dir_ / "app" / "app.json");
    // Both built-in addresses become the live server's. The sample's app.json must spell them
    // exactly like this: if one is not found, replace gets npos as its position and throws
    // std::out_of_range.
    for (const std::string old : {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/"})
        settings.replace(settings.find(old), old.size(), server.Url("/"));
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the command below reads it.
    std::ofstream(dir_ / "app" / "app.json") << settings;
    auto builtIn = Shell(std::string(HUBKIT_CLI_PATH) + " run --app " + (dir_ / "app").string() +
                         " --clock virtual --stop-at play-button --data " + (dir_ / "data").string() + " --cache " +
                         (dir_ / "cache").string());
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.output;
    EXPECT_TRUE(Contains(builtIn.output, "CheckURL:http://127.0.0.1:1/android/test/1/mainapp.zip.txt")) << builtIn.output;
    EXPECT_TRUE(Contains(builtIn.output, "no server of the remote list \"main_app_urls\" answered")) << builtIn.output;
    EXPECT_TRUE(Contains(builtIn.output, "Download From:" + server.Url("/"))) << builtIn.output;
    EXPECT_TRUE(Contains(builtIn.output, "updateFiles.Count--2")) << builtIn.output;
}

// The data and cache folders take what content servers send; the app folder holds the
// operator's settings. With one inside the other a list line "app.json|md5" would replace them.
TEST_F(HubkitUpdateRunTest, ADataOrCacheFolderThatSharesItsTreeWithTheAppFolderIsRefused) {
    const fs::path app = dir_ / "app";
    fs::copy(sample_ / "app", app, fs::copy_options::recursive);
    fs::create_directories(dir_ / "outer");
    // Gives the app folder a second path that shares no prefix with the first, so comparing the
    // paths as text would miss the overlap.
    fs::create_directory_symlink(app, dir_ / "link-to-app");
    const std::string settings = Read(app / "app.json");
    struct Case {
        std::string flag;
        fs::path folder;
        fs::path appFolder;
    };
    // The folders are the app folder itself, one below it, a link to it, a path not yet there
    // below that link, a parent of the app folder, and a cache inside it. The parent case needs an
    // app of its own at outer/app.
    for (const Case& c : {Case{"--data", app, app}, Case{"--data", app / "data", app}, Case{"--data", dir_ / "link-to-app", app},
                          Case{"--data", dir_ / "link-to-app" / "new" / "data", app}, Case{"--data", dir_ / "outer", dir_ / "outer" / "app"},
                          Case{"--cache", app / "cache", app}}) {
        SCOPED_TRACE(c.flag + " " + c.folder.string());
        // Only the parent case names another app folder, so only that one is copied here.
        if (c.appFolder != app && !fs::exists(c.appFolder)) fs::copy(sample_ / "app", c.appFolder, fs::copy_options::recursive);
        // The other folder lies outside the app folder, so the refusal can come only from the flag
        // under test.
        const std::string other = c.flag == "--data" ? " --cache " + (dir_ / "cache").string() : " --data " + (dir_ / "data").string();
        auto run = Shell(std::string(HUBKIT_CLI_PATH) + " run --app " + c.appFolder.string() + " --clock virtual --stop-at play-button " +
                         c.flag + " " + c.folder.string() + other + " --serve-content " + www().string());
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_TRUE(Contains(run.output, c.flag + " \"" + c.folder.string() + "\" shares its tree with the app folder")) << run.output;
        EXPECT_EQ(hubtest::Lines(run.output).size(), 1u) << run.output;
        EXPECT_EQ(Read(app / "app.json"), settings);
        // The refusal has to come before any folder is made. "new" would appear here if the path
        // through the link had been created first.
        EXPECT_FALSE(fs::exists(app / "data"));
        EXPECT_FALSE(fs::exists(app / "new"));
        EXPECT_FALSE(fs::exists(app / "cache"));
    }
}
