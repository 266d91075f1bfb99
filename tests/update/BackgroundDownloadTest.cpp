/*
 * Runs the background pre-cache of sub apps against a loopback server and checks what lands on
 * disk, which requests go out and which callbacks fire. A test publishes packages, hands a list of
 * names to Start and runs the loop until Idle. The fixture's three callbacks write into one
 * vector, calls, so the order of progress, completion and failure reports can be compared as plain
 * strings. The pre-cache object comes from Instance() and lives through the rounds of a table
 * test, so each round first clears the files and calls the last one left, and puts back packages
 * and hooks where it changed them. Some tests hold a response at the server's gate to act in the
 * middle of a download.
 */
#include "update/UpdaterTestSupport.h"

#include "engine/time/WallClock.h"
#include "hub/core/SQLite.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <atomic>
#include <sstream>

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace background_download_test {

using hub::AppBackgroundDownload;
using hub::AppUpdateAndDownloader;
using hub::SubAppConfig;

// Has to agree with the version 21 that Start gives to each name; with another number the requests
// would miss what Publish stored.
const std::string kFolder = "android/production/21/";

class BackgroundDownloadTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        // The order counts: the servers are set before the updater is first asked for here,
        // because the pre-cache gets its list from the updater's set-up.
        UseServers({primary.base()});
        // The updater hands its built-in list to the pre-cache at its set-up.
        AppUpdateAndDownloader::Instance();
        bg = AppBackgroundDownload::Instance();
        // Default stream formatting turns 0.4f into "progress:0.4" and 1.0f into "progress:1".
        // Expected values must be printed the same way, which is why Floats repeats this
        // formatting.
        bg->OnBGDProgress = [this](float p) {
            std::ostringstream text;
            text << "progress:" << p;
            calls.push_back(text.str());
        };
        bg->OnBGDComplete = [this](const std::string& name) { calls.push_back("complete:" + name); };
        bg->OnBGDFail = [this](const std::string& name) { calls.push_back("fail:" + name); };
    }
    // A sub app on the server with its three packages: bytes into the data folder, bundles under
    // the "ab/" prefix, loose files under the "raw/" prefix (each package carries `<sub>/`).
    void Publish(const std::string& sub) {
        // The path in the list is relative to the bundle prefix, so "level1/b.bundle" ends up as
        // ab/level1/b.bundle. The digest must be that of the content packed into the sub app's zip
        // further down.
        std::string list = sub + "/b.bundle|" + Md5(sub + " bundle") + "\n";
        // Stores a package together with its description, "<md5>|<size>", under the package name
        // plus ".txt". Both come from the same bytes, so a test that wants a mismatch has to
        // replace one of them after Publish.
        auto put = [&](const std::string& package, const std::vector<std::pair<std::string, std::string>>& files) {
            std::string zip = ZipOf(files);
            primary.Put(kFolder + package, zip);
            primary.Put(kFolder + package + ".txt", Md5(zip) + "|" + std::to_string(zip.size()));
        };
        put(sub + "bytes.zip", {{sub + "bytes/c.bytes", sub + " code"}});
        put(sub + ".zip", {{sub + "/b.bundle", sub + " bundle"}});
        put(sub + "raw.zip", {{sub + "/r.txt", sub + " raw"}});
        // "level1.txt" is requested twice in a full fetch: once as the probe and once after the
        // packages. Hooks in this suite count these requests to tell the two apart.
        primary.Put(kFolder + sub + ".txt", list);
    }
    // Both signs are needed: the index is back at -1 and no list is held any more.
    bool Idle() { return bg->BGDNowDownloadIndex == -1 && !bg->getDownloadSubappList(); }
    void Start(const std::vector<std::string>& names, int32_t flags) {
        std::vector<SubAppConfig> list;
        for (const auto& name : names) list.push_back(SubAppConfig{name, 21});
        bg->BGDDownloadSonApp(list, flags, "ab/", "raw/");
    }
    // The extra run after Idle gives a late report the chance to reach calls, so that a surplus
    // completion or failure shows up in the comparison. The ASSERT leaves this helper only; the
    // calling test goes on.
    void RunToIdle() {
        ASSERT_TRUE(RunUntil([&] { return Idle(); }));
        RunFor(0.5);
    }
    std::vector<std::string> Floats(std::initializer_list<float> values) {
        std::vector<std::string> out;
        for (float v : values) {
            std::ostringstream text;
            text << "progress:" << v;
            out.push_back(text.str());
        }
        return out;
    }
    AppBackgroundDownload* bg = nullptr;
};

