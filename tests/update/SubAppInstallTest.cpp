/*
 * Drives the installation of a sub app against a local server and checks what the caller is told,
 * what lands in the data folder and which events are written. An install asks for the package's
 * description, fetches the package, removes the old marker, unpacks, then fetches the file list
 * and writes it as the new marker `level1.txt`. Where a step fails decides what is left behind.
 * Requests can be held at the server's gate, which lets a test cancel or join work in flight. The
 * last tests cover the pre-cache, whose download a foreground request either joins or cancels.
 */
#include "update/UpdaterTestSupport.h"

#include "engine/time/WallClock.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/base/AppConst.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <atomic>

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace sub_app_install_test {

using hub::AppBackgroundDownload;
using hub::AppUpdateAndDownloader;
using Files = std::vector<std::pair<std::string, std::string>>;

const std::string kFolder = "android/production/21/";
// One file directly in the app's folder and one in a subfolder, so unpacking has to create nested
// folders as well.
const Files kLevel1 = {{"level1/scene.bundle", "SCENE"}, {"level1/sub/a.txt", "A"}};

// Publishes `level1` before each test; a test then replaces or removes single served files to
// reach the step it is about.
class SubAppInstallTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
        primary.PublishApp(kFolder, "level1", kLevel1, true);
    }
    AppUpdateAndDownloader* updater() { return AppUpdateAndDownloader::Instance(); }
    // Runs one foreground install to its end. Tests that install more than once clear `calls`
    // before the next run, so the reports of an earlier one are not taken for its own.
    void Install(const std::string& app = "level1") {
        Record();
        updater()->DownloadSonApp(app, -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        // A failure is reported twice, a few frames apart.
        RunFor(1);
    }
    // Builds the package from the same files as the published one, for tests that need its digest,
    // its size or a copy on disk.
    std::string zip() { return ZipOf(kLevel1); }
    // The calls from the first failure on: the download's own progress comes before it.
    std::vector<std::string> FromFirstFail() const {
        // Without a failure `first` is the end, and the result is empty.
        auto first = std::find(calls.begin(), calls.end(), "fail:level1");
        return std::vector<std::string>(first, calls.end());
    }
};

TEST_F(SubAppInstallTest, APackageIsFetchedCheckedUnpackedAndMarkedInstalled) {
    Install();
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    // The download moves between 0.5 and 0.9, unpacking and the file list follow, and 1.0 comes
    // with the completion. So the last two values are fixed and the loop checks those before them.
    auto progress = Progress();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    EXPECT_FLOAT_EQ(progress[progress.size() - 2], 0.9f);
    // Written as `i + 2 < size` because the size is unsigned: `size - 2` would wrap round for a
    // list shorter than two.
    for (size_t i = 0; i + 2 < progress.size(); ++i) {
        EXPECT_GE(progress[i], 0.5f);
        EXPECT_LE(progress[i], 0.9f);
    }
    EXPECT_EQ(Read(data() / "level1" / "scene.bundle"), "SCENE");
    // The marker is the file list itself, with lines that hold a path and its MD5 separated by
    // "|".
    EXPECT_NE(Read(data() / "level1.txt").find("level1/sub/a.txt|" + Md5("A")), std::string::npos);
    EXPECT_FALSE(fs::exists(data() / "level1.zip"));
    EXPECT_TRUE(updater()->IsAppIsInstalled("level1"));
    // The description is the first thing requested, ahead of the package it describes.
    EXPECT_EQ(primary.Requests().front(), "/" + kFolder + "level1.zip.txt");

    EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_completed"}));
    auto done = FindEvent("download_completed");
    // The event carries an id of its own, `room1`, and not the folder name `level1`.
    EXPECT_EQ(done->Param("sub_app_id"), "room1");
    EXPECT_EQ(done->Param("download_from"), primary.base());
    EXPECT_EQ(done->Param("pre_cache"), "no");
    EXPECT_EQ(done->Param("download_time"), "0");
}

