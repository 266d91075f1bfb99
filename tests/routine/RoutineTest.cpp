/*
 * Runs engine coroutines frame by frame on a virtual clock and checks in which frame, and in what
 * order, their steps happen. Small coroutines take a shared trace, wait for something and then
 * mark a name; a test starts them on a Host, runs frames on the engine instance and compares the
 * marks. Lifetime locals inside many of them share the `alive` counter, which shows when a
 * coroutine's frame is destroyed. Waits end while a frame runs, so each test has to advance the
 * frames itself. The engine instance is shared by the tests, so the fixture resets it around each
 * one.
 */
#include "engine/routine/Routine.h"

#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/routine/Waits.h"
#include "support/Lifetime.h"
#include "engine/time/Time.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using engine::Engine;
using engine::GameObject;
using engine::Routine;
using engine::RoutineHandle;
using engine::Time;

// What the operations and components of a test did, each entry tagged with the frame it ran in.
struct Trace {
    struct Entry {
        std::string what;
        uint64_t frame;
        // The frame takes part in equality, so comparing `entries` checks order and timing
        // together; Names() serves tests that need the order alone.
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;
    // The frame number is read at the call. A mark made between frames, for example inside
    // StartRoutine, carries the number of the last frame that ran, or 0 before the first.
    void Mark(const std::string& what) { entries.push_back({what, Time::frameCount()}); }
    // The frame of the first entry named `what`, or -1.
    long FrameOf(const std::string& what) const {
        // The first match wins, so a test that reuses a name has to clear `entries` first or it
        // gets the old frame. The cast to a signed type leaves room for -1.
        for (auto& e : entries)
            if (e.what == what) return static_cast<long>(e.frame);
        return -1;
    }
    // Frame 0 counts as found, because an operation started before the first frame leaves its
    // marks there.
    bool Has(const std::string& what) const { return FrameOf(what) >= 0; }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (auto& e : entries) out.push_back(e.what);
        return out;
    }
};
using TracePtr = std::shared_ptr<Trace>;

// It stands in the same namespace as Trace so that argument-dependent lookup finds it when
// googletest prints a failed comparison, as in "child ends@1".
std::ostream& operator<<(std::ostream& os, const Trace::Entry& e) { return os << e.what << "@" << e.frame; }

using hubtest::Lifetime;

// Owns the operations of a test and records its per-frame handlers.
class Host : public engine::Component {
public:
    TracePtr trace;
    // Off by default, so the trace holds the marks of the operations alone unless a test asks for
    // the phases too.
    bool recordPhases = false;
    void FixedUpdate() override {
        if (recordPhases) trace->Mark("FixedUpdate");
    }
    void Update() override {
        if (recordPhases) trace->Mark("Update");
    }
    void LateUpdate() override {
        if (recordPhases) trace->Mark("LateUpdate");
    }
};

// One operation per wait kind; each marks "resumed" when its wait is over.
Routine AfterNextFrame(TracePtr trace) {
    co_await engine::NextFrame();
    trace->Mark("resumed");
}
// The parameters are taken by value because they are stored in the coroutine frame, which lives on
// after the starting call returns. A reference to a temporary would dangle after the first wait.
Routine AfterSeconds(TracePtr trace, double seconds) {
    trace->Mark("started");
    co_await engine::WaitForSeconds(seconds);
    trace->Mark("resumed");
}
Routine AfterRealtimeSeconds(TracePtr trace, double seconds) {
    co_await engine::WaitForSecondsRealtime(seconds);
    // This mark has its own name so that a game-time wait and a realtime wait can share one trace
    // and still be told apart.
    trace->Mark("resumed realtime");
}
Routine AfterFixedUpdate(TracePtr trace) {
    co_await engine::WaitForFixedUpdate();
    trace->Mark("resumed");
}
Routine AtEndOfFrame(TracePtr trace) {
    co_await engine::EndOfFrame();
    trace->Mark("end of frame");
}
// The predicates are named before the co_await: g++ 12 destroys a lambda temporary that holds
// non-trivial captures (here shared pointers) twice when it is written inside the co_await
// expression itself.
Routine UntilFlag(TracePtr trace, std::shared_ptr<bool> flag, std::shared_ptr<int> asked) {
    auto ready = [flag, asked] {
        // Counted before answering, so the call that ends the wait is included: four answers of
        // false and one of true make 5.
        ++*asked;
        return *flag;
    };
    co_await engine::WaitUntil(ready);
    trace->Mark("until");
}
Routine WhileFlag(TracePtr trace, std::shared_ptr<bool> flag) {
    // The sense is the reverse of WaitUntil: this wait goes on while the answer is true and ends
    // on the first false.
    auto busy = [flag] { return *flag; };
    co_await engine::WaitWhile(busy);
    trace->Mark("while");
}

