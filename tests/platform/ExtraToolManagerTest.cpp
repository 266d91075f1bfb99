/*
 * Runs the ExtraToolManager component against a throwaway world and checks what it leaves behind:
 * table lookups, plug-in requests, recorded events, stored values and log lines. The shared
 * fixture rebuilds the world on two temporary folders, one for data and one for built-in files,
 * and a derived fixture adds the sample app's bundles and an input object for the popup tests.
 * World, language, platform, identifier and plug-in requests are process-wide state, so they are
 * reset around each test. Toasts arrive on another thread, so a test waits for the UI thread
 * before it reads them.
 */
#include "hub/device/ExtraToolManager.h"

#include "engine/assets/Resources.h"
#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/scene/SceneReader.h"
#include "hub/assets/AssetBundleManager.h"
#include "hub/core/SQLite.h"
#include "platform/PlatformTestSupport.h"
#include "services/plugin/DesktopPlugin.h"
#include "support/TestFiles.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>

#include <locale>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using hub::ExtraToolManager;
using Request = services::DesktopPlugin::Request;

} // namespace

namespace services {
// Requests read as themselves in a failure message.
inline void PrintTo(const DesktopPlugin::Request& request, std::ostream* out) {
    *out << "{" << request.method << ", \"" << request.text << "\"}";
}
} // namespace services

namespace {

// The manager with its lookup reachable.
class LocalizedTools : public ExtraToolManager {
public:
    using ExtraToolManager::_currentLang;
    using ExtraToolManager::GetLocalization;
};

// Makes a table in memory, so a test can hand it to the manager's english or chinese field without
// a file under the Resources root.
std::shared_ptr<engine::TextAsset> Text(std::string bytes) {
    auto text = std::make_shared<engine::TextAsset>("table");
    text->bytes = std::move(bytes);
    return text;
}

// The sample app's published content, as the build makes it.
fs::path SampleContent() { return fs::path(HUBKIT_CLI_PATH).parent_path() / "sample" / "www" / "android" / "test" / "1"; }

// Both folders start without content of the fixture's own: a test that needs built-in texts or
// bundles writes them under builtIn_, and recorded events are read back from data_.
class ExtraToolManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hubtest::ResetWorld(data_.path(), builtIn_.path());
        engine::Resources::SetRoot((builtIn_.path() / "Resources").string());
        plugin_->ClearRequests();
    }
    // The wait comes first because the plug-in object is shared between tests: a toast still
    // queued on its thread could otherwise turn up among the requests of the next test.
    void TearDown() override {
        plugin_->WaitForUiThread();
        hubtest::ClearWorld();
        engine::Resources::SetRoot("");
        engine::Application::Reset();
    }
    // Has to run before anything in the test asks for ExtraToolManager::Instance(). That call
    // creates a manager by itself, and a manager added afterwards does not replace it, so the
    // expectation here would fail.
    LocalizedTools* MakeTools() {
        auto* tools = GameObject::Create(ExtraToolManager::ObjectName)->AddComponent<LocalizedTools>();
        EXPECT_EQ(ExtraToolManager::Instance(), tools);
        return tools;
    }
    bool RunUntil(const std::function<bool()>& done) { return engine::Engine::Instance().RunUntil(done, 600); }
    // Keeps the recorded order and repeats, so comparing with a one-name vector also proves that
    // the event was not recorded twice.
    std::vector<std::string> EventNames() const {
        std::vector<std::string> names;
        for (auto& event : hubtest::RecordedEvents(data_.path())) names.push_back(event.name);
        return names;
    }

    hubtest::TempDir data_{"hubkit-extratool-data"};
    hubtest::TempDir builtIn_{"hubkit-extratool-builtin"};
    std::shared_ptr<services::DesktopPlugin> plugin_ = services::DesktopPlugin::Instance();
    // Capturing starts with the fixture, before SetUp, so lines from the set-up may be present
    // too. A test that counts lines matches an exact text or clears the log first.
    hubtest::LogCapture log_;
};

