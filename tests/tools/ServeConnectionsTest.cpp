#include <gtest/gtest.h>
#include "support/TestFiles.h"
#include "tools/HttpWire.h"
#include "tools/ServeProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using hubtest::ServeProcess;
using hubtest::WireConnection;

// `hubkit serve` with many connections at once: keep-alive, idle and slow clients, the limits.
class ServeConnectionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp_.path() / "root/android");
        hubtest::WriteFile(temp_.path() / "root/android/mainapp.txt", "0123456789abcdefghij");
        hubtest::WriteFile(temp_.path() / "root/big.bundle", std::string(300000, 'b'));
        hubtest::WriteFile(temp_.path() / "outside.txt", "SECRET");
    }
    bool Start(const std::vector<std::string>& flags = {}) { return server_.Start(temp_.path() / "root", flags); }
    int port() const { return server_.port(); }

    hubtest::TempDir temp_{"hubkit-serve-connections"};
    ServeProcess server_;
};

TEST_F(ServeConnectionsTest, OneKeptAliveConnectionCarriesSeveralRequests) {
    ASSERT_TRUE(Start()) << server_.first();
    WireConnection connection(port());
    ASSERT_TRUE(connection.connected());
    struct Step {
        std::string method, path, extra;
        int status;
        std::string body;
    };
    const Step steps[] = {
        {"GET", "/android/mainapp.txt", "", 200, "0123456789abcdefghij"},
        {"GET", "/android/mainapp.txt", "Range: bytes=5-9\r\n", 206, "56789"},
        {"GET", "/missing.txt", "", 404, "not found\n"},
        {"HEAD", "/big.bundle", "", 200, ""},
        {"GET", "/big.bundle", "Range: bytes=-3\r\n", 206, "bbb"},
        {"GET", "/big.bundle", "", 200, std::string(300000, 'b')},
        {"GET", "/android/mainapp.txt", "", 200, "0123456789abcdefghij"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.method + " " + step.path + " " + step.extra);
        hubtest::WireReply reply = connection.Get(step.path, step.extra, step.method);
        ASSERT_EQ(reply.status, step.status) << "the connection was closed, or the answer cut short";
        EXPECT_TRUE(reply.body == step.body) << reply.body.size() << " bytes";
        EXPECT_NE(reply.headers["connection"], "close");
    }
    EXPECT_EQ(connection.Get("/big.bundle", "", "HEAD").headers["content-length"], "300000");
    // Asked to, it closes after the answer.
    EXPECT_EQ(connection.Get("/android/mainapp.txt", "Connection: close\r\n").status, 200);
    EXPECT_TRUE(connection.ClosedByServer());
}

