/*
 * Drives the cross-promotion button through simulated time and checks what a player and the
 * analytics would see. A test fills the manager's app list, creates the button, lets frames pass,
 * then reads the button's fields, the stored index, the events and the log. The icon cycle, the
 * press and the native messages all act on one button, so the seconds passed to Run matter: a new
 * icon is due 5.4 s after the last one or after a press.
 */
#include "AdsFixture.h"

#include "engine/anim/ParticleSystem.h"
#include "engine/core/GameObject.h"
#include "engine/platform/MessageChannel.h"
#include "engine/platform/StoredSettings.h"
#include "engine/ui/Button.h"
#include "engine/ui/Image.h"
#include "hub/sdk/MoreGameButton.h"

namespace {

using hub::MoreGameButton;

class MoreGameButtonTest : public adstest::AdsTest {
protected:
    // The base set-up comes first because sdk_ is used right after it. The id set here is the
    // source of the button's own ads_id: the first test expects the same text with Vitial turned
    // into Moregame.
    void SetUp() override {
        AdsTest::SetUp();
        engine::MessageChannel::Clear();
        sdk_->ravo_ads_id = "KEMI512GP-Phone-Vitial-v1.0";
    }
    void TearDown() override {
        engine::MessageChannel::Clear();
        AdsTest::TearDown();
    }
    // withIcon decides whether the app can be shown: without it the sprite stays null, and the
    // cycle passes over the app.
    static hub::MoregameStruct App(const std::string& store, const std::string& icon, bool withIcon) {
        hub::MoregameStruct app;
        app.store_id = store;
        app.icon_name = icon;
        if (withIcon) app.sprite = std::make_shared<engine::Sprite>(icon);
        return app;
    }
    // Returns null when no button was made, so callers assert on the result before using it. The
    // pointer is borrowed from the game object.
    MoreGameButton* Make() {
        engine::GameObject* made = MoreGameButton::ShowMoreGameBtn();
        if (!made) return nullptr;
        Run(0.02);  // Start runs in the next frame
        return made->GetComponent<MoreGameButton>();
    }
    // The count goes up by one for each icon shown, so tests compare it before and after a wait to
    // tell whether the icon changed.
    static int Bursts(MoreGameButton& button) {
        return button.particle->GetComponentInChildren<engine::ParticleSystem>(true)->playCount();
    }
};

TEST_F(MoreGameButtonTest, ThePassesSkipAppsWithoutIconsAndStoreTheSkippedIndex) {
    sdk_->moregameList = {App("com.example.one", "moregame_one.png", false), App("com.example.app", "moregame_cat.png", true),
                          App("com.example.three", "moregame_three.png", false)};
    MoreGameButton* button = Make();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->gameObject()->name(), "[MoreGameButton]");
    EXPECT_TRUE(Logged(">>>>>>Start"));
    ASSERT_TRUE(button->material);
    EXPECT_EQ(button->m_bgImage->material, button->material);
    EXPECT_EQ(button->m_childImage->material, button->material);
    EXPECT_EQ(button->ads_id, "KEMI512GP-Phone-Moregame-v1.0");
    ASSERT_EQ(Count("moregame_show"), 1);
    EXPECT_EQ(Events().back().Param("ads_id"), "KEMI512GP-Phone-Moregame-v1.0");
    auto* press = button->m_childImage->gameObject()->GetComponent<engine::Button>();
    EXPECT_FALSE(press->interactable) << "not pressable before the first icon";

    Run(0.5);
    EXPECT_EQ(button->m_iconIndex, 1);
    EXPECT_EQ(button->m_childImage->sprite, sdk_->moregameList[1].sprite);
    EXPECT_EQ(engine::StoredSettings::GetInt("moregameicon"), 0) << "the first app was skipped; the one shown is not stored";
    EXPECT_TRUE(press->interactable);
    EXPECT_EQ(Bursts(*button), 1);
    EXPECT_FLOAT_EQ(button->m_bgImage->color.a, 1.0f);

    // By now 5.9 s have passed since Make. The second pass starts after index 1, skips 2, wraps to
    // 0, skips that too and lands on 1 again, so the index looks unchanged and the burst count is
    // what proves that a pass ran.
    Run(5.4);
    EXPECT_EQ(button->m_iconIndex, 1);
    EXPECT_EQ(engine::StoredSettings::GetInt("moregameicon"), 0) << "the third, then the first was stored";
    EXPECT_EQ(Bursts(*button), 2);
}

