/*
 * Runs download handlers against a loopback HTTP server, covering bodies written to a file,
 * streamed to a receiver in chunks, or passed to a direct sink. The fixture resets the engine,
 * adds its routes and starts the server; a test then builds a request, gives it a handler, sends
 * it and steps the engine until the request is done. A request owns its handler, so the receivers
 * write what they see into a shared log that the test keeps and reads afterwards. Server callbacks
 * run on other threads and report back through the server's Note and WaitFor.
 */
#include "engine/web/DownloadHandler.h"

#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/time/Time.h"
#include "engine/web/WebRequest.h"
#include "engine/web/WebRequestSystem.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::WebRequest;
using Result = engine::WebRequest::Result;
using webtest::LoopbackServer;
using webtest::Pattern;

// Not a multiple of the receivers' buffer sizes: 3145735 is 768 * 4096 + 7, so the body has an
// uneven tail that must arrive too.
constexpr size_t kBigSize = (3u << 20) + 7;
constexpr size_t kHugeSize = 96u << 20;
// The route sends pieces of 7000 bytes, so this is 14 full pieces (98000) and a last one of 2003.
constexpr size_t kChunkedSize = 100 * 1000 + 3;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// What a streaming receiver saw, kept apart from it because the request owns the receiver.
struct ReceiverLog {
    std::vector<std::string> events;  // "length", "data" (consecutive chunks folded), "complete"
    // One of the names used in events; while empty it matches no callback.
    std::string throwIn;              // the callback that throws, once
    // Clears the name before throwing, so a later callback of the same kind goes through.
    void MaybeThrow(const std::string& event) {
        if (throwIn != event) return;
        throwIn.clear();
        throw std::runtime_error("receiver boom");
    }
    // Stays 0 when no content length was reported, as with a chunked body.
    uint64_t announced = 0;
    std::string bytes;
    bool keepBytes = true;   // false: only check them against the pattern, for large bodies
    // Doubles as the pattern offset of the next chunk when the bytes are not kept.
    uint64_t received = 0;
    bool patternBroken = false;
    size_t chunks = 0;
    size_t largestChunk = 0;
    bool emptyChunk = false;
    // This flag and the next are sticky: once a callback has set one, later good callbacks do not
    // clear it.
    bool offMainThread = false;
    bool insideTransfer = false;
    // Keyed by frame number. The map is ordered, so begin() is the first frame that delivered
    // data.
    std::map<uint64_t, size_t> bytesPerFrame;
    size_t refuseAfter = SIZE_MAX;  // chunks accepted before ReceiveData answers false
    // When set, the first chunk drops this last reference to the receiver's own request.
    std::shared_ptr<WebRequest> releaseOnFirstChunk;
    // Receivers that now exist, counted by their constructor and destructor; it shows when a
    // request lets go of its handler.
    int alive = 0;
};

class RecordingReceiver final : public engine::DownloadHandlerScript {
public:
    // Must be constructed on the thread that steps the engine, since that thread's id is what the
    // callbacks are compared with.
    RecordingReceiver(size_t bufferSize, std::shared_ptr<ReceiverLog> log)
        : DownloadHandlerScript(bufferSize), log_(std::move(log)), mainThread_(std::this_thread::get_id()) {
        ++log_->alive;
    }
    ~RecordingReceiver() override { --log_->alive; }

protected:
    // Throws before recording, so a chunk that throws leaves no trace in events or bytes. A
    // refused chunk is recorded in full: with refuseAfter at 2, the third call makes chunks 3,
    // finds 3 <= 2 false and stops the transfer.
    bool ReceiveData(const uint8_t* data, size_t length) override {
        Check();
        log_->MaybeThrow("data");
        // Folds a run of chunks into one entry, so the expected event list does not depend on how
        // the body was split.
        if (log_->events.empty() || log_->events.back() != "data") log_->events.push_back("data");
        log_->emptyChunk |= length == 0;
        log_->largestChunk = std::max(log_->largestChunk, length);
        const char* text = reinterpret_cast<const char*>(data);
        if (log_->keepBytes)
            log_->bytes.append(text, length);
        else
            log_->patternBroken |= !webtest::MatchesPattern(log_->received, text, length);
        // Counted after the pattern check above, which needs the offset at which this chunk
        // starts.
        log_->received += length;
        log_->bytesPerFrame[engine::Time::frameCount()] += length;
        // May drop the last outside reference to the request that owns this receiver. The next
        // line still reads log_, so it relies on the request being held until the callback
        // returns.
        log_->releaseOnFirstChunk.reset();
        return ++log_->chunks <= log_->refuseAfter;
    }
    // Unlike ReceiveData, this records its event before it may throw.
    void ReceiveContentLength(uint64_t length) override {
        Check();
        log_->events.push_back("length");
        log_->announced = length;
        log_->MaybeThrow("length");
    }
    void CompleteContent() override {
        Check();
        log_->events.push_back("complete");
        log_->MaybeThrow("complete");
    }

private:
    // Called first in each callback, so that a callback that goes on to throw has still been
    // checked. FindSystem may find no system, in which case insideTransfer is left alone.
    void Check() {
        log_->offMainThread |= std::this_thread::get_id() != mainThread_;
        auto* system = Engine::Instance().FindSystem<engine::WebRequestSystem>();
        log_->insideTransfer |= system && system->insideTransfer();
    }

