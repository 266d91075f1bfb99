#include "hub/net/DownloadOneFile.h"

#include "hub/net/DownloadSingleFiles.h"
#include "net/DownloadQueueFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using hub::DownloadOneFile;
using Asset = hub::DownloadOneFile::Asset;
using AssetPtr = std::shared_ptr<Asset>;
using nettest::BodyOf;
using nettest::ReadFile;
namespace fs = std::filesystem;

using DownloadOneFileTest = nettest::DownloadFixture;

TEST_F(DownloadOneFileTest, IsAQueueOfItsOwnBesideTheFrameworkOne) {
    DownloadOneFile* sdk = DownloadOneFile::Instance();
    hub::DownloadSingleFiles* framework = hub::DownloadSingleFiles::Instance();
    EXPECT_NE(sdk->gameObject(), framework->gameObject());
    EXPECT_EQ(sdk->gameObject()->name(), "[DownloadManager]");
    EXPECT_EQ(framework->gameObject()->name(), "[DownloadManager]");
}

// The SDK layer's queue fails on an error status and on a host without an answer alike, and logs
// under its own name.
TEST_F(DownloadOneFileTest, AGroupReportsItsFilesAndItsFailuresWithTheLayersLines) {
    HoldFile("ok");
    std::string unreachable = "http://127.0.0.1:" + std::to_string(nettest::ClosedPort()) + "/x";
    std::vector<AssetPtr> group{std::make_shared<Asset>(Url("/missing"), (dir / "missing").string()),
                                std::make_shared<Asset>(unreachable, (dir / "unreachable").string()),
                                std::make_shared<Asset>(FileUrl("ok"), (dir / "ok").string())};
    int failures = 0;
    bool loaded = false;
    std::vector<float> progress;
    DownloadOneFile::Instance()->LoadGroup(
        group, [&](const std::vector<AssetPtr>&) { loaded = true; }, [&](const std::vector<AssetPtr>&) { ++failures; },
        [&](const std::vector<AssetPtr>&, float p) { progress.push_back(p); });
    ASSERT_TRUE(RunUntil([&] { return Logged("DownloadOneFile>> error:" + (dir / "unreachable").string()); }));
    Release("ok");
    ASSERT_TRUE(RunUntil([&] { return Logged("DownloadOneFile>> success:" + (dir / "ok").string()); }));

    EXPECT_EQ(failures, 1);
    // Failures count as ended files too: the group ends with the last file, and a caller that does
    // not stop the queue at the first failure still hears onLoaded.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(progress, (std::vector<float>{1.0f}));
    EXPECT_TRUE(Logged("DownloadOneFile>> error:" + (dir / "missing").string()));
    EXPECT_TRUE(Logged("DownloadOneFile>> start load:" + (dir / "ok").string()));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "unreachable"));
    EXPECT_EQ(ReadFile(dir / "ok"), BodyOf("ok"));
    // The next pass removes the written one; the failed items keep their slots.
    Step();
    EXPECT_EQ(DownloadOneFile::Instance()->runningCount(), 2u);
}

} // namespace
