// Sub-app installs, foreground and pre-cache, against a server that writes its answers by hand:
// a description that cannot be had or read, a connection closed mid-answer, and a request that is
// accepted and never answered.

#include "net/RawHttpServer.h"
#include "update/UpdaterTestSupport.h"

#include "hub/core/OperatorSettings.h"
#include "hub/update/AppBackgroundDownload.h"
#include "hub/update/AppUpdateAndDownloader.h"

#include <map>

namespace updatetest {
// Named rather than anonymous: the suite is compiled in batches, and these helpers share
// names with another file's.
namespace sub_app_server_answers_test {

using hub::AppBackgroundDownload;
using hub::AppUpdateAndDownloader;
using nettest::RawHttpServer;
using nettest::ResponseHead;
using Connection = RawHttpServer::Connection;

const std::string kFolder = "android/production/21/";

// One misbehaving answer: to the nth request (from 1) of a path, query left out.
struct Misbehaviour {
    std::string path;
    int nth = 0;
    std::function<void(Connection&)> answer;
};

enum class Owner { Foreground, PreCache };

class SubAppServerAnswersTest : public UpdaterTest {
protected:
    SubAppServerAnswersTest()
        : server_([this](const std::string& head, Connection& connection) { Answer(head, connection); }) {}

    void SetUp() override {
        UpdaterTest::SetUp();
        UseServers({server_.Url("/")});
        files_[kFolder + "level1.zip"] = package_;
        files_[kFolder + "level1.zip.txt"] = Md5(package_) + "|" + std::to_string(package_.size());
        files_[kFolder + "level1.txt"] = "level1/scene.bundle|" + Md5("SCENE") + "\n";
        auto* background = AppBackgroundDownload::Instance();
        AppUpdateAndDownloader::Instance();
        background->OnBGDComplete = [this](const std::string& name) { calls.push_back("complete:" + name); };
        background->OnBGDFail = [this](const std::string& name) { calls.push_back("fail:" + name); };
    }

    void Misbehave(Misbehaviour misbehaviour) {
        std::lock_guard lock(server_.mutex());
        misbehaviour_ = std::move(misbehaviour);
        counts_.clear();
    }
    int Count(const std::string& path) {
        std::lock_guard lock(server_.mutex());
        return counts_[path];
    }

    // Installs level1 in the foreground, or pre-caches it (its bundle package, into the data
    // folder), and runs until the outcome is reported.
    void Install(Owner owner) {
        WaitForWorkers();
        for (const char* leftover : {"level1", "level1.txt", "level1.zip"}) fs::remove_all(data() / leftover);
        calls.clear();
        fs::remove(data() / "analytics" / "events.jsonl");
        if (owner == Owner::Foreground) {
            Record();
            AppUpdateAndDownloader::Instance()->OnProgress = nullptr;
            AppUpdateAndDownloader::Instance()->DownloadSonApp("level1", -1);
        } else {
            AppBackgroundDownload::Instance()->BGDDownloadSonApp({hub::SubAppConfig{"level1", 21}}, hub::ABFile, "", "");
        }
        ASSERT_TRUE(RunUntil([&] { return Finished(); }, 10));
        RunFor(0.5);
    }
    // The requests of the description and of the file list that come after the server probe.
    static Misbehaviour AtDescription(Owner owner, std::function<void(Connection&)> answer) {
        return {kFolder + "level1.zip.txt", owner == Owner::Foreground ? 2 : 1, std::move(answer)};
    }
    static Misbehaviour AtFileList(Owner owner, std::function<void(Connection&)> answer) {
        return {kFolder + "level1.txt", owner == Owner::Foreground ? 1 : 2, std::move(answer)};
    }
    void ExpectFailedAndNothingInstalled() {
        // The foreground reports twice (from the package step and from the install).
        std::vector<std::string> fails;
        for (const auto& call : calls)
            if (call.rfind("progress:", 0) != 0) fails.push_back(call);
        EXPECT_FALSE(fails.empty());
        for (const auto& call : fails) EXPECT_EQ(call, "fail:level1");
        EXPECT_EQ(EventNames(), (std::vector<std::string>{"download_start", "download_fail"}));
        EXPECT_FALSE(fs::exists(data() / "level1.txt"));
        EXPECT_FALSE(AppUpdateAndDownloader::Instance()->IsAppIsInstalled("level1"));
    }
    static std::function<void(Connection&)> Body(const std::string& body) {
        return [body](Connection& c) { c.Send(ResponseHead(200, "OK", static_cast<int64_t>(body.size())) + body); };
    }

