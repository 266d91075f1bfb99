#include "engine/anim/AnimationState.h"
#include "engine/anim/Armature.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Image.h"
#include "engine/ui/RawImage.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using engine::Engine;
using engine::GameObject;

class ArmatureTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual, 1.0 / 60.0);
    }
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
    }

    // The launch page's armature: two slots, the first with a button and a light beside its
    // graphic, and the opening states.
    GameObject* BuildArmature() {
        // Nested braces become a JSON object when every element is a pair starting with a string,
        // and an array otherwise, so the brace depth decides the shape. The attachment refs are
        // paths below the armature's own object. The state "idle" is given as a bare name, without
        // a duration.
        nlohmann::json description = {
            {"name", "Armature"},
            {"components",
             {{{"type", "Armature"},
               {"fields",
                {{"attachments",
                  {{"paizi1", {{"ref", "slots/paizi1/graphic"}}}, {"paizi2", {{"ref", "slots/paizi2/graphic"}}}}}}}},
              {{"type", "AnimationState"},
               {"fields",
                {{"states",
                  {{{"name", "start_ip"}, {"duration", 1.0}},
                   {{"name", "start_ip_循环"}, {"duration", 0.5}, {"loop", true}},
                   "idle"}}}}}}},
            {"children",
             {{{"name", "slots"},
               {"children",
                {{{"name", "paizi1"},
                  {"children",
                   {{{"name", "graphic"}, {"components", {{{"type", "Image"}}}}},
                    {{"name", "Button"}, {"active", false}},
                    {{"name", "light"}, {"active", false}}}}},
                 {{"name", "paizi2"},
                  {"children", {{{"name", "graphic"}, {"components", {{{"type", "RawImage"}}}}}}}}}}}}}};
        return engine::SceneReader::BuildObject(description, nullptr, nullptr);
    }

    std::vector<std::string> warnings() const { return log_.Lines(engine::LogType::Warning); }
    hubtest::LogCapture log_;
};

TEST_F(ArmatureTest, AttachmentsNameTheirGraphicsAndTheObjectsBesideThem) {
    GameObject* root = BuildArmature();
    auto* armature = root->GetComponent<engine::Armature>();
    ASSERT_NE(armature, nullptr);
    EXPECT_EQ(armature->attachmentNames(), (std::vector<std::string>{"paizi1", "paizi2"}));

    engine::ArmatureAttachment sign = armature->GetAttachment("paizi1");
    ASSERT_TRUE(sign);
    EXPECT_EQ(sign.graphic(), root->FindChild("slots/paizi1/graphic"));
    GameObject* button = sign.graphic()->parent()->FindChild("Button");
    ASSERT_NE(button, nullptr);
    button->SetActive(true);
    EXPECT_TRUE(root->FindChild("slots/paizi1/Button")->activeInHierarchy());

    armature->GetAttachmentGraphic("paizi2")->SetActive(false);
    EXPECT_FALSE(root->FindChild("slots/paizi2/graphic")->activeSelf());

    auto texture = std::make_shared<engine::Texture2D>("cn");
    texture->width = 64;
    texture->height = 32;
    EXPECT_TRUE(armature->GetAttachment("paizi2").SetTexture(texture));
    EXPECT_EQ(root->FindChild("slots/paizi2/graphic")->GetComponent<engine::RawImage>()->texture, texture);
    EXPECT_TRUE(sign.SetTexture(texture));
    auto sprite = sign.graphic()->GetComponent<engine::Image>()->sprite;
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->rect, (engine::Rect{0, 0, 64, 32}));

    EXPECT_FALSE(armature->GetAttachment("paizi3"));
    EXPECT_EQ(armature->GetAttachmentGraphic("paizi3"), nullptr);
    EXPECT_FALSE(warnings().empty());
}

TEST_F(ArmatureTest, CopyOfAnArmatureNamesItsOwnGraphics) {
    GameObject* root = BuildArmature();
    GameObject* copy = GameObject::Instantiate(*root);
    ASSERT_NE(copy, nullptr);
    // The reference inside the copied component must lead into the copy's tree, not back to the
    // original's.
    EXPECT_EQ(copy->GetComponent<engine::Armature>()->GetAttachmentGraphic("paizi1"),
              copy->FindChild("slots/paizi1/graphic"));
    // Destroyed at once, so the last lookup, for a slot not asked for on the copy before, has to
    // work without the original.
    GameObject::Destroy(root, engine::DestroyMode::Immediate);
    EXPECT_NE(copy->GetComponent<engine::Armature>()->GetAttachmentGraphic("paizi2"), nullptr);
}

TEST_F(ArmatureTest, StatePlayerPlaysKnownStatesAndEndsTimedOnes) {
    GameObject* root = BuildArmature();
    engine::AnimationState* player = root->GetComponent<engine::Armature>()->animationState();
    ASSERT_NE(player, nullptr);
    std::vector<std::string> ended;
    player->onStateEnded.AddListener([&](const std::string& name) { ended.push_back(name); });

    EXPECT_TRUE(player->Play("start_ip"));
    EXPECT_EQ(player->currentState(), "start_ip");
    EXPECT_TRUE(player->isPlaying());

    // An unknown state changes nothing and says so.
    log_.Clear();
    EXPECT_FALSE(player->Play("start_x"));
    EXPECT_EQ(player->currentState(), "start_ip");
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_NE(warnings()[0].find("start_x"), std::string::npos);

    Engine::Instance().RunFrames(59);
    EXPECT_TRUE(player->isPlaying());
    Engine::Instance().RunFrames(1);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentState(), "start_ip");
    EXPECT_EQ(ended, (std::vector<std::string>{"start_ip"}));

    // A looping state keeps playing and never reports an end.
    player->Play("start_ip_循环");
    Engine::Instance().RunFrames(100);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentState(), "start_ip_循环");
    EXPECT_LT(player->stateTime(), 0.5);
    EXPECT_EQ(ended.size(), 1u);
}

} // namespace
