/*
 * Runs the updater's first-start extraction against temporary folders and checks what reaches the
 * data folder, the lists, the stored settings and the database. A test lays out built-in packages
 * and a configuration, starts InitGame or InitSubApp, and where the work spreads over frames pumps
 * them with RunUntil until the recorded calls show an end. The recorded names in calls carry over
 * from one start to the next, so tests that start twice clear them in between. What is on disk
 * after one start is the input of the next, which is how the tests tell finished, unfinished and
 * repeated extraction apart.
 */
#include "update/UpdaterTestSupport.h"

#include "engine/platform/Application.h"
#include "engine/platform/StoredSettings.h"
#include "hub/core/SQLite.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <chrono>
#include <unistd.h>

namespace updatetest {
namespace {

using hub::AppUpdateAndDownloader;

// Builds the built-in side of a start and launches it. File contents carry the version or sub app
// name, so a later read tells which package a file came from.
class ExtractionTest : public UpdaterTest {
protected:
    // The main app's built-in files: its list and its three packages.
    void BuiltInMainApp(const std::string& version = "v1") {
        Write(builtIn() / "bytes.zip", ZipOf({{"bytes/code.bytes", "code " + version}}));
        Write(builtIn() / "mainapp.zip", ZipOf({{"mainapp/a.bundle", "bundle " + version}}));
        Write(builtIn() / "mainappraw.zip", ZipOf({{"mainappraw/a.txt", "raw " + version}}));
        // The list names just the bundle. The files of bytes.zip and mainappraw.zip are unpacked
        // without being listed, so tests about lines left out of the list write a fuller one over
        // this.
        Write(builtIn() / "mainapp.txt", "mainapp/a.bundle|" + Md5("bundle " + version) + "\n");
    }
    // The file names derive from the sub app's: level1 gives level1bytes.zip, level1.zip,
    // level1raw.zip and the list level1.txt. Without withRaw the raw package is absent, which the
    // extraction has to accept as a normal state.
    void BuiltInSubApp(const std::string& sub, bool withRaw = true) {
        Write(builtIn() / (sub + "bytes.zip"), ZipOf({{sub + "bytes/c.bytes", sub + " code"}}));
        Write(builtIn() / (sub + ".zip"), ZipOf({{sub + "/b.bundle", sub + " bundle"}}));
        if (withRaw) Write(builtIn() / (sub + "raw.zip"), ZipOf({{sub + "raw/r.txt", sub + " raw"}}));
        Write(builtIn() / (sub + ".txt"), sub + "/b.bundle|" + Md5(sub + " bundle") + "\n");
    }
    // Recording has to be in place before the start, because a start with nothing to extract
    // completes inside the InitGame call and its completion would otherwise be missed.
    void InitGame() {
        Record();
        AppUpdateAndDownloader::Instance()->InitGame();
    }
    void InitSubApp() {
        Record();
        AppUpdateAndDownloader::Instance()->InitSubApp();
    }
};

TEST_F(ExtractionTest, FirstRunUnpacksTheThreePackagesThenWritesTheListAndVersion) {
    Config(R"({"resVersion": 3})");
    // Off Android the built-in files are a plain folder, which is also copied as a whole.
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    BuiltInMainApp();
    Write(builtIn() / "config.json", "{}");
    InitGame();
    EXPECT_TRUE(calls.empty()) << "the extraction runs over frames";
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));

    // The whole vector is compared, so a second completion, a failure or a progress report for the
    // main app would fail here too.
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_EQ(Read(data() / "bytes" / "code.bytes"), "code v1");
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle v1");
    EXPECT_EQ(Read(data() / "mainappraw" / "a.txt"), "raw v1");
    EXPECT_EQ(Read(data() / "mainapp.txt"), Read(builtIn() / "mainapp.txt"));
    EXPECT_EQ(engine::StoredSettings::GetInt("MiniVersion"), 3);
    // The zips are copied into the data folder before unpacking; a finished extraction must not
    // leave those copies taking up space.
    for (const char* copy : {"bytes.zip", "mainapp.zip", "mainappraw.zip"}) EXPECT_FALSE(fs::exists(data() / copy)) << copy;
    // The rest of the built-in folder is copied as it stands; what the extraction writes itself
    // is not, so the list never arrives before the packages are unpacked.
    EXPECT_TRUE(fs::exists(data() / "config.json"));
    const std::vector<std::string> logs = log_.Texts();
    auto start = std::find(logs.begin(), logs.end(), "####ZIP: start to unzip:mainapp.zip");
    // The end line is searched from the start line onwards, so finding it also proves the order of
    // the two.
    ASSERT_NE(start, logs.end());
    EXPECT_NE(std::find(start, logs.end(), "####ZIP: unzip end:mainapp.zip"), logs.end());
}

