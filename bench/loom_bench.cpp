// Throughput of Loom.RunAsync against a pool built for short jobs (StealingPool below: eight
// workers, a queue per worker with stealing), in jobs per second, on two loads:
//   - 10,000 short jobs (well under a microsecond of arithmetic each): what a hand-off costs.
//     Loom lets eight jobs of its class run at once and makes the caller wait for a free slot, so
//     each job is handed to a thread of its own, where the pool queues them all at once and its
//     workers take them back to back. Target >= 0.5x: the slot limit may cost at most half.
//   - 1,000 jobs of about 0.1 ms, as the jobs the hub gives Loom (unpacking, the update check)
//     are long: there the hand-off must not show. Target >= 0.9x.
// Rounds alternate between the two (Loom, pool, Loom, pool, ...); the medians are reported.
#include "bench/lib/BenchTable.h"
#include "bench/lib/BenchTiming.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "hub/core/Loom.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::Clock;

constexpr int kRounds = 7;
constexpr int kWorkers = 8;

// `steps` dependent multiply-adds (200: a fraction of a microsecond; 100,000: about 0.1 ms), kept
// from being optimised away.
std::atomic<uint64_t> sink{0};
void Job(uint64_t seed, int steps) {
    uint64_t x = seed | 1;
    for (int i = 0; i < steps; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    sink.fetch_add(x & 1, std::memory_order_relaxed);
}

struct Load {
    const char* name;
    int jobs;
    int steps;
    double target;
};

// A pool built for many short jobs: a queue per worker, each under its own lock, so that the
// submitter and a worker only meet on one queue; jobs are dealt out round-robin, and a worker whose
// own queue is empty takes from the back of the others' before it rests, skipping queues that are
// empty or busy. Each queue publishes its length, so an idle worker looks without locking and
// spins a little before it sleeps; the submitter wakes a sleeper only when no worker is looking
// for work already (one that looks finds the job without being woken).
class StealingPool {
public:
    explicit StealingPool(int workers) {
        for (int i = 0; i < workers; ++i) queues_.push_back(std::make_unique<Queue>());
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i] { Work(static_cast<size_t>(i)); });
    }
    ~StealingPool() {
        stopping_.store(true);
        epoch_.fetch_add(1);
        epoch_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void Submit(std::function<void()> job) {
        Queue& queue = *queues_[next_++ % queues_.size()];
        {
            std::lock_guard lock(queue.mutex);
            queue.jobs.push_back(std::move(job));
            queue.length.store(queue.jobs.size());
        }
        if (searching_.load() == 0 && sleepers_.load() > 0) {
            epoch_.fetch_add(1);
            epoch_.notify_one();
        }
    }

private:
    struct Queue {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        std::atomic<size_t> length{0};
    };

    static bool Pop(Queue& queue, bool front, std::function<void()>& job) {
        if (queue.jobs.empty()) return false;
        if (front) {
            job = std::move(queue.jobs.front());
            queue.jobs.pop_front();
        } else {
            job = std::move(queue.jobs.back());
            queue.jobs.pop_back();
        }
        queue.length.store(queue.jobs.size());
        return true;
    }

    // Own queue first, from the front; then the others', from the back.
    bool Take(size_t self, std::function<void()>& job) {
        Queue& own = *queues_[self];
        if (own.length.load() > 0) {
            std::lock_guard lock(own.mutex);
            if (Pop(own, true, job)) return true;
        }
        for (size_t k = 1; k < queues_.size(); ++k) {
            Queue& other = *queues_[(self + k) % queues_.size()];
            if (other.length.load() == 0) continue;
            std::unique_lock lock(other.mutex, std::try_to_lock);
            if (lock.owns_lock() && Pop(other, false, job)) return true;
        }
        return false;
    }

    bool AnyWaiting() const {
        for (const auto& queue : queues_)
            if (queue->length.load() > 0) return true;
        return false;
    }

    void Work(size_t self) {
        std::function<void()> job;
        for (;;) {
            if (Take(self, job)) {
                job();
                job = nullptr;
                continue;
            }
            searching_.fetch_add(1);
            bool found = false;
            for (int spin = 0; spin < 2000 && !found; ++spin) {
                found = AnyWaiting() || stopping_.load(std::memory_order_relaxed);
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            if (found || stopping_.load()) {
                searching_.fetch_sub(1);
                if (stopping_.load()) return;
                continue;
            }
            // Counted as a sleeper before it stops looking, so that a submitter sees one or the other.
            sleepers_.fetch_add(1);
            searching_.fetch_sub(1);
            const uint32_t seen = epoch_.load();
            if (!AnyWaiting() && !stopping_.load()) epoch_.wait(seen);
            sleepers_.fetch_sub(1);
        }
    }

    std::vector<std::unique_ptr<Queue>> queues_;
    std::vector<std::thread> threads_;
    size_t next_ = 0;  // the submitter's alone
    std::atomic<int> sleepers_{0};
    std::atomic<int> searching_{0};
    std::atomic<uint32_t> epoch_{0};
    std::atomic<bool> stopping_{false};
};

// Submits the load's jobs through `submit` and waits until all have run; jobs per second.
template <class Submit>
double JobsPerSecond(const Load& load, Submit&& submit) {
    std::atomic<int> done{0};
    const int jobs = load.jobs, steps = load.steps;
    auto start = Clock::now();
    for (int i = 0; i < jobs; ++i)
        submit([&done, i, jobs, steps] {
            Job(static_cast<uint64_t>(i), steps);
            if (done.fetch_add(1) + 1 == jobs) done.notify_all();
        });
    for (int seen = done.load(); seen < jobs; seen = done.load()) done.wait(seen);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return jobs / seconds;
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Real);
    hub::Loom::Current();  // made on this, the main thread

    StealingPool pool(kWorkers);
    auto viaLoom = [](std::function<void()> job) { hub::Loom::RunAsync(std::move(job)); };
    auto viaPool = [&](std::function<void()> job) { pool.Submit(std::move(job)); };
    const Load loads[] = {{"short jobs", 10'000, 200, 0.5}, {"0.1 ms jobs", 1'000, 100'000, 0.9}};
    bool met = true;
    std::printf("Loom.RunAsync vs a %d-worker pool with a queue per worker and stealing, medians of %d alternating rounds\n",
                kWorkers, kRounds);
    for (const Load& load : loads) {
        // One warm-up round each: the first Loom round grows its worker pool.
        JobsPerSecond(load, viaLoom);
        JobsPerSecond(load, viaPool);
        std::vector<double> loom, stealing;
        for (int round = 0; round < kRounds; ++round) {
            loom.push_back(JobsPerSecond(load, viaLoom));
            stealing.push_back(JobsPerSecond(load, viaPool));
        }
        const double l = bench::Median(loom), p = bench::Median(stealing);
        std::printf("  %6d %-12s Loom %9.0f jobs/s   pool %9.0f jobs/s   ratio %.2fx (target >= %.1fx)\n", load.jobs,
                    load.name, l, p, l / p, load.target);
        met = met && l / p >= load.target;
        bench::TableLine(load.jobs == 10'000 ? "loom-short-jobs" : "loom-0.1ms-jobs",
                         std::string("Loom.RunAsync, ") + std::to_string(load.jobs) + " " + load.name + " (jobs/s)",
                         "8-worker stealing pool", bench::Figure("%.2fx", l / p), bench::Figure(">= %.1fx", load.target));
    }
    bench::PrintPeakRss();
    engine::Engine::Reset(engine::ClockKind::Real);
    return met ? 0 : 2;
}
