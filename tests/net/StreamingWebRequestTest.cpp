/*
 * Runs the same download scenarios against two request classes that stream one URL into one file,
 * using a loopback server that picks its answer by path. Most tests loop over kLayers, build a
 * request through the layer's make, poll it with WaitFor or StartWaiting, call Dispose and then
 * check the verdict, the file and the log. The transfer is under way from construction, so a test
 * that needs it unfinished uses a path that holds at the server's gate. Further tests cover what
 * only one class is used for here: digests recorded during the download, and waiting from a
 * routine.
 */
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/routine/Waits.h"
#include "engine/web/WebRequest.h"
#include "hub/net/SingleStreamingWebRequest.h"
#include "hub/net/StreamingWebRequest.h"
#include "hub/base/KnownDigests.h"
#include "hub/net/DownloadFile.h"
#include "hub/trust/ContentStatement.h"
#include "net/DownloadTestSupport.h"
#include "net/RawHttpServer.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace streaming_web_request_test {

using engine::LogType;
using nettest::RawHttpServer;
using nettest::ReadFile;
using nettest::ResponseHead;
namespace fs = std::filesystem;

const std::string kBody = webtest::Pattern(200 * 1024);  // several receive buffers of either layer

// The two layers' streaming downloads, which differ only in their error line (and buffer size).
struct Layer {
    const char* name;
    // The hint is the expected length in bytes, used for progress when the answer announces none;
    // 0 means unknown.
    std::function<std::unique_ptr<hub::DownloadRequest>(std::string url, std::string file, int64_t hint)> make;
    // Takes both the URL and the status code because each layer's line contains just one of them.
    std::function<std::string(const std::string& url, long code)> errorLine;
};

const Layer kFramework{
    "SingleStreamingWebRequest",
    [](std::string url, std::string file, int64_t hint) {
        return std::make_unique<hub::SingleStreamingWebRequest>(std::move(url), std::move(file), hint);
    },
    [](const std::string& url, long) { return "SingleStreamingWebRequest fail:" + url; },
};
// The prefix of this layer's line is the other class's name, not its own: a 404 gives
// "SingleStreamingWebRequest:404".
const Layer kSdk{
    "StreamingWebRequest",
    [](std::string url, std::string file, int64_t hint) {
        return std::make_unique<hub::StreamingWebRequest>(std::move(url), std::move(file), hint);
    },
    [](const std::string&, long code) { return "SingleStreamingWebRequest:" + std::to_string(code); },
};
// Holds copies of the two layers, so it has to be defined after them: objects of one source file
// are initialised in the order of their definitions.
const Layer kLayers[] = {kFramework, kSdk};

class StreamingWebRequestTest : public nettest::DownloadTest {
protected:
    // The server accepts from here on and calls Serve on its own threads, several at a time if
    // requests overlap. Serve therefore works only with its arguments and the constant kBody.
    StreamingWebRequestTest() : server_([this](const std::string& head, RawHttpServer::Connection& c) { Serve(head, c); }) {}

    void TearDown() override {
        DownloadTest::TearDown();
        // Stopping joins the handler threads, including those held at the gate, while the fixture
        // they call into still exists.
        server_.Stop();
    }

    void Serve(const std::string& head, RawHttpServer::Connection& c) {
        // Skips the four characters of "GET " and reads up to the next space: "GET /file HTTP/1.1"
        // gives "/file".
        std::string path = head.substr(4, head.find(' ', 4) - 4);
        if (path == "/file") {
            c.Send(ResponseHead(200, "OK", static_cast<int64_t>(kBody.size())) + kBody);
        } else if (path == "/missing") {
            c.Send(ResponseHead(404, "Not Found", 12) + "no such file");
        } else if (path == "/partial") {
            // A well-formed partial answer to a request that asked for no range. Its 4 bytes are
            // not the whole file, so the download has to refuse it.
            c.Send(ResponseHead(206, "Partial Content", 4, "Content-Range: bytes 0-3/10\r\n") + "abcd");
        } else if (path == "/cut") {
            // Announces 4000 bytes and closes after 1000.
            c.Send(ResponseHead(200, "OK", 4000) + kBody.substr(0, 1000));
        } else if (path == "/half") {
            // 4000 bytes, the second half once the gate opens.
            if (c.Send(ResponseHead(200, "OK", 4000) + kBody.substr(0, 2000)) && c.WaitAtGate())
                c.Send(kBody.substr(2000, 2000));
        } else if (path == "/chunked") {
            // Chunked transfer carries no Content-Length, so the client learns the size only when
            // the body ends.
            std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
            // The 204800 bytes go out as four chunks of 50000 and one of 4800. Each is preceded by
            // its size in hexadecimal, c350 and 12c0, and the chunk of size zero after the loop
            // marks the end.
            for (size_t at = 0; at < kBody.size(); at += 50000) {
                std::string piece = kBody.substr(at, 50000);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                out += size + piece + "\r\n";
            }
            c.Send(out + "0\r\n\r\n");
        } else if (path == "/hold") {
            // A little, then nothing until the gate opens.
            if (c.Send(ResponseHead(200, "OK", 4000) + kBody.substr(0, 100))) c.WaitAtGate();
        } else {
            // A path that is not listed fails the download, so a misspelt one cannot pass as a
            // success.
            c.Send(ResponseHead(500, "Internal Server Error", 0));
        }
    }

