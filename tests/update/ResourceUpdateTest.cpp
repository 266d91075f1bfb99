#include "update/UpdaterTestSupport.h"

#include "hub/core/SQLite.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace resource_update_test {

using hub::AppUpdateAndDownloader;
using Files = std::vector<std::pair<std::string, std::string>>;

// The folder the updater asks for in a release build of version 21 on Android. It ends in a slash
// because file names are appended to it directly.
const std::string kFolder = "android/production/21/";

class ResourceUpdateTest : public UpdaterTest {
protected:
    // With a single server in the list, a run has nowhere else to send its requests, so the counts
    // taken from primary cover the whole run.
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
    }
    // The server's version of an app, and (optionally) the same files installed locally.
    void Serve(const std::string& app, const Files& files) { primary.PublishApp(kFolder, app, files, true); }
    // Makes the files look installed: writes them and a local list with one "path|md5" line for
    // each. The digest is taken from the body passed in, so installing "A1" where the server lists
    // "A2" gives a changed file, and a file left out here counts as missing.
    void Install(const std::string& app, const Files& files) {
        std::string list;
        for (const auto& [path, body] : files) {
            Write(data() / path, body);
            list += path + "|" + Md5(body) + "\n";
        }
        Write(data() / (app + ".txt"), list);
    }
    // Runs one update to its end. The recorder is attached before the start so that no early
    // callback is lost, and the extra half second lets a late or repeated callback show up in the
    // calls. A failed ASSERT here leaves just this helper, so the checks in the calling test still
    // run.
    void Update(const std::string& app = "mainapp") {
        Record();
        AppUpdateAndDownloader::Instance()->UpdateGame(app, -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        RunFor(0.5);
    }
    std::string Stored(const std::string& key) {
        return hub::SQLite::Instance().GetValue("mainapp", key, "<none>").value_or("<null>");
    }
    // Counts fetches of single files. The probe for mainapp.zip.txt carries no "ran=", which
    // already leaves it out, and the two lists are excluded by name. A run that probes, loads
    // mainapp.txt and fetches a.bundle and b.bundle therefore gives 2.
    int FileRequests() {
        int count = 0;
        for (const auto& target : primary.Requests())
            if (target.find("ran=") != std::string::npos && target.find("mainapp.txt") == std::string::npos &&
                target.find("level4.txt") == std::string::npos)
                ++count;
        return count;
    }
};

// The order matters: the rewritten local list must keep it, and the fetch order follows from it.
// Bodies ending in 2 are the server's version, and the tests install the same letter with a 1 for
// an outdated file.
const Files kServer = {{"mainapp/a.bundle", "A2"}, {"mainapp/b.bundle", "B2"}, {"bytes/code.bytes", "C2"}};

// Nothing is published, so the run can complete only without the server. The check before RunFor
// pins that UpdateGame does not call back from inside itself: a caller gets the completion in a
// later frame.
TEST_F(ResourceUpdateTest, UpdateModeOffCompletesAfterOneFrameWithoutTraffic) {
    Config(R"({"DebugMode": false, "wrapVersion": 21, "UpdateMode": false})");
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    EXPECT_TRUE(calls.empty());
    RunFor(0.1);
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_TRUE(primary.Requests().empty());
}

// Covers the three states a listed file can have: a.bundle differs (A1 against A2), b.bundle is
// absent and code.bytes is equal. Two of the three are therefore fetched.
TEST_F(ResourceUpdateTest, ChangedAndMissingFilesArriveThenMoveIntoPlaceWithTheNewList) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"bytes/code.bytes", "C2"}});
    Update();

    ASSERT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail:mainapp"), 0);
    // Full progress is the last thing reported before the completion, so a progress bar reaches
    // its end first.
    EXPECT_EQ(calls[calls.size() - 2], "progress:1");
    for (const auto& [path, body] : kServer) {
        EXPECT_EQ(Read(data() / path), body) << path;
        EXPECT_FALSE(fs::exists(data() / (path + "_"))) << path;
    }
    // The new local list follows the server's order. Each entry ends in a newline and one more
    // follows the last, hence the empty line at the end.
    EXPECT_EQ(Read(data() / "mainapp.txt"), "mainapp/a.bundle|" + Md5("A2") + "\nmainapp/b.bundle|" + Md5("B2") +
                                                "\nbytes/code.bytes|" + Md5("C2") + "\n\n");
    EXPECT_EQ(FileRequests(), 2) << "the unchanged file is not fetched";
    // The last listed file of the run is fetched first, and each by its digest.
    auto requests = primary.Requests();
    auto first = std::find_if(requests.begin(), requests.end(), [](const std::string& t) { return t.find(".bundle") != std::string::npos; });
    ASSERT_NE(first, requests.end());
    // code.bytes is listed last but is unchanged, so b.bundle is the last one that needs fetching.
    // Its digest in the query gives a new version of the file a different URL.
    EXPECT_EQ(*first, "/" + kFolder + "mainapp/b.bundle?ran=" + Md5("B2"));
    EXPECT_EQ(Stored("mainapptxt"), "success");
    auto start = FindEvent("update_start");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->Param("sub_app_id"), "mainapp");
    EXPECT_TRUE(FindEvent("update_completed"));
    EXPECT_TRUE(Logged("updateFiles.Count--2"));
    EXPECT_TRUE(Logged("OnComplete mainapp"));
}

