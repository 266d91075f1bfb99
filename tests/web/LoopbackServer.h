#pragma once

#include "support/LoopbackSocket.h"

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace webtest {

// A cpp-httplib server on 127.0.0.1 for one test. Routes are added to http() before Start().
// Handlers run on the server's threads; a handler can hold its response at the gate until the
// test opens it (or the server stops), and report what it saw through Note/WaitFor.
// Made with a certificate and its key (PEM files), it speaks https.
class LoopbackServer : public hubtest::ServerGate {
public:
    LoopbackServer() : server_(std::make_unique<httplib::Server>()) { server_->set_keep_alive_timeout(1); }
    LoopbackServer(const std::string& certFile, const std::string& keyFile)
        : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())), scheme_("https") {
        server_->set_keep_alive_timeout(1);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    ~LoopbackServer() { Stop(); }

    httplib::Server& http() { return *server_; }

    void Start() {
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
    }

    // Opens the gate first so that held handlers return and the pool can join.
    void Stop() {
        BeginStop();
        if (thread_.joinable()) {
            server_->stop();
            thread_.join();
        }
    }

    int port() const { return port_; }
    std::string Url(const std::string& path) const { return UrlAt("127.0.0.1", path); }
    // The same server by another name ("localhost").
    std::string UrlAt(const std::string& host, const std::string& path) const {
        return scheme_ + "://" + host + ":" + std::to_string(port_) + path;
    }

private:
    std::unique_ptr<httplib::Server> server_;
    std::string scheme_ = "http";
    std::thread thread_;
    int port_ = 0;
};

// Deterministic bytes that repeat only every kPatternPeriod positions, so a lost, doubled or
// moved chunk shows in a comparison.
constexpr size_t kPatternPeriod = 251 * 256;

inline std::string Pattern(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return out;
}

// Whether `length` bytes are the pattern from `offset` on, without building a large body.
inline bool MatchesPattern(uint64_t offset, const char* data, size_t length) {
    static const std::string twoPeriods = Pattern(2 * kPatternPeriod);
    while (length > 0) {
        size_t start = static_cast<size_t>(offset % kPatternPeriod);
        size_t n = std::min(length, kPatternPeriod);
        if (twoPeriods.compare(start, n, data, n) != 0) return false;
        offset += n;
        data += n;
        length -= n;
    }
    return true;
}

} // namespace webtest
