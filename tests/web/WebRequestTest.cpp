/*
 * Tests the life of a web request from sending to its end: results, headers, redirects, local
 * files, timeouts, awaiting it in a routine, and the ways to end it early. The fixture serves
 * fixed routes on a loopback server, and the tests step the engine with RunUntil until a request
 * is done or has received data. Routes that stall wait at the server's gate, which lets a test act
 * while a body is half sent. Logs shared with routines and handlers outlive them, so a test can
 * still read what happened after they are gone.
 */
#include "engine/web/WebRequest.h"

#include "engine/core/Component.h"
#include "engine/core/Engine.h"
#include "engine/core/GameObject.h"
#include "engine/base/Log.h"
#include "engine/web/DownloadHandler.h"
#include "engine/web/WebRequestSystem.h"
#include "support/LoopbackSocket.h"
#include "web/LoopbackServer.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::WebRequest;
using Result = engine::WebRequest::Result;
using webtest::LoopbackServer;

using hubtest::ClosedPort;

using hubtest::RequestCapture;

// Requests in this file that set no handler get a buffer handler, which is what this reads. It
// gives an empty string when there is no such handler, for example after Dispose.
std::string BodyText(const WebRequest& request) {
    auto* buffer = request.GetDownloadHandler<engine::DownloadHandlerBuffer>();
    return buffer ? buffer->text() : std::string();
}

// Server callbacks write customHeaders_ and clientGone_ on other threads, so both are accessed
// through Note, WaitFor or the server's mutex.
class WebRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        auto& http = server_.http();
        http.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Answer", "42");
            res.set_content("hello world", "text/plain");
        });
        http.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("no such file", "text/plain");
        });
        http.Get("/headers", [this](const httplib::Request& req, httplib::Response& res) {
            // Stores how many X-Custom headers arrived, so a test can tell that none was sent.
            server_.Note([&] { customHeaders_ = req.get_header_value_count("X-Custom"); });
            res.set_content("ok", "text/plain");
        });
        http.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
        // Redirects to itself without end, so the client has to be the one that gives up.
        http.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // Announces a megabyte, sends a little, then holds the rest until the gate opens.
        http.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1 << 20, "application/octet-stream",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         // The temporary string lives until the end of the full
                                         // expression, so its data stays valid during the write.
                                         if (offset == 0) return sink.write(std::string(1000, 'x').data(), 1000);
                                         // When the wait answers false, the provider returns false
                                         // and the response is broken off short of the announced
                                         // length.
                                         return server_.WaitAtGate() && sink.write(std::string(1000, 'y').data(), 1000);
                                     });
        });
        // A chunked body that sends 64 KiB, holds at the gate, then keeps sending until the
        // client has gone, which it reports.
        http.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                std::string chunk(64 * 1024, 's');
                if (offset > 0 && !server_.WaitAtGate()) return false;
                // An upper bound, a little over 256 MiB, for a client that never disconnects.
                if (offset > (256u << 20)) {
                    sink.done();
                    return true;
                }
                if (!sink.write(chunk.data(), chunk.size())) {
                    // A failed write is how the server learns that the client has closed the
                    // connection.
                    server_.Note([&] { clientGone_ = true; });
                    return false;
                }
                return true;
            });
        });
        server_.Start();
    }

    void TearDown() override {
        // The engine first: dropping its transfers closes their connections, so the server's
        // keep-alive threads end at once.
        Engine::Reset(engine::ClockKind::Virtual);
        server_.Stop();
        engine::Log::SetStderrEnabled(true);
        // Comes last, when neither the engine nor the server can still be using the files.
        for (auto& folder : folders_) fs::remove_all(folder);
    }

    // Steps the engine on the calling thread until the request is done. Callers assert the answer
    // before reading the result.
    static bool RunUntilDone(const std::shared_ptr<WebRequest>& request) {
        return Engine::Instance().RunUntil([&] { return request->isDone(); }, 5000);
    }
    // Fetched anew each time, because a reset in the middle of a test replaces the system.
    static engine::WebRequestSystem& system() { return Engine::Instance().System<engine::WebRequestSystem>(); }

    // Remembers the folder so that TearDown removes it, even when an assertion ends the test
    // early.
    fs::path MakeFolder() {
        std::random_device rd;
        fs::path folder = fs::temp_directory_path() / ("hubkit-web-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(folder);
        folders_.push_back(folder);
        return folder;
    }

    // Waits for the server side to notice the closed connection. That happens on a later write, so
    // the gate has to be open by then.
    bool ClientGone() {
        return server_.WaitFor([this] { return clientGone_; });
    }

    LoopbackServer server_;
    size_t customHeaders_ = 0;
    bool clientGone_ = false;
    std::vector<fs::path> folders_;
};

