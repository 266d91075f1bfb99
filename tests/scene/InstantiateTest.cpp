/*
 * Checks that instantiating an object copies its whole tree: names, flags, transforms, component
 * fields and the references between components. The fixture builds one small original whose probes
 * point at each other, at a child and at an object outside the tree. Each test copies it and
 * inspects the result, the order of life-cycle events or the logged warnings. Because the
 * references have to be redirected before any copy wakes, the probes also record which ids they
 * saw in Awake.
 */
#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "scene/SceneTestSupport.h"

#include <gtest/gtest.h>

namespace {

using engine::GameObject;
using engine::LogType;
using scenetest::Events;
using scenetest::EventsWith;
using scenetest::SceneProbe;

// A component type that was never registered: there is no way to copy it.
class UnregisteredProbe : public engine::Component {};

// Enemy's and Gun's probes refer to each other, so no copying order can have both targets ready
// when the first probe is copied. Such a cycle needs references fixed after all the copies exist.
class InstantiateTest : public scenetest::SceneFixture {
protected:
    // Original: Enemy{probe -> Enemy/Gun, peer -> Gun's probe} with children Gun{probe}, Shield(inactive){probe}.
    void SetUp() override {
        SceneFixture::SetUp();
        outside = GameObject::Create("Outside");
        enemy = GameObject::Create("Enemy");
        enemy->localPosition = {1, 2, 3};
        enemy->localEulerAngles = {0, 45, 0};
        enemy->localScale = {2, 2, 2};
        gun = GameObject::Create("Gun", enemy);
        gun->localPosition = {0, 1, 0};
        shield = GameObject::Create("Shield", enemy);
        // Switched off before its probe is added, so that probe has not woken when the tests
        // begin.
        shield->SetActive(false);
        auto* enemyProbe = enemy->AddComponent<SceneProbe>();
        auto* gunProbe = gun->AddComponent<SceneProbe>();
        auto* second = gun->AddComponent<SceneProbe>();
        // Added after gunProbe, so GetComponent on Gun keeps returning the enabled first probe and
        // the disabled one is reached only through GetComponents.
        second->SetEnabled(false);
        shield->AddComponent<SceneProbe>()->target = outside;
        enemyProbe->count = 5;
        enemyProbe->label = "boss";
        enemyProbe->tint = {1, 0, 0, 1};
        enemyProbe->target = gun;
        enemyProbe->peer = gunProbe;
        gunProbe->peer = enemyProbe;
        // Building the original already fired Awake and OnEnable. Clearing last leaves only what
        // the copy causes.
        Events().clear();
    }

    GameObject* outside = nullptr;
    GameObject* enemy = nullptr;
    GameObject* gun = nullptr;
    GameObject* shield = nullptr;
};

TEST_F(InstantiateTest, CopiesTheWholeTreeWithNamesFlagsTransformsAndFields) {
    GameObject* copy = GameObject::Instantiate(*enemy);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, enemy);
    EXPECT_EQ(copy->name(), "Enemy");  // callers rename
    EXPECT_EQ(copy->scene(), &engine::Engine::Instance().activeScene());
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_EQ(copy->localPosition, (engine::Vector3{1, 2, 3}));
    EXPECT_EQ(copy->localEulerAngles, (engine::Vector3{0, 45, 0}));
    EXPECT_EQ(copy->localScale, (engine::Vector3{2, 2, 2}));
    ASSERT_EQ(copy->childCount(), 2);
    EXPECT_EQ(copy->GetChild(0)->name(), "Gun");
    EXPECT_EQ(copy->GetChild(0)->localPosition, (engine::Vector3{0, 1, 0}));
    EXPECT_EQ(copy->GetChild(1)->name(), "Shield");
    EXPECT_FALSE(copy->GetChild(1)->activeSelf());

    auto* probe = copy->GetComponent<SceneProbe>();
    ASSERT_NE(probe, nullptr);
    EXPECT_NE(probe, enemy->GetComponent<SceneProbe>());
    EXPECT_EQ(probe->count, 5);
    EXPECT_EQ(probe->label, "boss");
    EXPECT_EQ(probe->tint, (engine::Color{1, 0, 0, 1}));
    auto gunProbes = copy->GetChild(0)->GetComponents<SceneProbe>();
    // Both probes must arrive in their original order, since the enabled flag is checked by index.
    ASSERT_EQ(gunProbes.size(), 2u);
    EXPECT_TRUE(gunProbes[0]->enabled());
    EXPECT_FALSE(gunProbes[1]->enabled());

