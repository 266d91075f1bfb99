/*
 * Runs `hubkit bundle` and judges it by its exit code, its printed text and the files it leaves.
 * The fixture supplies small source files and one valid description: the first test builds it
 * twice and loads the result back through the engine, the second spoils a fresh copy in one way
 * per case. The last test works in a folder of its own and takes its description from the README,
 * so a change to that example can fail it.
 */
#include "engine/assets/AssetBundle.h"
#include "engine/assets/AssetBundleManifest.h"
#include "engine/assets/ImageCodec.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using Result = hubtest::RunResult;

Result Hubkit(const std::string& arguments) { return hubtest::RunHubkit(arguments); }
std::string Read(const fs::path& path) { return hubtest::ReadFile(path); }
void Write(const fs::path& path, const std::string& bytes) { hubtest::WriteFile(path, bytes); }

// The 4 by 2 size leaves room for the sprite's 2 by 2 rect in Description().
std::string Png() {
    auto bytes = engine::ImageCodec::EncodeToPNG(*engine::ImageCodec::Blank(4, 2));
    return std::string(bytes.begin(), bytes.end());
}

// A source folder with a texture, a font and a template naming the texture from another bundle.
class BundleCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("hubkit-bundle-" + std::to_string(std::random_device()()));
        Write(dir_ / "src/tex.png", Png());
        Write(dir_ / "src/font.ttf", "font");
        // These four bytes are no real font; the first test expects them back unchanged.
        Write(dir_ / "src/card.json", json{{"name", "Card"}, {"components", {{{"type", "Image"},
                                                                            {"fields", {{"sprite", {{"asset", "tile"}}}}}}}}}
                                          .dump());
    }
    void TearDown() override {
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The failure cases reach into this by position: bundle 0 holds tex, tile and chineseFont in
    // that order, bundle 1 holds Card. Reordering the entries would make those cases spoil the
    // wrong one.
    static json Description() {
        // In these braces a list made up of pairs that start with a string becomes a JSON object,
        // and other lists become arrays; that is why a list of one asset still needs its extra
        // pair of braces.
        return {{"folder", "games/cards"},
                {"bundles",
                 {{{"name", "ui.abpack"},
                   {"assets",
                    {{{"name", "tex"}, {"type", "texture"}, {"file", "tex.png"}, {"wrapMode", "repeat"}},
                     {{"name", "tile"}, {"type", "sprite"}, {"texture", "tex"}, {"rect", {0, 0, 2, 2}}},
                     {{"name", "chineseFont"}, {"type", "font"}, {"file", "font.ttf"}}}}},
                  {{"name", "cards.abpack"},
                   {"dependencies", {"ui.abpack"}},
                   {"assets", {{{"name", "Card"}, {"type", "template"}, {"file", "card.json"}}}}}}}};
    }
    // The description is written beside the files it names and replaces the one from the build
    // before; a different `out` keeps two results apart.
    Result Build(const json& description, const std::string& out = "out") {
        Write(dir_ / "src/folder.json", description.dump(1));
        return Hubkit("bundle " + (dir_ / "src/folder.json").string() + " --out " + (dir_ / out).string());
    }
    fs::path dir_;
};

TEST_F(BundleCommandTest, BuildsTheFolderAndItsManifestTheSameWayEveryTime) {
    auto run = Build(Description());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The count leaves out the manifest bundle, which takes its name from the last part of the
    // folder: games/cards gives games/cards/cards.
    EXPECT_NE(run.output.find("wrote 2 bundles and the manifest bundle \"games/cards/cards\""), std::string::npos)
        << run.output;
    const fs::path folder = dir_ / "out/games/cards";

    auto manifestBundle = engine::AssetBundle::LoadFromMemory(Read(folder / "cards"));
    ASSERT_TRUE(manifestBundle) << manifestBundle.message();
    auto manifest = (*manifestBundle)->LoadAsset<engine::AssetBundleManifest>("AssetBundleManifest");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->GetAllDependencies("cards.abpack"), std::vector<std::string>{"ui.abpack"});

    auto read = engine::AssetBundle::LoadFromMemory(Read(folder / "ui.abpack"));
    ASSERT_TRUE(read) << read.message();
    auto ui = *read;
    EXPECT_EQ(ui->LoadAsset<engine::Texture2D>("tex")->wrapMode, engine::TextureWrapMode::Repeat);
    // A width of 2, not the texture's 4, shows that the rect was applied.
    EXPECT_EQ(ui->LoadAsset<engine::Sprite>("tile")->rect.width, 2);
    EXPECT_EQ(ui->LoadAsset<engine::Font>("chineseFont")->data, "font");

    // The second build goes to another folder, so the files can be compared byte for byte.
    ASSERT_EQ(Build(Description(), "again").exitCode, 0);
    for (const char* file : {"cards", "ui.abpack", "cards.abpack"})
        EXPECT_EQ(Read(folder / file), Read(dir_ / "again/games/cards" / file)) << file;
}

