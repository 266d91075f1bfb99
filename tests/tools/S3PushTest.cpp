// hubkit push against a real S3 API server on 127.0.0.1 (s3rver, from npm; the tests that need it
// skip without it): what lands in the bucket, in which order, with which headers, and what a hub
// updating from the bucket's HTTP endpoint sees while a push is cut short.
#include "hub/base/FileDigests.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"
#include "tools/Push.h"
#include "tools/S3Client.h"
#include "tools/S3Credentials.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;
using hubtest::Quote;
using hubtest::ReadFile;
using hubtest::WriteFile;

// The sample is looked up beside the built hubkit binary: www holds the published tree,
// source/served what it is published from, and key the signing key. It is shared by the tests
// below, so one that needs changed content copies the tree into its own temporary folder first.
const fs::path kSample = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample";
// s3rver's own account; it checks the key id of a signed request (not, in version 3, the signature).
const std::string kKeys = "AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER ";

// Checks the plan of a push through pure functions on a path or a kind, so it needs no server and
// runs even where s3rver is absent. A wrong kind would show up later as a wrong upload order or a
// wrong cache header.
TEST(S3PushPlanTest, EachPublishedFileHasItsPhaseCacheHeaderAndType) {
    struct Case {
        const char* path;
        tools::PushKind kind;
        const char* cacheControl;
        const char* type;
    };
    // The suffix alone does not settle the kind. Of the .txt paths, news/today.txt inside
    // mainappraw is a ListedFile, mainapp.zip.txt a Package, level1.txt directly in the version
    // folder a List, and the one under android/beta is Other. The content type does go by the
    // suffix, in either case (tile.PNG is image/png), with application/octet-stream for ui.bundle.
    const Case cases[] = {
        {"android/test/1/mainappraw/news/today.txt", tools::PushKind::ListedFile, "public, max-age=31536000, immutable",
         "text/plain; charset=utf-8"},
        {"ios/production/12/mainapp/ui.bundle", tools::PushKind::ListedFile, "public, max-age=31536000, immutable",
         "application/octet-stream"},
        {"android/test/1/level1raw/art/tile.PNG", tools::PushKind::ListedFile, "public, max-age=31536000, immutable", "image/png"},
        {"android/test/1/mainappraw/intro.mp4", tools::PushKind::ListedFile, "public, max-age=31536000, immutable", "video/mp4"},
        {"android/test/1/mainapp.zip", tools::PushKind::Package, "no-cache", "application/zip"},
        {"android/test/1/mainapp.zip.txt", tools::PushKind::Package, "no-cache", "text/plain; charset=utf-8"},
        {"android/test/1/mainapp.txt.sig", tools::PushKind::Statement, "no-cache", "application/json"},
        {"android/test/1/level1.txt", tools::PushKind::List, "no-cache", "text/plain; charset=utf-8"},
        {"remote_config.json", tools::PushKind::Configuration, "no-cache", "application/json"},
        {"ads/house/banner.png", tools::PushKind::Other, "no-cache", "image/png"},
        // Not a version folder: a platform, channel or version that the hub never reads.
        {"android/beta/1/mainapp.txt", tools::PushKind::Other, "no-cache", "text/plain; charset=utf-8"},
        {"android/test/v1/mainapp.txt", tools::PushKind::Other, "no-cache", "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools::ClassifyPublishedPath(c.path), c.kind) << c.path;
        // An age of -1 means that no --list-max-age was given, so lists, statements and
        // configuration are expected as no-cache. The checks after the loop pass 60 for the other
        // case.
        EXPECT_EQ(tools::CacheControlFor(c.kind, -1), c.cacheControl) << c.path;
        EXPECT_EQ(tools::ContentTypeFor(c.path), c.type) << c.path;
    }
    // Every file a list or statement can name goes before them, each statement before its list.
    EXPECT_LT(tools::PushPhase(tools::PushKind::ListedFile), tools::PushPhase(tools::PushKind::Statement));
    EXPECT_LT(tools::PushPhase(tools::PushKind::Package), tools::PushPhase(tools::PushKind::Statement));
    // The list has to come last because it is what names the new files. A hub that reads it must
    // already find those files and the list's signed statement in the bucket. The comparison is
    // strict, so giving both kinds the same phase fails too.
    EXPECT_LT(tools::PushPhase(tools::PushKind::Statement), tools::PushPhase(tools::PushKind::List));
    // --list-max-age reaches what changes under one URL but the packages, which must never be
    // older than the statement a hub checks them against.
    EXPECT_EQ(tools::CacheControlFor(tools::PushKind::List, 60), "public, max-age=60");
    EXPECT_EQ(tools::CacheControlFor(tools::PushKind::Statement, 60), "public, max-age=60");
    EXPECT_EQ(tools::CacheControlFor(tools::PushKind::Package, 60), "no-cache");
    // 31536000 seconds is 365 days. An age of 60 must not shorten it, as the header of a listed
    // file does not depend on the flag at all.
    EXPECT_EQ(tools::CacheControlFor(tools::PushKind::ListedFile, 60), "public, max-age=31536000, immutable");
}

TEST(S3PushPlanTest, AnS3AddressIsABucketAndAPrefixAndAnythingElseIsRefused) {
    auto parsed = tools::ParseS3Url("s3://my-bucket.cdn/hub/content");
    ASSERT_TRUE(parsed) << parsed.message();
    EXPECT_EQ(parsed->bucket, "my-bucket.cdn");
    // The parser adds the closing slash, so a key is the prefix with the relative path put
    // straight after it: "hub/content/" and "remote_config.json" give
    // "hub/content/remote_config.json". A bare bucket has an empty prefix, with or without its
    // slash, so that its keys do not begin with "/".
    EXPECT_EQ(parsed->prefix, "hub/content/");
    EXPECT_EQ(tools::ParseS3Url("s3://bucket")->prefix, "");
    EXPECT_EQ(tools::ParseS3Url("s3://bucket/")->prefix, "");
    // The addresses break different rules: another scheme, no bucket, a bucket name of two
    // letters, a capital, an underscore, an "@" (which in a URL makes what follows it the host),
    // then an empty, a ".." and a "." path segment.
    for (const char* bad : {"http://bucket/x", "s3://", "s3://ab/x", "s3://Bucket/x", "s3://bu_cket/x", "s3://b@evil.com/x",
                            "s3://bucket/a//b", "s3://bucket/a/../b", "s3://bucket/./b"})
        EXPECT_FALSE(tools::ParseS3Url(bad)) << bad;
    // Keys are escaped as the signature's canonical form expects: "/" kept, everything else
    // outside the unreserved set as %XX.
    EXPECT_EQ(tools::S3Escape("a b/ü+~.txt", true), "a%20b/%C3%BC%2B~.txt");
    // The flag decides about the slash. True keeps it, as in the path of a request, and false
    // escapes it, as Signature Version 4 wants for a value in the query.
    EXPECT_EQ(tools::S3Escape("a/b", false), "a%2Fb");
}

// Walks one lookup through its sources in order by changing env between the calls: the default
// profile, a profile named by AWS_PROFILE, the environment's own keys, and then the three ways to
// find nothing.
TEST(S3CredentialsTest, KeysComeFromTheEnvironmentElseFromTheProfileOfTheCredentialsFile) {
    hubtest::TempDir home("hubkit-s3-home");
    // The text is uneven on purpose: both comment signs, CRLF line ends, blanks around names,
    // values and "=", and a section with no keys. The key of [ci] is followed by a blank and a
    // carriage return and must still come out as exactly "CIKEY"; a stray character there would
    // spoil the signature.
    WriteFile(home / ".aws/credentials",
              "# written by hand\n[default]\naws_access_key_id = DEFAULTKEY\naws_secret_access_key = defaultsecret\n\n"
              "[ci]\r\n aws_access_key_id=CIKEY \r\naws_secret_access_key= cisecret\r\naws_session_token = citoken\r\n"
              "; a comment\n[empty]\n");
    std::map<std::string, std::string> env = {{"HOME", home.path().string()}};
    // Takes the place of getenv and, like it, returns null for a name that is not set. It holds
    // env by reference, so later changes to the map are seen through the same reader, and the
    // machine's real variables cannot leak into the test. The pointer it returns lasts until that
    // entry is changed or erased.
    auto reader = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };

    auto found = tools::FindS3Credentials(reader);
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(found->accessKeyId, "DEFAULTKEY");
    EXPECT_EQ(found->secretAccessKey, "defaultsecret");
    // The source tells a user which of several possible places the keys were taken from, so the
    // profile name and the file are both part of it.
    EXPECT_EQ(found->source, "profile default of " + (home / ".aws/credentials").string());

    env["AWS_PROFILE"] = "ci";
    found = tools::FindS3Credentials(reader);
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(found->accessKeyId, "CIKEY");
    EXPECT_EQ(found->secretAccessKey, "cisecret");
    EXPECT_EQ(found->sessionToken, "citoken");

    // The environment's keys come before any profile.
    env["AWS_ACCESS_KEY_ID"] = "ENVKEY";
    env["AWS_SECRET_ACCESS_KEY"] = "envsecret";
    env["AWS_SESSION_TOKEN"] = "envtoken";
    found = tools::FindS3Credentials(reader);
    ASSERT_TRUE(found) << found.message();
    EXPECT_EQ(found->accessKeyId, "ENVKEY");
    EXPECT_EQ(found->sessionToken, "envtoken");
    EXPECT_EQ(found->source, "the environment");

    // A profile that is not there, or lacks its keys, is an error saying so, never a secret.
    env.erase("AWS_ACCESS_KEY_ID");
    // The secret is still in the environment, but without its key id. Such a half pair is passed
    // over and the profile is looked up instead. The leftover "envsecret" is also what the last
    // check of this test searches the error message for.
    env["AWS_PROFILE"] = "missing";
    EXPECT_TRUE(Contains(tools::FindS3Credentials(reader).message(), "has no profile [missing]"));
    env["AWS_PROFILE"] = "empty";
    EXPECT_TRUE(Contains(tools::FindS3Credentials(reader).message(), "lacks aws_access_key_id"));
    // With HOME pointing at a folder that does not exist there is no credentials file at all,
    // which is reported as "no credentials" and not as a missing profile.
    env["HOME"] = (home / "nowhere").string();
    auto none = tools::FindS3Credentials(reader);
    ASSERT_FALSE(none);
    EXPECT_TRUE(Contains(none.message(), "no credentials")) << none.message();
    EXPECT_FALSE(Contains(none.message(), "envsecret")) << none.message();
}