// Built-in files inside the app package are read through the web-request facility and streamed
// into the copies; a package the app package does not hold (the request fails) is left to the
// update, one whose copy cannot be written leaves the extraction to the next start.
TEST_F(ExtractionTest, PackagesBehindAURLAreStreamedIntoTheirCopies) {
    Config(R"({"resVersion": 3})");
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    engine::Application::SetStreamingAssetsPath(primary.base() + "built");
    // 3 << 20 is 3145728 bytes, compared in full after unpacking, so a piece lost or doubled while
    // streaming would show.
    const std::string big(3 << 20, 'c');
    primary.Put("built/bytes.zip", ZipOf({{"bytes/code.bytes", big}}));
    primary.Put("built/mainapp.zip", ZipOf({{"mainapp/a.bundle", "bundle v1"}}));
    // The list names a file of mainappraw.zip although that package is not served. Its line is the
    // one that has to be gone from the local list at the end.
    primary.Put("built/mainapp.txt", "bytes/code.bytes|" + Md5(big) + "\nmainapp/a.bundle|" + Md5("bundle v1") +
                                         "\nmainappraw/a.txt|" + Md5("raw v1") + "\n");
    // Writing a file below this path makes mainapp.zip a folder that is not empty, so the copy of
    // that name cannot be put there.
    Write(data() / "mainapp.zip" / "in the way", "x");
    InitGame();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(Read(data() / "bytes" / "code.bytes"), big);
    EXPECT_FALSE(fs::exists(data() / "bytes.zip"));
    EXPECT_TRUE(LoggedContaining("CopyFile: end-->" + primary.base() + "built/mainappraw.zip"));
    // The missing list is what keeps the extraction open: a package the device could not store may
    // succeed later, unlike one that does not exist.
    EXPECT_FALSE(fs::exists(data() / "mainapp.txt")) << "the copy of mainapp.zip could not be written";

    // With the obstacle gone, the same process starts again and has to make up for the package
    // that failed.
    fs::remove_all(data() / "mainapp.zip");
    calls.clear();
    InitGame();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle v1");
    EXPECT_FALSE(fs::exists(data() / "mainappraw.zip"));
    // The line for mainappraw/a.txt is dropped because nothing was unpacked for it. Had it stayed,
    // the list would claim a file that the device does not have.
    EXPECT_EQ(Read(data() / "mainapp.txt"),
              "bytes/code.bytes|" + Md5(big) + "\nmainapp/a.bundle|" + Md5("bundle v1") + "\n");
}

TEST_F(ExtractionTest, ASecondStartOfTheSameBuildCompletesInsideInitGame) {
    Config(R"({"resVersion": 3})");
    BuiltInMainApp();
    InitGame();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    calls.clear();
    // Without the built-in folder a repeated extraction would have nothing to read, so the second
    // start must decide from its own stored state.
    fs::remove_all(builtIn());

    InitGame();
    // No frames are run between the call and this check, so the completion has to come from within
    // InitGame itself.
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
}

TEST_F(ExtractionTest, AHigherResVersionOrAMissingListExtractsAgain) {
    Config(R"({"resVersion": 3})");
    BuiltInMainApp("v1");
    InitGame();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    // An update replaced the local list meanwhile.
    Write(data() / "mainapp.txt", "mainapp/a.bundle|0123456789abcdef0123456789abcdef\n");

    struct Step {
        std::string config;
        bool removeList;
    };
    // The first round raises resVersion from the stored 3 to 4 with a list in place. The second
    // keeps 4, equal to what the first stored, and removes the list, so the missing list alone can
    // cause the extraction. The contents v2 and v3 show that the round really unpacked its own
    // packages.
    for (const Step& step : {Step{R"({"resVersion": 4})", false}, Step{R"({"resVersion": 4})", true}}) {
        Config(step.config);
        BuiltInMainApp(step.removeList ? "v3" : "v2");
        if (step.removeList) fs::remove(data() / "mainapp.txt");
        calls.clear();
        InitGame();
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        std::string version = step.removeList ? "v3" : "v2";
        EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle " + version);
        EXPECT_EQ(Read(data() / "mainapp.txt"), Read(builtIn() / "mainapp.txt"));
        EXPECT_EQ(engine::StoredSettings::GetInt("MiniVersion"), 4);
    }
}

