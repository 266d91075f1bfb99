/*
 * Checks coroutine tasks that hand a result or an exception to the coroutine awaiting them, and
 * what becomes of such a chain when it is stopped or fails. Each test starts a root operation on
 * an Owner component, runs a set number of frames on the virtual clock and compares the text lines
 * the coroutines pushed to a shared log. The `alive` counter shows whether coroutine frames were
 * destroyed, and the captured engine log shows which failures were reported. The name `log` is the
 * coroutines' own record, while `log_` captures the engine's messages.
 */
#include "engine/routine/Routine.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "support/Lifetime.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using engine::Engine;
using engine::GameObject;
using engine::Routine;
using engine::RoutineHandle;
using engine::Task;

using Log = std::vector<std::string>;
using LogPtr = std::shared_ptr<Log>;

using hubtest::Lifetime;

// Adds no behaviour of its own; it is there because operations are started on, and stopped
// through, a component.
class Owner : public engine::Component {};

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        owner = GameObject::Create("Owner")->AddComponent<Owner>();
    }
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
    }
    bool Running(RoutineHandle handle) { return Engine::Instance().routines().IsRunning(handle); }

    LogPtr log = std::make_shared<Log>();
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    Owner* owner = nullptr;
    std::vector<std::string> problems() const { return log_.Lines({engine::LogType::Exception, engine::LogType::Error}); }
    hubtest::LogCapture log_;
};

// A value computed over `frames` frames (none: at once).
Task<int> Answer(int value, int frames) {
    for (int i = 0; i < frames; ++i) co_await engine::NextFrame();
    co_return value;
}
Task<std::string> Describe(int frames) {
    // The first task may wait and the second finishes at once, so one sum covers both ways of
    // returning a value: 20 + 22 gives "sum 42".
    int a = co_await Answer(20, frames);
    int b = co_await Answer(22, 0);
    co_return "sum " + std::to_string(a + b);
}
// A unique_ptr cannot be copied, so this compiles only if the result is moved all the way to the
// awaiting coroutine.
Task<std::unique_ptr<int>> MoveOnly() { co_return std::make_unique<int>(7); }

Routine Collects(LogPtr log, int frames) {
    std::string text = co_await Describe(frames);
    log->push_back(text);
    std::unique_ptr<int> moved = co_await MoveOnly();
    log->push_back("moved " + std::to_string(*moved));
}

TEST_F(TaskTest, ANestedTaskHandsItsValueToTheAwaitingOperation) {
    for (int frames : {0, 2}) {
        SCOPED_TRACE(frames == 0 ? "finishes at once" : "finishes after two frames");
        log->clear();
        RoutineHandle handle = owner->StartRoutine(Collects(log, frames));
        // With `frames` 0 no frame runs here, so the whole chain must already have finished inside
        // StartRoutine.
        Engine::Instance().RunFrames(frames);
        EXPECT_EQ(*log, (Log{"sum 42", "moved 7"}));
        EXPECT_FALSE(Running(handle));
    }
}

Task<int> Fails(std::shared_ptr<int> alive, int frames) {
    Lifetime local(alive);
    for (int i = 0; i < frames; ++i) co_await engine::NextFrame();
    throw std::runtime_error("no answer");
}
Routine HandlesFailure(LogPtr log, std::shared_ptr<int> alive, int frames) {
    try {
        // The task's exception comes out of this co_await, so the line after it is skipped and the
        // handler below runs.
        int v = co_await Fails(alive, frames);
        log->push_back("got " + std::to_string(v));
    } catch (const std::runtime_error& e) {
        log->push_back(std::string("caught ") + e.what());
    }
    // A further wait after the handler shows that the operation can still suspend and resume once
    // it has dealt with the failure.
    co_await engine::NextFrame();
    log->push_back("went on");
}
Routine LeavesFailure(LogPtr log, std::shared_ptr<int> alive) {
    co_await Fails(alive, 1);
    log->push_back("never");
}

