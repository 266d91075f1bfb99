/*
 * Runs one set of checks against two download classes with the same interface, each typed test
 * being instantiated once per class in Layers. A test constructs a download from a URL, polls
 * keepWaiting through the fixture until it turns false, then looks at isError and, on success, at
 * Data. The body has to be read before Dispose, which empties it.
 */
#include "hub/net/SimpleDownload.h"

#include "hub/core/OperatorSettings.h"
#include "net/DownloadQueueFixture.h"
#include "support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using nettest::BodyOf;

using hubtest::RequestCapture;

template <class Download>
class SimpleDownloadTest : public nettest::DownloadFixture {
protected:
    // The download is polled inside the predicate, so a false result means it was still waiting
    // when RunUntil gave up.
    static bool WaitEnd(Download& download) {
        return RunUntil([&] { return !download.keepWaiting(); });
    }
    static std::string Text(const Download& download) {
        return std::string(download.Data().begin(), download.Data().end());
    }
};

using Layers = ::testing::Types<hub::SimpleDownload, hub::CustomDownloader::SimpleDownload>;
TYPED_TEST_SUITE(SimpleDownloadTest, Layers);

TYPED_TEST(SimpleDownloadTest, KeepsTheBodyOfASuccessfulAnswer) {
    TypeParam download(this->FileUrl("a"));
    EXPECT_TRUE(download.keepWaiting());
    ASSERT_TRUE(this->WaitEnd(download));
    EXPECT_FALSE(download.isError());
    EXPECT_EQ(this->Text(download), BodyOf("a"));
    download.Dispose();
    // Disposing after the end frees the body but keeps the success, unlike disposing while the
    // transfer still runs.
    EXPECT_FALSE(download.isError());
    EXPECT_TRUE(download.Data().empty());
    EXPECT_FALSE(download.keepWaiting());
}

TYPED_TEST(SimpleDownloadTest, SendsAnEmptyAcceptEncoding) {
    RequestCapture capture;
    TypeParam download(capture.Url());
    ASSERT_TRUE(this->WaitEnd(download));
    EXPECT_FALSE(download.isError());
    // The line breaks on both sides make this match a header line with nothing after the colon;
    // "Accept-Encoding: gzip" would not match.
    EXPECT_NE(capture.head().find("\r\nAccept-Encoding:\r\n"), std::string::npos) << capture.head();
}

// An error status, a connection error and a stalled transfer are all failures, in both layers.
TYPED_TEST(SimpleDownloadTest, EveryIncompleteAnswerIsAFailure) {
    hub::OperatorSettings::Get().downloadStallSeconds = 0.2;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"404", this->Url("/missing")},
        {"no server", "http://127.0.0.1:" + std::to_string(nettest::ClosedPort()) + "/a"},
        {"stalled", this->Url("/stall")},
    };
    for (auto& [what, url] : cases) {
        SCOPED_TRACE(what);
        TypeParam download(url);
        ASSERT_TRUE(this->WaitEnd(download));
        EXPECT_TRUE(download.isError());
    }
}

TYPED_TEST(SimpleDownloadTest, DisposingBeforeTheEndIsAFailure) {
    this->HoldFile("held");
    TypeParam download(this->FileUrl("held"));
    this->Step();
    EXPECT_TRUE(download.keepWaiting());
    download.Dispose();
    EXPECT_FALSE(download.keepWaiting());
    EXPECT_TRUE(download.isError());
}

} // namespace