TEST_F(ExtraToolManagerTest, CreationSetsTheEnglishCultureAndStartKeepsTheActivity) {
    // std::locale throws std::runtime_error for a name the system does not have. The test then
    // goes on from the current locale, and the checks below must hold either way.
    try {
        std::locale::global(std::locale("de_DE.UTF-8"));  // "," as the decimal separator, where installed
    } catch (const std::runtime_error&) {
    }
    auto* tools = ExtraToolManager::Instance();
    EXPECT_EQ(GameObject::Find("[ExtraToolManager]"), tools->gameObject());
    EXPECT_EQ(ExtraToolManager::culture(), "en");
    EXPECT_EQ(std::locale().name(), "C");
    std::ostringstream number;
    number << 2.5;
    EXPECT_EQ(number.str(), "2.5");
    // Creation alone leaves activity false; the first frame sets it.
    EXPECT_FALSE(tools->activity);
    engine::Engine::Instance().Frame();
    EXPECT_TRUE(tools->activity);
    // A second manager destroys its own object.
    GameObject::Create(ExtraToolManager::ObjectName)->AddComponent<ExtraToolManager>();
    // After a frame the instance must still be the first manager, so neither the arrival nor the
    // removal of the duplicate may replace or clear it.
    engine::Engine::Instance().Frame();
    EXPECT_EQ(ExtraToolManager::Instance(), tools);
}

// A layout may place the manager on an object of its own name and set its fields; it is then the
// instance, under the manager's name.
TEST_F(ExtraToolManagerTest, ALayoutPlacesTheManagerWithItsFieldsUnderItsOwnName) {
    const auto english = Text("title=From the layout");
    const nlohmann::json description = {
        {"name", "Tools"},
        {"components",
         {{{"type", "ExtraToolManager"},
           {"fields", {{"supportLocalization", false}, {"english", {{"asset", "english"}}}, {"chinese", nullptr}}}}}}};
    // The last argument resolves asset keys found in the description: "english" gives the table
    // made above and another key gives null. The english field must then hold that very object, as
    // the pointer comparison below shows.
    GameObject* object = engine::SceneReader::BuildObject(
        description, nullptr, [&](const std::string& key) -> std::shared_ptr<engine::Asset> {
            return key == "english" ? english : nullptr;
        });
    ASSERT_NE(object, nullptr);
    auto* placed = object->GetComponent<ExtraToolManager>();
    ASSERT_NE(placed, nullptr) << "a registered component";
    EXPECT_EQ(object->name(), "[ExtraToolManager]");
    EXPECT_EQ(ExtraToolManager::Instance(), placed);
    EXPECT_FALSE(placed->supportLocalization);
    EXPECT_EQ(placed->english, english);
    EXPECT_EQ(placed->chinese, nullptr);

    // Made by code under another name: renamed too.
    hubtest::ResetWorld(data_.path(), builtIn_.path());
    // The world reset is needed first: with the placed manager still alive, this one would be a
    // duplicate and would not become the instance.
    auto* made = GameObject::Create("Helpers")->AddComponent<ExtraToolManager>();
    EXPECT_EQ(made->gameObject()->name(), "[ExtraToolManager]");
    EXPECT_EQ(ExtraToolManager::Instance(), made);
}

