/*
 * Runs the real `hubkit serve` as a child process and checks what it answers over the wire, over
 * TLS and on its console. The plain HTTP tests go through Send, which writes raw bytes and reads
 * until the server closes, while the TLS tests use httplib because they need a verifying client.
 * Each test builds a small folder tree first, starts a server on it and takes the port from the
 * line that server prints. Output printed after that line can be read only once Stop has run, so
 * checks on rest() come after it. Tests of refused starts run the command to its end and compare
 * exit code and text.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include "support/LocalCa.h"
#include "support/TestFiles.h"
#include "tools/HttpWire.h"
#include "tools/ServeProcess.h"
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using hubtest::ServeProcess;

using Reply = hubtest::WireReply;

// Sends one request as written, byte for byte, so a test controls the path exactly (a client
// library would normalise "..").
Reply Send(int port, const std::string& request) {
    // Stays default-constructed when the connection fails or no complete header arrives, so a
    // caller sees a failed status check and not a crash.
    Reply reply;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return reply;
    }
    // The request must ask for `Connection: close`, as Get and the posts below do. The loop after
    // this ends only when the server closes or the read fails, so on a kept-alive connection it
    // would sit waiting.
    send(fd, request.data(), request.size(), 0);
    std::string raw;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<size_t>(n));
    close(fd);

    // The blank line ends the headers, and the 4 added below is the length of that "\r\n\r\n".
    // Everything after it becomes the body without being cut to Content-Length, so surplus bytes
    // show up in a body comparison.
    size_t headerEnd = raw.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return reply;
    reply = hubtest::ParseHead(raw.substr(0, headerEnd));
    reply.body = raw.substr(headerEnd + 4);
    return reply;
}

// Builds the request around Send's need for a closing connection. `extra` must hold whole header
// lines, each ending in \r\n, because the last \r\n added here is the blank line that ends the
// headers.
Reply Get(int port, const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
    return Send(port, method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extra + "\r\n");
}

// Makes repeatable data in which a wrong offset shows. The letters step by 7, giving a, h, o, v,
// c, and repeat every 26 bytes; i / 251 shifts them by one more letter each 251 bytes, so byte 251
// is 'q' where the plain step would give 'p'. A range served from a shifted position therefore
// does not pass as the right one merely because the shift is a multiple of 26.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
}

// Gives each test its own tree and running server. The served folder is `root`; `outside` lies
// next to it and holds the file that must not be reachable, with a symlink inside `root` pointing
// at it.
class ServeTest : public ::testing::Test {
protected:
    // The random suffix keeps runs at the same time out of each other's folders. The files must
    // exist before the server starts, and a failed assertion here makes gtest skip the test body
    // but still call TearDown.
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("hubkit-serve-" + std::to_string(random()));
        fs::create_directories(dir_ / "root/android/test/1/mainapp");
        fs::create_directories(dir_ / "outside");
        std::ofstream(dir_ / "root/android/test/1/mainapp.txt", std::ios::binary) << "0123456789abcdefghij";
        std::ofstream(dir_ / "root/android/test/1/mainapp/big.bundle", std::ios::binary) << Pattern(1 << 20);
        std::ofstream(dir_ / "root/empty.txt", std::ios::binary);
        std::ofstream(dir_ / "outside/secret.txt") << "SECRET";
        fs::create_directory_symlink(dir_ / "outside", dir_ / "root/link-out");
        ASSERT_TRUE(server_.Start(dir_ / "root")) << server_.first();
    }
    // The server is stopped before its folder is removed. A test that already called Stop is fine,
    // since a second call finds no process and returns at once. The error_code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        server_.Stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The parent of both `root` and `outside`, so removing it clears everything the test made.
    fs::path dir_;
    ServeProcess server_;
};

TEST_F(ServeTest, ServesFilesWholeOrByRangeAndStopsOnSigterm) {
    EXPECT_NE(server_.first().find("http://127.0.0.1:"), std::string::npos) << server_.first();
    const std::string small = "/android/test/1/mainapp.txt";
    const std::string big = "/android/test/1/mainapp/big.bundle";
    const std::string bigData = Pattern(1 << 20);
    // `range` is the header's value alone, and an empty one sends no Range header. An empty
    // `contentRange` expects the reply to carry no such value.
    struct Case {
        std::string path, range;
        int status;
        std::string body, contentRange;
    };
    const Case cases[] = {
        {small, "", 200, "0123456789abcdefghij", ""},
        {small + "?ran=20240101123456", "", 200, "0123456789abcdefghij", ""},
        {"/android%2Ftest%2F1%2Fmainapp.txt?k=1", "", 200, "0123456789abcdefghij", ""},
        {small, "bytes=0-3", 206, "0123", "bytes 0-3/20"},
        {small, "bytes=10-", 206, "abcdefghij", "bytes 10-19/20"},
        {small, "bytes=-5", 206, "fghij", "bytes 15-19/20"},
        {small, "bytes=15-999", 206, "fghij", "bytes 15-19/20"},
        {small, "bytes=-50", 206, "0123456789abcdefghij", "bytes 0-19/20"},
        {small, "bytes=20-", 416, "", "bytes */20"},
        {small, "bytes=500-600", 416, "", "bytes */20"},
        {"/empty.txt", "bytes=0-", 416, "", "bytes */0"},
        {"/empty.txt", "", 200, "", ""},
        {big, "", 200, bigData, ""},
        {big, "bytes=300000-999999", 206, bigData.substr(300000, 700000), "bytes 300000-999999/1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.range);
        Reply reply = Get(server_.port(), c.path, c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(reply.status, c.status);
        // The text of a 416 is left open; only its status and headers are checked.
        if (c.status != 416) {
            EXPECT_TRUE(reply.body == c.body) << reply.body.size() << " bytes";
            EXPECT_EQ(reply.headers["content-length"], std::to_string(c.body.size()));
        }
        EXPECT_EQ(reply.headers["content-range"], c.contentRange);
        EXPECT_EQ(reply.headers["accept-ranges"], "bytes");
    }

    // A client that accepts compression still gets the stored bytes, range included.
    Reply gzip = Get(server_.port(), small, "Accept-Encoding: gzip, deflate\r\nRange: bytes=2-4\r\n");
    // Offsets 2 to 4 are "234" in the stored bytes. In a compressed body the same offsets would
    // mean something else.
    EXPECT_EQ(gzip.status, 206);
    EXPECT_EQ(gzip.body, "234");
    EXPECT_EQ(gzip.headers.count("content-encoding"), 0u);

    // HEAD must state the length a GET would send, 1 << 20 = 1048576, with no body behind it.
    Reply head = Get(server_.port(), big, "", "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "1048576");
    EXPECT_TRUE(head.body.empty());

    // Stop comes first because it is what collects the remaining output into rest(). An exit code
    // of 0 also shows that the server handled SIGTERM, as death by the signal would give -1.
    EXPECT_EQ(server_.Stop(), 0);
    EXPECT_NE(server_.rest().find("stopped serving"), std::string::npos) << server_.rest();
}

// Tries parents written plainly, percent-escaped and with backslashes, an absolute path, a symlink
// that leaves the folder, and folders themselves. All must look the same as a missing file, so the
// status does not tell a client what exists.
TEST_F(ServeTest, NoPathLeadsOutOfTheFolderAndFoldersAreNotListed) {
    const char* paths[] = {
        "/../outside/secret.txt",
        "/%2e%2e/outside/secret.txt",
        "/android/..%2F..%2Foutside%2Fsecret.txt",
        "/android/../../outside/secret.txt",
        "//etc/passwd",
        "/link-out/secret.txt",
        "/android\\..\\..\\outside\\secret.txt",
        "/",
        "/android/",
        "/android/test/1/mainapp",
        "/missing.txt",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        Reply reply = Get(server_.port(), path);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
        // One of the paths itself contains "mainapp", so this fails both when a folder is listed
        // and when the refusal repeats the path it was asked for.
        EXPECT_EQ(reply.body.find("mainapp"), std::string::npos);
    }
}

} // namespace