TEST_F(BackgroundDownloadTest, AListIsFetchedInOrderFromItsFirstEntryNotYetPreCached) {
    for (const char* sub : {"level1", "level2", "level3"}) Publish(sub);
    // level1 is already here.
    Write(data() / "level1.txt", "x");
    // For ABFile the list file plus the folder under "ab/" make level1 count as pre-cached. The
    // content "x" is neither a valid list nor the published bundle, so the digest plays no part in
    // this decision.
    Write(data() / "ab" / "level1" / "b.bundle", "x");
    Start({"level1", "level2", "level3"}, hub::ABFile);
    // Checked before the loop runs: Start itself skips level1 and settles on level2.
    EXPECT_EQ(bg->getNowDownloadingApp(), "level2");
    RunToIdle();

    std::vector<std::string> reports;
    // rfind with position 0 is a prefix test, so this keeps completions and failures and drops the
    // progress reports, whose number depends on timing.
    for (const auto& call : calls)
        if (call.rfind("progress:", 0) != 0) reports.push_back(call);
    EXPECT_EQ(reports, (std::vector<std::string>{"complete:level2", "complete:level3"}));
    // Zero requests for both the package and the list: an entry that is already here is not even
    // probed.
    EXPECT_EQ(primary.Count(kFolder + "level1.zip"), 0);
    EXPECT_EQ(primary.Count(kFolder + "level1.txt"), 0);
    for (const char* sub : {"level2", "level3"}) {
        EXPECT_EQ(Read(data() / "ab" / sub / "b.bundle"), std::string(sub) + " bundle");
        EXPECT_TRUE(bg->BGDCheckSubAppInstalled(sub, hub::ABFile, "ab/", "raw/"));
        // The version from Start is stored per sub app, here under "install_app_level2" and
        // "install_app_level3". The default of 0 makes a missing row fail the comparison.
        EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", std::string("install_app_") + sub, 0), 21);
        // The archive must be gone once its content is unpacked.
        EXPECT_FALSE(fs::exists(data() / (std::string(sub) + ".zip")));
    }
    // The probe asks for the sub app's list; the request order shows level2 went first.
    auto requests = primary.Requests();
    EXPECT_EQ(requests.front(), "/" + kFolder + "level2.txt");
    // That line belongs to a list whose remaining entries turn out to be pre-cached. Here the last
    // entry was really fetched, so it must be absent.
    EXPECT_FALSE(Logged("All Download, nothing to download"));
    auto done = FindEvent("download_completed");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Param("pre_cache"), "yes");
    EXPECT_EQ(done->Param("sub_app_id"), "room2");
}

