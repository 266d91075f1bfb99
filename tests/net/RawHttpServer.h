#pragma once

#include "support/LoopbackSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// An HTTP/1.1 server on 127.0.0.1 that writes its answers byte for byte: the tests of ranged and
// streaming downloads need answers a well-behaved server library would not give (a 206 cut short,
// a range that is not the one asked for, a body shorter than its length), and need to see request
// heads as sent, empty header values included. One thread per connection; each connection takes
// one request and is closed after the answer.
//
// The handler runs on the connection's thread with the request head; it writes with Send and
// may hold at the gate (through its connection) until the test opens it or the server stops.
class RawHttpServer : public hubtest::ServerGate {
public:
    class Connection {
    public:
        // False once the client has gone.
        bool Send(const std::string& bytes) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return false;
                sent += static_cast<size_t>(n);
            }
            return true;
        }

        // Holds at the server's gate; false when the server is stopping.
        bool WaitAtGate() { return server_.WaitAtGate(); }

    private:
        friend class RawHttpServer;
        Connection(RawHttpServer& server, int fd) : server_(server), fd_(fd) {}
        RawHttpServer& server_;
        int fd_;
    };
    using Handler = std::function<void(const std::string& head, Connection& connection)>;

    explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = hubtest::BindLoopback(port_, 16);
        acceptor_ = std::thread([this] { Accept(); });
    }
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;
    ~RawHttpServer() { Stop(); }

    void Stop() {
        if (!BeginStop()) return;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        std::vector<std::thread> connections;
        {
            std::lock_guard lock(mutex());
            connections.swap(connections_);
            for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& thread : connections) thread.join();
    }

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The heads of the requests received so far, in arrival order.
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex());
        return heads_;
    }
    void ClearHeads() {
        std::lock_guard lock(mutex());
        heads_.clear();
    }
    // Test side: waits until `count` requests have arrived (bounded, so a broken test ends).
    bool WaitForRequests(size_t count) {
        return WaitFor([&] { return heads_.size() >= count; });
    }

    // The value of header `name` in `head`, empty text for a header sent without a value, none
    // when absent. Names compare case-insensitively.
    static std::optional<std::string> Header(const std::string& head, const std::string& name) {
        size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            size_t begin = at + 2;
            size_t end = head.find("\r\n", begin);
            if (end == std::string::npos || end == begin) break;
            std::string line = head.substr(begin, end - begin);
            size_t colon = line.find(':');
            if (colon != std::string::npos && Lower(line.substr(0, colon)) == Lower(name)) {
                size_t value = line.find_first_not_of(" \t", colon + 1);
                return value == std::string::npos ? std::string() : line.substr(value);
            }
            at = end;
        }
        return std::nullopt;
    }

    // "bytes=S-E" in a Range header.
    static bool ParseRange(const std::string& head, int64_t& first, int64_t& last) {
        auto range = Header(head, "Range");
        if (!range) return false;
        return std::sscanf(range->c_str(), "bytes=%lld-%lld", reinterpret_cast<long long*>(&first),
                           reinterpret_cast<long long*>(&last)) == 2;
    }

private:
    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    void Accept() {
        for (;;) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::lock_guard lock(mutex());
            if (stopping()) {
                ::close(fd);
                return;
            }
            open_.push_back(fd);
            connections_.emplace_back([this, fd] { Serve(fd); });
        }
    }

    void Serve(int fd) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<size_t>(n));
        }
        Note([&] { heads_.push_back(head); });
        Connection connection(*this, fd);
        if (head.find("\r\n\r\n") != std::string::npos) handler_(head, connection);
        std::lock_guard lock(mutex());
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        std::erase(open_, fd);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
    std::vector<int> open_;
    std::vector<std::string> heads_;
};

// The head of a response with a body of `length` bytes.
inline std::string ResponseHead(int status, const std::string& reason, int64_t length,
                                const std::string& extra = "") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nConnection: close\r\n" + extra + "\r\n";
}

} // namespace nettest
