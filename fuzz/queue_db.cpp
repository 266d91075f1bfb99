// The analytics queue's file as a data folder may hold it after a crash, a bad disk or an older
// version: the delivery opens it, sends what it can through a stand-in collector and stops, and
// the next start must work and keep what is queued.
#include "fuzz/FuzzSupport.h"
#include "services/analytics/EventDelivery.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace fs = std::filesystem;

namespace {

using services::EventDelivery;

// The transport appends under the mutex. The fuzz target reads batches without it, which is sound
// only because it does so after Stop has returned.
struct Sent {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> batches;  // id, body
};

bool IsHexId(const std::string& text) {
    // Only lowercase digits count, so an id with "A" to "F" is refused.
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

services::DeliverySettings Settings(Sent& sent) {
    services::DeliverySettings settings;
    settings.endpoint = "http://collector.invalid/collect";
    // The first and the longest delay are both a millisecond, so retries don't grow and don't use
    // up the bounded waits below.
    settings.firstRetrySeconds = 0.001;
    settings.maxRetrySeconds = 0.001;
    // The recorder is captured by reference, so it must outlive the delivery: each Sent is
    // declared before Start and still in scope at Stop. Status 204 is an HTTP success, so every
    // batch counts as taken.
    settings.transport = [&sent](const std::string& id, const std::string& body) {
        std::lock_guard lock(sent.mutex);
        sent.batches.emplace_back(id, body);
        return 204;
    };
    return settings;
}

void CheckBatch(const std::string& id, const std::string& body) {
    fuzz::Require(IsHexId(id), "a batch id is 32 hex digits");
    // With exceptions off, a body that isn't JSON gives a discarded value, which then fails the
    // is_object test.
    const auto json = nlohmann::json::parse(body, nullptr, false);
    fuzz::Require(json.is_object() && json["client_id"].is_string() && IsHexId(json["client_id"].get<std::string>()),
                  "a batch names the client");
    fuzz::Require(json["events"].is_array() && !json["events"].empty(), "a batch holds events");
    for (const auto& event : json["events"]) {
        fuzz::Require(event.is_object() && event["name"].is_string(), "every event has a name");
        const auto& micros = event["timestamp_micros"];
        // The limit is held in milliseconds and the event in microseconds, hence the factor of
        // 1000. The integer test comes first so that the conversions only see a whole number.
        fuzz::Require(micros.is_number_integer() && micros.get<std::int64_t>() >= 0 &&
                          micros.get<std::int64_t>() <= EventDelivery::kLatestTimeMs * 1000,
                      "every event's time is in range");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (fuzz::QuietLog(), true);
    (void)quiet;
    const fs::path folder = fuzz::Scratch() / "analytics";
    std::error_code ec;
    // Files left by the previous input would make the result depend on the order of the runs, so
    // each input starts from an empty folder.
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before Start opens the file.
    std::ofstream(folder / "queue.db", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    Sent sent;
    fuzz::Require(static_cast<bool>(EventDelivery::Start(folder.string(), Settings(sent))),
                  "any file in the folder leaves a queue that starts");
    // The queue has to be empty before Stop, because the count checked after the restart relies on
    // it.
    fuzz::Require(EventDelivery::WaitUntilDelivered(5), "a collector that takes everything empties the queue");
    const std::string clientId = EventDelivery::ClientId();
    EventDelivery::Stop();
    // Input with no usable events may leave no batches, and then there is nothing to check.
    for (const auto& [id, body] : sent.batches) CheckBatch(id, body);

    // The next start uses what this one left, and queues and sends.
    Sent next;
    // A fresh recorder keeps the first run's batches out of the count at the end.
    fuzz::Require(static_cast<bool>(EventDelivery::Start(folder.string(), Settings(next))), "the next start works");
    fuzz::Require(EventDelivery::ClientId() == clientId, "the next start keeps the client id");
    // Counted before anything is enqueued, so only events carried over from the first run could
    // show up.
    fuzz::Require(EventDelivery::QueuedCount() == 0, "a queue emptied stays empty");
    EventDelivery::Enqueue(R"({"name":"probe","params":{}})", 1);
    fuzz::Require(EventDelivery::WaitUntilDelivered(5), "the next start sends");
    EventDelivery::Stop();
    // Exactly one batch also shows that nothing from the first run was sent again. The size is
    // tested before the first element is read.
    fuzz::Require(next.batches.size() == 1 && next.batches[0].second.find("\"probe\"") != std::string::npos,
                  "the event queued at the next start is sent");
    return 0;
}