TEST_F(BackgroundDownloadTest, FlagSetsDecideThePackagesTheirFoldersAndTheProgress) {
    struct Case {
        int32_t flags;
        std::vector<std::string> packages;
        std::vector<std::string> boundaries;  // the progress reported at the end of each step, then 1
    };
    // The boundaries shift with the set of flags. The bundle package ends at 0.4 when it goes
    // first, but at 0.5 when a bytes package has taken the first 0.1; the raw package ends at 0.9
    // in both sets, and a lone bytes package runs up to 1.
    const std::vector<Case> cases = {
        {hub::ABFile | hub::RawFile, {"level1.zip", "level1raw.zip"}, Floats({0.4f, 0.9f, 1.0f})},
        {hub::BytesFile, {"level1bytes.zip"}, Floats({1.0f, 1.0f})},
        {hub::BytesFile | hub::ABFile | hub::RawFile, {"level1bytes.zip", "level1.zip", "level1raw.zip"},
         Floats({0.1f, 0.5f, 0.9f, 1.0f})},
    };
    Publish("level1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        // Workers of the previous round must be finished before its files are removed, or a late
        // write could land in the new round.
        WaitForWorkers();
        // Without this the second round would find level1 pre-cached, go idle at once and report
        // nothing.
        for (const char* leftover : {"level1.txt", "level1bytes", "ab", "raw"}) fs::remove_all(data() / leftover);
        primary.ClearRequests();
        calls.clear();
        Start({"level1"}, c.flags);
        RunToIdle();
        ASSERT_EQ(calls.back(), "complete:level1");
        for (const char* package : {"level1bytes.zip", "level1.zip", "level1raw.zip"}) {
            // A wanted package is requested exactly once and an unwanted one not at all. The
            // description has its own path and does not count here.
            bool wanted = std::find(c.packages.begin(), c.packages.end(), package) != c.packages.end();
            EXPECT_EQ(primary.Count(kFolder + package), wanted ? 1 : 0) << package;
            EXPECT_FALSE(fs::exists(data() / package)) << package;
        }
        // Bytes unpack straight into the data folder, while bundles and loose files go below the
        // prefixes given to Start. Each folder must exist exactly when its flag is set.
        EXPECT_EQ(fs::exists(data() / "level1bytes" / "c.bytes"), (c.flags & hub::BytesFile) != 0);
        EXPECT_EQ(fs::exists(data() / "ab" / "level1" / "b.bundle"), (c.flags & hub::ABFile) != 0);
        EXPECT_EQ(fs::exists(data() / "raw" / "level1" / "r.txt"), (c.flags & hub::RawFile) != 0);
        // Every step ends on its boundary, and progress never goes back within a step.
        std::vector<std::string> progress(calls.begin(), calls.end() - 1);
        // Other progress values may lie between the boundaries, since they depend on how the bytes
        // arrive; each boundary itself has to be among the reports.
        for (const auto& boundary : c.boundaries)
            EXPECT_NE(std::find(progress.begin(), progress.end(), boundary), progress.end()) << boundary;
        EXPECT_EQ(progress.back(), "progress:1");
    }
}

// Nothing is run between Start and the checks, so the decision must fall inside the call. The
// flags and the prefix handed over must not stick either: the type is 0 and the path is empty
// afterwards.
TEST_F(BackgroundDownloadTest, AListThatIsAllPreCachedLeavesTheObjectIdle) {
    Write(data() / "level1.txt", "x");
    Write(data() / "ab" / "level1" / "b.bundle", "x");
    Start({"level1"}, hub::ABFile);
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(Logged("nothing to download"));
    EXPECT_EQ(bg->getNowDownloadingApp(), "");
    EXPECT_EQ(bg->BGDdownloadFileType, 0);
    EXPECT_TRUE(bg->BGDfileExPathAB.empty());
}

// Whether an entry is pre-cached is decided when its turn comes, not when the list is handed over.
// level2 is not published, so trying to fetch it would end in a failure; the last report being
// level1's completion shows that it was skipped without a report of its own.
TEST_F(BackgroundDownloadTest, TheRemainingEntriesAllPreCachedEndTheListWithItsLogLine) {
    Publish("level1");
    Start({"level1", "level2"}, hub::ABFile);
    // level2 arrives by other means while level1 is fetched.
    Write(data() / "level2.txt", "x");
    Write(data() / "ab" / "level2" / "b.bundle", "x");
    RunToIdle();
    EXPECT_EQ(calls.back(), "complete:level1");
    EXPECT_TRUE(Logged("All Download, nothing to download"));
}

