/*
 * Checks where the engine places a child in the world, going from local to world position and
 * back, and how it spells type names. The transform tests build small parent chains, compare
 * positions worked out by hand with position(), then feed world positions to SetPosition and look
 * at the local position it stores. Objects live in the global engine, so it is reset around each
 * transform test. The type name test needs no engine state.
 */
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/core/TypeName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using engine::GameObject;
using engine::Vector3;

// The tolerance is absolute, because turns by 90 or 180 degrees in float leave tiny remainders
// where the exact answer is 0.
void ExpectNear(Vector3 actual, Vector3 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
}

class WorldTransformTest : public ::testing::Test {
protected:
    void SetUp() override { engine::Engine::Reset(engine::ClockKind::Virtual); }
    void TearDown() override { engine::Engine::Reset(engine::ClockKind::Virtual); }
};

struct ChainCase {
    const char* what;
    Vector3 parentPosition, parentRotation, parentScale;
    Vector3 childLocal;
    Vector3 world;
};

// The last case traces the whole order: (1,0,0) is scaled to (2,0,0), turned 90 degrees about z to
// (0,2,0) and moved by (1,1,0) to (1,3,0). Turning before scaling would give (1,2,0) instead.
TEST_F(WorldTransformTest, WorldPositionGoesThroughParentsScaleRotationAndPosition) {
    const ChainCase cases[] = {
        {"moved parent", {10, 20, 30}, {0, 0, 0}, {1, 1, 1}, {1, 2, 3}, {11, 22, 33}},
        {"scaled parent", {0, 0, 0}, {0, 0, 0}, {2, 3, 4}, {1, 1, 1}, {2, 3, 4}},
        {"mirrored parent", {5, 0, 0}, {0, 0, 0}, {-1, 1, 1}, {2, 0, 0}, {3, 0, 0}},
        {"z turns x towards y", {0, 0, 0}, {0, 0, 90}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}},
        {"x turns y towards z", {0, 0, 0}, {90, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0, 0, 1}},
        {"y turns z towards x", {0, 0, 0}, {0, 90, 0}, {1, 1, 1}, {0, 0, 1}, {1, 0, 0}},
        // z is applied before x: (1,0,0) -> (0,1,0) by z, then -> (0,0,1) by x.
        {"z before x", {0, 0, 0}, {90, 0, 90}, {1, 1, 1}, {1, 0, 0}, {0, 0, 1}},
        // Scale before rotation: a non-uniform scale stretches the child's own axes.
        {"scale then turn then move", {1, 1, 0}, {0, 0, 90}, {2, 1, 1}, {1, 0, 0}, {1, 3, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GameObject* parent = GameObject::Create("Parent");
        parent->localPosition = c.parentPosition;
        parent->localEulerAngles = c.parentRotation;
        parent->localScale = c.parentScale;
        GameObject* child = GameObject::Create("Child", parent);
        child->localPosition = c.childLocal;
        ExpectNear(child->position(), c.world);

        // Setting the world position back finds the same local position.
        child->localPosition = {};
        // The local position was zeroed just before, so a SetPosition that did nothing would fail
        // here.
        child->SetPosition(c.world);
        ExpectNear(child->localPosition, c.childLocal);
        ExpectNear(parent->InverseTransformPoint(c.world), c.childLocal);
        GameObject::Destroy(parent, engine::DestroyMode::Immediate);
    }
}

TEST_F(WorldTransformTest, ThreeLevelsAndARootKeepTheirWorldPositionsApart) {
    GameObject* root = GameObject::Create("Root");
    root->localPosition = {100, 0, 0};
    root->localScale = {2, 2, 2};
    GameObject* middle = GameObject::Create("Middle", root);
    middle->localPosition = {10, 0, 0};
    middle->localEulerAngles = {0, 0, 180};
    GameObject* leaf = GameObject::Create("Leaf", middle);
    leaf->localPosition = {1, 1, 0};
    ExpectNear(root->position(), {100, 0, 0});
    ExpectNear(middle->position(), {120, 0, 0});
    // (1,1,0) turned by 180 degrees is (-1,-1,0); plus the middle's (10,0,0) it is (9,-1,0),
    // doubled by the root (18,-2,0), and moved by 100 it is (118,-2,0).
    ExpectNear(leaf->position(), {118, -2, 0});

    leaf->SetPosition({100, 0, 0});
    ExpectNear(leaf->position(), {100, 0, 0});
    // Backwards: 100 less the root's 100 is 0, halved still 0, less the middle's 10 is -10, and
    // undoing the half turn makes it 10.
    ExpectNear(leaf->localPosition, {10, 0, 0});
    root->SetPosition({0, 0, 7});
    ExpectNear(root->localPosition, {0, 0, 7});
}

TEST_F(WorldTransformTest, UnderAParentScaledToZeroSettingTheWorldPositionChangesNothing) {
    GameObject* parent = GameObject::Create("Parent");
    parent->localScale = {0, 1, 1};
    GameObject* child = GameObject::Create("Child", parent);
    child->localPosition = {3, 4, 5};
    // No local x can reach world x 9 through a scale of 0. The whole move is dropped, y and z too,
    // although those two axes could be reached.
    child->SetPosition({9, 9, 9});
    EXPECT_EQ(child->localPosition, (Vector3{3, 4, 5}));
    ExpectNear(child->position(), {0, 4, 5});
}

namespace names {
struct Pooled {};
template <class T>
struct Box {};
} // namespace names

TEST(TypeNameTest, IsTheFullyQualifiedReadableName) {
    EXPECT_EQ(engine::TypeName<names::Pooled>(), "(anonymous namespace)::names::Pooled");
    EXPECT_EQ(engine::TypeName<engine::GameObject>(), "engine::GameObject");
    EXPECT_EQ(engine::TypeName<names::Box<int>>(), "(anonymous namespace)::names::Box<int>");
}

} // namespace