    const std::string package_ = ZipOf({{"level1/scene.bundle", "SCENE"}});

private:
    void Answer(const std::string& head, Connection& connection) {
        // "GET /path?query HTTP/1.1"
        size_t begin = head.find(' ') + 2;
        size_t end = head.find_first_of("? ", begin);
        std::string path = head.substr(begin, end - begin);
        std::function<void(Connection&)> answer;
        std::string body;
        bool found = false;
        {
            std::lock_guard lock(server_.mutex());
            int nth = ++counts_[path];
            if (path == misbehaviour_.path && nth == misbehaviour_.nth) answer = misbehaviour_.answer;
            auto it = files_.find(path);
            if (it != files_.end()) found = true, body = it->second;
        }
        if (answer) return answer(connection);
        if (!found) {
            connection.Send(ResponseHead(404, "Not Found", 0));
            return;
        }
        connection.Send(ResponseHead(200, "OK", static_cast<int64_t>(body.size())) + body);
    }

    RawHttpServer server_;
    std::map<std::string, std::string> files_;
    std::map<std::string, int> counts_;
    Misbehaviour misbehaviour_;
};

// Without a description the package cannot be checked; one that is not exactly a digest and a
// size in range is no description. Either fails the install as a mismatch would, and the package
// is not fetched.
TEST_F(SubAppServerAnswersTest, ADescriptionThatCannotBeHadOrReadFailsTheInstall) {
    const std::string md5 = Md5(package_);
    const std::string size = std::to_string(package_.size());
    struct Case {
        std::string name;
        std::function<void(Connection&)> answer;
    };
    const std::vector<Case> cases = {
        {"status 500", [](Connection& c) { c.Send(ResponseHead(500, "Internal Server Error", 0)); }},
        {"connection closed mid-answer", [md5](Connection& c) { c.Send(ResponseHead(200, "OK", 40) + md5.substr(0, 10)); }},
        {"connection closed before an answer", [](Connection&) {}},
        {"an HTML page with status 200", Body("<html><body><h1>Welcome</h1></body></html>")},
        {"a word", Body("hello")},
        {"a digest and no size", Body(md5 + "|")},
        {"a size over 2 GiB", Body(md5 + "|3000000000")},
        {"a negative size", Body(md5 + "|-" + size)},
        {"a digest that is not one", Body(md5.substr(1) + "|" + size)},
        {"three fields", Body(md5 + "|" + size + "|" + size)},
    };
    for (Owner owner : {Owner::Foreground, Owner::PreCache}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(owner == Owner::Foreground ? "foreground: " : "pre-cache: ") + c.name);
            Misbehave(AtDescription(owner, c.answer));
            Install(owner);
            ExpectFailedAndNothingInstalled();
            EXPECT_EQ(Count(kFolder + "level1.zip"), 0);
            EXPECT_FALSE(fs::exists(data() / "level1"));
        }
    }
}

// The description and the file list are fetched under the transfer stall limit: a server that
// takes the request and says nothing fails the install once the limit has passed, instead of
// holding it for as long as it keeps the connection.
TEST_F(SubAppServerAnswersTest, ARequestThatGetsNoAnswerFailsTheInstallAtTheStallLimit) {
    hub::OperatorSettings::Get().downloadStallSeconds = 0.2;
    // Held until the server stops, long after the updater gave up.
    auto silent = [](Connection& c) { (void)c.WaitAtGate(); };
    for (Owner owner : {Owner::Foreground, Owner::PreCache}) {
        for (bool list : {false, true}) {
            SCOPED_TRACE(std::string(owner == Owner::Foreground ? "foreground: " : "pre-cache: ") +
                         (list ? "file list" : "description"));
            Misbehave(list ? AtFileList(owner, silent) : AtDescription(owner, silent));
            Install(owner);
            ExpectFailedAndNothingInstalled();
        }
    }
}

TEST_F(SubAppServerAnswersTest, TheSameServerAnsweringInFullInstallsTheSubApp) {
    for (Owner owner : {Owner::Foreground, Owner::PreCache}) {
        SCOPED_TRACE(owner == Owner::Foreground ? "foreground" : "pre-cache");
        Misbehave({});
        Install(owner);
        EXPECT_EQ(calls.back(), "complete:level1");
        EXPECT_EQ(Read(data() / "level1" / "scene.bundle"), "SCENE");
        EXPECT_TRUE(AppUpdateAndDownloader::Instance()->IsAppIsInstalled("level1"));
    }
}

} // namespace sub_app_server_answers_test
} // namespace updatetest
