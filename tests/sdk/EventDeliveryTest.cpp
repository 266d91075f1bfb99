#include "engine/base/Log.h"
#include "services/analytics/EventDelivery.h"
#include "support/TestFiles.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using services::EventDelivery;

struct Received {
    std::string batchId;
    nlohmann::json body;
};

// A collector that answers each POST with the next scripted status (then 204), and can hold
// the first request until the test lets it go.
class Collector : public webtest::LoopbackServer {
public:
    explicit Collector(std::vector<int> statuses = {}, bool holdFirst = false)
        : statuses_(std::move(statuses)), holdFirst_(holdFirst) {
        http().Post("/collect", [this](const httplib::Request& req, httplib::Response& res) {
            int status = 204;
            bool hold = false;
            Note([&] {
                calls_.push_back({req.get_header_value("X-Batch-Id"), nlohmann::json::parse(req.body, nullptr, false)});
                if (next_ < statuses_.size()) status = statuses_[next_++];
                hold = holdFirst_ && calls_.size() == 1;
            });
            if (hold && !WaitAtGate()) return;
            res.status = status;
        });
        Start();
    }
    std::vector<Received> calls() {
        std::lock_guard lock(mutex());
        return calls_;
    }
    bool WaitForCalls(size_t count) {
        return WaitFor([&] { return calls_.size() >= count; });
    }
    // Every event name the collector was sent, in order, over accepted and refused calls.
    std::vector<std::string> EventNames() {
        std::vector<std::string> names;
        for (const auto& call : calls())
            for (const auto& event : call.body["events"]) names.push_back(event["name"].get<std::string>());
        return names;
    }

private:
    std::vector<int> statuses_;
    size_t next_ = 0;
    bool holdFirst_;
    std::vector<Received> calls_;
};

std::string Event(const std::string& name) {
    return nlohmann::json{{"name", name}, {"params", {{"k", "v"}}}}.dump();
}

class EventDeliveryTest : public ::testing::Test {
protected:
    void TearDown() override {
        EventDelivery::Stop();
        engine::Log::RemoveListener(listener_);
    }
    services::DeliverySettings Settings(const std::string& endpoint) {
        services::DeliverySettings settings;
        settings.endpoint = endpoint;
        settings.firstRetrySeconds = 0.01;
        settings.maxRetrySeconds = 0.05;
        settings.requestTimeoutSeconds = 5;
        return settings;
    }
    void Start(const std::string& endpoint, size_t batchSize = 25, size_t maxQueued = 10000) {
        auto settings = Settings(endpoint);
        settings.batchSize = batchSize;
        settings.maxQueuedEvents = maxQueued;
        ASSERT_TRUE(EventDelivery::Start(folder_.string(), settings));
    }
    void CaptureLog() {
        listener_ = engine::Log::AddListener([this](const std::string& line, const std::string&, engine::LogType) {
            std::lock_guard lock(logMutex_);
            lines_.push_back(line);
        });
    }
    std::string Log() {
        std::lock_guard lock(logMutex_);
        std::string all;
        for (const auto& line : lines_) all += line + "\n";
        return all;
    }

    hubtest::TempDir temp_{"hubkit-delivery"};
    std::filesystem::path folder_ = temp_.path() / "analytics";
    int listener_ = 0;
    std::mutex logMutex_;
    std::vector<std::string> lines_;
};

TEST_F(EventDeliveryTest, BatchesArriveInTheMeasurementProtocolFormInOrder) {
    Collector collector;
    // Queued before the sender starts its first look, and after.
    Start(collector.Url("/collect"), /*batchSize=*/2);
    for (const char* name : {"a", "b", "c"}) EventDelivery::Enqueue(Event(name), 1'700'000'000'123);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));

    EXPECT_EQ(collector.EventNames(), (std::vector<std::string>{"a", "b", "c"}));
    const auto calls = collector.calls();
    ASSERT_GE(calls.size(), 2u) << "at most two events per batch";
    for (const auto& call : calls) {
        EXPECT_EQ(call.body["client_id"], EventDelivery::ClientId());
        EXPECT_EQ(call.batchId.size(), 32u);
        EXPECT_LE(call.body["events"].size(), 2u);
        EXPECT_EQ(call.body["events"][0]["params"]["k"], "v");
        EXPECT_EQ(call.body["events"][0]["timestamp_micros"], 1'700'000'000'123'000);
    }
    EXPECT_NE(calls[0].batchId, calls[1].batchId);
    EXPECT_EQ(EventDelivery::QueuedCount(), 0u);
}

