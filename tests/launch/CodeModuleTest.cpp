// The code loader with real modules (testmodules/): loading from the data folder's "bytes/",
// signatures, metadata images, refusals and what the module sees of the host.
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneManager.h"
#include "engine/ui/Image.h"
#include "engine/ui/UIEvent.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/OperatorSettings.h"
#include "hub/core/SQLite.h"
#include "hub/launch/LoadDll.h"
#include "hub/ui/AudioManager.h"
#include "services/codeloader/CodeLoader.h"
#include "services/codeloader/CodeSignature.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hubtest::ReadFile;
using hubtest::WriteFile;

// The loader takes the images in this order, and the tests that compare log lines by index rely on
// it.
const std::vector<std::string> kImages = {"libhubkit", "libstdc++", "libc"};

// Reads a module or image as the build left it, unsigned. Tests sign or damage the bytes
// themselves.
std::string Built(const std::string& name) { return ReadFile(fs::path(HUBKIT_TESTMODULE_BYTES) / (name + ".bytes")); }

// Only a view: the string must outlive it, so callers keep the bytes in a named variable or
// parameter during the call.
std::span<const uint8_t> Span(const std::string& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Made once per process, so that files signed through Signed match the key that UseKey puts into
// the settings. A fresh key on each call would make every signature look foreign.
const services::CodeSigningKey& AppKey() {
    static const services::CodeSigningKey key = services::CodeSigningKey::Generate().value();
    return key;
}

// Signed as the file "bytes/<name>.bytes" of the test module (TestModule 1.2.3).
std::string Signed(const std::string& bytes, const std::string& name, const services::CodeSigningKey& key = AppKey(),
                   const std::string& version = "1.2.3") {
    return services::SignCode(Span(bytes), {"bytes/" + name + ".bytes", "TestModule", version}, {key}).value();
}

using Line = hubtest::LogCapture::Line;

// A data folder with code files in "bytes/", the app settings that name them, and the log of
// what one run of the loader said.
class CodeModuleTest : public ::testing::Test {
public:
    void SetUp() override {
        hubtest::ResetWorld(dir_ / "data", dir_ / "builtin");
        engine::Application::SetTemporaryCachePath((dir_ / "cache").string());
        hub::OperatorSettings::Reset();
    }
    void TearDown() override {
        hub::OperatorSettings::Reset();
        hubtest::ClearWorld();
    }

    void Put(const std::string& name, const std::string& bytes) { WriteFile(dir_ / "data/bytes" / (name + ".bytes"), bytes); }
    // The test module's metadata images, signed by the app's key, and the settings naming them.
    void PutImages(bool sign = true) {
        for (const auto& image : kImages) Put(image, sign ? Signed(Built(image), image) : Built(image));
        hub::OperatorSettings::Get().codeMetadata = kImages;
    }
    void UseKey(const services::CodeSigningKey& key = AppKey()) {
        hub::OperatorSettings::Get().codeModulePublicKey = key.publicKey().Base64();
    }

    // Runs the loader on `module` as its launch page does: activating its object.
    std::optional<engine::Status> RunLoader(const std::string& module) {
        hub::OperatorSettings::Get().codeModule = module;
        log_.Clear();
        auto* object = engine::GameObject::Create("LoadDll");
        object->SetActive(false);
        object->AddComponent<hub::LoadDll>();
        object->SetActive(true);
        for (int i = 0; i < 3; ++i) engine::Engine::Instance().Step();
        return hub::LoadDll::lastOutcome();
    }

    std::vector<std::string> Lines(engine::LogType type) const { return log_.Lines(type); }
    bool Logged(const std::string& part) const { return log_.Contains(part); }
    std::string Log() const {
        std::string all;
        for (const auto& text : log_.Texts()) all += text + "\n";
        return all;
    }

    hubtest::TempDir dir_{"hubkit-codemodule"};
    hubtest::LogCapture log_;
};

// The test module loads once per process: the first of these tests to run loads it, signed,
// with its images, and keeps what the loader said for the others.
class TestModuleLoaded : public CodeModuleTest {
protected:
    void SetUp() override {
        CodeModuleTest::SetUp();
        static std::vector<Line> said;
        static bool loaded = false;
        if (!loaded) {
            loaded = true;
            UseKey();
            PutImages();
            Put("testmodule", Signed(Built("testmodule"), "testmodule"));
            outcome_ = RunLoader("testmodule");
            said = log_.lines();
        }
        loadLines_ = said;
        log_.Clear();
    }
    bool LoadLogged(engine::LogType type, const std::string& text) const {
        for (const auto& line : loadLines_)
            if (line.type == type && line.text == text) return true;
        return false;
    }
    std::vector<Line> loadLines_;
    std::optional<engine::Status> outcome_;
};

TEST_F(TestModuleLoaded, LoadsSignedWithItsImagesAndItsComponentsComeFromAScene) {
    ASSERT_TRUE(services::CodeLoader::IsLoaded("TestModule"));
    for (const auto& image : kImages)
        EXPECT_TRUE(LoadLogged(engine::LogType::Info, "LoadMetadataForAOTAssembly:" + image + ". mode:Superset ret:Ok"))
            << image;
    EXPECT_TRUE(LoadLogged(engine::LogType::Info,
                           "LoadDll: loaded the code module \"testmodule\": TestModule 1.2.3, through memfd"));
    EXPECT_EQ(nlohmann::json::parse(ReadFile(dir_ / "data/trust.json"))["modules"]["TestModule"], "1.2.3")
        << "the version loaded is the lowest the device takes from now on";
    for (const auto& line : loadLines_)
        EXPECT_NE(line.type, engine::LogType::Warning) << "a key is set: nothing loads unverified: " << line.text;

    // A scene names the module's component; a button's call names its handler.
    nlohmann::json scene = {
        {"name", "ModuleScene"},
        {"objects",
         {{{"name", "Probe"},
           {"components", {{{"type", "TestModuleProbe"}, {"fields", {{"label", "from-scene"}}}}}}}}}};
    engine::SceneManager::RegisterScene("ModuleScene", {scene, nullptr});
    ASSERT_TRUE(engine::SceneManager::LoadSceneNow("ModuleScene"));
    engine::GameObject* probe = engine::GameObject::Find("Probe");
    ASSERT_NE(probe, nullptr);
    ASSERT_EQ(probe->components().size() > 0, true);
    EXPECT_TRUE(Logged("TestModule: awake from-scene")) << Log();
    EXPECT_TRUE(engine::UIActions::Invoke(*probe, "OnProbeClicked"));
    EXPECT_TRUE(Logged("TestModule: clicked from-scene")) << Log();
}

// The module logs the addresses of the singletons it sees, and they must be the host's own. A
// module with private copies of the host's statics would print different pointers and work on a
// store nobody else uses.
TEST_F(TestModuleLoaded, SeesTheHostsStoreBundleManagerAndAudioManager) {
    auto* store = &hub::SQLite::Instance();
    auto* bundles = hub::AssetBundleManager::Instance();
    auto* audio = hub::AudioManager::Instance();
    auto* probe = engine::GameObject::Create("Probe");
    // Added by its registered name, since the test has no C++ type for the module's component.
    probe->AddComponent("TestModuleProbe");
    engine::Engine::Instance().Step();
    // The fixed text is 45 characters and a 64-bit pointer prints in at most 18, so about 99 are
    // needed and 160 leave room.
    char expected[160];
    std::snprintf(expected, sizeof expected, "TestModule: singletons store=%p bundles=%p audio=%p",
                  static_cast<const void*>(store), static_cast<const void*>(bundles), static_cast<const void*>(audio));
    EXPECT_TRUE(Logged(expected)) << "expected " << expected << "\n" << Log();
}

TEST_F(TestModuleLoaded, ItsRegistrationsOfHostNamesWereRefused) {
    std::vector<std::string> refusals;
    for (const auto& line : loadLines_)
        if (line.type == engine::LogType::Error) refusals.push_back(line.text);
    // The full list is compared, so these two refusals were the only errors of the load. A refused
    // registration does not make the load fail: the module's own component is registered and used
    // by the other tests.
    EXPECT_EQ(refusals,
              (std::vector<std::string>{
                  "code module testmodule: the component \"Image\" is registered already outside it; the registration "
                  "is refused",
                  "code module testmodule: the button handler \"OnClickPlay\" of its component type is registered "
                  "already outside it; the registration is refused"}));
    auto image = engine::ComponentRegistry::Create("Image");
    EXPECT_NE(dynamic_cast<engine::Image*>(image.get()), nullptr) << "the host's Image stays";
}

TEST_F(TestModuleLoaded, ASecondLoadDoesNothing) {
    // The same module file again: the loader does not touch it.
    Put("testmodule", "not even read");
    auto outcome = RunLoader("testmodule");
    EXPECT_EQ(Lines(engine::LogType::Info), std::vector<std::string>{"LoadDll: the code module \"testmodule\" is loaded already"});
    EXPECT_TRUE(Lines(engine::LogType::Error).empty()) << Log();

    // The same module file under another file name is not mapped again; a module of the same
    // name in another file is mapped, and refused by its name; what the first registered stays.
    services::CodeLoadOptions options;
    options.label = "copy";
    const std::string bytes = Built("testmodule");
    auto same = services::CodeLoader::Load(Span(bytes), options);
    ASSERT_FALSE(same);
    EXPECT_NE(same.message().find("was mapped once in this process already"), std::string::npos) << same.message();
    const std::string other = bytes + std::string("another file");
    auto second = services::CodeLoader::Load(Span(other), options);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.message(), "a module named \"TestModule\" is loaded already");
    EXPECT_TRUE(engine::ComponentRegistry::Has("TestModuleProbe"));
    auto probe = engine::ComponentRegistry::Create("TestModuleProbe");
    EXPECT_EQ(engine::ComponentRegistry::NameOf(*probe), "TestModuleProbe");
}

