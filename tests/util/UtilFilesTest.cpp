/*
 * Exercises the file helpers on a temporary tree that stands in for the app's streaming and
 * persistent folders: listing, writing, deleting, loading and saving images, and building platform
 * root paths. SetUp points the application paths at that tree, and relative image names are then
 * looked up in it. Test images carry their own coordinates in their pixels, so a shifted or
 * flipped copy is noticed. Captured log lines above Info level show which outcomes count as
 * problems and which are silent.
 */
#include "engine/assets/ImageCodec.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "hub/util/Util.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

using hub::Util;

class UtilFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("hubkit-utilfiles-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_ / "app/StreamingAssets");
        fs::create_directories(dir_ / "data");
        // Clears any platform or path left by an earlier test before the two paths are set.
        engine::Application::Reset();
        engine::Application::SetStreamingAssetsPath((dir_ / "app/StreamingAssets").string());
        engine::Application::SetPersistentDataPath((dir_ / "data").string());
    }
    void TearDown() override {
        engine::Application::Reset();
        fs::remove_all(dir_);
    }
    void Touch(const fs::path& file, const std::string& bytes = "x") {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // A w x h texture whose pixel (x, y) is (x, y, 7, 255).
    static engine::Texture2D Pattern(int w, int h) {
        // Coordinates are stored as bytes, so pixels are distinct only up to 256 in each
        // direction; the tests stay at 8 or below.
        engine::Texture2D t("pattern");
        t.width = w;
        t.height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) t.pixels.insert(t.pixels.end(), {uint8_t(x), uint8_t(y), 7, 255});
        return t;
    }
    static std::vector<uint8_t> Pixel(const engine::Texture2D& t, int x, int y) {
        // Pixels are stored row by row, four bytes each: (4, 3) in a 5-wide image starts at (3 * 5
        // + 4) * 4 = 76. There is no bounds check.
        auto at = t.pixels.begin() + (static_cast<size_t>(y) * t.width + x) * 4;
        return {at, at + 4};
    }

    fs::path dir_;
    // Every line but the Info ones, in order.
    std::vector<std::string> problems() const {
        return log_.Lines({engine::LogType::Warning, engine::LogType::Error, engine::LogType::Exception, engine::LogType::Debug});
    }
    hubtest::LogCapture log_;
};

TEST_F(UtilFilesTest, FileListingsLeaveOutMetaHiddenAndUnderscoreNamesAndFolders) {
    fs::path folder = dir_ / "list";
    // Only a final ".meta" excludes a name, so "b.meta.txt" is listed, while a leading dot or
    // underscore excludes it whatever the extension.
    for (const char* name : {"a.png", "a.png.meta", ".hidden", "_tmp.png", "b.meta.txt", "c"}) Touch(folder / name);
    fs::create_directories(folder / "sub");
    // Neither the folder nor this file should be listed, which shows that the listing does not
    // descend.
    Touch(folder / "sub/inner.png");
    auto names = Util::GetAllFilesName(folder.string());
    ASSERT_TRUE(names);
    // Directory order is unspecified, so the names are sorted before comparing.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.png", "b.meta.txt", "c"}));
    EXPECT_TRUE(problems().empty());

    std::string missing = (dir_ / "nowhere").string();
    // A missing folder gives an empty optional, which a caller can tell apart from a folder with
    // no files.
    EXPECT_FALSE(Util::GetAllFilesName(missing));
    EXPECT_EQ(problems(), (std::vector<std::string>{"文件名:" + missing + "不存在！"}));
}

