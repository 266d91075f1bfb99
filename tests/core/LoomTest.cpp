#include "hub/core/Loom.h"
#include "hub/core/OtherThread.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/core/Scene.h"
#include "engine/time/Time.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::Engine;
using hub::Loom;
using hub::OtherThread;
using namespace std::chrono_literals;

// What the callbacks and jobs of a test did, in order, from any thread. Waits end as soon as the
// awaited entry shows; the limit only keeps a broken test from hanging.
class Journal {
public:
    void Add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    bool Has(const std::string& entry) {
        std::lock_guard lock(mutex_);
        return Contains(entry);
    }
    bool WaitFor(const std::string& entry, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return Contains(entry); });
    }
    size_t Count(const std::string& entry) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (auto& e : entries_) n += e == entry;
        return n;
    }
    bool WaitForCount(const std::string& entry, size_t count, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            size_t n = 0;
            for (auto& e : entries_) n += e == entry;
            return n >= count;
        });
    }

private:
    bool Contains(const std::string& entry) const {
        for (auto& e : entries_)
            if (e == entry) return true;
        return false;
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// Holds worker jobs until opened.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void Pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

template <class Fn>
bool Eventually(Fn done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class LoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        // The first use of a dispatcher is on the main thread, as in the app.
        ASSERT_NE(Loom::Current(), nullptr);
        ASSERT_NE(OtherThread::currentThread(), nullptr);
    }
    void TearDown() override {
        // Jobs of one test must not hold slots in the next.
        for (auto& gate : gates_) gate->Open();
        EXPECT_TRUE(Eventually([] { return Loom::numThreads() == 0 && OtherThread::numThreads() == 0; }));
        for (auto& t : callers_) t.join();
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(true);
    }

    Gate& NewGate() { return *gates_.emplace_back(std::make_unique<Gate>()); }
    std::function<void()> Note(const std::string& entry) {
        return [this, entry] { journal_.Add(entry); };
    }

    Journal journal_;
    std::vector<std::unique_ptr<Gate>> gates_;
    std::vector<std::thread> callers_;
};

TEST_F(LoomTest, TheDispatcherIsAnObjectOfTheActiveSceneNamedAfterItsClass) {
    Loom* loom = Loom::Current();
    EXPECT_EQ(loom->gameObject()->name(), "Loom");
    EXPECT_EQ(loom->gameObject()->scene(), &Engine::Instance().activeScene());
    EXPECT_EQ(Loom::Current(), loom);
    EXPECT_EQ(OtherThread::currentThread()->gameObject()->name(), "OtherThread");
    EXPECT_TRUE(Loom::initialized());
    EXPECT_EQ(Loom::maxThreads, 8);
}

TEST_F(LoomTest, ImmediateCallbacksRunOnTheNextFrameInQueueOrder) {
    Loom::QueueOnMainThread(Note("a"));
    Loom::QueueOnMainThread(Note("b"));
    EXPECT_TRUE(journal_.entries().empty());
    Engine::Instance().Step();
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(LoomTest, ACallbackQueuedDuringADrainRunsOnTheFollowingFrame) {
    Loom::QueueOnMainThread([this] {
        journal_.Add("outer");
        Loom::QueueOnMainThread(Note("inner"));
    });
    Engine::Instance().Step();
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"outer"}));
    Engine::Instance().Step();
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"outer", "inner"}));
}

TEST_F(LoomTest, ADelayedCallbackRunsOnTheFirstFrameAtOrPastItsDueTime) {
    Engine::Instance().RunFrames(3);
    float due = static_cast<float>(engine::Time::time()) + 0.5f;
    double ranAt = -1;
    double previousFrame = -1;
    Loom::QueueOnMainThread([&] { ranAt = engine::Time::time(); }, 0.5f);
    while (ranAt < 0 && engine::Time::frameCount() < 1000) {
        previousFrame = engine::Time::time();
        Engine::Instance().Step();
    }
    EXPECT_GE(static_cast<float>(ranAt), due);
    EXPECT_LT(static_cast<float>(previousFrame), due);
}

TEST_F(LoomTest, ANegativeDelayRunsInTheNextDrainAfterItsImmediateCallbacks) {
    Loom::QueueOnMainThread(Note("delayed"), -1.0f);
    Loom::QueueOnMainThread(Note("immediate"));
    Engine::Instance().Step();
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"immediate", "delayed"}));
}

TEST_F(LoomTest, DelayedCallbacksDueInTheSameFrameRunInQueueOrder) {
    // Frames of 3 s of game time, so both fall due in the next one.
    Engine::Reset(engine::ClockKind::Virtual, 0.25);
    engine::Time::SetTimeScale(12);
    Loom::QueueOnMainThread(Note("due at 2.0"), 2.0f);
    Loom::QueueOnMainThread(Note("due at 1.0"), 1.0f);
    Engine::Instance().Step();
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"due at 2.0", "due at 1.0"}));
}