// Idle connections and ones that stopped half-way through their headers hold no thread: a fresh
// request is answered while 300 of them are open (from other addresses, under the per-client
// limit).
TEST_F(ServeConnectionsTest, AFreshRequestIsAnsweredWhileManyIdleAndHalfSentConnectionsAreOpen) {
    ASSERT_TRUE(Start()) << server_.first();
    std::vector<std::unique_ptr<WireConnection>> held;
    for (int i = 0; i < 300; ++i) {
        const std::string from = "127.0.0." + std::to_string(2 + i % 10);
        held.push_back(std::make_unique<WireConnection>(port(), from.c_str()));
        ASSERT_TRUE(held.back()->connected()) << i;
        if (i % 2) {
            ASSERT_TRUE(held.back()->Send("GET /android/mainapp.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
        }
    }
    WireConnection fresh(port());
    hubtest::WireReply reply = fresh.Get("/android/mainapp.txt");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "0123456789abcdefghij");
    // The half-sent ones are still served once they finish.
    ASSERT_TRUE(held[1]->Send("1\r\n\r\n"));
    EXPECT_EQ(held[1]->Read().status, 200);
}

// One address may hold --max-per-client connections; more are closed unanswered while other
// addresses are served, and a closed one frees its place.
TEST_F(ServeConnectionsTest, OneClientCannotHoldMoreThanItsShareOfConnections) {
    ASSERT_TRUE(Start({"--max-per-client", "3"})) << server_.first();
    std::vector<std::unique_ptr<WireConnection>> mine;
    for (int i = 0; i < 3; ++i) {
        mine.push_back(std::make_unique<WireConnection>(port()));
        ASSERT_EQ(mine.back()->Get("/android/mainapp.txt").status, 200) << i;
    }
    WireConnection fourth(port());
    EXPECT_EQ(fourth.Get("/android/mainapp.txt").status, 0);
    WireConnection other(port(), "127.0.0.2");
    EXPECT_EQ(other.Get("/android/mainapp.txt").status, 200);

    // The server sees the close on its own time: a new connection is tried until one is taken.
    mine.pop_back();
    int status = 0;
    for (int attempt = 0; attempt < 200 && status == 0; ++attempt) {
        WireConnection again(port());
        status = again.Get("/android/mainapp.txt").status;
        if (status == 0) usleep(10 * 1000);
    }
    EXPECT_EQ(status, 200);
}

// Past --max-connections the server takes no more until one closes; the one waiting is then
// served.
TEST_F(ServeConnectionsTest, PastTheConnectionLimitANewConnectionWaitsUntilOneCloses) {
    ASSERT_TRUE(Start({"--max-connections", "2"})) << server_.first();
    auto first = std::make_unique<WireConnection>(port());
    WireConnection second(port(), "127.0.0.2");
    ASSERT_EQ(first->Get("/android/mainapp.txt").status, 200);
    ASSERT_EQ(second.Get("/android/mainapp.txt").status, 200);
    WireConnection third(port(), "127.0.0.3", 1);
    ASSERT_TRUE(third.connected()) << "it waits in the listening socket's queue";
    EXPECT_EQ(third.Get("/android/mainapp.txt").status, 0) << "not while two are open";
    first.reset();
    third.SetGuard(30);
    EXPECT_EQ(third.Read().status, 200);
}

TEST_F(ServeConnectionsTest, AConnectionThatStopsMidRequestOrStaysIdleIsClosedAtItsTimeout) {
    ASSERT_TRUE(Start({"--header-timeout", "1", "--idle-timeout", "1"})) << server_.first();
    WireConnection silent(port());
    WireConnection halfSent(port());
    ASSERT_TRUE(halfSent.Send("GET /android/mainapp.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    WireConnection keptAlive(port());
    ASSERT_EQ(keptAlive.Get("/android/mainapp.txt").status, 200);
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_TRUE(halfSent.ClosedByServer());
    EXPECT_TRUE(keptAlive.ClosedByServer());
    EXPECT_EQ(WireConnection(port()).Get("/android/mainapp.txt").status, 200) << "and it serves on";
}

// Requests built to hurt get a refusal, never a file from outside the folder, and the server
// answers the next request as before.
TEST_F(ServeConnectionsTest, HostileRequestsAreRefusedAndTheServerGoesOn) {
    ASSERT_TRUE(Start()) << server_.first();
    struct Case {
        std::string name, request;
        int status;  // 0: closed without an answer is fine too
    };
    const std::string file = "/android/mainapp.txt";
    auto get = [](const std::string& target, const std::string& extra = "") {
        return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
    };
    const Case cases[] = {
        {"a header of 100 KB", get(file, "X-Big: " + std::string(100000, 'x') + "\r\n"), 431},
        {"a request line of 100 KB", get("/" + std::string(100000, 'a')), 414},
        {"an escaped NUL", get("/android/mainapp.txt%00.png"), 404},
        {"an escaped NUL before a parent", get("/android/%00/../../outside.txt"), 404},
        {"escaped parents", get("/%2e%2e%2foutside.txt"), 404},
        {"a parent", get("/android/../../outside.txt"), 404},
        {"an absolute form", get("http://127.0.0.1/../outside.txt"), 404},
        {"a range backwards", get(file, "Range: bytes=9-2\r\n"), 416},
        {"a range that is not bytes", get(file, "Range: items=0-2\r\n"), 416},
        {"a range of words", get(file, "Range: bytes=one-two\r\n"), 416},
        {"a range past any integer", get(file, "Range: bytes=99999999999999999999999-\r\n"), 416},
        {"an empty range", get(file, "Range: bytes=\r\n"), 416},
        {"a range of nothing", get(file, "Range: bytes=-\r\n"), 416},
        {"a suffix of nothing", get(file, "Range: bytes=-0\r\n"), 416},
        {"a method it does not serve", "DELETE " + file + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WireConnection connection(port());
        ASSERT_TRUE(connection.Send(c.request));
        hubtest::WireReply reply = connection.Read();
        if (reply.status != 0) {
            EXPECT_EQ(reply.status, c.status);
        }
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        EXPECT_EQ(WireConnection(port()).Get(file).status, 200);
    }
    // Several ranges get the whole file, as the server has always answered them.
    hubtest::WireReply several = WireConnection(port()).Get(file, "Range: bytes=0-1, 4-5\r\n");
    EXPECT_EQ(several.status, 200);
    EXPECT_EQ(several.body, "0123456789abcdefghij");
    // A NUL byte on the wire, not escaped.
    WireConnection raw(port());
    const char nul[] = "GET /android/mainapp.txt\0../x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(raw.Send(std::string(nul, sizeof nul - 1)));
    EXPECT_EQ(raw.Read().status, 400);
}

} // namespace
