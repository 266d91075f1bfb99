/*
 * Tests the desktop implementation of the Android bridge through the same calls the application
 * uses. Requests pass from InterfaceManager and the helper classes into the plug-in, which answers
 * from the desktopPlugin settings and records links, dialogs and toasts instead of performing
 * them. The plug-in is a shared instance that outlives each test, so the fixture clears its
 * requests and resets the global state around every run. References are compared with a baseline
 * taken at the start, which reveals objects that a test leaves behind.
 */
#include "services/plugin/DesktopPlugin.h"

#include "engine/core/Engine.h"
#include "engine/platform/Application.h"
#include "engine/platform/MessageChannel.h"
#include "hub/core/OperatorSettings.h"
#include "hub/platform/AndroidHelper.h"
#include "hub/platform/AndroidNotificationStatus.h"
#include "hub/platform/AndroidProcessData.h"
#include "hub/platform/InterfaceManager.h"
#include "hub/sdk/SDKManager.h"
#include "platform/PlatformTestSupport.h"
#include "services/plugin/DesktopPluginSettings.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/statvfs.h>

namespace {

using hub::InterfaceManager;
using services::DesktopPlugin;
using Request = DesktopPlugin::Request;

class DesktopPluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Application::Reset();
        engine::Application::SetPersistentDataPath(data_.path().string());
        hub::OperatorSettings::Reset();
        engine::MessageChannel::Clear();
        // The two helpers may hold objects from an earlier test. They are reset before the
        // baseline is taken, so that those references do not count as part of it.
        hub::AndroidHelper::ResetForTests();
        hub::AndroidNotificationStatus::ResetForTests();
        plugin_->ClearRequests();
        baseline_ = plugin_->LiveReferences();
    }
    void TearDown() override {
        // The order matters: work on the UI thread must finish and the kept notification object
        // must be dropped before the references are counted, or both could look like leaks.
        plugin_->WaitForUiThread();
        hub::AndroidNotificationStatus::ResetForTests();
        EXPECT_EQ(plugin_->LiveReferences(), baseline_);
        hub::OperatorSettings::Reset();
        engine::MessageChannel::Clear();
        engine::Application::Reset();
        engine::Engine::Reset(engine::ClockKind::Virtual);
    }
    // The text must be valid JSON, since parse throws on a syntax error before the settings see
    // anything. Wrong types inside valid JSON do reach them.
    void LoadSettings(const char* json) { hub::OperatorSettings::Load(nlohmann::json::parse(json)); }

    std::shared_ptr<DesktopPlugin> plugin_ = DesktopPlugin::Instance();
    hubtest::TempDir data_{"hubkit-desktop-plugin"};
    hubtest::LogCapture log_;
    size_t baseline_ = 0;
};

TEST_F(DesktopPluginTest, TheStandInIsTheBridgeFromTheStartAndAnswersFromTheAppSettings) {
    // Compares pointers: the registered bridge is the plug-in itself, without any swap by the
    // test.
    EXPECT_EQ(engine::AndroidBridge::Current(), plugin_);
    // The defaults: a phone with no other apps, notifications allowed, no update.
    EXPECT_FALSE(InterfaceManager::isTablet());
    EXPECT_FALSE(InterfaceManager::IsAppInstall("com.other.game"));
    EXPECT_TRUE(InterfaceManager::isSysNotificationEnabled());
    EXPECT_FALSE(InterfaceManager::getUpdateStatus());

    // The same plug-in answers differently straight after the load, so the settings are read when
    // a call is made and not fixed at startup.
    LoadSettings(R"({"desktopPlugin": {"installedApps": ["com.other.game", "com.third"], "tablet": true,
                     "updateAvailable": true, "notificationsEnabled": false}})");
    EXPECT_TRUE(InterfaceManager::isTablet());
    EXPECT_TRUE(InterfaceManager::IsAppInstall("com.third"));
    EXPECT_FALSE(InterfaceManager::IsAppInstall("com.missing"));
    std::vector<std::string> apps;
    InterfaceManager::GetAllAppInstall(apps);
    EXPECT_EQ(apps, (std::vector<std::string>{"com.other.game", "com.third"}));
    EXPECT_FALSE(InterfaceManager::isSysNotificationEnabled());
    EXPECT_FALSE(hub::AndroidNotificationStatus::AreNotificationsEnabledInternal().value());
    EXPECT_FALSE(hub::AndroidNotificationStatus::AreNotificationsEnabledSelfDisposable().value());
    EXPECT_TRUE(InterfaceManager::getUpdateStatus());
    EXPECT_TRUE(log_.Containing("InterfaceManager.").empty());
}

