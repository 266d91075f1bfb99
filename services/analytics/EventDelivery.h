#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace services {

// Sends the recorded analytics events to a collector over HTTP, in the Measurement Protocol's
// JSON form:
//
//   POST <endpoint>            X-Batch-Id: 6f1c...   Content-Type: application/json
//   {"client_id": "9c0e...", "timestamp_micros": 1766534400000000,
//    "events": [{"name": "map", "params": {...}, "timestamp_micros": 1766534400000000}, ...]}
//
// Enqueue only hands an event to the sender thread (a short lock, no disk, no network), so a
// frame never waits on either. The sender owns the SQLite queue ("queue.db" in the given folder)
// and writes what was handed in as soon as it comes, in one transaction, also while a POST waits
// for the collector; Flush and Stop return once every event handed in before them is written, so
// a kill after either loses none. A batch is marked with its id in the queue before it is sent
// and removed only after a 2xx answer; after a kill the same batch, with the same id, is sent
// again, so a collector can drop the copy. A failed send is retried with exponential back-off; a
// 4xx answer other than 408 and 429 means the collector will never take the batch, so it is
// dropped with an error line. The queue is bounded, in memory and in the file: past the limit the
// oldest events are dropped and their count logged. Every entry point may be called from any
// thread, a log listener included.
//
// The queue's file may be old or damaged, and nothing it holds stops the sender or the host. A
// file that cannot be the queue at all (not SQLite, damaged pages, tables other than the queue's)
// is renamed to "queue.db.bad" (replacing an older one) with an error line, and a new queue
// starts; a row the queue cannot use is dropped: those with a column empty or of another type or
// a time outside [0, kLatestTimeMs] when the file is opened, with one line for them all, and those
// whose text is not an event as their batch is taken, one line a batch. An exception on the
// sender thread ends only the sender, with an error line.
struct DeliverySettings {
    // Where batches are posted. The URL may carry credentials (an API secret in its query), so it
    // is never logged beyond its scheme and host.
    std::string endpoint;
    std::size_t maxQueuedEvents = 10000;
    std::size_t batchSize = 25;
    double firstRetrySeconds = 1;
    double maxRetrySeconds = 300;
    // One POST's limit, and how long it may go without progress.
    double requestTimeoutSeconds = 30;
    // Stands in for the POST when set (tests, fuzzing): takes the batch id and body and returns
    // the answer's HTTP status, 0 for no answer.
    std::function<int(const std::string& batchId, const std::string& body)> transport;
    // Runs on the sender thread before each write of new events to the file (tests: a slow disk).
    std::function<void()> beforeStore;
};

class EventDelivery {
public:
    // One event's JSON text at most; a longer one is not queued.
    static constexpr std::size_t kMaxEventBytes = 64 * 1024;
    // 9999-12-31T23:59:59.999Z: event times are clamped to [0, this], which keeps their
    // microseconds well inside 64 bits.
    static constexpr std::int64_t kLatestTimeMs = 253'402'300'799'999;

    // Opens (or creates) the queue in `folder` and starts sending. Starting again stops the
    // earlier sender first; events queued by it stay in its file.
    [[nodiscard]] static engine::Status Start(const std::string& folder, DeliverySettings settings);
    // Stops the sender, interrupting a POST under way; it first writes every event handed in, and
    // what is queued stays queued.
    static void Stop();
    static bool running();

    // Queues one event (a JSON object of a string "name" and optionally "params", an object of
    // strings, numbers and booleans; anything else is refused with an error line) at `timeMs`,
    // clamped to [0, kLatestTimeMs]; nothing when not started.
    static void Enqueue(const std::string& eventJson, std::int64_t timeMs);

    // Waits until every event handed in so far is in the queue's file (true), or `seconds` of real
    // time have passed, a write failed or nothing is started (false).
    static bool Flush(double seconds);
    // Waits until the queue is empty (true) or `seconds` of real time have passed (false).
    static bool WaitUntilDelivered(double seconds);
    // Events held, in the file and handed in but not written yet.
    static std::size_t QueuedCount();
    // This installation's id, kept in the queue's file.
    static std::string ClientId();
    // "https://collector.example" of an endpoint, for log lines.
    static std::string EndpointForLog(const std::string& endpoint);
    // Transfer handles made by the senders of this process so far; each sender makes one and
    // reuses it for every POST.
    static std::size_t TransferHandlesMade();
};

} // namespace services
