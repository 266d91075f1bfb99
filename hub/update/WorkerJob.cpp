/*
 * Runs a job on a Loom thread while the awaiting coroutine waits for its end. A JobState per job
 * carries the stop flag to the worker and the status back. One process-wide set of keys, under a
 * mutex, tells whether a key is busy and lets the frame loop sleep until a job ends.
 */
#include "hub/update/WorkerJob.h"

#include "engine/core/Engine.h"
#include "engine/core/EngineSystem.h"
#include "engine/routine/Waits.h"
#include "hub/core/Loom.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

namespace hub {
namespace {

// The keys of the jobs that have not ended, shared by the main thread and the workers.
struct RunningJobs {
    std::mutex mutex;
    std::condition_variable ended;
    std::multiset<std::string> keys;
};

RunningJobs& Running() {
    static RunningJobs running;
    return running;
}

class WorkerJobs final : public engine::EngineSystem {
public:
    bool HasPendingIo() const override {
        auto& running = Running();
        std::lock_guard lock(running.mutex);
        return !running.keys.empty();
    }
    void WaitForIo(double seconds) override {
        auto& running = Running();
        std::unique_lock lock(running.mutex);
        const size_t count = running.keys.size();
        if (count == 0) return;
        // With two keys at entry this returns once one is left, or after `seconds` if none ends.
        running.ended.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return running.keys.size() < count; });
    }
};

// What the worker hands back; it writes the status before it publishes `done`.
struct JobState {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    engine::Status status;
};

// Raises the stop flag when the awaiting operation goes, finished or destroyed while it waits.
struct StopWhenGone {
    std::shared_ptr<JobState> state;
    ~StopWhenGone() { state->stop.store(true, std::memory_order_relaxed); }
};

} // namespace

bool IsWorkerJobRunning(const std::string& key) {
    auto& running = Running();
    std::lock_guard lock(running.mutex);
    return running.keys.count(key) > 0;
}

engine::Task<engine::Status> RunOnWorker(std::string key, WorkerJob job) {
    engine::Engine::Instance().System<WorkerJobs>();
    auto state = std::make_shared<JobState>();
    // Sits in the coroutine frame, so destroying the frame mid-wait raises the flag; the worker's
    // own share keeps the state alive.
    const StopWhenGone stopWhenGone{state};
    {
        auto& running = Running();
        std::lock_guard lock(running.mutex);
        // Inserted before the hand-over, so the worker's erase finds it.
        running.keys.insert(key);
    }
    Loom::RunAsync([state, key, job = std::move(job)] {
        try {
            state->status = job(state->stop);
        } catch (const std::exception& e) {
            state->status = engine::Fail(key + ": " + e.what());
        } catch (...) {
            state->status = engine::Fail(key + ": the job failed");
        }
        // Pairs with the acquire load below, which makes the status visible. Set before the key
        // goes, so a frame loop woken by `ended` finds the job done.
        state->done.store(true, std::memory_order_release);
        auto& running = Running();
        {
            std::lock_guard lock(running.mutex);
            // Erases one copy only: by value, it would also drop other jobs running under the same
            // key.
            running.keys.erase(running.keys.find(key));
        }
        running.ended.notify_all();
    });
    auto finished = [state] { return state->done.load(std::memory_order_acquire); };
    co_await engine::WaitUntil(finished);
    co_return state->status;
}

} // namespace hub