TEST_F(LoomTest, AFailingCallbackEndsThatDrainAndTheDelayedStepWaitsForTheNextFrame) {
    hubtest::LogCapture log;
    Loom::QueueOnMainThread(Note("delayed"), -1.0f);
    Loom::QueueOnMainThread(Note("first"));
    Loom::QueueOnMainThread([] { throw std::runtime_error("boom"); });
    Loom::QueueOnMainThread(Note("after the failure"));
    Engine::Instance().Step();
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"first"}));
    const auto errors = log.Lines(engine::LogType::Exception);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("boom"), std::string::npos);

    Engine::Instance().RunFrames(2);
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"first", "delayed"}));
}

TEST_F(LoomTest, CallbacksQueuedFromAWorkerRunOnTheMainThread) {
    auto mainThread = std::this_thread::get_id();
    std::thread::id ranOn;
    Loom::RunAsync([&] {
        Loom::QueueOnMainThread([&] {
            ranOn = std::this_thread::get_id();
            journal_.Add("back");
        });
        Loom::QueueOnMainThread(Note("back later"), 0.2f);
        journal_.Add("queued");
    });
    // The job runs in real time and the frames in virtual time: let it queue first.
    ASSERT_TRUE(journal_.WaitFor("queued"));
    ASSERT_TRUE(Engine::Instance().RunUntil([&] { return journal_.Has("back later"); }, 600));
    EXPECT_EQ(ranOn, mainThread);
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"queued", "back", "back later"}));
}

TEST_F(LoomTest, ASceneChangeDropsTheQueuedCallbacksAndTheNextUseMakesANewDispatcher) {
    Loom* first = Loom::Current();
    ASSERT_NE(first, nullptr);
    Loom::QueueOnMainThread(Note("before the change"));
    Loom::QueueOnMainThread(Note("delayed before the change"), 0.1f);
    Engine::Instance().ReplaceScenes(std::make_unique<engine::Scene>("Next"));
    EXPECT_TRUE(Loom::initialized());

    Loom::QueueOnMainThread(Note("after the change"));
    Loom* second = Loom::Current();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->gameObject()->scene()->name(), "Next");
    Engine::Instance().RunFor(0.5);
    EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"after the change"}));
}

// After a scene change took the dispatcher away, work queued from a worker alone brings it back
// on the next frame, and a delay counts from the frame clock of the moment it was queued, whether
// or not main-thread code touches the dispatcher meanwhile.
TEST_F(LoomTest, AfterASceneChangeWorkQueuedFromAWorkerBringsTheDispatcherBack) {
    for (bool touchedFromMain : {false, true}) {
        SCOPED_TRACE(touchedFromMain ? "touched from the main thread" : "worker alone");
        Engine::Instance().ReplaceScenes(std::make_unique<engine::Scene>(touchedFromMain ? "Third" : "Next"));
        // Two seconds without a dispatcher: the clock a worker sees must move on all the same.
        Engine::Instance().RunFor(2.0);
        const double queuedAt = engine::Time::time();
        auto mainThread = std::this_thread::get_id();
        std::thread::id ranOn;
        double immediateAt = -1, delayedAt = -1;
        std::thread worker([&] {
            Loom::QueueOnMainThread([&] {
                ranOn = std::this_thread::get_id();
                immediateAt = engine::Time::time();
            });
            Loom::QueueOnMainThread([&] { delayedAt = engine::Time::time(); }, 0.5f);
        });
        worker.join();
        if (touchedFromMain) {
            ASSERT_NE(Loom::Current(), nullptr);
        }

        Engine::Instance().Step();
        EXPECT_EQ(ranOn, mainThread);
        EXPECT_GT(immediateAt, queuedAt) << "the next frame";
        ASSERT_TRUE(Engine::Instance().RunUntil([&] { return delayedAt >= 0; }, 600));
        EXPECT_GE(delayedAt + 1e-4, queuedAt + 0.5);
        EXPECT_LT(delayedAt, queuedAt + 0.5 + 1.5 / 60.0);
        Loom* loom = Loom::Current();
        ASSERT_NE(loom, nullptr);
        EXPECT_EQ(loom->gameObject()->scene()->name(), touchedFromMain ? "Third" : "Next");
    }
}