TEST_F(DesktopPluginTest, ASettingOfTheWrongTypeIsLoggedAndKeepsItsDefault) {
    struct Case {
        const char* json;
        const char* line;
    };
    // Each line is matched as a part of the logged text, which is why the later cases can leave
    // out its beginning and end.
    for (const Case& c : {
             Case{R"({"desktopPlugin": []})", "app settings: \"desktopPlugin\" must be a JSON object; the defaults stay"},
             Case{R"({"desktopPlugin": {"tablet": "yes"}})", "app settings: \"desktopPlugin\".\"tablet\" must be true or false; its default stays"},
             Case{R"({"desktopPlugin": {"updateAvailable": 1}})", "\"desktopPlugin\".\"updateAvailable\" must be true or false"},
             Case{R"({"desktopPlugin": {"installedApps": ["a", 2]}})", "\"desktopPlugin\".\"installedApps\" must be a list of package names"},
             Case{R"({"desktopPlugin": {"installedApps": "a"}})", "\"desktopPlugin\".\"installedApps\" must be a list of package names"},
         }) {
        SCOPED_TRACE(c.json);
        hub::OperatorSettings::Reset();
        // The last two cases expect the same line. Without clearing, the second of them would find
        // it twice and the count of 1 would fail.
        log_.Clear();
        LoadSettings(c.json);
        EXPECT_EQ(log_.Containing(c.line).size(), 1u);
        const auto& s = services::DesktopPluginSettings::Get();
        EXPECT_FALSE(s.tablet);
        EXPECT_FALSE(s.updateAvailable);
        // A list with one bad entry is refused as a whole: the valid "a" next to the number 2 is
        // not kept either.
        EXPECT_TRUE(s.installedApps.empty());
    }
}

TEST_F(DesktopPluginTest, LinksAndPagesAreRecordedAndLoggedNeverOpened) {
    engine::Application::SetIdentifier("com.hubkit.sample");
    InterfaceManager::openApplicationMarket("market://details?id=com.other.game");
    InterfaceManager::goToAppStore();
    InterfaceManager::openUrlInAPP("https://example.test/privacy");
    InterfaceManager::goNetworkSetting();
    InterfaceManager::goToNotificationSettings();
    InterfaceManager::popAlertDialog("Storage is full");
    ASSERT_TRUE(engine::OpenURL("market://details?id=com.hubkit.sample"));
    // Comparing the whole list fixes the order and rules out extra requests. The names are those
    // of the plug-in's methods, so goToNotificationSettings appears as "jumpToNoti".
    EXPECT_EQ(plugin_->Requests(), (std::vector<Request>{{"openApplicationMarket", "market://details?id=com.other.game"},
                                                         {"goToAppStore", "market://details?id=com.hubkit.sample"},
                                                         {"openUrlInAPP", "https://example.test/privacy"},
                                                         {"goNetworkSetting", ""},
                                                         {"jumpToNoti", ""},
                                                         {"popAlertDialog", "Storage is full"},
                                                         {"OpenURL", "market://details?id=com.hubkit.sample"}}));
    EXPECT_EQ(log_.Containing("DesktopPlugin: store link market://details?id=com.other.game (store com.android.vending), "
                              "not opened on the desktop").size(), 1u);
    EXPECT_EQ(log_.Containing("DesktopPlugin: alert dialog: Storage is full").size(), 1u);
    EXPECT_EQ(log_.Containing("DesktopPlugin: URL market://details?id=com.hubkit.sample, not opened").size(), 1u);
}

