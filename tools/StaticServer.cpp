#include "tools/StaticServer.h"
#include "tools/HttpRequestParts.h"

#include "hub/base/ContentLayout.h"

#include <microhttpd.h>
#include <nlohmann/json.hpp>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tools {
namespace {

// Bodies up to this size are read at once and sent with their header in one write; larger ones
// go from the file to the socket without passing through the server (sendfile).
constexpr uint64_t kInlineBody = 64 * 1024;
// An analytics batch is small; a larger body is refused before it is stored.
constexpr size_t kMaxBatch = 1u << 20;

// Bodies go out exactly as stored (never compressed, whatever the client accepts), so byte
// ranges and the length checks of downloaders hold; files are labelled by their extension.
std::string ContentType(const std::string& path) {
    auto dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
    if (ext == "zip") return "application/zip";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "mp4") return "video/mp4";
    return "application/octet-stream";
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

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

} // namespace

// What one TCP connection carries for the request it is on; made when the connection opens and
// freed when it closes, so nothing leaks when a request is cut off half-way.
struct StaticServer::Connection {
    std::string target;  // the request target as sent, query included
    const char* targetEnd = nullptr;  // where the library's copy of it ends, in its read buffer
    std::string method;
    std::string body;  // of a POST, up to kMaxBatch
    bool started = false;
    bool tooLarge = false;
    unsigned status = 0;  // of the answer queued; 0 before one is
};

struct StaticServer::Collector {
    std::mutex mutex;
    std::string file;
    engine::FileDescriptor fd;
    uint64_t size = 0;  // what the file holds
    uint64_t maxBytes = 0;
    bool fullSaid = false;
};

struct StaticServer::Handlers {
    static Connection* Of(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<Connection*>(info->socket_context) : nullptr;
    }

