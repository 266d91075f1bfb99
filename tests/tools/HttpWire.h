#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

// HTTP on the wire for the tests of `hubkit serve`: requests sent byte for byte (a client library
// would normalise "..", or refuse a hostile header), answers read as they come.
namespace hubtest {

struct WireReply {
    int status = 0;  // 0: no answer (closed, refused or cut short)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// Reads a status line and its headers from `head` (without the blank line).
inline WireReply ParseHead(const std::string& head) {
    WireReply reply;
    size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    if (statusLine.compare(0, 5, "HTTP/") != 0 || statusLine.find(' ') == std::string::npos) return reply;
    reply.status = std::atoi(statusLine.c_str() + statusLine.find(' ') + 1);
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            size_t value = line.find_first_not_of(' ', colon + 1);
            reply.headers[name] = value == std::string::npos ? "" : line.substr(value);
        }
        at = next;
    }
    return reply;
}

// One TCP connection to 127.0.0.1:port, from the loopback address `from` (127.0.0.2 and on are
// other clients as far as the server can tell). Every read gives up after `guardSeconds`, so a
// server that never answers fails the test instead of hanging it.
class WireConnection {
public:
    explicit WireConnection(int port, const char* from = "127.0.0.1", int guardSeconds = 30) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        SetGuard(guardSeconds);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    WireConnection(const WireConnection&) = delete;
    WireConnection& operator=(const WireConnection&) = delete;
    ~WireConnection() {
        if (fd_ >= 0) ::close(fd_);
    }

    bool connected() const { return connected_; }
    void SetGuard(int seconds) {
        timeval guard{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // One answer, its body read by Content-Length (none for HEAD); the connection stays open.
    WireReply Read(bool head = false) {
        size_t headEnd;
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return {};
        WireReply reply = ParseHead(buffer_.substr(0, headEnd));
        buffer_.erase(0, headEnd + 4);
        const auto length = head ? 0 : std::strtoull(reply.headers["content-length"].c_str(), nullptr, 10);
        while (buffer_.size() < length)
            if (!Fill()) return {};
        reply.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return reply;
    }
    WireReply Get(const std::string& path, const std::string& extra = "", const std::string& method = "GET") {
        if (!Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n")) return {};
        return Read(method == "HEAD");
    }
    // Whether the server closed the connection (rather than the guard running out first).
    bool ClosedByServer() {
        char byte;
        for (;;) {
            ssize_t n = ::recv(fd_, &byte, 1, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
            if (n < 0) return false;
        }
    }

private:
    bool Fill() {
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

} // namespace hubtest
