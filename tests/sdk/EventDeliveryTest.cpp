#include "engine/base/Log.h"
#include "engine/web/CurlHandle.h"
#include "support/LocalCa.h"
#include "engine/base/Log.h"
#include "services/analytics/EventDelivery.h"
#include "support/TestFiles.h"

#include <filesystem>
#include "web/LoopbackServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <chrono>
#include <thread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdint>
#include <limits>
#include <sqlite3.h>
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
    // The sender keeps its connection to the collector open between batches; it goes first, so
    // the server stops without waiting for that connection to time out.
    ~Collector() { EventDelivery::Stop(); }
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

// Gives the event as JSON text, the form Enqueue takes; "a" becomes an object with the name "a"
// and the params {"k": "v"}.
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
    // Starts a fresh capture: what was logged before it is not in Log().
    void CaptureLog() { capture_.emplace(); }
    std::string Log() const {
        std::string all;
        if (capture_)
            for (const auto& text : capture_->Texts()) all += text + "\n";
        return all;
    }

    // A stand-in collector that takes every batch; `status` is what it answers.
    struct Stub {
        std::mutex mutex;
        std::vector<nlohmann::json> bodies;
        int status = 204;
        std::vector<std::string> Names() {
            std::lock_guard lock(mutex);
            std::vector<std::string> names;
            for (const auto& body : bodies)
                for (const auto& event : body["events"]) names.push_back(event["name"].get<std::string>());
            return names;
        }
    };
    void StartWithStub(Stub& stub) {
        auto settings = Settings("http://collector.invalid/collect");
        settings.transport = [&stub](const std::string&, const std::string& body) {
            std::lock_guard lock(stub.mutex);
            stub.bodies.push_back(nlohmann::json::parse(body));
            return stub.status;
        };
        ASSERT_TRUE(EventDelivery::Start(folder_.string(), settings));
    }
    std::filesystem::path QueueFile() const { return folder_ / "queue.db"; }
    // Runs `sql` on a queue file made by hand, as an older version or a damaged disk left it.
    void MakeFile(const std::string& sql) {
        std::filesystem::create_directories(folder_);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QueueFile().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    hubtest::TempDir temp_{"hubkit-delivery"};
    std::filesystem::path folder_ = temp_.path() / "analytics";
    int listener_ = 0;
    std::optional<hubtest::LogCapture> capture_;
};

TEST_F(EventDeliveryTest, BatchesArriveInTheMeasurementProtocolFormInOrder) {
    Collector collector;
    // Queued before the sender starts its first look, and after.
    Start(collector.Url("/collect"), /*batchSize=*/2);
    // The time is passed in milliseconds and sent in microseconds: 1'700'000'000'123 arrives as
    // 1'700'000'000'123'000.
    for (const char* name : {"a", "b", "c"}) EventDelivery::Enqueue(Event(name), 1'700'000'000'123);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));

    EXPECT_EQ(collector.EventNames(), (std::vector<std::string>{"a", "b", "c"}));
    const auto calls = collector.calls();
    // Three events at two per batch need at least two calls. Three calls are just as valid, since
    // the sender may pick up an event before the next one is queued.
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
    // With one event per batch the answers fall like this: "kept" gets 500, 503, 429 and then 204
    // (calls 0 to 3), "refused" gets 400 (call 4), and "after" gets the default 204 (call 5), six
    // calls in all.
    Collector collector({500, 503, 429, 204, 400});
    Start(collector.Url("/collect?api_secret=s3cret"), /*batchSize=*/1);
    EventDelivery::Enqueue(Event("kept"), 1);
    EventDelivery::Enqueue(Event("refused"), 2);
    EventDelivery::Enqueue(Event("after"), 3);
    // A dropped batch also counts as done, or this wait would run out on "refused".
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
    // The gate is still shut, so Stop has to return without the collector's answer.
    EventDelivery::Stop();

    Start(collector.Url("/collect"));
    // Lets the first handler finish. The repeated POST is the second call and is not held in any
    // case.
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
        // Once Flush returns every event is in the file, as it is at the end of every run.
        if (!EventDelivery::Flush(30)) _exit(5);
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
    ASSERT_TRUE(EventDelivery::Flush(10));
    EXPECT_EQ(EventDelivery::QueuedCount(), 5u);
    // The sender writes what came in together, so the three may be dropped in one step or more.
    size_t dropped = 0;
    const std::string log = Log();
    const std::string said = "the event queue is full (5 events); dropped the ";
    for (size_t at = 0; (at = log.find(said, at)) != std::string::npos; at += said.size())
        dropped += std::stoul(log.substr(at + said.size()));
    EXPECT_EQ(dropped, 3u) << log;
    EventDelivery::Stop();

    Collector collector;
    Start(collector.Url("/collect"));
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(collector.EventNames(), (std::vector<std::string>{"e3", "e4", "e5", "e6", "e7"}));
}

