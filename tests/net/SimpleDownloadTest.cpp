#include "hub/net/SimpleDownload.h"

#include "hub/core/OperatorSettings.h"
#include "net/DownloadQueueFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using nettest::BodyOf;

// Answers one request on 127.0.0.1 and keeps its head byte for byte: the HTTP library of the
// test servers drops header lines without a value, so a check of the wire reads the wire.
class RequestCapture {
public:
    RequestCapture() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RequestCapture() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Valid once the download has ended: the answer goes out after the head was read.
    const std::string& head() const { return head_; }

private:
    void Serve() {
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        char buffer[4096];
        while (head_.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head_.append(buffer, static_cast<size_t>(n));
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(connection);
    }
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

template <class Download>
class SimpleDownloadTest : public nettest::DownloadFixture {
protected:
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
    EXPECT_FALSE(download.isError());
    EXPECT_TRUE(download.Data().empty());
    EXPECT_FALSE(download.keepWaiting());
}

TYPED_TEST(SimpleDownloadTest, SendsAnEmptyAcceptEncoding) {
    RequestCapture capture;
    TypeParam download(capture.Url());
    ASSERT_TRUE(this->WaitEnd(download));
    EXPECT_FALSE(download.isError());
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