TEST_F(ExtractionTest, AMissingBuiltInListLogsAnErrorAndCompletes) {
    Config(R"({"resVersion": 3})");
    BuiltInMainApp();
    fs::remove(builtIn() / "mainapp.txt");
    InitGame();
    // A missing list still has to end in a completion, since a caller waiting for it would
    // otherwise hang at the start.
    ASSERT_TRUE(RunUntil([&] { return Finished(); }, 1));
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_TRUE(LoggedContaining("\"mainapp.txt\" cannot be read"));
    // The packages are present, yet none of mainapp.zip is unpacked: the list is needed before any
    // of its files are worth having.
    EXPECT_FALSE(fs::exists(data() / "mainapp"));
    // The version stays unrecorded, so this start does not pass for a finished extraction.
    EXPECT_EQ(engine::StoredSettings::GetInt("MiniVersion"), 0);
}

// A built-in package that cannot be unpacked fails alike at every start: the rest is extracted
// and marked done, and the list leaves the package's files out so that the update fetches them.
TEST_F(ExtractionTest, ACorruptBuiltInPackageIsLeftToTheUpdateAndNotExtractedAgain) {
    Config(R"({"DebugMode": false, "resVersion": 3, "wrapVersion": 21})");
    BuiltInMainApp();
    // One file per package is listed here, so the line that disappears identifies the package that
    // failed.
    const std::string builtInList = "bytes/code.bytes|" + Md5("code v1") + "\nmainapp/a.bundle|" + Md5("bundle v1") +
                                    "\nmainappraw/a.txt|" + Md5("raw v1") + "\n";
    Write(builtIn() / "mainapp.txt", builtInList);
    std::string zip = Read(builtIn() / "mainapp.zip");
    // A zip keeps its central directory at the end, so cutting off the second half loses the index
    // of its entries.
    Write(builtIn() / "mainapp.zip", zip.substr(0, zip.size() / 2));
    InitGame();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_EQ(Read(data() / "bytes" / "code.bytes"), "code v1");
    EXPECT_EQ(Read(data() / "mainappraw" / "a.txt"), "raw v1");
    EXPECT_FALSE(fs::exists(data() / "mainapp" / "a.bundle"));
    // The copy of a package that cannot be unpacked is deleted as well, not kept for another try.
    EXPECT_FALSE(fs::exists(data() / "mainapp.zip"));
    EXPECT_EQ(Read(data() / "mainapp.txt"),
              "bytes/code.bytes|" + Md5("code v1") + "\nmainappraw/a.txt|" + Md5("raw v1") + "\n");
    // The version is recorded despite the failure, because the same damaged package would fail
    // again. A write failure is treated the other way round and leaves the version unset.
    EXPECT_EQ(engine::StoredSettings::GetInt("MiniVersion"), 3);
    EXPECT_TRUE(LoggedContaining("####Extract: mainapp.zip cannot be unpacked"));

    // The next start finds the extraction done and leaves updated files alone.
    Write(data() / "bytes" / "code.bytes", "code updated");
    calls.clear();
    InitGame();
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    EXPECT_EQ(Read(data() / "bytes" / "code.bytes"), "code updated");

    // The update brings the missing file, the one the list left out.
    primary.Put("android/production/21/mainapp.zip.txt", "x|1");
    // The served list is complete while the local one lacks mainapp/a.bundle. That difference is
    // what makes the update fetch the file.
    primary.Put("android/production/21/mainapp.txt", builtInList);
    primary.Put("android/production/21/mainapp/a.bundle", "bundle v1");
    primary.Put("android/production/21/bytes/code.bytes", "code v1");
    calls.clear();
    Record();
    AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    // The last entry is checked instead of the whole vector, as an update may report other calls
    // before it completes.
    EXPECT_EQ(calls.back(), "complete:mainapp");
    EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle v1");
}

