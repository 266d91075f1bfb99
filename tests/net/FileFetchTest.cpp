#include "hub/net/FileFetch.h"

#include "hub/net/DownloadSingleFiles.h"
#include "hub/base/FileDigests.h"
#include "hub/base/KnownDigests.h"
#include "net/DownloadTestSupport.h"
#include "net/RawHttpServer.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using nettest::RawHttpServer;
using nettest::ReadFile;
using nettest::ResponseHead;
namespace fs = std::filesystem;

const std::string kBody = webtest::Pattern(300000);
constexpr size_t kPart = 100000;

// A server whose paths each answer a request for the rest of a file ("Range: bytes=N-") in one
// way: /range as a static server does (206 from N), /whole-range with a 206 for the whole file,
// /no-ranges with a 200, /unsatisfiable with a 416 (a request without a range gets a 200 from all
// four), /cut with the right 206 that stops 50,000 bytes in, /missing with a 404.
class FileFetchTest : public nettest::DownloadTest {
protected:
    FileFetchTest() : server_([this](const std::string& head, RawHttpServer::Connection& c) { Serve(head, c); }) {}

    void TearDown() override {
        DownloadTest::TearDown();
        server_.Stop();
    }

    void Serve(const std::string& head, RawHttpServer::Connection& c) {
        const std::string path = head.substr(4, head.find(' ', 4) - 4);
        const auto size = static_cast<long long>(kBody.size());
        long long from = -1;
        const std::string range = RawHttpServer::Header(head, "Range").value_or("");
        if (std::sscanf(range.c_str(), "bytes=%lld-", &from) != 1) from = -1;
        auto part = [&](long long first, size_t keep) {
            std::string body = kBody.substr(static_cast<size_t>(first));
            std::string contentRange = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) +
                                       "/" + std::to_string(size) + "\r\n";
            c.Send(ResponseHead(206, "Partial Content", static_cast<int64_t>(body.size()), contentRange) +
                   body.substr(0, keep));
        };
        if (path == "/missing") {
            c.Send(ResponseHead(404, "Not Found", 9) + "not found");
        } else if (from < 0 || path == "/no-ranges") {
            c.Send(ResponseHead(200, "OK", size) + kBody);
        } else if (path == "/range") {
            part(from, kBody.size());
        } else if (path == "/whole-range") {
            part(0, kBody.size());
        } else if (path == "/unsatisfiable") {
            c.Send(ResponseHead(416, "Range Not Satisfiable", 0, "Content-Range: bytes */" + std::to_string(size) + "\r\n"));
        } else if (path == "/cut") {
            part(from, 50000);
        }
    }

    std::string Target() const { return (dir_ / "file.bin_").string(); }

    // A target that holds `bytes`, with the digest state a resumable fetch continues from.
    hub::FileFetch::Resume PartialTarget(const std::string& bytes) const {
        nettest::WriteFile(Target(), bytes);
        hub::Md5Stream prefix;
        prefix.Update(bytes.data(), bytes.size());
        return {hub::Md5OfText(kBody), prefix};
    }

    static bool Finish(hub::FileFetch& fetch) {
        return RunUntil([&] { return !fetch.keepWaiting(); });
    }

    // The Range header of every request so far, "" for none.
    std::vector<std::string> RangesAsked() {
        std::vector<std::string> ranges;
        for (const auto& head : server_.heads()) ranges.push_back(RawHttpServer::Header(head, "Range").value_or(""));
        return ranges;
    }

    RawHttpServer server_;
};