// Line numbers in the messages count from 1, as an editor shows them: "just words" is the third
// line of its text. A value before the first section is refused because there is no profile it
// could belong to.
TEST(S3CredentialsTest, AnIniLineThatIsNoSectionOrValueIsAnErrorNamingIt) {
    EXPECT_TRUE(Contains(tools::ParseIni("[a]\nkey = value\njust words\n").message(), "line 3"));
    EXPECT_TRUE(Contains(tools::ParseIni("key = value\n").message(), "before any [section]"));
    EXPECT_TRUE(Contains(tools::ParseIni("[open\n").message(), "line 1"));
    // A line is split at its first "=", so the rest may hold more of them: "x = 1 = 2" gives x the
    // value "1 = 2". Secret keys in base64 style can end in "=", which a split at the last one
    // would cut wrongly.
    auto parsed = tools::ParseIni("[a]\nx = 1 = 2\n[b]\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ((*parsed)["a"]["x"], "1 = 2");
    // A section without values is kept. That is how a profile lacking its keys can be told from a
    // profile that does not exist.
    EXPECT_TRUE(parsed->count("b"));
}

// s3rver as a child process on a port it picks itself, with the bucket "hub", for the suite.
class S3rver {
public:
    // Starts the server and waits until it announces its port, so a true result means that
    // requests can be sent. On failure the caller skips its tests and shows the text in why.
    bool Start(const fs::path& dir, std::string* why) {
        std::string program;
        // The loop does not stop at the first hit, so the later candidate wins: with both programs
        // present, the one in /usr/local/bin is run.
        for (const char* candidate : {"/usr/bin/s3rver", "/usr/local/bin/s3rver"})
            if (access(candidate, X_OK) == 0) program = candidate;
        if (program.empty()) {
            *why = "s3rver is not installed (scripts/setup-s3-test.sh installs it from npm)";
            return false;
        }
        // Port 0 lets the system choose a free port, so that test runs side by side do not
        // collide; the real number is then read from the child's output. The bucket is made at the
        // start because a push expects it to exist.
        pid_ = hubtest::SpawnReading(program, {program, "-d", dir.string(), "-a", "127.0.0.1", "-p", "0", "--configure-bucket",
                                               "hub", "--service-endpoint", "localhost"},
                                     &out_);
        if (pid_ < 0) return false;
        char line[1024];
        // "S3rver listening on 127.0.0.1:PORT"
        while (out_ && fgets(line, sizeof line, out_)) {
            // fgets blocks until a line arrives and returns null once the child has closed its
            // output. A server that exits early therefore ends the loop instead of hanging it.
            std::string text = line;
            if (size_t at = text.find("listening on 127.0.0.1:"); at != std::string::npos) {
                port_ = std::atoi(text.c_str() + at + 23);
                return port_ > 0;
            }
        }
        *why = "s3rver did not start";
        return false;
    }
    ~S3rver() {
        // The guard matters: kill with pid 0 would signal the test's own process group, and with
        // -1 every process the user may signal. Those are the values of pid_ before a start and
        // after a failed one.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting reaps the child and makes sure that it is gone before the suite deletes the
            // folder it stores its objects in. The pipe is closed after that, since a server still
            // writing to a closed pipe would fail on it.
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = 0;
    FILE* out_ = nullptr;
    int port_ = 0;
};

// One server and one store serve the whole suite, as starting s3rver is slow compared with a push.
// Tests are kept apart by a key prefix named after the test and by a temporary folder of their
// own, so they can run in any order.
class S3PushTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = new hubtest::TempDir("hubkit-s3rver");
        server_ = new S3rver;
        // A failed start is no test failure. It leaves server_ null and the reason in why_, and
        // SetUp skips on that. The folder stays until the suite is taken down.
        if (!server_->Start(store_->path(), &why_)) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        // The server goes first, because it keeps its objects in the folder that store_ removes.
        delete server_;
        delete store_;
        server_ = nullptr;
        store_ = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and googletest then leaves out the test body. Code in the
        // tests can therefore use server_ without checking it.
        if (!server_) GTEST_SKIP() << why_;
        // Each test has a prefix of its own in the one bucket.
        prefix_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    std::string Destination() const { return "s3://hub/" + prefix_; }
    // The bucket's HTTP address of the prefix, as a CDN in front of it, or a hub, reads it.
    std::string ContentUrl() const { return Endpoint() + "/hub/" + prefix_ + "/"; }
    // Runs the real command line program, so flags, exit code and printed text are tested
    // together. The env argument replaces the usual keys instead of adding to them, which lets the
    // credentials test run without any.
    hubtest::RunResult Push(const fs::path& tree, const std::string& extra = "", const std::string& env = kKeys) {
        return hubtest::RunHubkit("push " + Quote(tree) + " " + Destination() + " --endpoint " + Endpoint() + " " + extra, env);
    }
    // Sends no signature, the way a hub or a CDN reads. The result is false when no answer came at
    // all; a 404 is an answer, so tests check the result first and then the status.
    httplib::Result Get(const std::string& relative) {
        httplib::Client client("127.0.0.1", server_->port());
        return client.Get("/hub/" + prefix_ + "/" + relative);
    }
    httplib::Result Head(const std::string& relative) {
        httplib::Client client("127.0.0.1", server_->port());
        return client.Head("/hub/" + prefix_ + "/" + relative);
    }
    // The data folder is the caller's choice and stands for one installed hub, while the cache
    // folder is the same for all runs within a test. The virtual clock and the fixed stopping
    // point let the run end by itself.
    hubtest::RunResult RunHub(const fs::path& data, const std::string& extra = "") {
        return hubtest::RunHubkit("run --clock virtual --stop-at play-button --server " + ContentUrl() + " --data " +
                                  Quote(data) + " --cache " + Quote(dir_ / "cache") + " " + extra);
    }

    static inline hubtest::TempDir* store_ = nullptr;
    static inline S3rver* server_ = nullptr;
    // Kept for the suite and not for a test, because the start is tried once and each skipped test
    // reports the same reason.
    static inline std::string why_;
    std::string prefix_;
    hubtest::TempDir dir_{"hubkit-s3-push"};
};

// The paths are relative and use forward slashes, so they can be put behind a prefix as object
// keys. Folders are left out, as a bucket has none, which makes the size of the result the number
// of objects a push should report. The order is whatever the file system gives.
std::vector<std::string> FilesOf(const fs::path& tree) {
    std::vector<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(tree))
        if (item.is_regular_file()) files.push_back(fs::relative(item.path(), tree).generic_string());
    return files;
}

