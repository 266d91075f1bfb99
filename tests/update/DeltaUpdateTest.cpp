// Delta updates: a changed file that the server's patch index offers a patch for, from the version
// on the device, arrives as that patch; every fault of the index or the patch falls back to the
// whole file in the same run, and the file always ends up as listed.

#include "update/DeltaTestSupport.h"
#include "update/UpdaterTestSupport.h"

#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/DeltaPatch.h"
#include "hub/update/PatchIndex.h"
#include "hub/trust/ContentStatement.h"

#include <zstd.h>

#include <functional>
#include <random>

namespace updatetest {
namespace {

using hub::AppUpdateAndDownloader;
using hub::DeltaPatch;
using hub::PatchIndex;

const std::string kFolder = "android/production/21/";
const std::string kPath = "mainapp/big.bundle";

// The earlier file with 1% of its bytes changed in one stretch.
std::string Changed(std::string bytes) {
    const std::string stretch = Noise(bytes.size() / 100, 99);
    bytes.replace(bytes.size() / 2, stretch.size(), stretch);
    return bytes;
}

std::string MakePatch(const std::string& from, const std::string& to) {
    auto made = DeltaPatch::Make(std::string_view(from), std::string_view(to), DeltaPatch::Settings{});
    EXPECT_TRUE(made && *made) << (made ? "it does not pay" : made.message());
    return made && *made ? **made : std::string();
}

// A frame of `size` zero bytes, streamed so the test never holds them; `declared` says whether
// its header states the size.
std::string ZeroFrame(size_t size, bool declared) {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, 1);
    if (declared) ZSTD_CCtx_setPledgedSrcSize(ctx, size);
    const std::string zeros(1 << 20, '\0');
    std::string out(ZSTD_CStreamOutSize(), '\0'), frame;
    for (size_t left = size;;) {
        const size_t take = std::min(left, zeros.size());
        left -= take;
        ZSTD_inBuffer in{zeros.data(), take, 0};
        const ZSTD_EndDirective mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            ZSTD_outBuffer put{out.data(), out.size(), 0};
            const size_t remaining = ZSTD_compressStream2(ctx, &put, &in, mode);
            frame.append(out.data(), put.pos);
            if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size) break;
        }
        if (left == 0) break;
    }
    ZSTD_freeCCtx(ctx);
    return frame;
}

class DeltaUpdateTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
        Config(R"({"DebugMode": false, "wrapVersion": 21})");
        before_ = Noise(200000, 1);
        after_ = Changed(before_);
        // Installed: the earlier big file and a small one; served: both changed.
        Write(data() / kPath, before_);
        Write(data() / "mainapp/small.bundle", "S1");
        Write(data() / "mainapp.txt", kPath + "|" + Md5(before_) + "\nmainapp/small.bundle|" + Md5("S1") + "\n");
        primary.PublishApp(kFolder, "mainapp", {{kPath, after_}, {"mainapp/small.bundle", "S2"}}, true);
    }

    std::string PatchName() const { return PatchIndex::PatchName("mainapp", Md5(before_), Md5(after_)); }
    // Serves `patch` as the patch from the installed version, with an index that names it as
    // `listed` (its own bytes unless given).
    // Answers the index's text.
    std::string ServePatch(const std::string& patch, std::optional<std::string> listed = std::nullopt) {
        const std::string named = listed.value_or(patch);
        PatchIndex index;
        index.app = "mainapp";
        auto& target = index.files[kPath];
        target.md5 = Md5(after_);
        target.size = static_cast<int64_t>(after_.size());
        target.from[Md5(before_)] = {hub::Sha256Of(named), static_cast<int64_t>(named.size())};
        primary.Put(kFolder + PatchIndex::FileName("mainapp"), index.Json());
        primary.Put(kFolder + PatchName(), patch);
        return index.Json();
    }
    void Update() {
        Record();
        AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        RunFor(0.5);
    }
    // The run ended with every file as listed and no temporary file left beside them.
    void ExpectUpdated() {
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "complete:mainapp");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail:mainapp"), 0);
        EXPECT_TRUE(Read(data() / kPath) == after_) << "the big file is not the listed one";
        EXPECT_EQ(Read(data() / "mainapp/small.bundle"), "S2");
        for (const auto& entry : fs::directory_iterator(data() / "mainapp"))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    int WholeFileRequests() { return primary.Count(kFolder + kPath); }

    std::string before_, after_;
};

TEST_F(DeltaUpdateTest, AChangedFileArrivesAsItsPatchAndTheLogSaysWhatItSaved) {
    const std::string patch = MakePatch(before_, after_);
    EXPECT_LT(patch.size(), after_.size() / 20) << "1% changed costs about 1% of the file";
    ServePatch(patch);
    Update();
    ExpectUpdated();
    EXPECT_EQ(WholeFileRequests(), 0);
    EXPECT_EQ(primary.Count(kFolder + "mainapp/small.bundle"), 1) << "a file without a patch is fetched whole";
    EXPECT_TRUE(Logged("DeltaUpdate>> patched " + kPath + ": " + std::to_string(patch.size()) + " B instead of " +
                       std::to_string(after_.size()) + " B"));
}

