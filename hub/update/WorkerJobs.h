#pragma once

#include "engine/base/Result.h"
#include "engine/routine/Routine.h"
#include "engine/thread/ThreadPool.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace hub {

// Set once the step that started a batch of worker jobs has gone (it was stopped or destroyed):
// jobs that look at it end early, as nobody takes their results any more.
using WorkerStop = std::atomic<bool>;
// One job of a batch. It runs on a worker thread, so it touches no engine object; whatever it
// works on and produces it reaches through its own captures, which the batch keeps alive until
// it has ended even when the step that started it is gone.
using WorkerJob = std::function<void(const WorkerStop& stop)>;

// Runs the jobs on the process's pool (engine::ThreadPool::Shared), at most `threads` at once
// (0: one per usable core; never more than eight, nor than the pool has), each thread taking the next job not yet
// taken, and resumes the awaiting step on the main thread once all have ended, while frames go on.
// The main thread never waits for a thread: the jobs queue on the pool behind what it runs.
// Meanwhile the frame loop waits on the jobs as on network transfers, so a virtual clock does not
// run ahead of them. The first exception a job throws is rethrown at the co_await once the
// running jobs have ended; the jobs not yet started then are skipped. Any other exception of a
// job (a later one, or the first when the step is gone) is logged, never dropped.
engine::Task<> RunOnWorkers(std::vector<WorkerJob> jobs, unsigned threads = 0);

// One job whose status the step takes, working on what `key` names (a file path): the
// first-run extraction's copies and unpacking. Until the job has ended, IsWorkerJobRunning(key)
// answers true, whatever became of the step that started it, so the next operation on the same
// files waits for it instead of writing beside it. A job that throws fails with what it threw.
using StatusJob = std::function<engine::Status(const WorkerStop& stop)>;
engine::Task<engine::Status> RunOnWorker(std::string key, StatusJob job);
bool IsWorkerJobRunning(const std::string& key);

// How many threads this process may run on at once (its CPU affinity), at least one.
using engine::UsableCores;

} // namespace hub