namespace {

// With --collect the server also takes analytics batches and keeps each as one line.
TEST(ServeCollectTest, PostedBatchesAreAppendedAsLinesAndNonJsonIsRefused) {
    hubtest::TempDir temp("hubkit-serve-collect");
    fs::create_directories(temp.path() / "root");
    std::ofstream(temp.path() / "root/file.txt") << "served";
    const fs::path collected = temp.path() / "events.jsonl";
    ServeProcess server;
    ASSERT_TRUE(server.Start(temp.path() / "root", {"--collect", collected.string()})) << server.first();

    const std::string batch = R"({"client_id":"c1","events":[{"name":"map","params":{}}]})";
    // Content-Length is taken from the body, so the malformed post is refused for its content and
    // not for its framing. Each post carries the same batch id.
    auto post = [&](const std::string& body) {
        return Send(server.port(), "POST /mp/collect?api_secret=x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                   "X-Batch-Id: b-1\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    EXPECT_EQ(post(batch).status, 204);
    EXPECT_EQ(post("not json").status, 400);
    EXPECT_EQ(post(batch).status, 204);
    EXPECT_EQ(Get(server.port(), "/file.txt").body, "served") << "files are still served";
    // The file is read only after the server has exited, so nothing is still being written to it.
    EXPECT_EQ(server.Stop(), 0);

    std::ifstream in(collected);
    std::vector<nlohmann::json> lines;
    // parse throws on a line that is not JSON, which fails the test, so a batch split over two
    // lines would be caught here.
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    // Two good posts give two lines although their id and body are equal, so batches are not
    // merged by id. The refused one leaves no line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["batch_id"], "b-1");
    // The request went to "/mp/collect?api_secret=x"; the path is kept without its query.
    EXPECT_EQ(lines[0]["path"], "/mp/collect");
    EXPECT_EQ(lines[0]["body"]["events"][0]["name"], "map");
}

// A client that posts without end cannot fill the disk: past --collect-limit the batches are
// answered 507 and not kept, with one line the first time.
TEST(ServeCollectTest, PastItsLimitTheCollectFileTakesNoMoreAndSaysSoOnce) {
    hubtest::TempDir temp("hubkit-serve-collect-limit");
    fs::create_directories(temp.path() / "root");
    const fs::path collected = temp.path() / "events.jsonl";
    // Equals the 1 MiB passed as `--collect-limit 1`. The file is filled to limit - 1000 bytes
    // plus a newline, which leaves 999 free. One batch body is 72 bytes, so the first fits, but 20
    // of them need at least 1440 and the last must be refused.
    const uint64_t limit = 1u << 20;
    // What an earlier run kept counts towards the limit.
    std::ofstream(collected) << std::string(limit - 1000, 'x') << "\n";
    ServeProcess server;
    // The final `true` also captures stderr, so the message about the limit is found whichever
    // stream it goes to.
    ASSERT_TRUE(server.Start(temp.path() / "root", {"--collect", collected.string(), "--collect-limit", "1"}, true))
        << server.first();
    const std::string batch = R"({"client_id":"c1","events":[{"name":"map","params":{"n":"0123456789"}}]})";
    std::vector<int> statuses;
    for (int i = 0; i < 20; ++i)
        statuses.push_back(Send(server.port(), "POST /collect HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                               "Content-Type: application/json\r\nContent-Length: " +
                                                   std::to_string(batch.size()) + "\r\n\r\n" + batch)
                               .status);
    EXPECT_EQ(statuses.front(), 204);
    EXPECT_EQ(statuses.back(), 507);
    // Because 204 is less than 507, the list is sorted only if no batch was accepted after the
    // first refusal.
    EXPECT_TRUE(std::is_sorted(statuses.begin(), statuses.end())) << "once full, it stays full";
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LE(fs::file_size(collected), limit);
    // Joins the first line to the rest, so the search covers all the captured output.
    const std::string said = server.first() + server.rest();
    const std::string line = "holds 1 MiB, its limit: further batches are answered 507 and not kept";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    // Searches again from one character past the first match; finding nothing proves a single
    // occurrence.
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << "said once";
}

} // namespace

namespace {

// A stop that comes at once, before the server may have begun to listen, still ends it (an early
// stop used to be lost, and the server ran on).
// A port that another server holds is refused with exit 2 and one line, whoever holds it: two
// servers must never share a port and split its traffic.
TEST_F(ServeTest, APortInUseIsRefusedWhoeverHoldsIt) {
    // The fixture's own server is the first holder of a port.
    const std::string port = std::to_string(server_.port());
    auto second = hubtest::RunHubkit("serve " + hubtest::Quote(dir_) + " --port " + port + " --quiet");
    EXPECT_EQ(second.exitCode, 2) << second.output;
    EXPECT_NE(second.output.find("cannot listen on 127.0.0.1:" + port), std::string::npos) << second.output;

    // A listener of another program: a plain socket bound with SO_REUSEPORT, as some servers do.
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    int yes = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    // The port stays 0, so the system picks a free one, and getsockname then reads back which it
    // was. `other` must stay open until the third run has ended, or the port would be free again.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(other, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string taken = std::to_string(ntohs(address.sin_port));
    auto third = hubtest::RunHubkit("serve " + hubtest::Quote(dir_) + " --port " + taken + " --quiet");
    ::close(other);
    EXPECT_EQ(third.exitCode, 2) << third.output;
    EXPECT_NE(third.output.find("cannot listen on 127.0.0.1:" + taken), std::string::npos) << third.output;
}

// Start returns as soon as the port line is read, and Stop sends SIGTERM straight after, which
// aims at the moment around the beginning of listening. The outcome depends on timing, so it is
// tried ten times. A server that lost the signal would be killed after about ten seconds and
// reported as -1, not 0.
TEST(ServeStopTest, AStopRightAfterTheStartEndsTheServer) {
    hubtest::TempDir temp("hubkit-serve-stop");
    fs::create_directories(temp.path() / "root");
    for (int round = 0; round < 10; ++round) {
        ServeProcess server;
        ASSERT_TRUE(server.Start(temp.path() / "root")) << server.first();
        EXPECT_EQ(server.Stop(), 0) << "round " << round;
    }
}

} // namespace

namespace {

// `hubkit serve --tls-cert --tls-key`: the same answers over https, with a certificate a local
// authority signed for 127.0.0.1.
class ServeTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp_.path() / "root/android");
        hubtest::WriteFile(temp_.path() / "root/android/mainapp.txt", "0123456789abcdefghij");
    }
    // Verification is on and `trusted` is the authority file to check against, so a reply also
    // proves that the server's certificate was accepted. The caller chooses the authority, which
    // lets a test pass a wrong one.
    std::unique_ptr<httplib::SSLClient> Client(int port, const fs::path& trusted) const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
        client->set_ca_cert_path(trusted.c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }
    fs::path root() const { return temp_.path() / "root"; }
    std::vector<std::string> Flags() const { return {"--tls-cert", files_.cert.string(), "--tls-key", files_.key.string()}; }