TEST_F(DeltaUpdateTest, EveryFaultOfTheIndexOrThePatchFallsBackToTheWholeFile) {
    const std::string good = MakePatch(before_, after_);
    // Another earlier file that shares the bytes, but ends elsewhere: matches count back from
    // the end of the earlier file, so they point at other bytes of the installed one.
    const std::string another = before_ + Noise(1000, 7);
    const std::string fromAnother = MakePatch(another, after_);
    struct Case {
        const char* name;
        std::function<void()> serve;
    };
    const std::vector<Case> cases = {
        {"no index", [&] { primary.Remove(kFolder + PatchIndex::FileName("mainapp")); }},
        {"a truncated index",
         [&] {
             const std::string text = ServePatch(good);
             primary.Put(kFolder + PatchIndex::FileName("mainapp"), text.substr(0, text.size() / 2));
         }},
        {"an index of garbage", [&] { ServePatch(good); primary.Put(kFolder + PatchIndex::FileName("mainapp"), Noise(300, 3)); }},
        {"an index for another app",
         [&] {
             ServePatch(good);
             primary.Put(kFolder + PatchIndex::FileName("mainapp"),
                         R"({"format": "hubkit-patches", "formatVersion": 1, "app": "level4", "files": {}})");
         }},
        {"a patch whose sha256 is not the listed one", [&] { ServePatch(good, good + "x"); }},
        {"a missing patch", [&] { ServePatch(good); primary.Remove(kFolder + PatchName()); }},
        {"a patch longer than listed", [&] { ServePatch(good + Noise(5000, 4), good); }},
        {"a patch of garbage", [&] { ServePatch(Noise(good.size(), 5)); }},
        {"a truncated patch", [&] { ServePatch(good.substr(0, good.size() / 2)); }},
        {"a patch from another earlier file", [&] { ServePatch(fromAnother); }},
        {"a patch that expands to gigabytes", [&] { ServePatch(ZeroFrame(size_t(3) << 30, true)); }},
        {"a patch that does not state what it expands to", [&] { ServePatch(ZeroFrame(size_t(3) << 30, false)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the installed earlier version.
        Write(data() / kPath, before_);
        Write(data() / "mainapp/small.bundle", "S1");
        Write(data() / "mainapp.txt", kPath + "|" + Md5(before_) + "\nmainapp/small.bundle|" + Md5("S1") + "\n");
        c.serve();
        primary.ClearRequests();
        log_.Clear();
        Update();
        ExpectUpdated();
        EXPECT_EQ(WholeFileRequests(), 1);
        EXPECT_FALSE(LoggedContaining("DeltaUpdate>> patched"));
    }
}

TEST_F(DeltaUpdateTest, AFileWithoutAKnownEarlierVersionIsFetchedWholeWithoutAskingForPatches) {
    ServePatch(MakePatch(before_, after_));
    // Not in the local list: the device's version of the file is not known.
    Write(data() / "mainapp.txt", "mainapp/small.bundle|" + Md5("S1") + "\n");
    Update();
    ExpectUpdated();
    EXPECT_EQ(WholeFileRequests(), 1);
    EXPECT_EQ(primary.Count(kFolder + PatchName()), 0);
}

// Applying, apart from the updater: the result is what the patch was made for, bounded by the
// size it is to reach, and written only where asked.
TEST(DeltaPatchTest, APatchMakesItsFileExactlyAndNothingElse) {
    const fs::path dir = fs::temp_directory_path() / ("hubkit-delta-" + std::to_string(std::random_device()()));
    const std::string before = Noise(300000, 11), after = Changed(before);
    Write(dir / "old", before);
    Write(dir / "patch", MakePatch(before, after));
    auto md5 = DeltaPatch::Apply((dir / "old").string(), (dir / "patch").string(), (dir / "out").string(),
                                 static_cast<int64_t>(after.size()));
    ASSERT_TRUE(md5) << md5.message();
    EXPECT_EQ(*md5, Md5(after));
    EXPECT_TRUE(Read(dir / "out") == after);

    // Another size than the patch states is refused before anything is decoded.
    for (int64_t size : {int64_t(0), static_cast<int64_t>(after.size()) - 1, static_cast<int64_t>(after.size()) + 1})
        EXPECT_FALSE(DeltaPatch::Apply((dir / "old").string(), (dir / "patch").string(), (dir / "out").string(), size));
    // Against another earlier file the patch makes another file, of the same size: the caller's
    // md5 check is what tells.
    Write(dir / "other", Noise(300000, 12));
    auto other = DeltaPatch::Apply((dir / "other").string(), (dir / "patch").string(), (dir / "out").string(),
                                   static_cast<int64_t>(after.size()));
    EXPECT_TRUE(!other || *other != Md5(after));
    // Two files with nothing in common make no patch: it would not pay.
    auto none = DeltaPatch::Make(std::string_view(Noise(100000, 1)), std::string_view(Noise(100000, 2)), DeltaPatch::Settings{});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
} // namespace updatetest