TEST_F(LoomTest, ANinthJobWaitsUntilOneOfTheEightEnds) {
    std::vector<Gate*> holds;
    for (int i = 0; i < 8; ++i) {
        Gate& gate = NewGate();
        holds.push_back(&gate);
        Loom::RunAsync([this, &gate, i] {
            journal_.Add("started");
            gate.Pass();
            journal_.Add("ended " + std::to_string(i));
        });
    }
    ASSERT_TRUE(journal_.WaitForCount("started", 8));
    EXPECT_EQ(Loom::numThreads(), 8);

    callers_.emplace_back([this] {
        journal_.Add("ninth called");
        Loom::RunAsync(Note("ninth ran"));
        journal_.Add("ninth returned");
    });
    ASSERT_TRUE(journal_.WaitFor("ninth called"));
    // Nothing can free a slot here, so the call must still be waiting.
    EXPECT_FALSE(journal_.WaitFor("ninth returned", 50ms));

    holds[3]->Open();
    ASSERT_TRUE(journal_.WaitFor("ninth ran"));
    auto entries = journal_.entries();
    auto at = [&](const std::string& e) { return std::find(entries.begin(), entries.end(), e) - entries.begin(); };
    EXPECT_LT(at("ended 3"), at("ninth returned"));
    EXPECT_EQ(journal_.Count("ended 0"), 0u);
}

TEST_F(LoomTest, ManyCallersOfShortJobsRunEachJobOnceAndNeverMoreThanEightAtATime) {
    // Callers that find every slot taken hand their jobs to the worker whose job ends first: each
    // job must still run exactly once, and the limit must hold across the hand-overs.
    constexpr int kCallers = 4;
    constexpr int kJobsEach = 2000;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> ran{0};
    for (int c = 0; c < kCallers; ++c)
        callers_.emplace_back([&] {
            for (int i = 0; i < kJobsEach; ++i)
                Loom::RunAsync([&] {
                    const int now = running.fetch_add(1) + 1;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    ran.fetch_add(1);
                    running.fetch_sub(1);
                });
        });
    for (std::thread& caller : callers_) caller.join();
    callers_.clear();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Loom::numThreads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Loom::numThreads(), 0);
    EXPECT_EQ(ran.load(), kCallers * kJobsEach);
    EXPECT_LE(most.load(), 8);
}

TEST_F(LoomTest, EachClassRunsEightJobsOfItsOwnAtOnce) {
    Gate& gate = NewGate();
    // From a helper thread, so that a shared limit fails the test instead of hanging it.
    callers_.emplace_back([this, &gate] {
        for (int i = 0; i < 8; ++i)
            Loom::RunAsync([this, &gate] {
                journal_.Add("loom job");
                gate.Pass();
            });
        for (int i = 0; i < 8; ++i)
            OtherThread::RunAsync([this, &gate] {
                journal_.Add("other job");
                gate.Pass();
            });
    });
    EXPECT_TRUE(journal_.WaitForCount("loom job", 8));
    EXPECT_TRUE(journal_.WaitForCount("other job", 8));
    EXPECT_EQ(Loom::numThreads(), 8);
    EXPECT_EQ(OtherThread::numThreads(), 8);
}

TEST_F(LoomTest, AJobThatThrowsFreesItsSlotAndIsLogged) {
    int listener = engine::Log::AddListener([&](const std::string& line, const std::string&, engine::LogType type) {
        if (type == engine::LogType::Exception) journal_.Add(line);
    });
    for (int i = 0; i < 8; ++i) Loom::RunAsync([] { throw std::runtime_error("job failed"); });
    EXPECT_TRUE(journal_.WaitForCount("Loom: a worker job failed: job failed", 8));
    engine::Log::RemoveListener(listener);
    ASSERT_TRUE(Eventually([] { return Loom::numThreads() == 0; }));
    // Eight more would block the caller if a slot had been lost.
    for (int i = 0; i < 8; ++i) Loom::RunAsync(Note("later job"));
    EXPECT_TRUE(journal_.WaitForCount("later job", 8));
}

// A worker thread that uses a dispatcher before the main thread ever did is not taken for the
// main thread: it makes no object, and the engine's thread still gets its dispatcher (on its next
// frame, whether or not main-thread code touches the dispatcher first), also after a scene
// change. Run in a fresh process, where no dispatcher was used yet.
TEST(LoomFirstUseTest, AWorkerThatComesFirstIsNotTakenForTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [](bool touchFromMain) {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        auto mainThread = std::this_thread::get_id();
        std::atomic<bool> ranOnMain{false};
        std::thread([&] {
            Loom::QueueOnMainThread([&] { ranOnMain = std::this_thread::get_id() == mainThread; });
        }).join();
        if (Loom::initialized()) std::_Exit(2);  // the worker made the dispatcher
        if (touchFromMain && !Loom::Current()) std::_Exit(3);
        Engine::Instance().Step();
        if (!ranOnMain) std::_Exit(4);

        Engine::Instance().ReplaceScenes(std::make_unique<engine::Scene>("Next"));
        bool later = false;
        Loom::QueueOnMainThread([&] { later = true; });
        Engine::Instance().Step();
        if (!later) std::_Exit(5);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(0), "");
}

} // namespace
