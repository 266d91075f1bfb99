#include "engine/core/Signal.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "render/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::Engine;
using engine::GameObject;
using engine::Signal;

class Listener : public engine::Component {};

class SignalTest : public ::testing::Test {
protected:
    void SetUp() override { Engine::Reset(engine::ClockKind::Virtual); }
    void TearDown() override { Engine::Reset(engine::ClockKind::Virtual); }
};

TEST_F(SignalTest, ListenersRunInOrderAndIdsRemoveExactlyTheirOwn) {
    Signal<int> signal;
    std::vector<std::string> heard;
    const auto a = signal.AddListener([&](int v) { heard.push_back("a" + std::to_string(v)); });
    const auto b = signal.AddListener([&](int v) { heard.push_back("b" + std::to_string(v)); });
    EXPECT_EQ(signal.AddListener(nullptr), 0u) << "an empty listener is not added";
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(signal.Invoke(1), 2);

    signal.RemoveListener(a);
    signal.RemoveListener(a);      // twice: ignored
    signal.RemoveListener(12345);  // unknown: ignored
    const auto c = signal.AddListener([&](int v) { heard.push_back("c" + std::to_string(v)); });
    EXPECT_NE(c, a) << "ids are not reused";
    EXPECT_EQ(signal.Invoke(2), 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "b2", "c2"}));

    // A copy starts without listeners: they belong to the original's owner.
    Signal<int> copy = signal;
    EXPECT_EQ(copy.listenerCount(), 0);
    EXPECT_EQ(signal.listenerCount(), 2);
    signal.RemoveAllListeners();
    EXPECT_TRUE(signal.empty());
    EXPECT_EQ(signal.Invoke(3), 0);
}

TEST_F(SignalTest, ChangesDuringAnInvokeShowFromTheNextInvoke) {
    Signal<> signal;
    std::vector<std::string> heard;
    Signal<>::ListenerId second = 0;
    signal.AddListener([&] {
        heard.push_back("first");
        signal.RemoveListener(second);
        signal.AddListener([&] { heard.push_back("added"); });
    });
    second = signal.AddListener([&] { heard.push_back("second"); });
    EXPECT_EQ(signal.Invoke(), 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"})) << "the removed one still runs, the added one not yet";
    heard.clear();
    signal.Invoke();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "added"}));

    // A listener may destroy the signal it is called from; the others of that Invoke still run.
    auto owned = std::make_unique<Signal<>>();
    int after = 0;
    owned->AddListener([&] { owned.reset(); });
    owned->AddListener([&] { ++after; });
    owned->Invoke();
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(after, 1);
}

TEST_F(SignalTest, AListenerOfADestroyedOwnerIsNotCalledAndIsDropped) {
    Signal<> signal;
    GameObject* object = GameObject::Create("Owner");
    auto* owner = object->AddComponent<Listener>();
    int owned = 0, free = 0;
    signal.AddListener(owner, [&] { ++owned; });
    signal.AddListener([&] { ++free; });
    EXPECT_EQ(signal.AddListener(nullptr, [&] { ++owned; }), 0u) << "no owner: nothing added";
    signal.Invoke();
    EXPECT_EQ(owned, 1);

    GameObject::Destroy(object, engine::DestroyMode::Immediate);
    EXPECT_EQ(signal.listenerCount(), 1);
    EXPECT_EQ(signal.Invoke(), 1);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(free, 2);

    // An owner destroyed by a listener of the same Invoke is not called after it.
    GameObject* second = GameObject::Create("Second");
    auto* victim = second->AddComponent<Listener>();
    Signal<> ordered;
    ordered.AddListener([&] { GameObject::Destroy(second, engine::DestroyMode::Immediate); });
    ordered.AddListener(victim, [&] { ++owned; });
    EXPECT_EQ(ordered.Invoke(), 1);
    EXPECT_EQ(owned, 1);
}

TEST_F(SignalTest, InvokeAllocatesNothing) {
    Signal<int> signal;
    int sum = 0;
    GameObject* object = GameObject::Create("Owner");
    signal.AddListener([&](int v) { sum += v; });
    signal.AddListener(object, [&](int v) { sum += 2 * v; });
    engine::LockedSignal<int> locked;
    locked.AddListener([&](int v) { sum += v; });

    rendertest::StartCountingAllocations();
    for (int i = 0; i < 100; ++i) {
        signal.Invoke(1);
        locked.Invoke(1);
    }
    EXPECT_EQ(rendertest::StopCountingAllocations(), 0);
    EXPECT_EQ(sum, 400);
}

TEST_F(SignalTest, ALockedSignalTakesListenersFromOtherThreads) {
    engine::LockedSignal<> signal;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    std::vector<engine::LockedSignal<>::ListenerId> ids(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                auto id = signal.AddListener([&] { ++calls; });
                if (i < 49) signal.RemoveListener(id);
                else ids[t] = id;
                signal.Invoke();
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(signal.listenerCount(), 8);
    calls = 0;
    EXPECT_EQ(signal.Invoke(), 8);
    EXPECT_EQ(calls.load(), 8);
    for (auto id : ids) signal.RemoveListener(id);
    EXPECT_TRUE(signal.empty());
}

} // namespace