    // The original is untouched.
    EXPECT_EQ(enemy->childCount(), 2);
    // Redirecting must write to the copy's fields only. If it touched the original, this target
    // would now be the copied Gun.
    EXPECT_EQ(enemy->GetComponent<SceneProbe>()->target.Get(), gun);
}

TEST_F(InstantiateTest, ReferencesIntoTheTreePointAtTheCopiesAndOthersStay) {
    GameObject* copy = GameObject::Instantiate(*enemy);
    GameObject* copyGun = copy->FindChild("Gun");
    auto* probe = copy->GetComponent<SceneProbe>();
    auto* copyGunProbe = copyGun->GetComponent<SceneProbe>();

    EXPECT_EQ(probe->target.Get(), copyGun);
    EXPECT_EQ(probe->peer.Get(), copyGunProbe);
    EXPECT_EQ(copyGunProbe->peer.Get(), probe);
    // A reference to an object outside the copied tree still points at that object.
    EXPECT_EQ(copy->FindChild("Shield")->GetComponent<SceneProbe>()->target.Get(), outside);
    // Awake already saw the remapped references.
    EXPECT_EQ(probe->targetAtAwake, copyGun->instanceId());
    EXPECT_EQ(copyGunProbe->peerAtAwake, probe->instanceId());
}

TEST_F(InstantiateTest, CopiesWakeOnlyWhereTheyLandActive) {
    // Placed without a parent under an active scene, so the copy wakes during the call.
    GameObject::Instantiate(*enemy);
    // The inactive Shield copy sleeps; the disabled second probe on Gun wakes but is not enabled.
    EXPECT_EQ(Events(), (std::vector<std::string>{"Enemy.Awake", "Enemy.OnEnable", "Gun.Awake", "Gun.OnEnable",
                                                  "Gun.Awake"}));

    Events().clear();
    GameObject* asleep = GameObject::Create("Asleep");
    asleep->SetActive(false);
    GameObject* copy = GameObject::Instantiate(*enemy, asleep);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), asleep);
    EXPECT_TRUE(Events().empty());
    // Activating the parent wakes the one probe on Enemy and the two on Gun, which makes three.
    // Shield's copy is inactive itself and keeps sleeping.
    asleep->SetActive(true);
    EXPECT_EQ(EventsWith("Awake").size(), 3u);
}

// A component that cannot be copied costs only itself: the object and its other components still
// arrive, and one warning per skipped component names the original's path.
TEST_F(InstantiateTest, ComponentsThatCannotBeCopiedAreSkippedWithAWarning) {
    gun->AddComponent<UnregisteredProbe>();
    gun->AddComponent<scenetest::UncopyableProbe>();
    GameObject* copy = GameObject::Instantiate(*enemy);
    GameObject* copyGun = copy->FindChild("Gun");
    EXPECT_EQ(copyGun->components().size(), 2u);  // the two probes
    EXPECT_EQ(copyGun->GetComponent<UnregisteredProbe>(), nullptr);
    EXPECT_EQ(copyGun->GetComponent<scenetest::UncopyableProbe>(), nullptr);
    EXPECT_EQ(log.Count(LogType::Warning, {"unregistered", "Enemy/Gun"}), 1);
    EXPECT_EQ(log.Count(LogType::Warning, {"UncopyableProbe", "Enemy/Gun"}), 1);
}

// The new parent lies inside the tree being copied. If the copy were attached before Gun's
// children were walked, the walk would meet it again, so the copied Gun must have no children
// while the original Gun gains exactly one.
TEST_F(InstantiateTest, ACopyPlacedInsideTheOriginalIsNotCopiedAgain) {
    GameObject* copy = GameObject::Instantiate(*enemy, gun);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), gun);
    EXPECT_EQ(copy->childCount(), 2);
    EXPECT_EQ(copy->FindChild("Gun")->childCount(), 0);
    EXPECT_EQ(gun->childCount(), 1);
}

} // namespace
