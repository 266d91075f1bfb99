#pragma once

#include "engine/base/Result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace services {

// Sends the recorded analytics events to a collector over HTTP, in the Measurement Protocol's
// JSON form:
//
//   POST <endpoint>            X-Batch-Id: 6f1c...   Content-Type: application/json
//   {"client_id": "9c0e...", "timestamp_micros": 1766534400000000,
//    "events": [{"name": "map", "params": {...}, "timestamp_micros": 1766534400000000}, ...]}
//
// Events wait in a SQLite queue ("queue.db" in the given folder) from the moment they are
// recorded, so a kill loses none. A batch is marked with its id in the queue before it is sent
// and removed only after a 2xx answer; after a kill the same batch, with the same id, is sent
// again, so a collector can drop the copy. A failed send is retried with exponential back-off; a
// 4xx answer other than 408 and 429 means the collector will never take the batch, so it is
// dropped with an error line. The queue is bounded: past the limit the oldest events are dropped
// and their count logged. Sending runs on a thread of its own; Enqueue is cheap and may be called
// from any thread.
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
};

class EventDelivery {
public:
    // Opens (or creates) the queue in `folder` and starts sending. Starting again stops the
    // earlier sender first; events queued by it stay in its file.
    [[nodiscard]] static engine::Status Start(const std::string& folder, DeliverySettings settings);
    // Stops the sender, interrupting a POST under way; what is queued stays queued.
    static void Stop();
    static bool running();

    // Queues one event (a JSON object with "name" and "params"); nothing when not started.
    static void Enqueue(const std::string& eventJson, std::int64_t timeMs);

    // Waits until the queue is empty (true) or `seconds` of real time have passed (false).
    static bool WaitUntilDelivered(double seconds);
    static std::size_t QueuedCount();
    // This installation's id, kept in the queue's file.
    static std::string ClientId();
    // "https://collector.example" of an endpoint, for log lines.
    static std::string EndpointForLog(const std::string& endpoint);
};

} // namespace services
