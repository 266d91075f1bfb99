#include "engine/core/ComponentRegistry.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "hub/core/PoolManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace game {

// A pooled kind of thing, named by its type in the typed pools.
class Coin : public engine::Component {
public:
    int value = 1;
};

// Copies of an armed template destroy themselves as they come to life (the template, armed
// after its own Awake, lives). After a hundred copies it stops, so a pool that kept copying
// would end, and the test can count, instead of hanging.
class SelfDestroying : public engine::Component {
public:
    static int awakened;
    bool armed = false;
    engine::DestroyMode mode = engine::DestroyMode::Immediate;
    void Awake() override {
        if (armed && ++awakened <= 100) engine::GameObject::Destroy(gameObject(), mode);
    }
};
int SelfDestroying::awakened = 0;

HUBKIT_REGISTER_COMPONENT(Coin, "PoolManagerTest.Coin");
HUBKIT_REGISTER_COMPONENT(SelfDestroying, "PoolManagerTest.SelfDestroying");

} // namespace game

namespace {

using engine::GameObject;
using hub::PoolManager;

class PoolManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        pool = GameObject::Create("Pool")->AddComponent<PoolManager>();
        bullet = GameObject::Create("Bullet");
        game::SelfDestroying::awakened = 0;
    }
    void TearDown() override {
        engine::Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(true);
    }

    // Every object under the pool's object: inactive, named after its pool.
    void ExpectPooledShape(const std::string& name) {
        for (auto& child : pool->gameObject()->children()) {
            if (child->activeSelf()) continue;
            EXPECT_EQ(child->name(), name);
        }
    }

    PoolManager* pool = nullptr;
    GameObject* bullet = nullptr;
};

struct StockCase {
    const char* what;
    std::function<void(PoolManager&, GameObject*)> before;
    int copiesMade;   // new objects under the pool's object, handed-out one included
    int leftInPool;
};

TEST_F(PoolManagerTest, GetTakesFromStockAndStocksFiveWhenEmpty) {
    const StockCase cases[] = {
        {"never seen", [](PoolManager&, GameObject*) {}, 5, 4},
        {"stocked with 2", [](PoolManager& p, GameObject* t) { p.Init(t, 2); }, 2, 1},
        {"emptied", [](PoolManager& p, GameObject* t) {
             p.Init(t, 1);
             p.Get(t);
         }, 6, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.before(*pool, bullet);
        GameObject* got = pool->Get(bullet);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, bullet);
        EXPECT_TRUE(got->activeSelf());
        EXPECT_EQ(got->name(), "Bullet");
        // It stays under the pool's object; the caller moves it.
        EXPECT_EQ(got->parent(), pool->gameObject());
        EXPECT_EQ(pool->gameObject()->childCount(), c.copiesMade);
        EXPECT_EQ(pool->Count("Bullet"), c.leftInPool);
        ExpectPooledShape("Bullet");
    }
}

TEST_F(PoolManagerTest, InitGrowsAShortPoolByTheWholeSize) {
    pool->Init(bullet, 3);
    EXPECT_EQ(pool->Count("Bullet"), 3);
    pool->Init(bullet, 3);  // holds enough: nothing new
    EXPECT_EQ(pool->Count("Bullet"), 3);
    pool->Init(bullet, 5);
    EXPECT_EQ(pool->Count("Bullet"), 8);
    ExpectPooledShape("Bullet");
    for (auto& child : pool->gameObject()->children()) EXPECT_FALSE(child->activeSelf());
}

TEST_F(PoolManagerTest, BackToPoolKeepsAnObjectOnceAndStartsMissingPools) {
    GameObject* got = pool->Get(bullet);
    GameObject* stray = GameObject::Create("Stray");
    pool->BackToPool("Bullet", got);
    pool->BackToPool("Bullet", got);
    EXPECT_EQ(pool->Count("Bullet"), 5);
    EXPECT_FALSE(got->activeSelf());

    pool->BackToPool("Sparks", stray);
    EXPECT_EQ(pool->Count("Sparks"), 1);
    EXPECT_EQ(stray->parent(), pool->gameObject());
    EXPECT_EQ(stray->name(), "Sparks");
    EXPECT_FALSE(stray->activeSelf());
    // The oldest first: what was stocked comes out before what came back.
    GameObject* first = pool->Get(bullet);
    EXPECT_NE(first, got);

    // A null object changes nothing.
    pool->BackToPool("Nothing", nullptr);
    EXPECT_FALSE(pool->HasPool("Nothing"));
}

