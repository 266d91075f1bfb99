/*
 * Checks the static platform facade through a scripted bridge that stands in for the plug-in,
 * records the calls and counts the objects still held. One table lists the operations with their
 * device and off-device answers, and tests replay it with working and with throwing plug-in
 * methods. Further tests look at arguments, the walk over the installed apps and network state.
 * The last fixture follows the version check, whose answer does not come back from the call: it
 * arrives as a message in a later frame and reaches the callback stored in SDKManager.
 */
#include "hub/platform/InterfaceManager.h"

#include "engine/core/Engine.h"
#include "engine/platform/MessageChannel.h"
#include "hub/sdk/SDKManager.h"
#include "platform/PlatformFixture.h"

#include <gtest/gtest.h>

namespace {

using engine::BridgeValue;
using engine::RuntimePlatform;
using hub::InterfaceManager;
using hubtest::Answer;

// Turns a flag into text, so that rows with bool, number, string and void operations can be
// compared in one way.
std::string Text(bool value) { return value ? "true" : "false"; }

// One facade operation: the plug-in method it reaches on a device (none for the fixed ones), what
// that method answers in the test, and the facade's answer on a device and elsewhere.
struct Row {
    // This is the facade's name, which is also used in its log lines. It can differ from the
    // plug-in's: isSysNotificationEnabled reaches getNoti, and checkVersion reaches checkUpdate.
    const char* operation;
    // Null means that no plug-in call may happen, even on a device.
    const char* method;
    BridgeValue answer;
    std::function<std::string()> call;
    std::string onDevice;
    std::string elsewhere;
};

// Builds a new table on each call. An operation with no result returns "" from its lambda, so such
// a row checks only which calls were made.
std::vector<Row> Rows() {
    // Static, so the lambdas can use it without capturing it and it is still there when they run
    // after this function has returned.
    static const std::string url = "https://example.test/page";
    return {
        {"openApplicationMarket", "openApplicationMarket", {}, [] { InterfaceManager::openApplicationMarket(url); return ""; }, "", ""},
        {"isTablet", "isTablet", false, [] { return Text(InterfaceManager::isTablet()); }, "false", "true"},
        {"isInCN", nullptr, {}, [] { return Text(InterfaceManager::isInCN()); }, "false", "false"},
        {"autoRateUs", nullptr, {}, [] { InterfaceManager::autoRateUs(); return ""; }, "", ""},
        {"getAppStoreName", nullptr, {}, [] { return InterfaceManager::getAppStoreName(); }, "gp", ""},
        {"popAlertDialog", "popAlertDialog", {}, [] { InterfaceManager::popAlertDialog("careful"); return ""; }, "", ""},
        {"switchNotificationStatus", nullptr, {}, [] { InterfaceManager::switchNotificationStatus(true); InterfaceManager::registerNotification(); return ""; }, "", ""},
        {"goToNotificationSettings", "jumpToNoti", {}, [] { InterfaceManager::goToNotificationSettings(); return ""; }, "", ""},
        {"isSysNotificationEnabled", "getNoti", true, [] { return Text(InterfaceManager::isSysNotificationEnabled()); }, "true", "false"},
        {"isUserNotificationEnabled", nullptr, {}, [] { return Text(InterfaceManager::isUserNotificationEnabled()); }, "true", "true"},
        {"GetAllAppInstall", "getAllApp", {}, [] {
             // Starts with one entry to show that names are appended: the device answer becomes
             // "kept,com.a,com.b,com.c," and a default answer leaves "kept,".
             std::vector<std::string> list{"kept"};
             InterfaceManager::GetAllAppInstall(list);
             std::string joined;
             for (auto& name : list) joined += name + ",";
             return joined;
         }, "kept,com.a,com.b,com.c,", "kept,"},
        {"IsAppInstall", "getAllApp", {}, [] { return Text(InterfaceManager::IsAppInstall("com.b")); }, "true", "false"},
        {"goToAppStore", "goToAppStore", {}, [] { InterfaceManager::goToAppStore(); return ""; }, "", ""},
        {"goNetworkSetting", "goNetworkSetting", {}, [] { InterfaceManager::goNetworkSetting(); return ""; }, "", ""},
        {"openUrlInAPP", "openUrlInAPP", {}, [] { InterfaceManager::openUrlInAPP(url); return ""; }, "", ""},
        {"GetFreeDiskSpace", "GetFreeDiskSpace", int64_t{5000}, [] { return std::to_string(InterfaceManager::GetFreeDiskSpace()); }, "5000", "100"},
        {"checkVersion", "checkUpdate", {}, [] { InterfaceManager::checkVersion(); return ""; }, "", ""},
        {"getUpdateStatus", "getUpdateStatus", true, [] { return Text(InterfaceManager::getUpdateStatus()); }, "true", "false"},
        {"showAppOverlay", nullptr, {}, [] { InterfaceManager::showAppOverlay("u"); InterfaceManager::showAppClip("u"); InterfaceManager::closeAppClip(); return ""; }, "", ""},
        {"isPopAtt", nullptr, {}, [] { return Text(InterfaceManager::isPopAtt()); }, "false", "false"},
    };
}

class InterfaceManagerTest : public hubtest::PlatformFixture {
protected:
    // Every row's plug-in method answers its row's value (or `fails`: throws).
    void Program(bool fails) {
        // Two rows share getAllApp. It answers with a list object rather than a plain value, so in
        // the working case InstallApps() sets it up after the loop.
        for (const auto& row : Rows()) {
            if (!row.method) continue;
            if (fails)
                bridge_->activity[row.method] = hubtest::Throws("plug-in down");
            else if (std::string(row.method) != "getAllApp")
                bridge_->activity[row.method] = [this, row](const std::vector<BridgeValue>& args) -> engine::Result<BridgeValue> {
                    // Keeps the arguments of the latest call for each method. The row is captured
                    // by value because the table is gone once the loop ends.
                    arguments_[row.method] = args;
                    return row.answer;
                };
        }
        if (!fails) InstallApps({"com.a", "com.b", "com.c"});
    }
    // Filled only by the handlers that Program(false) installs; getAllApp is not among them.
    std::map<std::string, std::vector<BridgeValue>> arguments_;
};

TEST_F(InterfaceManagerTest, OnADeviceEveryOperationAsksThePlugInAndElsewhereAnswersItsDefault) {
    Program(false);
    for (auto platform : {RuntimePlatform::Android, RuntimePlatform::IPhonePlayer, RuntimePlatform::LinuxEditor,
                          RuntimePlatform::LinuxPlayer}) {
        engine::Application::SetPlatform(platform);
        // Android and iPhone both count as devices here and must give the same answers; the Linux
        // editor and player share the defaults.
        const bool device = platform == RuntimePlatform::Android || platform == RuntimePlatform::IPhonePlayer;
        for (const auto& row : Rows()) {
            SCOPED_TRACE(std::string(row.operation) + (device ? " on a device" : " elsewhere"));
            // Cleared for each row, so a call made by an earlier operation cannot count for this
            // one.
            bridge_->calls.clear();
            EXPECT_EQ(row.call(), device ? row.onDevice : row.elsewhere);
            // For a row without a method the search uses "-", a name that no row's method has, so
            // it is expected to find nothing.
            const bool asked = std::find(bridge_->calls.begin(), bridge_->calls.end(), row.method ? row.method : "-") !=
                               bridge_->calls.end();
            EXPECT_EQ(asked, device && row.method);
            // Stricter than the check above: off a device the bridge must not be touched at all,
            // not even to fetch the activity.
            if (!device) {
                EXPECT_TRUE(bridge_->calls.empty());
            }
        }
    }
    EXPECT_TRUE(log_.Containing("InterfaceManager.").empty());
    // Nothing handed out is kept: every activity, list and element went back.
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(InterfaceManagerTest, ThePlugInGetsTheArgumentsTheFacadeWasGiven) {
    Program(false);
    InterfaceManager::openApplicationMarket("https://example.test/x");
    InterfaceManager::goToAppStore();
    InterfaceManager::openUrlInAPP("https://example.test/in-app");
    InterfaceManager::popAlertDialog("careful");
    using Args = std::vector<BridgeValue>;
    // The caller gives only the address; the facade itself adds the store's package name as the
    // second argument.
    EXPECT_EQ(arguments_["openApplicationMarket"], (Args{std::string("https://example.test/x"), std::string("com.android.vending")}));
    EXPECT_EQ(arguments_["goToAppStore"], (Args{std::string("com.android.vending")}));
    EXPECT_EQ(arguments_["openUrlInAPP"], (Args{std::string("https://example.test/in-app")}));
    EXPECT_EQ(arguments_["popAlertDialog"], (Args{std::string("careful")}));
    EXPECT_EQ(arguments_["isTablet"], Args{});
}

// Each failure is turned into the same answer the operation gives off a device. For isTablet that
// is true and for GetFreeDiskSpace 100, so a failed call does not simply read as false or zero.
TEST_F(InterfaceManagerTest, AFailingPlugInGivesTheOffDeviceDefaultAndOneLineNeverAnException) {
    Program(true);
    engine::Application::SetPlatform(RuntimePlatform::Android);
    for (const auto& row : Rows()) {
        // Rows without a plug-in method have nothing that could throw.
        if (!row.method) continue;
        SCOPED_TRACE(row.operation);
        log_.Clear();
        std::string answer;
        EXPECT_NO_THROW(answer = row.call());
        EXPECT_EQ(answer, row.elsewhere);
        // The prefix holds the facade's operation name, so a failing jumpToNoti is looked for
        // under goToNotificationSettings.
        auto lines = log_.Containing(std::string("InterfaceManager.") + row.operation + ": ");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].type, engine::LogType::Error);
        EXPECT_NE(lines[0].text.find("threw: plug-in down"), std::string::npos) << lines[0].text;
    }
    // Without an activity too.
    bridge_->noActivity = true;
    log_.Clear();
    EXPECT_TRUE(InterfaceManager::isTablet());
    EXPECT_EQ(log_.Containing("InterfaceManager.isTablet: currentActivity: no activity; answering true").size(), 1u);
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(InterfaceManagerTest, TheStoreLinkIsLoggedOnEveryPlatformAndQuitAsksThePlugInEverywhere) {
    int quits = 0;
    bridge_->activity["openApplicationMarket"] = Answer({});
    // Counts the calls instead of only answering, since QuitGame() returns nothing to compare.
    bridge_->activity["quitGame"] = [&](const std::vector<BridgeValue>&) -> engine::Result<BridgeValue> {
        ++quits;
        return BridgeValue();
    };
    for (auto platform : {RuntimePlatform::Android, RuntimePlatform::LinuxEditor}) {
        engine::Application::SetPlatform(platform);
        InterfaceManager::openApplicationMarket("market://details?id=com.x");
        InterfaceManager::QuitGame();
    }
    auto lines = log_.Containing("openApplicationMarket:market://details?id=com.x");
    // One line for each of the two platforms: the address is logged even in the editor, where the
    // plug-in is not asked to open it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "openApplicationMarket:market://details?id=com.x");
    EXPECT_EQ(quits, 2);
}

TEST_F(InterfaceManagerTest, InstalledAppsAreAppendedWithoutClearingAndTheSearchStopsAtTheFirstMatch) {
    InstallApps({"com.a", "com.b", "com.b", "com.c"});
    std::vector<std::string> list;
    InterfaceManager::GetAllAppInstall(list);
    // The second call adds the same four names again, giving eight. A caller that wants a fresh
    // list has to clear it first.
    InterfaceManager::GetAllAppInstall(list);
    EXPECT_EQ(list, (std::vector<std::string>{"com.a", "com.b", "com.b", "com.c", "com.a", "com.b", "com.b", "com.c"}));

    bridge_->calls.clear();
    EXPECT_TRUE(InterfaceManager::IsAppInstall("com.b"));
    // One package name is read for each app visited: com.a, then the first com.b. Going through
    // the whole list would give 4.
    EXPECT_EQ(std::count(bridge_->calls.begin(), bridge_->calls.end(), "field packageName"), 2);
    EXPECT_FALSE(InterfaceManager::IsAppInstall("com.z"));
    // An empty name matches none of the installed apps, and an empty list, set up next, gives
    // false as well.
    EXPECT_FALSE(InterfaceManager::IsAppInstall(""));
    InstallApps({});
    EXPECT_FALSE(InterfaceManager::IsAppInstall("com.a"));
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(InterfaceManagerTest, AWalkThatFailsPartWayAppendsNothing) {
    InstallApps({"com.a", "com.b"});
    // Copies the original handler before it is replaced. The wrapper calls this copy; looking the
    // handler up by name at that point would find the wrapper itself.
    auto listMaker = bridge_->activity["getAllApp"];
    bridge_->activity["getAllApp"] = [this, listMaker](const std::vector<BridgeValue>& args) -> engine::Result<BridgeValue> {
        auto made = listMaker(args);
        auto list = bridge_->Find(std::get<engine::BridgeObjectId>(*made));
        // The walk reads com.a and com.b and then fails on the third entry. Since the caller's
        // list stays as it was, names must be gathered apart and appended only once the walk has
        // succeeded.
        list->methods["size"] = Answer(int32_t{3});  // one more than it holds
        return made;
    };
    std::vector<std::string> list{"kept"};
    InterfaceManager::GetAllAppInstall(list);
    EXPECT_EQ(list, std::vector<std::string>{"kept"});
    EXPECT_EQ(log_.Containing("InterfaceManager.GetAllAppInstall: ").size(), 1u);
    EXPECT_EQ(bridge_->live(), 0u);
}

TEST_F(InterfaceManagerTest, TheNetworkIsAvailableUnlessTheEngineReportsItUnreachable) {
    using engine::NetworkReachability;
    // Mobile data and a local network both count as available; only NotReachable gives false.
    for (auto [reach, expected] : {std::pair{NetworkReachability::NotReachable, false},
                                   std::pair{NetworkReachability::ReachableViaCarrierDataNetwork, true},
                                   std::pair{NetworkReachability::ReachableViaLocalAreaNetwork, true}}) {
        engine::Application::SetInternetReachability(reach);
        EXPECT_EQ(InterfaceManager::netAvailable(), expected);
    }
}

class AppVersionCheckTest : public hubtest::PlatformFixture {
protected:
    // The message channel is shared by the whole process, so it is emptied before and after each
    // test. A message left waiting would otherwise be delivered in another test's first frame.
    void SetUp() override {
        PlatformFixture::SetUp();
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::MessageChannel::Clear();
    }
    // Undoes the setup in reverse, with the base fixture last.
    void TearDown() override {
        engine::MessageChannel::Clear();
        engine::Engine::Reset(engine::ClockKind::Virtual);
        PlatformFixture::TearDown();
    }
};

TEST_F(AppVersionCheckTest, OnlyTheExactTextTrueIsAnUpdateAndTheCallbackStaysForLaterAnswers) {
    auto* manager = hub::SDKManager::Instance();
    manager->OnNeedUpgradeVersion("true");  // no callback yet: nothing happens
    std::vector<bool> answers;
    manager->OnUpgradeAction = [&](bool upgrade) { answers.push_back(upgrade); };
    // The comparison is exact: case, a leading space and a trailing line end all matter. The
    // callback also hears the false answers, and the final "true" shows that it was not dropped
    // after the first one.
    for (const char* message : {"true", "True", "", "false", " true", "true\n", "1", "true"}) manager->OnNeedUpgradeVersion(message);
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false, false, false, false, false, true}));
}

