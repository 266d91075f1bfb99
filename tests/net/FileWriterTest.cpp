#include "hub/net/FileWriter.h"

#include "hub/base/FileDigests.h"
#include "hub/net/DownloadFile.h"
#include "hub/net/FileFetch.h"
#include "hub/net/MultiWebrequest.h"
#include "hub/net/SingleStreamingWebRequest.h"
#include "net/DownloadTestSupport.h"
#include "net/RawHttpServer.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using nettest::RawHttpServer;
using nettest::ReadFile;
using nettest::ResponseHead;
namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The bytes of a ranged download arrive block by block in chunks of any size, the blocks taking
// turns; the file must hold each at its offset. The chunks cross the writer's pieces and together
// overrun its queue, so the caller is held back on the way.
TEST(FileWriterTest, InterleavedWritesLandAtTheirOffsets) {
    const size_t size = hub::FileWriter::kQueueLimit * 2 + 12345;
    const std::string content = webtest::Pattern(size);
    const fs::path path = fs::temp_directory_path() / ("hubkit-writer-" + std::to_string(std::random_device()()));
    auto created = hub::DownloadFile::Create(path.string());
    ASSERT_TRUE(created) << created.message();
    std::shared_ptr<hub::DownloadFile> file = *created;

    constexpr size_t kBlocks = 4;
    const size_t block = (size + kBlocks - 1) / kBlocks;
    std::vector<size_t> next(kBlocks);
    for (size_t i = 0; i < kBlocks; ++i) next[i] = i * block;
    std::mt19937 random(7);
    std::uniform_int_distribution<size_t> chunk(1, 3 * hub::FileWriter::kPieceSize / 2);
    for (bool more = true; more;) {
        more = false;
        for (size_t i = 0; i < kBlocks; ++i) {
            const size_t end = std::min(size, (i + 1) * block);
            if (next[i] >= end) continue;
            size_t length = std::min(chunk(random), end - next[i]);
            ASSERT_TRUE(file->WriteAt(static_cast<int64_t>(next[i]),
                                      reinterpret_cast<const uint8_t*>(content.data() + next[i]), length));
            next[i] += length;
            more = true;
        }
    }
    ASSERT_TRUE(file->Close());
    EXPECT_FALSE(file->writerBusy());
    EXPECT_EQ(file->writtenBytes(), static_cast<int64_t>(size));
    EXPECT_TRUE(ReadFile(path) == content);
    fs::remove(path);
}

// What the write step sees, for a writer whose step the test controls.
struct StepLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<int64_t, std::string>> pieces;  // as the step got them
    size_t failAt = SIZE_MAX;                              // the step fails on this piece
    bool hold = true;  // the step waits until released, so what is queued meanwhile waits behind it
    bool entered = false;

    hub::FileWriter::WriteStep Step() {
        return [this](int64_t offset, const uint8_t* data, size_t length) -> engine::Status {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
            if (pieces.size() == failAt) {
                pieces.emplace_back(offset, "(failed)");
                return engine::Fail("Cannot write the file: No space left on device", engine::ErrorKind::Io);
            }
            pieces.emplace_back(offset, std::string(reinterpret_cast<const char*>(data), length));
            return {};
        };
    }
    void Release() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    void WaitEntered() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return entered; });
    }
};

// With a hash step, the hash of one piece runs beside the write of another: a stream of chunks
// of any size, more than the queue holds, must reach the write step whole at its offsets and the
// hash step whole in its order, while the caller keeps adding to the piece no step holds yet.
TEST(FileWriterTest, AHashedStreamIsWrittenWholeAndHashedInOrder) {
    const size_t size = hub::FileWriter::kQueueLimit * 2 + 4321;
    std::mt19937 random(5);
    std::string content(size, '\0');
    for (char& c : content) c = static_cast<char>(random());
    std::string disk(size, '\0');
    hub::Md5Stream md5;
    {
        hub::FileWriter writer(
            [&](int64_t offset, const uint8_t* data, size_t length) -> engine::Status {
                std::memcpy(&disk[static_cast<size_t>(offset)], data, length);
                return {};
            },
            [&](const uint8_t* data, size_t length) { md5.Update(data, length); });
        std::uniform_int_distribution<size_t> chunk(1, 300 * 1024);
        for (size_t at = 0; at < size;) {
            size_t n = std::min(chunk(random), size - at);
            ASSERT_TRUE(writer.Write(static_cast<int64_t>(at), reinterpret_cast<const uint8_t*>(content.data()) + at, n));
            at += n;
        }
        ASSERT_TRUE(writer.Flush());
        EXPECT_EQ(writer.writtenBytes(), static_cast<int64_t>(size));
        EXPECT_FALSE(writer.busy());
    }
    EXPECT_TRUE(disk == content);
    EXPECT_EQ(md5.length(), static_cast<int64_t>(size));
    EXPECT_EQ(md5.Digest(), hub::Md5OfText(content));
}