// An object handed back under another pool's name moves there: no two pools hold it, so it is
// never handed out twice.
TEST_F(PoolManagerTest, AnObjectHandedBackToASecondPoolLeavesTheFirst) {
    pool->Init(bullet, 1);
    GameObject* shell = pool->Get(bullet);
    pool->BackToPool("Bullet", shell);
    pool->BackToPool("Shell", shell);
    EXPECT_EQ(pool->Count("Bullet"), 0);
    EXPECT_EQ(pool->Count("Shell"), 1);
    EXPECT_EQ(shell->name(), "Shell");

    GameObject* fromShell = pool->Get(GameObject::Create("Shell"));
    GameObject* fromBullet = pool->Get(bullet);
    EXPECT_EQ(fromShell, shell);
    ASSERT_NE(fromBullet, nullptr);
    EXPECT_NE(fromBullet, shell) << "handed out by one pool only";
}

TEST_F(PoolManagerTest, TemplatesThatYieldNoCopyGiveNullAfterOneStocking) {
    EXPECT_EQ(pool->Get(nullptr), nullptr);
    EXPECT_EQ(pool->gameObject()->childCount(), 0);

    const engine::DestroyMode modes[] = {engine::DestroyMode::Immediate, engine::DestroyMode::EndOfFrame};
    for (auto mode : modes) {
        SCOPED_TRACE(mode == engine::DestroyMode::Immediate ? "destroyed at once" : "destroyed at the frame's end");
        TearDown();
        SetUp();
        GameObject* doomed = GameObject::Create("Doomed");
        auto* fuse = doomed->AddComponent<game::SelfDestroying>();
        fuse->armed = true;
        fuse->mode = mode;
        EXPECT_EQ(pool->Get(doomed), nullptr);
        // One stocking of five copies was tried, not one after another for ever.
        EXPECT_EQ(game::SelfDestroying::awakened, 5);
        EXPECT_EQ(pool->Count("Doomed"), 0);
    }
}

TEST_F(PoolManagerTest, APooledObjectDestroyedElsewhereIsNeverHandedOut) {
    pool->Init(bullet, 3);
    std::vector<GameObject*> stocked;
    for (auto& child : pool->gameObject()->children()) stocked.push_back(child.get());
    GameObject::Destroy(stocked[0], engine::DestroyMode::Immediate);
    GameObject::Destroy(stocked[1]);  // still there until the frame ends
    EXPECT_EQ(pool->Count("Bullet"), 1);
    EXPECT_EQ(pool->Get(bullet), stocked[2]);

    // Nothing live is left: the pool stocks afresh rather than handing out the dying one.
    GameObject* fresh = pool->Get(bullet);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, stocked[1]);
    EXPECT_FALSE(fresh->isPendingDestroy());
    EXPECT_EQ(pool->Count("Bullet"), 4);
}

TEST_F(PoolManagerTest, TypedPoolsAreNamedByTheComponentsFullTypeName) {
    auto* coin = GameObject::Create("GoldCoin")->AddComponent<game::Coin>();
    coin->value = 7;
    pool->Init(coin, 3);
    EXPECT_EQ(pool->Count("game::Coin"), 3);
    EXPECT_FALSE(pool->HasPool("GoldCoin"));
    ExpectPooledShape("game::Coin");

    game::Coin* got = pool->Get(coin);
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got, coin);
    EXPECT_EQ(got->value, 7);
    EXPECT_TRUE(got->gameObject()->activeSelf());
    EXPECT_EQ(pool->Count("game::Coin"), 2);

    // Back by component or by object, into the type's pool.
    pool->BackToPool<game::Coin>(got);
    EXPECT_EQ(pool->Count("game::Coin"), 3);
    GameObject* loose = GameObject::Create("Loose");
    pool->BackToPool<game::Coin>(loose);
    EXPECT_EQ(pool->Count("game::Coin"), 4);
    EXPECT_EQ(loose->name(), "game::Coin");
    pool->BackToPool<game::Coin>(static_cast<game::Coin*>(nullptr));
    EXPECT_EQ(pool->Count("game::Coin"), 4);

    // An empty typed pool is stocked with five, once.
    PoolManager* other = GameObject::Create("Other")->AddComponent<PoolManager>();
    ASSERT_NE(other->Get(coin), nullptr);
    EXPECT_EQ(other->Count("game::Coin"), 4);
}

TEST_F(PoolManagerTest, TheLastPoolToComeToLifeIsTheInstanceAndTakesItsObjectsWithIt) {
    EXPECT_EQ(PoolManager::Instance(), pool);
    PoolManager* second = GameObject::Create("Second")->AddComponent<PoolManager>();
    EXPECT_EQ(PoolManager::Instance(), second);

    second->Init(bullet, 2);
    engine::ObjectRef<GameObject> pooled(second->gameObject()->GetChild(0));
    GameObject::Destroy(second->gameObject(), engine::DestroyMode::Immediate);
    EXPECT_FALSE(pooled);
    EXPECT_EQ(PoolManager::Instance(), nullptr);
    // The first pool carries on.
    EXPECT_NE(pool->Get(bullet), nullptr);
}

} // namespace