TEST_F(BackgroundDownloadTest, AFailureStopsTheWholeListAndKeepsEarlierEntries) {
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        std::vector<std::string> events;
    };
    // The events show how far each case got. Without a server not even the start is logged; a
    // package that cannot be fetched logs the start alone; a package that does not match its
    // description, or a list that fails after the packages, adds "download_fail".
    const std::vector<Case> cases = {
        {"missing package", [&] { primary.Remove(kFolder + "level2.zip"); }, {"download_start"}},
        {"package unlike its description", [&] { primary.Put(kFolder + "level2.zip.txt", Md5("x") + "|3"); },
         {"download_start", "download_fail"}},
        // The probe asks for the list too; only the request after the packages fails.
        {"missing file list",
         [&] {
             // Shared ownership keeps the counter alive for the hook, which runs after this lambda
             // has returned. The counter moves only for level2's list: request 1, the probe, is
             // served normally and request 2 gets the 404.
             auto requests = std::make_shared<std::atomic<int>>(0);
             primary.SetHook([requests](const std::string& path) -> std::optional<int> {
                 if (path == kFolder + "level2.txt" && ++*requests > 1) return 404;
                 return std::nullopt;
             });
         },
         {"download_start", "download_fail"}},
        {"no server", [&] { UseServers({}); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitForWorkers();
        for (const char* leftover : {"level1.txt", "level2.txt", "level2.zip", "ab"}) fs::remove_all(data() / leftover);
        // Publishing again repairs what the previous case broke, so it has to come before breakIt,
        // which would otherwise be undone.
        Publish("level1");
        Publish("level2");
        Publish("level3");
        c.breakIt();
        // Each case starts with the first entry already fetched.
        Write(data() / "level1.txt", "x");
        Write(data() / "ab" / "level1" / "b.bundle", "x");
        calls.clear();
        // Starts the event log afresh, so that EventNames returns this case's events and not those
        // of earlier rounds.
        fs::remove(data() / "analytics" / "events.jsonl");
        // The pre-cache holds the list it was handed earlier, so its own copy is emptied as well.
        if (c.name == "no server") bg->SetConfigUrl({});
        Start({"level1", "level2", "level3"}, hub::ABFile);
        RunToIdle();
        std::vector<std::string> reports;
        for (const auto& call : calls)
            if (call.rfind("progress:", 0) != 0) reports.push_back(call);
        // One failure for the whole list: level1 is skipped silently, level2 fails, and level3 is
        // neither tried nor reported.
        EXPECT_EQ(reports, std::vector<std::string>{"fail:level2"});
        EXPECT_EQ(EventNames(), c.events);
        // A failed package is deleted; after a failed list the unpacked package stays for a retry.
        if (c.name != "missing file list") {
            EXPECT_FALSE(fs::exists(data() / "level2.zip"));
        }
        // level2.txt must stay absent, since together with the unpacked folder it would make the
        // half-finished entry count as pre-cached next time.
        EXPECT_FALSE(fs::exists(data() / "level2.txt"));
        EXPECT_FALSE(fs::exists(data() / "level3.txt"));
        EXPECT_TRUE(fs::exists(data() / "level1.txt"));
        // Gives the next case a working server and no hook; "no server" and "missing file list"
        // would otherwise spill over.
        bg->SetConfigUrl({hub::ConfigUrls{primary.base(), "/", ""}});
        primary.SetHook(nullptr);
    }
}

// The failure is reported although no request was made, so the entry is turned down before the
// probe. That is also why level1 need not be published.
TEST_F(BackgroundDownloadTest, UpdateModeOffCancelsAndReportsTheEntry) {
    Config(R"({"DebugMode": false, "wrapVersion": 21, "UpdateMode": false})");
    Start({"level1"}, hub::ABFile);
    RunFor(0.2);
    EXPECT_EQ(calls, std::vector<std::string>{"fail:level1"});
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(primary.Requests().empty());
}

TEST_F(BackgroundDownloadTest, ACancelStopsTheRequestsAndKeepsTheCallbacks) {
    Publish("level1");
    primary.SetHook([this](const std::string& path) -> std::optional<int> {
        // The request for the package blocks here until OpenGate, which keeps the download open
        // while the test cancels. The && makes other paths, such as the probe, pass without
        // waiting.
        if (path == kFolder + "level1.zip" && !primary.loopback().WaitAtGate()) return 503;
        return std::nullopt;
    });
    Start({"level1"}, hub::ABFile);
    // Waits until the package request has reached the server, so that the cancel hits a running
    // download and not one still to be sent.
    ASSERT_TRUE(RunUntil([&] { return primary.Count(kFolder + "level1.zip") == 1; }));
    bg->BGDCancelDownload();
    EXPECT_TRUE(Idle());
    EXPECT_FALSE(bg->HasFileDownload());
    EXPECT_TRUE(bg->OnBGDComplete && bg->OnBGDFail && bg->OnBGDProgress);
    primary.loopback().OpenGate();
    // With the gate open the held answer can go out. Running on gives it time to cause a report,
    // and the loop below then allows progress from before the cancel but no completion or failure.
    RunFor(1);
    for (const auto& call : calls) EXPECT_EQ(call.rfind("progress:", 0), 0u) << call;
    EXPECT_FALSE(fs::exists(data() / "level1.txt"));
}

// A handler of the pre-cache's reports may cancel it or start another list; the entry that
// reported then goes no further.
TEST_F(BackgroundDownloadTest, AHandlerThatCancelsOrStartsAnotherListEndsTheReportingEntry) {
    struct Case {
        std::string name;
        bool cancelOnFinalProgress;  // else: the completion of level1 starts the list {level3}
        std::vector<std::string> reports;
    };
    // Both handlers act from inside a report. Either way level1 counts as completed and level2
    // must not follow.
    const std::vector<Case> cases = {
        // The final progress and the completion are one report: the cancel stops what follows.
        {"final progress cancels", true, {"complete:level1"}},
        {"completion starts another list", false, {"complete:level1", "complete:level3"}},
    };
    for (const char* sub : {"level1", "level2", "level3"}) Publish(sub);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitForWorkers();
        for (const char* leftover : {"level1.txt", "level2.txt", "level3.txt", "ab", "raw"})
            fs::remove_all(data() / leftover);
        primary.ClearRequests();
        calls.clear();
        // Replaces the recording handler, so calls holds completions alone in this test. c is
        // copied because the handlers stay set on the pre-cache after the table has gone out of
        // scope.
        bg->OnBGDProgress = [this, c](float p) {
            // With these two flags the packages end at 0.4 and 0.9, so p equals 1 at the end of
            // the entry and the cancel cannot fire in mid-download.
            if (c.cancelOnFinalProgress && p == 1.0f) bg->BGDCancelDownload();
        };
        bg->OnBGDComplete = [this, c](const std::string& name) {
            calls.push_back("complete:" + name);
            // Starts a list while the old one is still inside its completion report. The check for
            // level1 keeps level3's own completion from starting the list again.
            if (!c.cancelOnFinalProgress && name == "level1") Start({"level3"}, hub::ABFile | hub::RawFile);
        };
        // Two packages, so that only the end of an entry reports 1.
        Start({"level1", "level2"}, hub::ABFile | hub::RawFile);
        RunToIdle();
        RunFor(2);
        EXPECT_EQ(calls, c.reports);
        EXPECT_TRUE(fs::exists(data() / "level1.txt"));
        // Not even the probe for level2 may go out, although the entry was published and could
        // have been fetched.
        EXPECT_EQ(primary.Count(kFolder + "level2.txt"), 0) << "the rest of the first list was dropped";
        EXPECT_EQ(fs::exists(data() / "level3.txt"), !c.cancelOnFinalProgress);
        EXPECT_TRUE(Idle());
    }
}

