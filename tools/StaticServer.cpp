#include "tools/StaticServer.h"
#include "engine/base/FileDescriptor.h"

#include "hub/base/ContentLayout.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <mutex>
#include <thread>

namespace tools {
namespace {

// Bodies up to this size are read at once; larger ones are streamed from the file.
constexpr uint64_t kInlineBody = 64 * 1024;
constexpr size_t kChunk = 256 * 1024;

// Bodies go out exactly as stored: the server library compresses text and JSON bodies for clients
// that accept it, which would break byte ranges and the length checks of downloaders, so those
// are labelled as plain bytes.
std::string ContentType(const std::string& path) {
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "zip") return "application/zip";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "mp4") return "video/mp4";
    return "application/octet-stream";
}

void NotFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("not found\n", "text/plain");
}

std::string Canonical(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return {};
    return buffer;
}

bool ReadAt(int fd, char* data, size_t length, uint64_t offset) {
    while (length > 0) {
        ssize_t n = pread(fd, data, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

StaticServer::StaticServer(std::string root) : root_(Canonical(root)), server_(std::make_unique<httplib::Server>()) {
    Route();
}

StaticServer::StaticServer(std::string root, const TlsFiles& tls)
    : root_(Canonical(root)),
      server_(std::make_unique<httplib::SSLServer>(tls.certFile.c_str(), tls.keyFile.c_str())),
      tls_(true) {
    Route();
}

engine::Status StaticServer::CheckTlsFiles(const TlsFiles& tls, std::string* keyWarning) {
    auto fail = [](const std::string& message) {
        ERR_clear_error();
        return engine::Fail(message, engine::ErrorKind::Invalid);
    };
    // Without a callback libcrypto would ask for a passphrase on the terminal; a server started
    // from a script must not wait for one, so a protected key is refused.
    pem_password_cb* noPassphrase = [](char*, int, int, void*) { return 0; };
    BIO* in = BIO_new_file(tls.certFile.c_str(), "r");
    if (!in) return fail("--tls-cert: cannot read " + tls.certFile + ": " + engine::ErrnoText());
    X509* cert = PEM_read_bio_X509(in, nullptr, noPassphrase, nullptr);
    BIO_free(in);
    if (!cert) return fail("--tls-cert: " + tls.certFile + " holds no PEM certificate");
    std::unique_ptr<X509, decltype(&X509_free)> certHeld(cert, &X509_free);
    in = BIO_new_file(tls.keyFile.c_str(), "r");
    if (!in) return fail("--tls-key: cannot read " + tls.keyFile + ": " + engine::ErrnoText());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, noPassphrase, nullptr);
    BIO_free(in);
    if (!key) return fail("--tls-key: " + tls.keyFile + " holds no PEM private key (or one protected by a passphrase)");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> keyHeld(key, &EVP_PKEY_free);
    if (X509_check_private_key(cert, key) != 1)
        return fail("--tls-key: " + tls.keyFile + " is not the key of the certificate in " + tls.certFile);
    // A group may be meant to read a key (a server's service group); everyone never is.
    struct stat info;
    if (keyWarning && stat(tls.keyFile.c_str(), &info) == 0 && (info.st_mode & S_IROTH))
        *keyWarning = "the private key " + tls.keyFile + " can be read by every user (chmod 600 it)";
    return {};
}

void StaticServer::Route() {
    // The library would turn on SO_REUSEPORT, with which a second server on a port in use starts
    // anyway and the two split the traffic. SO_REUSEADDR alone lets a restart take a port whose
    // old connections linger, and a port another server holds stays refused.
    server_->set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        // Ranges are answered here, in full. The server would otherwise cut the answer a second
        // time with its own reading of the header, so its copy is dropped.
        httplib::Ranges ranges = req.ranges;
        const_cast<httplib::Request&>(req).ranges.clear();

        std::string relative = req.path;
        if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
        if (root_.empty() || !hub::ContentLayout::IsSafeRelativePath(relative)) return NotFound(res);
        // A link inside the tree may point anywhere; only what resolves inside the root is served.
        std::string file = Canonical(root_ + "/" + relative);
        if (file.size() <= root_.size() || file.compare(0, root_.size(), root_) != 0 || file[root_.size()] != '/')
            return NotFound(res);
        engine::FileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return NotFound(res);
        struct stat info;
        if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return NotFound(res);
        auto size = static_cast<uint64_t>(info.st_size);
        uint64_t start = 0;
        uint64_t length = size;
        res.set_header("Accept-Ranges", "bytes");
        // One range is honoured; a request for several gets the whole file, which a client
        // must accept.
        if (ranges.size() == 1) {
            auto [first, last] = ranges.front();
            bool satisfiable;
            uint64_t end = 0;
            if (first < 0) {  // "-N": the last N bytes
                auto suffix = static_cast<uint64_t>(std::max<ssize_t>(last, 0));
                satisfiable = suffix > 0 && size > 0;
                start = size - std::min(suffix, size);
                end = size - 1;
            } else {
                start = static_cast<uint64_t>(first);
                satisfiable = start < size;
                if (satisfiable) end = last < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(last), size - 1);
            }
            if (!satisfiable) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                res.set_content("range not satisfiable\n", "text/plain");
                return;
            }
            length = end - start + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
                                                std::to_string(size));
        } else {
            res.status = 200;
        }

        std::string type = ContentType(file);
        if (req.method != "HEAD" && length <= kInlineBody) {
            std::string body(length, '\0');
            bool read = ReadAt(fd.get(), body.data(), length, start);
            fd.Reset();
            if (!read) {
                res.status = 500;
                res.set_content("cannot read the file\n", "text/plain");
                return;
            }
            res.set_content(body, type);
            return;
        }
        // A HEAD answer takes its Content-Length from the provider, which is never asked for data.
        // The provider's callbacks are copied, so they share the descriptor: the releaser closes
        // it, and the last copy to go closes it if the releaser was never called.
        auto shared = std::make_shared<engine::FileDescriptor>(std::move(fd));
        res.set_content_provider(
            length, type,
            [shared, start](size_t offset, size_t want, httplib::DataSink& sink) {
                std::string chunk(std::min(want, kChunk), '\0');
                if (!ReadAt(shared->get(), chunk.data(), chunk.size(), start + offset)) return false;
                return sink.write(chunk.data(), chunk.size());
            },
            [shared](bool) { shared->Reset(); });
    };
    server_->Get(".*", handler);
    server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        if (!onRequest) return;
        onRequest(req.method + " " + req.target + " " + std::to_string(res.status));
    });
}