    std::shared_ptr<ReceiverLog> log_;
    std::thread::id mainThread_;
};

// Gives each test a fresh engine, its own server and its own folder. Requests made by the helpers
// are not sent yet, so a test can still configure them.
class DownloadHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        // The random suffix keeps test processes that run side by side out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("hubkit-download-" + std::to_string(std::random_device()()));
        fs::create_directories(folder_);
        auto& http = server_.http();
        http.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello world", "text/plain"); });
        http.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(Pattern(kBigSize), "application/octet-stream");
        });
        // Served piece by piece from the pattern, so a large body is never built whole.
        http.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kHugeSize, "application/octet-stream",
                                     [](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // Two periods let a piece start anywhere in the first and
                                         // run on for a whole period: the worst case starts at
                                         // 64255 and ends at 128511, inside the 128512 bytes.
                                         static const std::string twoPeriods = Pattern(2 * webtest::kPatternPeriod);
                                         // May write less than was asked for; the server calls
                                         // again with the offset moved on by what was written.
                                         size_t n = std::min(length, webtest::kPatternPeriod);
                                         return sink.write(twoPeriods.data() + offset % webtest::kPatternPeriod, n);
                                     });
        });
        http.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
                static const std::string body = Pattern(kChunkedSize);
                // A chunked body has no announced size, so done() has to mark its end.
                if (offset >= body.size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body.data() + offset, std::min<size_t>(7000, body.size() - offset));
            });
        });
        // 64 KiB, then held at the gate, then more until the client has gone.
        http.Get("/stream", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [this](size_t offset, httplib::DataSink& sink) {
                std::string chunk(64 * 1024, 's');
                // Offset 0 skips the gate, so the client gets its first piece while the rest
                // waits. A false answer from the gate breaks the response off.
                if (offset > 0 && !server_.WaitAtGate()) return false;
                // Bounds the stream at a little over 256 MiB in case the client never leaves.
                if (offset > (256u << 20)) {
                    sink.done();
                    return true;
                }
                if (!sink.write(chunk.data(), chunk.size())) {
                    // This runs on a server thread, so the flag is set through Note, the
                    // counterpart of the WaitFor that a test reads it with.
                    server_.Note([&] { clientGone_ = true; });
                    return false;
                }
                return true;
            });
        });
        server_.Start();
    }

    // Resets the engine first to end transfers that still run, then stops the server, and removes
    // the folder last, when no handler writes into it any more.
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
        server_.Stop();
        engine::Log::SetStderrEnabled(true);
        fs::remove_all(folder_);
    }

    // Passes on RunUntil's answer. Tests assert it first, because the result means little while
    // the request is still running.
    static bool RunUntilDone(const std::shared_ptr<WebRequest>& request) {
        return Engine::Instance().RunUntil([&] { return request->isDone(); }, 5000);
    }
    // Looks the system up on each call instead of keeping a reference, since Engine::Reset
    // replaces the engine it belongs to.
    static engine::WebRequestSystem& system() { return Engine::Instance().System<engine::WebRequestSystem>(); }

    std::shared_ptr<WebRequest> ToFile(const std::string& path, const std::string& target) {
        auto request = WebRequest::Get(server_.Url(path));
        request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerFile>(target));
        return request;
    }
    std::shared_ptr<WebRequest> ToReceiver(const std::string& path, size_t bufferSize, std::shared_ptr<ReceiverLog> log) {
        auto request = WebRequest::Get(server_.Url(path));
        request->SetDownloadHandler(std::make_unique<RecordingReceiver>(bufferSize, std::move(log)));
        return request;
    }

    LoopbackServer server_;
    fs::path folder_;
    bool clientGone_ = false;
};