TEST_F(TaskTest, AnExceptionInANestedTaskIsRethrownAtTheAwaitingCoAwait) {
    for (int frames : {0, 1}) {
        SCOPED_TRACE(frames == 0 ? "thrown at once" : "thrown after a frame");
        log->clear();
        owner->StartRoutine(HandlesFailure(log, alive, frames));
        // The child uses `frames` frames and the wait after the handler one more, which makes 1
        // and 2 frames for the two rounds.
        Engine::Instance().RunFrames(frames + 1);
        EXPECT_EQ(*log, (Log{"caught no answer", "went on"}));
        EXPECT_EQ(*alive, 0);
        // An exception that the awaiting coroutine catches is not reported in the engine log.
        EXPECT_TRUE(problems().empty());
    }

    // Unhandled, it ends the root with one logged line.
    log->clear();
    RoutineHandle handle = owner->StartRoutine(LeavesFailure(log, alive));
    Engine::Instance().RunFrames(2);
    EXPECT_FALSE(Running(handle));
    EXPECT_TRUE(log->empty());
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_NE(problems()[0].find("no answer"), std::string::npos);
    EXPECT_EQ(*alive, 0);
}

// A child that stops its own chain (as a callback it calls may) and then finishes: its parent
// must not run on.
Task<bool> Probe(LogPtr log, std::shared_ptr<int> alive, engine::ObjectRef<Owner> stopper) {
    Lifetime local(alive);
    co_await engine::NextFrame();
    // An empty reference means that the probe stops nobody, which suits the case where another
    // operation does the stopping.
    if (stopper) stopper->StopAllRoutines();
    log->push_back("probe ends");
    co_return true;
}
Routine Chain(LogPtr log, std::shared_ptr<int> alive, engine::ObjectRef<Owner> stopper) {
    Lifetime local(alive);
    const bool probed = co_await Probe(log, alive, stopper);
    if (!probed) co_return;
    log->push_back("parent ran on");
}
// Stops `target` from inside its own step, as a synchronous callback would, then awaits a child.
Task<int> NeverEntered(LogPtr log) {
    log->push_back("child entered");
    co_return 1;
}
Routine StopsThenAwaits(LogPtr log, std::shared_ptr<int> alive, engine::ObjectRef<Owner> self) {
    Lifetime local(alive);
    co_await engine::NextFrame();
    self->StopAllRoutines();
    // Asking does not end the step: the coroutine gets its answer and runs on, even though a stop
    // is already pending.
    log->push_back(co_await engine::StopRequested() ? "sees the stop" : "misses the stop");
    // With the stop pending, this co_await ends the operation before the child's body is entered,
    // so "child entered" must not appear in the log.
    co_await NeverEntered(log);
    log->push_back("never");
}
// The check written as callers write it, in a root and in a nested task, after a wait.
Task<int> ChecksInNested(LogPtr log, engine::ObjectRef<Owner> self, bool stop) {
    co_await engine::NextFrame();
    if (stop) self->StopAllRoutines();
    const bool stopped = co_await engine::StopRequested();
    // Leaves early with 0, but after a stop the root is not resumed to receive it. The log then
    // holds "root ran on" alone.
    if (stopped) co_return 0;
    log->push_back("nested ran on");
    co_return 1;
}
Routine ChecksInRoot(LogPtr log, engine::ObjectRef<Owner> self, bool stop) {
    co_await engine::NextFrame();
    const bool stopped = co_await engine::StopRequested();
    if (!stopped) log->push_back("root ran on");
    const int got = co_await ChecksInNested(log, self, stop);
    if (got == 1) log->push_back("got one");
}

TEST_F(TaskTest, AStoppedChainIsNeverResumedAgain) {
    // The child stops its chain and then returns.
    RoutineHandle chain = owner->StartRoutine(Chain(log, alive, owner));
    Engine::Instance().RunFrames(3);
    EXPECT_FALSE(Running(chain));
    EXPECT_EQ(*alive, 0);
    EXPECT_EQ(*log, (Log{"probe ends"}));

    // Another operation, earlier in the frame, stops the chain whose child is about to finish.
    log->clear();
    struct StopsOther {
        static Routine Run(engine::ObjectRef<Owner> victim) {
            co_await engine::NextFrame();
            victim->StopAllRoutines();
        }
    };
    auto* victim = GameObject::Create("Victim")->AddComponent<Owner>();
    // Started before the chain, so it also resumes first in frame 1 and stops the chain before the
    // probe takes its last step. That is why even "probe ends" is absent.
    owner->StartRoutine(StopsOther::Run(victim));
    chain = victim->StartRoutine(Chain(log, alive, {}));
    Engine::Instance().RunFrames(3);
    EXPECT_FALSE(Running(chain));
    EXPECT_EQ(*alive, 0);
    EXPECT_TRUE(log->empty());

    log->clear();

    // Stopped from inside: the rest of the step runs, but no nested frame is entered.
    RoutineHandle self = owner->StartRoutine(StopsThenAwaits(log, alive, owner));
    Engine::Instance().RunFrames(2);
    EXPECT_EQ(*log, (Log{"sees the stop"}));
    EXPECT_FALSE(Running(self));
    EXPECT_EQ(*alive, 0);

    for (bool stop : {false, true}) {
        log->clear();
        owner->StartRoutine(ChecksInRoot(log, owner, stop));
        // Two frames do the work: the root waits through the first and the nested task through the
        // second. The third would show a late resume.
        Engine::Instance().RunFrames(3);
        EXPECT_EQ(*log, stop ? (Log{"root ran on"}) : (Log{"root ran on", "nested ran on", "got one"}));
    }
}