// An entry that exists only in the local list is no reason to update. The run ends with "noupdate"
// alone, without a completion, yet the list download itself is stored as a success.
TEST_F(ResourceUpdateTest, NothingNewReportsNoUpdateAndLeavesTheLocalListAsItIs) {
    Serve("mainapp", kServer);
    Install("mainapp", kServer);
    // Extra fields in the local list would be lost by a rewrite.
    std::string local = Read(data() / "mainapp.txt") + "mainapp/gone.bundle|0123|extra\n";
    Write(data() / "mainapp.txt", local);
    Update();
    EXPECT_EQ(calls, std::vector<std::string>{"noupdate"});
    EXPECT_EQ(Read(data() / "mainapp.txt"), local);
    EXPECT_EQ(FileRequests(), 0);
    EXPECT_EQ(Stored("mainapptxt"), "success");
    EXPECT_FALSE(FindEvent("update_start"));
}

// The local list decides what counts as installed, not the bytes on disk. b.bundle is present with
// the right content but has no entry, so it is fetched once more.
TEST_F(ResourceUpdateTest, AFileMissingFromTheLocalListIsFetchedEvenWhenItsBytesMatch) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A2"}, {"bytes/code.bytes", "C2"}});
    Write(data() / "mainapp" / "b.bundle", "B2");
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(FileRequests(), 1);
    EXPECT_EQ(primary.Count(kFolder + "mainapp/b.bundle"), 1);
}

TEST_F(ResourceUpdateTest, AFailedListDownloadReportsFailThenComplete) {
    Serve("mainapp", kServer);
    // Serve also publishes the file that server selection probes for, so the server is still
    // chosen and the failure comes from the list itself.
    primary.Remove(kFolder + "mainapp.txt");
    Install("mainapp", {{"mainapp/a.bundle", "A1"}});
    std::string local = Read(data() / "mainapp.txt");
    Update();
    EXPECT_EQ(calls, (std::vector<std::string>{"fail:mainapp", "complete:mainapp"}));
    EXPECT_EQ(Stored("mainapptxt"), "failed");
    EXPECT_TRUE(LoggedContaining("AppUpdateAndDownload>> 更新失败:" + primary.base() + kFolder + "mainapp.txt?ran="));
    EXPECT_EQ(Read(data() / "mainapp.txt"), local);
}

// An update is applied as a whole or not at all: b.bundle can be fetched, but it must stay "B1"
// because a.bundle is missing on the server. code.bytes is not installed, which makes three files
// to fetch, and one arrival is reported as 1/3, printed as 0.333333.
TEST_F(ResourceUpdateTest, AFailedFileMovesNothingAndKeepsTheOldList) {
    Serve("mainapp", kServer);
    primary.Remove(kFolder + "mainapp/a.bundle");
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B1"}});
    std::string local = Read(data() / "mainapp.txt");
    Update();
    // The file that arrived reported its progress; nothing reports completion before the failure.
    calls.erase(std::remove(calls.begin(), calls.end(), "progress:0.333333"), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"fail:mainapp", "complete:mainapp"}));
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A1");
    EXPECT_EQ(Read(data() / "mainapp" / "b.bundle"), "B1");
    EXPECT_EQ(Read(data() / "mainapp.txt"), local);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"update_start", "update_fail"}));
}