TEST_F(MoreGameButtonTest, APressOpensTheStoreWithTheCampaignAndRestartsTheWait) {
    sdk_->moregameList = {App("com.example.app", "moregame_cat.png", true), App("com.example.dog", "dog", true)};
    MoreGameButton* button = Make();
    ASSERT_NE(button, nullptr);
    // With two apps the valid indexes are 0 and 1, so these values cover below the range, the
    // first one past the end and far beyond it.
    for (int stale : {-1, 2, 40}) {
        button->m_iconIndex = stale;
        button->OnIconPressed();
    }
    EXPECT_EQ(Count("moregame_clicked"), 0) << "an index that names no app ignores the press";
    button->Show();
    Run(0.5);
    ASSERT_EQ(button->m_iconIndex, 0);
    const int bursts = Bursts(*button);
    button->OnIconPressed();
    ASSERT_EQ(Count("moregame_clicked"), 1);
    const auto clicked = Events().back();
    EXPECT_EQ(clicked.Param("icon"), "moregame_cat.png");
    EXPECT_EQ(clicked.Param("store_id"), "com.example.app");
    EXPECT_EQ(clicked.Param("ads_id"), button->ads_id);
    // The campaign is made from the icon name: moregame_cat.png loses its extension and its prefix
    // shrinks to mg, giving mg_cat. The plain name dog, checked below, passes through unchanged.
    // The referrer is percent-encoded, so its own = and & do not split the outer link.
    EXPECT_TRUE(Logged("openApplicationMarket:market://details?id=com.example.app&referrer=utm_source%3Dmoregame%26utm_medium"
                       "%3Dmoregame%26utm_campaign%3Dmg_cat"));
    // Had the press not restarted the wait, the change would fall due 5.4 s after the first icon,
    // and 5.8 s have passed since Show.
    Run(5.3);
    EXPECT_EQ(Bursts(*button), bursts) << "the next icon comes 5.4 s after the press";
    Run(0.2);
    EXPECT_EQ(Bursts(*button), bursts + 1);
    EXPECT_EQ(button->m_iconIndex, 1);
    EXPECT_EQ(MoreGameButton::MarketLink("com.example.dog", "dog"),
              "market://details?id=com.example.dog&referrer=utm_source%3Dmoregame%26utm_medium%3Dmoregame%26utm_campaign%3Ddog");
}

TEST_F(MoreGameButtonTest, TheStoredIndexIsWhereTheCycleResumes) {
    sdk_->moregameList = {App("a", "a.png", true), App("b", "b.png", true), App("c", "c.png", true), App("d", "d.png", true)};
    engine::StoredSettings::SetInt("moregameicon", -7);
    MoreGameButton* button = Make();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->m_iconIndex, 0) << "a stored index below -1 counts as none: the first pass starts at the first app";
    Run(0.5);
    EXPECT_EQ(button->m_childImage->sprite, sdk_->moregameList[0].sprite);

    // Disabling forgets the position; enabling resumes from the stored index.
    engine::StoredSettings::SetInt("moregameicon", 2);
    button->gameObject()->SetActive(false);
    EXPECT_EQ(button->m_iconIndex, -1);
    button->gameObject()->SetActive(true);
    Run(0.5);
    // The stored index names the last app already dealt with, so 2 resumes at 3. Four apps are
    // listed so that 3 is still in range without wrapping.
    EXPECT_EQ(button->m_iconIndex, 3);
    EXPECT_EQ(Count("moregame_show"), 2);
}

TEST_F(MoreGameButtonTest, NativeMessagesReachTheButton) {
    sdk_->moregameList = {};
    MoreGameButton* button = Make();
    ASSERT_NE(button, nullptr);
    int appeared = 0, disappeared = 0;
    button->OnMoreGameAppear.AddListener([&] { ++appeared; });
    button->OnMoreGameDisappear.AddListener([&] { ++disappeared; });
    // The channel finds its target by game object name, so this text must match the name the
    // button gives its object.
    engine::MessageChannel::Send("[MoreGameButton]", "OnMoreGameDidAppear", "");
    engine::MessageChannel::Send("[MoreGameButton]", "OnMoreGameDidDisappear", "ignored");
    engine::MessageChannel::Send("[MoreGameButton]", "OnMoreGameDownloadImagesFinished", "");
    Run(0.02);
    EXPECT_EQ(appeared, 1);
    EXPECT_EQ(disappeared, 1);
    EXPECT_TRUE(Logged(">>>>>>OnMoreGameDidAppear"));
    EXPECT_TRUE(Logged(">>>>>>OnMoreGameDownloadImagesFinished"));
    EXPECT_EQ(Count("moregame_show"), 2);
    // With no icons the button stays transparent and keeps trying.
    Run(11);
    EXPECT_FLOAT_EQ(button->m_bgImage->color.a, 0.0f);
    EXPECT_EQ(button->m_iconIndex, -1);
}

} // namespace
