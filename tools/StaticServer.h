#pragma once

#include "engine/base/FileDescriptor.h"
#include "engine/base/Result.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;

namespace tools {

// A development server for a content tree: GET and HEAD of plain files under one folder, with
// single byte ranges (206 and Content-Range, 416 when unsatisfiable), no folder listings, and no
// path that leads out of the folder (no "..", no link pointing elsewhere).
//
// It is event-driven: a few threads, each waiting on many connections at once, so connections
// that are idle or send their request slowly hold no thread, and a fresh request is answered
// however many of them are open. Connections are kept alive between requests; small answers go
// out in one write, larger files straight from the file (sendfile). Stop may be called from any
// thread.
//
// With a certificate and its key it speaks https instead of http, with the same answers.
class StaticServer {
public:
    // A server certificate (PEM, the server's own first, then any intermediates) and its private
    // key (PEM).
    struct TlsFiles {
        std::string certFile;
        std::string keyFile;
    };

    // What one client, and all clients together, may hold. Set before Run.
    struct Limits {
        // Connections open at once. Past it the server accepts no more until one closes: new
        // ones wait in the system's queue of the listening socket (or are refused once it is
        // full), as the timeouts below free places.
        unsigned maxConnections = 1024;
        // Connections open at once from one address, so one client cannot take them all.
        unsigned maxPerClient = 64;
        // A connection that has not yet sent a whole request line and its headers, and sends
        // nothing for this long, is closed (a client that opens and never finishes).
        unsigned headerTimeoutSeconds = 10;
        // A connection kept alive between requests, or a client that stops reading its answer,
        // is closed after this long without traffic.
        unsigned idleTimeoutSeconds = 60;
    };

    explicit StaticServer(std::string root);
    StaticServer(std::string root, const TlsFiles& tls);
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    void SetLimits(const Limits& limits) { limits_ = limits; }
    const Limits& limits() const { return limits_; }

    // Binds host:port (port 0 picks a free one); an error when it cannot. SO_REUSEADDR alone is
    // set: a restart takes a port whose old connections linger, and a port that another server
    // holds stays refused (two servers never split a port's traffic).
    engine::Status Bind(const std::string& host, int port);
    int Port() const { return port_; }
    // Serves until Stop; an error when the server could not start.
    engine::Status Run();
    void Stop();

    // Also takes POSTs of analytics batches (any path): each JSON body is appended to `file` as
    // one line {"received_ms", "path", "batch_id" (the X-Batch-Id header), "body"} and answered
    // 204; a body that is not a JSON object is answered 400, one over 1 MiB 413. The file is
    // opened for appending here; an error when it cannot be. Once the file holds `maxBytes`,
    // further batches are answered 507 (Insufficient Storage) and not kept, with one line through
    // `onCollectFull` the first time, so a client that posts without end cannot fill the disk.
    static constexpr uint64_t kDefaultCollectLimit = 64ull << 20;
    engine::Status CollectInto(const std::string& file, uint64_t maxBytes = kDefaultCollectLimit);
    // The line said when the collect file reached its limit ("" when it has not).
    std::function<void(const std::string&)> onCollectFull;

    // One line per answered request ("GET /path?query 200"); none when unset. Called on the
    // server's threads, several at once.
    std::function<void(const std::string&)> onRequest;

    bool tls() const { return tls_; }

    // Whether the files make a usable identity: a certificate, a private key without a
    // passphrase, and the key the certificate is for. The error says which file is wrong and why,
    // in one line. `keyWarning` is set when every user may read the key file (its group may: a
    // service's group often holds its keys).
    static engine::Status CheckTlsFiles(const TlsFiles& tls, std::string* keyWarning);

    // The server's callbacks, on its threads; public only for the C callbacks that reach them.
    struct Connection;
    struct Handlers;

private:
    std::string root_;  // canonical, without a trailing "/"
    Limits limits_;
    bool tls_ = false;
    std::string tlsCert_, tlsKey_;  // PEM text; empty when a file could not be read
    struct Collector;
    std::shared_ptr<Collector> collector_;
    engine::FileDescriptor listener_;
    int port_ = 0;
    bool ipv6_ = false;
    std::mutex runLock_;
    std::condition_variable stopped_;
    bool stopRequested_ = false;
};

} // namespace tools