TEST_F(S3PushTest, TheSampleTreeIsReadBackOverPlainHttpWithItsHeadersAndARepushUploadsNothing) {
    const fs::path www = kSample / "www";
    const auto files = FilesOf(www);
    auto pushed = Push(www);
    ASSERT_EQ(pushed.exitCode, 0) << pushed.output;
    EXPECT_TRUE(Contains(pushed.output, "hubkit: push: " + Destination() + ": " + std::to_string(files.size()) +
                                            " uploaded, 0 unchanged, "))
        << pushed.output;
    for (const auto& file : files) {
        auto got = Get(file);
        ASSERT_TRUE(got) << file;
        EXPECT_EQ(got->status, 200) << file;
        // The comparison is made inside EXPECT_TRUE so that a mismatch prints the file name and
        // not two whole binary files.
        EXPECT_TRUE(got->body == ReadFile(www / file)) << file;
    }

    struct Expected {
        const char* file;
        const char* cacheControl;
        const char* type;
    };
    for (const auto& e : {Expected{"android/test/1/mainapp.txt", "no-cache", "text/plain; charset=utf-8"},
                          Expected{"android/test/1/mainapp.txt.sig", "no-cache", "application/json"},
                          Expected{"android/test/1/mainappraw.zip", "no-cache", "application/zip"},
                          Expected{"android/test/1/mainappraw.zip.txt", "no-cache", "text/plain; charset=utf-8"},
                          Expected{"android/test/1/mainappraw/news/today.txt", "public, max-age=31536000, immutable",
                                   "text/plain; charset=utf-8"},
                          Expected{"android/test/1/mainappraw/catalogue.csv", "public, max-age=31536000, immutable",
                                   "text/csv; charset=utf-8"},
                          Expected{"remote_config.json", "no-cache", "application/json"}}) {
        auto head = Head(e.file);
        ASSERT_TRUE(head) << e.file;
        ASSERT_EQ(head->status, 200) << e.file;
        EXPECT_EQ(head->get_header_value("Cache-Control"), e.cacheControl) << e.file;
        EXPECT_EQ(head->get_header_value("Content-Type"), e.type) << e.file;
        // For an object put up in one request the store's ETag is the MD5 of its content, in hex
        // and in quotes. This is what allows a later push to recognise an unchanged file from the
        // listing alone.
        EXPECT_EQ(head->get_header_value("ETag"), "\"" + hubtest::Md5sum(www / e.file) + "\"") << e.file;
    }

    auto again = Push(www);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(Contains(again.output, ": 0 uploaded, " + std::to_string(files.size()) + " unchanged, 0.0 MB")) << again.output;

    // One changed file is the one upload of the next push.
    const fs::path copy = dir_ / "www";
    // The change is made in a copy, since the sample is also read by other tests. An extra newline
    // changes the digest but leaves the JSON valid.
    fs::copy(www, copy, fs::copy_options::recursive);
    WriteFile(copy / "remote_config.json", ReadFile(copy / "remote_config.json") + "\n");
    auto changed = Push(copy, "--verbose --list-max-age 120");
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    EXPECT_TRUE(Contains(changed.output, "hubkit: push: uploaded " + prefix_ + "/remote_config.json")) << changed.output;
    // The lists in the bucket still carry no-cache, although this push would send them with
    // max-age=120. They count as unchanged all the same: content decides what is uploaded, and the
    // flag reaches just the objects that go up.
    EXPECT_TRUE(Contains(changed.output, ": 1 uploaded, " + std::to_string(files.size() - 1) + " unchanged")) << changed.output;
    EXPECT_EQ(Head("remote_config.json")->get_header_value("Cache-Control"), "public, max-age=120");
}