// The download-request contract: keepWaiting() is asked once per frame.
struct Request {
    int asks = 0;
    int busyFor = 0;
    // The count rises before the comparison. With busyFor 3, asks 1, 2 and 3 return true and the
    // fourth returns false; with busyFor 0 the first ask already returns false.
    bool keepWaiting() { return ++asks <= busyFor; }
};
Routine UntilRequestDone(TracePtr trace, std::shared_ptr<Request> request) {
    co_await engine::KeepWaiting<Request>(request);
    trace->Mark("request done");
}

// Gives each test an engine at frame 0 with one Host on it. The trace and the `alive` counter are
// shared pointers, so a coroutine that still holds them does not depend on the fixture's members.
class RoutineTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        // The host is made after the reset. A test that resets the engine again has to make a new
        // host as well, as the WaitForSeconds test does.
        host = NewHost("Host");
    }
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
    }

    Host* NewHost(const std::string& name) {
        auto* made = GameObject::Create(name)->AddComponent<Host>();
        // Set before any frame runs, since the Host's handlers use the trace without a null check
        // once `recordPhases` is on.
        made->trace = trace;
        return made;
    }
    bool Running(RoutineHandle handle) { return Engine::Instance().routines().IsRunning(handle); }
    static uint64_t Frame() { return Time::frameCount(); }

    TracePtr trace = std::make_shared<Trace>();
    // The number of Lifetime locals that exist now. A suspended coroutine keeps its local, so a
    // drop to 0 means that the coroutine frames holding one are gone.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    Host* host = nullptr;
    std::vector<std::string> problems() const { return log_.Lines({engine::LogType::Exception, engine::LogType::Error}); }
    hubtest::LogCapture log_;
};

TEST_F(RoutineTest, NextFrameResumesInTheFollowingFrameWhereverItWasStarted) {
    // Starting from frame 3 rather than 0 makes the expected 4 mean "the frame after the start"
    // and not simply "the first frame".
    Engine::Instance().RunFrames(3);
    host->StartRoutine(AfterNextFrame(trace));
    Engine::Instance().Frame();
    EXPECT_EQ(trace->FrameOf("resumed"), 4);

    // Started from Update: the operations phase of the same frame comes later, but it waits a frame.
    struct Starter : engine::Component {
        TracePtr trace;
        bool done = false;
        void Update() override {
            // std::exchange returns the old value while setting the flag, so the operation is
            // started in the first Update and not again in later ones.
            if (!std::exchange(done, true)) StartRoutine(AfterNextFrame(trace));
        }
    };
    // Without this, FrameOf would still find the "resumed" entry from frame 4.
    trace->entries.clear();
    GameObject::Create("Starter")->AddComponent<Starter>()->trace = trace;
    Engine::Instance().Frame();  // frame 5: Start + Update start it
    EXPECT_FALSE(trace->Has("resumed"));
    Engine::Instance().Frame();
    EXPECT_EQ(trace->FrameOf("resumed"), 6);
}

