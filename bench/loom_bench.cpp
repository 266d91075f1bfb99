// Throughput of Loom.RunAsync against a plain thread pool (eight std::thread workers over one
// locked queue) on 10,000 short jobs. Loom lets eight jobs of its class run at once and makes the
// caller wait for a free slot, so this measures what that limit and its hand-off cost next to a
// pool that takes every job at once. Rounds alternate between the two; the median is reported.

#include "bench/lib/BenchTiming.h"
#include "engine/core/Engine.h"
#include "engine/platform/Log.h"
#include "hub/core/Loom.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using bench::Clock;

constexpr int kJobs = 10000;
constexpr int kRounds = 7;
constexpr int kWorkers = 8;

// About a microsecond of arithmetic, kept from being optimised away.
std::atomic<uint64_t> sink{0};
void ShortJob(uint64_t seed) {
    uint64_t x = seed | 1;
    for (int i = 0; i < 200; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    sink.fetch_add(x & 1, std::memory_order_relaxed);
}

class PlainPool {
public:
    explicit PlainPool(int workers) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~PlainPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }
    void Submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// Submits kJobs jobs through `submit` and waits until all have run; jobs per second.
template <class Submit>
double JobsPerSecond(Submit&& submit) {
    std::atomic<int> done{0};
    auto start = Clock::now();
    for (int i = 0; i < kJobs; ++i)
        submit([&done, i] {
            ShortJob(static_cast<uint64_t>(i));
            if (done.fetch_add(1) + 1 == kJobs) done.notify_all();
        });
    for (int seen = done.load(); seen < kJobs; seen = done.load()) done.wait(seen);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return kJobs / seconds;
}

} // namespace

int main() {
    engine::Log::SetStderrEnabled(false);
    engine::Engine::Reset(engine::ClockKind::Real);
    hub::Loom::Current();  // made on this, the main thread

    PlainPool pool(kWorkers);
    std::vector<double> loom, plain;
    // One warm-up round each: the first Loom round grows the worker pool.
    JobsPerSecond([](std::function<void()> job) { hub::Loom::RunAsync(std::move(job)); });
    JobsPerSecond([&](std::function<void()> job) { pool.Submit(std::move(job)); });
    for (int round = 0; round < kRounds; ++round) {
        loom.push_back(JobsPerSecond([](std::function<void()> job) { hub::Loom::RunAsync(std::move(job)); }));
        plain.push_back(JobsPerSecond([&](std::function<void()> job) { pool.Submit(std::move(job)); }));
    }
    double l = bench::Median(loom), p = bench::Median(plain);
    std::printf("loom RunAsync, %d short jobs: Loom %.0f jobs/s, plain %d-thread pool %.0f jobs/s, ratio %.2f\n", kJobs,
                l, kWorkers, p, l / p);
    engine::Engine::Reset(engine::ClockKind::Real);
    return 0;
}
