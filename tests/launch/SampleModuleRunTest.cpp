// The sample app as the build publishes it: its code module ships signed in bytes.zip, with its
// metadata images, and the hub loads it at launch end with the key the app names.
#include "services/codeloader/CodeSignature.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;

namespace {

TEST(SampleModuleRunTest, TheSampleLoadsItsSignedModuleAtLaunchEnd) {
    // The build puts the sample next to the command-line program, so its path is derived from
    // there.
    const fs::path sample = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample";
    auto app = nlohmann::json::parse(hubtest::ReadFile(sample / "app/app.json"));
    // A missing setting gives an empty text, which then fails the comparison with the key file;
    // that file ends in a line feed, hence the one added.
    const std::string keyText = app["settings"].value("codeModulePublicKey", "");
    EXPECT_EQ(keyText + "\n", hubtest::ReadFile(sample / "key/module-signing.pub")) << "the build's own key";
    auto key = services::CodePublicKey::FromBase64(keyText);
    ASSERT_TRUE(key) << key.message();
    services::CodeKeyRing keys;
    keys.Add(*key);
    // The code module comes first, then its three metadata images; all four must verify with the
    // one key in the ring.
    for (const char* file : {"mainapp_logic", "libhubkit", "libstdc++", "libc"}) {
        const std::string bytes = hubtest::ReadFile(sample / "www/android/test/1/bytes" / (std::string(file) + ".bytes"));
        auto verified = keys.VerifyCode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
        ASSERT_TRUE(verified) << file << ": " << verified.message();
        // A signature can be genuine and still belong to another file or version, so the name,
        // module and version it was made for are compared as well.
        EXPECT_EQ(verified->binding, (services::CodeBinding{"bytes/" + std::string(file) + ".bytes", "MainApp", "1.0.0"}))
            << "each file is signed with its name, and for the module's name and version";
    }

    hubtest::TempDir dir("hubkit-sample-module");
    // Data and cache start empty in a temporary directory, and 2>&1 adds the error stream to the
    // output searched below.
    auto run = hubtest::RunHubkit("run --clock virtual --stop-at play-button --data " + hubtest::Quote(dir / "data") +
                                  " --cache " + hubtest::Quote(dir / "cache") + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* image : {"libhubkit", "libstdc++", "libc"})
        EXPECT_NE(run.output.find("[info] LoadMetadataForAOTAssembly:" + std::string(image) + ". mode:Superset ret:Ok"),
                  std::string::npos)
            << run.output;
    EXPECT_NE(run.output.find("[info] LoadDll: loaded the code module \"mainapp_logic\": MainApp "), std::string::npos)
        << run.output;
    // The absence of this text shows that the run did not report a missing setting.
    EXPECT_EQ(run.output.find("the app sets no"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[info] trust: accepted mainapp.txt.sig: content version "), std::string::npos)
        << "the sample's list is signed too";
}

} // namespace