TEST_F(EventDeliveryTest, NothingIsQueuedWithoutAnEndpointAndTheClientIdIsKept) {
    EXPECT_FALSE(EventDelivery::Start(folder_.string(), Settings("")));
    // After a Start that returned false, Enqueue keeps nothing.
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
    // Only the scheme, host and port are kept; the user part, path and query are cut. Text without
    // a scheme is replaced as a whole by a fixed phrase.
    EXPECT_EQ(EventDelivery::EndpointForLog("https://user:pw@collect.example:8443/mp/collect?api_secret=x"),
              "https://collect.example:8443");
    EXPECT_EQ(EventDelivery::EndpointForLog("http://h/collect"), "http://h");
    EXPECT_EQ(EventDelivery::EndpointForLog("no-scheme?secret"), "the collector");
}

// An older schema let a body be NULL; a damaged file may hold anything in a column. Each such row
// is dropped (one line per kind), the good ones around it are sent, and the next start is clean.
TEST_F(EventDeliveryTest, RowsTheQueueCannotUseAreDroppedAndTheRestSent) {
    CaptureLog();
    const std::string good = R"({"name":"good","params":{"k":"v"}})";
    MakeFile("CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT, time_ms INTEGER, batch TEXT);"
             "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
             "INSERT INTO events(body, time_ms) VALUES('" + good + "', 1000);"
             "INSERT INTO events(body, time_ms) VALUES(NULL, 1001);"
             "INSERT INTO events(body, time_ms) VALUES(x'7b7d', 1002);"
             "INSERT INTO events(body, time_ms) VALUES(5, 1003);"
             "INSERT INTO events(body, time_ms) VALUES('" + good + "', NULL);"
             "INSERT INTO events(body, time_ms) VALUES('" + good + "', 'soon');"
             "INSERT INTO events(body, time_ms) VALUES('" + good + "', 9223372036854775807);"
             "INSERT INTO events(body, time_ms) VALUES('" + good + "', -1);"
             "INSERT INTO events(body, time_ms, batch) VALUES('" + good + "', 1004, 'x' || char(13, 10) || 'Evil: 1');"
             "INSERT INTO events(body, time_ms) VALUES('not json', 1005);"
             "INSERT INTO events(body, time_ms) VALUES('{\"name\":5}', 1006);"
             "INSERT INTO events(body, time_ms) VALUES('{\"name\":\"n\",\"params\":{\"k\":[1]}}', 1007);"
             "INSERT INTO events(body, time_ms) VALUES('" + good + "', 2000);"
             "INSERT INTO meta VALUES('client_id', 'not an id');");
    Stub stub;
    StartWithStub(stub);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(stub.Names(), (std::vector<std::string>{"good", "good"}));
    {
        std::lock_guard lock(stub.mutex);
        ASSERT_EQ(stub.bodies.size(), 1u);
        EXPECT_EQ(stub.bodies[0]["events"][0]["timestamp_micros"], 1'000'000);
        EXPECT_EQ(stub.bodies[0]["events"][1]["timestamp_micros"], 2'000'000);
        EXPECT_EQ(stub.bodies[0]["client_id"].get<std::string>().size(), 32u) << "a new id for a damaged one";
    }
    const std::string log = Log();
    EXPECT_NE(log.find("dropped 7 queued events it cannot use"), std::string::npos) << log;
    EXPECT_NE(log.find("dropped 4 queued events that are not events it can send"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "queue.db.bad")) << "an older schema is still a queue";

    EventDelivery::Stop();
    capture_->Clear();
    EventDelivery::Enqueue(Event("lost"), 1);  // not started: nothing
    StartWithStub(stub);
    EventDelivery::Enqueue(Event("next"), 3000);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(stub.Names(), (std::vector<std::string>{"good", "good", "next"}));
    EXPECT_EQ(Log().find("dropped"), std::string::npos) << Log();
}