TEST_F(RoutineTest, WaitForSecondsResumesInTheFirstFrameThatReachesTheDeadline) {
    // At 60 frames a second, d seconds are exactly d*60 frames wherever the wait starts; summed
    // frame steps must not make some starts a frame late.
    const double durations[] = {0.5, 1.0, 0.25, 2.6};
    const int startFrames[] = {0, 7, 49, 101, 613};
    for (double seconds : durations)
        for (int start : startFrames) {
            SCOPED_TRACE(std::to_string(seconds) + " s from frame " + std::to_string(start));
            // A reset for each pair puts the frame count back to 0, so `start` is also the number
            // of the frame in which the wait begins.
            Engine::Reset(engine::ClockKind::Virtual);
            trace = std::make_shared<Trace>();
            host = NewHost("Host");
            Engine::Instance().RunFrames(start);
            double startTime = Time::time();
            host->StartRoutine(AfterSeconds(trace, seconds));
            double previousTime = startTime;
            // The limit of 1000 frames keeps a wait that does not end from hanging the test.
            // FrameOf then returns -1 and the frame check below fails.
            while (!trace->Has("resumed") && Frame() < static_cast<uint64_t>(start) + 1000) {
                // After the loop this holds the time of the frame before the resuming one. The
                // last two checks then put the deadline after that frame and no later than the
                // current one, with 1e-9 allowed for rounding.
                previousTime = Time::time();
                Engine::Instance().Frame();
            }
            long frames = trace->FrameOf("resumed") - start;
            // Rounded because the product may fall a hair beside a whole number, and plain
            // truncation could then lose a frame.
            EXPECT_EQ(frames, std::lround(seconds * 60));
            EXPECT_GE(Time::time(), startTime + seconds - 1e-9);
            EXPECT_LT(previousTime, startTime + seconds - 1e-9);
        }
}

TEST_F(RoutineTest, GameSecondsFollowTheTimeScaleAndRealtimeSecondsDoNot) {
    Time::SetTimeScale(0.5);
    host->StartRoutine(AfterSeconds(trace, 0.5));
    // At half speed a frame adds 1/120 s of game time, so 0.5 s needs 60 frames; after 59 the wait
    // must still be on.
    Engine::Instance().RunFrames(59);
    EXPECT_FALSE(trace->Has("resumed"));
    Engine::Instance().Frame();
    EXPECT_EQ(trace->FrameOf("resumed"), 60);

    // Paused game time: the game wait never ends, the realtime one does.
    trace->entries.clear();
    Time::SetTimeScale(0);
    uint64_t start = Frame();
    host->StartRoutine(AfterSeconds(trace, 0.5));
    host->StartRoutine(AfterRealtimeSeconds(trace, 0.5));
    // 300 frames are ten times what the realtime wait needs: 0.5 s at 60 frames a second is 30
    // frames, whatever the time scale. Game time that still crept on would have room to show
    // itself.
    Engine::Instance().RunFrames(300);
    EXPECT_FALSE(trace->Has("resumed"));
    EXPECT_EQ(trace->FrameOf("resumed realtime"), static_cast<long>(start + 30));
}

TEST_F(RoutineTest, WaitForFixedUpdateResumesAfterTheNextFixedTickBeforeUpdate) {
    host->recordPhases = true;
    Engine::Instance().Frame();  // 1/60 s: no fixed tick yet
    host->StartRoutine(AfterFixedUpdate(trace));
    // Drops the phase marks of the first frame. The operation has marked nothing yet, since its
    // wait comes first.
    trace->entries.clear();
    Engine::Instance().Frame();  // reaches 0.02 s: one tick
    // Time now stands at 2/60 s, about 0.033, which is past 0.02 but short of 0.04, hence a single
    // FixedUpdate. The resume falls between that tick and Update.
    EXPECT_EQ(trace->Names(), (std::vector<std::string>{"FixedUpdate", "resumed", "Update", "LateUpdate"}));
    EXPECT_EQ(trace->FrameOf("resumed"), 2);

    // Wherever it starts, it resumes in a frame whose fixed time moved on.
    trace->entries.clear();
    Engine::Instance().RunFrames(3);
    host->StartRoutine(AfterFixedUpdate(trace));
    // Read before the loop, which sets no number of frames: a frame of 1/60 s is shorter than the
    // 0.02 s step, so some frames have no tick and the wait has to pass over them.
    double fixedBefore = Time::fixedTime();
    while (!trace->Has("resumed")) Engine::Instance().Frame();
    EXPECT_GT(Time::fixedTime(), fixedBefore);
}