TEST_F(S3PushTest, TheHubUpdatesFromTheBucketAndTheSignedStatementsVerify) {
    auto pushed = Push(kSample / "www");
    ASSERT_EQ(pushed.exitCode, 0) << pushed.output;
    auto run = RunHub(dir_ / "data", "--strict");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "trust: accepted mainapp.txt.sig: content version 1")) << run.output;
    EXPECT_FALSE(Contains(run.output, "trust: refused")) << run.output;
    EXPECT_TRUE(Contains(run.output, "(need_update:yes) (update_status:success)")) << run.output;
    // The hub's data folder holds the content of the version folder without the platform, channel
    // and version in front: android/test/1/mainappraw/news/today.txt arrives as
    // mainappraw/news/today.txt.
    EXPECT_EQ(ReadFile(dir_ / "data/mainappraw/news/today.txt"),
              ReadFile(kSample / "www/android/test/1/mainappraw/news/today.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "data/mainappraw/news/extra.txt"));
}

// The list an app's data folder holds, and whether every file it names has its digest there.
struct Installed {
    std::string list;
    // An empty list leaves this true as well, so it means something only together with a check of
    // the list itself.
    bool whole = true;
};
// Reads the installed list line by line, in the form path|md5, and computes the digest of each
// named file on disk. It relies on the files and not on what the hub printed, so a half-finished
// update cannot pass unnoticed.
Installed InstalledMainApp(const fs::path& data) {
    Installed installed;
    std::istringstream lines(ReadFile(data / "mainapp.txt"));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // getline drops the line end, so it is put back. The result then equals the text of a
        // published list that has no blank lines and ends in a newline, and the cut test can
        // compare the two directly.
        installed.list += line + "\n";
        size_t bar = line.find('|');
        // A line without "|" also ends as not whole: find gives npos, so the path is the full
        // line, and npos + 1 wraps to 0, so the expected digest is the full line too, which no MD5
        // can equal.
        auto digest = hub::Md5OfFile((data / line.substr(0, bar)).string());
        if (!digest || *digest != line.substr(bar + 1)) installed.whole = false;
    }
    return installed;
}