// A file that cannot be the queue at all is kept as queue.db.bad for a look later, as the stored
// settings keep theirs, and a new queue takes its place; the start after that finds a good file.
TEST_F(EventDeliveryTest, AFileThatIsNoQueueIsSetAsideAndANewQueueStarts) {
    const std::string events = "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL,"
                               " time_ms INTEGER NOT NULL, batch TEXT);";
    const std::string meta = "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);";
    struct Case {
        const char* what;
        std::string sql;    // made with SQLite, or
        std::string bytes;  // written as they are
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"not SQLite", "", std::string(5000, '\x5a'), "file is not a database"},
        {"a truncated header", "", "SQLite format 3", "file is not a database"},
        {"another program's file", "CREATE TABLE songs(title TEXT);", "", "table \"songs\""},
        {"no events table", meta, "", "a table of the queue is missing"},
        {"no meta table", events, "", "a table of the queue is missing"},
        {"a column more", "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT, time_ms INTEGER,"
                          " batch TEXT, extra TEXT NOT NULL);" + meta, "", "table \"events\""},
        {"a check that refuses every row",
         "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL CHECK(0), time_ms INTEGER"
         " NOT NULL, batch TEXT);" + meta, "", "table \"events\""},
        {"a trigger", events + meta + "CREATE TRIGGER t AFTER INSERT ON events BEGIN DELETE FROM events; END;", "",
         "trigger \"t\""},
        {"a view", events + meta + "CREATE VIEW v AS SELECT 1;", "", "view \"v\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        if (!c.sql.empty()) {
            ASSERT_NO_FATAL_FAILURE(MakeFile(c.sql));
        } else {
            hubtest::WriteFile(QueueFile(), c.bytes);
        }
        const std::string original = hubtest::ReadFile(QueueFile());
        CaptureLog();
        Stub stub;
        StartWithStub(stub);
        EventDelivery::Enqueue(Event("first"), 1);
        ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
        EXPECT_EQ(stub.Names(), std::vector<std::string>{"first"});
        const std::string log = Log();
        EXPECT_NE(log.find("cannot be used as the event queue"), std::string::npos) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("kept as " + (folder_ / "queue.db.bad").string() + "; starting a new queue"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(hubtest::ReadFile(folder_ / "queue.db.bad") == original) << "kept as it was";
        const std::string id = EventDelivery::ClientId();
        EventDelivery::Stop();

        CaptureLog();
        StartWithStub(stub);
        EventDelivery::Enqueue(Event("second"), 2);
        ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
        EXPECT_EQ(stub.Names(), (std::vector<std::string>{"first", "second"}));
        EXPECT_EQ(EventDelivery::ClientId(), id);
        EXPECT_EQ(Log().find("cannot be used"), std::string::npos) << "the new file is a good one: " << Log();
        EventDelivery::Stop();
        capture_.reset();
    }
}

// A queue.db that cannot even be opened (here a folder in its place) is moved aside the same way.
TEST_F(EventDeliveryTest, AQueuePathThatCannotBeOpenedIsMovedAside) {
    CaptureLog();
    hubtest::WriteFile(QueueFile() / "left-over", "x");
    Stub stub;
    StartWithStub(stub);
    EventDelivery::Enqueue(Event("new"), 1);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(stub.Names(), std::vector<std::string>{"new"});
    EXPECT_EQ(hubtest::ReadFile(folder_ / "queue.db.bad" / "left-over"), "x");
    EXPECT_NE(Log().find("cannot be used as the event queue"), std::string::npos) << Log();
}

