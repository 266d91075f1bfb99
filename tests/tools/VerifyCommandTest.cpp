// `hubkit verify`: the sample's signed tree checks out; each change a hub would refuse is one line.
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Quote;

// Runs `hubkit verify` on a temporary copy of the sample's `www` tree, first as it is, then with
// one file rewritten and one signature deleted, and checks the exit code and the report each time.
// A last run gives the sample itself a freshly generated public key, so the key is the one thing
// that can cause its refusals.
TEST(VerifyCommandTest, TheSignedSampleChecksOutAndWhatAHubWouldRefuseIsOneLineEach) {
    const fs::path sample = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample";
    const std::string key = " --key " + Quote(sample / "key/module-signing.pub");
    hubtest::TempDir dir("hubkit-verify");
    // The damage below is done to this copy, so the sample still has its good signatures for the
    // last run.
    fs::copy(sample / "www", dir / "www", fs::copy_options::recursive);

    auto good = hubtest::RunHubkit("verify " + Quote(dir / "www") + key);
    EXPECT_EQ(good.exitCode, 0) << good.output;
    EXPECT_NE(good.output.find("hubkit: verify: 3 statements, "), std::string::npos) << good.output;
    EXPECT_NE(good.output.find(" 0 problems"), std::string::npos) << good.output;

    const fs::path version = dir / "www/android/test/1";
    // "changed" is 7 bytes, the size the report has to name.
    hubtest::WriteFile(version / "mainappraw/news/today.txt", "changed");
    fs::remove(version / "tapstar.txt.sig");
    auto bad = hubtest::RunHubkit("verify " + Quote(dir / "www") + key);
    EXPECT_EQ(bad.exitCode, 3) << bad.output;
    EXPECT_NE(bad.output.find("today.txt is 7 bytes, signed "), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("tapstar.txt.sig: missing; a hub with a key refuses tapstar.txt"), std::string::npos)
        << bad.output;
    // The leading space matters: "12 problems" would match without it.
    EXPECT_NE(bad.output.find(" 2 problems"), std::string::npos) << bad.output;

    // Another key: every statement is refused.
    hubtest::TempDir keys("hubkit-verify-key");
    ASSERT_EQ(hubtest::RunHubkit("keygen --out " + Quote(keys / "k")).exitCode, 0);
    auto other = hubtest::RunHubkit("verify " + Quote(sample / "www") + " --key " + Quote(keys / "k/module-signing.pub"));
    EXPECT_EQ(other.exitCode, 3) << other.output;
    EXPECT_NE(other.output.find("signed by no key the app trusts"), std::string::npos) << other.output;
}

} // namespace
