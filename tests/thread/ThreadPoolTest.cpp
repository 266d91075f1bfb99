/*
 * Checks the pool from outside, through ParallelFor, Submit and threadCount. Loop tests record
 * which threads ran the calls and how often, and read these records only after ParallelFor has
 * returned. Job tests wait on promises or a condition variable, since a submitted job may run on
 * another thread. Two tests pass in their own thread starter to make thread creation fail.
 */
#include "engine/thread/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using engine::ThreadPool;

// Which threads ran the calls of a loop.
struct Threads {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    // The set keeps each id once, so its size is the number of distinct threads however many calls
    // they made.
    void Note() {
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
    }
};

// Throws the error std::thread itself gives when the system has no thread to spare.
ThreadPool::ThreadStarter Refusing() {
    return [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
}

TEST(ThreadPoolTest, ALoopCallsEveryIndexOnceOnNoMoreThreadsThanThePoolAndTheCaller) {
    ThreadPool pool(3);
    std::vector<std::atomic<int>> calls(5000);
    Threads threads;
    pool.ParallelFor(calls.size(), [&](size_t i) {
        calls[i].fetch_add(1);
        threads.Note();
    }, 8);
    for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i].load(), 1) << i;
    // The loop may use 8 threads, but the pool has at most 3, and the caller makes 4.
    EXPECT_LE(threads.ids.size(), 4u);
    EXPECT_LE(pool.threadCount(), 3u);
    // Later loops reuse the threads there are.
    pool.ParallelFor(100, [&](size_t) { threads.Note(); }, 8);
    EXPECT_LE(pool.threadCount(), 3u);
}