TEST_F(RoutineTest, EndOfFrameResumesAfterLateUpdateOfTheSameFrame) {
    struct Starter : engine::Component {
        TracePtr trace;
        bool done = false;
        void Update() override {
            if (!std::exchange(done, true)) StartRoutine(AtEndOfFrame(trace));
        }
        // Marks every frame, which gives "end of frame" something to be ordered against.
        void LateUpdate() override { trace->Mark("LateUpdate"); }
    };
    GameObject::Create("Starter")->AddComponent<Starter>()->trace = trace;
    Engine::Instance().Frame();
    // Both entries carry frame 1: unlike NextFrame, this wait may end in the frame that began it.
    EXPECT_EQ(trace->entries, (std::vector<Trace::Entry>{{"LateUpdate", 1}, {"end of frame", 1}}));

    // Started between frames, it belongs to the next frame's end.
    trace->entries.clear();
    // The Starter object still exists and marks LateUpdate in frame 2, but its own operation is
    // not started again, so the one "end of frame" comes from this call.
    host->StartRoutine(AtEndOfFrame(trace));
    Engine::Instance().Frame();
    EXPECT_EQ(trace->entries, (std::vector<Trace::Entry>{{"LateUpdate", 2}, {"end of frame", 2}}));
}

TEST_F(RoutineTest, ConditionWaitsAreAskedOncePerFrameFromTheNextFrameOn) {
    auto until = std::make_shared<bool>(false);
    auto asked = std::make_shared<int>(0);
    auto still = std::make_shared<bool>(true);
    host->StartRoutine(UntilFlag(trace, until, asked));
    host->StartRoutine(WhileFlag(trace, still));
    // Starting the operation does not ask the condition; the first question comes in frame 1.
    EXPECT_EQ(*asked, 0);
    Engine::Instance().RunFrames(4);
    EXPECT_EQ(*asked, 4);

    *until = true;
    *still = false;
    // The flags were changed between frames, so this frame's question is the first to see them,
    // and both waits end in frame 5.
    Engine::Instance().Frame();
    EXPECT_EQ(trace->FrameOf("until"), 5);
    EXPECT_EQ(trace->FrameOf("while"), 5);
    Engine::Instance().RunFrames(3);
    EXPECT_EQ(*asked, 5);  // not asked after it ended
}

TEST_F(RoutineTest, AKeepWaitingObjectIsAskedOncePerFrameUntilItIsDone) {
    auto request = std::make_shared<Request>();
    // Three busy answers use up frames 1 to 3, and the fourth ask, in frame 4, ends the wait. The
    // two extra frames at the end show that a finished request is not asked again.
    request->busyFor = 3;
    host->StartRoutine(UntilRequestDone(trace, request));
    EXPECT_EQ(request->asks, 0);
    for (int frame = 1; frame <= 3; ++frame) {
        Engine::Instance().Frame();
        EXPECT_EQ(request->asks, frame);
        EXPECT_FALSE(trace->Has("request done"));
    }
    Engine::Instance().Frame();
    EXPECT_EQ(request->asks, 4);
    EXPECT_EQ(trace->FrameOf("request done"), 4);
    Engine::Instance().RunFrames(2);
    EXPECT_EQ(request->asks, 4);
}