// A failed run reports OnFail and then OnComplete, also when the OnFail handler cancelled: the
// cancel stops the run's work, not its report. A caller that must not see the completion clears
// the slot in that handler, as the launch page does.
TEST_F(ResourceUpdateTest, AHandlerThatCancelsInOnFailStillGetsTheCompletionUnlessItClearsIt) {
    // breakIt damages what Serve has just published, and events holds the analytics events the
    // damaged run must send.
    struct Case {
        std::string name;
        std::function<void()> breakIt;
        std::vector<std::string> events;
    };
    // The first two cases fail while the list is loaded or read, before the run has announced a
    // start, so they send no events. The last two fail during the file downloads and send a start
    // and a failure.
    const std::vector<Case> cases = {
        {"file list missing", [&] { primary.Remove(kFolder + "mainapp.txt"); }, {}},
        {"file list refused", [&] { primary.Put(kFolder + "mainapp.txt", "../escape|" + Md5("x") + "\n"); }, {}},
        {"file missing", [&] { primary.Remove(kFolder + "mainapp/a.bundle"); }, {"update_start", "update_fail"}},
        {"file unlike its digest", [&] { primary.Put(kFolder + "mainapp/a.bundle", "A-corrupt"); },
         {"update_start", "update_fail"}},
    };
    for (const auto& c : cases) {
        for (bool clears : {false, true}) {
            SCOPED_TRACE(c.name + (clears ? ", OnComplete cleared" : ""));
            // Serve comes before breakIt because it puts back the good list and files that the
            // round before had removed or replaced.
            Serve("mainapp", kServer);
            Install("mainapp", {{"mainapp/a.bundle", "A1"}});
            c.breakIt();
            // Events are appended to a file that outlives a run, so it is removed to make
            // EventNames show this round alone.
            fs::remove(data() / "analytics" / "events.jsonl");
            calls.clear();
            // A round that cleared OnComplete leaves it empty on the singleton. Record fills the
            // slots again, and OnFail is replaced after that so that the handler below stays in
            // force.
            Record();
            auto* updater = AppUpdateAndDownloader::Instance();
            updater->OnFail = [this, updater, clears](const std::string& name) {
                // This handler takes the recorder's place, so it has to add the entry in the
                // recorder's format itself.
                calls.push_back("fail:" + name);
                if (clears) updater->OnComplete = nullptr;
                updater->CancelDownload();
            };
            updater->UpdateGame("mainapp", -1);
            ASSERT_TRUE(RunUntil([&] { return Finished(); }));
            // Frames go on for a second after the end, so that a completion sent late, or sent
            // although the slot was cleared, would be noticed.
            RunFor(1);
            std::vector<std::string> expected{"fail:mainapp"};
            if (!clears) expected.push_back("complete:mainapp");
            EXPECT_EQ(Reports(), expected);
            EXPECT_EQ(EventNames(), c.events);
            EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A1");
        }
    }
}

TEST_F(ResourceUpdateTest, ACancelWhileFilesArriveReportsNothingMoreAndKeepsTheOldFiles) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B1"}});
    const std::string local = Read(data() / "mainapp.txt");
    // Holds the answer for a.bundle until the gate opens, which guarantees that the cancel falls
    // while a download is under way. Returning nullopt lets the server answer as usual, and 503 is
    // the answer if the wait at the gate does not succeed.
    primary.SetHook([this](const std::string& path) -> std::optional<int> {
        if (path == kFolder + "mainapp/a.bundle" && !primary.loopback().WaitAtGate()) return 503;
        return std::nullopt;
    });
    Record();
    auto* updater = AppUpdateAndDownloader::Instance();
    updater->UpdateGame("mainapp", -1);
    // The cancel waits until the server has seen the held request. Cancelling earlier could stop
    // the run before the download had begun and would test something else.
    ASSERT_TRUE(RunUntil([&] { return primary.Count(kFolder + "mainapp/a.bundle") == 1; }));
    updater->CancelDownload();
    // Other files may have reported progress by now, so the calls are compared with this copy and
    // not with an empty list.
    const auto reported = calls;
    // The held answer now arrives after the cancel. It must not report, fail, or move anything
    // into place.
    primary.loopback().OpenGate();
    RunFor(3);
    EXPECT_EQ(calls, reported);
    EXPECT_TRUE(Reports().empty());
    // A cancel is neither a failure nor a completion, so the start stays without a closing event.
    EXPECT_EQ(EventNames(), std::vector<std::string>{"update_start"});
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A1");
    EXPECT_EQ(Read(data() / "mainapp" / "b.bundle"), "B1");
    EXPECT_EQ(Read(data() / "mainapp.txt"), local);
    // The hook captures this fixture, so it is taken out before the test ends.
    primary.SetHook(nullptr);
}