TEST_F(ExtraToolManagerTest, ALocalizationLineGivesItsSecondPieceUntrimmedAndALaterKeyWins) {
    auto* tools = MakeTools();
    // Lines end at \n only, so "cr" keeps its \r. "title=Hello=World" splits into title, Hello and
    // World, and the third piece is dropped. "=no key" is stored under the empty key, and "last"
    // counts although no line break follows it.
    tools->english = Text("title=Hello=World\nx\nk=\nab\ncr=line\r\n=no key\ndup=first\ndup=second\nlast=end");
    // The table is read when the language changes, so the asset has to be set before this call.
    tools->SetLanguage("English");
    struct Case {
        const char* key;
        const char* text;
    };
    // "x" and "ab" stand on lines without "=", and they read the same as a key that is absent: an
    // empty string, not an error.
    for (const Case& c : {Case{"title", "Hello"}, Case{"k", ""}, Case{"cr", "line\r"}, Case{"", "no key"},
                          Case{"dup", "second"}, Case{"last", "end"}, Case{"x", ""}, Case{"ab", ""}, Case{"absent", ""}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(tools->GetLocalization(c.key), c.text);
    }
}

TEST_F(ExtraToolManagerTest, TheChineseNamesTakeTheChineseTableAndEveryOtherNameTheEnglishOne) {
    auto* tools = MakeTools();
    tools->english = Text("lang=en\n");
    tools->chinese = Text("lang=zh\n");
    // Chinese and other names alternate, so each step has to swap the table; one left over from
    // the step before would give the wrong value.
    for (auto [lang, expected] : {std::pair{"ChineseSimplified", "zh"}, std::pair{"English", "en"},
                                  std::pair{"ChineseTraditional", "zh"}, std::pair{"Japanese", "en"},
                                  std::pair{"Chinese", "zh"}, std::pair{"", "en"}}) {
        SCOPED_TRACE(lang);
        tools->SetLanguage(lang);
        EXPECT_EQ(tools->GetLocalization("lang"), expected);
    }
    // The same language again keeps the table; the empty name always reloads.
    tools->SetLanguage("English");
    // Swapping the asset does not touch the table already read. The name is still "English", so
    // the next call keeps "en", and only the empty name brings in "changed".
    tools->english = Text("lang=changed\n");
    tools->SetLanguage("English");
    EXPECT_EQ(tools->GetLocalization("lang"), "en");
    tools->SetLanguage("");
    EXPECT_EQ(tools->GetLocalization("lang"), "changed");
    tools->SetLanguage("");
    EXPECT_EQ(tools->_currentLang, "");
}

TEST_F(ExtraToolManagerTest, TheFirstLookupFollowsTheDeviceLanguageWithTheBuiltInTextsAndAMissingTextGivesEmpty) {
    // No built-in texts at all: every key reads "", and each lookup tries again.
    engine::Application::SetSystemLanguage("ChineseSimplified");
    // No SetLanguage call here: the first lookup itself takes the language from the device.
    auto* tools = MakeTools();
    EXPECT_EQ(tools->GetLocalization("greeting"), "");
    hubtest::WriteFile(builtIn_.path() / "Resources" / "pluginmanager_en.txt", "greeting=Hello\n");
    hubtest::WriteFile(builtIn_.path() / "Resources" / "pluginmanager_zh.txt", "greeting=你好\n");
    EXPECT_EQ(tools->GetLocalization("greeting"), "");  // the language did not change: no reload
    // Both Chinese names use the zh file, but the name differs from the one remembered, and that
    // is enough to make the next lookup read the file written above.
    engine::Application::SetSystemLanguage("ChineseTraditional");
    EXPECT_EQ(tools->GetLocalization("greeting"), "你好");

    // Without localization support the table is English whatever the device says.
    auto* english = GameObject::Create("other")->AddComponent<LocalizedTools>();
    // The device still reports ChineseTraditional, so "Hello" can only come from this flag. The
    // first manager stays the instance; this one is asked directly, before a frame runs.
    english->supportLocalization = false;
    EXPECT_EQ(english->GetLocalization("greeting"), "Hello");
}

TEST_F(ExtraToolManagerTest, TheSampleAppShipsBothTablesWithTheSameKeys) {
    // Points at the sample's source folder instead of the temporary one; TearDown sets the root
    // back.
    engine::Resources::SetRoot(std::string(HUBKIT_SOURCE_DIR) + "/samples/sampleapp/Resources");
    auto* tools = MakeTools();
    std::vector<std::string> keys;
    std::istringstream lines(engine::Resources::Load<engine::TextAsset>("pluginmanager_en")->text());
    // On a line without "=", find gives npos and the whole line becomes the key. Its lookup is
    // empty, so a stray or blank line in the English table fails the test as well.
    for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find('=')));
    ASSERT_FALSE(keys.empty());
    for (const char* lang : {"English", "ChineseSimplified"}) {
        tools->SetLanguage(lang);
        for (const auto& key : keys) EXPECT_FALSE(tools->GetLocalization(key).empty()) << lang << " " << key;
    }
    // The loop ends on ChineseSimplified, so this checks that the title is really translated and
    // not an English copy.
    EXPECT_NE(tools->GetLocalization("rate_title"), "Do you like this game?");
}

