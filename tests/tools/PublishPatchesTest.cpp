// `hubkit publish` with earlier versions: a patch per changed file and earlier version where it
// pays, an index that names them, and a signed statement that names both; the file lists stay as
// they were.

#include "hub/trust/ContentStatement.h"
#include "hub/trust/Envelope.h"
#include "hub/update/DeltaPatch.h"
#include "hub/base/FileDigests.h"
#include "hub/update/PatchIndex.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;
using hubtest::Quote;
using hubtest::ReadFile;
using hubtest::WriteFile;

std::string Noise(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>(random());
    return bytes;
}

TEST(PublishPatchesTest, ChangedFilesGetPatchesFromTheLastVersionsThatTheIndexAndStatementName) {
    hubtest::TempDir dir;
    const fs::path src = dir.path() / "src", out = dir.path() / "www";
    const fs::path big = src / "mainapp" / "mainapp" / "big.bundle", noise = src / "mainapp" / "mainapp" / "noise.bundle";
    std::string v1 = Noise(100000, 1), v2 = v1, v3 = v1;
    v2.replace(500, 1000, Noise(1000, 2));
    v3.replace(50000, 1000, Noise(1000, 3));
    auto publish = [&](int version, const std::string& bytes, const std::string& extra) {
        WriteFile(big, bytes);
        WriteFile(noise, Noise(5000, static_cast<unsigned>(version)));  // changes every time, never pays
        return hubtest::RunHubkit("publish --source " + Quote(src) + " --out " + Quote(out) + " --version " +
                                  std::to_string(version) + " --channel test " + extra);
    };
    ASSERT_EQ(publish(1, v1, "").exitCode, 0);
    EXPECT_FALSE(fs::exists(out / "android/test/1/mainapp.patches.json")) << "no earlier version, no index";
    ASSERT_EQ(publish(2, v2, "").exitCode, 0);
    hubtest::RunHubkit("keygen --out " + Quote(dir.path() / "key"));
    auto run = publish(3, v3, "--patch-depth 2 --sign-key " + Quote(dir.path() / "key/module-signing.key"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("mainapp: 2 patches, "), std::string::npos) << run.output;

    const fs::path folder = out / "android/test/3";
    auto index = hub::PatchIndex::Parse(ReadFile(folder / "mainapp.patches.json"));
    ASSERT_TRUE(index) << index.message();
    ASSERT_EQ(index->files.size(), 2u);
    EXPECT_TRUE(index->files.at("mainapp/noise.bundle").from.empty()) << "the file that changed beyond repair has no patch";
    EXPECT_EQ(index->files.at("mainapp/noise.bundle").size, 5000) << "but its size, which a hub choosing counts";
    const auto& target = index->files.at("mainapp/big.bundle");
    EXPECT_EQ(target.md5, hub::Md5OfText(v3));
    EXPECT_EQ(target.size, 100000);
    ASSERT_EQ(target.from.size(), 2u);
    // Each patch makes the file from its earlier version, and is what the statement signs.
    const std::string payload = hub::Envelope::PayloadOf(ReadFile(folder / "mainapp.txt.sig")).value();
    const auto statement = hub::ContentStatement::Parse(payload).value();
    EXPECT_EQ(statement.patches.at("mainapp.patches.json").sha256, hub::Sha256Of(ReadFile(folder / "mainapp.patches.json")));
    for (const std::string* from : {&v1, &v2}) {
        const std::string name = hub::PatchIndex::PatchName("mainapp", hub::Md5OfText(*from), target.md5);
        ASSERT_TRUE(fs::exists(folder / name)) << name;
        EXPECT_EQ(target.from.at(hub::Md5OfText(*from)).sha256, hub::Sha256Of(ReadFile(folder / name)));
        EXPECT_EQ(statement.patches.at(name).size, static_cast<int64_t>(fs::file_size(folder / name)));
        EXPECT_LT(fs::file_size(folder / name), 5000u);
        WriteFile(dir.path() / "old", *from);
        auto md5 = hub::DeltaPatch::Apply((dir.path() / "old").string(), (folder / name).string(),
                                          (dir.path() / "made").string(), target.size);
        ASSERT_TRUE(md5) << md5.message();
        EXPECT_EQ(*md5, target.md5);
    }
    // verify checks the index and the patches as the statement names them.
    const std::string verify = "verify " + Quote(out) + " --key " + Quote(dir.path() / "key/module-signing.pub");
    // (Versions 1 and 2 were published unsigned: only their missing statements are problems.)
    auto good = hubtest::RunHubkit(verify);
    EXPECT_EQ(good.output.find("android/test/3"), std::string::npos) << good.output;
    EXPECT_NE(good.output.find(", 2 problems"), std::string::npos) << good.output;
    const std::string patch = hub::PatchIndex::PatchName("mainapp", hub::Md5OfText(v1), target.md5);
    const std::string kept = ReadFile(folder / patch);
    std::string tampered = kept;
    tampered[tampered.size() / 2] ^= 0x20;
    WriteFile(folder / patch, tampered);
    auto bad = hubtest::RunHubkit(verify);
    EXPECT_EQ(bad.exitCode, 3) << bad.output;
    EXPECT_NE(bad.output.find(patch), std::string::npos) << bad.output;
    WriteFile(folder / patch, kept);

    // The list is as a publish without patches writes it.
    EXPECT_EQ(ReadFile(folder / "mainapp.txt"), "mainapp/big.bundle|" + hub::Md5OfText(v3) + "\nmainapp/noise.bundle|" +
                                                    hub::Md5OfText(Noise(5000, 3)) + "\n");

    // Depth 0 makes none; the earlier versions come from --previous as well as from OUT.
    ASSERT_EQ(publish(4, v1, "--patch-depth 0").exitCode, 0);
    EXPECT_FALSE(fs::exists(out / "android/test/4/mainapp.patches.json"));
    // A dry run makes its patches from OUT's earlier versions too, as the publish would.
    auto dry = publish(5, v2, "--dry-run");
    ASSERT_EQ(dry.exitCode, 0) << dry.output;
    const std::string fromV3 = hub::PatchIndex::PatchName("mainapp", hub::Md5OfText(v3), hub::Md5OfText(v2));
    EXPECT_NE(dry.output.find("new " + (out / "android/test/5" / fromV3).string()), std::string::npos) << dry.output;
    EXPECT_NE(dry.output.find("new " + (out / "android/test/5/mainapp.patches.json").string()), std::string::npos);
    EXPECT_FALSE(fs::exists(out / "android/test/5"));
    const fs::path other = dir.path() / "other";
    ASSERT_EQ(hubtest::RunHubkit("publish --source " + Quote(src) + " --out " + Quote(other) +
                                 " --version 9 --channel test --previous " + Quote(out / "android/test/3"))
                  .exitCode,
              0);
    auto fromPrevious = hub::PatchIndex::Parse(ReadFile(other / "android/test/9/mainapp.patches.json"));
    ASSERT_TRUE(fromPrevious);
    EXPECT_EQ(fromPrevious->files.at("mainapp/big.bundle").from.count(hub::Md5OfText(v3)), 1u);
}

} // namespace
