/*
 * Checks the scene, platform, event and JSON helpers of Util, mostly on a small object tree that
 * is rebuilt for each test. The platform checks work on values set through Application and a
 * static flag of Util, and the event checks on a local type that lists its own events. Engine,
 * Application and Util keep static state that outlives a test, so the fixture resets them around
 * each one. Removed components and children are looked for after an engine step, not straight
 * after the call.
 */
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/platform/Application.h"
#include "engine/base/Log.h"
#include "engine/ui/Image.h"
#include "engine/ui/UIEvent.h"
#include "hub/util/Util.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using hub::Util;

// Root has the children Panel and Side, and Title hangs below Panel. Title alone is given an Image
// and Side alone is inactive; the lookup checks rely on both.
class UtilSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        root_ = engine::GameObject::Create("Root");
        panel_ = engine::GameObject::Create("Panel", root_);
        title_ = engine::GameObject::Create("Title", panel_);
        title_->AddComponent<engine::Image>();
        side_ = engine::GameObject::Create("Side", root_);
        side_->SetActive(false);
    }
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Application::Reset();
        Util::ResetForTests();
        engine::Log::SetStderrEnabled(true);
    }
    engine::GameObject *root_, *panel_, *title_, *side_;
};

TEST_F(UtilSceneTest, LookupsFollowRelativePathsAndAnswerNothingWhenMissing) {
    EXPECT_EQ(Util::Child(root_, "Panel/Title"), title_);
    EXPECT_EQ(Util::Child(root_, "Side"), side_) << "hidden objects are found";
    EXPECT_EQ(Util::Child(root_, "Panel/None"), nullptr);
    EXPECT_EQ(Util::Child(nullptr, "Panel"), nullptr);
    EXPECT_EQ(Util::Peer(panel_, "Side"), side_);
    EXPECT_EQ(Util::Peer(root_, "Panel"), nullptr) << "a root object has no peers";
    EXPECT_EQ(Util::Get<engine::Image>(root_, "Panel/Title"), title_->GetComponent<engine::Image>());
    // Root was given no Image, so the component passed here is null and the lookup has nowhere to
    // start.
    EXPECT_EQ(Util::Get<engine::Image>(root_->GetComponent<engine::Image>(), "x"), nullptr);
    EXPECT_EQ(Util::Get<engine::Image>(title_->GetComponent<engine::Image>(), ""), nullptr)
        << "the path is taken below the component's object";
    EXPECT_EQ(Util::Get<engine::Image>(root_, "Side"), nullptr);
    EXPECT_EQ(Util::GetObjectPath(title_), "Root/Panel/Title");
}

TEST_F(UtilSceneTest, AddReplacesTheComponentsOfItsTypeAndClearChildEmptiesANode) {
    engine::Image* old = title_->GetComponent<engine::Image>();
    // The raw pointer cannot tell that its component is gone, while the reference turns false once
    // it is, so it is taken before the replacement.
    engine::ObjectRef<engine::Image> oldRef(old);
    engine::Image* made = Util::Add<engine::Image>(title_);
    ASSERT_TRUE(made);
    EXPECT_NE(made, old);
    engine::Engine::Instance().Step();
    EXPECT_FALSE(oldRef);
    EXPECT_EQ(title_->GetComponents<engine::Image>(), (std::vector<engine::Image*>{made}));
    EXPECT_EQ(Util::Add<engine::Image>(nullptr), nullptr);

    Util::Enable(made, false);
    EXPECT_FALSE(made->enabled());

    // Root loses both Panel and Side, and with Panel also Title, so the fixture's pointers to them
    // must not be used after the step below.
    Util::ClearChild(root_);
    Util::ClearChild(nullptr);
    engine::Engine::Instance().Step();
    EXPECT_EQ(root_->childCount(), 0);
}

