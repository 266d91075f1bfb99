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
    // The sample is looked up beside the command-line program, so both have to be built into the
    // same folder.
    const fs::path sample = fs::path(HUBKIT_CLI_PATH).parent_path() / "sample";
    auto app = nlohmann::json::parse(hubtest::ReadFile(sample / "app/app.json"));
    const std::string keyText = app["settings"].value("codeModulePublicKey", "");
    // The key file ends with a newline that the JSON setting lacks.
    EXPECT_EQ(keyText + "\n", hubtest::ReadFile(sample / "key/module-signing.pub")) << "the build's own key";
    auto key = services::CodePublicKey::FromBase64(keyText);
    ASSERT_TRUE(key) << key.message();
    // The code module and its three metadata images are each checked against the key the app
    // names, before anything is run.
    for (const char* file : {"mainapp_logic", "libhubkit", "libstdc++", "libc"}) {
        const std::string bytes = hubtest::ReadFile(sample / "www/android/test/1/bytes" / (std::string(file) + ".bytes"));
        EXPECT_TRUE(key->Verify({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()})) << file;
    }

    // Fresh data and cache folders keep results of an earlier run from standing in for this one.
    hubtest::TempDir dir("hubkit-sample-module");
    // The virtual clock avoids waiting in real time, and 2>&1 puts error output into the text
    // searched below.
    auto run = hubtest::RunHubkit("run --clock virtual --stop-at play-button --data " + hubtest::Quote(dir / "data") +
                                  " --cache " + hubtest::Quote(dir / "cache") + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* image : {"libhubkit", "libstdc++", "libc"})
        EXPECT_NE(run.output.find("[info] LoadMetadataForAOTAssembly:" + std::string(image) + ". mode:Superset ret:Ok"),
                  std::string::npos)
            << run.output;
    // The match stops after "MainApp ", leaving the rest of the line free to vary.
    EXPECT_NE(run.output.find("[info] LoadDll: loaded the code module \"mainapp_logic\": MainApp "), std::string::npos)
        << run.output;
    // Here npos is the wanted result: the line must be absent.
    EXPECT_EQ(run.output.find("LoadDll: the app sets no"), std::string::npos) << run.output;
}

} // namespace
