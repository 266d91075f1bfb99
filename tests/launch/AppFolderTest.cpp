#include "hub/launch/AppFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hubtest::WriteFile;

class AppFolderTest : public ::testing::Test {
protected:
    // The least an app folder needs: StreamingAssets/ and its launch scene; app.json when given.
    fs::path MakeApp(const std::string& folderName, const std::string& appJson) {
        fs::path app = temp_ / folderName;
        fs::create_directories(app / "StreamingAssets");
        WriteFile(app / "Scenes" / "MainApp_Launch.json", R"({"name": "MainApp_Launch", "objects": []})");
        if (!appJson.empty()) WriteFile(app / "app.json", appJson);
        return app;
    }
    hubtest::TempDir temp_{"hubkit-app-folder"};
};

TEST_F(AppFolderTest, TheAppNameComesFromAppJsonElseFromTheFolder) {
    auto named = hub::AppFolder::Open(MakeApp("shipped", R"({"name": "Sample_app-2", "launchScene": "MainApp_Launch"})").string());
    ASSERT_TRUE(named.ok()) << named.message();
    EXPECT_EQ(named->appName(), "Sample_app-2");
    EXPECT_EQ(named->launchScene(), "MainApp_Launch");

    auto unnamed = hub::AppFolder::Open(MakeApp("plain", "").string());
    ASSERT_TRUE(unnamed.ok()) << unnamed.message();
    EXPECT_EQ(unnamed->appName(), "plain");
}

// The name picks the default data folder under the user's data home, so a name that could point
// anywhere else is refused before anything is created.
TEST_F(AppFolderTest, ANameThatIsNotAnAppNameIsRefused) {
    for (const std::string name : {"../x", "..", ".", "", "a/b", "/tmp/x", "a\\b", "x y", "caf\xc3\xa9"}) {
        SCOPED_TRACE(name);
        fs::path app = MakeApp("app", nlohmann::json{{"name", name}}.dump());
        auto opened = hub::AppFolder::Open(app.string());
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.kind(), engine::ErrorKind::Invalid);
        EXPECT_NE(opened.message().find((app / "app.json").string()), std::string::npos) << opened.message();
        EXPECT_NE(opened.message().find("\"" + name + "\""), std::string::npos) << opened.message();
        EXPECT_NE(opened.message().find("an app name is made of letters, digits"), std::string::npos) << opened.message();
    }
}

TEST_F(AppFolderTest, AFolderThatCannotBeUsedSaysWhy) {
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        engine::ErrorKind kind;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"missing", [&] { return temp_ / "nowhere"; }, engine::ErrorKind::NotFound, "is not a readable folder"},
        {"no StreamingAssets",
         [&] {
             fs::path app = MakeApp("bare", "");
             fs::remove_all(app / "StreamingAssets");
             return app;
         },
         engine::ErrorKind::NotFound, "has no StreamingAssets/ folder"},
        {"app.json not an object", [&] { return MakeApp("list", "[1, 2]"); }, engine::ErrorKind::Invalid, "is not a JSON object"},
        // Found by fuzzing: a number past the range of a double used to end the host.
        {"a number out of range", [&] { return MakeApp("huge", R"({"settings": {"x": 1e400}})"); },
         engine::ErrorKind::Invalid, "is not a JSON object: number overflow"},
        {"nested too deep",
         [&] { return MakeApp("deep", "{\"settings\": " + std::string(5000, '[') + std::string(5000, ']') + "}"); },
         engine::ErrorKind::Refused, "nests deeper than"},
        {"no launch scene", [&] { return MakeApp("other", R"({"launchScene": "Elsewhere"})"); }, engine::ErrorKind::NotFound,
         "has no scene \"Elsewhere\" in Scenes/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = hub::AppFolder::Open(c.make().string());
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.kind(), c.kind);
        EXPECT_NE(opened.message().find(c.says), std::string::npos) << opened.message();
    }
}

// The host refuses such a name as a fatal error of its own, and the data home stays as it was.
TEST_F(AppFolderTest, TheHostStopsOnABadNameWithOneLine) {
    fs::path app = MakeApp("app", R"({"name": "../escaped"})");
    fs::path home = temp_ / "home";
    fs::create_directories(home);
    auto run = hubtest::RunHubkit("run --clock virtual --stop-at 1 --app " + hubtest::Quote(app),
                                  "XDG_DATA_HOME=" + hubtest::Quote(home) + " XDG_CACHE_HOME=" + hubtest::Quote(home / "cache"));
    EXPECT_NE(run.exitCode, 0) << run.output;
    std::istringstream lines(run.output);
    std::vector<std::string> said;
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << run.output;
    EXPECT_EQ(said[0].rfind("hubkit: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find("\"../escaped\""), std::string::npos) << said[0];
    EXPECT_TRUE(fs::is_empty(home)) << "nothing is created for a refused app";
}

// A sub-app name of the configuration names the marker and folders the extraction writes; one
// that reaches outside the data folder is skipped, the other names are extracted as before.
TEST_F(AppFolderTest, ASubAppNameLeavingTheDataFolderIsSkipped) {
    fs::path app = temp_ / "sample";
    fs::copy(fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "app", app, fs::copy_options::recursive);
    auto config = nlohmann::json::parse(hubtest::ReadFile(app / "StreamingAssets" / "config.json"));
    config["androidLocalPro"] = "../escaped,level9";
    config["timeOut"] = 0;
    WriteFile(app / "StreamingAssets" / "config.json", config.dump());
    // The built-in file lists the extraction reads for the two names.
    WriteFile(app / "escaped.txt", "escaped/a.txt|0123456789abcdef0123456789abcdef\n");
    WriteFile(app / "StreamingAssets" / "level9.txt", "level9/a.txt|0123456789abcdef0123456789abcdef\n");

    fs::path data = temp_ / "home" / "data";
    auto run = hubtest::RunHubkit("run --clock virtual --offline --stop-at play-button --app " + hubtest::Quote(app) +
                                  " --data " + hubtest::Quote(data) + " --cache " + hubtest::Quote(temp_ / "home" / "cache"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("androidLocalPro: \"../escaped\" is skipped"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(temp_ / "home" / "escaped.txt"));
    EXPECT_TRUE(fs::exists(data / "level9.txt"));
}

} // namespace