// Every kind of answer to a request for the rest of a file, and what the fetch makes of it: the
// right 206 is appended, a 200 replaces the part, and a 206 for another range or a 416 is
// refused and the whole file fetched anew. A part that came from another version of the file is
// found out by its digest and fetched anew as well.
TEST_F(FileFetchTest, EachAnswerToARangeRequestEndsInTheWholeFile) {
    struct Case {
        const char* name;
        std::string path;
        std::string part;  // what the target holds before
        std::vector<std::string> ranges;
        int64_t written;   // bytes written, over every request
    };
    const std::string asked = "bytes=" + std::to_string(kPart) + "-";
    const std::vector<Case> cases = {
        {"206 from the byte asked for", "/range", kBody.substr(0, kPart), {asked}, 200000},
        {"206 for another range", "/whole-range", kBody.substr(0, kPart), {asked, ""}, 300000},
        {"200 with the whole file", "/no-ranges", kBody.substr(0, kPart), {asked}, 300000},
        {"416", "/unsatisfiable", kBody.substr(0, kPart), {asked, ""}, 300000},
        {"a part from another version", "/range", std::string(kPart, 'x'), {asked, ""}, 500000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_.ClearHeads();
        hub::FileFetch fetch(server_.Url(c.path), Target(), PartialTarget(c.part), "test>> ");
        ASSERT_TRUE(Finish(fetch));
        ASSERT_TRUE(fetch.status()) << fetch.status().message();
        EXPECT_EQ(ReadFile(Target()), kBody);
        EXPECT_EQ(fetch.md5(), hub::Md5OfText(kBody));
        EXPECT_EQ(RangesAsked(), c.ranges);
        EXPECT_EQ(fetch.writtenBytes(), c.written);
        EXPECT_EQ(transferCount(), 0u);
    }
}

// A resumable fetch that fails keeps what it had and what arrived before the failure, for the
// next one to continue from.
TEST_F(FileFetchTest, AFailedResumableFetchKeepsEveryByteThatArrived) {
    struct Case {
        const char* name;
        std::string path;
        size_t kept;
    };
    const Case cases[] = {{"cut short", "/cut", kPart + 50000}, {"error status", "/missing", kPart}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hub::FileFetch fetch(server_.Url(c.path), Target(), PartialTarget(kBody.substr(0, kPart)), "test>> ");
        ASSERT_TRUE(Finish(fetch));
        EXPECT_FALSE(fetch.status());
        EXPECT_TRUE(fetch.md5().empty());
        EXPECT_EQ(ReadFile(Target()), kBody.substr(0, c.kept));
    }
    // Without a part to continue, a failure that brought nothing leaves no file.
    hub::FileFetch fresh(server_.Url("/missing"), Target() + "2", hub::FileFetch::Resume{hub::Md5OfText(kBody), std::nullopt},
                           "test>> ");
    ASSERT_TRUE(Finish(fresh));
    EXPECT_FALSE(fresh.status());
    EXPECT_FALSE(fs::exists(Target() + "2"));
}

// A new target is made by the writers with the body's first bytes: an answer with an empty body
// still leaves an empty file with the empty file's digest, and one that is cancelled before any
// answer leaves none.
TEST_F(FileFetchTest, ANewTargetIsMadeEvenForAnEmptyBody) {
    RawHttpServer empty([](const std::string&, RawHttpServer::Connection& c) { c.Send(ResponseHead(200, "OK", 0)); });
    const std::string target = Target() + "empty";
    {
        hub::FileFetch cancelled(empty.Url("/empty"), target, hub::FileFetch::Resume{hub::Md5OfText(""), std::nullopt},
                                 "test>> ");
    }
    EXPECT_FALSE(fs::exists(target));
    hub::FileFetch fetch(empty.Url("/empty"), target, hub::FileFetch::Resume{hub::Md5OfText(""), std::nullopt}, "test>> ");
    ASSERT_TRUE(Finish(fetch));
    ASSERT_TRUE(fetch.status()) << fetch.status().message();
    EXPECT_EQ(fetch.md5(), hub::Md5OfText(""));
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    empty.Stop();
}

// Transfers past the connections one server is given at once wait for one of them rather than
// open more (servers close those past their limit for one client), and all end once the
// connections come free.
TEST_F(FileFetchTest, TransfersPastTheConnectionsToOneServerWaitForOne) {
    constexpr size_t kConnections = 64, kFetches = kConnections + 6;
    RawHttpServer held([](const std::string&, RawHttpServer::Connection& c) {
        if (c.WaitAtGate()) c.Send(ResponseHead(200, "OK", 5) + "hello");
    });
    std::vector<std::unique_ptr<hub::FileFetch>> fetches;
    for (size_t i = 0; i < kFetches; ++i)
        fetches.push_back(std::make_unique<hub::FileFetch>(held.Url("/f"), (dir_ / ("many" + std::to_string(i))).string(),
                                                           std::nullopt, "test>> "));
    ASSERT_TRUE(RunUntil([&] { return held.heads().size() >= kConnections; }));
    engine::Engine::Instance().RunFrames(30);
    EXPECT_EQ(held.heads().size(), kConnections);

    held.OpenGate();
    for (auto& fetch : fetches) {
        ASSERT_TRUE(Finish(*fetch));
        EXPECT_TRUE(fetch->status()) << fetch->status().message();
    }
    EXPECT_EQ(held.heads().size(), kFetches);
    fetches.clear();
    held.Stop();
}

// The queue writes each chunk as it arrives: with half of a 64 MiB body sent and the rest held,
// that half is on disk already. A resumable file streams into its own name; a plain one streams
// beside it and takes the name only once whole, so a cancel leaves nothing of it.
TEST_F(FileFetchTest, TheQueueStreamsBodiesToDiskAsTheyArrive) {
    constexpr size_t kSize = 64u << 20, kHalf = kSize / 2;
    const std::string body = webtest::Pattern(kSize);
    RawHttpServer held([&](const std::string&, RawHttpServer::Connection& c) {
        if (c.Send(ResponseHead(200, "OK", static_cast<int64_t>(kSize)) + body.substr(0, kHalf)) && c.WaitAtGate())
            c.Send(body.substr(kHalf));
    });
    auto* queue = hub::DownloadSingleFiles::Instance();
    auto resumable = std::make_shared<hub::DownloadAsset>(held.Url("/big"), (dir_ / "big_").string());
    resumable->SetResumable(hub::Md5OfText(body));
    auto plain = std::make_shared<hub::DownloadAsset>(held.Url("/big"), (dir_ / "plain").string());
    bool done = false;
    resumable->onComplete = [&](const std::shared_ptr<hub::DownloadAsset>&) { done = true; };
    queue->LoadAsset(resumable);
    queue->LoadAsset(plain);

    auto written = [&](const std::shared_ptr<hub::DownloadAsset>& asset) -> int64_t {
        for (auto* item : queue->gameObject()->GetComponentsInChildren<hub::CustomDownloader::Item>(true))
            if (item->asset() == asset && item->downloader()) return item->downloader()->writtenBytes();
        return -1;
    };
    ASSERT_TRUE(RunUntil([&] { return written(resumable) == int64_t(kHalf) && written(plain) == int64_t(kHalf); }));
    EXPECT_EQ(fs::file_size(dir_ / "big_"), kHalf);
    EXPECT_FALSE(fs::exists(dir_ / "plain"));

    queue->StopLoadAsset(plain);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"big_"});

    held.OpenGate();
    ASSERT_TRUE(RunUntil([&] { return done; }));
    EXPECT_EQ(fs::file_size(dir_ / "big_"), kSize);
    EXPECT_TRUE(ReadFile(dir_ / "big_") == body);
    EXPECT_EQ(resumable->md5(), hub::Md5OfText(body));
    engine::Engine::Reset(engine::ClockKind::Virtual);
    held.Stop();
}

} // namespace