TEST_F(ResourceUpdateTest, AFetchedFileThatDoesNotMatchItsDigestIsDeletedAndFailsTheRun) {
    Serve("mainapp", kServer);
    // The server's file differs from what its list says (a stale cache, a broken upload).
    primary.Put(kFolder + "mainapp/b.bundle", "B-corrupt");
    Install("mainapp", {{"mainapp/a.bundle", "A1"}});
    std::string local = Read(data() / "mainapp.txt");
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "fail:mainapp"), calls.end());
    // Neither the rejected copy nor the final name may exist: b.bundle was not installed before,
    // and its bytes failed the check.
    EXPECT_FALSE(fs::exists(data() / "mainapp" / "b.bundle_"));
    EXPECT_FALSE(fs::exists(data() / "mainapp" / "b.bundle"));
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A1");
    EXPECT_EQ(Read(data() / "mainapp.txt"), local);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"update_start", "update_fail"}));
    EXPECT_TRUE(LoggedContaining("does not match its listed md5"));
}

// A line that leaves the data folder, or is not a path and a digest, costs its own file: the
// rest of the list is brought up to date, and nothing is written outside the data folder.
TEST_F(ResourceUpdateTest, ABadLineCostsOnlyItsOwnFile) {
    for (const std::string& bad : {std::string("../escape.txt"), std::string("/etc/passwd"),
                                  std::string("mainapp/../../escape.txt"), std::string("..\\escape.txt"),
                                  std::string("mainapp\\a.bundle"), std::string("mainapp/dir/"),
                                  "mainapp/" + std::string(256, 'n') + ".bundle",
                                  "mainapp/" + std::string(230, 'n'), "mainapp/" + [] {
                                      std::string deep;
                                      for (int i = 0; i < 60; ++i) deep += std::string(20, 'd') + "/";
                                      return deep + "f";
                                  }()}) {
        SCOPED_TRACE(bad.substr(0, 80));
        fs::remove_all(data() / "mainapp");
        fs::remove(data() / "mainapp.txt");
        calls.clear();
        primary.ClearRequests();
        primary.Put(kFolder + "mainapp.zip.txt", "x|1");  // what server selection probes for
        primary.Put(kFolder + "mainapp/a.bundle", "A2");
        primary.Put(kFolder + "mainapp.txt", bad + "|" + Md5("x") + "\nmainapp/a.bundle|" + Md5("A2") + "\n");
        Update();
        EXPECT_EQ(calls.back(), "complete:mainapp");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail:mainapp"), 0);
        EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A2");
        EXPECT_EQ(FileRequests(), 1);
        EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
        EXPECT_TRUE(LoggedContaining("mainapp.txt?ran="));
        EXPECT_TRUE(LoggedContaining(": skipped line 1: "));
        EXPECT_EQ(Stored("mainapptxt"), "success");
    }
}

// Lines that are unusual but name a file plainly are taken as that file.
TEST_F(ResourceUpdateTest, UnusualButHarmlessLinesUpdateTheirFilesAndConverge) {
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B2"}});
    primary.Put(kFolder + "mainapp.zip.txt", "x|1");
    primary.Put(kFolder + "mainapp/a.bundle", "A2");
    primary.Put(kFolder + "bytes/code.bytes", "C2");
    // Holds a leading "./", a doubled slash, a "/./" step, spaces around a path, a Windows line
    // end and lines of nothing but blanks. "mainapp//b.bundle" must come down to mainapp/b.bundle,
    // or it would not match the local entry and would be fetched again.
    primary.Put(kFolder + "mainapp.txt", "./mainapp/a.bundle|" + Md5("A2") + "\n  \t \nmainapp//b.bundle|" + Md5("B2") +
                                             "\r\n \n bytes/./code.bytes |" + Md5("C2") + "\n");
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail:mainapp"), 0);
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A2");
    EXPECT_EQ(Read(data() / "bytes" / "code.bytes"), "C2");
    EXPECT_EQ(FileRequests(), 2) << "b.bundle is known and unchanged";
    EXPECT_EQ(primary.Count(kFolder + "mainapp/a.bundle"), 1);

    calls.clear();
    Update();
    // The second run compares the same odd lines with the list the first run wrote. If the paths
    // were not reduced to one spelling, the update would repeat at each start.
    EXPECT_EQ(calls, std::vector<std::string>{"noupdate"});
}