// A file damaged inside (pages of the events overwritten) is found at the start and set aside;
// what journal it had is not left for the new file.
TEST_F(EventDeliveryTest, AFileDamagedInsideIsFoundAtTheStartAndSetAside) {
    CaptureLog();
    Stub stub;
    stub.status = 503;
    StartWithStub(stub);
    for (int i = 0; i < 200; ++i) EventDelivery::Enqueue(Event(std::string(100, 'e')), i);
    EventDelivery::Stop();
    std::string bytes = hubtest::ReadFile(QueueFile());
    ASSERT_GT(bytes.size(), 3 * 4096u);
    for (size_t i = 4096 + 100; i < 3 * 4096; ++i) bytes[i] = '\x5a';
    hubtest::WriteFile(QueueFile(), bytes);
    hubtest::WriteFile(folder_ / "queue.db-wal", "a journal of the damaged file");

    Stub after;
    StartWithStub(after);
    EXPECT_EQ(EventDelivery::QueuedCount(), 0u);
    EXPECT_NE(Log().find("cannot be used as the event queue ("), std::string::npos) << Log();
    EXPECT_NE(Log().find("kept as " + (folder_ / "queue.db.bad").string()), std::string::npos) << Log();
    EXPECT_NE(hubtest::ReadFile(folder_ / "queue.db-wal"), "a journal of the damaged file");
    EventDelivery::Enqueue(Event("new"), 1);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(after.Names(), std::vector<std::string>{"new"});
}

TEST_F(EventDeliveryTest, TimesAreClampedAndEventsTheSenderCannotSendAreNotQueued) {
    CaptureLog();
    Stub stub;
    StartWithStub(stub);
    EventDelivery::Enqueue(Event("late"), std::numeric_limits<std::int64_t>::max());
    EventDelivery::Enqueue(Event("early"), std::numeric_limits<std::int64_t>::min());
    for (const char* bad : {"not json", "[1]", R"({"params":{}})", R"({"name":"n","params":{"k":{"deep":1}}})"})
        EventDelivery::Enqueue(bad, 1);
    EventDelivery::Enqueue(R"({"name":")" + std::string(EventDelivery::kMaxEventBytes, 'x') + "\"}", 1);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(stub.Names(), (std::vector<std::string>{"late", "early"}));
    std::vector<std::int64_t> micros;
    for (const auto& body : stub.bodies)
        for (const auto& event : body["events"]) micros.push_back(event["timestamp_micros"].get<std::int64_t>());
    EXPECT_EQ(micros, (std::vector<std::int64_t>{EventDelivery::kLatestTimeMs * 1000, 0}));
    const std::string log = Log();
    size_t refusals = 0;
    for (size_t at = 0; (at = log.find("Analytics: not queued", at)) != std::string::npos; ++at) ++refusals;
    EXPECT_EQ(refusals, 5u) << log;
}

// Whatever goes wrong on the sender thread stays there: the host runs on, and what was queued is
// sent by the next start.
TEST_F(EventDeliveryTest, AnExceptionOnTheSenderThreadStopsOnlyTheSender) {
    CaptureLog();
    auto settings = Settings("http://collector.invalid/collect");
    settings.transport = [](const std::string&, const std::string&) -> int { throw std::runtime_error("boom"); };
    ASSERT_TRUE(EventDelivery::Start(folder_.string(), settings));
    EventDelivery::Enqueue(Event("kept"), 1);
    EXPECT_FALSE(EventDelivery::WaitUntilDelivered(0.5));
    EXPECT_NE(Log().find("the sender stopped (boom)"), std::string::npos) << Log();
    // What is recorded after that is still written for the next start.
    EventDelivery::Enqueue(Event("after"), 2);
    EXPECT_TRUE(EventDelivery::Flush(10));
    EventDelivery::Stop();

    Stub stub;
    StartWithStub(stub);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(stub.Names(), (std::vector<std::string>{"kept", "after"}));
}

// A door the sender thread waits at until the test opens it; the test can wait until it is there.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;
    void Pass() {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
    }
    bool WaitUntilReached() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return reached; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// Recording an event only hands it over: while the sender is held in a write of the file or in a