    std::string Target(const std::string& name = "package.zip_") const { return (dir_ / name).string(); }

    RawHttpServer server_;
};

TEST_F(StreamingWebRequestTest, ABodyLandsInTheFileAndTheFinalPollReportsFullProgress) {
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // No hint is given, so the full progress checked below can only come from the announced
        // Content-Length.
        auto request = layer.make(server_.Url("/file"), Target(), 0);
        nettest::ProgressLog progress;
        progress.Attach(*request);
        size_t polls = WaitFor(*request);
        ASSERT_GT(polls, 0u);
        request->Dispose();
        EXPECT_FALSE(request->IsError());
        EXPECT_EQ(ReadFile(Target()), kBody);
        // Once per poll, the poll that ended the wait included, and that one saw the end.
        EXPECT_EQ(progress.values.size(), polls);
        EXPECT_EQ(progress.values.back(), 1.0f);
        EXPECT_TRUE(Lines(LogType::Error).empty());
    }
    // Every GET asks for the stored bytes: Accept-Encoding goes out with an empty value.
    for (const std::string& head : server_.heads()) EXPECT_EQ(RawHttpServer::Header(head, "Accept-Encoding"), "");
}

// A package download that takes its digests on the way in leaves them for the checks that
// follow, which then compare them instead of reading the file back: the signed check still passes
// for bytes faked behind the recorded file (same inode, size and time). A download that takes
// none, and a file written out of order (the blocks of a ranged download), leave no record.
TEST_F(StreamingWebRequestTest, ADownloadThatTakesItsDigestsLeavesThemForTheChecksThatFollow) {
    // The digests have to come out the same whether the body arrives with a known length or in
    // chunks.
    for (const char* path : {"/file", "/chunked"}) {
        SCOPED_TRACE(path);
        auto request = std::make_unique<hub::SingleStreamingWebRequest>(server_.Url(path), Target(), 0, -1,
                                                                        hub::DownloadDigests::Md5AndSha256);
        WaitFor(*request);
        request->Dispose();
        // Stands in for a check of the poll count: a wait that never ended would leave a cancelled
        // request, which reports an error.
        ASSERT_FALSE(request->IsError());
        std::optional<hub::KnownDigest> known = hub::KnownDigests::Find(Target());
        ASSERT_TRUE(known);
        EXPECT_EQ(known->md5, hub::Md5OfText(kBody));
        EXPECT_EQ(known->sha256, hub::Sha256Of(kBody));
        EXPECT_EQ(known->size, static_cast<int64_t>(kBody.size()));
    }

    const hub::SignedItem item{hub::Sha256Of(kBody), static_cast<int64_t>(kBody.size())};
    // The access and modification times are kept so that they can be put back after the file is
    // altered.
    struct stat before {};
    ASSERT_EQ(::stat(Target().c_str(), &before), 0);
    std::string faked = kBody;
    // Flipping one bit changes both digests but leaves the size as it was.
    faked[0] = static_cast<char>(faked[0] ^ 1);
    nettest::WriteFile(Target(), faked);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // Without the old times the file would no longer match its record, and the check would have to
    // read it.
    ASSERT_EQ(::utimensat(AT_FDCWD, Target().c_str(), times, 0), 0);
    EXPECT_TRUE(hub::CheckSignedFile(Target(), item));  // answered by the record, not read

    auto plain = std::make_unique<hub::SingleStreamingWebRequest>(server_.Url("/file"), Target("plain.zip_"), 0);
    WaitFor(*plain);
    plain->Dispose();
    ASSERT_FALSE(plain->IsError());
    // Digests are taken only on request, and this download did not ask for them.
    EXPECT_FALSE(hub::KnownDigests::Find(Target("plain.zip_")));
    faked = ReadFile(Target("plain.zip_"));
    faked[0] = static_cast<char>(faked[0] ^ 1);
    nettest::WriteFile(Target("plain.zip_"), faked);
    // The same one-bit change that passed above is refused here, which shows that the earlier pass
    // came from the record alone.
    EXPECT_FALSE(hub::CheckSignedFile(Target("plain.zip_"), item));  // read, and refused

    auto blocks = hub::DownloadFile::Create(Target("blocks.bin"), hub::DownloadDigests::Md5);
    ASSERT_TRUE(blocks);
    const auto* bytes = reinterpret_cast<const uint8_t*>(kBody.data());
    // The tail is written before the first 1000 bytes. A digest has to take its bytes in file
    // order, so none can be kept up during these writes.
    ASSERT_TRUE((*blocks)->WriteAt(1000, bytes + 1000, kBody.size() - 1000));
    ASSERT_TRUE((*blocks)->WriteAt(0, bytes, 1000));
    ASSERT_TRUE((*blocks)->Close());
    EXPECT_EQ(ReadFile(Target("blocks.bin")), kBody);
    // The file is complete and correct, yet it has no record even though an MD5 was asked for;
    // later checks have to read it.
    EXPECT_FALSE(hub::KnownDigests::Find(Target("blocks.bin")));
}