// Downloads 3145735 bytes and then 11 to the same path. Without truncation the second file would
// keep the tail of the first.
TEST_F(DownloadHandlerTest, TheFileHandlerWritesTheExactBodyAndTruncatesOnReuse) {
    fs::path target = folder_ / "package.zip";
    auto big = ToFile("/big", target.string());
    big->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(big));
    ASSERT_EQ(big->result(), Result::Success) << big->error();
    EXPECT_EQ(big->GetDownloadHandler<engine::DownloadHandlerFile>()->writtenBytes(), kBigSize);
    // The handler closed the file when the transfer ended, before the request is released.
    EXPECT_TRUE(ReadFile(target) == Pattern(kBigSize));

    auto small = ToFile("/hello", target.string());
    small->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(small));
    EXPECT_EQ(small->result(), Result::Success);
    EXPECT_EQ(ReadFile(target), "hello world");
}

TEST_F(DownloadHandlerTest, AFileThatCannotBeWrittenIsADataProcessingError) {
    struct Case {
        const char* name;
        std::string target;
    };
    // The two targets fail at different steps: a file in an absent folder cannot be opened, while
    // /dev/full opens and then refuses the bytes with a "no space" error.
    const std::vector<Case> cases = {
        {"missing folder", (folder_ / "absent" / "package.zip").string()},
        {"full device", "/dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = ToFile("/big", c.target);
        request->SendWebRequest();
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_EQ(request->result(), Result::DataProcessingError);
        // The message has to name the target, so that a user can tell which file failed.
        EXPECT_NE(request->error().find(c.target), std::string::npos) << request->error();
        EXPECT_EQ(system().transferCount(), 0u);
    }
}

// The two passes use different file names, so the file kept by the first cannot affect the
// existence check of the second.
TEST_F(DownloadHandlerTest, AnAbortedFileDownloadKeepsOrRemovesThePartialFile) {
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove on abort" : "keep on abort");
        // The first pass leaves the gate open, so it is closed again here. The body then stalls
        // after its first 64 KiB and cannot end before the abort.
        server_.CloseGate();
        fs::path target = folder_ / (remove ? "removed.bin" : "kept.bin");
        auto request = ToFile("/stream", target.string());
        request->GetDownloadHandler<engine::DownloadHandlerFile>()->SetRemoveFileOnAbort(remove);
        request->SendWebRequest();
        ASSERT_TRUE(Engine::Instance().RunUntil([&] { return request->downloadedBytes() > 0; }, 5000));

        request->Abort();
        // No frame runs between Abort and these checks: the result, the error and the state of the
        // file must be settled when Abort returns.
        EXPECT_EQ(request->result(), Result::ConnectionError);
        EXPECT_EQ(request->error(), "Request aborted");
        EXPECT_EQ(fs::exists(target), !remove);
        if (!remove) {
            // Equal sizes show that the bytes counted as downloaded had reached the file and were
            // not lost in a buffer.
            EXPECT_EQ(fs::file_size(target), request->downloadedBytes());
        }
        // Lets the held server handler go on, so that it finds the client gone and returns.
        server_.OpenGate();
    }
}

// Covers a body with a Content-Length and a chunked one without. The first must report "length",
// "data", "complete", the second just "data", "complete" with announced still 0.
TEST_F(DownloadHandlerTest, AReceiverGetsBoundedChunksOnTheMainThreadAfterThePoll) {
    struct Case {
        const char* path;
        size_t size;
        bool announced;
    };
    for (const Case& c : {Case{"/big", kBigSize, true}, Case{"/chunked", kChunkedSize, false}}) {
        SCOPED_TRACE(c.path);
        auto log = std::make_shared<ReceiverLog>();
        auto request = ToReceiver(c.path, 4096, log);
        request->SendWebRequest();
        ASSERT_TRUE(RunUntilDone(request));
        ASSERT_EQ(request->result(), Result::Success) << request->error();

        std::vector<std::string> expected = {"data", "complete"};
        if (c.announced) expected.insert(expected.begin(), "length");
        EXPECT_EQ(log->events, expected);
        EXPECT_EQ(log->announced, c.announced ? c.size : 0u);
        EXPECT_TRUE(log->bytes == Pattern(c.size));
        EXPECT_LE(log->largestChunk, 4096u);
        EXPECT_FALSE(log->emptyChunk);
        EXPECT_FALSE(log->offMainThread);
        // False here means that the callbacks ran after the poll had returned, not from within it.
        EXPECT_FALSE(log->insideTransfer);
        EXPECT_EQ(request->downloadedBytes(), c.size);
    }
}