    // The order of these three matters: members are initialised as declared, `ca_` needs the path
    // of `temp_`, and `files_` is issued by `ca_`.
    hubtest::TempDir temp_{"hubkit-serve-tls"};
    hubtest::LocalCa ca_{temp_.path() / "ca"};
    hubtest::TlsFiles files_ = ca_.Issue("server", {"127.0.0.1", "localhost"});
};

// Repeats the main plain-HTTP checks through a verifying client: whole file, range, HEAD, a path
// out of the folder and a folder. A result converts to false when no answer came at all, so it is
// asserted before its fields are read.
TEST_F(ServeTlsTest, ServesTheSameAnswersOverHttps) {
    ServeProcess server;
    ASSERT_TRUE(server.Start(root(), Flags())) << server.first();
    EXPECT_NE(server.first().find("at https://127.0.0.1:"), std::string::npos) << server.first();
    auto trusting = Client(server.port(), ca_.certFile());
    auto& client = *trusting;
    auto whole = client.Get("/android/mainapp.txt");
    ASSERT_TRUE(whole) << httplib::to_string(whole.error());
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, "0123456789abcdefghij");
    auto part = client.Get("/android/mainapp.txt", {{"Range", "bytes=5-9"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, "56789");
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 5-9/20");
    auto head = client.Head("/android/mainapp.txt");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->get_header_value("Content-Length"), "20");
    EXPECT_EQ(client.Get("/android/../../etc/hostname")->status, 404);
    EXPECT_EQ(client.Get("/android")->status, 404);
    // A client that trusts another authority refuses the server.
    EXPECT_FALSE(Client(server.port(), hubtest::LocalCa(temp_.path() / "ca2").certFile())->Get("/android/mainapp.txt"));
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_NE(server.rest().find("stopped serving"), std::string::npos) << server.rest();
}