// POST, events recorded on this thread (the frame's) return at once and are all kept. Were the
// frame waiting for the sender, the test would never get past its Enqueue.
TEST_F(EventDeliveryTest, AFrameNeverWaitsForTheSendersDiskOrPost) {
    enum class Held { Disk, Post };
    for (const Held held : {Held::Disk, Held::Post}) {
        SCOPED_TRACE(held == Held::Disk ? "a slow write" : "a slow POST");
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        Gate gate;
        Stub stub;
        auto settings = Settings("http://collector.invalid/collect");
        if (held == Held::Disk) settings.beforeStore = [&gate] { gate.Pass(); };
        settings.transport = [&](const std::string&, const std::string& body) {
            if (held == Held::Post) gate.Pass();
            std::lock_guard lock(stub.mutex);
            stub.bodies.push_back(nlohmann::json::parse(body));
            return 204;
        };
        ASSERT_TRUE(EventDelivery::Start(folder_.string(), settings));
        EventDelivery::Enqueue(Event("first"), 1);
        ASSERT_TRUE(gate.WaitUntilReached());
        std::vector<std::string> expected{"first"};
        for (int i = 0; i < 60; ++i) {
            expected.push_back("e" + std::to_string(i));
            EventDelivery::Enqueue(Event(expected.back()), i);
        }
        EXPECT_EQ(EventDelivery::QueuedCount(), 61u);
        EXPECT_FALSE(EventDelivery::Flush(0)) << "the sender is still held";
        gate.Open();
        ASSERT_TRUE(EventDelivery::Flush(10));
        ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
        EXPECT_EQ(stub.Names(), expected);
        EventDelivery::Stop();
    }
}

// The rows of the queue's file, read as another process would.
size_t RowsIn(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    size_t rows = 0;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "SELECT COUNT(*) FROM events",
            [](void* out, int, char** values, char**) {
                *static_cast<size_t*>(out) = std::stoul(values[0]);
                return 0;
            },
            &rows, nullptr);
    }
    sqlite3_close(db);
    return rows;
}

// While the collector keeps a POST waiting, what is recorded still reaches the file: a kill then
// loses nothing that Flush said was written.
TEST_F(EventDeliveryTest, EventsRecordedDuringASlowPostAreWrittenBeforeItEnds) {
    Collector collector({}, /*holdFirst=*/true);
    Start(collector.Url("/collect"));
    EventDelivery::Enqueue(Event("held"), 1);
    ASSERT_TRUE(collector.WaitForCalls(1));
    EventDelivery::Enqueue(Event("second"), 2);
    EventDelivery::Enqueue(Event("third"), 3);
    ASSERT_TRUE(EventDelivery::Flush(10));
    EXPECT_EQ(RowsIn(QueueFile()), 3u);
    collector.OpenGate();
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(collector.EventNames(), (std::vector<std::string>{"held", "second", "third"}));
    EXPECT_EQ(RowsIn(QueueFile()), 0u);
}

TEST_F(EventDeliveryTest, OneTransferHandleServesEveryPostOfASender) {
    Collector collector({503});
    const size_t before = EventDelivery::TransferHandlesMade();
    Start(collector.Url("/collect"), /*batchSize=*/1);
    for (const char* name : {"a", "b", "c"}) EventDelivery::Enqueue(Event(name), 1);
    ASSERT_TRUE(EventDelivery::WaitUntilDelivered(10));
    EXPECT_EQ(collector.calls().size(), 4u) << "a refusal, its retry and two more";
    EXPECT_EQ(EventDelivery::TransferHandlesMade() - before, 1u);
}

// A log listener may call into analytics from whatever thread logs, the sender's included, while
// the main thread starts and stops it: nothing may wait for a lock the other side holds.
TEST_F(EventDeliveryTest, StartAndStopUnderALogListenerThatCallsInDoNotDeadlock) {
    std::atomic<int> heard{0};
    listener_ = engine::Log::AddListener([&](const std::string& line, const std::string&, engine::LogType) {
        if (line.find("Analytics:") == std::string::npos) return;
        ++heard;
        if (EventDelivery::running()) EventDelivery::Enqueue(Event("from-log"), 1);
        (void)EventDelivery::QueuedCount();
        (void)EventDelivery::ClientId();
    });
    for (int round = 0; round < 20; ++round) {
        auto settings = Settings("http://collector.invalid/collect");
        settings.maxQueuedEvents = 3;  // every write past three logs a line
        // Every other round the sender ends in an exception, which it logs.
        settings.transport = [round](const std::string&, const std::string&) -> int {
            if (round % 2) throw std::runtime_error("boom");
            return 503;
        };
        ASSERT_TRUE(EventDelivery::Start(folder_.string(), settings));
        for (int i = 0; i < 5; ++i) EventDelivery::Enqueue(Event("e"), i);
        EventDelivery::Flush(10);
        // A second start stops the first sender itself.
        ASSERT_TRUE(EventDelivery::Start(folder_.string(), settings));
        EventDelivery::Enqueue(Event("e"), 1);
        EventDelivery::Stop();
    }
    EXPECT_GT(heard.load(), 0);
}

