/*
 * Checks the key-value settings against real files in temporary folders: values are read back
 * after Reload, and damaged files, foreign entries and failed writes are survived. StoredSettings
 * is process-wide state reached through static calls, so the fixture points the data path at a new
 * folder and reloads before a test, and undoes both after it. Reload drops the values in memory
 * and reads the file again, so checks made before it see memory and checks after it see what
 * reached the disk. Errors are counted through the captured log.
 */
#include "engine/platform/StoredSettings.h"

#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "support/TestFiles.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using engine::StoredSettings;

using hubtest::ReadFile;
using hubtest::WriteFile;

class StoredSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = MakeFolder();
        engine::Application::SetPersistentDataPath(folder_.string());
        // Has to follow SetPersistentDataPath: the folder is picked up at Reload, and without it
        // the settings would still belong to the folder used before.
        StoredSettings::Reload();
    }

    void TearDown() override {
        engine::Application::Reset();
        // Lets go of the test's folder before it is deleted, so no later write is aimed at a
        // removed path.
        StoredSettings::Reload();
        for (auto& f : folders_) fs::remove_all(f);
    }

    fs::path MakeFolder() {
        std::random_device rd;
        // Two random numbers in the name keep test processes running side by side out of one
        // another's folders.
        fs::path f = fs::temp_directory_path() / ("hubkit-settings-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(f);
        folders_.push_back(f);
        return f;
    }

    fs::path SettingsFile() const { return folder_ / "settings.json"; }

    std::vector<std::string> Errors() const { return log_.Lines(engine::LogType::Error); }

    fs::path folder_;
    std::vector<fs::path> folders_;
    hubtest::LogCapture log_;
};

