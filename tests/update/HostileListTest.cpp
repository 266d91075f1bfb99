// What a content server can do with a file list alone, every digest in it its own: an app's list
// writes in that app's folders and nowhere else. A list that names the hub's own files or another
// app's is refused whole, and nothing in the data folder changes.
#include "update/UpdaterTestSupport.h"

#include "hub/core/SQLite.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/base/ContentLayout.h"

#include <map>

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace hostile_list_test {

using hub::AppUpdateAndDownloader;

const std::string kFolder = "android/production/21/";
const std::string kHostile = "served by a hostile server";

// Every file of the data folder and its digest, but the store, which records the failed list
// ("mainapptxt") as it does for every list that does not arrive.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        if (relative.rfind("data.db", 0) == 0) continue;
        files[relative] = Md5(Read(entry.path()));
    }
    return files;
}

class HostileListTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
        // An installed hub: the main app, a sub app, and the hub's own files.
        Install("mainapp", {{"mainapp/a.bundle", "A1"}, {"bytes/code.bytes", "CODE1"}, {"mainappraw/r.txt", "R1"}});
        Install("level4", {{"level4/x.bundle", "X1"}, {"level4bytes/l.bytes", "L1"}});
        for (const std::string hub : {"settings.json", "analytics/queue.db", "sdk/sdkconfig.json",
                                      "remoteconfig/activated.json", "extracted.version"})
            Write(data() / hub, "the hub's own " + hub);
        hub::SQLite::Instance().SetValue("mainapp", "kept", "yes");
        primary.Put(kFolder + "mainapp.zip.txt", "x|1");  // what server selection probes for
        primary.Put(kFolder + "level4.zip.txt", "x|1");
    }
    void Install(const std::string& app, const std::vector<std::pair<std::string, std::string>>& files) {
        std::string list;
        for (const auto& [path, body] : files) {
            Write(data() / path, body);
            list += path + "|" + Md5(body) + "\n";
        }
        Write(data() / (app + ".txt"), list);
    }
    // Serves `app`'s list with one good line and `path`, each with its file, and runs the update.
    void ServeAndUpdate(const std::string& app, const std::string& good, const std::string& path) {
        primary.Put(kFolder + good, "GOOD");
        primary.Put(kFolder + path, kHostile);
        primary.Put(kFolder + app + ".txt", good + "|" + Md5("GOOD") + "\n" + path + "|" + Md5(kHostile) + "\n");
        primary.ClearRequests();
        calls.clear();
        log_.Clear();
        Record();
        AppUpdateAndDownloader::Instance()->UpdateGame(app, -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        RunFor(0.5);
    }
    int FileRequests() {
        int count = 0;
        for (const auto& target : primary.Requests())
            if (target.find("ran=") != std::string::npos && target.find(".txt?") == std::string::npos) ++count;
        return count;
    }
    int RefusedLines() {
        const std::vector<std::string> logs = log_.Texts();
        return static_cast<int>(std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
            return line.find("refused file list") != std::string::npos;
        }));
    }
};

TEST_F(HostileListTest, AListNamingWhatIsNotItsAppsIsRefusedWholeAndNothingChanges) {
    struct Attack {
        std::string app;
        std::string good;  // a line the app may have
        std::string path;  // the line that is not the app's
    };
    const Attack attacks[] = {
        {"mainapp", "mainapp/a.bundle", "data.db"},
        {"mainapp", "mainapp/a.bundle", "settings.json"},
        {"mainapp", "mainapp/a.bundle", "analytics/queue.db"},
        {"mainapp", "mainapp/a.bundle", "sdk/sdkconfig.json"},
        {"mainapp", "mainapp/a.bundle", "remoteconfig/activated.json"},
        {"mainapp", "mainapp/a.bundle", "analytics/new.db"},  // a hub folder's new file too
        {"mainapp", "mainapp/a.bundle", "extracted.version"},
        {"mainapp", "mainapp/a.bundle", "mainapp.txt"},   // its own stored list
        {"mainapp", "mainapp/a.bundle", "level4.txt"},    // another app's marker
        {"mainapp", "mainapp/a.bundle", "level4/x.bundle"},
        {"mainapp", "mainapp/a.bundle", "level4raw/new.txt"},  // a folder of an installed app, not there yet
        {"level4", "level4/x.bundle", "bytes/code.bytes"},     // the main app's code module
        {"level4", "level4/x.bundle", "mainapp/a.bundle"},
        {"level4", "level4/x.bundle", "mainappraw/r.txt"},
        {"level4", "level4/x.bundle", "mainapp.txt"},
        {"level4", "level4/x.bundle", "data.db"},
    };
    for (const Attack& attack : attacks) {
        SCOPED_TRACE(attack.app + " lists " + attack.path);
        const auto before = Snapshot(data());
        ServeAndUpdate(attack.app, attack.good, attack.path);
        EXPECT_EQ(Reports(), (std::vector<std::string>{"fail:" + attack.app, "complete:" + attack.app}));
        EXPECT_EQ(FileRequests(), 0) << "nothing of the list is fetched";
        EXPECT_EQ(Snapshot(data()), before);
        EXPECT_NE(Read(data() / "data.db"), kHostile);
        EXPECT_EQ(hub::SQLite::Instance().GetValue("mainapp", "kept", "").value_or(""), "yes");
        EXPECT_EQ(RefusedLines(), 1);
        EXPECT_TRUE(LoggedContaining(attack.app + ".txt?ran="));
        EXPECT_TRUE(LoggedContaining("line 2: \"" + attack.path + "\""));
    }
}