// The owner of the step operation below.
class Downloader : public engine::Component {};

// The pointers are taken by value because the routine outlives the call that starts it, and its
// frame has to keep both objects alive. A failed download leaves resumed false, so the test runs
// into its time limit instead of passing.
engine::Routine AwaitDownload(std::shared_ptr<hub::SingleStreamingWebRequest> request, std::shared_ptr<bool> resumed) {
    co_await engine::KeepWaiting(request);
    request->Dispose();
    *resumed = !request->IsError();
}

TEST_F(StreamingWebRequestTest, AStepWaitingOnTheRequestResumesWhenTheDownloadHasEnded) {
    auto request = std::make_shared<hub::SingleStreamingWebRequest>(server_.Url("/file"), Target(), kBody.size());
    auto resumed = std::make_shared<bool>(false);
    engine::GameObject::Create("downloader")->AddComponent<Downloader>()->StartRoutine(AwaitDownload(request, resumed));
    ASSERT_TRUE(engine::Engine::Instance().RunUntil([&] { return *resumed; }, 5000));
    EXPECT_EQ(ReadFile(Target()), kBody);
}

TEST_F(StreamingWebRequestTest, EveryFailureEndsTheWaitWithAnErrorAndTheLayersLine) {
    struct Case {
        const char* name;
        std::string url;
        long code;  // as the SDK layer's line reports it
    };
    // The code is the HTTP status that was received, not the kind of failure: 0 when no answer
    // came, and 200 for the cut body, whose head was in order.
    const Case cases[] = {
        {"error status", server_.Url("/missing"), 404},
        {"host that cannot be reached", "http://127.0.0.1:" + std::to_string(nettest::ClosedPort()) + "/file", 0},
        {"body cut short of its length", server_.Url("/cut"), 200},
        {"partial content", server_.Url("/partial"), 206},
    };
    for (const Layer& layer : kLayers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(layer.name) + ": " + c.name);
            // Removes the lines of the case before, so that the line found below belongs to this
            // one.
            log_.Clear();
            auto request = layer.make(c.url, Target(), 0);
            ASSERT_GT(WaitFor(*request), 0u);
            request->Dispose();
            EXPECT_TRUE(request->IsError());
            EXPECT_TRUE(Logged(LogType::Error, layer.errorLine(c.url, c.code)));
            // An answer that is not the file leaves none of its bytes behind.
            if (c.code != 200) {
                EXPECT_EQ(fs::file_size(Target()), 0u);
            }
            EXPECT_EQ(transferCount(), 0u);
        }
    }
}

TEST_F(StreamingWebRequestTest, ProgressFollowsTheAnnouncedLengthRatherThanTheHint) {
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // The pass before left the gate open, and the second half would then follow at once, with
        // no moment at which progress rests at 0.5.
        server_.CloseGate();
        auto request = layer.make(server_.Url("/half"), Target(), 1000);
        // Half of the announced 4000 bytes is 0.5, where the hint of 1000 would say done.
        auto waiter = StartWaiting(*request);
        EXPECT_TRUE(RunUntil([&] { return request->Progress() > 0; }));
        EXPECT_FLOAT_EQ(request->Progress(), 0.5f);
        // Lets the remaining 2000 bytes through.
        server_.OpenGate();
        ASSERT_TRUE(RunUntil([&] { return waiter->ended; }));
        EXPECT_EQ(request->Progress(), 1.0f);
        request->Dispose();
        EXPECT_FALSE(request->IsError());
        EXPECT_EQ(ReadFile(Target()), kBody.substr(0, 4000));
    }
}

TEST_F(StreamingWebRequestTest, WithoutAnyLengthProgressStaysZeroEvenAfterTheEnd) {
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // With neither an announced length nor a hint there is nothing to divide the received
        // bytes by.
        auto request = layer.make(server_.Url("/chunked"), Target(), 0);
        nettest::ProgressLog progress;
        progress.Attach(*request);
        ASSERT_GT(WaitFor(*request), 0u);
        EXPECT_EQ(request->Progress(), 0.0f);
        for (float p : progress.values) EXPECT_EQ(p, 0.0f);
        request->Dispose();
        EXPECT_FALSE(request->IsError());
        EXPECT_EQ(ReadFile(Target()), kBody);
    }
}