    static void Notify(void*, MHD_Connection* connection, void** context, MHD_ConnectionNotificationCode code) {
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *context = new Connection();
            // Answers are written whole, so nothing is gained by waiting to fill a segment, and
            // the delayed acknowledgement of a kept-alive client would hold each one back.
            if (const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
                int yes = 1;
                ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            }
        } else {
            delete static_cast<Connection*>(*context);
            *context = nullptr;
        }
    }

    // Called once the request line is in, before its headers: a new request on the connection.
    static void* RequestLine(void* cls, const char* uri, MHD_Connection* connection) {
        auto& server = *static_cast<StaticServer*>(cls);
        Connection* state = Of(connection);
        if (!state) return nullptr;
        *state = Connection();
        state->target = uri ? uri : "";
        state->targetEnd = uri ? uri + state->target.size() : nullptr;
        // Until its headers are in, the request is held to the header timeout, also when it
        // comes on a connection kept alive.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, server.limits_.headerTimeoutSeconds);
        return state;
    }

    static void Completed(void* cls, MHD_Connection*, void** requestContext, MHD_RequestTerminationCode) {
        auto& server = *static_cast<StaticServer*>(cls);
        auto* state = static_cast<Connection*>(*requestContext);
        if (!state || state->status == 0 || !server.onRequest) return;
        server.onRequest(state->method + " " + state->target + " " + std::to_string(state->status));
    }

    static MHD_Result Queue(MHD_Connection* connection, Connection& state, unsigned status, MHD_Response* response) {
        if (!response) return MHD_NO;
        state.status = status;
        const MHD_Result queued = MHD_queue_response(connection, status, response);
        MHD_destroy_response(response);
        return queued;
    }

    static MHD_Response* Text(const std::string& text, const char* type = "text/plain") {
        MHD_Response* response =
            MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
        if (response && type) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
        return response;
    }

    static MHD_Result Answer(void* cls, MHD_Connection* connection, const char*, const char* method,
                             const char* version, const char* upload, size_t* uploadSize, void** requestContext) {
        auto& server = *static_cast<StaticServer*>(cls);
        auto* state = static_cast<Connection*>(*requestContext);
        if (!state) return MHD_NO;
        const bool collecting = server.collector_ != nullptr;
        if (!state->started) {
            state->started = true;
            state->method = method;
            // The library reads the request line as C strings, so a NUL byte in the target would
            // end it early and another file would be served than was asked for. The version
            // comes right after the target and one space in the same buffer, unless a NUL cut
            // the target short.
            if (!version || version != state->targetEnd + 1)
                return Queue(connection, *state, MHD_HTTP_BAD_REQUEST, Text("bad request line\n"));
            // The headers are in: from here the connection waits on the client only while it
            // sends a body or reads the answer, and then while it is kept alive.
            MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, server.limits_.idleTimeoutSeconds);
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
            if (collecting && state->method == "POST" && length && std::strtoull(length, nullptr, 10) > kMaxBatch)
                return Queue(connection, *state, MHD_HTTP_CONTENT_TOO_LARGE, Text("the body is over 1 MiB\n"));
            // Answered on the next call, once the library knows the request is read to its end:
            // an answer queued earlier would cost the client its kept-alive connection.
            return MHD_YES;
        }
        if (*uploadSize > 0) {
            if (state->body.size() + *uploadSize > kMaxBatch) state->tooLarge = true;
            if (!state->tooLarge && state->method == "POST") state->body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        if (state->status != 0) return MHD_YES;
        if (state->method == "GET" || state->method == "HEAD") return ServeFile(server, connection, *state);
        if (state->method != "POST" || !collecting) {
            MHD_Response* response = Text("method not allowed\n");
            if (response) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, collecting ? "GET, HEAD, POST" : "GET, HEAD");
            return Queue(connection, *state, MHD_HTTP_METHOD_NOT_ALLOWED, response);
        }
        if (state->tooLarge) return Queue(connection, *state, MHD_HTTP_CONTENT_TOO_LARGE, Text("the body is over 1 MiB\n"));
        return Collect(server, connection, *state);
    }

    static MHD_Result ServeFile(StaticServer& server, MHD_Connection* connection, Connection& state) {
        auto notFound = [&] { return Queue(connection, state, MHD_HTTP_NOT_FOUND, Text("not found\n")); };
        std::string relative = DecodedPath(state.target);
        if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
        if (server.root_.empty() || !hub::ContentLayout::IsSafeRelativePath(relative)) return notFound();
        // A link inside the tree may point anywhere; only what resolves inside the root is served.
        const std::string& root = server.root_;
        std::string file = Canonical(root + "/" + relative);
        if (file.size() <= root.size() || file.compare(0, root.size(), root) != 0 || file[root.size()] != '/')
            return notFound();
        engine::FileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) return notFound();
        struct stat info;
        if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return notFound();
        const auto size = static_cast<uint64_t>(info.st_size);
        uint64_t start = 0;
        uint64_t length = size;
        unsigned status = MHD_HTTP_OK;
        std::string contentRange;

        std::vector<std::pair<int64_t, int64_t>> ranges;
        const char* rangeHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_RANGE);
        bool satisfiable = !rangeHeader || ParseRangeHeader(rangeHeader, ranges);
        // One range is honoured; a request for several gets the whole file, which a client
        // must accept.
        if (satisfiable && ranges.size() == 1) {
            auto [first, last] = ranges.front();
            uint64_t end = 0;
            if (first < 0) {  // "-N": the last N bytes
                auto suffix = static_cast<uint64_t>(std::max<int64_t>(last, 0));
                satisfiable = suffix > 0 && size > 0;
                start = size - std::min(suffix, size);
                end = size - 1;
            } else {
                start = static_cast<uint64_t>(first);
                satisfiable = start < size;
                if (satisfiable) end = last < 0 ? size - 1 : std::min<uint64_t>(static_cast<uint64_t>(last), size - 1);
            }
            length = end - start + 1;
            status = MHD_HTTP_PARTIAL_CONTENT;
            contentRange = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size);
        }
        if (!satisfiable) {
            MHD_Response* response = Text("range not satisfiable\n");
            if (response) {
                MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, ("bytes */" + std::to_string(size)).c_str());
                MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
            }
            return Queue(connection, state, MHD_HTTP_RANGE_NOT_SATISFIABLE, response);
        }

        MHD_Response* response = nullptr;
        if (state.method != "HEAD" && length <= kInlineBody) {
            std::string body(length, '\0');
            if (!ReadAt(fd.get(), body.data(), length, start))
                return Queue(connection, state, MHD_HTTP_INTERNAL_SERVER_ERROR, Text("cannot read the file\n"));
            response = MHD_create_response_from_buffer(body.size(), body.data(), MHD_RESPMEM_MUST_COPY);
        } else {
            // A HEAD answer takes its Content-Length from here and never reads the file. The
            // response owns the descriptor from now on and closes it when it is done.
            response = MHD_create_response_from_fd_at_offset64(length, fd.get(), start);
            if (response) fd.release();
        }
        if (!response) return MHD_NO;
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, ContentType(file).c_str());
        MHD_add_response_header(response, MHD_HTTP_HEADER_ACCEPT_RANGES, "bytes");
        if (!contentRange.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_RANGE, contentRange.c_str());
        return Queue(connection, state, status, response);
    }

    static MHD_Result Collect(StaticServer& server, MHD_Connection* connection, Connection& state) {
        Collector& collector = *server.collector_;
        auto body = nlohmann::json::parse(state.body, nullptr, false);
        if (!body.is_object()) return Queue(connection, state, MHD_HTTP_BAD_REQUEST, Text("the body is not a JSON object\n"));
        const char* batchId = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Batch-Id");
        nlohmann::json line = {
            {"received_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count()},
            {"path", DecodedPath(state.target)},
            {"batch_id", batchId ? batchId : ""},
            {"body", std::move(body)}};
        const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::unique_lock lock(collector.mutex);
        if (collector.size + text.size() > collector.maxBytes) {
            const bool say = !collector.fullSaid;
            collector.fullSaid = true;
            lock.unlock();
            if (say && server.onCollectFull)
                server.onCollectFull("hubkit: serve: " + collector.file + " holds " +
                                     std::to_string(collector.maxBytes >> 20) +
                                     " MiB, its limit: further batches are answered 507 and not kept (--collect-limit)");
            return Queue(connection, state, MHD_HTTP_INSUFFICIENT_STORAGE, Text("the collect file is full\n"));
        }
        // One write per line with O_APPEND: a reader never sees half a batch.
        if (::write(collector.fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return Queue(connection, state, MHD_HTTP_INTERNAL_SERVER_ERROR, Text("cannot keep the batch\n"));
        collector.size += text.size();
        lock.unlock();
        return Queue(connection, state, MHD_HTTP_NO_CONTENT, Text("", nullptr));
    }
};

StaticServer::StaticServer(std::string root) : root_(Canonical(root)) {}

StaticServer::StaticServer(std::string root, const TlsFiles& tls)
    : root_(Canonical(root)), tls_(true), tlsCert_(ReadText(tls.certFile)), tlsKey_(ReadText(tls.keyFile)) {}

StaticServer::~StaticServer() { Stop(); }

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

engine::Status StaticServer::CollectInto(const std::string& file, uint64_t maxBytes) {
    auto collector = std::make_shared<Collector>();
    collector->file = file;
    collector->fd.Reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!collector->fd)
        return engine::Fail("cannot open " + file + " for appending: " + engine::ErrnoText(), engine::ErrorKind::Io);
    struct stat info;
    if (::fstat(collector->fd.get(), &info) == 0) collector->size = static_cast<uint64_t>(info.st_size);
    collector->maxBytes = maxBytes;
    collector_ = collector;
    return {};
}

engine::Status StaticServer::Bind(const std::string& host, int port) {
    if (root_.empty()) return engine::Fail("nothing to serve: the folder is missing", engine::ErrorKind::NotFound);
    if (tls_ && (tlsCert_.empty() || tlsKey_.empty()))
        return engine::Fail("the TLS certificate and key cannot be used together", engine::ErrorKind::Invalid);
    auto refused = [&] {
        port_ = -1;
        return engine::Fail("cannot listen on " + host + ":" + std::to_string(port) + " (address in use or not local)",
                            engine::ErrorKind::Network);
    };
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return refused();
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> held(found, &freeaddrinfo);
    for (addrinfo* at = found; at; at = at->ai_next) {
        engine::FileDescriptor fd(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
        if (!fd) continue;
        // SO_REUSEADDR and never SO_REUSEPORT, with which a second server on a port in use
        // would start anyway and the two would split the traffic.
        int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd.get(), at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) continue;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
        port_ = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        ipv6_ = address.ss_family == AF_INET6;
        listener_ = std::move(fd);
        return {};
    }
    return refused();
}

engine::Status StaticServer::Run() {
    {
        std::lock_guard lock(runLock_);
        // Stopped before it began: it never serves.
        if (stopRequested_) return {};
    }
    if (!listener_) return engine::Fail("the server is not bound to a port", engine::ErrorKind::Invalid);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC;
    if (tls_) flags |= MHD_USE_TLS;
    if (ipv6_) flags |= MHD_USE_IPv6;
    // A few threads, each watching its share of the connections; idle ones cost no thread.
    // The connection limit is shared out among the threads, so each gets at least one.
    const unsigned maxConnections = std::max(limits_.maxConnections, 1u);
    const unsigned threads = std::min(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), maxConnections);
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(tlsCert_.c_str())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(tlsKey_.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    MHD_OptionItem noOptions[] = {{MHD_OPTION_END, 0, nullptr}};
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Handlers::Answer, this,                                 //
        MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(listener_.get()),                  //
        MHD_OPTION_THREAD_POOL_SIZE, threads,                                                //
        MHD_OPTION_CONNECTION_LIMIT, maxConnections,                                        //
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.maxPerClient,                            //
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.headerTimeoutSeconds,                         //
        MHD_OPTION_NOTIFY_CONNECTION, &Handlers::Notify, this,                               //
        MHD_OPTION_URI_LOG_CALLBACK, &Handlers::RequestLine, this,                           //
        MHD_OPTION_NOTIFY_COMPLETED, &Handlers::Completed, this,                             //
        MHD_OPTION_ARRAY, tls_ ? tlsOptions : noOptions,                                     //
        MHD_OPTION_END);
    if (!daemon)
        return engine::Fail(tls_ ? "the server could not start: the TLS certificate or key was refused"
                                 : "the server could not start",
                            engine::ErrorKind::Network);
    {
        std::unique_lock lock(runLock_);
        stopped_.wait(lock, [this] { return stopRequested_; });
    }
    // The listening socket stays this object's to close; the daemon ends its connections.
    MHD_quiesce_daemon(daemon);
    MHD_stop_daemon(daemon);
    return {};
}

void StaticServer::Stop() {
    std::lock_guard lock(runLock_);
    stopRequested_ = true;
    stopped_.notify_all();
}

} // namespace tools
