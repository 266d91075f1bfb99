/*
 * Drives a download that is split into blocks against a loopback server whose answers each test
 * scripts for itself. Serve puts up a server for some content, constructing the request starts the
 * blocks, WaitFor polls until the wait ends, and Dispose releases the transfers; the verdict, the
 * file, the log and the request heads are compared after that. The server's threads read content_
 * and answer_ while they answer, so both are set only while no server exists. Tests that need a
 * block to stay unfinished hold its answer at the server's gate.
 */
#include "engine/web/WebRequest.h"
#include "hub/net/MultiWebrequest.h"
#include "net/DownloadTestSupport.h"
#include "net/RawHttpServer.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using engine::LogType;
using nettest::RawHttpServer;
using nettest::ReadFile;
using nettest::ResponseHead;
namespace fs = std::filesystem;

// How the test server answers a request for bytes first..last of its file.
using RangeAnswer = std::function<void(int64_t first, int64_t last, RawHttpServer::Connection& c)>;

class MultiWebrequestTest : public nettest::DownloadTest {
protected:
    void TearDown() override {
        // The base teardown runs while the server is still up. Resetting the server then releases
        // handlers held at the gate and joins their threads, so none is left using the fixture.
        DownloadTest::TearDown();
        server_.reset();
    }

    // A new server for `content`, answering ranges with `answer` (as a well-behaved server by
    // default). The old one stops first, so no thread of it still reads the old content.
    void Serve(std::string content, RangeAnswer answer = nullptr) {
        server_.reset();
        content_ = std::move(content);
        // The default answer calls Partial at request time, so it reads whatever content_ holds
        // then.
        answer_ = answer ? std::move(answer) : [this](int64_t first, int64_t last, RawHttpServer::Connection& c) {
            Partial(first, last, c);
        };
        server_ = std::make_unique<RawHttpServer>([this](const std::string& head, RawHttpServer::Connection& c) {
            int64_t first = -1, last = -1;
            // A head without a parsable Range gets the whole content with 200. SortedRanges shows
            // such a request as "-", so a block that forgot its range fails the comparison there.
            if (RawHttpServer::ParseRange(head, first, last))
                answer_(first, last, c);
            else
                c.Send(ResponseHead(200, "OK", static_cast<int64_t>(content_.size())) + content_);
        });
    }
    std::string Url() const { return server_->Url("/file.bin"); }
    // A correct 206 for first..last.
    void Partial(int64_t first, int64_t last, RawHttpServer::Connection& c) const {
        c.Send(PartialHead(first, last, last - first + 1) + Bytes(first, last - first + 1));
    }
    // The length is given apart from the range so that a test can announce a body that disagrees
    // with it: PartialHead(4, 7, 2) claims bytes 4-7 but a Content-Length of 2.
    std::string PartialHead(int64_t first, int64_t last, int64_t length) const {
        return ResponseHead(206, "Partial Content", length,
                            "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                std::to_string(content_.size()) + "\r\n");
    }
    std::string Bytes(int64_t first, int64_t length) const {
        return content_.substr(static_cast<size_t>(first), static_cast<size_t>(length));
    }

    // Blocks connect in parallel, so their order of arrival is not fixed; sorting makes the list
    // comparable. The order is that of text, not of numbers, and expected lists must follow it.
    std::vector<std::string> SortedRanges() {
        std::vector<std::string> ranges;
        for (const std::string& head : server_->heads()) ranges.push_back(RawHttpServer::Header(head, "Range").value_or("-"));
        std::sort(ranges.begin(), ranges.end());
        return ranges;
    }

    std::string Target() const { return (dir_ / "file.bin").string(); }

    std::string content_;
    RangeAnswer answer_;
    // Declared last, so it is destroyed first: its destructor joins the threads that use content_
    // and answer_.
    std::unique_ptr<RawHttpServer> server_;
};

TEST_F(MultiWebrequestTest, BlocksFetchTheirRangesAtOnceAndAssembleTheFile) {
    struct Case {
        int64_t size;
        int32_t blocks;
        std::vector<std::string> ranges;  // sorted as text
        std::vector<std::string> lines;   // the receivers' lines, in block order
    };
    // The block length is the size divided by the block count, rounded up, and the last block
    // takes what is left. For 10 bytes in 3 blocks that is 4, 4 and 2; for 1000003 in 4 it is
    // 250001 three times and then 250000.
    const Case cases[] = {
        {10, 3, {"bytes=0-3", "bytes=4-7", "bytes=8-9"}, {"   start:0  total:4", "   start:4  total:4", "   start:8  total:2"}},
        {8, 4, {"bytes=0-1", "bytes=2-3", "bytes=4-5", "bytes=6-7"},
         {"   start:0  total:2", "   start:2  total:2", "   start:4  total:2", "   start:6  total:2"}},
        {300000, 1, {"bytes=0-299999"}, {"   start:0  total:300000"}},
        // Blocks of several receive buffers each.
        {1000003, 4, {"bytes=0-250000", "bytes=250001-500001", "bytes=500002-750002", "bytes=750003-1000002"},
         {"   start:0  total:250001", "   start:250001  total:250001", "   start:500002  total:250001",
          "   start:750003  total:250000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.blocks) + " blocks");
        // Lines returns what has been logged since the last clear, so lines of the case before
        // would break the exact comparison below.
        log_.Clear();
        Serve(webtest::Pattern(static_cast<size_t>(c.size)));
        hub::MultiWebrequest request(Url(), Target(), c.size, c.blocks);
        nettest::ProgressLog progress;
        progress.Attach(request);
        // Every block is under way before the first poll.
        EXPECT_EQ(transferCount(), static_cast<size_t>(c.blocks));
        size_t polls = WaitFor(request);
        // The count is the number of polls up to the end of the wait; zero means there was no such
        // end, and the checks below would be meaningless.
        ASSERT_GT(polls, 0u);
        request.Dispose();
        EXPECT_FALSE(request.IsError());
        EXPECT_EQ(ReadFile(Target()), content_);
        EXPECT_EQ(SortedRanges(), c.ranges);
        // The header has to be present with an empty value: Header gives no value at all for a
        // missing one, and that does not equal "".
        for (const std::string& head : server_->heads()) EXPECT_EQ(RawHttpServer::Header(head, "Accept-Encoding"), "");
        EXPECT_EQ(Lines(LogType::Info), c.lines);
        // Progress is reported once per poll, the last poll included, and that one has to report
        // exactly 1.
        EXPECT_EQ(progress.values.size(), polls);
        EXPECT_EQ(progress.values.back(), 1.0f);
        EXPECT_TRUE(Lines(LogType::Error).empty());
    }
}

TEST_F(MultiWebrequestTest, ASingleWholeFileBlockMayBeAnsweredWithTheWholeFile) {
    // A 200 is acceptable here because the only block starts at byte 0 and is as long as the file,
    // so the body is exactly the block. With three blocks the same answer is refused, as the test
    // of wrong answers shows.
    Serve(webtest::Pattern(5000), [this](int64_t, int64_t, RawHttpServer::Connection& c) {
        c.Send(ResponseHead(200, "OK", static_cast<int64_t>(content_.size())) + content_);
    });
    hub::MultiWebrequest request(Url(), Target(), 5000, 1);
    ASSERT_GT(WaitFor(request), 0u);
    request.Dispose();
    EXPECT_FALSE(request.IsError());
    EXPECT_EQ(ReadFile(Target()), content_);
}

TEST_F(MultiWebrequestTest, AnExistingTargetIsReplacedNeverAppendedTo) {
    Serve(webtest::Pattern(10));
    // The old file is longer than the new one on purpose: if it were written over without being
    // cut, 90 of its bytes would remain behind the 10 new ones.
    nettest::WriteFile(Target(), std::string(100, 'o'));
    hub::MultiWebrequest request(Url(), Target(), 10, 3);
    ASSERT_GT(WaitFor(request), 0u);
    request.Dispose();
    EXPECT_FALSE(request.IsError());
    EXPECT_EQ(ReadFile(Target()), content_);
}

// Answers that are not the block asked for fail the download, and none of their bytes reach the
// file: the file holds only bytes that are where they belong (or nothing).
TEST_F(MultiWebrequestTest, AnAnswerThatIsNotTheBlockFailsWithoutWritingIt) {
    const std::string file = webtest::Pattern(12);  // three blocks of 4
    struct Case {
        const char* name;
        RangeAnswer answer;
        long code;
    };
    auto correct = [this](int64_t first, int64_t last, RawHttpServer::Connection& c) { Partial(first, last, c); };
    const Case cases[] = {
        {"a block that ends before its length",
         [&](int64_t first, int64_t last, RawHttpServer::Connection& c) {
             // Only the middle block, bytes 4-7, goes wrong. Its Content-Length matches the 2
             // bytes sent, so the HTTP transfer itself completes and only a comparison with the
             // block's length of 4 reveals the shortfall.
             if (first != 4) return correct(first, last, c);
             c.Send(PartialHead(first, last, 2) + Bytes(first, 2));
         },
         206},
        {"a block that runs past its length",
         [&](int64_t first, int64_t last, RawHttpServer::Connection& c) {
             // Six bytes from offset 4 would reach 8 and 9, which belong to the third block.
             if (first != 4) return correct(first, last, c);
             c.Send(PartialHead(first, last, 6) + Bytes(first, 6));
         },
         206},
        {"200 and the whole file instead of 206",
         [&](int64_t, int64_t, RawHttpServer::Connection& c) {
             c.Send(ResponseHead(200, "OK", static_cast<int64_t>(content_.size())) + content_);
         },
         200},
        {"206 with another range than the one asked for",
         [&](int64_t, int64_t, RawHttpServer::Connection& c) { c.Send(PartialHead(0, 3, 4) + Bytes(0, 4)); }, 206},
        {"an error status for the last block",
         [&](int64_t first, int64_t last, RawHttpServer::Connection& c) {
             // Block 8-11 gets an error page of 9 bytes, which must not be taken for file content.
             if (first != 8) return correct(first, last, c);
             c.Send(ResponseHead(404, "Not Found", 9) + "not found");
         },
         404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        Serve(file, c.answer);
        hub::MultiWebrequest request(Url(), Target(), 12, 3);
        ASSERT_GT(WaitFor(request), 0u);
        request.Dispose();
        EXPECT_TRUE(request.IsError());
        EXPECT_TRUE(Logged(LogType::Error, "MultiWebRequest:" + std::to_string(c.code)));
        std::string written = ReadFile(Target());
        // Blocks are written at their own offsets, so a failed block can leave a gap before a
        // later one, and a gap reads as zero bytes. Any other byte has to equal the file's byte at
        // the same position.
        for (size_t i = 0; i < written.size(); ++i)
            if (written[i] != '\0') {
                ASSERT_EQ(written[i], file[i]) << "byte " << i;
            }
        EXPECT_TRUE(written.find("not found") == std::string::npos);
    }
}

TEST_F(MultiWebrequestTest, AFailingFirstBlockEndsTheWaitWhileLaterBlocksStillRun) {
    Serve(webtest::Pattern(4000), [this](int64_t first, int64_t last, RawHttpServer::Connection& c) {
        if (first == 0) {
            c.Send(ResponseHead(500, "Internal Server Error", 0));
            return;
        }
        // Half of the block, then the rest once the gate opens.
        int64_t half = (last - first + 1) / 2;
        // Each later block has 1000 bytes, of which 500 arrive; the gate stays shut in this test,
        // so these blocks cannot finish by themselves.
        if (c.Send(PartialHead(first, last, last - first + 1) + Bytes(first, half)) && c.WaitAtGate())
            c.Send(Bytes(first + half, last - first + 1 - half));
    });
    hub::MultiWebrequest request(Url(), Target(), 4000, 4);
    ASSERT_GT(WaitFor(request), 0u);
    EXPECT_TRUE(request.IsError());
    EXPECT_TRUE(Logged(LogType::Error, "MultiWebRequest:500"));
    // The other blocks are left to Dispose, which stops them.
    for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(request.request(i)->isDone()) << "block " << i;
    request.Dispose();
    EXPECT_EQ(transferCount(), 0u);
    EXPECT_TRUE(request.IsError());
}

TEST_F(MultiWebrequestTest, ALaterBlocksFailureIsSeenOnceTheBlocksBeforeItAreComplete) {
    Serve(webtest::Pattern(4000), [this](int64_t first, int64_t last, RawHttpServer::Connection& c) {
        if (first != 0) {
            c.Send(ResponseHead(500, "Internal Server Error", 0));
            return;
        }
        if (c.Send(PartialHead(first, last, last - first + 1) + Bytes(first, 1000)) && c.WaitAtGate())
            c.Send(Bytes(1000, last - first + 1 - 1000));
    });
    hub::MultiWebrequest request(Url(), Target(), 4000, 2);
    // Block 0 has half of its 2000 bytes, block 1 failed: the mean of 0.5 and 0. The wait goes
    // on while block 0 runs.
    auto waiter = StartWaiting(request);
    // Both conditions are needed, since the two blocks run independently: the first 1000 bytes of
    // block 0 and the failure of block 1 can come in either order.
    ASSERT_TRUE(RunUntil([&] { return request.Progress() >= 0.25f && request.request(1)->isDone(); }));
    // A few more frames give the waiter the chance to end too early, which the check of
    // waiter->ended would then catch.
    engine::Engine::Instance().RunFrames(3);
    EXPECT_FLOAT_EQ(request.Progress(), 0.25f);
    EXPECT_FALSE(waiter->ended);
    // Block 0 now receives its last 1000 bytes and completes, so the wait moves on to block 1 and
    // finds the failure.
    server_->OpenGate();
    ASSERT_TRUE(RunUntil([&] { return waiter->ended; }));
    request.Dispose();
    EXPECT_TRUE(request.IsError());
    EXPECT_TRUE(Logged(LogType::Error, "MultiWebRequest:500"));
}

TEST_F(MultiWebrequestTest, ABlockThatReceivesNothingForTheStallTimeFails) {
    // A short limit, so that the silent block fails within the test's wait.
    hub::OperatorSettings::Get().downloadStallSeconds = 0.2;
    Serve(webtest::Pattern(4000), [this](int64_t first, int64_t last, RawHttpServer::Connection& c) {
        if (first == 0) return Partial(first, last, c);
        // Only the head goes out, so block 1 has its status of 206 but no byte of its body. That
        // is why the error line carries 206 although the block failed.
        if (c.Send(PartialHead(first, last, last - first + 1))) c.WaitAtGate();
    });
    hub::MultiWebrequest request(Url(), Target(), 4000, 2);
    ASSERT_GT(WaitFor(request), 0u);
    request.Dispose();
    EXPECT_TRUE(request.IsError());
    EXPECT_TRUE(Logged(LogType::Error, "MultiWebRequest:206"));
}

TEST_F(MultiWebrequestTest, ASplitThatCannotCoverTheFileFailsWithoutARequest) {
    Serve("0123456789");
    struct Case {
        int64_t size;
        int32_t blocks;
    };
    // Blocks of 1 byte leave the fourth and fifth of 3 bytes empty; no blocks; no bytes.
    for (const Case& c : {Case{3, 5}, Case{10, 0}, Case{0, 1}, Case{10, -2}}) {
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.blocks));
        hub::MultiWebrequest request(Url(), Target(), c.size, c.blocks);
        EXPECT_EQ(transferCount(), 0u);
        // With nothing to transfer, the wait ends at its first poll and the failure is already
        // settled.
        EXPECT_EQ(WaitFor(request), 1u);
        request.Dispose();
        EXPECT_TRUE(request.IsError());
        EXPECT_FALSE(fs::exists(Target()));
    }
    // One server serves all four cases, so this single check covers them all.
    EXPECT_TRUE(server_->heads().empty());
}

TEST_F(MultiWebrequestTest, DisposeBeforeTheWaitCancelsEveryBlock) {
    Serve(webtest::Pattern(4000), [this](int64_t first, int64_t last, RawHttpServer::Connection& c) {
        // No body byte follows the head while the gate is shut, so no block can complete before
        // Dispose reaches it.
        if (c.Send(PartialHead(first, last, last - first + 1))) c.WaitAtGate();
    });
    hub::MultiWebrequest request(Url(), Target(), 4000, 4);
    request.Dispose();
    EXPECT_EQ(transferCount(), 0u);
    // A wait begun after Dispose must end at once instead of waiting for transfers that no longer
    // exist.
    EXPECT_EQ(WaitFor(request), 1u);
    EXPECT_TRUE(request.IsError());
}

} // namespace
