#pragma once

#include "engine/routine/Routine.h"

#include <atomic>
#include <functional>
#include <vector>

namespace hub {

// Set once the step that started a batch of worker jobs has gone (it was stopped or destroyed):
// jobs that look at it end early, as nobody takes their results any more.
using WorkerStop = std::atomic<bool>;
// One job of a batch. It runs on a worker thread, so it touches no engine object; whatever it
// works on and produces it reaches through its own captures, which the batch keeps alive until
// it has ended even when the step that started it is gone.
using WorkerJob = std::function<void(const WorkerStop& stop)>;

// Runs every job on Loom's worker threads and resumes the awaiting step on the main thread once
// all of them have ended, while frames go on. The main thread never waits for a slot: a job
// that finds Loom's slots taken is handed over in a later frame. Meanwhile the frame loop waits
// on the jobs as on network transfers, so a virtual clock does not run ahead of them. The first
// exception a job throws is rethrown at the co_await, after the others have ended.
engine::Task<> RunOnWorkers(std::vector<WorkerJob> jobs);

// How many threads this process may run on at once (its CPU affinity), at least one.
unsigned UsableCores();

} // namespace hub