TEST_F(DesktopPluginTest, FreeSpaceIsTheDataFolderVolumesInMiBAlsoBeforeTheFolderExists) {
    struct statvfs stats {};
    ASSERT_EQ(::statvfs(data_.path().c_str(), &stats), 0);
    // Available blocks times the block size, in MiB: 2621440 blocks of 4096 bytes give 10240. The
    // cast comes before the multiplication to keep the product in 64 bits, and the division rounds
    // down.
    const int64_t expected = static_cast<int64_t>(static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize / (1024 * 1024));
    // Other programs write to the same volume meanwhile: a margin, not an exact figure.
    const int64_t margin = 256;
    EXPECT_NEAR(static_cast<double>(InterfaceManager::GetFreeDiskSpace()), static_cast<double>(expected), margin);
    // statvfs fails on a path that does not exist. With three missing levels, the answer has to
    // come from a folder further up, which lies on the same volume.
    engine::Application::SetPersistentDataPath((data_.path() / "not" / "made" / "yet").string());
    EXPECT_NEAR(static_cast<double>(InterfaceManager::GetFreeDiskSpace()), static_cast<double>(expected), margin);
    EXPECT_TRUE(log_.Containing("InterfaceManager.GetFreeDiskSpace").empty());
}

TEST_F(DesktopPluginTest, TheUpdateCheckAnswersThroughTheMessageChannelFromTheSetting) {
    auto* manager = hub::SDKManager::Instance();
    std::vector<bool> answers;
    manager->CheckVersion([&](bool upgrade) { answers.push_back(upgrade); });
    // The answer is not given inside CheckVersion; it arrives when the engine runs a frame.
    EXPECT_TRUE(answers.empty());
    engine::Engine::Instance().Frame();
    LoadSettings(R"({"desktopPlugin": {"updateAvailable": true}})");
    // No callback is passed this time. The one registered by CheckVersion is still in place and
    // receives the second answer, now true.
    InterfaceManager::checkVersion();
    engine::Engine::Instance().Frame();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(DesktopPluginTest, ToastsAreLoggedFromTheUiThreadAndQuitAsksTheEngineToEndTheRun) {
    ASSERT_TRUE(hub::AndroidProcessData::ToastShow("Level saved"));
    // The toast is recorded on the UI thread, so reading the requests without this wait could come
    // too early.
    plugin_->WaitForUiThread();
    EXPECT_EQ(plugin_->Requests(), (std::vector<Request>{{"toast", "Level saved"}}));
    EXPECT_EQ(log_.Containing("DesktopPlugin: toast: Level saved").size(), 1u);

    // Checked first, so that the true value afterwards can only come from QuitGame.
    EXPECT_FALSE(engine::Application::quitRequested());
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxEditor);
    InterfaceManager::QuitGame();
    EXPECT_TRUE(engine::Application::quitRequested());
}

TEST_F(DesktopPluginTest, ACallThePlugInDoesNotHaveIsAnErrorWithItsReason) {
    auto activity = engine::JavaObject::CurrentActivity();
    ASSERT_TRUE(activity);
    auto missing = activity->Call<bool>("vibrate");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.message(), "\"vibrate\": \"maple.harbor.play.HubActivity\" has no method \"vibrate\"");
    // The method exists but is given an integer instead of a string, so the error is of the kind
    // Invalid, and not the message for an unknown method.
    auto wrong = activity->Call<void>("openUrlInAPP", {int32_t{3}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.kind(), engine::ErrorKind::Invalid);
    EXPECT_FALSE(engine::JavaObject::Construct("com.example.Nothing"));
}

} // namespace