// The third chunk is the refused one, so three calls are counted. No "complete" may follow, and
// the transfer must be gone from the system.
TEST_F(DownloadHandlerTest, AReceiverThatRefusesDataStopsTheTransfer) {
    auto log = std::make_shared<ReceiverLog>();
    log->refuseAfter = 2;
    auto request = ToReceiver("/big", 1024, log);
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(request->result(), Result::DataProcessingError);
    EXPECT_EQ(log->chunks, 3u);
    EXPECT_EQ(log->events, (std::vector<std::string>{"length", "data"}));
    EXPECT_EQ(system().transferCount(), 0u);
}

// A receiver is outside code: one that throws fails its own request, and the loop goes on.
TEST_F(DownloadHandlerTest, AReceiverThatThrowsFailsItsRequestOnly) {
    // Uses /hello, whose set_content sends a Content-Length, so that all three callbacks are
    // reached.
    for (const char* where : {"length", "data", "complete"}) {
        SCOPED_TRACE(where);
        auto log = std::make_shared<ReceiverLog>();
        log->throwIn = where;
        auto request = ToReceiver("/hello", 1024, log);
        request->SendWebRequest();
        bool done = false;
        // The assignment sits inside the macro so that the outcome can be asserted separately from
        // the absence of an exception.
        EXPECT_NO_THROW(done = RunUntilDone(request));
        ASSERT_TRUE(done);
        EXPECT_EQ(request->result(), Result::DataProcessingError);
        EXPECT_EQ(request->error(), "The download handler failed with an exception");
        EXPECT_EQ(system().transferCount(), 0u);
    }
}

// Checks two things in turn: an abort cuts off delivery at once, and the receiver then lives
// exactly as long as its request.
TEST_F(DownloadHandlerTest, AbortingMidBodyDeliversNothingMoreAndReleasingFreesTheReceiver) {
    auto log = std::make_shared<ReceiverLog>();
    auto request = ToReceiver("/stream", 65536, log);
    request->SendWebRequest();
    ASSERT_TRUE(Engine::Instance().RunUntil([&] { return !log->bytes.empty(); }, 5000));

    request->Abort();
    // Taken right after the abort; the count must still be the same when the server has resumed
    // and more frames have run.
    size_t received = log->bytes.size();
    server_.OpenGate();
    EXPECT_TRUE(server_.WaitFor([this] { return clientGone_; }));
    // Gives data that was already queued or on its way a chance to be delivered, which would be a
    // failure.
    Engine::Instance().RunFrames(30);
    EXPECT_EQ(log->bytes.size(), received);
    EXPECT_EQ(log->events, (std::vector<std::string>{"data"}));
    EXPECT_EQ(request->result(), Result::ConnectionError);
    EXPECT_EQ(request->error(), "Request aborted");

    // Aborting alone does not destroy the handler; releasing the last reference to the request
    // does.
    EXPECT_EQ(log->alive, 1);
    request.reset();
    EXPECT_EQ(log->alive, 0);
}

TEST_F(DownloadHandlerTest, AReceiverMayReleaseItsOwnRequestFromACallback) {
    auto log = std::make_shared<ReceiverLog>();
    std::weak_ptr<WebRequest> watch;
    {
        auto request = ToReceiver("/big", 4096, log);
        request->SendWebRequest();
        watch = request;
        // The move empties the local pointer, so the log now holds the test's one owning
        // reference; watch does not keep the request alive.
        log->releaseOnFirstChunk = std::move(request);
    }
    ASSERT_TRUE(Engine::Instance().RunUntil([&] { return watch.expired(); }, 5000));
    // The delivering pass holds the request until it is over (so the receiver is not destroyed
    // under its own callback); then the request goes, with its transfer and its receiver.
    EXPECT_GE(log->chunks, 1u);
    EXPECT_EQ(log->alive, 0);
    EXPECT_EQ(system().transferCount(), 0u);
}

// Sends 96 MiB and sums the bytes delivered in each frame. The bytes are checked against the
// pattern as they arrive and not stored.
TEST_F(DownloadHandlerTest, ALargeBodyIsHeldBackWhileItsReceiverIsBehind) {
    auto log = std::make_shared<ReceiverLog>();
    log->keepBytes = false;
    auto request = ToReceiver("/huge", 65536, log);
    request->SendWebRequest();
    ASSERT_TRUE(RunUntilDone(request));
    ASSERT_EQ(request->result(), Result::Success) << request->error();
    EXPECT_EQ(log->received, kHugeSize);
    EXPECT_FALSE(log->patternBroken);

    // A frame hands on no more than the backlog held: the limit plus the piece that crossed it.
    // The limit starts small and never passes its maximum, however fast the link is.
    const size_t piece = 1u << 20;
    ASSERT_FALSE(log->bytesPerFrame.empty());
    // The first delivering frame is held to the smaller limit, before the limit has had time to
    // grow.
    EXPECT_LE(log->bytesPerFrame.begin()->second, WebRequest::kReceiverBacklogMin + piece);
    size_t busiest = 0;
    for (auto& [frame, bytes] : log->bytesPerFrame) busiest = std::max(busiest, bytes);
    EXPECT_LE(busiest, WebRequest::kReceiverBacklogMax + piece);
}

} // namespace