TEST_F(ExtractionTest, ACorruptSubAppPackageStillMarksTheSubAppWithoutItsFiles) {
    Config(R"({"wrapVersion": 21, "androidLocalPro": "level1", "subappName": ["level1"]})");
    BuiltInSubApp("level1");
    Write(builtIn() / "level1.txt", "level1bytes/c.bytes|" + Md5("level1 code") + "\nlevel1/b.bundle|" +
                                        Md5("level1 bundle") + "\n");
    // This replaces the valid package written by BuiltInSubApp, so it has to come after that call.
    Write(builtIn() / "level1.zip", "not a zip at all");
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:AllSubApp");
    EXPECT_EQ(Read(data() / "level1bytes" / "c.bytes"), "level1 code");
    // For a sub app the list doubles as its installed marker. It is written with the lines of the
    // unpacked packages and without the bundle's, so the sub app counts as installed but the
    // missing file stays visible.
    EXPECT_EQ(Read(data() / "level1.txt"), "level1bytes/c.bytes|" + Md5("level1 code") + "\n");
    // The stamp is the configured wrapVersion, 21; the last argument, 0, is what an absent stamp
    // reads as.
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "install_app_level1", 0), 21);
}

// A package the device did not take leaves the extraction not done; the next start, with room
// again, extracts everything. What stands in for a full disk: a folder where the copy, or one of
// the package's files, must be written (the write fails), and a package that declares more bytes
// than the disk holds (the free-space check refuses it before writing).
TEST_F(ExtractionTest, ACopyOrUnpackThatCouldNotBeWrittenLeavesTheExtractionToTheNextStart) {
    Config(R"({"resVersion": 3})");
    // One obstacle and its removal: fill runs after the valid packages are written and before the
    // first start, free runs between the two starts.
    struct Case {
        std::string name;
        std::function<void()> fill;
        std::function<void()> free;
    };
    const fs::path copyBlocked = data() / "mainapp.zip";
    const fs::path fileBlocked = data() / "mainapp" / "a.bundle";
    const std::vector<Case> cases = {
        {"the copy cannot be written", [&] { Write(copyBlocked / "in the way", "x"); },
         [&] { fs::remove_all(copyBlocked); }},
        {"a file of the package cannot be written", [&] { Write(fileBlocked / "in the way", "x"); },
         [&] { fs::remove_all(fileBlocked); }},
        {"no room for the package",
         [&] {
             // The package holds the 9 bytes of "bundle v1" but declares 1 << 50, about 1.1
             // quadrillion. The constant is unsigned long long because shifting a 32-bit int by 50
             // is undefined.
             Write(builtIn() / "mainapp.zip",
                   hubtest::ZipBuilder().File("mainapp/a.bundle", "bundle v1").Declare(1ull << 50).Bytes());
         },
         [&] { BuiltInMainApp(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        // The settings are stored in the data folder just wiped, but their values are also held in
        // memory. Without the reload the MiniVersion 3 of the previous case would survive and the
        // HasKey check below would fail.
        engine::StoredSettings::Reload();
        // The packages are written before fill, since the last case replaces mainapp.zip and would
        // otherwise be overwritten by the valid one.
        BuiltInMainApp();
        c.fill();
        calls.clear();
        InitGame();
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
        EXPECT_EQ(Read(data() / "bytes" / "code.bytes"), "code v1") << "what could be extracted was";
        EXPECT_FALSE(fs::exists(data() / "mainapp.txt"));
        // HasKey is asked instead of GetInt, so that a stored 0 would not pass for a version never
        // written.
        EXPECT_FALSE(engine::StoredSettings::HasKey("MiniVersion"));

        c.free();
        calls.clear();
        InitGame();
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle v1");
        EXPECT_EQ(Read(data() / "mainapp.txt"), Read(builtIn() / "mainapp.txt"));
        EXPECT_EQ(engine::StoredSettings::GetInt("MiniVersion"), 3);
    }
}

TEST_F(ExtractionTest, ASubAppPackageThatCouldNotBeCopiedLeavesTheSubAppToTheNextStart) {
    Config(R"({"wrapVersion": 21, "androidLocalPro": "level1", "subappName": ["level1"]})");
    BuiltInSubApp("level1");
    // The raw package is the last of the three, so the bytes and bundle packages could be in place
    // already when this copy fails.
    Write(data() / "level1raw.zip" / "in the way", "x");
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:AllSubApp");
    // Both signs of an installed sub app, the marker and the stamp, must be absent. Either one
    // present would make the state look more finished than it is.
    EXPECT_FALSE(fs::exists(data() / "level1.txt"));
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "install_app_level1", 0), 0);

    fs::remove_all(data() / "level1raw.zip");
    calls.clear();
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(Read(data() / "level1raw" / "r.txt"), "level1 raw");
    EXPECT_EQ(Read(data() / "level1.txt"), Read(builtIn() / "level1.txt"));
}

// Damaged stored settings lose "MiniVersion"; the data folder still says how far the extraction
// came, so updated files are not replaced by the built-in ones.
TEST_F(ExtractionTest, DamagedSettingsTakeTheExtractionStateFromTheDataFolder) {
    // One state of the device after its settings are lost: resVersion is the build that starts
    // next, and keepStamp tells whether extracted.version is still in the data folder.
    struct Case {
        std::string name;
        int resVersion;
        bool keepStamp;
        bool extractsAgain;
    };
    // Version 3 was extracted in each case. With its stamp, build 3 is done and build 4 is newer,
    // so it extracts; without the stamp the existing list is enough for build 3 to count as done.
    const Case cases[] = {
        {"same build", 3, true, false},
        {"same build, list from before the stamp", 3, false, false},
        {"a newer build", 4, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::create_directories(data());
        engine::StoredSettings::Reload();
        Config(R"({"resVersion": 3})");
        BuiltInMainApp();
        calls.clear();
        InitGame();
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        // An update replaced a file and the list since.
        Write(data() / "mainapp" / "a.bundle", "bundle updated");
        const std::string updatedList = "mainapp/a.bundle|" + Md5("bundle updated") + "\n";
        Write(data() / "mainapp.txt", updatedList);
        if (!c.keepStamp) fs::remove(data() / "extracted.version");
        // The text stops inside a key, so it is not valid JSON and the 3 in it cannot be relied
        // on. The reload that follows makes the settings read this file as a new process would.
        Write(data() / "settings.json", "{\"MiniVersion\": 3, \"ConfigTi");
        engine::StoredSettings::Reload();

        Config(R"({"resVersion": )" + std::to_string(c.resVersion) + "}");
        calls.clear();
        InitGame();
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
        // The damaged file is set aside under another name with its content intact, and not
        // silently overwritten.
        EXPECT_EQ(Read(data() / "settings.json.bad"), "{\"MiniVersion\": 3, \"ConfigTi");
        // The version is written back even when nothing was extracted, so the following start no
        // longer depends on the data folder's evidence.
        EXPECT_EQ(engine::StoredSettings::GetInt("MiniVersion"), c.resVersion);
        if (c.extractsAgain) {
            EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle v1");
            EXPECT_EQ(Read(data() / "mainapp.txt"), Read(builtIn() / "mainapp.txt"));
        } else {
            EXPECT_EQ(Read(data() / "mainapp" / "a.bundle"), "bundle updated");
            EXPECT_EQ(Read(data() / "mainapp.txt"), updatedList);
        }
    }
}

// A kill during a copy leaves its temporary file behind; the next start deletes those of earlier
// processes, wherever in the data folder they are, and nothing else.
TEST_F(ExtractionTest, TemporariesOfEarlierRunsAreDeletedAtTheStart) {
    Config(R"({"resVersion": 3})");
    BuiltInMainApp();
    InitGame();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));

    // Temporary names end in .tmp, a process id, a dash and a number. The id plus one merely has
    // to differ from this process's own.
    const std::string self = std::to_string(::getpid());
    const std::string other = std::to_string(::getpid() + 1);
    const std::vector<fs::path> stale = {data() / ("mainapp.zip.tmp" + other + "-0"),
                                         data() / ("mainapp.zip.tmp" + other + "-1"),
                                         data() / "mainapp" / ("a.bundle.tmp" + other + "-12"),
                                         data() / ("mainapp.txt.tmp" + self + "-3")};
    // The entry with this process's own id must stay last in the vector, because the next
    // statement ages stale.back().
    for (const auto& path : stale) Write(path, "cut short");
    // This process's id, from before it started: a killed process whose id came round again.
    fs::last_write_time(stale.back(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The first name has this process's id and a fresh time, so it may belong to a copy still
    // running. The others miss the pattern: no id or number at all, a letter after the dash, and
    // no id before the dash.
    const std::vector<fs::path> kept = {data() / ("mainapp.txt.tmp" + self + "-4"), data() / "notes.tmp",
                                        data() / "mainapp" / "x.tmp12-a", data() / "mainapp" / "y.tmp-3"};
    for (const auto& path : kept) Write(path, "keep");

    calls.clear();
    InitGame();
    // The extraction was already done, so the start completes at once; the cleanup has to happen
    // even then, and before the completion.
    EXPECT_EQ(calls, std::vector<std::string>{"complete:mainapp"});
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST_F(ExtractionTest, CopyingTheBuiltInFolderSkipsSideFilesAndPerBundleManifests) {
    Write(builtIn() / "sub" / "a.meta", "m");
    Write(builtIn() / "sub" / "sub.manifest", "own manifest");
    Write(builtIn() / "sub" / "a.bundle.manifest", "per bundle");
    Write(builtIn() / "sub" / "a.bundle", "b");
    Write(builtIn() / "top.txt", "t");
    AppUpdateAndDownloader::CopyDirectory(builtIn().string(), (dir_ / "copy").string(), true);
    EXPECT_TRUE(fs::exists(dir_ / "copy" / "top.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "copy" / "sub" / "a.bundle"));
    // A manifest named after its folder is kept, as sub/sub.manifest here, while the one named
    // after a.bundle is left out.
    EXPECT_TRUE(fs::exists(dir_ / "copy" / "sub" / "sub.manifest"));
    EXPECT_FALSE(fs::exists(dir_ / "copy" / "sub" / "a.meta"));
    EXPECT_FALSE(fs::exists(dir_ / "copy" / "sub" / "a.bundle.manifest"));

    // With false as the last argument just the top level is copied, and the subfolder is not even
    // created empty.
    AppUpdateAndDownloader::CopyDirectory(builtIn().string(), (dir_ / "flat").string(), false);
    EXPECT_TRUE(fs::exists(dir_ / "flat" / "top.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "flat" / "sub"));
}

TEST_F(ExtractionTest, TwoBuiltInSubAppsReportSixStepsAndGetMarkersAndStamps) {
    Config(R"({"wrapVersion": 21, "androidLocalPro": "level1,level2", "subappName": ["level1"], "subappVersion": [5]})");
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    // On Android the built-in files are read through the web request facility.
    BuiltInSubApp("level1");
    // level2 has no raw package, yet its place still counts as a step: two sub apps of three
    // packages give the six steps expected below.
    BuiltInSubApp("level2", false);
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));

    std::vector<std::string> expected;
    // The fractions go through a stream at its default six digits, so 1.0f / 6 becomes
    // "progress:0.166667" and the last one "progress:1".
    for (float p : {1.0f / 6, 2.0f / 6, 3.0f / 6, 4.0f / 6, 5.0f / 6, 1.0f}) {
        std::ostringstream text;
        text << "progress:" << p;
        expected.push_back(text.str());
    }
    expected.push_back("complete:AllSubApp");
    EXPECT_EQ(calls, expected);
    for (const char* sub : {"level1", "level2"}) {
        EXPECT_EQ(Read(data() / (std::string(sub) + ".txt")), Read(builtIn() / (std::string(sub) + ".txt")));
        EXPECT_EQ(Read(data() / sub / "b.bundle"), std::string(sub) + " bundle");
        EXPECT_FALSE(fs::exists(data() / (std::string(sub) + ".zip")));
    }
    EXPECT_EQ(Read(data() / "level1raw" / "r.txt"), "level1 raw");
    EXPECT_TRUE(LoggedContaining("start copy sub app" + builtIn().string() + "/level1raw.zip"));
    // Only a sub app the build knows gets its stamp.
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "install_app_level1", 0), 21);
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "install_app_level2", 0), 0);

    // Next start: the stamped sub app is skipped, the unknown one is extracted again, and a
    // stamped one whose marker went missing is extracted again too.
    Write(data() / "level2" / "b.bundle", "changed");
    calls.clear();
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    // substr(9) cuts off "progress:", which is then put back in front, so the first report must be
    // 4/6. The three steps of the skipped level1 are counted as passed without being reported.
    EXPECT_EQ(calls.front(), "progress:" + expected[3].substr(9));
    EXPECT_EQ(Read(data() / "level2" / "b.bundle"), "level2 bundle");

    // The stamp 21 is still in the database, so this shows that the stamp alone does not make a
    // sub app count as installed.
    fs::remove(data() / "level1.txt");
    Write(data() / "level1" / "b.bundle", "changed");
    calls.clear();
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(Read(data() / "level1" / "b.bundle"), "level1 bundle");
    // The default of -1 tells a stored 0 from a key that was never written.
    EXPECT_EQ(engine::StoredSettings::GetInt("SubAppMiniVersion", -1), 0);
}

TEST_F(ExtractionTest, AProgressHandlerThatCancelsStopsTheSubAppExtractionThere) {
    Config(R"({"wrapVersion": 21, "androidLocalPro": "level1,level2", "subappName": ["level1", "level2"]})");
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    BuiltInSubApp("level1");
    BuiltInSubApp("level2");
    InitSubApp();
    // The handler is replaced after InitSubApp because that call sets up the recording first. This
    // loses no report, as the extraction reports over later frames.
    auto* updater = AppUpdateAndDownloader::Instance();
    // The cancel comes with the report of level1's last package, before its marker is written.
    updater->OnProgress = [this, updater](float) {
        calls.push_back("progress");
        // level1 has three packages, so the third report is its last. The cancel happens inside
        // the updater's own callback, and the extraction has to notice it on return before going
        // on.
        if (calls.size() == 3) updater->CancelDownload();
    };
    // A fixed time is run instead of waiting for an end, since a cancelled extraction reports no
    // completion.
    RunFor(3);
    EXPECT_EQ(calls, std::vector<std::string>(3, "progress"));
    EXPECT_TRUE(fs::exists(data() / "level1" / "b.bundle")) << "its packages were done";
    EXPECT_FALSE(fs::exists(data() / "level1.txt"));
    // With neither marker nor stamp, level1 is not taken for installed although its files are
    // there.
    EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "install_app_level1", 0), 0);
    EXPECT_FALSE(fs::exists(data() / "level2"));
    // Reading the default back means the overall version was not recorded for the cancelled run.
    EXPECT_EQ(engine::StoredSettings::GetInt("SubAppMiniVersion", -1), -1);
}