TEST_F(SubAppInstallTest, APackageOnDiskWithTheDescribedDigestIsNotFetchedAgain) {
    // The same bytes as the published package, so their digest matches the description and the
    // install goes straight on to unpacking.
    Write(data() / "level1.zip", zip());
    Install();
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    EXPECT_EQ(primary.Count(kFolder + "level1.zip"), 0);
    EXPECT_TRUE(LoggedContaining("Download...和本地相同:"));
    EXPECT_TRUE(updater()->IsAppIsInstalled("level1"));
}

// A description that does not read (here a second "|") checks nothing, so it cannot vouch for a
// package: not the one on disk, nor one fetched without it.
TEST_F(SubAppInstallTest, ADescriptionOfThreeFieldsFailsTheInstall) {
    primary.Put(kFolder + "level1.zip.txt", Md5(zip()) + "|" + std::to_string(zip().size()) + "|extra");
    Write(data() / "level1.zip", zip());
    Install();
    EXPECT_EQ(FromFirstFail(), (std::vector<std::string>{"fail:level1", "progress:0.9", "fail:level1"}));
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
    // The copy on disk is intact, yet it is neither unpacked nor replaced by a download: without a
    // readable description the install ends before the package request.
    EXPECT_EQ(primary.Count(kFolder + "level1.zip"), 0);
    EXPECT_FALSE(fs::exists(data() / "level1"));
    EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
}