TEST_F(BundleCommandTest, ABadDescriptionFailsWithOneLineAndWritesNothing) {
    // Both broken files exist, so their cases get past the missing file check and fail on content.
    Write(dir_ / "src/broken.png", "not an image");
    Write(dir_ / "src/broken.json", "{");
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* says;
    };
    // The misspelt key is added beside the valid wrapMode. For the cycle, cards.abpack already
    // depends on ui.abpack, so the reverse dependency closes the loop. Emptying the dependencies
    // leaves Card naming a tile that its own bundle lacks; json::array() is needed there, as plain
    // {} would assign null. chineseFont does exist, but as a font.
    const Case cases[] = {
        {"a missing file", [](json& d) { d["bundles"][0]["assets"][2]["file"] = "none.ttf"; }, "none.ttf\": No such file or directory"},
        {"an unknown type", [](json& d) { d["bundles"][0]["assets"][2]["type"] = "mesh"; }, "\"type\" is none of"},
        {"a misspelt setting", [](json& d) { d["bundles"][0]["assets"][0]["wrapmode"] = "repeat"; },
         "\"wrapmode\" is not a setting of a texture"},
        {"capitals", [](json& d) { d["bundles"][0]["name"] = "UI.abpack"; }, "looked up lower-cased"},
        {"an unknown dependency", [](json& d) { d["bundles"][1]["dependencies"] = {"nope.abpack"}; },
         "not one of the bundles"},
        {"a cycle", [](json& d) { d["bundles"][0]["dependencies"] = {"cards.abpack"}; }, "cycle"},
        {"a reference outside the dependencies", [](json& d) { d["bundles"][1]["dependencies"] = json::array(); },
         "names asset \"tile\", which is in neither"},
        {"an image that does not decode", [](json& d) { d["bundles"][0]["assets"][0]["file"] = "broken.png"; },
         "does not load"},
        {"a sprite of no texture", [](json& d) { d["bundles"][0]["assets"][1]["texture"] = "chineseFont"; },
         "names no texture"},
        {"a template that is not JSON", [](json& d) { d["bundles"][1]["assets"][0]["file"] = "broken.json"; },
         "is not a JSON object: parse error at line 1, column 2"},
        {"a folder climbing out", [](json& d) { d["folder"] = "../up"; }, "\"folder\" must be"},
    };
    for (const Case& c : cases) {
        json description = Description();
        c.change(description);
        // The cases share one output folder, so one that leaves it behind makes the later ones
        // fail too.
        auto run = Build(description, "failed");
        EXPECT_NE(run.exitCode, 0) << c.what;
        EXPECT_NE(run.output.find("hubkit: "), std::string::npos) << c.what;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.what << ": " << run.output;
        EXPECT_FALSE(fs::exists(dir_ / "failed")) << c.what;
    }
}

} // namespace

namespace {

// The description the README shows builds as written, given the files it names.
TEST(BundleReadmeTest, TheReadmeExampleBuildsAsWritten) {
    hubtest::TempDir temp("hubkit-bundle-readme");
    const std::string readme = Read(fs::path(HUBKIT_SOURCE_DIR) / "README.md");
    const size_t section = readme.find("## `hubkit bundle`");
    ASSERT_NE(section, std::string::npos);
    // Searching from the heading skips JSON blocks of earlier sections.
    const size_t begin = readme.find("```json\n", section);
    ASSERT_NE(begin, std::string::npos);
    // The opening fence with its newline is 8 characters: with begin at 100 and end at 150, the
    // description starts at 108 and is 42 long.
    const size_t end = readme.find("```", begin + 8);
    const std::string description = readme.substr(begin + 8, end - begin - 8);
    ASSERT_TRUE(json::accept(description)) << description;

    const fs::path src = temp / "src";
    auto png = [](int width, int height) {
        auto bytes = engine::ImageCodec::EncodeToPNG(*engine::ImageCodec::Blank(width, height));
        return std::string(bytes.begin(), bytes.end());
    };
    Write(src / "textures/line.png", png(8, 2));
    Write(src / "textures/panel.png", png(96, 48));
    Write(src / "materials/Custom_Pipe.json", json{{"shader", "Custom/Pipe"}, {"mainTexture", {{"asset", "line"}}}}.dump());
    // No file written here is called title_plate, so the description has to define that name.
    Write(src / "scenes/MainApp_MainPage.json",
          json{{"name", "MainApp_MainPage"},
               {"objects",
                {{{"name", "Title"},
                  {"components", {{{"type", "Image"}, {"fields", {{"sprite", {{"asset", "title_plate"}}}}}}}}}}}}
              .dump());
    // Written exactly as cut from the README, not parsed and dumped again.
    Write(src / "mainapp.json", description);
    auto run = Hubkit("bundle " + (src / "mainapp.json").string() + " --out " + (temp / "out").string());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The bundle's file name is lower case although the scene's is not.
    EXPECT_TRUE(fs::exists(temp / "out/mainapp/mainapp_mainpage.abpack")) << run.output;
    EXPECT_TRUE(fs::exists(temp / "out/mainapp/mainapp")) << run.output;
}

} // namespace