TEST_F(AppVersionCheckTest, TheCheckAsksThePlugInWhoseLaterMessageReachesTheStoredCallback) {
    bridge_->activity["checkUpdate"] = [](const std::vector<BridgeValue>&) -> engine::Result<BridgeValue> {
        // Sending only queues the message for the object and method named here. It is delivered in
        // the next frame, which is why the answers are still empty right after CheckVersion()
        // returns.
        engine::MessageChannel::Send("SDKManager", "OnNeedUpgradeVersion", "true");
        return BridgeValue();
    };
    auto* manager = hub::SDKManager::Instance();
    std::vector<bool> answers;
    manager->CheckVersion([&](bool upgrade) { answers.push_back(upgrade); });
    EXPECT_TRUE(answers.empty());
    engine::Engine::Instance().Frame();
    EXPECT_EQ(answers, std::vector<bool>{true});

    // Elsewhere the check asks nobody and nothing answers; the callback is still replaced.
    engine::Application::SetPlatform(RuntimePlatform::LinuxEditor);
    // A second list tells the two callbacks apart: an answer that still reached the old one would
    // land in the first list.
    std::vector<bool> later;
    manager->CheckVersion([&](bool upgrade) { later.push_back(upgrade); });
    engine::Engine::Instance().Frame();
    EXPECT_TRUE(later.empty());
    // Sent by hand, because off a device the check makes no plug-in call that could send it. It
    // arrives at the callback given last, even though that check asked nobody.
    engine::MessageChannel::Send("SDKManager", "OnNeedUpgradeVersion", "false");
    engine::Engine::Instance().Frame();
    EXPECT_EQ(later, std::vector<bool>{false});
    // Still one entry, so the replaced callback heard nothing of the later message.
    EXPECT_EQ(answers.size(), 1u);
}

} // namespace