// A push killed after N uploads (a few points through the changed objects), then a hub update
// from the bucket as it was left: the hub runs either the old content whole or the new content
// whole. The push run again completes what the cut one began.
TEST_F(S3PushTest, APushCutAtAnyPointLeavesEveryUpdatingHubOnTheOldOrTheNewContentAndRunningItAgainCompletesIt) {
    // The new content: one changed file and one new, published signed over a copy of the tree,
    // so its statements carry the next content version.
    const fs::path source = dir_ / "source";
    fs::copy(kSample / "source/served", source, fs::copy_options::recursive);
    WriteFile(source / "mainapp/mainappraw/news/today.txt", "Today: a newer story.\n");
    WriteFile(source / "mainapp/mainappraw/news/later.txt", "Only in the new content.\n");
    const fs::path oldTree = kSample / "www";
    const fs::path newTree = dir_ / "www2";
    fs::copy(oldTree, newTree, fs::copy_options::recursive);
    auto published = hubtest::RunHubkit("publish --source " + Quote(source) + " --out " + Quote(newTree) +
                                        " --version 1 --channel test --sign-key " + Quote(kSample / "key/module-signing.key"));
    ASSERT_EQ(published.exitCode, 0) << published.output;
    const std::string oldList = ReadFile(oldTree / "android/test/1/mainapp.txt");
    const std::string newList = ReadFile(newTree / "android/test/1/mainapp.txt");
    // With equal lists, the later check for the old or the new content would hold whatever the hub
    // did.
    ASSERT_NE(oldList, newList);

    // The hub on the old content, from the bucket.
    ASSERT_EQ(Push(oldTree).exitCode, 0);
    // This folder is the starting point for all cuts: it is copied for each one and not updated
    // itself, so each hub begins on the old content.
    const fs::path oldData = dir_ / "old-data";
    auto first = RunHub(oldData, "--strict");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(InstalledMainApp(oldData).list, oldList);

    // How many objects the new content changes, and in which order they go up.
    auto all = Push(newTree, "--verbose --jobs 1");
    ASSERT_EQ(all.exitCode, 0) << all.output;
    // The object keys in upload order, taken from the verbose output. 23 is the length of "hubkit:
    // push: uploaded ", and the key runs to the next blank, before the size in brackets. One job
    // makes the printed order the order of the uploads.
    std::vector<std::string> order;
    for (const auto& line : hubtest::Lines(all.output))
        if (line.rfind("hubkit: push: uploaded ", 0) == 0) order.push_back(line.substr(23, line.find(' ', 23) - 23));
    // Six objects keep the four cut points apart: 1, 3, 4 and 5. With five they would be 1, 3, 3
    // and 4, and the repeated cut would copy its data into a folder already in use.
    ASSERT_GE(order.size(), 6u) << all.output;
    const std::string lists = prefix_ + "/android/test/1/mainapp.txt";
    EXPECT_EQ(order.back(), lists) << all.output;
    // If the statement was not uploaded at all, find returns the end, whose index is the size of
    // the list, and the check fails as it should.
    EXPECT_LT(std::find(order.begin(), order.end(), lists + ".sig") - order.begin(), static_cast<long>(order.size()) - 1);

    int realCuts = 0;
    // The first two cuts fall among the early objects. The last two fall around the most delicate
    // point: after size - 1 uploads everything new is in the bucket except the list that names it.
    for (size_t cut : {size_t{1}, size_t{3}, order.size() - 2, order.size() - 1}) {
        SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(order.size()) + " uploads");
        // The previous round ended with the new content complete, so the old lists and files are
        // put back before the next cut.
        ASSERT_EQ(Push(oldTree).exitCode, 0);
        // The push is started without a shell. env replaces itself with hubkit under the same
        // process id, so the kill below hits the push itself and not a parent that would leave it
        // running.
        std::vector<std::string> args = {"/usr/bin/env", "AWS_ACCESS_KEY_ID=S3RVER", "AWS_SECRET_ACCESS_KEY=S3RVER",
                                         HUBKIT_CLI_PATH, "push", newTree.string(), Destination(), "--endpoint", Endpoint(),
                                         "--verbose", "--jobs", "1"};
        size_t seen = 0;
        // The output handed in is everything printed so far, so the uploads are counted afresh on
        // each call. The signal is sent once, on the call where the count first reaches cut: with
        // cut 3 and counts of 2 and then 4, seen is still 2 when it is sent and 4 afterwards.
        // SIGKILL cannot be caught, so the push gets no chance to tidy up.
        auto cutRun = hubtest::RunChild(args, false, [&](const std::string& output, pid_t pid) {
            size_t uploaded = 0;
            for (size_t at = 0; (at = output.find("push: uploaded ", at)) != std::string::npos; ++at) ++uploaded;
            if (uploaded >= cut && seen < cut) kill(pid, SIGKILL);
            seen = uploaded;
        });
        // On a busy machine the push may finish the next upload, and the whole push, before the
        // kill reaches it: that is a cut after the last upload, as consistent as any other.
        if (cutRun.signalled)
            ++realCuts;
        else
            ASSERT_EQ(cutRun.exitCode, 0) << cutRun.output;

        const fs::path data = dir_ / ("data-" + std::to_string(cut));
        fs::copy(oldData, data, fs::copy_options::recursive);
        auto run = RunHub(data);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const Installed installed = InstalledMainApp(data);
        // The list alone is not enough: a hub could hold the new list beside old files. The next
        // check, on the digests, rules that mixture out.
        EXPECT_TRUE(installed.list == oldList || installed.list == newList) << installed.list << run.output;
        EXPECT_TRUE(installed.whole) << run.output;

        auto rest = Push(newTree);
        ASSERT_EQ(rest.exitCode, 0) << rest.output;
        const std::string summary = rest.output.substr(rest.output.find(": ", rest.output.find("s3://")) + 2);
        // What went up before the kill must not go up again. With 6 changed objects and a cut
        // after 3, at most 3 are left, and fewer if the push got further before it died.
        EXPECT_LE(std::atoi(summary.c_str()), static_cast<int>(order.size() - cut)) << rest.output;
        auto finished = RunHub(data, "--strict");
        ASSERT_EQ(finished.exitCode, 0) << finished.output;
        EXPECT_EQ(InstalledMainApp(data).list, newList) << finished.output;
        EXPECT_TRUE(InstalledMainApp(data).whole);
        EXPECT_EQ(ReadFile(data / "mainappraw/news/later.txt"), "Only in the new content.\n");
    }
    // If each push had finished before its kill, the loop would have passed without testing a cut
    // at all.
    EXPECT_GE(realCuts, 1) << "at least one push was cut part-way";
}

