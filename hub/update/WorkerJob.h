#pragma once

#include "engine/core/Result.h"
#include "engine/routine/Routine.h"

#include <atomic>
#include <functional>
#include <string>

namespace hub {

// A job that a step operation hands to a worker thread (through Loom) and awaits, so the frame
// loop goes on while it runs: file copies and unpacking of the first-run extraction.
//
// The job gets a stop flag, raised when the operation that awaits it is destroyed first (its
// owner cancelled or went away): it should then end soon, with any status. Until it has ended,
// IsWorkerJobRunning(key) answers true, so that the next operation on the same files waits for
// it instead of writing beside it. While any job runs, the frame loop counts it as pending outside
// work: a real-clock loop takes its end at once, and a virtual clock does not run ahead of it
// (it takes real time) by thousands of frames.
//
// The job runs on a worker: it must touch no engine object.
using WorkerJob = std::function<engine::Status(const std::atomic<bool>& stop)>;

// Runs `job` on a worker and returns its status at the co_await; a job that throws fails with
// what it threw. `key` names what the job works on (a file path).
engine::Task<engine::Status> RunOnWorker(std::string key, WorkerJob job);

// Whether a job started with `key` has not ended yet, whatever became of the operation that
// started it.
bool IsWorkerJobRunning(const std::string& key);

} // namespace hub
