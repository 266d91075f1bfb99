// A studio builds its code module in a project of its own, against an installed HubKit: the
// installed headers, the HubKit::hubkit target and hubkit_add_code_module are all it needs, and
// the module it gets loads into the hub.
#include "support/TestFiles.h"
#include "tools/HubkitTestSupport.h"

#include "engine/core/ComponentRegistry.h"
#include "services/codeloader/CodeLoader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using hubtest::Contains;
using hubtest::Quote;

// This project file names no HubKit path, so find_package relies on the CMAKE_PREFIX_PATH given at
// configure time. OUTPUT_DIR puts the results in the build folder's bytes, where the test looks
// for them.
constexpr const char* kProject = R"(cmake_minimum_required(VERSION 3.20)
project(StudioModule LANGUAGES CXX)
find_package(HubKit 0.1 REQUIRED)
hubkit_add_code_module(studio_logic NAME studio_logic OUTPUT_DIR ${CMAKE_BINARY_DIR}/bytes SOURCES Module.cpp)
)";

// The module name, its version and the component name in this source are the strings the end of
// the test expects; change them together.
constexpr const char* kModule = R"(#include "engine/core/Component.h"
#include "engine/core/ComponentRegistry.h"
#include "engine/base/Log.h"
#include "services/codeloader/ModuleAbi.h"

HUBKIT_CODE_MODULE("StudioModule", "2.0.0");

namespace studio {
class StudioProbe : public engine::Component {
public:
    void Awake() override { engine::Log::Info("StudioModule: awake"); }
};
HUBKIT_REGISTER_COMPONENT(StudioProbe, "StudioProbe");
} // namespace studio
)";

TEST(ModuleSdkTest, AModuleProjectOfItsOwnBuildsAgainstAnInstalledHubKitAndLoads) {
    hubtest::TempDir temp("hubkit-module-sdk");
    const fs::path prefix = temp / "prefix";
    // Everything after this step works from the installed prefix, so a failed install ends the
    // test here instead of showing up later as a puzzling configure error.
    auto installed = hubtest::InstallInto(prefix);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_TRUE(fs::exists(prefix / "include" / "hubkit" / "services" / "codeloader" / "ModuleAbi.h"));
    EXPECT_TRUE(fs::exists(prefix / "lib" / "cmake" / "HubKit" / "HubKitConfig.cmake"));

    const fs::path project = temp / "studio";
    fs::create_directories(project);
    std::ofstream(project / "CMakeLists.txt") << kProject;
    std::ofstream(project / "Module.cpp") << kModule;
    // The module's project knows nothing of this source tree: only the prefix.
    auto configured = hubtest::RunShell("cmake -S " + Quote(project) + " -B " + Quote(project / "build") +
                                        " -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH=" + Quote(prefix));
    ASSERT_EQ(configured.exitCode, 0) << configured.output;
    EXPECT_FALSE(Contains(configured.output, HUBKIT_SOURCE_DIR)) << configured.output;
    auto built = hubtest::RunShell("cmake --build " + Quote(project / "build"));
    ASSERT_EQ(built.exitCode, 0) << built.output;
    // The module does not come alone: the HubKit, C++ and C libraries must lie beside it as .bytes
    // files too.
    for (const char* file : {"studio_logic.bytes", "libhubkit.bytes", "libstdc++.bytes", "libc.bytes"})
        EXPECT_TRUE(fs::exists(project / "build" / "bytes" / file)) << file;

    // Binary mode and a copy through the stream buffer keep every byte, zeros included; the loader
    // is given memory, not a path.
    std::ifstream in(project / "build" / "bytes" / "studio_logic.bytes", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string module = bytes.str();
    services::CodeLoadOptions options;
    options.label = "studio_logic";
    options.cacheFolder = (temp / "cache").string();
    // The span borrows the storage of `module`, which therefore has to outlive the call. Loading
    // happens in the test's own process, which is why its ComponentRegistry can be asked for the
    // module's component afterwards.
    auto loaded = services::CodeLoader::Load(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(module.data()), module.size()), options);
    ASSERT_TRUE(loaded) << loaded.message();
    EXPECT_EQ(loaded->name, "StudioModule");
    EXPECT_EQ(loaded->version, "2.0.0");
    EXPECT_TRUE(engine::ComponentRegistry::Has("StudioProbe"));
}

} // namespace