TEST_F(S3PushTest, ALargeFileGoesUpInPartsAndIsKnownUnchangedByItsRecordedDigest) {
    const fs::path tree = dir_ / "tree";
    // 12 << 20 is 12,582,912 bytes, which a part size of 5 divides into two full parts and a
    // shorter last one.
    std::string big(12 << 20, '\0');
    // Each byte depends on its offset, so parts joined in the wrong order would give different
    // content. A file of zeros would hide that.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteFile(tree / "android/test/1/mainappraw/movie.mp4", big);
    WriteFile(tree / "android/test/1/mainapp.txt", "mainappraw/movie.mp4|" + hubtest::Md5sum(tree / "android/test/1/mainappraw/movie.mp4") + "\n");
    auto pushed = Push(tree, "--multipart-threshold 5 --part-size 5 --verbose");
    ASSERT_EQ(pushed.exitCode, 0) << pushed.output;
    EXPECT_TRUE(Contains(pushed.output, "movie.mp4 (12582912 bytes in 3 parts)")) << pushed.output;
    auto head = Head("android/test/1/mainappraw/movie.mp4");
    ASSERT_TRUE(head);
    // The ETag of a multipart object is the store's own ("HASH-3" on most, the MD5 of the whole on
    // s3rver): the MD5 the push recorded is what a later push compares.
    EXPECT_EQ(head->get_header_value("x-amz-meta-md5"), hubtest::Md5sum(tree / "android/test/1/mainappraw/movie.mp4"));
    EXPECT_EQ(head->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(head->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    auto got = Get("android/test/1/mainappraw/movie.mp4");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->body == big);

    auto again = Push(tree, "--multipart-threshold 5 --part-size 5");
    EXPECT_TRUE(Contains(again.output, ": 0 uploaded, 2 unchanged")) << again.output;
    // The same bytes put up whole the next time are still the same object.
    auto whole = Push(tree);
    EXPECT_TRUE(Contains(whole.output, ": 0 uploaded, 2 unchanged")) << whole.output;
}

// A listing comes in pages of 1,000 keys: a tree past that is known whole.
TEST_F(S3PushTest, ARepushOfMoreObjectsThanOneListingPageUploadsNothing) {
    const fs::path tree = dir_ / "tree";
    // 1,100 keys fill one page and leave 100 for a second. A push that stopped after the first
    // page would take those 100 for new and upload them again.
    for (int i = 0; i < 1100; ++i) WriteFile(tree / "android/test/1/mainappraw" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
    auto pushed = Push(tree, "--jobs 16");
    ASSERT_EQ(pushed.exitCode, 0) << pushed.output;
    auto again = Push(tree);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(Contains(again.output, ": 0 uploaded, 1100 unchanged")) << again.output;
}

// Follows the keys from their source to the store's answer: a named profile that works, a profile
// that is not there, and keys the store refuses. Exit code 2 marks the last two, as the command
// line itself was correct.
TEST_F(S3PushTest, KeysFromAProfileFileSignThePushAndWithoutKeysOrWithRefusedOnesItExitsTwoNamingTheStoresError) {
    const fs::path tree = dir_ / "tree";
    WriteFile(tree / "remote_config.json", "{}");
    const fs::path home = dir_ / "home";
    WriteFile(home / ".aws/credentials", "[store]\naws_access_key_id = S3RVER\naws_secret_access_key = S3RVER\n");
    // `env -u` clears whatever keys the machine running the tests has.
    const std::string clean = "env -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY -u AWS_SESSION_TOKEN -u AWS_PROFILE "
                              "-u AWS_SHARED_CREDENTIALS_FILE HOME=" + Quote(home) + " ";
    auto profile = Push(tree, "", clean + "AWS_PROFILE=store");
    ASSERT_EQ(profile.exitCode, 0) << profile.output;
    EXPECT_TRUE(Contains(profile.output, ": 1 uploaded")) << profile.output;

    auto none = Push(tree, "", clean + "AWS_PROFILE=other");
    EXPECT_EQ(none.exitCode, 2) << none.output;
    EXPECT_TRUE(Contains(none.output, "hubkit: push: no credentials: ")) << none.output;
    EXPECT_TRUE(Contains(none.output, "has no profile [other]")) << none.output;

    // The first push has already stored remote_config.json, so a new file is added to give the
    // refused push something to upload. It also allows the check at the end that nothing arrived.
    WriteFile(tree / "ads_simulation.json", "{}");
    auto refused = Push(tree, "", clean + "AWS_ACCESS_KEY_ID=NOSUCHKEY AWS_SECRET_ACCESS_KEY=never-shown-secret "
                                          "AWS_SESSION_TOKEN=never-shown-token");
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "InvalidAccessKeyId: The AWS Access Key Id you provided does not exist")) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "(HTTP 403)")) << refused.output;
    // The store's error is the entire output, printed once, however many requests were refused.
    EXPECT_EQ(hubtest::Lines(refused.output).size(), 1u) << refused.output;
    // The secret and the session token share the text "never-shown", so one search covers both.
    EXPECT_FALSE(Contains(refused.output, "never-shown")) << refused.output;
    EXPECT_EQ(Head("ads_simulation.json")->status, 404);
}