namespace {

std::string Sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string text;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        text += two;
    }
    return text;
}

// Rewrites the file's bytes in place and gives it back its modification time, as nothing but a
// deliberate fake would: a check that trusts the record does not see it, one that reads does.
void OverwriteKeepingTime(const std::string& path, const std::string& bytes) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    nettest::WriteFile(path, bytes);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

// A fetch records the digests it took on the way in, so the checks after it compare those and
// read nothing: the record still answers for a file whose bytes were faked behind it (same
// inode, size and time). A continued file has no SHA-256 (its first part was not streamed), a
// file changed since it was written has no record, and a file this process did not write never
// has one: each of those is read by its check, as before.
TEST_F(FileFetchTest, AFetchedFileIsCheckedByTheDigestsItsDownloadTookAndOthersAreRead) {
    hub::FileFetch::Resume whole{hub::Md5OfText(kBody), std::nullopt};
    whole.sha256 = true;
    hub::FileFetch fetch(server_.Url("/range"), Target(), whole, "test ");
    ASSERT_TRUE(Finish(fetch));
    ASSERT_TRUE(fetch.status()) << fetch.status().message();
    EXPECT_EQ(fetch.sha256(), Sha256Hex(kBody));

    const uint64_t found = hub::KnownDigests::found();
    std::optional<hub::KnownDigest> known = hub::KnownDigests::Find(Target());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->md5, hub::Md5OfText(kBody));
    EXPECT_EQ(known->sha256, Sha256Hex(kBody));
    EXPECT_EQ(known->size, static_cast<int64_t>(kBody.size()));
    EXPECT_EQ(hub::KnownDigests::found(), found + 1);

    std::string faked = kBody;
    faked[0] = static_cast<char>(faked[0] ^ 1);
    OverwriteKeepingTime(Target(), faked);
    ASSERT_TRUE(hub::KnownDigests::Find(Target()));  // not read: the record answers

    // Written again (at another time): no record any more, so its check reads it.
    nettest::WriteFile(Target(), kBody);
    const timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Target().c_str(), later, 0), 0);
    EXPECT_FALSE(hub::KnownDigests::Find(Target()));

    // A rename keeps the record with the file.
    hub::FileFetch again(server_.Url("/range"), Target(), whole, "test ");
    ASSERT_TRUE(Finish(again));
    const std::string placed = (dir_ / "file.bin").string();
    fs::rename(Target(), placed);
    hub::KnownDigests::Moved(Target(), placed);
    EXPECT_TRUE(hub::KnownDigests::Find(placed));
    EXPECT_FALSE(hub::KnownDigests::Find(Target()));

    // Continued from a part already there: the MD5 is known, the SHA-256 is not.
    hub::FileFetch::Resume part = PartialTarget(kBody.substr(0, kPart));
    part.sha256 = true;
    hub::FileFetch continued(server_.Url("/range"), Target(), part, "test ");
    ASSERT_TRUE(Finish(continued));
    ASSERT_TRUE(continued.status());
    known = hub::KnownDigests::Find(Target());
    ASSERT_TRUE(known);
    EXPECT_EQ(known->md5, hub::Md5OfText(kBody));
    EXPECT_EQ(known->sha256, "");

    // Never written by this process.
    const std::string other = (dir_ / "other.bin").string();
    nettest::WriteFile(other, kBody);
    EXPECT_FALSE(hub::KnownDigests::Find(other));
}

namespace {

// A target fetched from its start that is there already, as a symbolic or a hard link to another
// file, is replaced: the other file keeps its bytes.
TEST_F(FileFetchTest, ATargetThatIsALinkIsReplacedNotWrittenThrough) {
    const std::string other = (dir_ / "other.bin").string();
    for (bool symbolic : {true, false}) {
        SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
        nettest::WriteFile(other, "someone else's bytes");
        fs::remove(Target());
        if (symbolic)
            fs::create_symlink(other, Target());
        else
            fs::create_hard_link(other, Target());
        hub::FileFetch fetch(server_.Url("/range"), Target(), hub::FileFetch::Resume{hub::Md5OfText(kBody), std::nullopt},
                             "test ");
        ASSERT_TRUE(Finish(fetch));
        ASSERT_TRUE(fetch.status()) << fetch.status().message();
        EXPECT_FALSE(fs::is_symlink(Target()));
        EXPECT_TRUE(ReadFile(Target()) == kBody);
        EXPECT_EQ(ReadFile(other), "someone else's bytes");
    }
}

} // namespace