// A list that names one path with two digests can never be satisfied: taking either line would
// fail its check, or undo the other, at every start.
TEST_F(ResourceUpdateTest, AListNamingAPathTwiceWithTwoDigestsIsRefusedAsAWhole) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}});
    const std::string local = Read(data() / "mainapp.txt");
    primary.Put(kFolder + "mainapp.txt", "mainapp/a.bundle|" + Md5("A-wrong") + "\nmainapp/b.bundle|" + Md5("B2") +
                                             "\n./mainapp/a.bundle|" + Md5("A2") + "\n");
    for (int start = 0; start < 2; ++start) {
        calls.clear();
        Update();
        EXPECT_EQ(calls, (std::vector<std::string>{"fail:mainapp", "complete:mainapp"}));
        EXPECT_EQ(FileRequests(), 0);
        EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A1");
        EXPECT_EQ(Read(data() / "mainapp.txt"), local);
        EXPECT_EQ(Stored("mainapptxt"), "failed");
        EXPECT_TRUE(EventNames().empty());
    }
    const std::vector<std::string> logs = log_.Texts();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) {
                                return line.find("AppUpdateAndDownload>> refused file list") != std::string::npos;
                            }),
              2)
        << "one line per refused list";
    EXPECT_TRUE(LoggedContaining("\"mainapp/a.bundle\" is listed twice with different digests (lines 1 and 3)"));

    // Twice with the same digest is one file, fetched once.
    primary.Put(kFolder + "mainapp.txt", "mainapp/a.bundle|" + Md5("A2") + "\n./mainapp/a.bundle|" + Md5("A2") + "\n");
    primary.ClearRequests();
    calls.clear();
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A2");
    EXPECT_EQ(FileRequests(), 1);
    EXPECT_EQ(Stored("mainapptxt"), "success");
}

// An answer that is not a file list at all (an error page served with status 200) is a failed
// list download, not a list without files.
TEST_F(ResourceUpdateTest, AnAnswerWithoutASingleEntryIsAFailedList) {
    Install("mainapp", {{"mainapp/a.bundle", "A1"}});
    primary.Put(kFolder + "mainapp.zip.txt", "x|1");
    // The middle line contains a bar, but what follows it is not a digest, so the separator alone
    // does not make an entry. One valid line would have been enough for the list to count.
    primary.Put(kFolder + "mainapp.txt", "<html>\n<body>Please sign in | free Wi-Fi</body>\n</html>\n");
    Update();
    EXPECT_EQ(calls, (std::vector<std::string>{"fail:mainapp", "complete:mainapp"}));
    EXPECT_EQ(Stored("mainapptxt"), "failed");
    EXPECT_TRUE(LoggedContaining("not a file list"));
}

// "_" copies of files the list still names are the next run's to reuse; those of files it no
// longer names would never be moved in, and are deleted.
TEST_F(ResourceUpdateTest, CopiesOfFilesTheListNoLongerNamesAreDeleted) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B2"}, {"bytes/code.bytes", "C2"}});
    // Copies are looked for in the app's own folders, here mainapp and mainappraw, down through
    // their subfolders. Another app's folder and the top level are left alone.
    Write(data() / "mainapp" / "gone.bundle_", "left by a run cut short");
    Write(data() / "mainappraw" / "deep" / "old.txt_", "old");
    Write(data() / "mainapp" / "a.bundle_", "A2");    // a complete copy of a listed file
    Write(data() / "level4" / "x_", "another app's");  // not this app's folder
    Write(data() / "top_", "the top level holds packages in transfer");
    Update();
    // The one changed file is already there as a complete copy, so there is no download and no
    // progress to report, just the completion.
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_FALSE(fs::exists(data() / "mainapp" / "gone.bundle_"));
    EXPECT_FALSE(fs::exists(data() / "mainappraw" / "deep" / "old.txt_"));
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A2") << "the listed copy was kept and moved in";
    EXPECT_EQ(FileRequests(), 0);
    EXPECT_TRUE(fs::exists(data() / "level4" / "x_"));
    EXPECT_TRUE(fs::exists(data() / "top_"));

    // A listed file whose own name ends in "_" is a file, not a copy.
    primary.Put(kFolder + "mainapp/odd_", "odd");
    primary.Put(kFolder + "mainapp.txt", "mainapp/odd_|" + Md5("odd") + "\n");
    calls.clear();
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    // odd_ is now in place and ends like a copy. A cleanup that went by the name alone would
    // delete it in this second run, so the list has to be consulted first.
    Update();
    EXPECT_EQ(Read(data() / "mainapp" / "odd_"), "odd");
}