TEST_F(S3PushTest, BadAddressesAndFlagsAreUsageErrorsAndAMissingBucketIsTheStoresError) {
    const fs::path tree = dir_ / "tree";
    WriteFile(tree / "remote_config.json", "{}");
    // Each line has one mistake that can be found without asking the store: a scheme that is not
    // s3, an endpoint of another scheme or with a path, two opposite addressing flags, a missing
    // folder, no destination, and a dry run told to push. The last entry is wrapped in std::string
    // because all elements of the braced list must have one type.
    for (const std::string& line : {"push " + Quote(tree) + " http://hub/x", "push " + Quote(tree) + " s3://hub/x --endpoint ftp://h",
                                    "push " + Quote(tree) + " s3://hub/x --endpoint http://h/path",
                                    "push " + Quote(tree) + " s3://hub/x --path-style --virtual-host",
                                    "push " + Quote(dir_ / "missing") + " s3://hub/x", "push " + Quote(tree),
                                    std::string("publish --source a --out b --version 1 --dry-run --to s3://hub/x")}) {
        auto run = hubtest::RunHubkit(line, kKeys);
        EXPECT_EQ(run.exitCode, 1) << line << "\n" << run.output;
    }
    // The address is well formed here, so only the store can tell that the bucket is missing. That
    // gives exit code 2, where the usage errors above give 1.
    auto missing = hubtest::RunHubkit("push " + Quote(tree) + " s3://no-such-bucket/x --endpoint " + Endpoint(), kKeys);
    EXPECT_EQ(missing.exitCode, 2) << missing.output;
    EXPECT_TRUE(Contains(missing.output, "NoSuchBucket")) << missing.output;
}

TEST_F(S3PushTest, VirtualHostAddressingReachesTheSameBucket) {
    const fs::path tree = dir_ / "tree";
    WriteFile(tree / "remote_config.json", "{\"a\": 1}");
    // Any name under "localhost" is the loopback address to libcurl, and s3rver takes the bucket
    // from the host name under its service name.
    auto pushed = hubtest::RunHubkit("push " + Quote(tree) + " " + Destination() + " --virtual-host --endpoint http://s3.localhost:" +
                                         std::to_string(server_->port()),
                                     kKeys);
    ASSERT_EQ(pushed.exitCode, 0) << pushed.output;
    // Reads the object with the bucket in the path, although it was written with the bucket in the
    // host name. Both have to lead to the same key.
    auto got = Get("remote_config.json");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->body, "{\"a\": 1}");
}

TEST_F(S3PushTest, PublishToPublishesIntoTheStagingTreeThenPushesIt) {
    const fs::path out = dir_ / "out";
    auto run = hubtest::RunHubkit("publish --source " + Quote(kSample / "source/served") + " --out " + Quote(out) +
                                      " --version 1 --channel test --to " + Destination() + " --endpoint " + Endpoint(),
                                  kKeys);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The summary has the same form as that of push but begins with the command that was run, so
    // scripts reading it must expect "publish" here.
    EXPECT_TRUE(Contains(run.output, "hubkit: publish: " + Destination() + ": ")) << run.output;
    auto list = Get("android/test/1/tapstar.txt");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    // The bucket is compared with the output folder, which shows that what was pushed is the tree
    // just published.
    EXPECT_EQ(list->body, ReadFile(out / "android/test/1/tapstar.txt"));
}

// Another client of the S3 API reads what was pushed, when one is installed.
TEST_F(S3PushTest, TheAwsCommandListsAndCopiesWhatWasPushed) {
    if (hubtest::RunShell("aws --version").exitCode != 0) GTEST_SKIP() << "the aws command is not installed";
    const fs::path www = kSample / "www";
    ASSERT_EQ(Push(www).exitCode, 0);
    // kKeys ends in a blank, so the next assignment can follow it directly in the shell command.
    const std::string aws = kKeys + "AWS_DEFAULT_REGION=us-east-1 aws --endpoint-url " + Endpoint() + " s3 ";
    // The closing slash matters: the address is matched as a plain text prefix, and without it the
    // objects of a test whose name begins with this one would be listed too.
    auto listed = hubtest::RunShell(aws + "ls --recursive " + Destination() + "/");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_TRUE(Contains(listed.output, prefix_ + "/android/test/1/mainapp.txt.sig")) << listed.output;
    EXPECT_EQ(hubtest::Lines(listed.output).size(), FilesOf(www).size()) << listed.output;
    auto copied = hubtest::RunShell(aws + "cp " + Destination() + "/android/test/1/mainappraw.zip " + Quote(dir_ / "copy.zip"));
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    EXPECT_EQ(hubtest::Md5sum(dir_ / "copy.zip"), hubtest::Md5sum(www / "android/test/1/mainappraw.zip"));
}

} // namespace