// A failed package reports OnFail from the package step, its final progress, the failure event
// and OnFail again from the install.
TEST_F(SubAppInstallTest, FailedPackagesReportTheirFailureSequenceAndLeaveNothingBehind) {
    // `breakIt` spoils one served file of a complete publish, so each case fails for a single
    // reason.
    struct Case {
        std::string name;
        std::function<void()> breakIt;
    };
    const std::vector<Case> cases = {
        {"missing package", [&] { primary.Remove(kFolder + "level1.zip"); }},
        {"digest differs from the description",
         [&] { primary.Put(kFolder + "level1.zip.txt", Md5("other") + "|" + std::to_string(zip().size())); }},
        {"size differs from the description",
         [&] { primary.Put(kFolder + "level1.zip.txt", Md5(zip()) + "|" + std::to_string(zip().size() + 1)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back what the case before removed or overwrote.
        primary.PublishApp(kFolder, "level1", kLevel1, true);
        c.breakIt();
        calls.clear();
        // Events are appended to this file; without removing it `EventNames` would also return
        // those of the earlier cases.
        fs::remove(data() / "analytics" / "events.jsonl");
        Install();
        EXPECT_EQ(FromFirstFail(), (std::vector<std::string>{"fail:level1", "progress:0.9", "fail:level1"}));
        EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
        EXPECT_FALSE(fs::exists(data() / "level1.zip"));
        EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
    }
}

TEST_F(SubAppInstallTest, ACallerThatCancelsInItsFirstFailHandlerSeesNothingMore) {
    primary.Remove(kFolder + "level1.zip");
    Record();
    // Set after `Record`, which installs its own handlers and would replace this one.
    updater()->OnFail = [this](const std::string& name) {
        calls.push_back("fail:" + name);
        updater()->CancelDownload();
    };
    updater()->DownloadSonApp("level1", -1);
    RunFor(3);
    // Compare the full sequence of fail, progress 0.9, fail: after the cancel the last two are
    // dropped, and so is the `download_fail` event.
    EXPECT_EQ(FromFirstFail(), std::vector<std::string>{"fail:level1"});
    EXPECT_EQ(EventNames(), std::vector<std::string>{"download_start"});
}

// A cancel while any request of the install is in flight ends the install there: nothing more
// is reported or sent, and the sub app is not installed.
TEST_F(SubAppInstallTest, ACancelWhileARequestIsInFlightEndsTheInstallSilently) {
    struct Stage {
        std::string name;
        std::string path;
        int nth;  // the request of `path` that is held when the cancel comes
    };
    // The stages follow the order of the requests. The description is asked for twice, first to
    // find a server that answers and then for its content, so the first two stages differ only in
    // `nth`.
    const std::vector<Stage> stages = {
        {"server probe", kFolder + "level1.zip.txt", 1},
        {"package description", kFolder + "level1.zip.txt", 2},
        {"package", kFolder + "level1.zip", 1},
        {"file list", kFolder + "level1.txt", 1},
    };
    for (const auto& stage : stages) {
        SCOPED_TRACE(stage.name);
        // A worker of the stage before could still write a file, so it has to end before the
        // leftovers are deleted.
        WaitForWorkers();
        for (const char* leftover : {"level1", "level1.txt", "level1.zip"}) fs::remove_all(data() / leftover);
        fs::remove(data() / "analytics" / "events.jsonl");
        primary.ClearRequests();
        primary.loopback().CloseGate();
        // The hook runs while this thread goes on, so the counter is atomic, and it is shared
        // because the hook keeps its own copy of the pointer.
        auto seen = std::make_shared<std::atomic<int>>(0);
        primary.SetHook([this, stage, seen](const std::string& path) -> std::optional<int> {
            // The path is compared first, so other requests do not raise the count. The request
            // that is held gets its normal answer once the gate opens; 503 is for a wait that
            // ended without the gate opening. A successful answer matters here, because only the
            // cancel may stop the install.
            if (path == stage.path && ++*seen == stage.nth && !primary.loopback().WaitAtGate()) return 503;
            return std::nullopt;
        });
        calls.clear();
        Record();
        updater()->DownloadSonApp("level1", -1);
        // A request is counted on arrival, before the hook returns, so this holds while the answer
        // is still waiting at the gate.
        ASSERT_TRUE(RunUntil([&] { return primary.Count(stage.path) == stage.nth; }));
        updater()->CancelDownload();
        // Progress and events from before the cancel are legitimate. The copies are taken before
        // the gate opens, so whatever the late answer sets off would show as a difference.
        const auto reported = calls;
        const auto sent = EventNames();
        primary.loopback().OpenGate();
        RunFor(3);
        WaitForWorkers();
        EXPECT_EQ(calls, reported);
        EXPECT_EQ(EventNames(), sent);
        EXPECT_FALSE(fs::exists(data() / "level1.txt"));
        EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
    }
    primary.SetHook(nullptr);
}

// The final progress and the completion are one report of a finished install: a progress handler
// that cancels the updater stops what would come after them, not the completion.
TEST_F(SubAppInstallTest, AHandlerThatCancelsOnTheFinalProgressStillGetsTheCompletion) {
    Record();
    auto* u = updater();
    u->OnProgress = [this, u](float p) {
        calls.push_back("progress:");
        // The comparison is exact, so the test relies on the final value being 1.0 itself and not
        // a sum that comes close to it.
        if (p == 1.0f) u->CancelDownload();
    };
    u->DownloadSonApp("level1", -1);
    // Waits for the event and not for a report, because the cancel happens between the final
    // progress and the completion.
    ASSERT_TRUE(RunUntil([&] { return FindEvent("download_completed").has_value(); }));
    RunFor(1);
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    EXPECT_TRUE(u->IsAppIsInstalled("level1"));
}

// The marker goes right before the first file is written; one that cannot be removed (here a
// folder stands in its place) fails the install before the sub app's files are touched.
TEST_F(SubAppInstallTest, AMarkerThatCannotBeRemovedFailsTheInstallBeforeUnpacking) {
    // Writing a file below `level1.txt` turns that path into a folder with content, which a plain
    // file removal cannot delete.
    Write(data() / "level1.txt" / "stuck", "x");
    Install();
    // One failure, not two: the package step had succeeded, so only the install itself reports.
    EXPECT_EQ(Reports(), std::vector<std::string>{"fail:level1"});
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
    EXPECT_FALSE(fs::exists(data() / "level1" / "scene.bundle"));
    EXPECT_TRUE(LoggedContaining("cannot remove"));
}

// A package that passed its description but is refused by the unpacker before it writes a byte
// (a cut directory, more declared content than the disk holds, an entry outside the sub app's
// folders) fails the install and leaves the installed sub app exactly as it was.
TEST_F(SubAppInstallTest, APackageRefusedBeforeWritingLeavesTheInstalledSubAppInPlace) {
    // A good install first, so that there is a marker and there are files a refused package could
    // damage.
    Install();
    ASSERT_TRUE(updater()->IsAppIsInstalled("level1"));
    const std::string marker = Read(data() / "level1.txt");
    Write(data() / "mainapp" / "mainapp_font.abpack", "FONT");
    struct Case {
        std::string name;
        std::string package;
    };
    // Puts a valid `level1` entry before the foreign one. If entries were judged one at a time
    // while unpacking, `scene.bundle` would already read NEW when the foreign entry was reached.
    auto with = [](const std::string& entry) {
        return ZipOf({{"level1/scene.bundle", "NEW"}, {entry, "FOREIGN"}});
    };
    hubtest::ZipBuilder huge;
    // 1 << 50 bytes is a pebibyte, declared for an entry that really holds one byte. The refusal
    // must therefore come from the declared size, before anything is unpacked.
    huge.File("level1/scene.bundle", "NEW").File("level1/huge.bin", "x").Declare(1ull << 50);
    // A zip ends with its directory and a closing record of at least 22 bytes. Cutting off 30
    // removes that record, and with it the way to find the entries.
    const std::vector<Case> cases = {
        {"directory cut off", zip().substr(0, zip().size() - 30)},
        {"declared content larger than the disk", huge.Bytes()},
        {"an entry at the top of the data folder", with("data.db")},
        {"an entry in the main app's folder", with("mainapp/mainapp_font.abpack")},
        {"an entry in another sub app's folder", with("level2/x.bundle")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        primary.Put(kFolder + "level1.zip", c.package);
        // The description is made from the bad package, so digest and size match and it gets as
        // far as the unpacker.
        primary.Put(kFolder + "level1.zip.txt", Md5(c.package) + "|" + std::to_string(c.package.size()));
        calls.clear();
        fs::remove(data() / "analytics" / "events.jsonl");
        Install();
        EXPECT_EQ(Reports(), std::vector<std::string>{"fail:level1"});
        EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
        // The marker is removed only right before the first write, so a refusal ahead of that
        // keeps the sub app installed.
        EXPECT_TRUE(updater()->IsAppIsInstalled("level1"));
        EXPECT_EQ(Read(data() / "level1.txt"), marker);
        EXPECT_EQ(Read(data() / "level1" / "scene.bundle"), "SCENE");
        EXPECT_EQ(Read(data() / "mainapp" / "mainapp_font.abpack"), "FONT");
        EXPECT_NE(Read(data() / "data.db"), "FOREIGN");
        EXPECT_FALSE(fs::exists(data() / "level2"));
        EXPECT_FALSE(fs::exists(data() / "level1.zip"));
        // No temporary file may stay behind either, wherever in the data folder it was begun.
        for (const auto& item : fs::recursive_directory_iterator(data()))
            EXPECT_NE(item.path().extension(), ".part") << item.path();
    }
}

// Damaged data shows only while the files are unpacked, after the marker went: no file changed,
// but the sub app no longer counts as installed until an install succeeds.
TEST_F(SubAppInstallTest, APackageWithDamagedDataFailsTheInstallWithoutChangingAFile) {
    Install();
    ASSERT_TRUE(updater()->IsAppIsInstalled("level1"));
    hubtest::ZipBuilder builder;
    builder.File("level1/scene.bundle", "NEWSCENE").File("level1/sub/a.txt", "NEWA");
    std::string damaged = builder.Bytes();
    // Flips a bit in the first entry's data and leaves the directory whole, so the checks made
    // before unpacking pass. The description is computed afterwards, from the damaged bytes.
    damaged[builder.DataOffset(0)] ^= 0x20;
    primary.Put(kFolder + "level1.zip", damaged);
    primary.Put(kFolder + "level1.zip.txt", Md5(damaged) + "|" + std::to_string(damaged.size()));
    calls.clear();
    Install();
    EXPECT_EQ(Reports(), std::vector<std::string>{"fail:level1"});
    EXPECT_EQ(Read(data() / "level1" / "scene.bundle"), "SCENE");
    // The second entry is undamaged, but its new content must not appear next to the old
    // `scene.bundle`: the files stay a matching set.
    EXPECT_EQ(Read(data() / "level1" / "sub" / "a.txt"), "A");
    EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
}

TEST_F(SubAppInstallTest, APackageWithEntriesLeavingTheDataFolderIsRefusedWhole) {
    // A step up, an absolute path, and a path that begins in the sub app's folder but climbs out:
    // `level1/../../up.txt` ends beside the data folder. The last one shows that checking the
    // first part of the name is not enough.
    for (const std::string entry : {"../outside.txt", "/tmp/absolute.txt", "level1/../../up.txt"}) {
        SCOPED_TRACE(entry);
        // The harmless entry comes first, so its absence afterwards proves that all names are
        // checked before any file is written.
        std::string bad = ZipOf({{"level1/ok.txt", "ok"}, {entry, "escaped"}});
        primary.Put(kFolder + "level1.zip", bad);
        primary.Put(kFolder + "level1.zip.txt", Md5(bad) + "|" + std::to_string(bad.size()));
        calls.clear();
        Install();
        EXPECT_EQ(Reports(), std::vector<std::string>{"fail:level1"});
        EXPECT_FALSE(fs::exists(dir_ / "outside.txt"));
        EXPECT_FALSE(fs::exists(dir_ / "up.txt"));
        EXPECT_FALSE(fs::exists(data() / "level1" / "ok.txt")) << "nothing of a refused package is written";
        EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
    }
}

// The file list is fetched after unpacking. When it fails the new files are already in place, but
// without a list there is no marker and the sub app does not count as installed.
TEST_F(SubAppInstallTest, AFailedFileListKeepsTheUnpackedFilesButWritesNoMarker) {
    primary.Remove(kFolder + "level1.txt");
    Install();
    EXPECT_EQ(Reports(), std::vector<std::string>{"fail:level1"});
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
    EXPECT_EQ(Read(data() / "level1" / "scene.bundle"), "SCENE");
    EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
}

TEST_F(SubAppInstallTest, UpdateModeOffFailsAfterOneFrame) {
    Config(R"({"DebugMode": false, "wrapVersion": 21, "UpdateMode": false})");
    Record();
    updater()->DownloadSonApp("level1", -1);
    // The failure must not come from inside the call itself: a caller may still be setting things
    // up when `DownloadSonApp` returns.
    EXPECT_TRUE(calls.empty());
    RunFor(0.1);
    EXPECT_EQ(calls, std::vector<std::string>{"fail:level1"});
    EXPECT_TRUE(primary.Requests().empty());
}

TEST_F(SubAppInstallTest, DownloadTimeCountsSecondsWithinTheHourFromTheLocalClock) {
    // 10:59:50 local time on some day, whatever the zone: minutes and seconds are what count.
    std::tm start{};
    // `tm_year` counts from 1900 and `tm_mon` from 0, so 4 is May. With `tm_isdst` at -1, `mktime`
    // works out by itself whether daylight saving applies.
    start.tm_year = 2024 - 1900, start.tm_mon = 4, start.tm_mday = 2, start.tm_hour = 10, start.tm_min = 59,
    start.tm_sec = 50, start.tm_isdst = -1;
    const int64_t startMs = static_cast<int64_t>(std::mktime(&start)) * 1000;
    // The start is second 3590 of its hour. After 30 s it is 11:00:20, second 20, and 20 - 3590 +
    // 3600 = 30. After 3605 s it is 11:59:55, second 3595, which gives 5: the full hour is lost.
    for (auto [elapsedMs, expected] : {std::pair<int64_t, std::string>{30'000, "30"}, {3'605'000, "5"}}) {
        SCOPED_TRACE(expected);
        // Shared by the clock source and the server hook, which may run on different threads,
        // hence atomic.
        auto now = std::make_shared<std::atomic<int64_t>>(startMs);
        engine::WallClock::SetSource([now] { return now->load(); });
        // The file list is fetched after the package: the clock has moved on by then.
        primary.SetHook([now, startMs, elapsedMs = elapsedMs](const std::string& path) -> std::optional<int> {
            if (path == kFolder + "level1.txt") now->store(startMs + elapsedMs);
            return std::nullopt;
        });
        fs::remove(data() / "analytics" / "events.jsonl");
        calls.clear();
        Install();
        auto done = FindEvent("download_completed");
        ASSERT_TRUE(done);
        EXPECT_EQ(done->Param("download_time"), expected);
    }
}

TEST_F(SubAppInstallTest, DownloadAFileTakesAPathInsideTheVersionFolder) {
    primary.Put(kFolder + "level1/extra/icon.png", "PNG");
    // An install would set the server and the version; called on its own, `DownloadAFile` needs
    // both beforehand to build the address.
    updater()->_currUrls = hub::ConfigUrls{primary.base(), "/", ""};
    updater()->_currentVersion = 21;
    std::vector<std::string> seen;
    updater()->DownloadAFile("level1", "level1/extra/icon.png", "icons/icon.png", nullptr,
                             [&] { seen.push_back("complete"); }, [&] { seen.push_back("fail"); }, false);
    ASSERT_TRUE(RunUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"complete"});
    EXPECT_EQ(Read(data() / "icons" / "icon.png"), "PNG");
    // The download is written under the name with "_" added, and that file must be gone once the
    // real one is in place.
    EXPECT_FALSE(fs::exists(data() / "icons" / "icon.png_"));

    seen.clear();
    // The path climbs out of the version folder. It is refused during the call, so `fail` is
    // checked without running any frames.
    updater()->DownloadAFile("level1", "../outside.png", "icons/x.png", nullptr, [&] { seen.push_back("complete"); },
                             [&] { seen.push_back("fail"); }, false);
    EXPECT_EQ(seen, std::vector<std::string>{"fail"});
}

TEST_F(SubAppInstallTest, InstallTestUsesTheNameAsGivenAndDeleteAppLowersIt) {
    Install();
    ASSERT_TRUE(updater()->IsAppIsInstalled("level1"));
    EXPECT_FALSE(updater()->IsAppIsInstalled("Level1"));
    // A sub app can also own a `raw` folder and its package; deleting the app has to take these
    // along.
    Write(data() / "level1raw" / "r.txt", "r");
    Write(data() / "level1raw.zip", "z");
    // Deletes `level1` although the name is given as `Level1`, while the test above did not find
    // the app under that spelling.
    updater()->DeleteApp("Level1");
    EXPECT_FALSE(updater()->IsAppIsInstalled("level1"));
    for (const char* gone : {"level1.txt", "level1", "level1raw", "level1raw.zip"}) EXPECT_FALSE(fs::exists(data() / gone)) << gone;
}

// A name that is not an app name ("", "..", a path) would make the sub app's folders the data
// folder itself or a folder outside it: nothing is removed.
TEST_F(SubAppInstallTest, DeleteAppRefusesWhatIsNotAnAppName) {
    Write(data() / "kept.txt", "kept");
    Write(dir_ / "beside.txt", "beside");
    // `..` and `.` lead to the parent and to the data folder, `../data` and `level1/..` come back
    // to the data folder by a detour, and the last two break the form of a name.
    for (const std::string name : {"", "..", ".", "../data", "level1/..", "a/b", "level 1"}) {
        SCOPED_TRACE(name);
        log_.Clear();
        updater()->DeleteApp(name);
        EXPECT_EQ(Read(data() / "kept.txt"), "kept");
        EXPECT_EQ(Read(dir_ / "beside.txt"), "beside");
        // Files that survive could also mean there was nothing to delete, so the log line is what
        // shows the refusal.
        EXPECT_TRUE(LoggedContaining("DeleteApp: refused \"" + name + "\""));
    }
}

TEST_F(SubAppInstallTest, AnInstallOfWhatIsNotAnAppNameFailsWithoutARequest) {
    // `level1?x` has no path separator, but in an address the "?" would begin a query and the
    // request would go to another resource.
    for (const std::string name : {"", "..", "../level1", "level1/x", "level1?x"}) {
        SCOPED_TRACE(name);
        calls.clear();
        log_.Clear();
        Record();
        updater()->DownloadSonApp(name, -1);
        RunFor(0.5);
        // One failure, with the name exactly as it was passed in; for the empty name that is just
        // "fail:".
        EXPECT_EQ(calls, std::vector<std::string>{"fail:" + name});
        EXPECT_TRUE(LoggedContaining("refused the app name \"" + name + "\""));
    }
    // Checked after the loop, so it covers all the names together.
    EXPECT_TRUE(primary.Requests().empty());
    EXPECT_TRUE(EventNames().empty());
}

// A step's progress runs from `offset` to `offset + span`. With three steps these are 0 to 0.1,
// 0.1 to 0.5 and 0.5 to 0.9; the rest up to 1.0 is left for what follows the packages.
TEST(PackageStepProgress, OffsetAndSpanFollowTheStepTable) {
    struct Row {
        int step, total;
        float offset, span;
        float bgOffset, bgSpan;  // the pre-cache, which knows a single package
    };
    // A single step ends at 0.4 in the foreground but fills the whole range in the pre-cache. Step
    // 3 of 2 still gets the last range, while step 4 of 3 and step 0 of 2 get an empty one.
    for (const Row& r : {Row{1, 3, 0, 0.1f, 0, 0.1f}, Row{2, 3, 0.1f, 0.4f, 0.1f, 0.4f}, Row{3, 3, 0.5f, 0.4f, 0.5f, 0.4f},
                         Row{1, 2, 0, 0.4f, 0, 0.4f}, Row{2, 2, 0.5f, 0.4f, 0.5f, 0.4f}, Row{3, 2, 0.5f, 0.4f, 0.5f, 0.4f},
                         Row{1, 1, 0, 0.4f, 0, 1}, Row{4, 3, 0, 0, 0, 0}, Row{0, 2, 0, 0, 0, 0}}) {
        SCOPED_TRACE(std::to_string(r.step) + " of " + std::to_string(r.total));
        auto [offset, span] = hub::ContentClient::StepSpan(r.step, r.total, false);
        EXPECT_FLOAT_EQ(offset, r.offset);
        EXPECT_FLOAT_EQ(span, r.span);
        auto [bgOffset, bgSpan] = hub::ContentClient::StepSpan(r.step, r.total, true);
        EXPECT_FLOAT_EQ(bgOffset, r.bgOffset);
        EXPECT_FLOAT_EQ(bgSpan, r.bgSpan);
    }
}

// ---- joining and cancelling the pre-cache

class PreCacheJoinTest : public SubAppInstallTest {
protected:
    // The pre-cache starts on `app` and holds at its package until the gate opens; that first
    // package request then answers `status` (0: the package as published).
    void PreCacheHeldAtPackage(const std::string& app, int status = 0) {
        // Cleared by the first package request, so a later one for the same app is answered at
        // once. That lets a foreground download succeed after the pre-cache has failed.
        auto first = std::make_shared<std::atomic<bool>>(true);
        primary.SetHook([this, app, status, first](const std::string& path) -> std::optional<int> {
            // The path is tested before the flag is exchanged; the other way round, the
            // description request would use the flag up.
            if (path != kFolder + app + ".zip" || !first->exchange(false)) return std::nullopt;
            if (!primary.loopback().WaitAtGate() || status != 0) return status == 0 ? 503 : status;
            return std::nullopt;
        });
        updater()->BGDDownloadSonApp({app}, {21}, hub::ABFile, "", "");
        // Returns with the package request waiting at the server, so the caller knows the
        // pre-cache is in the middle of its download.
        ASSERT_TRUE(RunUntil([&] { return primary.Count(kFolder + app + ".zip") == 1; }));
    }
};

TEST_F(PreCacheJoinTest, ARequestForTheSubAppBeingPreCachedJoinsIt) {
    PreCacheHeldAtPackage("level1");
    Record();
    updater()->DownloadSonApp("level1", -1);
    // Opened only after the foreground request, so the join happens while the package is still on
    // its way.
    primary.loopback().OpenGate();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    RunFor(0.5);
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    EXPECT_FLOAT_EQ(Progress().back(), 1.0f);
    EXPECT_EQ(primary.Count(kFolder + "level1.zip"), 1) << "no second download";
    EXPECT_TRUE(updater()->IsAppIsInstalled("level1"));
    // The event describes the download that did the work, which was the pre-cache's, even though a
    // foreground caller was waiting for it.
    EXPECT_EQ(FindEvent("download_completed")->Param("pre_cache"), "yes");
}

TEST_F(PreCacheJoinTest, AJoinedPreCacheThatFailsStartsTheForegroundDownloadFromScratch) {
    PreCacheHeldAtPackage("level1", 503);
    Record();
    updater()->DownloadSonApp("level1", -1);
    primary.loopback().OpenGate();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    RunFor(0.5);
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    // One request by the pre-cache, answered with 503, and one by the foreground. The caller sees
    // only the completion, not the failure in between.
    EXPECT_EQ(primary.Count(kFolder + "level1.zip"), 2);
    EXPECT_EQ(FindEvent("download_completed")->Param("pre_cache"), "no");
    EXPECT_TRUE(updater()->IsAppIsInstalled("level1"));
}

// The join is for the joined app only: once it has been reported, the pre-cache's later reports
// (here a new list that fails while the foreground installs another app) reach nobody.
TEST_F(PreCacheJoinTest, AJoinEndsWithTheJoinedApp) {
    primary.PublishApp(kFolder, "level2", {{"level2/b.bundle", "B"}}, true);
    primary.PublishApp(kFolder, "level3", {{"level3/c.bundle", "C"}}, true);
    PreCacheHeldAtPackage("level1");
    auto* background = AppBackgroundDownload::Instance();
    Record();
    updater()->DownloadSonApp("level1", -1);
    primary.loopback().OpenGate();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    RunFor(0.5);
    ASSERT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    // All three handlers have to be empty, since any one left set would pass later pre-cache
    // reports on to the foreground's caller.
    EXPECT_FALSE(background->OnBGDProgress || background->OnBGDComplete || background->OnBGDFail);

    primary.loopback().CloseGate();
    // Replaces the first hook: `level2` fails at once, while `level3` waits at the gate, so the
    // foreground install is sure to be running when the pre-cache fails.
    primary.SetHook([this](const std::string& path) -> std::optional<int> {
        if (path == kFolder + "level2.zip") return 503;
        if (path == kFolder + "level3.zip" && !primary.loopback().WaitAtGate()) return 503;
        return std::nullopt;
    });
    calls.clear();
    updater()->DownloadSonApp("level3", -1);
    ASSERT_TRUE(RunUntil([&] { return primary.Count(kFolder + "level3.zip") == 1; }));
    updater()->BGDDownloadSonApp({"level2"}, {21}, hub::ABFile, "", "");
    // The request count alone would be too early. An empty app name shows that the pre-cache has
    // dealt with the failure, and `level3` is still held at that moment.
    ASSERT_TRUE(RunUntil([&] { return primary.Count(kFolder + "level2.zip") == 1 && background->getNowDownloadingApp().empty(); }));
    primary.loopback().OpenGate();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    RunFor(1);
    // A leaked pre-cache failure would appear here as an extra report ahead of the completion.
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level3"});
    EXPECT_TRUE(updater()->IsAppIsInstalled("level3"));
    EXPECT_EQ(primary.Count(kFolder + "level1.zip"), 1) << "the joined app is not fetched again";
    primary.SetHook(nullptr);
}

TEST_F(PreCacheJoinTest, ARequestForAnotherSubAppCancelsThePreCache) {
    primary.PublishApp(kFolder, "level2", {{"level2/b.bundle", "B"}}, true);
    PreCacheHeldAtPackage("level2");
    auto* background = AppBackgroundDownload::Instance();
    EXPECT_EQ(background->getNowDownloadingApp(), "level2");
    // Runs to its end with the gate closed, because the hook holds only the package of `level2`.
    Install("level1");
    EXPECT_EQ(background->getNowDownloadingApp(), "");
    EXPECT_FALSE(background->getDownloadSubappList());
    EXPECT_EQ(Reports(), std::vector<std::string>{"complete:level1"});
    // Lets the cancelled request finish. Its answer is a good package, and still no marker for
    // `level2` may appear.
    primary.loopback().OpenGate();
    RunFor(1);
    EXPECT_FALSE(fs::exists(data() / "level2.txt"));
}

} // namespace sub_app_install_test
} // namespace updatetest