// The whole host with a queue file from an older version (a NULL body) and then with one that
// is no queue at all: each run reaches its stop, and so does the run after it.
TEST(EventDeliveryRunTest, TheHostRunsOnWithAnOldOrBrokenQueueFileAndSoDoesTheNextRun) {
    const std::filesystem::path cases = std::filesystem::path(HUBKIT_SOURCE_DIR) / "tests/fuzzcases";
    struct Case {
        const char* file;
        const char* says;
    };
    for (const Case& c : {Case{"queue_db_null_body.db", "Analytics: dropped 1 queued events it cannot use"},
                          Case{"queue_db_garbage.db", "queue.db.bad; starting a new queue"}}) {
        SCOPED_TRACE(c.file);
        hubtest::TempDir temp("hubkit-run-queue");
        const auto data = temp.path() / "data";
        hubtest::WriteFile(data / "analytics" / "queue.db", hubtest::ReadFile(cases / c.file));
        const std::string arguments = "run --clock virtual --stop-at play-button --data " + data.string() +
                                      " --cache " + (temp.path() / "cache").string();
        auto run = hubtest::RunHubkit(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("hubkit: reached play-button"), std::string::npos) << run.output;

        auto again = hubtest::RunHubkit(arguments);
        ASSERT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(again.output.find("Analytics: dropped"), std::string::npos) << again.output;
        EXPECT_EQ(again.output.find("cannot be used as the event queue"), std::string::npos) << again.output;
    }
}

} // namespace

namespace {

// Analytics posts follow the transfer rules of every other request: an https collector signed by
// an authority the operator's caBundle names is trusted, one it does not name is not.
TEST(EventDeliveryTlsTest, AnHttpsCollectorIsTrustedThroughTheCaBundle) {
    hubtest::TempDir temp("hubkit-delivery-tls");
    hubtest::LocalCa ca(temp.path() / "ca");
    const hubtest::TlsFiles files = ca.Issue("collector", {"127.0.0.1"});
    webtest::LoopbackServer collector(files.cert.string(), files.key.string());
    std::atomic<int> received{0};
    collector.http().Post("/collect", [&](const httplib::Request&, httplib::Response& res) {
        ++received;
        res.status = 204;
    });
    collector.Start();
    services::DeliverySettings settings;
    settings.endpoint = collector.Url("/collect");
    settings.firstRetrySeconds = 0.01;
    settings.maxRetrySeconds = 0.05;
    settings.requestTimeoutSeconds = 5;

    // Not trusted: the send fails on the certificate, and the batch stays queued.
    hubtest::LogCapture log;
    auto refused = [&] {
        for (const auto& line : log.Containing("Analytics: sending to https://127.0.0.1"))
            if (line.text.find("failed (") != std::string::npos) return true;
        return false;
    };
    engine::curl::SetCaBundle("");
    ASSERT_TRUE(EventDelivery::Start((temp.path() / "untrusted").string(), settings));
    EventDelivery::Enqueue(Event("map"), 1'700'000'000'000);
    for (int wait = 0; wait < 500 && !refused(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EventDelivery::Stop();
    EXPECT_TRUE(refused());
    EXPECT_EQ(received.load(), 0);

    engine::curl::SetCaBundle(ca.certFile().string());
    ASSERT_TRUE(EventDelivery::Start((temp.path() / "untrusted").string(), settings));
    for (int wait = 0; wait < 500 && received.load() == 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EventDelivery::Stop();
    engine::curl::SetCaBundle("");
    EXPECT_EQ(received.load(), 1) << "the queued batch went once the authority was trusted";
}

} // namespace