struct StaticServer::Collector {
    std::mutex mutex;
    engine::FileDescriptor fd;
    uint64_t size = 0;  // what the file holds
    uint64_t maxBytes = 0;
    bool fullSaid = false;
};

engine::Status StaticServer::CollectInto(const std::string& file, uint64_t maxBytes) {
    auto collector = std::make_shared<Collector>();
    collector->fd.Reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!collector->fd)
        return engine::Fail("cannot open " + file + " for appending: " + engine::ErrnoText(), engine::ErrorKind::Io);
    struct stat info;
    if (::fstat(collector->fd.get(), &info) == 0) collector->size = static_cast<uint64_t>(info.st_size);
    collector->maxBytes = maxBytes;
    collector_ = collector;
    constexpr size_t kMaxBatch = 1u << 20;
    server_->set_payload_max_length(kMaxBatch);
    server_->Post(".*", [this, collector, file](const httplib::Request& req, httplib::Response& res) {
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            res.status = 400;
            res.set_content("the body is not a JSON object\n", "text/plain");
            return;
        }
        nlohmann::json line = {
            {"received_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()},
            {"path", req.path},
            {"batch_id", req.get_header_value("X-Batch-Id")},
            {"body", std::move(body)}};
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::unique_lock lock(collector->mutex);
        if (collector->size + text.size() > collector->maxBytes) {
            res.status = 507;
            res.set_content("the collect file is full\n", "text/plain");
            const bool say = !collector->fullSaid;
            collector->fullSaid = true;
            lock.unlock();
            if (say && onCollectFull)
                onCollectFull("hubkit: serve: " + file + " holds " + std::to_string(collector->maxBytes >> 20) +
                              " MiB, its limit: further batches are answered 507 and not kept (--collect-limit)");
            return;
        }
        // One write per line with O_APPEND: a reader never sees half a batch.
        if (::write(collector->fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            res.status = 500;
            res.set_content("cannot keep the batch\n", "text/plain");
            return;
        }
        collector->size += text.size();
        res.status = 204;
    });
    return {};
}

StaticServer::~StaticServer() { Stop(); }

engine::Status StaticServer::Bind(const std::string& host, int port) {
    if (root_.empty()) return engine::Fail("nothing to serve: the folder is missing", engine::ErrorKind::NotFound);
    if (!server_->is_valid())
        return engine::Fail("the TLS certificate and key cannot be used together", engine::ErrorKind::Invalid);
    if (port == 0) {
        port_ = server_->bind_to_any_port(host);
    } else if (server_->bind_to_port(host, port)) {
        port_ = port;
    } else {
        port_ = -1;
    }
    if (port_ <= 0)
        return engine::Fail("cannot listen on " + host + ":" + std::to_string(port) + " (address in use or not local)",
                            engine::ErrorKind::Network);
    return {};
}

engine::Status StaticServer::Run() {
    {
        std::lock_guard lock(runLock_);
        // Stopped before it began: it never listens.
        if (stopRequested_) return {};
        running_ = true;
    }
    const bool served = server_->listen_after_bind();
    {
        std::lock_guard lock(runLock_);
        running_ = false;
    }
    if (!served && !stopRequested_)
        return engine::Fail("the server stopped accepting connections", engine::ErrorKind::Network);
    return {};
}

void StaticServer::Stop() {
    if (!server_) return;
    bool entering = false;
    {
        std::lock_guard lock(runLock_);
        stopRequested_ = true;
        entering = running_;
    }
    // The server's own stop does nothing until it listens: a Run that has begun is waited for
    // until it does (or has ended), so a Stop that comes early is never lost.
    while (entering && !server_->is_running()) {
        {
            std::lock_guard lock(runLock_);
            if (!running_) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server_->stop();
}

} // namespace tools
