/*
 * Checks which URL schemes a request may use, both in its own URL and in a redirect that a server
 * sends back. Each case goes through Fetch, which downloads into a file and steps the engine until
 * the request is done. The state of that file then tells how far the request got: no file means
 * that the handler never began, an empty one that it began but was given no bytes. Reach decides
 * whether local files may be read, and it never opens up further schemes.
 */
#include "engine/web/WebRequest.h"

#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/web/DownloadHandler.h"
#include "support/TestFiles.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using engine::Engine;
using engine::WebRequest;
using Reach = engine::WebRequest::Reach;
using Result = engine::WebRequest::Result;

// Holds a local file that stands for something a server must not be able to reach, and a server
// whose routes redirect to it, to another local file and to ftp.
class WebRequestSchemeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        hubtest::WriteFile(secret_, "the device's own file\n");
        auto& http = server_.http();
        http.Get("/to-file", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file://" + secret_.string());
        });
        http.Get("/to-hostname", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
        http.Get("/to-ftp", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/x"); });
        http.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
        server_.Start();
    }
    // The engine goes before the server, so that no transfer is still connected when the server
    // stops.
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
        server_.Stop();
        engine::Log::SetStderrEnabled(true);
    }

    // Sends a request whose body goes to a file; returns it once done.
    std::shared_ptr<WebRequest> Fetch(const std::string& url, Reach reach, const fs::path& into) {
        // The reach is fixed here, when the request is created.
        auto request = WebRequest::Get(url, reach);
        request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerFile>(into.string()));
        request->SendWebRequest();
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one. After a timeout the caller gets a request that is not done.
        EXPECT_TRUE(Engine::Instance().RunUntil([&] { return request->isDone(); }, 5000));
        return request;
    }

    // Must be declared before secret_, whose initializer uses its path; members are initialized in
    // order of declaration.
    hubtest::TempDir temp_{"hubkit-scheme"};
    fs::path secret_ = temp_.path() / "secret.txt";
    webtest::LoopbackServer server_;
};

TEST_F(WebRequestSchemeTest, SchemesOtherThanHttpAndHttpsAreRefusedBeforeAnythingStarts) {
    struct Case {
        std::string url;
        Reach reach;
        std::string named;  // what the error names
    };
    const std::string file = "file://" + secret_.string();
    // Local files are refused under NetworkOnly, whether given as a URL, in capitals or as a bare
    // path. The ftp, gopher and dict cases show that NetworkOrLocalFile adds local files and
    // nothing else. Several URLs carry a token in the query, which must not appear in the error.
    const std::vector<Case> cases = {
        {file + "?token=s3cr3t", Reach::NetworkOnly, "\"file\""},
        {"FILE:///etc/hostname", Reach::NetworkOnly, "\"file\""},
        {secret_.string(), Reach::NetworkOnly, "a local path"},
        {"ftp://127.0.0.1/pub/file?token=s3cr3t", Reach::NetworkOrLocalFile, "\"ftp\""},
        {"gopher://127.0.0.1:70/1?token=s3cr3t", Reach::NetworkOrLocalFile, "\"gopher\""},
        {"dict://127.0.0.1:2628/d:word?token=s3cr3t", Reach::NetworkOrLocalFile, "\"dict\""},
        {"ftp://127.0.0.1/pub/file", Reach::NetworkOnly, "\"ftp\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const fs::path into = temp_.path() / "into.bin";
        auto request = Fetch(c.url, c.reach, into);
        EXPECT_EQ(request->result(), Result::ConnectionError);
        // Zero means that no response was received.
        EXPECT_EQ(request->responseCode(), 0);
        EXPECT_NE(request->error().find(c.named), std::string::npos) << request->error();
        EXPECT_NE(request->error().find("only http and https"), std::string::npos) << request->error();
        EXPECT_EQ(request->error().find("s3cr3t"), std::string::npos) << request->error();
        // The message stays on one line, so it fits a log entry.
        EXPECT_EQ(request->error().find('\n'), std::string::npos);
        // The handler never began: not even an empty file.
        EXPECT_FALSE(fs::exists(into));
        // CheckUrl must give the same verdict in the same words without making a request.
        EXPECT_EQ(engine::WebRequest::CheckUrl(c.url, c.reach).message(), request->error());
    }
    // The app's own files are still read by path or file URL, when the request may.
    auto own = Fetch(file, Reach::NetworkOrLocalFile, temp_.path() / "own.bin");
    // The same file URL that was refused above under NetworkOnly succeeds once the reach allows
    // local files.
    EXPECT_EQ(own->result(), Result::Success) << own->error();
    EXPECT_EQ(hubtest::ReadFile(temp_.path() / "own.bin"), "the device's own file\n");
    // Schemes are read without regard to case.
    auto web = Fetch("HTTP://127.0.0.1:" + std::to_string(server_.port()) + "/hello", Reach::NetworkOnly,
                     temp_.path() / "web.bin");
    EXPECT_EQ(web->result(), Result::Success) << web->error();
    EXPECT_EQ(hubtest::ReadFile(temp_.path() / "web.bin"), "hello");
}

// Even a request that may read local files must not be led to one by a server, so both reaches
// expect the same failure.
TEST_F(WebRequestSchemeTest, ARedirectToAnotherSchemeFailsAndWritesNothing) {
    for (const std::string path : {"/to-file", "/to-hostname", "/to-ftp"}) {
        for (Reach reach : {Reach::NetworkOrLocalFile, Reach::NetworkOnly}) {
            SCOPED_TRACE(path);
            const fs::path into = temp_.path() / "redirected.bin";
            auto request = Fetch(server_.Url(path), reach, into);
            EXPECT_EQ(request->result(), Result::ConnectionError);
            EXPECT_NE(request->error().find("redirect"), std::string::npos) << request->error();
            // Here the request did start, so the file exists but is empty. This overload of
            // file_size throws for a missing file, so the line checks both.
            EXPECT_EQ(fs::file_size(into), 0u);
            // Both reaches and all three routes share this path; removing the file makes the next
            // pass create its own.
            fs::remove(into);
        }
    }
}

} // namespace