TEST_F(StoredSettingsTest, ValuesOfEachTypeSurviveAReloadWithTheirType) {
    StoredSettings::SetInt("count", -42);
    StoredSettings::SetFloat("ratio", 0.1f);
    StoredSettings::SetFloat("whole", 5.0f);
    // Two-byte UTF-8, quotes and a newline: characters that JSON text has to escape or carry
    // through unharmed.
    StoredSettings::SetString("name", "ru\xC3\xA9 \"quoted\"\n");
    StoredSettings::SetInt("big", std::numeric_limits<int>::min());

    StoredSettings::Reload();

    EXPECT_EQ(StoredSettings::GetInt("count"), -42);
    EXPECT_EQ(StoredSettings::GetFloat("ratio"), 0.1f);
    // An integral float stays a float: reading it as an int gives the default.
    EXPECT_EQ(StoredSettings::GetFloat("whole"), 5.0f);
    EXPECT_EQ(StoredSettings::GetInt("whole", -1), -1);
    EXPECT_EQ(StoredSettings::GetString("name"), "ru\xC3\xA9 \"quoted\"\n");
    EXPECT_EQ(StoredSettings::GetInt("big"), std::numeric_limits<int>::min());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(StoredSettingsTest, MissingKeysAndOtherTypesGiveTheDefault) {
    StoredSettings::SetString("text", "abc");

    EXPECT_FALSE(StoredSettings::HasKey("absent"));
    EXPECT_EQ(StoredSettings::GetInt("absent"), 0);
    EXPECT_EQ(StoredSettings::GetInt("absent", 9), 9);
    EXPECT_EQ(StoredSettings::GetFloat("absent", 1.5f), 1.5f);
    EXPECT_EQ(StoredSettings::GetString("absent"), "");
    EXPECT_EQ(StoredSettings::GetString("absent", "d"), "d");

    EXPECT_TRUE(StoredSettings::HasKey("text"));
    EXPECT_EQ(StoredSettings::GetInt("text", 3), 3);
    EXPECT_EQ(StoredSettings::GetFloat("text", 2.0f), 2.0f);

    // A Set of another type replaces the value and its type.
    StoredSettings::SetInt("text", 7);
    EXPECT_EQ(StoredSettings::GetInt("text"), 7);
    EXPECT_EQ(StoredSettings::GetString("text", "gone"), "gone");
}

TEST_F(StoredSettingsTest, EveryWriteReachesTheFileBeforeItReturns) {
    StoredSettings::SetInt("a", 1);
    auto doc = nlohmann::json::parse(ReadFile(SettingsFile()));
    EXPECT_EQ(doc["a"], 1);

    StoredSettings::SetString("b", "x");
    StoredSettings::DeleteKey("a");
    doc = nlohmann::json::parse(ReadFile(SettingsFile()));
    EXPECT_FALSE(doc.contains("a"));
    EXPECT_EQ(doc["b"], "x");

    StoredSettings::DeleteAll();
    // Deleting everything leaves a file with an empty object, not a missing or empty file.
    EXPECT_EQ(nlohmann::json::parse(ReadFile(SettingsFile())), nlohmann::json::object());

    // Only the settings file is left: the temporary file of each write was renamed into place.
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

TEST_F(StoredSettingsTest, DeletionsSurviveAReload) {
    StoredSettings::SetInt("keep", 1);
    StoredSettings::SetInt("drop", 2);
    StoredSettings::DeleteKey("drop");
    StoredSettings::DeleteKey("never-set");
    StoredSettings::Reload();
    EXPECT_TRUE(StoredSettings::HasKey("keep"));
    EXPECT_FALSE(StoredSettings::HasKey("drop"));

    StoredSettings::DeleteAll();
    StoredSettings::Reload();
    EXPECT_FALSE(StoredSettings::HasKey("keep"));
}

TEST_F(StoredSettingsTest, AFileThatIsNotAnObjectIsKeptAsideLogsOneErrorAndStartsEmpty) {
    fs::path aside = folder_ / "settings.json.bad";
    // In turn: an object cut short, an array, no text at all, a lone string, and bytes that are
    // not UTF-8. The second and fourth are valid JSON, so parsing alone would not reject them.
    for (const char* text : {"{\"a\": 1", "[1, 2]", "", "\"text\"", "\xFF\xFE"}) {
        SCOPED_TRACE(text);
        WriteFile(SettingsFile(), text);
        // The log runs on across the loop, so each round counts from its own start.
        size_t before = Errors().size();
        StoredSettings::Reload();
        EXPECT_FALSE(StoredSettings::HasKey("a"));
        ASSERT_EQ(Errors().size(), before + 1);
        EXPECT_NE(Errors().back().find("kept as " + aside.string()), std::string::npos) << Errors().back();
        // Kept for a look later (an older one replaced), never read again.
        EXPECT_EQ(ReadFile(aside), text);
        EXPECT_FALSE(fs::exists(SettingsFile()));

        StoredSettings::SetInt("a", 3);
        StoredSettings::Reload();
        EXPECT_EQ(StoredSettings::GetInt("a"), 3);
        // The file written by SetInt reads back without a new error, and the copy put aside stays
        // untouched.
        EXPECT_EQ(Errors().size(), before + 1);
        EXPECT_EQ(ReadFile(aside), text);
    }
}

TEST_F(StoredSettingsTest, EntriesOfForeignTypesAreSkippedAndTheRestKept) {
    // 99999999999 is above the int maximum of 2147483647, so it is skipped like the list and the
    // boolean.
    WriteFile(SettingsFile(), R"({"good": 4, "list": [1], "flag": true, "huge": 99999999999, "s": "t"})");
    StoredSettings::Reload();

    EXPECT_EQ(StoredSettings::GetInt("good"), 4);
    EXPECT_EQ(StoredSettings::GetString("s"), "t");
    EXPECT_FALSE(StoredSettings::HasKey("list"));
    EXPECT_FALSE(StoredSettings::HasKey("flag"));
    EXPECT_FALSE(StoredSettings::HasKey("huge"));
    // Three entries are skipped but a single error is logged, and it names the list.
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_NE(Errors()[0].find("\"list\""), std::string::npos);
}

TEST_F(StoredSettingsTest, SettingsStayWithTheirFolderUntilReload) {
    StoredSettings::SetInt("where", 1);
    fs::path other = MakeFolder();
    engine::Application::SetPersistentDataPath(other.string());

    // The path has changed but no Reload has run, so this write still goes to the first folder.
    StoredSettings::SetInt("later", 2);
    EXPECT_FALSE(fs::exists(other / "settings.json"));
    EXPECT_EQ(StoredSettings::FilePath(), SettingsFile().string());

    StoredSettings::Reload();
    EXPECT_FALSE(StoredSettings::HasKey("where"));
    StoredSettings::SetInt("there", 3);
    EXPECT_TRUE(fs::exists(other / "settings.json"));
}

TEST_F(StoredSettingsTest, ValuesTheFileCannotHoldAreRefused) {
    StoredSettings::SetFloat("f", 1.0f);
    StoredSettings::SetFloat("f", std::numeric_limits<float>::quiet_NaN());
    StoredSettings::SetFloat("f", std::numeric_limits<float>::infinity());
    // \xC3 opens a two-byte UTF-8 sequence that nothing completes; the \xFF in the key below
    // cannot occur in UTF-8 at all.
    StoredSettings::SetString("s", "bad \xC3");
    StoredSettings::SetInt("bad key \xFF", 1);

    EXPECT_EQ(StoredSettings::GetFloat("f"), 1.0f);
    EXPECT_FALSE(StoredSettings::HasKey("s"));
    // One error for each refused Set: NaN, infinity, the broken string and the broken key. The
    // first float, 1.0, is left in place.
    EXPECT_EQ(Errors().size(), 4u);
    StoredSettings::Reload();
    EXPECT_EQ(StoredSettings::GetFloat("f"), 1.0f);
}

TEST_F(StoredSettingsTest, AFailedWriteIsLoggedKeptInMemoryAndRetriedBySave) {
    // A plain file where the data folder should be makes every write fail.
    fs::path blocked = MakeFolder() / "blocked";
    WriteFile(blocked, "not a folder");
    engine::Application::SetPersistentDataPath(blocked.string());
    StoredSettings::Reload();

    StoredSettings::SetInt("n", 5);
    EXPECT_EQ(StoredSettings::GetInt("n"), 5);
    EXPECT_EQ(Errors().size(), 1u);

    // Turning the path into a real folder makes the write possible; Save alone must bring the 5 to
    // disk, since nothing is set again before Reload.
    fs::remove(blocked);
    fs::create_directories(blocked);
    StoredSettings::Save();
    StoredSettings::Reload();
    EXPECT_EQ(StoredSettings::GetInt("n"), 5);
}

} // namespace