TEST_F(ResourceUpdateTest, ARestartReusesCompleteCopiesAndFetchesOnlyTheRest) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B1"}, {"bytes/code.bytes", "C1"}});
    // An earlier run was cut off after two of its three files had arrived.
    Write(data() / "mainapp" / "a.bundle_", "A2");
    Write(data() / "mainapp" / "b.bundle_", "B2");
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(FileRequests(), 1);
    EXPECT_EQ(primary.Count(kFolder + "bytes/code.bytes"), 1);
    for (const auto& [path, body] : kServer) EXPECT_EQ(Read(data() / path), body) << path;
}

// With nothing to download, the run must still move the copies in and write the new list. If it
// stopped at "nothing to fetch", the old entries would remain and the next start would find the
// same work again.
TEST_F(ResourceUpdateTest, ARunWhoseFilesAreAllCompleteCopiesAppliesThem) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B1"}, {"bytes/code.bytes", "C2"}});
    Write(data() / "mainapp" / "a.bundle_", "A2");
    Write(data() / "mainapp" / "b.bundle_", "B2");
    Update();
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_EQ(FileRequests(), 0);
    for (const auto& [path, body] : kServer) EXPECT_EQ(Read(data() / path), body) << path;
    EXPECT_NE(Read(data() / "mainapp.txt").find(Md5("A2")), std::string::npos);
    // The next check finds nothing more.
    calls.clear();
    Update();
    EXPECT_EQ(calls, std::vector<std::string>{"noupdate"});
}

// A copy counts as fetched when its digest matches the list; being there is not enough. Both
// copies here fail that check and are replaced by a fresh download.
TEST_F(ResourceUpdateTest, StaleOrPartialCopiesAreNeverTakenForAFetchedFile) {
    Serve("mainapp", kServer);
    Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"bytes/code.bytes", "C2"}});
    Write(data() / "mainapp" / "a.bundle_", "A2-half");  // a copy cut off mid-write
    Write(data() / "mainapp" / "b.bundle_", "B-half");   // a copy of a file not installed yet
    Update();
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "A2");
    EXPECT_EQ(Read(data() / "mainapp" / "b.bundle"), "B2");
    // The message says that a file whose digest is not equal gets deleted.
    EXPECT_TRUE(LoggedContaining("如果不相等那么就删除这个文件..."));
}

TEST_F(ResourceUpdateTest, ASubAppWithMoreThanThirtyFilesToFetchIsInstalledFromItsPackage) {
    // The two counts sit on either side of the limit: 31 files take the package, 30 are still
    // fetched one by one.
    for (int count : {31, 30}) {
        SCOPED_TRACE(count);
        // Background work of the round before has to end before its files are removed, or it could
        // write into the folder again.
        WaitForWorkers();
        // Without the installed files and their list gone, the second round would find f0 to f29
        // up to date. remove_all handles both the folder and the single file.
        for (const char* leftover : {"level4", "level4.txt"}) fs::remove_all(data() / leftover);
        primary.ClearRequests();
        calls.clear();
        Files files;
        for (int i = 0; i < count; ++i) files.push_back({"level4/f" + std::to_string(i), "body" + std::to_string(i)});
        Serve("level4", files);
        fs::remove(data() / "analytics" / "events.jsonl");
        Update("level4");
        EXPECT_EQ(calls.back(), "complete:level4");
        EXPECT_EQ(Read(data() / "level4" / "f0"), "body0");
        if (count == 31) {
            EXPECT_EQ(FileRequests(), 0);
            // The package replaces the single fetches completely, and it reports its own event in
            // place of update_start.
            EXPECT_EQ(primary.Count(kFolder + "level4.zip"), 1);
            EXPECT_TRUE(FindEvent("download_completed"));
            EXPECT_FALSE(FindEvent("update_start"));
        } else {
            EXPECT_EQ(FileRequests(), 30);
            EXPECT_EQ(primary.Count(kFolder + "level4.zip"), 0);
            auto start = FindEvent("update_start");
            ASSERT_TRUE(start);
            // Analytics names the app as a room, while the callbacks keep the name "level4".
            EXPECT_EQ(start->Param("sub_app_id"), "room4");
        }
    }
}

} // namespace resource_update_test
} // namespace updatetest