namespace {

// A store of our own making, for what s3rver does not do: ETags of multipart objects in the
// "HASH-PARTS" form, failures that pass, and the headers each request carries.
TEST(S3PushFakeStoreTest, APassingFailureIsTriedAgainAndAMultipartObjectIsComparedByItsRecordedDigest) {
    hubtest::TempDir dir("hubkit-s3-fake");
    // Two files for two paths through the push: the fake store lists big.bin, with the size it has
    // here, but not new.txt, so just the second should be uploaded.
    WriteFile(dir / "tree/android/test/1/mainappraw/big.bin", std::string(1000, 'b'));
    WriteFile(dir / "tree/android/test/1/mainappraw/new.txt", "new");
    const std::string bigMd5 = hubtest::Md5sum(dir / "tree/android/test/1/mainappraw/big.bin");
    // Guards puts and seen, which the PUT handler changes on the server's threads. The test body
    // reads them after Run has returned, when no request is under way.
    std::mutex mutex;
    int puts = 0;
    std::map<std::string, std::string> seen;  // the headers of the PUT that got through
    webtest::LoopbackServer server;
    server.http().Get("/hub/", [](const httplib::Request& request, httplib::Response& response) {
        EXPECT_EQ(request.get_param_value("prefix"), "p/");
        // The size matches the local file, and the ETag is no MD5, so the listing cannot settle
        // whether big.bin has changed. The push has to ask for the object's headers.
        response.set_content("<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>false</IsTruncated>"
                             "<Contents><Key>p/android/test/1/mainappraw/big.bin</Key><ETag>&quot;0123abcd-2&quot;</ETag>"
                             "<Size>1000</Size></Contents></ListBucketResult>",
                             "application/xml");
    });
    // HEAD is answered here, ahead of the routes, since httplib has no registration for it.
    // Unhandled passes the other requests on to the GET and PUT handlers.
    server.http().set_pre_routing_handler([&](const httplib::Request& request, httplib::Response& response) {
        if (request.method == "HEAD" && request.path == "/hub/p/android/test/1/mainappraw/big.bin") {
            response.set_header("x-amz-meta-md5", bigMd5);
            response.status = 200;
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.http().Put(R"(/hub/p/.*)", [&](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex);
        // The first two uploads are turned away and the third is accepted, so the push succeeds
        // only if it tries at least three times.
        if (++puts <= 2) {
            response.status = 503;
            response.set_content("<Error><Code>SlowDown</Code><Message>Reduce your request rate.</Message></Error>", "application/xml");
            return;
        }
        for (const char* name : {"Authorization", "Content-MD5", "x-amz-content-sha256", "x-amz-security-token", "Cache-Control",
                                 "Content-Type", "x-amz-meta-md5"})
            seen[name] = request.get_header_value(name);
        seen["body"] = request.body;
        response.set_header("ETag", "\"x\"");
    });
    server.Start();

    tools::PushOptions options;
    options.dir = (dir / "tree").string();
    options.to = "s3://hub/p";
    options.store.endpoint = server.Url("");
    options.store.credentials = {"AKIDEXAMPLE", "wJalrXUtnFEMI", "session-token", "test"};
    // A millisecond between the attempts keeps the retries from slowing the test down.
    options.store.backoffMs = 1;
    auto summary = tools::Pusher::Run(options, {}, {});
    ASSERT_TRUE(summary) << summary.message();
    EXPECT_EQ(summary->uploaded, 1);
    EXPECT_EQ(summary->unchanged, 1);  // big.bin: its ETag is no MD5, its x-amz-meta-md5 is
    EXPECT_EQ(puts, 3);
    EXPECT_EQ(seen["body"], "new");
    EXPECT_TRUE(seen["Authorization"].starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/")) << seen["Authorization"];
    // No region is set in the options, so this also fixes us-east-1 as the default in the
    // signature's scope.
    EXPECT_TRUE(Contains(seen["Authorization"], "/us-east-1/s3/aws4_request")) << seen["Authorization"];
    EXPECT_FALSE(Contains(seen["Authorization"], "wJalrXUtnFEMI"));
    // The signature does not cover the body in this form. Content-MD5 is what lets the store
    // notice a body damaged on the way.
    EXPECT_EQ(seen["x-amz-content-sha256"], "UNSIGNED-PAYLOAD");
    EXPECT_EQ(seen["x-amz-security-token"], "session-token");
    EXPECT_EQ(seen["Content-MD5"], "Iq9kXRhZy1ym2gxITx836g==");  // base64 of md5("new")
    EXPECT_EQ(seen["Cache-Control"], "public, max-age=31536000, immutable");
    // The same digest as in Content-MD5, but in hex, the form a later push compares with.
    EXPECT_EQ(seen["x-amz-meta-md5"], hubtest::Md5sum(dir / "tree/android/test/1/mainappraw/new.txt"));

    // A store that keeps failing is given up on after the retries, naming the object and its error.
    puts = -100;
    WriteFile(dir / "tree/android/test/1/mainappraw/new.txt", "newer");
    auto failed = tools::Pusher::Run(options, {}, {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.message(), "p/android/test/1/mainappraw/new.txt: SlowDown: Reduce your request rate. (HTTP 503) (after 5 attempts)");
    // From -100 the handler's count stays far below 2, so it refuses every attempt. Five attempts
    // bring it to -95, and big.bin adds none, as it is still unchanged.
    EXPECT_EQ(puts, -95);
}

} // namespace