TEST_F(StreamingWebRequestTest, AnExistingTargetIsReplacedNeverAppendedToOrWrittenThrough) {
    // An older, longer file at the target; and a target that is a link to a file of its own.
    fs::path other = dir_ / "other.bin";
    nettest::WriteFile(other, "keep me");
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // Twice the size of the new body, so any part of the old file that survived would show in
        // the comparison.
        nettest::WriteFile(Target("old_"), std::string(kBody.size() * 2, 'o'));
        // The first layer's pass leaves a regular file under this name, and create_symlink fails
        // when the name is taken.
        fs::remove(Target("link_"));
        fs::create_symlink(other, Target("link_"));
        for (const char* name : {"old_", "link_"}) {
            auto request = layer.make(server_.Url("/file"), Target(name), 0);
            ASSERT_GT(WaitFor(*request), 0u);
            request->Dispose();
            EXPECT_FALSE(request->IsError());
            EXPECT_EQ(ReadFile(Target(name)), kBody) << name;
        }
        // The link itself has been replaced by a regular file. Writing through it would have
        // changed other.bin, which the next check rules out.
        EXPECT_FALSE(fs::is_symlink(Target("link_")));
        EXPECT_EQ(ReadFile(other), "keep me");
    }
}

TEST_F(StreamingWebRequestTest, DisposeBeforeTheWaitCancelsTheDownload) {
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // Only 100 of the announced 4000 bytes come before the gate, so the download cannot end
        // before Dispose.
        auto request = layer.make(server_.Url("/hold"), Target(), 0);
        nettest::ProgressLog progress;
        progress.Attach(*request);
        request->Dispose();
        EXPECT_EQ(transferCount(), 0u);
        EXPECT_EQ(WaitFor(*request), 1u);
        // Even a wait that ends at its first poll reports progress for that poll.
        EXPECT_EQ(progress.values.size(), 1u);
        EXPECT_TRUE(request->IsError());
        request->Dispose();  // again: nothing left to release
        // A cancelled download counts as an error for IsError but is not logged as one.
        EXPECT_TRUE(Lines(LogType::Error).empty());
    }
}

TEST_F(StreamingWebRequestTest, DisposeAfterAnEndNobodyPolledKeepsTheDownload) {
    hub::SingleStreamingWebRequest request(server_.Url("/file"), Target(), 0);
    // Watches the underlying transfer and not the request, so the transfer ends without the
    // request having been polled. Dispose then has to settle the result itself: it may not treat
    // the finished download as cancelled.
    ASSERT_TRUE(RunUntil([&] { return request.request()->isDone(); }));
    request.Dispose();
    EXPECT_FALSE(request.IsError());
    EXPECT_EQ(ReadFile(Target()), kBody);
}

TEST_F(StreamingWebRequestTest, ATransferThatReceivesNothingForTheStallTimeFails) {
    hub::OperatorSettings::Get().downloadStallSeconds = 0.2;
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        // Some bytes do arrive first, so the limit has to apply to the silence after them and not
        // just to the wait for an answer. The status was 200 by then, and the SDK layer's line
        // says so.
        auto request = layer.make(server_.Url("/hold"), Target(), 0);
        ASSERT_GT(WaitFor(*request), 0u);
        request->Dispose();
        EXPECT_TRUE(request->IsError());
        EXPECT_TRUE(Logged(LogType::Error, layer.errorLine(server_.Url("/hold"), 200)));
    }
}

TEST_F(StreamingWebRequestTest, ATargetThatCannotBeCreatedFailsWithoutATransfer) {
    for (const Layer& layer : kLayers) {
        SCOPED_TRACE(layer.name);
        log_.Clear();
        // The parent folder does not exist, so the file cannot be opened for writing.
        std::string target = (dir_ / "no-such-folder" / "file_").string();
        auto request = layer.make(server_.Url("/file"), target, 0);
        EXPECT_EQ(transferCount(), 0u);
        EXPECT_EQ(WaitFor(*request), 1u);
        request->Dispose();
        EXPECT_TRUE(request->IsError());
        // No request was sent, so there is no status and the code is 0.
        EXPECT_TRUE(Logged(LogType::Error, layer.errorLine(server_.Url("/file"), 0)));
        EXPECT_FALSE(fs::exists(target));
    }
    // Checked after both layers, so it shows that neither of them contacted the server.
    EXPECT_TRUE(server_.heads().empty());
}

} // namespace streaming_web_request_test
