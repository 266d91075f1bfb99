// The signed patch path from end to end: `hubkit publish --sign-key --previous` makes the patches,
// the index and the statement that names both; the hub, trusting the key, updates by the patch.
// A patch or an index that is not what the statement signs costs only the patch, and a statement
// that names no index means no patch is asked for.

#include "update/DeltaTestSupport.h"
#include "update/UpdaterTestSupport.h"

#include "hub/core/OperatorSettings.h"
#include "hub/trust/ContentStatement.h"
#include "hub/trust/Envelope.h"
#include "hub/update/AppUpdateAndDownloader.h"
#include "hub/update/PatchIndex.h"
#include "services/codeloader/CodeSignature.h"
#include "support/TestFiles.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <random>

namespace updatetest::signedpatches {
namespace {

using hub::PatchIndex;
using hubtest::Quote;

// Both a path under the publish output and the request path on the test server, so published files
// can be served by adding this prefix to their relative names.
const std::string kFolder = "android/production/21/";
const std::string kPath = "mainapp/big.bundle";

// Each test starts from a real publish of two versions, with the hub trusting the key that signed
// them. The published folder on disk stays as it came out of `hubkit`; tests change what the
// server serves, through `Fresh` and then `Put` or `Resign`.
class SignedPatchesTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({primary.base()});
        Config(R"({"DebugMode": false, "wrapVersion": 21})");
        ASSERT_EQ(hubtest::RunHubkit("keygen --out " + Quote(dir_ / "key")).exitCode, 0);
        const std::string pub = Read(dir_ / "key/module-signing.pub");
        // The key is the first line of the file. Without a line break, `find` gives npos and
        // `substr` keeps the whole text.
        hub::OperatorSettings::Get().codeModulePublicKey = pub.substr(0, pub.find('\n'));