TEST_F(ExtraToolManagerTest, OnlyTheThreePortraitTabletSizesCountAndOutsideTheEditorOnlyOnAndroid) {
    using engine::RuntimePlatform;
    struct Case {
        int width, height;
        RuntimePlatform platform;
        bool tablet;
    };
    // Width and height must match exactly and in this order: 1200x1920 counts, while the same
    // screen turned to 1920x1200 does not. The editor accepts a matching size, but the iPhone and
    // Linux players refuse it.
    for (const Case& c : {Case{1200, 1920, RuntimePlatform::Android, true}, Case{1920, 1200, RuntimePlatform::Android, false},
                          Case{1600, 2560, RuntimePlatform::Android, true}, Case{1200, 2000, RuntimePlatform::Android, true},
                          Case{1080, 1920, RuntimePlatform::Android, false}, Case{1200, 1920, RuntimePlatform::LinuxEditor, true},
                          Case{1200, 1920, RuntimePlatform::IPhonePlayer, false},
                          Case{1600, 2560, RuntimePlatform::LinuxPlayer, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        engine::Screen::SetSize(c.width, c.height);
        engine::Application::SetPlatform(c.platform);
        EXPECT_EQ(ExtraToolManager::IsAndroidTablet(), c.tablet);
    }
}

TEST_F(ExtraToolManagerTest, AToastIsShownTwiceAndLoggedOnceAndTheStoreLinkOpensThisAppsPage) {
    auto* tools = ExtraToolManager::Instance();
    // Lets the manager start, which sets its activity, before the first toast.
    engine::Engine::Instance().Frame();
    tools->ShowToast("Hi there");
    plugin_->WaitForUiThread();
    EXPECT_EQ(plugin_->Requests(), (std::vector<Request>{{"toast", "Hi there"}, {"toast", "Hi there"}}));
    int logged = 0;
    // The comparison adds 1 for each line that is exactly the toast's text, so two toasts must
    // still leave a count of 1.
    for (auto& line : log_.lines()) logged += line.text == "Hi there";
    EXPECT_EQ(logged, 1);

    // Drops the traces of the first toast, so the checks below see only what StartAutoRateUs
    // causes.
    plugin_->ClearRequests();
    log_.Clear();
    engine::Application::SetIdentifier("com.hubkit.sample");
    tools->StartAutoRateUs();
    plugin_->WaitForUiThread();
    EXPECT_EQ(EventNames(), std::vector<std::string>{"system_rate_us"});
    // The link is opened on the main thread and the toasts are shown on the plug-in's UI thread:
    // only the order within each thread is given.
    std::vector<Request> opened, toasts;
    for (const auto& request : plugin_->Requests()) (request.method == "toast" ? toasts : opened).push_back(request);
    EXPECT_EQ(opened, (std::vector<Request>{{"OpenURL", "market://details?id=com.hubkit.sample"}}));
    EXPECT_EQ(toasts, (std::vector<Request>{{"toast", "Success show rate us"}, {"toast", "Success show rate us"}}));
    auto warning = log_.Containing("market://details?id=com.hubkit.sample");
    // Stops here when nothing matched, because the next lines index the first match.
    ASSERT_FALSE(warning.empty());
    EXPECT_EQ(warning[0].type, engine::LogType::Warning);
    EXPECT_EQ(warning[0].text, "market://details?id=com.hubkit.sample");
}

TEST_F(ExtraToolManagerTest, TheTrueRatingIsRecordedOnceAfterThreeStarsOnly) {
    auto* tools = ExtraToolManager::Instance();
    auto& store = hub::SQLite::Instance();
    tools->ShowTrueRateUsUI();  // no stars stored: one star
    // Stars on both sides of three are tried, and none may record the event or set PopApi.
    for (int32_t stars : {4, 5, 1}) {
        store.SetValue("mainapp", "UserStars", stars);
        tools->ShowTrueRateUsUI();
    }
    EXPECT_TRUE(EventNames().empty());
    // The last argument is the value returned when nothing is stored, so false here fits an entry
    // never written.
    EXPECT_FALSE(store.GetValue("mainapp", "PopApi", false));
    store.SetValue("mainapp", "UserStars", int32_t{3});
    // The first call records the event and leaves PopApi true in the store; the second finds the
    // same three stars and must add nothing.
    tools->ShowTrueRateUsUI();
    tools->ShowTrueRateUsUI();
    EXPECT_EQ(EventNames(), std::vector<std::string>{"system_rate_us"});
    EXPECT_TRUE(store.GetValue("mainapp", "PopApi", false));
}

// Puts the sample's mainapp bundles where the manager looks for built-in content, and watches
// input through the active flag of an object named EventSystem.
class RateUsPopupTest : public ExtraToolManagerTest {
protected:
    void SetUp() override {
        // The base set-up resets the world, so the input object must be created after it. If the
        // assertion below fails, GoogleTest skips the test body, and input_ is not used while
        // null.
        ExtraToolManagerTest::SetUp();
        ASSERT_TRUE(fs::exists(SampleContent() / "mainapp" / "mainapp_rateus.abpack")) << "the sample content is built";
        fs::copy(SampleContent() / "mainapp", builtIn_.path() / "mainapp", fs::copy_options::recursive);
        input_ = GameObject::Create("EventSystem");
    }
    // Shows the popup and runs until the load has ended; the instances the callback got.
    std::vector<GameObject*> Show() {
        std::vector<GameObject*> made;
        auto* tools = ExtraToolManager::Instance();
        // The callback writes into a local by reference, so the load has to end before this
        // function returns; the wait below is there for that.
        tools->ShowInAppFakeRateUsUI([&](GameObject* popup) { made.push_back(popup); });
        // Read straight after the call, before a frame runs, so it tells whether input was
        // switched off by the call itself.
        inputOffWhileLoading_ = !input_->activeSelf();
        // Input coming back marks the end of a load, whether it worked or failed. If it is already
        // active, the condition holds at once.
        RunUntil([&] { return input_->activeSelf(); });
        return made;
    }
    GameObject* input_ = nullptr;
    bool inputOffWhileLoading_ = false;
};

TEST_F(RateUsPopupTest, TheSampleBundlesPopupIsMadeAtTheOriginAndHandedToTheCallback) {
    auto made = Show();
    EXPECT_TRUE(inputOffWhileLoading_);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_NE(made[0]->name().find("LikeGamePopController"), std::string::npos);
    EXPECT_EQ(made[0]->localPosition, engine::Vector3::zero());
    EXPECT_EQ(made[0]->localScale, engine::Vector3::one());
    EXPECT_TRUE(input_->activeSelf());
    // Failures are logged with this prefix, so a successful load must leave no such line.
    EXPECT_TRUE(log_.Containing("ExtraToolManager:").empty());
}

TEST_F(RateUsPopupTest, ABundleWithoutThePopupCallsNothingBackAndInputComesBack) {
    // Another valid bundle takes the popup's file name: loading succeeds, but the popup is not in
    // it. Overwriting must be allowed because SetUp already copied the real file.
    fs::copy_file(builtIn_.path() / "mainapp" / "mainapp_alerts.abpack", builtIn_.path() / "mainapp" / "mainapp_rateus.abpack",
                  fs::copy_options::overwrite_existing);
    EXPECT_TRUE(Show().empty());
    EXPECT_TRUE(inputOffWhileLoading_);
    EXPECT_TRUE(input_->activeSelf());
}

TEST_F(RateUsPopupTest, ABundleThatFailsToLoadGivesInputBackWithOneLine) {
    // Both passes share one world, so the second also shows that a failed load does not block the
    // next request.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "a damaged bundle" : "no bundle");
        const fs::path bundle = builtIn_.path() / "mainapp" / "mainapp_rateus.abpack";
        if (present)
            hubtest::WriteFile(bundle, "not a bundle");
        else
            fs::remove(bundle);
        // Clearing makes the count below hold for this pass alone; the line of the first pass
        // would otherwise be counted again.
        log_.Clear();
        EXPECT_TRUE(Show().empty());
        // A missing file fails at once, before the call returns; a damaged one after its read.
        if (present) {
            EXPECT_TRUE(inputOffWhileLoading_);
        }
        EXPECT_TRUE(input_->activeSelf());
        EXPECT_EQ(log_.Containing("ExtraToolManager: the rate-us popup bundle mainapp/mainapp_rateus.abpack did not load").size(), 1u);
    }
}

} // namespace