TEST_F(BackgroundDownloadTest, AnEntryThatIsNotAnAppNameFailsTheListWithoutARequest) {
    Publish("level1");
    // The empty name, the parent folder and names with a slash would all lead to paths other than
    // a plain sub app folder. level1 follows as a good entry and must not be fetched after the
    // refusal.
    for (const std::string name : {"", "..", "../level1", "level1/x"}) {
        SCOPED_TRACE(name);
        calls.clear();
        log_.Clear();
        Start({name, "level1"}, hub::ABFile);
        RunToIdle();
        EXPECT_EQ(calls, std::vector<std::string>{"fail:" + name});
        EXPECT_TRUE(LoggedContaining("refused the app name \"" + name + "\""));
    }
    // Checked after the loop, so it covers all four names at once.
    EXPECT_TRUE(primary.Requests().empty());
    EXPECT_TRUE(EventNames().empty());
}

// An installed sub app (its list and its folder) that is not pre-cached for these flags is
// fetched again. A fetch that fails before a file of it is written leaves it installed: the
// marker goes only right before the first file of a package is written.
TEST_F(BackgroundDownloadTest, AFetchThatFailsBeforeWritingLeavesTheInstalledSubAppInPlace) {
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        std::vector<std::string> events;
    };
    // The first package of the fetch is the one that fails.
    auto serve = [&](const std::string& zip) {
        // Digest and size are taken from the very bytes served, however damaged they are. The
        // description check therefore passes and the failure has to come from reading the zip
        // itself.
        primary.Put(kFolder + "level1bytes.zip", zip);
        primary.Put(kFolder + "level1bytes.zip.txt", Md5(zip) + "|" + std::to_string(zip.size()));
    };
    hubtest::ZipBuilder huge;
    // The second entry holds one byte but declares 2^50, about 1.1e15. The good entry stands
    // before it, so its file would already be on disk if space were checked entry by entry.
    huge.File("level1bytes/c.bytes", "NEW").File("level1bytes/huge.bin", "x").Declare(1ull << 50);
    // A zip keeps its directory at the end, so cutting 30 bytes off damages that while the file
    // data in front of it stays.
    const std::string sound = ZipOf({{"level1bytes/c.bytes", "NEW"}});
    const std::vector<Case> cases = {
        {"the package answers 503",
         [&] {
             primary.SetHook([](const std::string& path) -> std::optional<int> {
                 if (path == kFolder + "level1bytes.zip") return 503;
                 return std::nullopt;
             });
         },
         {"download_start"}},
        {"the description answers 500",
         [&] {
             primary.SetHook([](const std::string& path) -> std::optional<int> {
                 if (path == kFolder + "level1bytes.zip.txt") return 500;
                 return std::nullopt;
             });
         },
         {"download_start", "download_fail"}},
        {"a package with its directory cut off", [&] { serve(sound.substr(0, sound.size() - 30)); },
         {"download_start", "download_fail"}},
        {"declared content larger than the disk", [&] { serve(huge.Bytes()); }, {"download_start", "download_fail"}},
        {"an entry in the main app's folder",
         [&] { serve(ZipOf({{"level1bytes/c.bytes", "NEW"}, {"mainapp/mainapp_font.abpack", "FOREIGN"}})); },
         {"download_start", "download_fail"}},
        {"an entry at the top of the data folder",
         [&] { serve(ZipOf({{"level1bytes/c.bytes", "NEW"}, {"data.db", "FOREIGN"}})); },
         {"download_start", "download_fail"}},
    };
    auto* updater = AppUpdateAndDownloader::Instance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitForWorkers();
        Publish("level1");
        Write(data() / "level1.txt", "installed");
        // Installed means directly in the data folder, whereas the flags below look for ab/level1
        // and level1bytes. level1 therefore does not count as pre-cached and the fetch goes ahead.
        Write(data() / "level1" / "b.bundle", "OLD");
        for (const char* leftover : {"level1bytes", "ab", "mainapp"}) fs::remove_all(data() / leftover);
        c.breakIt();
        calls.clear();
        fs::remove(data() / "analytics" / "events.jsonl");
        // BytesFile is included because its package goes first, and that is the one the cases
        // break.
        Start({"level1"}, hub::BytesFile | hub::ABFile);
        RunToIdle();
        std::vector<std::string> reports;
        for (const auto& call : calls)
            if (call.rfind("progress:", 0) != 0) reports.push_back(call);
        EXPECT_EQ(reports, std::vector<std::string>{"fail:level1"});
        EXPECT_EQ(EventNames(), c.events);
        EXPECT_TRUE(updater->IsAppIsInstalled("level1"));
        EXPECT_EQ(Read(data() / "level1.txt"), "installed");
        EXPECT_EQ(Read(data() / "level1" / "b.bundle"), "OLD");
        // In the cases with a damaged or foreign entry "NEW" comes first in the zip, so its
        // absence shows that the whole package is examined before the first write.
        EXPECT_FALSE(fs::exists(data() / "level1bytes" / "c.bytes"));
        EXPECT_FALSE(fs::exists(data() / "mainapp"));
        // Compares content rather than existence, so the check holds whether or not a data.db is
        // there already.
        EXPECT_NE(Read(data() / "data.db"), "FOREIGN");
        primary.SetHook(nullptr);
    }
}