// A sub app whose marker cannot be removed (here a folder stands in its place) keeps its files:
// they are never replaced while it counts as installed.
TEST_F(ExtractionTest, ASubAppWhoseMarkerCannotBeRemovedIsLeftAsItIs) {
    Config(R"({"wrapVersion": 21, "androidLocalPro": "level1,level2"})");
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    BuiltInSubApp("level1");
    BuiltInSubApp("level2");
    // The folder holds a file, so an ordinary remove of level1.txt fails, while the path still
    // exists and looks like a marker.
    Write(data() / "level1.txt" / "stuck", "x");
    Write(data() / "level1" / "b.bundle", "installed");
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls.back(), "complete:AllSubApp");
    EXPECT_EQ(Read(data() / "level1" / "b.bundle"), "installed");
    // The failure stays with level1: the sub app after it is extracted as usual.
    EXPECT_EQ(Read(data() / "level2" / "b.bundle"), "level2 bundle");
    EXPECT_TRUE(LoggedContaining("####Extract: cannot remove"));
}

TEST_F(ExtractionTest, AnEmptyBuiltInListExtractsNothingAndCompletes) {
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }, 1));
    EXPECT_EQ(calls, std::vector<std::string>{"complete:AllSubApp"});
    // The distance between the two iterators is the number of entries in the data folder, so a
    // stray list, copy or folder would raise it above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1) << "only settings.json";
}

TEST_F(ExtractionTest, ASubAppWithoutItsBuiltInListIsSkipped) {
    Config(R"({"wrapVersion": 21, "iosLocalPro": "level1"})");
    BuiltInSubApp("level1");
    // The packages themselves remain, so an extraction that went by them and not by the list would
    // leave a level1 folder.
    fs::remove(builtIn() / "level1.txt");
    InitSubApp();
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    EXPECT_EQ(calls, std::vector<std::string>{"complete:AllSubApp"});
    EXPECT_FALSE(fs::exists(data() / "level1"));
}

} // namespace
} // namespace updatetest
