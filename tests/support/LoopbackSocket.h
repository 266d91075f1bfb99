#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Plain sockets on 127.0.0.1 for the tests that must see the wire as sent, and the gate the
// loopback servers hold their answers at.
namespace hubtest {

// A TCP socket bound to a port the system picks on 127.0.0.1; listening when `backlog` > 0.
// Returns the socket and sets `port`.
inline int BindLoopback(int& port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (backlog > 0) ::listen(fd, backlog);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// A port on 127.0.0.1 that nobody listens on: bound once by the system, then released.
inline int ClosedPort() {
    int port = 0;
    ::close(BindLoopback(port, 0));
    return port;
}

// Answers one request on 127.0.0.1 with "ok" and keeps its head byte for byte. The HTTP library
// of the test servers drops header lines without a value, so a check of the wire reads the wire.
class RequestCapture {
public:
    RequestCapture() {
        listener_ = BindLoopback(port_, 1);
        thread_ = std::thread([this] { Serve(); });
    }
    RequestCapture(const RequestCapture&) = delete;
    RequestCapture& operator=(const RequestCapture&) = delete;
    ~RequestCapture() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Valid once the request is done: the answer goes out after the head was read.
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

// The gate of a test server: handlers hold their answers at it until the test opens it or the
// server stops, and report what they saw through Note/WaitFor. Everything under one lock, which
// a server may share for its own records.
class ServerGate {
public:
    void OpenGate() {
        Note([this] { gateOpen_ = true; });
    }
    void CloseGate() {
        std::lock_guard lock(mutex_);
        gateOpen_ = false;
    }
    // Server side: holds the handler until the gate opens. False when the server is stopping.
    bool WaitAtGate() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return gateOpen_ || stopping_; });
        return !stopping_;
    }

    // Runs `change` under the lock and wakes WaitFor.
    void Note(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    // Test side: waits until the server reports `done` (checked under the lock). The limit only
    // keeps a broken test from hanging; a passing test returns as soon as the event happens.
    bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, done);
    }
    std::mutex& mutex() { return mutex_; }

protected:
    // Lets every held handler go; false when the server was already stopping.
    bool BeginStop() {
        bool first = false;
        Note([&] {
            first = !stopping_;
            stopping_ = true;
        });
        return first;
    }
    // Call with mutex() held.
    bool stopping() const { return stopping_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gateOpen_ = false;
    bool stopping_ = false;
};

} // namespace hubtest
