#include "engine/thread/ThreadPool.h"

#include "engine/base/Log.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <sched.h>
#include <system_error>

namespace engine {
namespace {

// The pool whose thread this is, if any.
thread_local const ThreadPool* currentPool = nullptr;

// Runs a submitted job and keeps what it throws from its thread.
void RunContained(const std::string& pool, ThreadPool::Job& job) {
    try {
        job();
    } catch (...) {
        Log::Exception(pool + ": a job failed: " + ExceptionText(std::current_exception()));
    }
    // The job's captures go on the thread that ran it, before the thread takes on another job.
    try {
        job = nullptr;
    } catch (...) {
    }
}

// One ParallelFor call, shared with its helper jobs, which may still sit in the queue (called
// off) after the call has returned.
struct ForLoop {
    const std::function<void(size_t)>* fn = nullptr;  // valid while the call has not returned
    size_t count = 0;
    std::atomic<size_t> next{0};

    std::mutex mutex;
    std::condition_variable ended;
    unsigned active = 0;  // helpers inside Run
    bool closed = false;  // the caller ran out of work: helpers that start now do nothing
    std::exception_ptr failure;

    void Run() {
        for (;;) {
            const size_t at = next.fetch_add(1, std::memory_order_relaxed);
            if (at >= count) return;
            try {
                (*fn)(at);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!failure) failure = std::current_exception();
                next.store(count, std::memory_order_relaxed);
            }
        }
    }

    void Help() {
        {
            std::lock_guard lock(mutex);
            if (closed) return;
            ++active;
        }
        Run();
        std::lock_guard lock(mutex);
        if (--active == 0) ended.notify_all();
    }
};

} // namespace

ThreadPool::ThreadPool(unsigned maxThreads, std::string name, ThreadStarter starter)
    : maxThreads_(maxThreads), name_(std::move(name)), starter_(std::move(starter)) {
    if (!starter_) starter_ = [](std::function<void()> body) { return std::thread(std::move(body)); };
}

ThreadPool::~ThreadPool() {
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
    }
    work_.notify_all();
    for (std::thread& thread : threads)
        if (thread.joinable()) thread.join();
}

ThreadPool& ThreadPool::Shared() {
    static auto* pool = new ThreadPool(UsableCores(), "ThreadPool");
    return *pool;
}

unsigned ThreadPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

bool ThreadPool::OnPoolThread() const { return currentPool == this; }

bool ThreadPool::EnsureThreadFor() {
    if (queue_.size() <= idle_ || threads_.size() >= maxThreads_) return !threads_.empty();
    try {
        threads_.push_back(starter_([this] { Work(); }));
    } catch (const std::exception& e) {
        // Fewer threads, not a failure: the queue is served by the threads there are, or by the
        // caller when there are none. Said once per pool, as it will not get better.
        if (!toldCannotStart_) Log::Warning(name_ + ": cannot start a worker thread: " + e.what());
        toldCannotStart_ = true;
    }
    return !threads_.empty();
}

void ThreadPool::Submit(Job job) {
    if (!job) return;
    {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(job));
        if (!EnsureThreadFor()) {
            job = std::move(queue_.back());
            queue_.pop_back();
        }
    }
    if (job) {
        RunContained(name_, job);
        return;
    }
    work_.notify_one();
}

void ThreadPool::ParallelFor(size_t count, const std::function<void(size_t)>& fn, unsigned threads) {
    if (count == 0) return;
    if (threads == 0) threads = UsableCores();
    const size_t helpers = std::min<size_t>({count - 1, threads - 1, maxThreads_});
    if (helpers == 0) {
        for (size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    auto loop = std::make_shared<ForLoop>();
    loop->fn = &fn;
    loop->count = count;
    size_t queued = 0;
    {
        std::unique_lock lock(mutex_);
        if (!stopping_) {
            for (; queued < helpers; ++queued) {
                queue_.push_back([loop] { loop->Help(); });
                if (!EnsureThreadFor()) {
                    queue_.pop_back();
                    break;
                }
            }
        }
    }
    for (size_t i = 0; i < queued; ++i) work_.notify_one();
    loop->Run();
    {
        std::unique_lock lock(loop->mutex);
        loop->closed = true;
        loop->ended.wait(lock, [&] { return loop->active == 0; });
    }
    if (loop->failure) std::rethrow_exception(loop->failure);
}

void ThreadPool::Work() {
    currentPool = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        RunContained(name_, job);
        lock.lock();
    }
}

std::string ExceptionText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void ParallelFor(size_t count, const std::function<void(size_t)>& fn, unsigned threads) {
    ThreadPool::Shared().ParallelFor(count, fn, threads);
}

unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace engine