// Nested operations.
Routine Child(TracePtr trace, std::shared_ptr<int> alive, int frames) {
    // Counts this coroutine frame in `alive` until the body ends or the frame is destroyed while
    // suspended.
    Lifetime local(alive);
    trace->Mark("child begins");
    // With `frames` 0 the loop body does not run, so the child finishes without suspending at all.
    for (int i = 0; i < frames; ++i) co_await engine::NextFrame();
    trace->Mark("child ends");
}
Routine Parent(TracePtr trace, std::shared_ptr<int> alive, int childFrames) {
    Lifetime local(alive);
    trace->Mark("parent begins");
    // Awaiting the child directly makes it part of this operation: the parent goes on when the
    // child ends, and stopping the operation destroys both. Outer shows the other way, a separate
    // StartRoutine.
    co_await Child(trace, alive, childFrames);
    trace->Mark("parent resumes");
    co_await Child(trace, alive, 0);  // finishes without suspending
    trace->Mark("parent after instant child");
    co_await engine::NextFrame();
    trace->Mark("parent ends");
}
Routine Grandparent(TracePtr trace, std::shared_ptr<int> alive) {
    // Grandparent holds no Lifetime, so `alive` counts the two levels below it and not this one.
    co_await Parent(trace, alive, 1);
    trace->Mark("grandparent ends");
}

TEST_F(RoutineTest, AParentResumesAsSoonAsItsChildFinishes) {
    RoutineHandle handle = host->StartRoutine(Grandparent(trace, alive));
    EXPECT_EQ(*alive, 2);  // parent and child frames are suspended in the child's wait
    Engine::Instance().Frame();
    // Only the first child's wait costs a frame. Its end, the parent's resume and the whole second
    // child share frame 1, because neither finishing a child nor starting one that does not wait
    // uses up a frame.
    EXPECT_EQ(trace->entries,
              (std::vector<Trace::Entry>{{"parent begins", 0},
                                         {"child begins", 0},
                                         {"child ends", 1},
                                         {"parent resumes", 1},
                                         {"child begins", 1},
                                         {"child ends", 1},
                                         {"parent after instant child", 1}}));
    EXPECT_EQ(*alive, 1);
    Engine::Instance().Frame();
    EXPECT_EQ(trace->FrameOf("parent ends"), 2);
    // The end of the parent passes up to the grandparent within the same frame.
    EXPECT_EQ(trace->FrameOf("grandparent ends"), 2);
    EXPECT_EQ(*alive, 0);
    EXPECT_FALSE(Running(handle));
}

TEST_F(RoutineTest, StoppingTheRootDestroysTheWholeChainAtOnce) {
    // Ten child frames keep the child waiting when the stop comes after two.
    RoutineHandle handle = host->StartRoutine(Parent(trace, alive, 10));
    Engine::Instance().RunFrames(2);
    EXPECT_EQ(*alive, 2);
    host->StopRoutine(handle);
    // Checked before any further frame, so the frames must be destroyed inside StopRoutine itself.
    EXPECT_EQ(*alive, 0);
    EXPECT_FALSE(Running(handle));
    // Twenty frames are more than the child's remaining eight, so a chain that had survived would
    // have left its marks.
    Engine::Instance().RunFrames(20);
    EXPECT_FALSE(trace->Has("child ends"));
    EXPECT_FALSE(trace->Has("parent resumes"));
    host->StopRoutine(handle);  // stopping again is harmless
}

Routine Forever(TracePtr trace, std::shared_ptr<int> alive, std::string name) {
    Lifetime local(alive);
    // The loop has no exit, so this operation ends by being stopped, and its Lifetime goes when
    // the coroutine frame is destroyed.
    for (;;) {
        co_await engine::NextFrame();
        trace->Mark(name);
    }
}