TEST_F(WebRequestTest, AnOkResponseKeepsItsBodyAndHeaders) {
    auto request = WebRequest::Get(server_.Url("/hello"));
    request->SendWebRequest();
    // Sending starts the request but does not finish it, so no result may be visible before the
    // engine has stepped.
    EXPECT_FALSE(request->isDone());
    EXPECT_EQ(request->result(), Result::InProgress);

    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->result(), Result::Success);
    EXPECT_EQ(request->responseCode(), 200);
    EXPECT_EQ(request->error(), "");
    EXPECT_EQ(BodyText(*request), "hello world");
    // "hello world" is 11 bytes. The announced length is 11 too, which makes the progress 11 / 11
    // = 1.
    EXPECT_EQ(request->downloadedBytes(), 11u);
    EXPECT_EQ(request->contentLength(), 11);
    EXPECT_FLOAT_EQ(request->downloadProgress(), 1.0f);
    // Sent as X-Answer and asked for in lower case: header names are matched without regard to
    // case.
    EXPECT_EQ(request->GetResponseHeader("x-answer"), "42");
    // rfind with position 0 tests for a prefix, so a charset after the type would be accepted.
    EXPECT_EQ(request->GetResponseHeader("CONTENT-TYPE").rfind("text/plain", 0), 0u);
    // A header that is absent reads as an empty string, not as an error.
    EXPECT_EQ(request->GetResponseHeader("X-Absent"), "");
    EXPECT_EQ(system().transferCount(), 0u);
}

// A 404 is a complete HTTP exchange, so it is kept apart from a connection error, and the server's
// explanation in the body stays readable.
TEST_F(WebRequestTest, AnErrorStatusIsAProtocolErrorThatKeepsItsBody) {
    auto request = WebRequest::Get(server_.Url("/missing"));
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->result(), Result::ProtocolError);
    EXPECT_EQ(request->responseCode(), 404);
    EXPECT_NE(request->error().find("404"), std::string::npos) << request->error();
    EXPECT_EQ(BodyText(*request), "no such file");
}

TEST_F(WebRequestTest, ARefusedConnectionIsAConnectionErrorWithoutAStatus) {
    // Nothing listens on this port, so the connection is refused before there is any response.
    auto request = WebRequest::Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/hello");
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->result(), Result::ConnectionError);
    EXPECT_EQ(request->responseCode(), 0);
    EXPECT_FALSE(request->error().empty());
    EXPECT_EQ(BodyText(*request), "");
    // Progress tells that the request is over, not that it succeeded: it is 1 though no byte
    // arrived.
    EXPECT_FLOAT_EQ(request->downloadProgress(), 1.0f);
}