// A failed send keeps the batch, with its id, until a 2xx; a 4xx that no retry can change
// drops it with an error line, and the ones after it still go.
TEST_F(EventDeliveryTest, FailuresAreRetriedWithTheSameBatchIdAndRefusalsDropped) {
    CaptureLog();
    Collector collector({500, 503, 429, 204, 400});
    Start(collector.Url("/collect?api_secret=s3cret"), /*batchSize=*/1);
    EventDelivery::Enqueue(Event("kept"), 1);
    EventDelivery::Enqueue(Event("refused"), 2);
    EventDelivery::Enqueue(Event("after"), 3);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));

    const auto calls = collector.calls();
    ASSERT_EQ(calls.size(), 6u);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(calls[i].batchId, calls[0].batchId) << "retry " << i;
    EXPECT_EQ(collector.EventNames(),
              (std::vector<std::string>{"kept", "kept", "kept", "kept", "refused", "after"}));
    const std::string log = Log();
    EXPECT_NE(log.find("refused a batch of 1 events (status 400)"), std::string::npos) << log;
    EXPECT_NE(log.find("http://127.0.0.1:"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << "the endpoint's secret never reaches the log";
}

// A sender stopped in the middle of a POST (as a kill would) leaves the batch marked; the next
// start sends it again under the same id, so the collector can drop the copy.
TEST_F(EventDeliveryTest, ABatchCutOffMidSendGoesAgainWithItsId) {
    Collector collector({}, /*holdFirst=*/true);
    Start(collector.Url("/collect"));
    EventDelivery::Enqueue(Event("once"), 1);
    ASSERT_TRUE(collector.WaitForCalls(1));
    EventDelivery::Stop();

    Start(collector.Url("/collect"));
    collector.OpenGate();
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    const auto calls = collector.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].batchId, calls[0].batchId);
    EXPECT_EQ(collector.EventNames(), (std::vector<std::string>{"once", "once"}));
}

TEST_F(EventDeliveryTest, AKilledProcessLosesNoQueuedEvent) {
    // The child queues events towards a collector that is not there, then is killed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto settings = Settings("http://127.0.0.1:1/collect");
        if (!EventDelivery::Start(folder_.string(), settings)) _exit(3);
        for (int i = 0; i < 40; ++i) EventDelivery::Enqueue(Event("e" + std::to_string(i)), i);
        raise(SIGKILL);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    Collector collector;
    Start(collector.Url("/collect"));
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    const auto names = collector.EventNames();
    ASSERT_EQ(names.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(names[static_cast<size_t>(i)], "e" + std::to_string(i));
}

TEST_F(EventDeliveryTest, AFullQueueDropsTheOldestAndSaysHowMany) {
    CaptureLog();
    Start("http://127.0.0.1:1/collect", 25, /*maxQueued=*/5);
    for (int i = 0; i < 8; ++i) EventDelivery::Enqueue(Event("e" + std::to_string(i)), i);
    EXPECT_EQ(EventDelivery::QueuedCount(), 5u);
    EXPECT_NE(Log().find("the event queue is full (5 events); dropped the 1 oldest"), std::string::npos) << Log();
    EventDelivery::Stop();

    Collector collector;
    Start(collector.Url("/collect"));
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(collector.EventNames(), (std::vector<std::string>{"e3", "e4", "e5", "e6", "e7"}));
}

TEST_F(EventDeliveryTest, NothingIsQueuedWithoutAnEndpointAndTheClientIdIsKept) {
    EXPECT_FALSE(EventDelivery::Start(folder_.string(), Settings("")));
    EventDelivery::Enqueue(Event("lost"), 1);
    EXPECT_EQ(EventDelivery::QueuedCount(), 0u);

    Start("http://127.0.0.1:1/collect");
    const std::string id = EventDelivery::ClientId();
    EXPECT_EQ(id.size(), 32u);
    EventDelivery::Stop();
    Start("http://127.0.0.1:1/collect");
    EXPECT_EQ(EventDelivery::ClientId(), id) << "one id per installation";
}

TEST_F(EventDeliveryTest, TheEndpointIsLoggedWithoutItsCredentials) {
    EXPECT_EQ(EventDelivery::EndpointForLog("https://user:pw@collect.example:8443/mp/collect?api_secret=x"),
              "https://collect.example:8443");
    EXPECT_EQ(EventDelivery::EndpointForLog("http://h/collect"), "http://h");
    EXPECT_EQ(EventDelivery::EndpointForLog("no-scheme?secret"), "the collector");
}

} // namespace