TEST_F(UtilSceneTest, PlatformTestsFollowTheEditorFlagOnlyInTheEditor) {
    struct Case {
        engine::RuntimePlatform platform;
        bool gIsIOS, editor, mobile, android, ios;
    };
    // In the editor the flag alone picks the platform: false answers Android, true answers iOS,
    // and neither counts as mobile. On a device the flag is ignored, so Android with the flag set
    // is still Android and an iPhone without it is still iOS.
    for (const Case& c : {Case{engine::RuntimePlatform::LinuxEditor, false, true, false, true, false},
                          Case{engine::RuntimePlatform::LinuxEditor, true, true, false, false, true},
                          Case{engine::RuntimePlatform::Android, true, false, true, true, false},
                          Case{engine::RuntimePlatform::IPhonePlayer, false, false, true, false, true},
                          Case{engine::RuntimePlatform::LinuxPlayer, false, false, false, false, false}}) {
        engine::Application::SetPlatform(c.platform);
        // The flag is static, so each case sets it or it would carry over from the case before.
        Util::gIsIOS = c.gIsIOS;
        EXPECT_EQ(Util::IsEditor(), c.editor);
        EXPECT_EQ(Util::IsMobile(), c.mobile);
        EXPECT_EQ(Util::IsAndroid(), c.android);
        EXPECT_EQ(Util::IsIOS(), c.ios);
        EXPECT_FALSE(Util::IsIOSCNArea());
    }
    for (auto [language, chinese] : std::vector<std::pair<const char*, bool>>{
             {"Chinese", true}, {"ChineseSimplified", true}, {"ChineseTraditional", true}, {"English", false}, {"Japanese", false}}) {
        engine::Application::SetSystemLanguage(language);
        EXPECT_EQ(Util::IsChinese(), chinese) << language;
    }
}

// An object with two public events.
struct Door : hub::HasNamedEvents {
    engine::Signal<> OnOpen;
    engine::Signal<int> OnKnock;
    // Each entry must lead to the member itself and not to a copy, because the test reads the
    // listener counts off the door after clearing by name.
    std::vector<hub::NamedEvent> PublicEvents() override {
        return {hub::NamedEvent::Of("OnOpen", OnOpen), hub::NamedEvent::Of("OnKnock", OnKnock)};
    }
};

TEST_F(UtilSceneTest, EventsAreClearedByNameOrAllAtOnce) {
    Door door;
    door.OnOpen.AddListener([] {});
    door.OnOpen.AddListener([] {});
    door.OnKnock.AddListener([](int) {});
    Util::ClearEvents(&door, "OnOpen");
    Util::ClearEvents(&door, "OnUnknown");
    Util::ClearEvents(nullptr, "OnOpen");
    EXPECT_EQ(door.OnOpen.listenerCount(), 0);
    EXPECT_EQ(door.OnKnock.listenerCount(), 1);
    // OnOpen was emptied above, so it gets a listener again; both events then hold one when
    // everything is cleared.
    door.OnOpen.AddListener([] {});
    Util::ClearAllEvents(&door);
    EXPECT_EQ(door.OnOpen.listenerCount(), 0);
    EXPECT_EQ(door.OnKnock.listenerCount(), 0);
}

TEST_F(UtilSceneTest, JsonHelpersWriteCompactJsonAndReadItBack) {
    std::map<std::string, std::string> dic{{"index", "1"}, {"name", "小明"}};
    std::string text = Util::DictionaryToJson(dic);
    EXPECT_EQ(text, R"({"index":"1","name":"小明"})");
    EXPECT_EQ(Util::JsonToDictionary(text), dic);
    EXPECT_EQ(Util::ListToJson({"a", "b c"}), R"(["a","b c"])");
    EXPECT_EQ(Util::JsonToList(R"([ "a", "b c" ])"), (std::vector<std::string>{"a", "b c"}));
    auto array = Util::JsonToJObject(R"([{"index":"1"},2])");
    ASSERT_TRUE(array.is_array());
    EXPECT_EQ(array.size(), 2u);
    // An empty object is valid JSON and still comes back as a discarded value, so callers have to
    // test for that before using the result.
    EXPECT_TRUE(Util::JsonToJObject("{}").is_discarded());
    EXPECT_TRUE(Util::JsonToDictionary("[1]").empty());
    EXPECT_TRUE(Util::JsonToList("not json").empty());
}

} // namespace