TEST(ThreadPoolTest, TheLoopsThreadLimitCountsTheCaller) {
    ThreadPool pool(8);
    Threads threads;
    // A limit of 1 is used up by the caller, so the pool has no reason to start a thread and its
    // count stays 0.
    pool.ParallelFor(1000, [&](size_t) { threads.Note(); }, 1);
    EXPECT_EQ(threads.ids, std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(pool.threadCount(), 0u);
}

TEST(ThreadPoolTest, TheFirstExceptionOfALoopIsRethrownAfterTheRunningCallsEndAndTheRestAreSkipped) {
    ThreadPool pool(4);
    constexpr size_t kCount = 1000000;
    std::atomic<int> running{0};
    std::atomic<size_t> calls{0};
    try {
        pool.ParallelFor(kCount, [&](size_t i) {
            running.fetch_add(1);
            calls.fetch_add(1);
            if (i == 10) {
                // The failing call takes itself off the count before it throws; otherwise
                // `running` could not return to 0.
                running.fetch_sub(1);
                throw std::runtime_error("call 10 failed");
            }
            running.fetch_sub(1);
        }, 5);
        FAIL() << "the loop did not rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "call 10 failed");
    }
    EXPECT_EQ(running.load(), 0) << "a call was still running when the loop returned";
    // Index 10 fails early in a million calls. The check asks only that some were skipped, as the
    // number already started by other threads varies.
    EXPECT_LT(calls.load(), kCount) << "the calls after the failure were not skipped";

    // On the caller alone, nothing after the failing call runs.
    calls = 0;
    EXPECT_THROW(pool.ParallelFor(100, [&](size_t i) {
        calls.fetch_add(1);
        if (i == 3) throw std::runtime_error("call 3 failed");
    }, 1), std::runtime_error);
    // The caller alone goes through the indices in order and counts before throwing: 0, 1, 2 and 3
    // make 4 calls.
    EXPECT_EQ(calls.load(), 4u);
}

// Loops started from inside pool jobs, with every pool thread busy in one, still end: the caller
// does the work its helpers cannot start on.
TEST(ThreadPoolTest, NestedLoopsAndLoopsInsideJobsDoNotWaitOnTheirOwnPool) {
    ThreadPool pool(2);
    std::atomic<int> inner{0};
    // A limit of 3 is both pool threads and the caller, so the inner loops can find no idle thread
    // to help them.
    pool.ParallelFor(6, [&](size_t) {
        pool.ParallelFor(50, [&](size_t) {
            pool.ParallelFor(3, [&](size_t) { inner.fetch_add(1); });
        });
    }, 3);
    EXPECT_EQ(inner.load(), 6 * 50 * 3);

    // Four jobs on two threads, each blocking in a loop of its own. A loop that waited for a free
    // helper would never end here.
    std::vector<std::promise<int>> done(4);
    for (auto& promise : done)
        pool.Submit([&pool, &promise] {
            std::atomic<int> sum{0};
            pool.ParallelFor(200, [&](size_t i) { sum.fetch_add(static_cast<int>(i)); });
            promise.set_value(sum.load());
        });
    // The indices 0 to 199 add up to 199 * 200 / 2 = 19900, so a skipped or repeated index would
    // show in the sum.
    for (auto& promise : done) EXPECT_EQ(promise.get_future().get(), 199 * 200 / 2);
    EXPECT_LE(pool.threadCount(), 2u);
}

TEST(ThreadPoolTest, APoolThatCannotStartAThreadRunsTheWorkOnTheCaller) {
    ThreadPool pool(4, "TestPool", Refusing());
    Threads threads;
    std::atomic<int> calls{0};
    pool.ParallelFor(500, [&](size_t) {
        calls.fetch_add(1);
        threads.Note();
    });
    EXPECT_EQ(calls.load(), 500);
    EXPECT_EQ(threads.ids, std::set<std::thread::id>{std::this_thread::get_id()});

    // A plain bool is enough, because the job is expected to run on this thread before Submit
    // returns.
    bool ran = false;
    pool.Submit([&] { ran = true; });
    EXPECT_TRUE(ran) << "a job of a pool without threads runs on the caller";
    EXPECT_EQ(pool.threadCount(), 0u);
}

// Threads that start after some refusals serve the whole queue between them.
TEST(ThreadPoolTest, APoolThatStartsOnlySomeThreadsServesAllItsJobs) {
    std::atomic<int> starts{0};
    ThreadPool pool(4, "TestPool", [&](std::function<void()> body) -> std::thread {
        // The first start sees 0 and gets a real thread; each later one sees 1 or more and is
        // refused. One worker must then serve all 20 jobs.
        if (starts.fetch_add(1) >= 1) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    });
    std::mutex mutex;
    std::condition_variable changed;
    int done = 0;
    for (int i = 0; i < 20; ++i)
        pool.Submit([&] {
            std::lock_guard lock(mutex);
            ++done;
            changed.notify_all();
        });
    std::unique_lock lock(mutex);
    // The predicate is checked under the mutex, so the wait also ends if the last job finished
    // before it began.
    changed.wait(lock, [&] { return done == 20; });
    EXPECT_EQ(pool.threadCount(), 1u);
}

TEST(ThreadPoolTest, AJobThatThrowsDoesNotEndItsThread) {
    ThreadPool pool(1);
    // An exception that leaves a thread's function ends the whole process, so the next job can run
    // only if the pool caught this one.
    pool.Submit([] { throw std::runtime_error("job failed"); });
    std::promise<std::thread::id> next;
    pool.Submit([&] { next.set_value(std::this_thread::get_id()); });
    // A different id shows that the job ran on a pool thread and not on the caller.
    EXPECT_NE(next.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(pool.threadCount(), 1u);
}

// The destructor waits for a job that is running, however it got there.
TEST(ThreadPoolTest, DestroyingThePoolWaitsForTheRunningJob) {
    std::atomic<bool> runningEnded{false};
    std::promise<void> entered, release;
    std::thread releaser;
    {
        ThreadPool pool(1);
        pool.Submit([&] {
            entered.set_value();
            release.get_future().wait();
            runningEnded = true;
        });
        // Waits until the job is running, so that the destructor meets a job under way and not one
        // still queued.
        entered.get_future().wait();
        // Another thread must release the job, since this one goes on to block in the pool's
        // destructor at the end of the scope.
        releaser = std::thread([&] { release.set_value(); });
    }
    EXPECT_TRUE(runningEnded);
    releaser.join();
}

} // namespace
