// An update whose files take longer than one start allows still lands: copies that arrived whole
// are kept across starts, and copies cut short are continued where they stopped.

#include "update/UpdaterTestSupport.h"

#include "hub/update/AppUpdateAndDownloader.h"
#include "net/RawHttpServer.h"

#include <cstdio>

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace resource_resume_test {

using hub::AppUpdateAndDownloader;
using nettest::RawHttpServer;
using Files = std::vector<std::pair<std::string, std::string>>;

const std::string kFolder = "android/production/21/";

// A content server that answers "Range: bytes=N-" as a static server does (206 with the rest,
// 416 past the end) and can cut every answer after a number of body bytes, or hold it there
// until its gate opens. It records the Range asked by every request ("" for none).
class RangeServer {
public:
    RangeServer() : raw_([this](const std::string& head, RawHttpServer::Connection& c) { Serve(head, c); }) {}

    std::string base() const { return raw_.Url("/"); }
    void Put(const std::string& path, const std::string& body) {
        std::lock_guard lock(mutex_);
        files_[path] = body;
    }
    // Every answer stops after `bytes` of its body (0: answers are whole); with `hold` it waits
    // at the gate there instead of closing.
    void CutAfter(size_t bytes, bool hold = false) {
        std::lock_guard lock(mutex_);
        cutAfter_ = bytes;
        hold_ = hold;
    }
    // The Range headers asked for `path`, in order; "" for a request without one.
    std::vector<std::string> RangesAsked(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [asked, range] : asked_)
            if (asked == path) out.push_back(range);
        return out;
    }
    RawHttpServer& raw() { return raw_; }

    // The files of an app and its list, with the description its probe looks for.
    void Publish(const std::string& app, const Files& files) {
        std::string list;
        for (const auto& [path, body] : files) {
            Put(kFolder + path, body);
            list += path + "|" + Md5(body) + "\n";
        }
        Put(kFolder + app + ".txt", list);
        Put(kFolder + app + ".zip.txt", "x|1");
    }

private:
    void Serve(const std::string& head, RawHttpServer::Connection& c) {
        std::string target = head.substr(4, head.find(' ', 4) - 4);
        std::string path = target.substr(1, target.find('?') - 1);
        std::string range = RawHttpServer::Header(head, "Range").value_or("");
        std::string body;
        size_t cut = 0;
        bool hold = false;
        {
            std::lock_guard lock(mutex_);
            asked_.emplace_back(path, range);
            auto it = files_.find(path);
            if (it == files_.end()) {
                c.Send(nettest::ResponseHead(404, "Not Found", 0));
                return;
            }
            body = it->second;
            cut = cutAfter_;
            hold = hold_;
        }
        long long from = 0;
        std::string out;
        if (!range.empty() && std::sscanf(range.c_str(), "bytes=%lld-", &from) == 1) {
            const auto size = static_cast<long long>(body.size());
            if (from >= size) {
                c.Send(nettest::ResponseHead(416, "Range Not Satisfiable", 0, "Content-Range: bytes */" + std::to_string(size) + "\r\n"));
                return;
            }
            std::string contentRange = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(size - 1) +
                                       "/" + std::to_string(size) + "\r\n";
            body = body.substr(static_cast<size_t>(from));
            out = nettest::ResponseHead(206, "Partial Content", static_cast<int64_t>(body.size()), contentRange);
        } else {
            out = nettest::ResponseHead(200, "OK", static_cast<int64_t>(body.size()));
        }
        if (cut == 0 || cut >= body.size()) {
            c.Send(out + body);
            return;
        }
        if (c.Send(out + body.substr(0, cut)) && hold && c.WaitAtGate()) c.Send(body.substr(cut));
    }

    RawHttpServer raw_;
    std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::pair<std::string, std::string>> asked_;
    size_t cutAfter_ = 0;
    bool hold_ = false;
};

// Distinct bytes, so that a piece out of place changes the digest.
std::string Bytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
    return out;
}

class ResourceResumeTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({server.base()});
    }
    void TearDown() override {
        UpdaterTest::TearDown();
        server.raw().Stop();
    }
    void Install(const Files& files) {
        std::string list;
        for (const auto& [path, body] : files) {
            Write(data() / path, body);
            list += path + "|" + Md5(body) + "\n";
        }
        Write(data() / "mainapp.txt", list);
    }
    // One start of the update, to its report.
    void Update() {
        calls.clear();
        Record();
        AppUpdateAndDownloader::Instance()->UpdateGame("mainapp", -1);
        ASSERT_TRUE(RunUntil([&] { return Finished(); }));
        RunFor(0.5);
    }
    bool Completed() const {
        return !calls.empty() && calls.back() == "complete:mainapp" &&
               std::find(calls.begin(), calls.end(), "fail:mainapp") == calls.end();
    }
    std::string FileSize(const std::string& path) const {
        std::error_code ec;
        auto size = fs::file_size(data() / path, ec);
        return ec ? "none" : std::to_string(size);
    }

    RangeServer server;
};

