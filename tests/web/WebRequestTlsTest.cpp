/*
 * Checks over real TLS on the loopback address which certificates a WebRequest accepts. The
 * fixture creates an authority, issues two certificates from it and starts one server with each. A
 * test then chooses the CA bundle and fetches a page through Fetch, which drives the engine until
 * the request is done. The bundle must be set before the fetch, since each test judges the result
 * under that choice.
 */
#include "engine/web/WebRequest.h"

#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/web/DownloadHandler.h"
#include "support/LocalCa.h"
#include "support/TestFiles.h"
#include "web/LoopbackServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using engine::Engine;
using engine::WebRequest;
using Result = engine::WebRequest::Result;

// Two https servers on 127.0.0.1 whose certificates a local authority signed: one for
// 127.0.0.1 and localhost, one for another host name only.
class WebRequestTlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset(engine::ClockKind::Virtual);
        engine::Log::SetStderrEnabled(false);
        for (auto* server : {&right_, &wrong_}) {
            // The route is added before Start, so no request can reach a server that does not know
            // it yet.
            server->http().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
                res.set_content("hello over tls", "text/plain");
            });
            server->Start();
        }
    }
    void TearDown() override {
        Engine::Reset(engine::ClockKind::Virtual);
        // The bundle is set through a free function rather than held by the fixture, so destroying
        // the fixture would not undo a test's choice.
        engine::curl::SetCaBundle("");
        right_.Stop();
        wrong_.Stop();
        engine::Log::SetStderrEnabled(true);
    }

    static std::shared_ptr<WebRequest> Fetch(const std::string& url) {
        auto request = WebRequest::Get(url);
        request->SendWebRequest();
        // The expectation is non-fatal, so a request that is still not done at the limit is
        // returned all the same and the caller's checks run on it.
        EXPECT_TRUE(Engine::Instance().RunUntil([&] { return request->isDone(); }, 5000));
        return request;
    }
    static std::string Body(const WebRequest& request) {
        return request.GetDownloadHandler<engine::DownloadHandlerBuffer>()->text();
    }

    // Members are initialised in declaration order, and each needs the one before: directory,
    // authority, certificates, servers. Reordering them would read an object that is not built
    // yet.
    hubtest::TempDir temp_{"hubkit-tls"};
    hubtest::LocalCa ca_{temp_.path() / "ca"};
    hubtest::TlsFiles local_ = ca_.Issue("local", {"127.0.0.1", "localhost"});
    hubtest::TlsFiles other_ = ca_.Issue("other", {"content.example"});
    webtest::LoopbackServer right_{local_.cert.string(), local_.key.string()};
    webtest::LoopbackServer wrong_{other_.cert.string(), other_.key.string()};
};

TEST_F(WebRequestTlsTest, AServerSignedByTheCaBundleIsTrustedByAddressAndName) {
    engine::curl::SetCaBundle(ca_.certFile().string());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto request = Fetch(right_.UrlAt(host, "/hello"));
        EXPECT_EQ(request->result(), Result::Success) << request->error();
        EXPECT_EQ(request->responseCode(), 200);
        EXPECT_EQ(Body(*request), "hello over tls");
    }
}

TEST_F(WebRequestTlsTest, AnUntrustedAuthorityAWrongHostAndAMissingBundleEachFail) {
    struct Case {
        const char* name;
        std::string bundle;
        std::string url;
        std::string says;
    };
    // The second authority is a temporary that is gone before the loop starts, so that case needs
    // its certificate file to stay on disk. In the third case the authority is the right one,
    // which leaves only the host name to fail.
    const Case cases[] = {
        {"the system's store alone", "", right_.Url("/hello"), "The server's certificate is not trusted"},
        {"another authority's bundle", hubtest::LocalCa(temp_.path() / "ca2", "Another CA").certFile().string(),
         right_.Url("/hello"), "The server's certificate is not trusted"},
        {"a certificate for another host", ca_.certFile().string(), wrong_.Url("/hello"), "127.0.0.1"},
        {"a bundle that is not there", (temp_.path() / "absent.pem").string(), right_.Url("/hello"),
         "The certificate authorities to trust cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::curl::SetCaBundle(c.bundle);
        auto request = Fetch(c.url);
        EXPECT_EQ(request->result(), Result::ConnectionError);
        // The handshake fails before any HTTP exchange, so there is no status and, below, no body.
        EXPECT_EQ(request->responseCode(), 0);
        EXPECT_NE(request->error().find(c.says), std::string::npos) << request->error();
        EXPECT_EQ(Body(*request), "");
    }
}

} // namespace