// Uses a capture of the raw request text, since a parsed header map would not show the exact
// spelling and the empty value.
TEST_F(WebRequestTest, RequestHeadersGoOutAsSetEvenWhenEmpty) {
    RequestCapture capture;
    auto request = WebRequest::Get(capture.Url());
    request->SetRequestHeader("Accept-Encoding", "");
    request->SetRequestHeader("X-Custom", "first");
    request->SetRequestHeader("x-custom", "second");
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    ASSERT_EQ(request->result(), Result::Success) << request->error();

    const std::string& head = capture.head();
    // An empty value still goes out as a bare "Accept-Encoding:" line; it does not drop the
    // header.
    EXPECT_NE(head.find("\r\nAccept-Encoding:\r\n"), std::string::npos) << head;
    // The second set replaced the first, since names are compared without regard to case. The
    // spelling of the first call, X-Custom, is the one that is sent.
    EXPECT_NE(head.find("\r\nX-Custom: second\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("first"), std::string::npos) << head;
    EXPECT_EQ(BodyText(*request), "ok");
}

// Runs both requests at once, so the endless one must not keep the other from finishing.
TEST_F(WebRequestTest, RedirectsAreFollowedToTheFinalResponseAndBounded) {
    auto followed = WebRequest::Get(server_.Url("/redirect"));
    auto looping = WebRequest::Get(server_.Url("/loop"));
    followed->SendWebRequest();
    looping->SendWebRequest();
    ASSERT_TRUE(Engine::Instance().RunUntil([&] { return followed->isDone() && looping->isDone(); }, 5000));

    EXPECT_EQ(followed->result(), Result::Success);
    EXPECT_EQ(followed->responseCode(), 200);
    EXPECT_EQ(BodyText(*followed), "hello world");
    // Location belonged to the redirect response. The headers kept are those of the final
    // response, which has none.
    EXPECT_EQ(followed->GetResponseHeader("Location"), "");
    EXPECT_EQ(followed->GetResponseHeader("X-Answer"), "42");

    // Too many redirects count as a connection error, even though the server did answer.
    EXPECT_EQ(looping->result(), Result::ConnectionError);
}

TEST_F(WebRequestTest, LocalFilesAreReadByPathOrFileUrl) {
    fs::path folder = MakeFolder();
    // The space and the # test both forms: a plain path takes them literally, while in a URL they
    // must be written %20 and %23, as an unescaped # would start a fragment.
    fs::path file = folder / "config #1.json";
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // request reads it.
    std::ofstream(file, std::ios::binary) << R"({"answer": 42})";
    std::string encoded = "file://" + folder.string() + "/config%20%231.json";

    struct Case {
        const char* name;
        std::string url;
    };
    const std::vector<Case> cases = {
        {"absolute path", file.string()},
        {"relative path", fs::relative(file, fs::current_path()).string()},
        {"file URL", encoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = WebRequest::Get(c.url);
        request->SendWebRequest();
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_EQ(request->result(), Result::Success) << request->error();
        // A local read has no HTTP status, so the code stays 0 even on success.
        EXPECT_EQ(request->responseCode(), 0);
        EXPECT_EQ(BodyText(*request), R"({"answer": 42})");
        // The length of {"answer": 42} in bytes, taken from the file itself.
        EXPECT_EQ(request->contentLength(), 14);
    }

    // A missing file is reported like a failed connection, with code 0 and a message.
    auto missing = WebRequest::Get((folder / "absent.json").string());
    missing->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(missing));
    EXPECT_EQ(missing->result(), Result::ConnectionError);
    EXPECT_EQ(missing->responseCode(), 0);
    EXPECT_FALSE(missing->error().empty());
}

// Each case sets one timeout and leaves the other off with 0, so the one under test must be what
// ends the request.
TEST_F(WebRequestTest, TimeoutsEndATransferThatStopsSending) {
    struct Case {
        const char* name;
        double timeout;
        double stallTimeout;
    };
    for (const Case& c : {Case{"whole-transfer timeout", 0.3, 0}, Case{"stall timeout", 0, 0.2}}) {
        SCOPED_TRACE(c.name);
        auto request = WebRequest::Get(server_.Url("/hold"));
        request->SetTimeout(c.timeout);
        request->SetStallTimeout(c.stallTimeout);
        request->SendWebRequest();
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_EQ(request->result(), Result::ConnectionError);
        EXPECT_FALSE(request->error().empty());
        // The status arrived before the body stopped: the failure is still not a protocol error.
        EXPECT_EQ(request->responseCode(), 200);
        EXPECT_EQ(request->contentLength(), 1 << 20);
        // The first write of the route; the rest was still waiting at the gate. Progress is 1000 /
        // 1048576, about 0.001.
        EXPECT_EQ(request->downloadedBytes(), 1000u);
        EXPECT_LT(request->downloadProgress(), 0.01f);
        EXPECT_EQ(system().transferCount(), 0u);
    }
}

// The owner of the step operations below.
class RequestOwner : public engine::Component {};

// Kept outside the coroutine, because its own state is gone when the routine is stopped. The
// counter shows a second resume, which the flag would hide.
struct AwaitLog {
    bool resumed = false;
    bool doneAtResume = false;
    int resumes = 0;
};

// Takes both pointers by value: parameters are copied into the coroutine frame, so the request and
// the log stay alive while it is suspended. Nothing after the co_await runs if the routine is
// ended there.
engine::Routine AwaitRequest(std::shared_ptr<WebRequest> request, std::shared_ptr<AwaitLog> log) {
    co_await request->SendWebRequest();
    log->resumed = true;
    log->doneAtResume = request->isDone();
    ++log->resumes;
}

// The request must already be done at the moment the routine goes on, so the code after the
// co_await can read the body at once.
TEST_F(WebRequestTest, AStepAwaitingARequestResumesOnceItIsDone) {
    auto request = WebRequest::Get(server_.Url("/hello"));
    auto log = std::make_shared<AwaitLog>();
    auto* owner = engine::GameObject::Create("owner")->AddComponent<RequestOwner>();
    owner->StartRoutine(AwaitRequest(request, log));
    EXPECT_FALSE(log->resumed);

    ASSERT_TRUE(Engine::Instance().RunUntil([&] { return log->resumed; }, 5000));
    EXPECT_TRUE(log->doneAtResume);
    EXPECT_EQ(BodyText(*request), "hello world");
}

// Tries both ways a waiting routine can go away. The test still holds the request, so the abort
// must come from the end of the wait and not from the request being released.
TEST_F(WebRequestTest, EndingTheAwaitingStepAbortsTheTransfer) {
    enum class Ending { DestroyOwner, StopRoutine };
    for (Ending ending : {Ending::DestroyOwner, Ending::StopRoutine}) {
        SCOPED_TRACE(ending == Ending::DestroyOwner ? "destroy the owner" : "stop the routine");
        // Clears what the previous pass left, or ClientGone would succeed at once.
        server_.Note([&] { clientGone_ = false; });
        server_.CloseGate();
        auto request = WebRequest::Get(server_.Url("/stream"));
        auto log = std::make_shared<AwaitLog>();
        auto* object = engine::GameObject::Create("owner");
        auto* owner = object->AddComponent<RequestOwner>();
        auto handle = owner->StartRoutine(AwaitRequest(request, log));
        // Waits until the body is on its way, so that it is a running transfer that gets cut off.
        ASSERT_TRUE(Engine::Instance().RunUntil([&] { return request->downloadedBytes() > 0; }, 5000));
        EXPECT_FLOAT_EQ(request->downloadProgress(), 0.0f);  // chunked: no length to measure against

        if (ending == Ending::DestroyOwner)
            engine::GameObject::Destroy(object, engine::DestroyMode::Immediate);
        else
            owner->StopRoutine(handle);

        // Checked with no frame in between: ending the routine aborts the request before the call
        // returns, and the coroutine does not go on.
        EXPECT_FALSE(log->resumed);
        EXPECT_TRUE(request->isDone());
        EXPECT_EQ(request->result(), Result::ConnectionError);
        EXPECT_EQ(request->error(), "Request aborted");
        EXPECT_EQ(system().transferCount(), 0u);
        // The server handler is still held. Once released it writes, fails and reports the client
        // gone, which shows that the connection was really closed.
        server_.OpenGate();
        EXPECT_TRUE(ClientGone());
        // In the other case the owner has been destroyed already.
        if (ending == Ending::StopRoutine) engine::GameObject::Destroy(object, engine::DestroyMode::Immediate);
    }
}

// The test keeps the request across the reset, so the object outlives the engine that ran it.
TEST_F(WebRequestTest, AnEngineResetLeavesRunningRequestsAbortedAndInert) {
    auto request = WebRequest::Get(server_.Url("/stream"));
    request->SendWebRequest();
    ASSERT_TRUE(Engine::Instance().RunUntil([&] { return request->downloadedBytes() > 0; }, 5000));

    Engine::Reset(engine::ClockKind::Virtual);
    EXPECT_TRUE(request->isDone());
    EXPECT_EQ(request->result(), Result::ConnectionError);
    // Both calls reach a request that has already ended and whose engine has been replaced, and
    // they must do nothing harmful.
    request->Abort();
    request->Dispose();
    server_.OpenGate();
    EXPECT_TRUE(ClientGone());

    // The next engine makes a new system that works as the first one did.
    auto next = WebRequest::Get(server_.Url("/hello"));
    next->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(next));
    EXPECT_EQ(BodyText(*next), "hello world");
}

// Captures the log, because these misuses are reported as errors there and not by exceptions.
TEST_F(WebRequestTest, ARequestIsSentOnceAndConfiguredOnlyBeforeItIsSent) {
    hubtest::LogCapture log;
    auto request = WebRequest::Get(server_.Url("/headers"));
    request->SendWebRequest();
    // This and the timeout come after sending, so both must be ignored; the checks below find no
    // X-Custom at the server and a timeout that is still 0.
    request->SetRequestHeader("X-Custom", "late");
    request->SetTimeout(1);
    ASSERT_TRUE(RunUntilDone(request));
    auto again = request->SendWebRequest();
    // A second send returns something that is ready at once, so a routine awaiting it would not
    // hang, and the first result stays.
    EXPECT_TRUE(again.await_ready());
    EXPECT_EQ(request->result(), Result::Success);
    {
        // The count is written on a server thread, so it is read under the server's lock.
        std::lock_guard lock(server_.mutex());
        EXPECT_EQ(customHeaders_, 0u);
    }
    EXPECT_EQ(request->timeout(), 0);

    auto disposed = WebRequest::Get(server_.Url("/hello"));
    disposed->Dispose();
    // Disposing twice is allowed and logs nothing.
    disposed->Dispose();
    disposed->SendWebRequest();
    EXPECT_EQ(disposed->downloadHandler(), nullptr);
    EXPECT_EQ(system().transferCount(), 0u);
    // One error for each misuse: the late header, the late timeout, the second send and the send
    // after Dispose.
    EXPECT_EQ(log.Lines(engine::LogType::Error).size(), 4u);
}

// What a request told its handler, kept apart from the handler because the request owns it.
struct HandlerLog {
    size_t chunks = 0;
    int completes = 0;
    // Holds "completed", "aborted" or "failed" for each EndTransfer call, so a double report shows
    // as a second entry.
    std::vector<std::string> ends;  // how each end of the transfer was reported
    int alive = 0;
    // Run once from inside the next ReceiveData or CompleteContent.
    std::function<void()> onData;
    std::function<void()> onComplete;
};

// Counts its callbacks and can run a hook from inside them, which lets a test end the request in
// the middle of a delivery.
class CountingReceiver final : public engine::DownloadHandlerScript {
public:
    explicit CountingReceiver(std::shared_ptr<HandlerLog> log) : DownloadHandlerScript(4096), log_(std::move(log)) {
        ++log_->alive;
    }
    ~CountingReceiver() override { --log_->alive; }

protected:
    bool ReceiveData(const uint8_t*, size_t) override {
        ++log_->chunks;
        // The hook is taken out of the log before it runs, so it runs once even if more data
        // follows. It may dispose of the request that owns this receiver, so no member is used
        // after it.
        if (auto hook = std::exchange(log_->onData, nullptr)) hook();
        return true;
    }
    void CompleteContent() override {
        ++log_->completes;
        if (auto hook = std::exchange(log_->onComplete, nullptr)) hook();
    }

private:
    // Records the outcome before returning success, so the handler adds no failure of its own to
    // the ending under test.
    engine::Status EndTransfer(Outcome outcome) override {
        log_->ends.push_back(outcome == Outcome::Completed ? "completed"
                             : outcome == Outcome::Aborted ? "aborted"
                                                           : "failed");
        return {};
    }

    std::shared_ptr<HandlerLog> log_;
};

// Every way a request can end, at every point of its life: it ends once, its handler hears that
// end once (and nothing when it never began), an awaiting step resumes once, and what it reports
// afterwards no longer changes.
TEST_F(WebRequestTest, EachWayOfEndingIsReportedOnceAndThenStays) {
    // When is the point in the request's life, and What is the action taken there. A case combines
    // the two with the state that has to remain.
    enum class When { BeforeSend, MidBody, AfterDone, InsideData, InsideComplete };
    enum class What { Abort, Dispose, ResetEngine };
    struct Case {
        const char* name;
        When when;
        What what;
        // The expected state: the final result, the ends the handler heard, the completion
        // callbacks, the resumes of the awaiting routine, and whether the request still has its
        // handler.
        Result result;
        std::vector<std::string> ends;
        int completes;
        int resumes;
        bool handlerKept;
    };
    const std::vector<std::string> none, aborted{"aborted"}, completed{"completed"};
    // Before sending, the handler hears nothing, yet a routine that awaits the request still
    // resumes. The engine reset expects no resume, because the waiting routine goes with the old
    // engine. Dispose drops the handler and Abort keeps it. After success neither changes the
    // result.
    const std::vector<Case> cases = {
        {"abort before send", When::BeforeSend, What::Abort, Result::ConnectionError, none, 0, 1, true},
        {"dispose before send", When::BeforeSend, What::Dispose, Result::ConnectionError, none, 0, 1, false},
        {"abort while sending", When::MidBody, What::Abort, Result::ConnectionError, aborted, 0, 1, true},
        {"dispose while sending", When::MidBody, What::Dispose, Result::ConnectionError, aborted, 0, 1, false},
        {"engine reset while sending", When::MidBody, What::ResetEngine, Result::ConnectionError, aborted, 0, 0, true},
        {"abort after done", When::AfterDone, What::Abort, Result::Success, completed, 1, 1, true},
        {"dispose after done", When::AfterDone, What::Dispose, Result::Success, completed, 1, 1, false},
        {"abort from a data callback", When::InsideData, What::Abort, Result::ConnectionError, aborted, 0, 1, true},
        {"dispose from a data callback", When::InsideData, What::Dispose, Result::ConnectionError, aborted, 0, 1, false},
        // The body had ended and the receiver heard so, but the request had not: it ends aborted.
        {"dispose from the completion callback", When::InsideComplete, What::Dispose, Result::ConnectionError, aborted,
         1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier pass may have opened the gate; it has to be shut before /stream is requested
        // again.
        server_.CloseGate();
        server_.Note([&] { clientGone_ = false; });
        auto handlerLog = std::make_shared<HandlerLog>();
        auto awaitLog = std::make_shared<AwaitLog>();
        // The mid-body cases need a body that cannot finish by itself; the others need one that
        // can.
        auto request = WebRequest::Get(server_.Url(c.when == When::MidBody ? "/stream" : "/hello"));
        request->SetDownloadHandler(std::make_unique<CountingReceiver>(handlerLog));
        WebRequest* raw = request.get();
        // Captures a plain pointer on purpose: the log would otherwise own the request, which owns
        // the receiver, which owns the log. The local request outlives each use of the hook.
        auto act = [&c, raw] {
            if (c.what == What::Abort) raw->Abort();
            if (c.what == What::Dispose) raw->Dispose();
            if (c.what == What::ResetEngine) Engine::Reset(engine::ClockKind::Virtual);
        };
        if (c.when == When::InsideData) handlerLog->onData = act;
        if (c.when == When::InsideComplete) handlerLog->onComplete = act;

        // Acts before the routine starts, so AwaitRequest below sends a request that has already
        // ended.
        if (c.when == When::BeforeSend) act();
        auto* owner = engine::GameObject::Create("owner")->AddComponent<RequestOwner>();
        owner->StartRoutine(AwaitRequest(request, awaitLog));
        if (c.when == When::MidBody) {
            ASSERT_TRUE(Engine::Instance().RunUntil([&] { return handlerLog->chunks > 0; }, 5000));
            EXPECT_FALSE(request->isDone());
            EXPECT_EQ(request->result(), Result::InProgress);
            act();
        }
        // Asks for the current engine, which after the reset case is the new one.
        ASSERT_TRUE(RunUntilDone(request));
        if (c.when == When::AfterDone) act();
        // Copies the state just after the ending, to compare it with what the request reports
        // after the further calls below.
        Result result = request->result();
        std::string error = request->error();
        // Nothing more happens to an ended request, whatever its owners do next.
        Engine::Instance().RunFrames(5);
        request->Abort();
        request->SendWebRequest();
        // Frames run before and after the extra Abort and send, so a late callback, a second
        // resume or a new transfer would have time to show.
        Engine::Instance().RunFrames(5);

        EXPECT_TRUE(request->isDone());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(request->result(), c.result);
        EXPECT_EQ(request->error(), error);
        // Each early ending gives the same message, whichever action caused it; success leaves the
        // error empty.
        EXPECT_EQ(error, c.result == Result::Success ? "" : "Request aborted");
        EXPECT_EQ(handlerLog->ends, c.ends);
        EXPECT_EQ(handlerLog->completes, c.completes);
        EXPECT_EQ(awaitLog->resumes, c.resumes);
        EXPECT_EQ(request->downloadHandler() != nullptr, c.handlerKept);
        // A handler that was kept must be alive and one that was dropped must be destroyed, not
        // merely detached.
        EXPECT_EQ(handlerLog->alive, c.handlerKept ? 1 : 0);
        EXPECT_EQ(system().transferCount(), 0u);
        // Just these cases use /stream, so the others have no held server handler to release.
        if (c.when == When::MidBody) {
            server_.OpenGate();
            EXPECT_TRUE(ClientGone());
        }
        // Dispose on an ended request frees the handler if it is still there, and must leave the
        // result as it was.
        request->Dispose();
        EXPECT_EQ(handlerLog->alive, 0);
        EXPECT_EQ(request->result(), c.result);
    }
}

} // namespace
