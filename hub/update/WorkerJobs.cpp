#include "hub/update/WorkerJobs.h"

#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/core/EngineSystem.h"
#include "engine/routine/Waits.h"
#include "engine/thread/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace hub {
namespace {

// The jobs of every batch that a worker has been handed and not yet ended, and how many have
// ended so far, for the frame loop's waits. Kept for the life of the process: a job may end
// after an engine reset.
struct HandedOut {
    std::mutex mutex;
    std::condition_variable ended;
    size_t running = 0;
    uint64_t endings = 0;
};

// Threads of one batch at most: the update check's reading and hashing gain little beyond it, and
// the rest of the pool stays free for the unpacking and the loops that run beside it.
constexpr size_t kMaxBatchThreads = 8;

HandedOut& Jobs() {
    static auto* jobs = new HandedOut();
    return *jobs;
}

// Lets the frame loop wait on running jobs as it waits on transfers: a real-clock loop takes a
// job's end at once instead of after its sleep, and a virtual clock does not run ahead of jobs
// that take real time by thousands of frames.
class WorkerJobWaits final : public engine::EngineSystem {
public:
    bool HasPendingIo() const override {
        auto& jobs = Jobs();
        std::lock_guard lock(jobs.mutex);
        return jobs.running > 0;
    }
    void WaitForIo(double seconds) override {
        auto& jobs = Jobs();
        std::unique_lock lock(jobs.mutex);
        if (jobs.running == 0) return;
        const uint64_t seen = jobs.endings;
        jobs.ended.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return jobs.endings != seen; });
    }
};

// What an exception says, for the log.
std::string WhatOf(const std::exception_ptr& exception) {
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// A job's exception that no step will see is logged, so none is lost: the later ones of a batch
// (the step gets the first), and the first when the step was gone before the jobs ended.
struct Batch {
    std::vector<WorkerJob> jobs;
    std::atomic<size_t> next{0};
    WorkerStop stop{false};
    std::atomic<size_t> threadsLeft{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    bool failureTaken = false;  // the step rethrew it

    // On whichever thread lets the batch go last; the log takes lines from any thread.
    ~Batch() {
        if (failure && !failureTaken) engine::Log::Exception("a worker job threw: " + WhatOf(failure));
    }
};

// Tells the jobs that nobody waits for them any more when the step's frame goes first.
struct StopWhenGone {
    std::shared_ptr<Batch> batch;
    ~StopWhenGone() { batch->stop.store(true); }
};

// One thread of a batch: takes jobs in turn until none is left or the batch is stopped.
void Work(Batch& batch) {
    for (;;) {
        if (batch.stop.load(std::memory_order_relaxed)) return;
        const size_t at = batch.next.fetch_add(1, std::memory_order_relaxed);
        if (at >= batch.jobs.size()) return;
        try {
            batch.jobs[at](batch.stop);
        } catch (...) {
            std::lock_guard lock(batch.failureLock);
            if (!batch.failure)
                batch.failure = std::current_exception();
            else
                engine::Log::Exception("a worker job threw: " + WhatOf(std::current_exception()));
            batch.next.store(batch.jobs.size());
        }
        // Whatever a job holds goes on its thread, before the step can take the outcome.
        batch.jobs[at] = nullptr;
    }
}

void StartThread(const std::shared_ptr<Batch>& batch) {
    {
        std::lock_guard lock(Jobs().mutex);
        ++Jobs().running;
    }
    engine::ThreadPool::Shared().Submit([batch] {
        Work(*batch);
        // What the thread's jobs wrote is published with its count.
        batch->threadsLeft.fetch_sub(1, std::memory_order_acq_rel);
        auto& jobs = Jobs();
        {
            std::lock_guard lock(jobs.mutex);
            --jobs.running;
            ++jobs.endings;
        }
        jobs.ended.notify_all();
    });
}

// The keys of the keyed jobs that have not ended, shared by the main thread and the workers.
struct RunningKeys {
    std::mutex mutex;
    std::multiset<std::string> keys;
};

RunningKeys& Keys() {
    static auto* keys = new RunningKeys();
    return *keys;
}

// Marks a key as running for its own life. It lives in the job's closure, which the batch drops
// on the worker once the job has ended, or with the batch when the job never started.
struct KeyMark {
    std::string key;
    explicit KeyMark(std::string k) : key(std::move(k)) {
        std::lock_guard lock(Keys().mutex);
        Keys().keys.insert(key);
    }
    ~KeyMark() {
        std::lock_guard lock(Keys().mutex);
        Keys().keys.erase(Keys().keys.find(key));
    }
    KeyMark(const KeyMark&) = delete;
    KeyMark& operator=(const KeyMark&) = delete;
};

} // namespace

bool IsWorkerJobRunning(const std::string& key) {
    std::lock_guard lock(Keys().mutex);
    return Keys().keys.count(key) > 0;
}

engine::Task<engine::Status> RunOnWorker(std::string key, StatusJob job) {
    auto status = std::make_shared<engine::Status>();
    auto mark = std::make_shared<KeyMark>(key);
    std::vector<WorkerJob> jobs;
    jobs.push_back([status, mark, key, job = std::move(job)](const WorkerStop& stop) {
        try {
            *status = job(stop);
        } catch (const std::exception& e) {
            *status = engine::Fail(key + ": " + e.what());
        } catch (...) {
            *status = engine::Fail(key + ": the job failed");
        }
    });
    mark.reset();  // the job's closure holds the mark now
    co_await RunOnWorkers(std::move(jobs), 1);
    co_return *status;
}

engine::Task<> RunOnWorkers(std::vector<WorkerJob> jobs, unsigned threads) {
    if (jobs.empty()) co_return;
    if (threads == 0) threads = UsableCores();
    const size_t count = std::min<size_t>({threads, kMaxBatchThreads, engine::ThreadPool::Shared().maxThreads(), jobs.size()});
    auto batch = std::make_shared<Batch>();
    batch->jobs = std::move(jobs);
    batch->threadsLeft.store(count);
    const StopWhenGone guard{batch};
    engine::Engine::Instance().System<WorkerJobWaits>();
    for (size_t started = 0; started < count; ++started) StartThread(batch);
    auto ended = [batch] { return batch->threadsLeft.load(std::memory_order_acquire) == 0; };
    co_await engine::WaitUntil(ended);
    std::exception_ptr failure;
    {
        std::lock_guard lock(batch->failureLock);
        failure = batch->failure;
        batch->failureTaken = true;
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace hub