TEST_F(UtilFilesTest, CheckIsHaveFilesNameWantsExactlyPngOrJpg) {
    struct Case {
        std::vector<const char*> files;
        bool found;
    };
    // All rows look for the name "a". The extension match is case sensitive, and "ab.png" shows
    // that the whole stem must match, not just its beginning.
    const std::vector<Case> cases = {
        {{"a.png"}, true},       {{"a.jpg"}, true},         {{"a.PNG"}, false},    {{"a.jpeg"}, false},
        {{"ab.png", "b.jpg"}, false}, {{"a.png.meta"}, false}, {{}, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        fs::path folder = dir_ / ("check" + std::to_string(i++));
        fs::create_directories(folder);
        for (const char* f : c.files) Touch(folder / f);
        EXPECT_EQ(Util::CheckIsHaveFilesName(folder.string(), "a"), c.found) << folder;
    }
    fs::create_directories(dir_ / "dirs/a.png");
    EXPECT_FALSE(Util::CheckIsHaveFilesName((dir_ / "dirs").string(), "a")) << "a folder is not a file";
    EXPECT_FALSE(Util::CheckIsHaveFilesName((dir_ / "missing").string(), "a"));
    // This file is really there, so "../outside" asked from the empty folder would find it if the
    // name were allowed to climb out.
    Touch(dir_ / "outside.png");
    fs::create_directories(dir_ / "empty");
    EXPECT_FALSE(Util::CheckIsHaveFilesName((dir_ / "empty").string(), "../outside"));
}

TEST_F(UtilFilesTest, WriteBytesMakesTheFolderAndReplacesTheWholeFile) {
    std::string path = (dir_ / "deep/er/file.bin").string();
    ASSERT_TRUE(Util::WriteBytes(path, std::string("a longer first content")));
    // Shorter than the first content, so any bytes left from the old file would show in the
    // comparison below.
    ASSERT_TRUE(Util::WriteBytes(path, std::vector<uint8_t>{'o', 'k', 0, 1}));
    // The explicit length is needed because the text holds a zero byte; without it the string
    // would end after "ok".
    EXPECT_EQ(Util::GetFileText(path), std::string("ok\0\1", 4));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "deep/er"), fs::directory_iterator()), 1) << "no temporary left";

    Util::DeleteFile(path);
    EXPECT_FALSE(fs::exists(path));
    Util::DeleteFile(path);
    EXPECT_TRUE(problems().empty()) << "deleting a missing file is not an error";
    // Reading a missing file gives empty text and logs one problem, unlike deleting it.
    EXPECT_EQ(Util::GetFileText(path), "");
    EXPECT_EQ(problems().size(), 1u);
}

TEST_F(UtilFilesTest, FoldersAreDeletedWithTheirContentsOnlyWhenRecursive) {
    fs::path folder = dir_ / "tree";
    Touch(folder / "a/b.txt");
    EXPECT_TRUE(Util::HaveDirectory(folder.string()));
    // A folder with contents survives a non-recursive delete, and the refusal is logged.
    Util::DeleteDirectory(folder.string(), false);
    EXPECT_TRUE(Util::HaveDirectory(folder.string()));
    EXPECT_EQ(problems().size(), 1u);
    Util::DeleteDirectory(folder.string(), true);
    EXPECT_FALSE(Util::HaveDirectory(folder.string()));
    EXPECT_FALSE(Util::HaveDirectory((dir_ / "data/../app/StreamingAssets/none").string()));
}

TEST_F(UtilFilesTest, TexturesLoadFromThePersistentCopyFirstAndCanDropTheirPixels) {
    auto red = Pattern(3, 2);
    auto blue = Pattern(5, 4);
    Util::SaveTexture2D((dir_ / "app/StreamingAssets/img/pic.png").string(), &red);
    // Only the streaming copy exists so far, so the 3-wide image is found there. Once the
    // persistent copy is saved below, the same name gives the 5-wide one.
    EXPECT_EQ(Util::LoadTexture2D("img/pic.png", false)->width, 3);
    Util::SaveTexture2D((dir_ / "data/img/pic.png").string(), &blue);

    auto readable = Util::LoadTexture2D("img/pic.png", false);
    ASSERT_TRUE(readable);
    EXPECT_EQ(readable->width, 5);
    EXPECT_EQ(readable->height, 4);
    EXPECT_TRUE(readable->readable);
    EXPECT_EQ(Pixel(*readable, 4, 3), (std::vector<uint8_t>{4, 3, 7, 255})) << "rows keep their order through PNG";

    // The second argument defaults to dropping the pixels: the size stays known but the image
    // cannot be encoded again.
    auto readOnly = Util::LoadTexture2D("img/pic.png");
    EXPECT_EQ(readOnly->width, 5);
    EXPECT_FALSE(readOnly->readable);
    EXPECT_TRUE(engine::ImageCodec::EncodeToPNG(*readOnly).empty()) << "it cannot be read back";

    // A missing image gives null without a log line, since the count at the end of this test is 1
    // and belongs to the broken file.
    EXPECT_FALSE(Util::LoadTexture2D("img/none.png"));
    Touch(dir_ / "data/img/broken.png", "not an image");
    auto broken = Util::LoadTexture2D("img/broken.png", false);
    ASSERT_TRUE(broken) << "an undecodable file still gives a texture";
    // The fallback texture is 2 wide, so a caller gets something to draw instead of null.
    EXPECT_EQ(broken->width, 2);
    EXPECT_EQ(problems().size(), 1u) << "with a warning";
}