TEST_F(RoutineTest, StopRoutineStopsOneAndStopAllRoutinesStopsOnlyTheOwnersOwn) {
    // A second owner, whose operation must outlast the first owner's StopAllRoutines.
    Host* other = NewHost("Other");
    RoutineHandle a = host->StartRoutine(Forever(trace, alive, "a"));
    RoutineHandle b = host->StartRoutine(Forever(trace, alive, "b"));
    RoutineHandle c = other->StartRoutine(Forever(trace, alive, "c"));
    Engine::Instance().Frame();
    EXPECT_EQ(trace->Names(), (std::vector<std::string>{"a", "b", "c"}));  // in start order

    host->StopRoutine(a);
    EXPECT_EQ(*alive, 2);
    EXPECT_FALSE(Running(a));
    EXPECT_TRUE(Running(b));
    host->StopAllRoutines();
    EXPECT_EQ(*alive, 1);
    EXPECT_FALSE(Running(b));
    EXPECT_TRUE(Running(c));

    trace->entries.clear();
    Engine::Instance().RunFrames(2);
    EXPECT_EQ(trace->Names(), (std::vector<std::string>{"c", "c"}));
}

// Stops itself from inside: the rest of the current step still runs, nothing after it.
Routine StopsItself(TracePtr trace, std::shared_ptr<int> alive, std::shared_ptr<RoutineHandle> self,
                    engine::ObjectRef<Host> owner, bool all) {
    Lifetime local(alive);
    // This wait lets StartRoutine return and the test store the handle in `*self` before the code
    // below reads it.
    co_await engine::NextFrame();
    if (all)
        owner->StopAllRoutines();
    else
        owner->StopRoutine(*self);
    // A coroutine's frame cannot be destroyed while its own code is still running on it, so a
    // count of 1 is expected here even though the stop has been asked for.
    trace->Mark(*alive == 1 ? "after stop, frame alive" : "after stop, frame gone");
    // The stop takes effect at this suspension: the frame is destroyed and the line after it is
    // not reached.
    co_await engine::NextFrame();
    trace->Mark("never");
}

TEST_F(RoutineTest, AnOperationStoppedFromInsideEndsAtItsNextSuspension) {
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "StopAllRoutines" : "StopRoutine");
        trace->entries.clear();
        auto self = std::make_shared<RoutineHandle>();
        *self = host->StartRoutine(StopsItself(trace, alive, self, host, all));
        Engine::Instance().Frame();
        EXPECT_EQ(trace->Names(), std::vector<std::string>{"after stop, frame alive"});
        EXPECT_EQ(*alive, 0);
        EXPECT_FALSE(Running(*self));
        Engine::Instance().RunFrames(3);
        EXPECT_FALSE(trace->Has("never"));
    }
}

