#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace engine {

// A fixed set of worker threads that take jobs from one queue. Threads start only when a job
// waits and none is idle, up to `maxThreads`, and stay for later jobs, so a quiet pool costs
// nothing and a busy one never grows past its bound. An idle thread sleeps on a condition
// variable: nothing spins (this runs on phones). A thread that cannot be started leaves the pool
// smaller; it is never fatal. The destructor drops the jobs not yet started, waits for the running
// ones and joins every thread.
//
// Every piece of parallel work in the process goes through one of these: ParallelFor below for
// loops, Submit for jobs that run beside the caller.
class ThreadPool {
public:
    using Job = std::function<void()>;
    // Starts one worker thread that runs `body`; throws (std::system_error) when it cannot. Tests
    // pass one that refuses, to see the pool do without.
    using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

    explicit ThreadPool(unsigned maxThreads, std::string name = "ThreadPool", ThreadStarter starter = {});
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    // The process's pool for computing work (ParallelFor, hashing, unpacking): one thread per
    // usable core. It lives until the process ends, so that a job still running at exit never
    // meets a destroyed pool, and exit never waits on a job.
    static ThreadPool& Shared();

    // Runs `job` on a pool thread, in the order submitted. A job that throws is logged and the
    // thread goes on. When the pool has no thread and cannot start one, the job runs on the
    // caller, so work is never lost.
    void Submit(Job job);

    // Calls fn(i) once for every i in [0, count), on the caller's thread and on up to
    // `threads` - 1 pool threads at once (0: one per usable core), and returns once every call has
    // ended. The caller always takes part, so the loop finishes even when the pool has no thread
    // free or cannot start any, and a ParallelFor from inside a pool job never waits on a thread
    // that is itself waiting: helpers that have not started when the caller runs out of work are
    // called off. The first exception a call throws is rethrown here after the running calls have
    // ended; the calls not yet begun are skipped.
    void ParallelFor(size_t count, const std::function<void(size_t)>& fn, unsigned threads = 0);

    unsigned maxThreads() const { return maxThreads_; }
    // Threads started so far (they stay until the pool goes).
    unsigned threadCount() const;
    // True on one of this pool's threads.
    bool OnPoolThread() const;

private:
    void Work();
    // Under the lock: starts a thread when a queued job would otherwise wait; false when the
    // pool has no thread at all and cannot start one.
    bool EnsureThreadFor();

    const unsigned maxThreads_;
    const std::string name_;
    ThreadStarter starter_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    unsigned idle_ = 0;
    bool stopping_ = false;
    bool toldCannotStart_ = false;
};

// ThreadPool::Shared().ParallelFor.
void ParallelFor(size_t count, const std::function<void(size_t)>& fn, unsigned threads = 0);

// What a caught exception says: its what(), or "unknown exception".
std::string ExceptionText(std::exception_ptr failure);

// How many threads this process may run on at once (its CPU affinity), at least one.
unsigned UsableCores();

} // namespace engine
