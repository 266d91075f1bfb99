#include "hub/update/WorkerJobs.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "hub/core/Loom.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine::Engine;

class Owner : public engine::Component {};

// What a job waits on until the test lets it go; shared with the job, which may outlive a step.
struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> sawStop{false};
};

class WorkerJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        owner = engine::GameObject::Create("Owner")->AddComponent<Owner>();
    }
    void TearDown() override {
        gate->open = true;
        while (hub::Loom::numThreads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(true);
    }

    // A job that holds until the gate opens (or it is told to stop), then gives `outcome`.
    hub::StatusJob Held(engine::Status outcome) {
        return [gate = gate, outcome](const std::atomic<bool>& stop) -> engine::Status {
            while (!gate->open && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (stop) gate->sawStop = true;
            return outcome;
        };
    }

    static engine::Routine Await(std::string key, hub::StatusJob job, std::shared_ptr<std::optional<engine::Status>> out) {
        const engine::Status status = co_await hub::RunOnWorker(key, std::move(job));
        *out = status;
    }

    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    Owner* owner = nullptr;
};

TEST_F(WorkerJobTest, FramesGoOnWhileTheJobRunsAndItsStatusComesBackAtTheAwait) {
    struct Case {
        std::string name;
        hub::StatusJob job;
        bool held;  // waits for the gate
        bool ok;
        std::string message;
    };
    const Case cases[] = {
        {"succeeds", Held({}), true, true, ""},
        {"fails", Held(engine::Fail("disk full", engine::ErrorKind::Io)), true, false, "disk full"},
        {"throws", [](const std::atomic<bool>&) -> engine::Status { throw std::runtime_error("boom"); }, false, false,
         "some/file: boom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate->open = false;
        auto out = std::make_shared<std::optional<engine::Status>>();
        owner->StartRoutine(Await("some/file", c.job, out));
        const double start = engine::Time::time();
        for (int frame = 0; frame < 5; ++frame) Engine::Instance().Step();
        EXPECT_GT(engine::Time::time(), start) << "frames went on";
        if (c.held) {
            EXPECT_FALSE(out->has_value()) << "the job is held";
            EXPECT_TRUE(hub::IsWorkerJobRunning("some/file"));
        }
        gate->open = true;
        for (int frame = 0; frame < 1000 && !out->has_value(); ++frame) Engine::Instance().Step();
        ASSERT_TRUE(out->has_value());
        EXPECT_EQ(out->value().ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out->value().message(), c.message);
            EXPECT_EQ(out->value().kind(), c.name == "fails" ? engine::ErrorKind::Io : engine::ErrorKind::Other);
        }
        EXPECT_FALSE(hub::IsWorkerJobRunning("some/file"));
    }
}

// A cancelled operation tells its job to stop, and the job counts as running until it has ended,
// so that the next operation on the same files can wait for it.
TEST_F(WorkerJobTest, StoppingTheAwaitingOperationStopsTheJobWhichRunsOnUntilItEnds) {
    auto out = std::make_shared<std::optional<engine::Status>>();
    // This job ignores the stop until the gate opens, as a job in the middle of a write would.
    auto slow = [gate = gate](const std::atomic<bool>& stop) -> engine::Status {
        while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        gate->sawStop = stop.load();
        return {};
    };
    owner->StartRoutine(Await("package.zip", slow, out));
    Engine::Instance().Step();
    owner->StopAllRoutines();
    Engine::Instance().Step();
    EXPECT_TRUE(hub::IsWorkerJobRunning("package.zip"));
    EXPECT_FALSE(hub::IsWorkerJobRunning("other.zip"));
    gate->open = true;
    for (int i = 0; i < 10000 && hub::IsWorkerJobRunning("package.zip"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(hub::IsWorkerJobRunning("package.zip"));
    EXPECT_TRUE(gate->sawStop);
    EXPECT_FALSE(out->has_value()) << "a stopped operation never resumes";

    // A job that watches the flag ends without the gate.
    gate->open = false;
    gate->sawStop = false;
    owner->StartRoutine(Await("package.zip", Held({}), out));
    Engine::Instance().Step();
    owner->StopAllRoutines();
    for (int i = 0; i < 10000 && hub::IsWorkerJobRunning("package.zip"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(gate->sawStop);
}

static engine::Routine AwaitAll(std::vector<hub::WorkerJob> jobs) { co_await hub::RunOnWorkers(std::move(jobs), 1); }

// The step that would have got a job's exception is gone before the job throws: the exception
// is logged on the worker instead of vanishing with the batch.
TEST_F(WorkerJobTest, AJobsExceptionThatNoStepTakesIsLogged) {
    hubtest::LogCapture log;
    auto seen = [&] { return log.Count("a worker job threw: late failure"); };
    std::vector<hub::WorkerJob> jobs;
    jobs.push_back([gate = gate](const std::atomic<bool>&) {
        while (!gate->open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("late failure");
    });
    owner->StartRoutine(AwaitAll(std::move(jobs)));
    Engine::Instance().Step();
    owner->StopAllRoutines();
    gate->open = true;
    for (int i = 0; i < 10000 && seen() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(seen(), 1);
}

} // namespace