TEST_F(UtilFilesTest, ARenderTargetRectangleIsCopiedAndSaved) {
    auto target = Pattern(8, 6);
    // The fractional width 3.9 is cut to 3, not rounded to 4. Pixel (0, 0) of the copy is (2, 1)
    // of the source, and (2, 1) is (4, 2).
    auto part = Util::RenderTextureToTexture2D(&target, engine::Rect{2, 1, 3.9f, 2});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 3);
    EXPECT_EQ(part->height, 2);
    EXPECT_EQ(Pixel(*part, 0, 0), (std::vector<uint8_t>{2, 1, 7, 255}));
    EXPECT_EQ(Pixel(*part, 2, 1), (std::vector<uint8_t>{4, 2, 7, 255}));
    EXPECT_FALSE(Util::RenderTextureToTexture2D(nullptr, engine::Rect{0, 0, 1, 1}));

    // Saved under the persistent folder so that the relative name below finds it.
    std::string file = (dir_ / "data/shots/shot.png").string();
    Util::SaveRenderTexture(file, &target);
    auto loaded = Util::LoadTexture2D("shots/shot.png", false);
    ASSERT_TRUE(loaded);
    // PNG is lossless, so the bytes must match exactly.
    EXPECT_EQ(loaded->pixels, target.pixels);
    // A null source must not leave a file behind, not even an empty one.
    Util::SaveRenderTexture((dir_ / "data/none.png").string(), nullptr);
    Util::SaveTexture2D((dir_ / "data/none.png").string(), nullptr);
    EXPECT_FALSE(fs::exists(dir_ / "data/none.png"));
}

TEST_F(UtilFilesTest, RootsFollowThePlatform) {
    std::string streaming = (dir_ / "app/StreamingAssets").string();
    std::string persistent = (dir_ / "data").string();
    std::string app = (dir_ / "app").string();
    struct Case {
        engine::RuntimePlatform platform;
        std::string dataPath, relative, content;
    };
    // The content root is built from the parent of StreamingAssets, here the "app" folder, with a
    // different ending for each platform.
    const std::vector<Case> cases = {
        {engine::RuntimePlatform::Android, persistent + "/", "file:///" + persistent + "/",
         "jar:file://" + app + "!/assets/"},
        {engine::RuntimePlatform::IPhonePlayer, persistent + "/", "file:///" + persistent + "/", app + "/Raw/"},
        {engine::RuntimePlatform::LinuxPlayer, streaming + "/", "file://" + streaming + "/", app + "/"},
    };
    for (const Case& c : cases) {
        engine::Application::SetPlatform(c.platform);
        EXPECT_EQ(Util::DataPath(), c.dataPath);
        EXPECT_EQ(Util::GetRelativePath(), c.relative);
        EXPECT_EQ(Util::AppContentPath(), c.content);
    }
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxEditor);
    // The editor root depends on the working directory of the process, so the expected text is
    // built at run time.
    EXPECT_EQ(Util::GetRelativePath(), "file://" + fs::current_path().string() + "/Assets/" + streaming + "/");
}

} // namespace