TEST(FileWriterTest, PiecesAreWrittenInTheOrderQueuedAndContinuationsJoin) {
    StepLog log;
    hub::FileWriter writer(log.Step());
    std::vector<uint8_t> abc = Bytes("abc"), def = Bytes("def"), xyz = Bytes("xyz");
    ASSERT_TRUE(writer.Write(0, abc.data(), abc.size()));
    log.WaitEntered();  // a writer holds the first piece; the next ones queue behind it
    ASSERT_TRUE(writer.Write(3, def.data(), def.size()));
    ASSERT_TRUE(writer.Write(6, abc.data(), abc.size()));  // joins the piece before it
    ASSERT_TRUE(writer.Write(100, xyz.data(), xyz.size()));
    ASSERT_TRUE(writer.Write(1, xyz.data(), 1));  // an earlier offset starts a piece of its own
    log.Release();
    ASSERT_TRUE(writer.Flush());
    const std::vector<std::pair<int64_t, std::string>> expected = {
        {0, "abc"}, {3, "defabc"}, {100, "xyz"}, {1, "x"}};
    EXPECT_EQ(log.pieces, expected);
    EXPECT_EQ(writer.writtenBytes(), 13);
}

// A disk that refuses a write (full) ends the writer: nothing after the failed piece is written,
// and every later call reports the failure, so it cannot be taken for success.
TEST(FileWriterTest, AFailedWriteIsReportedByEveryLaterCallAndNothingMoreIsWritten) {
    StepLog log;
    log.failAt = 1;
    hub::FileWriter writer(log.Step());
    std::vector<uint8_t> piece = Bytes("0123456789");
    ASSERT_TRUE(writer.Write(0, piece.data(), piece.size()));
    log.WaitEntered();
    ASSERT_TRUE(writer.Write(1000, piece.data(), piece.size()));  // fails
    ASSERT_TRUE(writer.Write(2000, piece.data(), piece.size()));  // dropped with the queue
    log.Release();
    engine::Status flushed = writer.Flush();
    ASSERT_FALSE(flushed);
    EXPECT_EQ(flushed.message(), "Cannot write the file: No space left on device");
    EXPECT_FALSE(writer.Write(3000, piece.data(), piece.size()));
    EXPECT_FALSE(writer.Flush());
    writer.Discard();
    ASSERT_EQ(log.pieces.size(), 2u);
    EXPECT_EQ(log.pieces[1].second, "(failed)");
    EXPECT_EQ(writer.writtenBytes(), 10);
}

// Stopping while a piece is being written waits for that piece and drops the rest: once Discard
// has returned, the step is never called again and the writers hold no work of the file.
TEST(FileWriterTest, DiscardDuringAWriteWaitsForThatPieceAndNoLaterWriteFollows) {
    StepLog log;
    hub::FileWriter writer(log.Step());
    std::vector<uint8_t> piece = Bytes("0123456789");
    ASSERT_TRUE(writer.Write(0, piece.data(), piece.size()));
    log.WaitEntered();
    ASSERT_TRUE(writer.Write(5000, piece.data(), piece.size()));
    ASSERT_TRUE(writer.busy());

    std::atomic<bool> discarded{false};
    std::thread stopper([&] {
        writer.Discard();
        discarded = true;
    });
    // Discard is under way once the writer refuses new bytes; it cannot end before the piece
    // being written does.
    std::vector<uint8_t> probe = Bytes("p");
    for (;;) {
        std::this_thread::yield();
        engine::Status refused = writer.Write(9000, probe.data(), probe.size());
        if (!refused && refused.message() == "the file's writer has been stopped") break;
    }
    EXPECT_FALSE(discarded);
    log.Release();
    stopper.join();
    EXPECT_FALSE(writer.busy());
    ASSERT_EQ(log.pieces.size(), 1u);
    EXPECT_EQ(log.pieces[0].first, 0);
    EXPECT_FALSE(writer.Write(0, piece.data(), piece.size()));
}

