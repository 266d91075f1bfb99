// An installed sub app whose update changes more files than are fetched one by one: with a patch
// index whose patches make the changed files cost less than the package, the files come as their
// patches (a bad one costing only its own file, fetched whole); without an index, the package
// comes as before.

#include "update/DeltaTestSupport.h"
#include "update/UpdaterTestSupport.h"

#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/DeltaPatch.h"
#include "hub/update/PatchIndex.h"
#include "hub/trust/ContentStatement.h"

#include <random>

namespace updatetest::subapppatches {
namespace {

using hub::AppUpdateAndDownloader;
using hub::PatchIndex;

const std::string kFolder = "android/production/21/";
const std::string kApp = "level4";
constexpr int kFiles = 40, kChanged = 35;

std::string PathOf(int i) { return kApp + "/asset" + std::to_string(i) + ".bundle"; }

std::string ListOf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string list;
    for (const auto& [path, bytes] : files) list += path + "|" + Md5(bytes) + "\n";
    return list;
}

class SubAppPatchesTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
        Config(R"({"DebugMode": false, "wrapVersion": 21})");
        for (int i = 0; i < kFiles; ++i) {
            std::string bytes = Noise(20000, 100 + i);
            before_.emplace_back(PathOf(i), bytes);
            if (i < kChanged) bytes.replace(5000, 200, Noise(200, 1000 + i));
            after_.emplace_back(PathOf(i), bytes);
        }
        for (const auto& [path, bytes] : before_) Write(data() / path, bytes);
        Write(data() / (kApp + ".txt"), ListOf(before_));
        // Noise does not compress: the package is as large as the files.
        primary.PublishApp(kFolder, kApp, after_, true);
    }

    // An index with a patch for each changed file; `bad` is served in place of the patch of
    // file 0 (with the index listing the good one).
    void ServePatches(std::optional<std::string> bad = std::nullopt) {
        PatchIndex index;
        index.app = kApp;
        for (int i = 0; i < kChanged; ++i) {
            const std::string& from = before_[i].second;
            const std::string& to = after_[i].second;
            auto made = hub::DeltaPatch::Make(std::string_view(from), std::string_view(to), hub::DeltaPatch::Settings{});
            ASSERT_TRUE(made && *made);
            auto& target = index.files[PathOf(i)];
            target.md5 = Md5(to);
            target.size = static_cast<int64_t>(to.size());
            target.from[Md5(from)] = {hub::Sha256Of(**made), static_cast<int64_t>((*made)->size())};
            primary.Put(kFolder + PatchIndex::PatchName(kApp, Md5(from), Md5(to)), i == 0 && bad ? *bad : **made);
        }
        primary.Put(kFolder + PatchIndex::FileName(kApp), index.Json());
    }
    void Update() {
        primary.ClearRequests();
        Record();
        calls.clear();
        AppUpdateAndDownloader::Instance()->UpdateGame(kApp, -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        RunFor(0.5);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "complete:" + kApp);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail:" + kApp), 0);
        for (const auto& [path, bytes] : after_) EXPECT_TRUE(Read(data() / path) == bytes) << path << " is not as listed";
        // (The install stores the list as it came; the file-by-file update adds a line feed.)
        std::string stored = Read(data() / (kApp + ".txt"));
        while (stored.ends_with("\n\n")) stored.pop_back();
        EXPECT_EQ(stored, ListOf(after_));
    }
    int WholeFiles() {
        int whole = 0;
        for (int i = 0; i < kFiles; ++i) whole += primary.Count(kFolder + PathOf(i));
        return whole;
    }
    int Patches() {
        int patches = 0;
        for (const std::string& request : primary.Requests()) patches += request.find("/patches") != std::string::npos;
        return patches;
    }
    int64_t PackageSize() { return static_cast<int64_t>(after_.size()) * 20000; }

    std::vector<std::pair<std::string, std::string>> before_, after_;
};

TEST_F(SubAppPatchesTest, ManyChangedFilesComeAsTheirPatchesWhenTheyCostLessThanThePackage) {
    ServePatches();
    Update();
    EXPECT_EQ(primary.Count(kFolder + kApp + ".zip"), 0) << "the package is not fetched";
    EXPECT_EQ(WholeFiles(), 0);
    EXPECT_EQ(Patches(), kChanged);
    EXPECT_TRUE(LoggedContaining("DeltaUpdate>> " + kApp + ": " + std::to_string(kChanged) + " changed files cost "));
    EXPECT_TRUE(LoggedContaining("; fetching the files"));
}

TEST_F(SubAppPatchesTest, ABadPatchAmongThemCostsOnlyItsFileFetchedWhole) {
    ServePatches(Noise(300, 9));
    Update();
    EXPECT_EQ(primary.Count(kFolder + kApp + ".zip"), 0);
    EXPECT_EQ(primary.Count(kFolder + PathOf(0)), 1) << "the file of the bad patch comes whole";
    EXPECT_EQ(WholeFiles(), 1);
    EXPECT_TRUE(LoggedContaining("DeltaUpdate>> " + PathOf(0) + ": "));
}

TEST_F(SubAppPatchesTest, WithoutAnIndexOrWhenThePackageCostsLessThePackageComesAsBefore) {
    // No index: the package.
    Update();
    EXPECT_EQ(primary.Count(kFolder + kApp + ".zip"), 1);
    EXPECT_EQ(WholeFiles(), 0);

    // An index whose only patch is for one file, and whose other changed files, whole, cost more
    // than the package: the package.
    for (const auto& [path, bytes] : before_) Write(data() / path, bytes);
    Write(data() / (kApp + ".txt"), ListOf(before_));
    PatchIndex index;
    index.app = kApp;
    auto made = hub::DeltaPatch::Make(std::string_view(before_[0].second), std::string_view(after_[0].second),
                                      hub::DeltaPatch::Settings{});
    ASSERT_TRUE(made && *made);
    for (int i = 0; i < kChanged; ++i) {
        auto& target = index.files[PathOf(i)];
        target.md5 = Md5(after_[i].second);
        target.size = PackageSize();  // each file whole as large as the package
        if (i == 0) target.from[Md5(before_[0].second)] = {hub::Sha256Of(**made), static_cast<int64_t>((*made)->size())};
    }
    primary.Put(kFolder + PatchIndex::FileName(kApp), index.Json());
    Update();
    EXPECT_EQ(primary.Count(kFolder + kApp + ".zip"), 1);
    EXPECT_EQ(WholeFiles(), 0);
    EXPECT_EQ(Patches(), 0);
    EXPECT_TRUE(LoggedContaining("; fetching the package"));

    // An index that does not say what a changed file without a patch costs: the package.
    index.files.erase(PathOf(1));
    for (int i = 2; i < kChanged; ++i) index.files[PathOf(i)].size = 20000;
    for (const auto& [path, bytes] : before_) Write(data() / path, bytes);
    Write(data() / (kApp + ".txt"), ListOf(before_));
    primary.Put(kFolder + PatchIndex::FileName(kApp), index.Json());
    Update();
    EXPECT_EQ(primary.Count(kFolder + kApp + ".zip"), 1);
    EXPECT_EQ(Patches(), 0);
    EXPECT_TRUE(LoggedContaining("the size of " + PathOf(1) + " is not known; the package is fetched"));
}

} // namespace
} // namespace updatetest::subapppatches