// A folder that is nobody's is a slip in the list, not an attack: its line costs its own file.
TEST_F(HostileListTest, APathInAFolderThatIsNobodysCostsOnlyItsLine) {
    for (const auto& [app, good, slip] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"mainapp", "mainapp/a.bundle", "mainap/a.bundle"}, {"level4", "level4/x.bundle", "level44/x.bundle"}}) {
        SCOPED_TRACE(slip);
        ServeAndUpdate(app, good, slip);
        EXPECT_EQ(Reports(), std::vector<std::string>{"complete:" + app});
        EXPECT_EQ(Read(data() / good), "GOOD");
        EXPECT_FALSE(fs::exists(data() / slip));
        EXPECT_EQ(FileRequests(), 1);
        EXPECT_TRUE(LoggedContaining(": skipped line 2: path \"" + slip + "\" lies outside " + app + "'s folders"));
        EXPECT_EQ(RefusedLines(), 0);
    }
}

// The install and the pre-cache keep the list as the app's marker: a hostile one is not kept, so
// the app does not count as installed, and the main app's files stay as they are.
TEST_F(HostileListTest, AnInstallOrAPreCacheWhoseListNamesTheMainAppsFilesLeavesNoMarker) {
    const std::vector<std::pair<std::string, std::string>> files = {{"level1/scene.bundle", "SCENE"}};
    primary.PublishApp(kFolder, "level1", files, true);
    primary.Put(kFolder + "level1.txt", "level1/scene.bundle|" + Md5("SCENE") + "\nbytes/code.bytes|" + Md5(kHostile) + "\n");

    Record();
    AppUpdateAndDownloader::Instance()->DownloadSonApp("level1", -1);
    ASSERT_TRUE(RunUntil([&] { return Finished(); }));
    RunFor(1);
    EXPECT_EQ(Reports().front(), "fail:level1");
    EXPECT_FALSE(fs::exists(data() / "level1.txt"));
    EXPECT_FALSE(AppUpdateAndDownloader::Instance()->IsAppIsInstalled("level1"));
    EXPECT_EQ(Read(data() / "bytes/code.bytes"), "CODE1");
    EXPECT_EQ(RefusedLines(), 1);
    EXPECT_TRUE(LoggedContaining("AppUpdateAndDownload>> refused file list"));

    fs::remove_all(data() / "level1");
    log_.Clear();
    std::vector<std::string> failed;
    auto* background = hub::AppBackgroundDownload::Instance();
    background->OnBGDFail = [&](const std::string& name) { failed.push_back(name); };
    background->OnBGDComplete = [&](const std::string& name) { failed.push_back("complete:" + name); };
    primary.Put(kFolder + "level1.txt", "level1/scene.bundle|" + Md5("SCENE") + "\nlevel4.txt|" + Md5(kHostile) + "\n");
    AppUpdateAndDownloader::Instance()->BGDDownloadSonApp({"level1"}, {21}, hub::ABFile, "", "");
    ASSERT_TRUE(RunUntil([&] { return !failed.empty(); }));
    EXPECT_EQ(failed, std::vector<std::string>{"level1"});
    EXPECT_FALSE(fs::exists(data() / "level1.txt"));
    EXPECT_EQ(RefusedLines(), 1);
    EXPECT_TRUE(LoggedContaining("AppBackgroundDownload>> refused file list"));
}

TEST(ListRule, AnAppsFoldersAreItsOwnWhatIsThereOrTheHubsIsTakenTheRestIsASlip) {
    const auto rule = hub::ListRule::ForApp("level4", {"data.db", "level5.txt", "fonts", "level4", "mainapp.txt"});
    struct Case {
        std::string path;
        std::optional<engine::ErrorKind> refused;  // nullopt: the app's to write
    };
    const Case cases[] = {
        {"level4/a/b.bundle", std::nullopt},
        {"level4bytes/l.bytes", std::nullopt},
        {"level4raw/r.txt", std::nullopt},
        {"level4.txt", engine::ErrorKind::Refused},  // any file at the top
        {"new.json", engine::ErrorKind::Refused},
        {"fonts/f.ttf", engine::ErrorKind::Refused},  // there, and not the app's
        {"level5raw/r.txt", engine::ErrorKind::Refused},  // an app whose list is there
        {"bytes/code.bytes", engine::ErrorKind::Refused},  // the main app's, even when absent
        {"sdk/x", engine::ErrorKind::Refused},
        {"level44/x", engine::ErrorKind::Invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const engine::Status checked = rule.Check(c.path);
        EXPECT_EQ(checked.ok(), !c.refused) << checked.message();
        if (c.refused && !checked) {
            EXPECT_EQ(checked.kind(), *c.refused) << checked.message();
        }
    }
    EXPECT_TRUE(hub::ListRule::Anywhere().Check("data.db"));
    const auto main = hub::ListRule::ForApp("mainapp", {"mainapp", "bytes"});
    for (const std::string own : {"bytes/c.bytes", "mainapp/a", "mainappraw/r"}) EXPECT_TRUE(main.Check(own)) << own;
    EXPECT_EQ(main.Check("remoteconfig/activated.json").kind(), engine::ErrorKind::Refused);
}

} // namespace hostile_list_test
} // namespace updatetest