// Keeps files of this process from growing past `bytes` while it lives, as a full disk would:
// a write past the limit fails (EFBIG) instead of raising the signal that would end the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

// A server of one file that answers ranges as a static server does.
class WriteFailureTest : public nettest::DownloadTest {
protected:
    static constexpr size_t kSize = 3u << 20;
    // /small answers the first kSmall bytes: a body the fetch takes in one chunk and writes itself.
    static constexpr size_t kSmall = 20000;

    WriteFailureTest()
        : content_(webtest::Pattern(kSize)), server_([this](const std::string& head, RawHttpServer::Connection& c) {
              int64_t first = -1, last = -1;
              if (head.rfind("GET /small ", 0) == 0) {
                  c.Send(ResponseHead(200, "OK", static_cast<int64_t>(kSmall)) + content_.substr(0, kSmall));
                  return;
              }
              if (!RawHttpServer::ParseRange(head, first, last)) {
                  c.Send(ResponseHead(200, "OK", static_cast<int64_t>(kSize)) + content_);
                  return;
              }
              std::string range = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                  std::to_string(kSize) + "\r\n";
              c.Send(ResponseHead(206, "Partial Content", last - first + 1, range) +
                     content_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
          }) {}
    void TearDown() override {
        DownloadTest::TearDown();
        server_.Stop();
    }

    std::string content_;
    RawHttpServer server_;
};

// Every download layer reports a file that could not be written whole as a failed download, also
// when only its very last bytes were refused, after the transfer had handed them all on.
TEST_F(WriteFailureTest, AWriteTheDiskRefusesFailsTheDownload) {
    const std::string target = (dir_ / "file.bin").string();
    for (rlim_t limit : {rlim_t{100000}, rlim_t{kSize - 1}}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        {
            FileSizeLimit full(limit);
            hub::MultiWebrequest request(server_.Url("/file.bin"), target, kSize, 4);
            ASSERT_GT(WaitFor(request), 0u);
            request.Dispose();
            EXPECT_TRUE(request.IsError());
            EXPECT_TRUE(Logged(engine::LogType::Error, "MultiWebRequest:206"));
        }
        {
            FileSizeLimit full(limit);
            hub::SingleStreamingWebRequest request(server_.Url("/file.bin"), target, kSize);
            ASSERT_GT(WaitFor(request), 0u);
            request.Dispose();
            EXPECT_TRUE(request.IsError());
        }
        {
            FileSizeLimit full(limit);
            hub::FileFetch fetch(server_.Url("/file.bin"), target + "_plain", std::nullopt, "test>> ");
            ASSERT_TRUE(RunUntil([&] { return !fetch.keepWaiting(); }));
            EXPECT_FALSE(fetch.status());
            EXPECT_NE(fetch.status().message().find("File too large"), std::string::npos) << fetch.status().message();
            EXPECT_TRUE(fetch.md5().empty());
            EXPECT_FALSE(fs::exists(target + "_plain"));
        }
    }
    // A small file that comes in one chunk fails the same way.
    for (bool resumable : {false, true}) {
        SCOPED_TRACE(resumable ? "resumable" : "plain");
        FileSizeLimit full(kSmall / 2);
        std::optional<hub::FileFetch::Resume> resume;
        if (resumable) resume = hub::FileFetch::Resume{hub::Md5OfText(content_.substr(0, kSmall)), std::nullopt};
        const std::string small = target + (resumable ? "_small_" : "_small");
        hub::FileFetch fetch(server_.Url("/small"), small, resume, "test>> ");
        ASSERT_TRUE(RunUntil([&] { return !fetch.keepWaiting(); }));
        EXPECT_FALSE(fetch.status());
        EXPECT_NE(fetch.status().message().find("File too large"), std::string::npos) << fetch.status().message();
        EXPECT_TRUE(fetch.md5().empty());
        EXPECT_EQ(fs::exists(small), resumable);
    }
    // And, with room, whole and with the right digest.
    hub::FileFetch fetch(server_.Url("/small"), target + "_fits", std::nullopt, "test>> ");
    ASSERT_TRUE(RunUntil([&] { return !fetch.keepWaiting(); }));
    ASSERT_TRUE(fetch.status()) << fetch.status().message();
    EXPECT_EQ(fetch.md5(), hub::Md5OfText(content_.substr(0, kSmall)));
    EXPECT_TRUE(ReadFile(target + "_fits") == content_.substr(0, kSmall));
}

} // namespace