        // Version 20 as installed, then version 21 with 1% of the big file changed and the
        // small one replaced, published with patches from 20.
        before_ = Noise(200000, 1);
        // 2000 of 200000 bytes are overwritten in place from offset 100000, so both versions have
        // the same length and differ by their digest.
        after_ = before_;
        after_.replace(100000, 2000, Noise(2000, 2));
        // Version 20 has to be published first: its output folder is what `--previous` reads when
        // the patches for 21 are made.
        Publish(20, before_, "S1", dir_ / "www-old", "");
        Publish(21, after_, "S2", dir_ / "www", " --previous " + Quote(dir_ / "www-old"));
        folder_ = dir_ / "www/android/production/21";
        // The name follows from the digests of the old and the new content, so the tests can ask
        // for the patch without reading the index.
        patchName_ = PatchIndex::PatchName("mainapp", Md5(before_), Md5(after_));
    }
    void Publish(int version, const std::string& big, const std::string& small, const fs::path& out,
                 const std::string& extra) {
        // One source folder per version. They stay in place after the publish, and the sub app
        // test compares the updated files with `src21`.
        const fs::path src = dir_ / ("src" + std::to_string(version));
        Write(src / "mainapp/mainapp/big.bundle", big);
        Write(src / "mainapp/mainapp/small.bundle", small);
        Write(src / "mainapp/mainappraw/same.dat", "unchanged");
        // A sub app with more changed files than are fetched one by one.
        for (int i = 0; i < 40; ++i) {
            // The seed depends on `i` alone, so both versions start from the same asset. Version
            // 21 then changes 200 bytes in assets 0 to 34 and leaves 35 to 39 alone: 35 changed
            // files of 40.
            std::string asset = Noise(20000, 100 + i);
            if (version > 20 && i < 35) asset.replace(5000, 200, Noise(200, 1000 + i));
            Write(src / ("level4/level4/asset" + std::to_string(i) + ".bundle"), asset);
        }
        fs::create_directories(src / "mainapp/bytes");
        auto run = hubtest::RunHubkit("publish --source " + Quote(src) + " --out " + Quote(out) + " --version " +
                                      std::to_string(version) + " --sign-key " + Quote(dir_ / "key/module-signing.key") +
                                      extra);
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    // Version 20 in the data folder, the published 21 on the server, as published.
    void Fresh() {
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "www-old/android/production/20")) {
            const std::string relative = fs::relative(entry.path(), dir_ / "www-old/android/production/20").string();
            // `rfind` from position 0 is a test for the prefix. It takes the content folders and
            // leaves out what else the publish wrote beside them, such as packages and statements.
            const bool content = relative.rfind("mainapp/", 0) == 0 || relative.rfind("mainappraw/", 0) == 0 ||
                                 relative.rfind("level4/", 0) == 0;
            if (entry.is_regular_file() && content) Write(data() / relative, Read(entry.path()));
        }
        for (const char* list : {"mainapp.txt", "level4.txt"})
            Write(data() / list, Read(dir_ / "www-old/android/production/20" / list));
        // Serving the whole folder again also puts back a patch, index or statement that an
        // earlier case replaced, which is why a case must break things after this call.
        for (const auto& entry : fs::recursive_directory_iterator(folder_))
            if (entry.is_regular_file())
                primary.Put(kFolder + fs::relative(entry.path(), folder_).string(), Read(entry.path()));
        // The tests count requests and search the log, so both have to start empty for each
        // update.
        primary.ClearRequests();
        log_.Clear();
    }
    void Update(const std::string& app = "mainapp") {
        Record();
        calls.clear();
        hub::AppUpdateAndDownloader::Instance()->UpdateGame(app, -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        // Time for a late report to arrive: the completion has to be the last call, not just one
        // of them.
        RunFor(0.5);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "complete:" + app);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "fail:" + app), 0);
        // The two content checks below hold for the main app alone; the sub app test compares its
        // own files.
        if (app != "mainapp") return;
        EXPECT_TRUE(Read(data() / kPath) == after_) << "the big file is not the listed one";
        EXPECT_EQ(Read(data() / "mainapp/small.bundle"), "S2");
    }
    // Reads the statement from the publish output, so it shows what `hubkit` wrote even after
    // `Resign` has changed the served one.
    hub::ContentStatement Statement() {
        return hub::ContentStatement::Parse(hub::Envelope::PayloadOf(Read(folder_ / "mainapp.txt.sig")).value()).value();
    }
    // The served statement of `app`, changed by `change` and signed again with the publisher's key.
    void Resign(const std::function<void(nlohmann::json&)>& change, const std::string& app = "mainapp") {
        const std::string name = app + ".txt.sig";
        auto statement = nlohmann::json::parse(hub::Envelope::PayloadOf(Read(folder_ / name)).value());
        change(statement);
        const auto key = services::CodeSigningKey::FromPem(Read(dir_ / "key/module-signing.key")).value();
        primary.Put(kFolder + name,
                    hub::Envelope::Sign(hub::ContentStatement::kPayloadType, statement.dump(), {key}).value());
    }

    std::string before_, after_, patchName_;
    fs::path folder_;
};

// The whole file would give the same final bytes, so the request counts and the log are what prove
// that the patch was used.
TEST_F(SignedPatchesTest, ThePublishedPatchIsUsedUnderTheStatementThatNamesItAndIndex) {
    const hub::ContentStatement statement = Statement();
    ASSERT_EQ(statement.patches.count(PatchIndex::FileName("mainapp")), 1u) << "the statement names the index";
    ASSERT_EQ(statement.patches.count(patchName_), 1u) << "and the patch";
    EXPECT_EQ(statement.patches.at(patchName_).sha256, hub::Sha256Of(Read(folder_ / patchName_)));

    Fresh();
    Update();
    EXPECT_EQ(primary.Count(kFolder + kPath), 0);
    EXPECT_EQ(primary.Count(kFolder + patchName_), 1);
    EXPECT_TRUE(LoggedContaining("DeltaUpdate>> patched " + kPath + ": "));
    EXPECT_FALSE(LoggedContaining("trust: refused"));
}