// A receiver that names a direct sink after its first chunks: the sink gets the rest of the body
// from inside the transfer, on the main thread and in order, and a sink that fails stops the
// transfer with its reason.
class SinkingReceiver final : public engine::DownloadHandlerScript, private engine::DownloadDirectSink {
public:
    // Shared with the test, because the request owns the receiver and may destroy it first.
    struct Log {
        std::string chunks;  // through ReceiveData
        std::string sunk;    // through the sink
        size_t failAfter = SIZE_MAX;  // bytes the sink takes before it fails
        bool offMainThread = false;
        bool outsideTransfer = false;
        bool completed = false;
    };
    explicit SinkingReceiver(std::shared_ptr<Log> log)
        : DownloadHandlerScript(4096), log_(std::move(log)), mainThread_(std::this_thread::get_id()) {}

protected:
    // Accepts everything. The first call also makes chunks non-empty, which is what switches
    // DirectSink over.
    bool ReceiveData(const uint8_t* data, size_t length) override {
        log_->chunks.append(reinterpret_cast<const char*>(data), length);
        return true;
    }
    void CompleteContent() override { log_->completed = true; }
    // Names no sink until a chunk has come through ReceiveData, so that a download exercises the
    // change from one path to the other.
    engine::DownloadDirectSink* DirectSink() override { return log_->chunks.empty() ? nullptr : this; }

private:
    // Checks the room before it appends, so a piece that does not fit is refused whole and sunk
    // never exceeds failAfter. A piece that fills it exactly is accepted. The message given to
    // Fail becomes the request's error.
    engine::Status Put(const uint8_t* data, size_t length) override {
        log_->offMainThread |= std::this_thread::get_id() != mainThread_;
        log_->outsideTransfer |= !Engine::Instance().System<engine::WebRequestSystem>().insideTransfer();
        if (log_->sunk.size() + length > log_->failAfter) return engine::Fail("the sink is full", engine::ErrorKind::Io);
        log_->sunk.append(reinterpret_cast<const char*>(data), length);
        return {};
    }

    std::shared_ptr<Log> log_;
    std::thread::id mainThread_;
};

// One pass lets the sink take everything; the other makes it fail once a piece would take it past
// 1 MiB.
TEST_F(DownloadHandlerTest, ADirectSinkTakesTheRestOfTheBodyFromTheTransfer) {
    for (size_t failAfter : {SIZE_MAX, size_t{1} << 20}) {
        SCOPED_TRACE(failAfter == SIZE_MAX ? "a sink that takes everything" : "a sink that fails");
        auto log = std::make_shared<SinkingReceiver::Log>();
        log->failAfter = failAfter;
        auto request = WebRequest::Get(server_.Url("/huge"));
        request->SetDownloadHandler(std::make_unique<SinkingReceiver>(log));
        request->SendWebRequest();
        ASSERT_TRUE(RunUntilDone(request));
        ASSERT_FALSE(log->chunks.empty());
        EXPECT_FALSE(log->sunk.empty());
        EXPECT_FALSE(log->offMainThread);
        EXPECT_FALSE(log->outsideTransfer);
        // Joined in delivery order, the two parts must follow the pattern from offset 0. A byte
        // lost, repeated or moved at the switch would show. In the failing pass this checks the
        // part that was accepted.
        std::string body = log->chunks + log->sunk;
        EXPECT_TRUE(webtest::MatchesPattern(0, body.data(), body.size()));
        if (failAfter == SIZE_MAX) {
            EXPECT_EQ(request->result(), Result::Success) << request->error();
            EXPECT_EQ(body.size(), kHugeSize);
            EXPECT_TRUE(log->completed);
        } else {
            EXPECT_EQ(request->result(), Result::DataProcessingError);
            EXPECT_EQ(request->error(), "the sink is full");
            EXPECT_LE(log->sunk.size(), failAfter);
            EXPECT_FALSE(log->completed);
        }
        EXPECT_EQ(system().transferCount(), 0u);
    }
}
