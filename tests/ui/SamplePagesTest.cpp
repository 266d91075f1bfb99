// The sample's pages as their descriptions (samples/sampleapp-bundles/) build them, with the UI
// components in them. The main page's recycling list, driven the way a finger drives it: the
// cards at rest are pressable at the paths the README gives, the cards the list keeps above the
// view stay covered, and a drag on a card scrolls the list, flings it and rests with a whole card
// in the top slot; the test plays the page's part (the code module's page names each card's
// button after the entry it shows). The loading page's spinner turns through its frames.
#include "UITestSupport.h"

#include "engine/core/Engine.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneReader.h"
#include "engine/ui/Button.h"
#include "engine/ui/EventSystem.h"
#include "hub/ui/AnimFrame.h"
#include "hub/ui/DynamicUnlimitedList.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using engine::GameObject;
using engine::RectTransform;
using engine::Vector2;
using hub::DynamicUnlimitedList;

const std::vector<std::string> kIds = {"level1", "tapstar"};

fs::path Bundles() { return fs::path(HUBKIT_SOURCE_DIR) / "samples/sampleapp-bundles"; }

// A page description without the components of the code module, which the tests do not load.
nlohmann::json WithoutModule(nlohmann::json object) {
    auto& components = object["components"];
    for (auto it = components.begin(); it != components.end();) {
        const std::string type = (*it)["type"];
        it = type.starts_with("Sample") ? components.erase(it) : it + 1;
    }
    return object;
}

class SampleMainPageTest : public uitest::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        engine::Screen::SetSize(1920, 1080);  // the page's reference size: screen and canvas units agree
        auto scene = nlohmann::json::parse(hubtest::ReadFile(Bundles() / "scenes/MainApp_MainPage.json"));
        for (auto& object : scene["objects"]) object = WithoutModule(object);
        engine::SceneManager::Clear();
        engine::SceneManager::RegisterScene("MainApp_MainPage", {scene, nullptr});
        engine::SceneManager::LoadSceneNow("MainApp_MainPage");
        system = engine::EventSystem::current();
        GameObject* apps = GameObject::Find("MainPage/Apps");
        list = apps ? apps->GetComponent<DynamicUnlimitedList>() : nullptr;
    }

    void TearDown() override {
        UIFixture::TearDown();
        engine::SceneManager::Clear();
    }

    void StartList() {
        list->StartInit(static_cast<int32_t>(kIds.size()), true, [](int32_t index, RectTransform* cell) {
            cell->gameObject()->GetComponentInChildren<engine::Button>(true)->gameObject()->SetName(kIds[index]);
        });
        Frames(1);
    }

    static void Frames(int n) { engine::Engine::Instance().RunFrames(static_cast<uint64_t>(n)); }

    static Vector2 Centre(GameObject* object) {
        const engine::Rect area = object->GetComponent<RectTransform>()->screenRect();
        return {area.x + area.width / 2, area.y + area.height / 2};
    }

    // What a finger at the centre of `object` touches first is `object` or inside it.
    bool Uncovered(GameObject* object) const {
        auto hits = system->RaycastAll(Centre(object));
        if (hits.empty()) return false;
        for (GameObject* o = hits.front().object(); o; o = o->parent())
            if (o == object) return true;
        return false;
    }

    GameObject* Card(int r) const { return GameObject::Find("MainPage/Apps/Content/" + std::to_string(r)); }

    engine::EventSystem* system = nullptr;
    DynamicUnlimitedList* list = nullptr;
};

TEST_F(SampleMainPageTest, AtRestCardRShowsEntryRAndTheCardsAboveTheViewAreCovered) {
    ASSERT_NE(system, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(list->isInit());
    StartList();
    for (int r : {0, 1}) {
        SCOPED_TRACE(r);
        GameObject* button = GameObject::Find("MainPage/Apps/Content/" + std::to_string(r) + "/" + kIds[r]);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(Uncovered(button));
        // Whole on the screen.
        const engine::Rect area = Card(r)->GetComponent<RectTransform>()->screenRect();
        EXPECT_GE(area.y, 0);
        EXPECT_LE(area.y + area.height, 1080);
    }
    for (int r : {-1, -2}) {
        SCOPED_TRACE(r);
        ASSERT_NE(Card(r), nullptr);
        EXPECT_FALSE(Uncovered(Card(r)));
    }
    // The card in the top slot is the first entry.
    EXPECT_FLOAT_EQ(list->FocusCoordinate(), 0);
}

TEST_F(SampleMainPageTest, ADragOnACardFlingsTheListOnToAWholeCard) {
    ASSERT_NE(list, nullptr);
    StartList();
    // On card 0, left of its button: the press goes to the list, not to the button.
    const Vector2 press = Centre(Card(0)) - Vector2{300, 0};
    system->PointerDown(press);
    EXPECT_TRUE(list->isPointerDown());
    system->PointerMove(press + Vector2{0, 20});  // the drag begins
    system->PointerMove(press + Vector2{0, 140});
    EXPECT_FLOAT_EQ(list->StripPosition(), 120);
    // Let go 20 further on: flung 400 further, to 520, which is two whole cards.
    system->PointerUp(press + Vector2{0, 160});
    for (int frames = 0; list->runningGlides() > 0 && frames < 600; ++frames) Frames(1);
    EXPECT_FLOAT_EQ(list->FocusCoordinate(), 2);
    Frames(2);

    // The cards moved and were renamed with their places: cards 2 and 3 are the ones on show.
    for (int r : {2, 3}) {
        SCOPED_TRACE(r);
        GameObject* button = GameObject::Find("MainPage/Apps/Content/" + std::to_string(r) + "/" + kIds[r % 2]);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(Uncovered(button));
    }
    EXPECT_FALSE(Uncovered(Card(1)));
}

TEST(SampleLoadingPageTest, TheSpinnerShowsItsFramesOneAtATimeInTurn) {
    engine::Engine::Reset(engine::ClockKind::Virtual);
    const auto page = WithoutModule(nlohmann::json::parse(hubtest::ReadFile(Bundles() / "templates/LoadingPage.json")));
    GameObject* root = engine::SceneReader::BuildObject(page, nullptr, {});
    GameObject* spinner = root ? root->FindChild("Spinner") : nullptr;
    ASSERT_NE(spinner, nullptr);
    ASSERT_NE(spinner->GetComponent<hub::AnimFrame>(), nullptr);
    ASSERT_EQ(spinner->childCount(), 4);
    // The frame on show at each of 30 frames (half a second), each change written once.
    std::vector<int> shown;
    for (int frame = 0; frame < 30; ++frame) {
        std::vector<int> active;
        for (int i = 0; i < spinner->childCount(); ++i)
            if (spinner->GetChild(i)->activeSelf()) active.push_back(i);
        ASSERT_EQ(active.size(), 1u) << "frame " << frame;
        if (shown.empty() || shown.back() != active[0]) shown.push_back(active[0]);
        engine::Engine::Instance().RunFrames(1);
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 0}));  // a beat of 0.1 s each
    engine::Engine::Reset(engine::ClockKind::Virtual);
}

} // namespace