// The choice between a sub app's changed files and its package counts their signed sizes.
TEST_F(SignedPatchesTest, ASubAppWithManyChangedFilesTakesItsSignedPatchesOverItsPackage) {
    Fresh();
    Update("level4");
    EXPECT_EQ(primary.Count(kFolder + "level4.zip"), 0);
    // Covers the five unchanged assets too: neither they nor the 35 patched ones may be requested
    // whole.
    for (int i = 0; i < 40; ++i) {
        const std::string path = "level4/asset" + std::to_string(i) + ".bundle";
        EXPECT_EQ(primary.Count(kFolder + path), 0) << path;
        EXPECT_TRUE(Read(data() / path) == Read(dir_ / "src21/level4" / path)) << path << " is not as listed";
    }
    EXPECT_TRUE(LoggedContaining("DeltaUpdate>> level4: 35 changed files cost "));
    EXPECT_TRUE(LoggedContaining("with 35 patches, the package "));
    EXPECT_EQ(Read(data() / "level4.txt"), Read(folder_ / "level4.txt") + "\n");

    // Under a statement that names no index, the package as before.
    Fresh();
    // Dropping `patches` removes the index and the patches together while the signature still
    // holds. The hub then has no signed patch sizes to count and takes the package.
    Resign([](nlohmann::json& s) { s.erase("patches"); }, "level4");
    Update("level4");
    EXPECT_EQ(primary.Count(kFolder + "level4.zip"), 1);
    EXPECT_EQ(primary.Count(kFolder + PatchIndex::FileName("level4")), 0);
}

TEST_F(SignedPatchesTest, APatchOrIndexThatIsNotTheSignedOneOrNoSignedIndexCostsOnlyThePatch) {
    const std::string patch = Read(folder_ / patchName_);
    std::string tampered = patch;
    // One flipped bit leaves the size as it was, so only the digest can give the patch away.
    tampered[tampered.size() / 2] ^= 0x20;
    const std::string indexName = PatchIndex::FileName("mainapp");
    // `serve` runs on top of a fresh publish. The request counts show how far the hub got before
    // it gave the patch up.
    struct Case {
        const char* name;
        std::function<void()> serve;
        std::string logged;  // part of the line that says why
        int patchRequests;
        int indexRequests;
    };
    const std::vector<Case> cases = {
        {"a patch with other bytes", [&] { primary.Put(kFolder + patchName_, tampered); },
         "DeltaUpdate>> " + kPath + ": the patch does not match its listed sha256 and size; fetching it whole", 1, 1},
        {"an index that lists the other bytes' digest",
         [&] {
             // Index and patch agree with each other here, but the statement still holds the
             // digest of the published index. The index is refused once fetched, so the patch is
             // never requested.
             primary.Put(kFolder + patchName_, tampered);
             auto index = PatchIndex::Parse(Read(folder_ / indexName)).value();
             index.files.at(kPath).from.begin()->second.sha256 = hub::Sha256Of(tampered);
             primary.Put(kFolder + indexName, index.Json());
         },
         "trust: refused ", 0, 1},
        {"a patch the statement names with another digest",
         [&] {
             // Now the statement vouches for the changed index but keeps the published digest for
             // the patch. The two disagree before any download, hence one index request and no
             // patch request.
             primary.Put(kFolder + patchName_, tampered);
             auto index = PatchIndex::Parse(Read(folder_ / indexName)).value();
             index.files.at(kPath).from.begin()->second.sha256 = hub::Sha256Of(tampered);
             // Kept as one string so that the digest and size in the statement are those of the
             // very bytes served.
             const std::string text = index.Json();
             primary.Put(kFolder + indexName, text);
             Resign([&](nlohmann::json& s) {
                 s["patches"][indexName] = {{"sha256", hub::Sha256Of(text)}, {"size", text.size()}};
             });
         },
         "DeltaUpdate>> " + kPath + ": its patch is not the one the statement names; fetching it whole", 0, 1},
        {"a statement that names no index", [&] { Resign([](nlohmann::json& s) { s.erase("patches"); }); }, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: `Fresh` undoes the case before, `serve` breaks this one, and `Update`
        // then checks that the content still arrives complete.
        Fresh();
        c.serve();
        Update();
        EXPECT_EQ(primary.Count(kFolder + kPath), 1) << "the file comes whole";
        EXPECT_EQ(primary.Count(kFolder + patchName_), c.patchRequests);
        EXPECT_EQ(primary.Count(kFolder + indexName), c.indexRequests);
        EXPECT_FALSE(LoggedContaining("DeltaUpdate>> patched"));
        if (!c.logged.empty()) {
            EXPECT_TRUE(LoggedContaining(c.logged)) << c.logged;
        }
    }
}

} // namespace
} // namespace updatetest::signedpatches