// A library stays mapped once opened, whether or not its load went on: the same file again would
// be mapped through a new path and run its static initialisers a second time. It is refused.
TEST_F(CodeModuleTest, AFileMappedOnceIsNeverMappedAgainEvenAfterAFailedLoad) {
    services::CodeLoadOptions options;
    options.label = "twice";
    options.cacheFolder = (dir_ / "cache").string();
    const std::string bytes = Built("testmodule_wrongabi") + std::string("once");
    auto first = services::CodeLoader::Load(Span(bytes), options);
    ASSERT_FALSE(first);
    EXPECT_NE(first.message().find("built for module ABI version"), std::string::npos) << first.message();
    auto second = services::CodeLoader::Load(Span(bytes), options);
    const int initialised = log_.Count("BrokenModule: initialised");
    ASSERT_FALSE(second);
    EXPECT_NE(second.message().find("was mapped once in this process already"), std::string::npos) << second.message();
    EXPECT_EQ(initialised, 1) << "the library's initialisers ran once";
    EXPECT_FALSE(engine::ComponentRegistry::Has("BrokenModuleProbe"));
}

// Each way a load can fail: one error line with the reason, nothing loaded, the hub goes on.
TEST_F(CodeModuleTest, AFailedLoadSaysWhyOnceAndLoadsNothing) {
    const auto other = services::CodeSigningKey::Generate().value();
    std::string tampered = Signed(Built("testmodule"), "case");
    tampered[tampered.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        bool key;
        std::function<void(CodeModuleTest&)> put;  // writes "case.bytes" (and images)
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing module file", true, [](CodeModuleTest&) {}, "No such file or directory"},
        {"garbage bytes", true, [](CodeModuleTest& t) { t.Put("case", Signed(std::string(4096, 'x'), "case")); }, "dlopen: "},
        {"bad signature", true, [&](CodeModuleTest& t) { t.Put("case", tampered); },
         "is refused: its signature does not match its bytes"},
        {"unsigned with a key", true, [](CodeModuleTest& t) { t.Put("case", Built("testmodule")); }, "is refused: not signed"},
        {"signed with another key", true, [&](CodeModuleTest& t) { t.Put("case", Signed(Built("testmodule"), "case", other)); },
         "is refused: signed with another key (key id " + services::KeyIdText(other.publicKey().id())},
        {"another ABI version", true, [](CodeModuleTest& t) { t.Put("case", Signed(Built("testmodule_wrongabi"), "case")); },
         "it was built for module ABI version 2; this hub loads version 1"},
        {"no info function", true, [](CodeModuleTest& t) { t.Put("case", Signed(Built("testmodule_noentry"), "case")); },
         "the library has no hubkit_module_info function"},
        {"a missing image", true,
         [](CodeModuleTest& t) {
             t.PutImages();
             fs::remove(t.dir_ / "data/bytes/libstdc++.bytes");
             t.Put("case", Signed(Built("testmodule_noentry"), "case"));
         },
         "libstdc++.bytes\": No such file or directory"},
        {"an unsigned image with a key", true,
         [](CodeModuleTest& t) {
             t.PutImages();
             t.Put("libc", Built("libc"));
             t.Put("case", Signed(Built("testmodule_noentry"), "case"));
         },
         "libc.bytes is refused: not signed"},
        {"signed with the first trailer, without name and version", true,
         [](CodeModuleTest& t) { t.Put("case", AppKey().Sign(Span(Built("testmodule"))).value()); },
         "is refused: signed without name and version"},
        {"a signed module served under another file's name", true,
         [](CodeModuleTest& t) { t.Put("case", Signed(Built("testmodule"), "mainapp_logic")); },
         "is refused: it is signed as \"bytes/mainapp_logic.bytes\", not as \"bytes/case.bytes\""},
        {"a module older than one loaded before", true,
         [](CodeModuleTest& t) {
             WriteFile(t.dir_ / "data/trust.json", R"({"format": "hubkit-trust", "modules": {"TestModule": "1.10.0"}})");
             t.Put("case", Signed(Built("testmodule"), "case"));
         },
         "it is TestModule 1.2.3, older than 1.10.0, loaded before (a rollback)"},
        {"an image signed for another version of the module", true,
         [](CodeModuleTest& t) {
             t.PutImages();
             t.Put("libc", Signed(Built("libc"), "libc", AppKey(), "1.0.0"));
             t.Put("case", Signed(Built("testmodule"), "case"));
         },
         "libc.bytes is refused: it is signed for TestModule 1.0.0, not for TestModule 1.2.3"},
        {"a module that reports another version than it is signed as", true,
         [](CodeModuleTest& t) { t.Put("case", Signed(Built("testmodule"), "case", AppKey(), "9.9.9")); },
         "it reports itself as TestModule 1.2.3, but is signed as TestModule 9.9.9"},
        {"a key that is no key", false,
         [](CodeModuleTest& t) {
             hub::OperatorSettings::Get().codeModulePublicKey = "c2hvcnQ=";
             t.Put("case", Built("testmodule_noentry"));
         },
         "\"codeModulePublicKey\" is not an Ed25519 public key in base64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hub::OperatorSettings::Reset();
        fs::remove_all(dir_ / "data/bytes");
        fs::remove(dir_ / "data/trust.json");
        if (c.key) UseKey();
        c.put(*this);
        auto outcome = RunLoader("case");
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(*outcome);
        // The loader's own errors; a module that ran its registrations logs the refused ones.
        std::vector<std::string> errors;
        for (const auto& line : Lines(engine::LogType::Error))
            if (line.rfind("code module case: ", 0) != 0) errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << Log();
        EXPECT_EQ(errors[0].rfind("LoadDll: the code module \"case\" is not loaded: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
        EXPECT_FALSE(Logged("LoadDll: loaded")) << Log();
        EXPECT_FALSE(engine::ComponentRegistry::Has("BrokenModuleProbe")) << "a failed load takes its registrations back";
    }
    // The hub goes on: the frame loop runs.
    engine::Engine::Instance().Step();
}

TEST_F(CodeModuleTest, WithoutAKeyOneWarningAndUnsignedFilesLoad) {
    PutImages(false);
    Put("libc", Signed(Built("libc"), "libc"));  // a signed file reads the same without a key
    Put("case", Built("testmodule_wrongabi"));
    RunLoader("case");
    EXPECT_EQ(Lines(engine::LogType::Warning),
              std::vector<std::string>{
                  "trust: the app sets no \"codeModulePublicKey\"; file lists, packages and the code module load "
                  "unverified"});
    for (const auto& image : kImages)
        EXPECT_TRUE(Logged("LoadMetadataForAOTAssembly:" + image + ". mode:Superset ret:Ok")) << Log();
    // Past the images and the signature checks, the module itself was opened.
    EXPECT_TRUE(Logged("it was built for module ABI version 2")) << Log();
}

TEST_F(CodeModuleTest, AnImageThatFailsItsCheckIsLoggedAndTheSequenceGoesOn) {
    UseKey();
    PutImages();
    Put("libhubkit", Signed("hubkit-symbol-manifest 1\nimage libhubkit\nno_such_symbol_anywhere libhubkit.so\n", "libhubkit"));
    Put("libc", Signed("hubkit-symbol-manifest 1\nimage libstdc++\n", "libc"));
    Put("case", Signed(Built("testmodule_noentry"), "case"));
    RunLoader("case");
    EXPECT_EQ(Lines(engine::LogType::Info),
              std::vector<std::string>{"LoadMetadataForAOTAssembly:libstdc++. mode:Superset ret:Ok"});
    auto errors = Lines(engine::LogType::Error);
    ASSERT_EQ(errors.size(), 3u) << Log();
    EXPECT_EQ(errors[0], "LoadMetadataForAOTAssembly:libhubkit. mode:Superset ret:MissingSymbols");
    EXPECT_EQ(errors[1], "LoadMetadataForAOTAssembly:libc. mode:Superset ret:OtherImage");
    EXPECT_NE(errors[2].find("has no hubkit_module_info function"), std::string::npos) << "the module load was tried";
}

// The settings come from app.json; a key of the wrong type is no reason to load unverified.
TEST_F(CodeModuleTest, SettingsOfTheWrongTypeAreLoggedAndAKeyOfTheWrongTypeRefusesTheModule) {
    hub::OperatorSettings::Load(nlohmann::json::parse(
        R"({"codeModule": "case", "codeMetadata": ["libc", "../libc"], "codeModulePublicKey": 42})"));
    // Checked before RunLoader, which clears the log.
    EXPECT_EQ(Lines(engine::LogType::Error),
              (std::vector<std::string>{
                  "app settings: \"codeMetadata\" must be a list of file names (without \".bytes\")",
                  "app settings: \"codeModulePublicKey\" must be text (a base64 Ed25519 public key)"}));
    // One bad entry, the path "../libc", drops the whole list, the valid "libc" included.
    EXPECT_TRUE(hub::OperatorSettings::Get().codeMetadata.empty());
    Put("case", Built("testmodule_noentry"));
    // The module is unsigned and the key was given as a number. Were that treated as no key, the
    // module would be opened with a warning; it must be refused for the key instead.
    auto outcome = RunLoader("case");
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(*outcome);
    EXPECT_TRUE(Logged("LoadDll: the code module \"case\" is not loaded: \"codeModulePublicKey\" is not an Ed25519 "
                       "public key"))
        << Log();
    EXPECT_FALSE(Logged("load unverified")) << Log();
}

TEST_F(CodeModuleTest, NoModuleSetLoadsNothing) {
    auto outcome = RunLoader("");
    // Setting no module is allowed, so this is a warning and not an error.
    EXPECT_EQ(Lines(engine::LogType::Warning),
              std::vector<std::string>{"LoadDll: the app sets no code module (\"codeModule\"); none is loaded"});
    EXPECT_TRUE(Lines(engine::LogType::Error).empty());
}

// Where a memfd cannot be executed the bytes go through a file of the cache folder, made
// exclusively and deleted once loaded.
TEST_F(CodeModuleTest, TheCacheFolderWayLoadsAndLeavesNoFile) {
    services::CodeLoadOptions options;
    options.label = "viafile";
    options.cacheFolder = (dir_ / "cache").string();
    options.allowMemfd = false;
    const std::string bytes = Built("testmodule_wrongabi");
    auto loaded = services::CodeLoader::Load(Span(bytes), options);
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.message().find("built for module ABI version 2"), std::string::npos)
        << "the library was opened: " << loaded.message();
    EXPECT_TRUE(fs::is_empty(dir_ / "cache" / "hubkit-code"));
    EXPECT_EQ(fs::status(dir_ / "cache" / "hubkit-code").permissions(), fs::perms::owner_all);
    EXPECT_FALSE(engine::ComponentRegistry::Has("BrokenModuleProbe"));

    options.cacheFolder.clear();
    auto nowhere = services::CodeLoader::Load(Span(Built("testmodule_noentry")), options);
    ASSERT_FALSE(nowhere);
    EXPECT_NE(nowhere.message().find("no cache folder"), std::string::npos) << nowhere.message();
}

// Another process that can rename entries of the cache folder tries to put its own library
// under the copy's name between the check and the load. What loads is the bytes that were
// checked, or nothing: here the checked bytes are a module of another ABI version, the other
// library one without an info function, so the error says which one was opened.
TEST_F(CodeModuleTest, ReplacingTheCacheFolderCopyBeforeItLoadsCannotChangeWhatLoads) {
    const std::string checked = Built("testmodule_wrongabi");
    const std::string other = Built("testmodule_noentry");
    for (bool procFd : {true, false}) {
        for (bool byRename : {true, false}) {
            // By its path, the copy's own bytes could be rewritten only by its owner: the file is
            // 0700, in a folder that is the owner's alone.
            if (!procFd && !byRename) continue;
            SCOPED_TRACE(std::string(procFd ? "through /proc/self/fd" : "by its path") +
                         (byRename ? ", renamed over" : ", rewritten in place"));
            services::CodeLoadOptions options;
            options.label = "swapped";
            options.cacheFolder = (dir_ / "cache").string();
            options.allowMemfd = false;
            options.allowProcFd = procFd;
            bool hooked = false;
            options.beforeOpen = [&](const std::string& path) {
                hooked = true;
                if (byRename) {
                    WriteFile(path + ".other", other);
                    fs::rename(path + ".other", path);
                } else {
                    std::ofstream(path, std::ios::binary | std::ios::trunc) << other;
                }
            };
            // Each round loads a file of its own: one mapped once is never mapped again. Bytes
            // after the library's own are not read by the loader.
            const std::string file = checked + std::string(1 + (procFd ? 2 : 0) + (byRename ? 1 : 0), '\0');
            auto loaded = services::CodeLoader::Load(Span(file), options);
            ASSERT_TRUE(hooked);
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.message().find("has no"), std::string::npos) << "the other library was opened: " << loaded.message();
            if (procFd)
                EXPECT_NE(loaded.message().find("built for module ABI version 2"), std::string::npos) << loaded.message();
            else
                EXPECT_NE(loaded.message().find("is no longer the copy that was written"), std::string::npos) << loaded.message();
            EXPECT_FALSE(engine::ComponentRegistry::Has("BrokenModuleProbe"));
            for (const auto& left : fs::directory_iterator(dir_ / "cache" / "hubkit-code")) fs::remove(left.path());
        }
    }
}

// The copies' folder is this user's alone: one that others may write, or that is not ours, or a
// link to somewhere else, is refused before any byte is written to it.
TEST_F(CodeModuleTest, ACopiesFolderThatIsNotPrivateIsRefused) {
    const fs::path cache = dir_ / "cache";
    const fs::path folder = cache / "hubkit-code";
    services::CodeLoadOptions options;
    options.label = "refused";
    options.cacheFolder = cache.string();
    options.allowMemfd = false;
    const std::string bytes = Built("testmodule_wrongabi");
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string message;
    };
    std::vector<Case> cases = {
        {"open to the group", [&] { fs::create_directories(folder); fs::permissions(folder, fs::perms::owner_all | fs::perms::group_all); },
         "has mode 0770, open to others"},
        {"a link", [&] { fs::create_directories(dir_ / "elsewhere"); fs::permissions(dir_ / "elsewhere", fs::perms::owner_all);
                         fs::create_directory_symlink(dir_ / "elsewhere", folder); },
         "a link is not followed"},
    };
    if (::geteuid() == 0)
        cases.push_back({"another user's", [&] { fs::create_directories(folder); fs::permissions(folder, fs::perms::owner_all);
                                                   ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0); },
                         "belongs to user 4321"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cache);
        fs::create_directories(cache);
        c.make();
        auto loaded = services::CodeLoader::Load(Span(bytes), options);
        ASSERT_FALSE(loaded);
        EXPECT_NE(loaded.message().find(c.message), std::string::npos) << loaded.message();
        EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written to a folder that is refused";
    }
}

} // namespace