TEST_F(RoutineTest, DestroyingTheOwnerStopsItsOperations) {
    struct Case {
        const char* what;
        engine::DestroyMode mode;
        bool componentOnly;
    };
    const Case cases[] = {
        {"object, immediately", engine::DestroyMode::Immediate, false},
        {"object, at the end of the frame", engine::DestroyMode::EndOfFrame, false},
        {"component, immediately", engine::DestroyMode::Immediate, true},
        {"component, at the end of the frame", engine::DestroyMode::EndOfFrame, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace->entries.clear();
        Host* owner = NewHost("Owner");
        owner->StartRoutine(Parent(trace, alive, 1000));
        Engine::Instance().Frame();
        // Fatal on failure, since a count that was 0 already would make the later checks for 0
        // pass without proving anything.
        ASSERT_EQ(*alive, 2);
        if (c.componentOnly)
            GameObject::Destroy(owner, c.mode);
        else
            GameObject::Destroy(owner->gameObject(), c.mode);
        // For EndOfFrame the operation need not be gone yet, so that mode is checked after the
        // next frame instead.
        if (c.mode == engine::DestroyMode::Immediate) {
            EXPECT_EQ(*alive, 0);
        }
        Engine::Instance().Frame();
        EXPECT_EQ(*alive, 0);
        // The marks from the start of the operation are still in the trace, so the test compares
        // counts rather than expecting an empty list.
        size_t marks = trace->entries.size();
        Engine::Instance().RunFrames(5);
        EXPECT_EQ(trace->entries.size(), marks);
    }
}

Routine DestroysItsOwner(TracePtr trace, std::shared_ptr<int> alive, engine::ObjectRef<GameObject> owner) {
    Lifetime local(alive);
    co_await engine::NextFrame();
    // The owner goes while this coroutine is in the middle of a step. The trace stays usable on
    // the next line because the coroutine frame holds its own shared pointer.
    GameObject::Destroy(owner.Get(), engine::DestroyMode::Immediate);
    trace->Mark("owner gone");
    co_await engine::NextFrame();
    trace->Mark("never");
}

TEST_F(RoutineTest, AnOperationMayDestroyItsOwnOwnerImmediately) {
    // The reference turns false once the object is destroyed, whereas the plain `host` pointer
    // must not be used after the frames below.
    engine::ObjectRef<GameObject> owner(host->gameObject());
    host->StartRoutine(DestroysItsOwner(trace, alive, owner));
    Engine::Instance().RunFrames(3);
    EXPECT_FALSE(owner);
    EXPECT_EQ(trace->Names(), std::vector<std::string>{"owner gone"});
    EXPECT_EQ(*alive, 0);
}

TEST_F(RoutineTest, DeactivatingTheOwnersObjectStopsItsOperations) {
    GameObject* parent = GameObject::Create("Parent");
    host->gameObject()->SetParent(parent);
    Host* disabled = NewHost("Disabled");
    disabled->gameObject()->SetParent(parent);

    host->StartRoutine(Forever(trace, alive, "tick"));
    // Disabling a component does not stop its operations; deactivating its object does.
    disabled->StartRoutine(Forever(trace, alive, "disabled tick"));
    disabled->SetEnabled(false);
    Engine::Instance().Frame();
    EXPECT_TRUE(trace->Has("disabled tick"));
    EXPECT_EQ(*alive, 2);

    // The parent is deactivated, not the owners themselves, so this also shows that the stop
    // reaches operations through the hierarchy.
    parent->SetActive(false);
    EXPECT_EQ(*alive, 0);
    parent->SetActive(true);
    trace->entries.clear();
    Engine::Instance().RunFrames(3);
    EXPECT_TRUE(trace->entries.empty());  // reactivation does not restart them

    // An inactive owner cannot start an operation: it is dropped without running.
    parent->SetActive(false);
    // Calling Parent creates the coroutine without running its body, so a refused start leaves no
    // mark. The handle that comes back tests false.
    RoutineHandle dropped = host->StartRoutine(Parent(trace, alive, 1));
    EXPECT_FALSE(dropped);
    EXPECT_FALSE(trace->Has("parent begins"));
    EXPECT_EQ(*alive, 0);
}

Routine ThrowingChild(std::shared_ptr<int> alive) {
    Lifetime local(alive);
    co_await engine::NextFrame();
    throw std::runtime_error("child broke");
}
Routine Throws(TracePtr trace, std::shared_ptr<int> alive, bool nested) {
    Lifetime local(alive);
    co_await engine::NextFrame();
    if (nested) co_await ThrowingChild(alive);
    if (!nested) throw std::runtime_error("root broke");
    // Reached if the nested child's exception failed to pass through the co_await above.
    trace->Mark("never");
}

TEST_F(RoutineTest, AnExceptionIsLoggedAndEndsItsRootWithoutHarmingOthers) {
    // Runs through both rounds as a witness. It accounts for the one Lifetime still counted after
    // each failure.
    RoutineHandle other = host->StartRoutine(Forever(trace, alive, "other"));
    for (bool nested : {false, true}) {
        SCOPED_TRACE(nested ? "thrown by a nested operation" : "thrown by the root");
        log_.Clear();
        RoutineHandle handle = host->StartRoutine(Throws(trace, alive, nested));
        ASSERT_NO_THROW(Engine::Instance().RunFrames(3));
        EXPECT_FALSE(Running(handle));
        EXPECT_EQ(*alive, 1);  // only the other operation's frame is left
        // One line even in the nested case: the failure is logged for the operation as a whole and
        // not at each level it passes.
        ASSERT_EQ(problems().size(), 1u);
        EXPECT_NE(problems()[0].find(nested ? "child broke" : "root broke"), std::string::npos) << problems()[0];
        EXPECT_FALSE(trace->Has("never"));
    }
    EXPECT_TRUE(Running(other));

    // Thrown before the first suspension, inside StartRoutine itself.
    log_.Clear();
    struct Immediate {
        static Routine Run() {
            throw std::logic_error("at once");
            // Not reached, but its presence makes Run a coroutine. Without it the exception would
            // leave the plain call to Run before StartRoutine was entered.
            co_return;
        }
    };
    EXPECT_NO_THROW(host->StartRoutine(Immediate::Run()));
    EXPECT_EQ(problems().size(), 1u);
}

Routine Outer(TracePtr trace, std::shared_ptr<int> alive, engine::ObjectRef<Host> owner,
              std::shared_ptr<RoutineHandle> inner) {
    trace->Mark("outer begins");
    *inner = owner->StartRoutine(Child(trace, alive, 2));
    trace->Mark("outer continues");
    co_await engine::NextFrame();
    trace->Mark("outer ends");
}

TEST_F(RoutineTest, AnOperationStartedInsideAnotherRunsOnItsOwn) {
    auto inner = std::make_shared<RoutineHandle>();
    // Outer has no Lifetime, so `alive` follows the inner operation alone. Outer ends in frame 1
    // and the inner one, with two waits, in frame 2.
    RoutineHandle outer = host->StartRoutine(Outer(trace, alive, host, inner));
    // The inner one ran up to its first wait inside the outer one's step.
    EXPECT_EQ(trace->Names(), (std::vector<std::string>{"outer begins", "child begins", "outer continues"}));
    EXPECT_TRUE(Running(*inner));
    Engine::Instance().Frame();
    EXPECT_FALSE(Running(outer));
    EXPECT_TRUE(Running(*inner));  // not a nested operation: it outlives the one that started it
    Engine::Instance().Frame();
    EXPECT_EQ(trace->FrameOf("child ends"), 2);
    EXPECT_EQ(*alive, 0);
}

// A wait whose own test stops the operation, as a progress callback run from a request's poll may.
struct StopsOnPoll {
    engine::ObjectRef<GameObject> owner;
    bool destroy = false;
    // The engine calls this while it tests the wait, so the operation that owns the wait is
    // stopped or destroyed in the middle of that test.
    bool keepWaiting() {
        if (destroy)
            GameObject::Destroy(owner.Get(), engine::DestroyMode::Immediate);
        else
            owner->GetComponent<Host>()->StopAllRoutines();
        return false;  // "done", but the operation is gone by now
    }
};
Routine WaitsOnStopper(TracePtr trace, std::shared_ptr<int> alive, std::shared_ptr<StopsOnPoll> poll) {
    Lifetime local(alive);
    co_await engine::KeepWaiting<StopsOnPoll>(poll);
    trace->Mark("never");
}

TEST_F(RoutineTest, AWaitThatStopsItsOwnOperationWhileTestedDoesNotResumeIt) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroys the owner" : "stops the operations");
        Host* owner = NewHost("Owner");
        // The test keeps its own pointer, so the object whose keepWaiting() is running outlives
        // the coroutine frame that also refers to it.
        auto poll = std::make_shared<StopsOnPoll>();
        poll->owner = owner->gameObject();
        poll->destroy = destroy;
        RoutineHandle handle = owner->StartRoutine(WaitsOnStopper(trace, alive, poll));
        // The first frame polls and stops the operation; the second would show a late resume.
        ASSERT_NO_THROW(Engine::Instance().RunFrames(2));
        EXPECT_FALSE(Running(handle));
        EXPECT_FALSE(trace->Has("never"));
        EXPECT_EQ(*alive, 0);
    }
}

} // namespace