// A copy that arrived whole in an earlier start is kept whatever the state of the file it is to
// replace: missing, or present but not yet in the local list.
TEST_F(ResourceResumeTest, CompleteCopiesOfNewAndUnlistedFilesAreKeptWithoutARequest) {
    const Files served = {{"mainapp/new.bundle", "N2"}, {"mainapp/unlisted.bundle", "U2"}, {"bytes/code.bytes", "C2"}};
    server.Publish("mainapp", served);
    Install({{"bytes/code.bytes", "C1"}});
    Write(data() / "mainapp" / "unlisted.bundle", "U-old");
    Write(data() / "mainapp" / "new.bundle_", "N2");
    Write(data() / "mainapp" / "unlisted.bundle_", "U2");
    Update();
    ASSERT_TRUE(Completed()) << ::testing::PrintToString(calls);
    EXPECT_TRUE(server.RangesAsked(kFolder + "mainapp/new.bundle").empty());
    EXPECT_TRUE(server.RangesAsked(kFolder + "mainapp/unlisted.bundle").empty());
    EXPECT_EQ(server.RangesAsked(kFolder + "bytes/code.bytes"), std::vector<std::string>{""});
    for (const auto& [path, body] : served) {
        EXPECT_EQ(Read(data() / path), body) << path;
        EXPECT_FALSE(fs::exists(data() / (path + "_"))) << path;
    }
}

// A link that delivers only part of every answer: each start continues the copies where the
// last one stopped, so the update lands after a few starts, and no start before that moves a
// file into place.
TEST_F(ResourceResumeTest, ALinkThatCutsEveryAnswerConvergesOverSeveralStarts) {
    const Files installed = {{"mainapp/a.bundle", "A1"}, {"mainapp/b.bundle", "B1"}, {"bytes/code.bytes", "C1"}};
    const Files served = {{"mainapp/a.bundle", Bytes(20000, 1)},
                          {"mainapp/b.bundle", Bytes(13000, 2)},
                          {"bytes/code.bytes", Bytes(5000, 3)}};
    server.Publish("mainapp", served);
    Install(installed);
    const std::string oldList = Read(data() / "mainapp.txt");
    server.CutAfter(8000);

    int starts = 0;
    while (starts < 12) {
        ++starts;
        Update();
        if (Completed()) break;
        SCOPED_TRACE("start " + std::to_string(starts));
        for (const auto& [path, body] : installed) EXPECT_EQ(Read(data() / path), body) << path;
        EXPECT_EQ(Read(data() / "mainapp.txt"), oldList);
    }
    ASSERT_TRUE(Completed()) << "not landed after " << starts << " starts";
    // 20,000 bytes at 8,000 an answer take three answers.
    EXPECT_GE(starts, 3);
    EXPECT_LE(starts, 6);
    for (const auto& [path, body] : served) {
        EXPECT_EQ(Read(data() / path), body) << path;
        EXPECT_FALSE(fs::exists(data() / (path + "_"))) << path;
    }
    // The largest file was asked for from where each earlier answer had stopped.
    const auto ranges = server.RangesAsked(kFolder + "mainapp/a.bundle");
    ASSERT_GE(ranges.size(), 3u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1], "bytes=8000-");
    EXPECT_EQ(ranges.back(), "bytes=16000-");
}

// A start that is given up while a file streams (the launch page's time budget cancels the
// update) keeps what had arrived, and the next start asks only for the rest.
TEST_F(ResourceResumeTest, ACancelledStartKeepsWhatArrivedForTheNext) {
    const std::string body = Bytes(300000, 4);
    server.Publish("mainapp", {{"mainapp/big.bundle", body}});
    Install({{"mainapp/big.bundle", "old"}});
    server.CutAfter(100000, true);
    Record();
    auto* updater = AppUpdateAndDownloader::Instance();
    updater->UpdateGame("mainapp", -1);
    ASSERT_TRUE(RunUntil([&] { return FileSize("mainapp/big.bundle_") == "100000"; }));
    updater->CancelDownload();
    server.raw().OpenGate();
    RunFor(1);
    EXPECT_EQ(FileSize("mainapp/big.bundle_"), "100000");
    EXPECT_EQ(Read(data() / "mainapp" / "big.bundle"), "old");

    server.raw().CloseGate();
    server.CutAfter(0);
    Update();
    ASSERT_TRUE(Completed()) << ::testing::PrintToString(calls);
    EXPECT_EQ(server.RangesAsked(kFolder + "mainapp/big.bundle"), (std::vector<std::string>{"", "bytes=100000-"}));
    EXPECT_EQ(Read(data() / "mainapp" / "big.bundle"), body);
}

} // namespace resource_resume_test
} // namespace updatetest
