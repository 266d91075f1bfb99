#pragma once

#include "engine/base/Result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace tools {

// A development server for a content tree: GET and HEAD of plain files under one folder, with
// single byte ranges (206 and Content-Range, 416 when unsatisfiable), no folder listings, and no
// path that leads out of the folder (no "..", no link pointing elsewhere). Requests are handled on
// the server's own threads; Stop may be called from any thread.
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

    explicit StaticServer(std::string root);
    StaticServer(std::string root, const TlsFiles& tls);
    ~StaticServer();
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    // Binds host:port (port 0 picks a free one); an error when it cannot.
    engine::Status Bind(const std::string& host, int port);
    int Port() const { return port_; }
    // Serves until Stop; an error when the server gave up on its own (it stopped accepting).
    engine::Status Run();
    void Stop();

    // Also takes POSTs of analytics batches (any path): each JSON body is appended to `file` as
    // one line {"received_ms", "path", "batch_id" (the X-Batch-Id header), "body"} and answered
    // 204; a body that is not a JSON object, or is over 1 MiB, is answered 400. The file is opened
    // for appending here; an error when it cannot be. Once the file holds `maxBytes`, further
    // batches are answered 507 (Insufficient Storage) and not kept, with one line through
    // `onRequest`'s sink the first time, so a client that posts without end cannot fill the disk.
    static constexpr uint64_t kDefaultCollectLimit = 64ull << 20;
    engine::Status CollectInto(const std::string& file, uint64_t maxBytes = kDefaultCollectLimit);
    // The line said when the collect file reached its limit ("" when it has not).
    std::function<void(const std::string&)> onCollectFull;

    // One line per request (method, path, status, bytes); none when unset.
    std::function<void(const std::string&)> onRequest;

    bool tls() const { return tls_; }

    // Whether the files make a usable identity: a certificate, a private key without a
    // passphrase, and the key the certificate is for. The error says which file is wrong and why,
    // in one line. `keyWarning` is set when every user may read the key file (its group may: a
    // service's group often holds its keys).
    static engine::Status CheckTlsFiles(const TlsFiles& tls, std::string* keyWarning);

private:
    void Route();

    std::string root_;  // canonical, without a trailing "/"
    std::unique_ptr<httplib::Server> server_;
    struct Collector;
    std::shared_ptr<Collector> collector_;
    int port_ = 0;
    bool tls_ = false;
    std::mutex runLock_;
    bool stopRequested_ = false;
    bool running_ = false;  // inside Run
};

} // namespace tools