Routine WaitsOnThrowingCondition(LogPtr log, std::shared_ptr<int> alive) {
    Lifetime local(alive);
    // The return type has to be written out, because a body with no return statement would be
    // deduced as void and could not serve as a condition.
    auto broken = []() -> bool { throw std::runtime_error("condition broke"); };
    co_await engine::WaitUntil(broken);
    log->push_back("never");
}
Routine Ticks(LogPtr log) {
    for (;;) {
        co_await engine::NextFrame();
        log->push_back("tick");
    }
}

TEST_F(TaskTest, AThrowingWaitConditionFailsOnlyItsOwnChain) {
    RoutineHandle broken = owner->StartRoutine(WaitsOnThrowingCondition(log, alive));
    RoutineHandle other = owner->StartRoutine(Ticks(log));
    // The failing operation was started first, yet the other must tick in both frames: an
    // exception from one condition must not cut short the rest of the frame.
    ASSERT_NO_THROW(Engine::Instance().RunFrames(2));
    EXPECT_FALSE(Running(broken));
    EXPECT_TRUE(Running(other));
    EXPECT_EQ(*log, (Log{"tick", "tick"}));
    EXPECT_EQ(*alive, 0);
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_NE(problems()[0].find("condition broke"), std::string::npos);
}

Routine AwaitsTwice(LogPtr log) {
    Task<int> answer = Answer(5, 0);
    // Awaiting takes the task as an rvalue and empties it, hence the std::move on a named task.
    const int first = co_await std::move(answer);
    log->push_back("first " + std::to_string(first));
    // `answer` holds nothing now: awaiting it again is refused, not a crash.
    const int again = co_await std::move(answer);
    log->push_back("again " + std::to_string(again));
}

Routine FailsAfterAFrame() {
    co_await engine::NextFrame();
    throw std::runtime_error("out of cheese");
}

TEST_F(TaskTest, AwaitingAnEmptyTaskIsRefusedWithALoggedErrorAndFailsOnlyItsChain) {
    owner->StartRoutine(AwaitsTwice(log));
    ASSERT_NO_THROW(Engine::Instance().RunFrames(2));
    // The missing "again" line shows that the refusal ends the operation at the second co_await
    // rather than giving it some default value.
    EXPECT_EQ(*log, (Log{"first 5"}));
    ASSERT_FALSE(problems().empty());
    EXPECT_NE(problems()[0].find("co_await on a task that holds no operation"), std::string::npos) << problems()[0];
}

TEST_F(TaskTest, AFailedStepOperationNamesItsObjectAndComponent) {
    // Created under the owner's object, so that the logged name has to be the path "Owner/Child"
    // and not just "Child".
    GameObject* child = GameObject::Create("Child", owner->gameObject());
    auto* inner = child->AddComponent<Owner>();
    inner->StartRoutine(FailsAfterAFrame());
    Engine::Instance().RunFrames(3);
    ASSERT_EQ(problems().size(), 1u);
    EXPECT_NE(problems()[0].find("step operation of \"Owner/Child\" ("), std::string::npos) << problems()[0];
    // Checked apart from the path, so the test fixes only the end of the component's type name and
    // leaves open what stands before it in the brackets.
    EXPECT_NE(problems()[0].find("Owner) failed: out of cheese"), std::string::npos) << problems()[0];
}

} // namespace