// The clock moves by 3,605,900 ms during the fetch. That is 3605.9 seconds, and the expected
// "3605" shows the fraction is cut off, not rounded.
TEST_F(BackgroundDownloadTest, DownloadTimeIsWholeSecondsOfTheUtcClock) {
    Publish("level1");
    auto now = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
    engine::WallClock::SetSource([now] { return now->load(); });
    // The second request for the list is the one after the package (the first is the probe).
    auto lists = std::make_shared<std::atomic<int>>(0);
    primary.SetHook([now, lists](const std::string& path) -> std::optional<int> {
        // The jump happens at the second list request, after the start of the download and before
        // its completion event. Requests for other paths leave the counter alone because of the
        // &&.
        if (path == kFolder + "level1.txt" && ++*lists == 2) now->store(1'700'000'000'000 + 3'605'900);
        return std::nullopt;
    });
    Start({"level1"}, hub::ABFile);
    RunToIdle();
    auto done = FindEvent("download_completed");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Param("download_time"), "3605");
}

TEST_F(BackgroundDownloadTest, TheForwarderPairsNamesWithVersionsAndIgnoresTheSameListAgain) {
    Publish("level1");
    primary.SetHook([this](const std::string& path) -> std::optional<int> {
        if (path == kFolder + "level1.zip" && !primary.loopback().WaitAtGate()) return 503;
        return std::nullopt;
    });
    auto* updater = AppUpdateAndDownloader::Instance();
    // Three names meet two versions. Pairing stops at the shorter list, so level3, which has no
    // version, is dropped.
    updater->BGDDownloadSonApp({"level1", "level2", "level3"}, {21, 22}, hub::ABFile, "ab/", "raw/");
    ASSERT_TRUE(bg->getDownloadSubappList());
    EXPECT_EQ(*bg->getDownloadSubappList(), (std::vector<SubAppConfig>{{"level1", 21}, {"level2", 22}}));
    EXPECT_TRUE(Logged("21"));
    EXPECT_TRUE(Logged("22"));
    ASSERT_TRUE(RunUntil([&] { return primary.Count(kFolder + "level1.zip") == 1; }));

    // These are the names left after the pairing, so the call counts as a repeat. The download
    // held at the gate must go on rather than start over.
    updater->BGDDownloadSonApp({"level1", "level2"}, {21, 22}, hub::ABFile, "ab/", "raw/");
    EXPECT_EQ(bg->getNowDownloadingApp(), "level1") << "the same names: left running";
    EXPECT_TRUE(bg->HasFileDownload());
    updater->BGDCancelDownload();
    EXPECT_TRUE(Idle());
    // Lets go of the request still waiting at the gate, after the cancel, so that its answer no
    // longer matters.
    primary.loopback().OpenGate();
}

} // namespace background_download_test
} // namespace updatetest