TEST_F(ServeTlsTest, BadTlsFilesExitWithOneLineAndAnOpenKeyIsWarnedAbout) {
    // A sound pair from the same authority. Its key is readable and valid, so combining it with
    // the first certificate fails only because the two do not belong together.
    const hubtest::TlsFiles other = ca_.Issue("other", {"127.0.0.1"});
    const fs::path text = temp_.path() / "not-pem.txt";
    hubtest::WriteFile(text, "not a certificate\n");
    // Exit code 1 is for one flag given without the other, 2 for files that cannot be used. `says`
    // is a fragment the output must contain.
    struct Case {
        std::string flags;
        int exitCode;
        std::string says;
    };
    const std::string cert = files_.cert.string(), key = files_.key.string();
    const Case cases[] = {
        {"--tls-cert " + cert, 1, "--tls-key"},
        {"--tls-key " + key, 1, "--tls-cert"},
        {"--tls-cert /no/such.pem --tls-key " + key, 2, "hubkit: serve: --tls-cert: cannot read /no/such.pem"},
        {"--tls-cert " + text.string() + " --tls-key " + key, 2, "holds no PEM certificate"},
        {"--tls-cert " + cert + " --tls-key " + text.string(), 2, "holds no PEM private key"},
        {"--tls-cert " + cert + " --tls-key " + other.key.string(), 2, "is not the key of the certificate"},
        // Refused, never asked for on a terminal, where a server started by a script would wait.
        {"--tls-cert " + cert + " --tls-key " + ca_.LockedKey(files_, "passphrase").string(), 2,
         "protected by a passphrase"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        auto run = hubtest::RunHubkit("serve " + root().string() + " --port 0 " + c.flags);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // Counting newlines proves that the failure is a single line. The runs that exit with 1
        // are not held to this.
        if (c.exitCode == 2) {
            EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
        }
    }

    // The warning comes before the server listens; an address that is not this machine's then
    // ends the run, so the test need not stop a server to read it.
    auto quiet = hubtest::RunHubkit("serve " + root().string() + " --host 192.0.2.1 --port 0 --tls-cert " + cert +
                                    " --tls-key " + key);
    // The same command before the permissions change must not warn, which shows that the warning
    // below comes from the added read bit.
    EXPECT_EQ(quiet.output.find("can be read by every user"), std::string::npos) << quiet.output;
    // `add` sets this bit and leaves the owner's access as it was, so the server can still read
    // the key.
    fs::permissions(files_.key, fs::perms::others_read, fs::perm_options::add);
    auto open = hubtest::RunHubkit("serve " + root().string() + " --host 192.0.2.1 --port 0 --tls-cert " + cert +
                                   " --tls-key " + key);
    // The warning does not stop the run by itself; the exit code comes from the address it cannot
    // listen on.
    EXPECT_EQ(open.exitCode, 2);
    EXPECT_NE(open.output.find("hubkit: serve: warning: the private key " + key + " can be read by every user"),
              std::string::npos)
        << open.output;
}

} // namespace
