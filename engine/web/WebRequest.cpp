#include "engine/web/WebRequest.h"

#include "engine/core/Contained.h"
#include "engine/core/Engine.h"
#include "engine/base/Log.h"
#include "engine/web/WebRequestSystem.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace engine {
namespace {

constexpr long kMaxRedirects = 10;
// libcurl's receive buffer. Larger than its default, for fewer pieces per megabyte; not its
// largest, because one perform keeps reading while the socket has data (up to a hundred
// buffers), and that bounds how long a frame's network phase can take on a fast link.
constexpr long kTransferBufferSize = 128 * 1024;
constexpr const char* kAborted = "Request aborted";
constexpr const char* kReceiverThrew = "The download handler failed with an exception";

CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(std::string_view text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    size_t end = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(begin, end - begin + 1));
}

} // namespace

// A path may hold "://" further on ("data/a://b"): only a well-formed scheme before it counts.
std::string WebRequest::SchemeOf(const std::string& url) {
    size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
    std::string scheme = url.substr(0, mark);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

namespace {

// libcurl's text for the failures of https and of redirects, with what they mean for the request.
std::string TransferError(CURLcode code, std::string message) {
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return "The server's certificate is not trusted: " + message;
    case CURLE_SSL_CACERT_BADFILE:
        return "The certificate authorities to trust cannot be read: " + message;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // Only http and https are started, so this is a redirect elsewhere.
        return "A redirect to a scheme other than http or https was refused: " + message;
    default:
        return message;
    }
}

// libcurl decodes %XX in file URLs, so every byte outside the plain set is encoded.
std::string FileUrl(const std::string& path) {
    std::filesystem::path full(path);
    std::error_code ignored;
    if (full.is_relative()) full = std::filesystem::absolute(full, ignored);
    std::string out = "file://";
    for (unsigned char c : full.string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

const std::string* FindHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    for (auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return &value;
    return nullptr;
}

} // namespace

WebRequestWait::~WebRequestWait() {
    // Only a wait that suspended a step aborts: a result dropped without co_await leaves the
    // transfer to its other owners.
    if (awaited_ && !request_->isDone()) request_->Abort();
}

bool WebRequestWait::Ready() { return request_->isDone(); }

bool WebRequestWait::await_ready() { return request_->isDone(); }

std::shared_ptr<WebRequest> WebRequest::Get(std::string url, Reach reach) {
    auto request = std::make_shared<WebRequest>(PrivateTag{}, std::move(url), reach);
    request->handler_ = std::make_unique<DownloadHandlerBuffer>();
    return request;
}

WebRequest::WebRequest(PrivateTag, std::string url, Reach reach) : url_(std::move(url)), reach_(reach) {}

WebRequest::~WebRequest() { Dispose(); }

const WebRequest::Done* WebRequest::outcome() const {
    if (auto* done = std::get_if<Done>(&state_)) return done;
    if (auto* disposed = std::get_if<Disposed>(&state_)) return &disposed->outcome;
    return nullptr;
}

WebRequest::Result WebRequest::result() const {
    const Done* done = outcome();
    return done ? done->result : Result::InProgress;
}

const std::string& WebRequest::error() const {
    static const std::string none;
    const Done* done = outcome();
    return done ? done->error : none;
}

bool WebRequest::onMulti() const {
    const Sending* s = sending();
    return s && !std::holds_alternative<Ended>(s->link);
}

bool WebRequest::receiving() const {
    const Sending* s = sending();
    return s && std::holds_alternative<Receiving>(s->link);
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
    if (!std::holds_alternative<Created>(state_)) {
        Log::Error("WebRequest: a header was set after the request was sent: " + url_);
        return;
    }
    if (name.empty() || name.find_first_of(":; \t\r\n") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
        Log::Error("WebRequest: invalid request header \"" + name + "\"");
        return;
    }
    for (auto& [key, old] : requestHeaders_)
        if (EqualsIgnoreCase(key, name)) {
            old = value;
            return;
        }
    requestHeaders_.emplace_back(name, value);
}

void WebRequest::SetTimeout(double seconds) {
    if (!std::holds_alternative<Created>(state_)) {
        Log::Error("WebRequest: the timeout was set after the request was sent: " + url_);
        return;
    }
    timeout_ = std::max(0.0, seconds);
}

void WebRequest::SetStallTimeout(double seconds) {
    if (!std::holds_alternative<Created>(state_)) {
        Log::Error("WebRequest: the stall timeout was set after the request was sent: " + url_);
        return;
    }
    stallTimeout_ = std::max(0.0, seconds);
}

void WebRequest::SetDownloadHandler(std::unique_ptr<DownloadHandler> handler) {
    if (!std::holds_alternative<Created>(state_)) {
        Log::Error("WebRequest: the download handler was set after the request was sent: " + url_);
        return;
    }
    handler_ = std::move(handler);
}

float WebRequest::downloadProgress() const {
    if (contentLength_ > 0)
        return static_cast<float>(std::min(1.0, static_cast<double>(downloaded_) / static_cast<double>(contentLength_)));
    return isDone() ? 1.0f : 0.0f;
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
    const std::string* value = FindHeader(responseHeaders_, name);
    return value ? *value : std::string();
}

WebRequestWait WebRequest::SendWebRequest() {
    std::shared_ptr<WebRequest> self = shared_from_this();
    if (!std::holds_alternative<Created>(state_)) {
        Log::Error("WebRequest: the request was already sent, aborted or disposed: " + url_);
        return WebRequestWait(std::move(self));
    }
    // Refused before anything begins: the handler hears nothing, so a file handler creates no file.
    engine::Result<Target> target = TargetOf(url_, reach_);
    if (!target) {
        state_.emplace<Done>(Done{Result::ConnectionError, target.message()});
        return WebRequestWait(std::move(self));
    }
    if (handler_) {
        if (Status begun = handler_->BeginTransfer(); !begun) {
            Finish(Result::DataProcessingError, begun.message(), DownloadHandler::Outcome::Failed);
            return WebRequestWait(std::move(self));
        }
    }
    // The system first: it initialises libcurl before the first transfer is made.
    WebRequestSystem& system = Engine::Instance().System<WebRequestSystem>();
    engine::Result<Transfer> transfer = CreateTransfer(*target);
    Status added = transfer ? system.Add(*this, transfer->easy.get()) : Status(transfer.error());
    if (!added) {
        Finish(Result::ConnectionError, "Cannot start the transfer of " + url_, DownloadHandler::Outcome::Failed);
        return WebRequestWait(std::move(self));
    }
    state_.emplace<Sending>(system, dynamic_cast<DownloadHandlerScript*>(handler_.get()), std::move(transfer).value());
    return WebRequestWait(std::move(self));
}

Status WebRequest::CheckUrl(const std::string& url, Reach reach) {
    HUBKIT_TRY(TargetOf(url, reach));
    return {};
}

engine::Result<WebRequest::Target> WebRequest::TargetOf(const std::string& url, Reach reach) {
    const std::string scheme = SchemeOf(url);
    if (scheme == "http" || scheme == "https") return Target::Network;
    const bool local = scheme.empty() || scheme == "file";
    if (local && reach == Reach::NetworkOrLocalFile) return Target::LocalFile;
    if (local)
        return Fail(scheme.empty() ? "Refused: a local path is not allowed here, only http and https URLs are"
                                   : "Refused: the scheme \"file\" is not allowed here, only http and https are",
                    ErrorKind::Refused);
    // The scheme alone: the rest of a URL may hold a secret in its query.
    std::string shown = scheme.size() > 32 ? scheme.substr(0, 32) + "..." : scheme;
    return Fail("Refused: the scheme \"" + shown + "\" is not supported, only http and https are", ErrorKind::Refused);
}

engine::Result<WebRequest::Transfer> WebRequest::CreateTransfer(Target target) {
    Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) return Fail("libcurl could not make a transfer", ErrorKind::Other);
    CURL* easy = Easy(transfer.easy.get());
    transfer.errorBuffer = std::make_unique<char[]>(CURL_ERROR_SIZE);
    transfer.errorBuffer[0] = '\0';
    const bool local = target == Target::LocalFile;
    std::string address = !local || !SchemeOf(url_).empty() ? url_ : FileUrl(url_);
    curl_easy_setopt(easy, CURLOPT_URL, address.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer.get());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Each handle speaks one kind only: a network transfer never reads a file.
    curl::ApplyTransferRules(easy, local ? curl::Protocols::LocalFile : curl::Protocols::Web);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, local ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kTransferBufferSize);
    // HTTP/2 where a https server offers it in its handshake, HTTP/1.1 otherwise; a transfer
    // queued behind others to the same server waits for a stream of their connection rather
    // than opening one of its own.
    if (!local) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    if (SchemeOf(url_) == "https") curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WebRequest::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WebRequest::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    if (timeout_ > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(timeout_ * 1000.0)));
    for (auto& [name, value] : requestHeaders_) {
        // libcurl drops "Name:" (it means "remove this header"); "Name;" sends it empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        // On failure libcurl leaves the list as it was, still ours to free.
        curl_slist* grown = curl_slist_append(transfer.headers.get(), line.c_str());
        if (!grown) return Fail("libcurl could not store the header " + name, ErrorKind::Other);
        static_cast<void>(transfer.headers.release());
        transfer.headers.reset(grown);
    }
    if (transfer.headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers.get());
    return transfer;
}

void WebRequest::Abort() {
    if (sending()) {
        assert(!sending()->system.insideTransfer() && "user code never runs inside libcurl");
        Finish(Result::ConnectionError, kAborted, DownloadHandler::Outcome::Aborted);
    } else if (std::holds_alternative<Created>(state_)) {
        // Nothing began, so the handler hears nothing.
        state_.emplace<Done>(Done{Result::ConnectionError, kAborted});
    }
}

void WebRequest::Dispose() {
    if (std::holds_alternative<Disposed>(state_)) return;
    Abort();
    Done done = std::move(std::get<Done>(state_));
    state_.emplace<Disposed>(Disposed{std::move(done)});
    if (delivering_ == 0) handler_.reset();
}

size_t WebRequest::OnBody(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<WebRequest*>(user);
    Sending& s = std::get<Sending>(self.state_);
    size_t length = size * count;
    // libcurl keeps a refused piece and offers it again once the transfer is resumed.
    if (s.receiver && s.backlog.size() >= s.backlogLimit) {
        s.link = Paused{};
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!s.finalResponseSeen) self.TakeFinalResponseInfo(s);
    s.lastActivity = std::chrono::steady_clock::now();
    self.downloaded_ += length;
    s.system.CountReceived(length);
    auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // Bytes held for the receiver go first; a sink is only named once the backlog is handed on.
    if (s.direct && s.backlog.empty()) {
        if (Status put = s.direct->Put(bytes, length); !put) {
            s.sinkStatus = std::move(put);
            return 0;
        }
        return length;
    }
    if (s.receiver) {
        s.backlog.insert(s.backlog.end(), bytes, bytes + length);
        return length;
    }
    if (self.handler_) {
        if (Status written = self.handler_->Write(bytes, length); !written) {
            s.sinkStatus = std::move(written);
            return 0;  // a short count stops the transfer
        }
    }
    return length;
}

size_t WebRequest::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<WebRequest*>(user);
    Sending& s = std::get<Sending>(self.state_);
    size_t length = size * count;
    s.lastActivity = std::chrono::steady_clock::now();
    self.OnHeaderLine(s, std::string(data, length));
    return length;
}

// Header lines of every response pass here, redirects and interim answers included; only the
// response that carries the body becomes the request's response.
void WebRequest::OnHeaderLine(Sending& s, std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        s.incomingStatusLine = line;
        s.incomingHeaders.clear();
        size_t space = line.find(' ');
        s.incomingStatus = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        return;
    }
    if (line.empty()) {
        if (s.finalResponseSeen) return;  // the end of trailers
        bool interim = s.incomingStatus >= 100 && s.incomingStatus < 200;
        bool redirect = s.incomingStatus >= 300 && s.incomingStatus < 400 && s.incomingStatus != 304 &&
                        FindHeader(s.incomingHeaders, "Location");
        if (!interim && !redirect) TakeFinalResponseInfo(s);
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    s.incomingHeaders.emplace_back(Trim(std::string_view(line).substr(0, colon)),
                                   Trim(std::string_view(line).substr(colon + 1)));
}

void WebRequest::TakeFinalResponseInfo(Sending& s) {
    s.finalResponseSeen = true;
    CURL* easy = Easy(s.transfer.easy.get());
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    responseCode_ = code > 0 ? code : s.incomingStatus;
    statusLine_ = s.incomingStatusLine;
    responseHeaders_ = s.incomingHeaders;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::string* header = FindHeader(responseHeaders_, "Content-Length");
    if (length < 0 && header) length = std::strtoll(header->c_str(), nullptr, 10);
    if (length >= 0) contentLength_ = length;
    // The engine's own sinks hear the length at once; receivers hear it after the poll.
    if (!s.receiver && handler_ && contentLength_ >= 0) handler_->AnnounceLength(static_cast<uint64_t>(contentLength_));
}

void WebRequest::OnTransferEnded(int code, std::string message) {
    Sending& s = std::get<Sending>(state_);
    if (!s.finalResponseSeen) TakeFinalResponseInfo(s);
    long status = 0;
    curl_easy_getinfo(Easy(s.transfer.easy.get()), CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) responseCode_ = status;
    Status transfer;
    if (code != CURLE_OK) {
        if (message.empty()) {
            const char* buffer = s.transfer.errorBuffer.get();
            message = TransferError(static_cast<CURLcode>(code),
                                    buffer[0] != '\0' ? buffer : curl_easy_strerror(static_cast<CURLcode>(code)));
        }
        transfer = Fail(std::move(message), ErrorKind::Network);
    }
    s.link = Ended{std::move(transfer)};
}

void WebRequest::Deliver() {
    Sending* s = sending();
    if (!s) return;
    ++delivering_;
    if (s->receiver) {
        DeliverToReceiver(*s);
        s = sending();  // a receiver callback may have ended the request
    }
    if (s && std::holds_alternative<Ended>(s->link)) {
        Complete(*s);
    } else if (s && std::holds_alternative<Paused>(s->link)) {
        s->link = Receiving{};
        s->lastActivity = std::chrono::steady_clock::now();
        s->system.Resume(*this);
    }
    --delivering_;
    if (delivering_ == 0 && std::holds_alternative<Disposed>(state_)) handler_.reset();
}

// Receiver callbacks may abort or dispose of this request, which ends the sending state: after
// each one the request is looked up again, and `s` is not touched once it has ended.
void WebRequest::DeliverToReceiver(Sending& s) {
    DownloadHandlerScript* receiver = s.receiver;
    if (!s.lengthAnnounced && contentLength_ >= 0) {
        s.lengthAnnounced = true;
        bool fine = Contained("a download receiver", [&] { receiver->ReceiveContentLength(static_cast<uint64_t>(contentLength_)); });
        if (!sending()) return;
        if (!fine) return Finish(Result::DataProcessingError, kReceiverThrew, DownloadHandler::Outcome::Failed);
    }
    // The chunks are handed on from a store taken out of the request, so the one a receiver is
    // reading stays valid even when its callback ends the request.
    std::vector<uint8_t> store = std::move(s.backlog);
    Status refused;
    for (size_t offset = 0; offset < store.size();) {
        size_t length = std::min(receiver->bufferSize(), store.size() - offset);
        bool accepted = false;
        bool fine = Contained("a download receiver", [&] { accepted = receiver->ReceiveData(store.data() + offset, length); });
        if (!sending()) return;
        if (!accepted) {
            refused = Fail(fine ? "The download handler refused the data" : kReceiverThrew, ErrorKind::Refused);
            break;
        }
        offset += length;
    }
    // A transfer that paused on a full backlog outran the frame rate: give it room for more of a
    // frame's worth; one that used little of it gives room back.
    Sending& now = *sending();
    if (std::holds_alternative<Paused>(now.link)) {
        now.backlogLimit = std::min(now.backlogLimit * 2, kReceiverBacklogMax);
        store.clear();
        // Room for the whole limit and the piece that crosses it, so the store does not move
        // while the transfer fills it.
        store.reserve(now.backlogLimit + static_cast<size_t>(kTransferBufferSize));
    } else if (store.size() < now.backlogLimit / 4) {
        now.backlogLimit = std::max(now.backlogLimit / 2, kReceiverBacklogMin);
    }
    store.clear();
    now.backlog = std::move(store);
    if (!refused) return Finish(Result::DataProcessingError, refused.message(), DownloadHandler::Outcome::Failed);
    if (!now.direct && !std::holds_alternative<Ended>(now.link)) {
        bool fine = Contained("a download receiver", [&] { now.direct = receiver->DirectSink(); });
        if (!sending()) return;
        if (!fine) return Finish(Result::DataProcessingError, kReceiverThrew, DownloadHandler::Outcome::Failed);
    }
}

void WebRequest::Complete(Sending& s) {
    const Status& transfer = std::get<Ended>(s.link).transfer;
    Result result = Result::Success;
    std::string error;
    if (!s.sinkStatus) {
        result = Result::DataProcessingError;
        error = s.sinkStatus.message();
    } else if (!transfer) {
        result = Result::ConnectionError;
        error = transfer.message();
    } else if (responseCode_ >= 400) {
        result = Result::ProtocolError;
        error = statusLine_.empty() ? "HTTP " + std::to_string(responseCode_) : statusLine_;
    }
    bool bodyEnded = result == Result::Success || result == Result::ProtocolError;
    if (s.receiver && bodyEnded) {
        bool fine = Contained("a download receiver", [&] { s.receiver->CompleteContent(); });
        if (!sending()) return;  // ended from inside the callback
        if (!fine) return Finish(Result::DataProcessingError, kReceiverThrew, DownloadHandler::Outcome::Failed);
    }
    Finish(result, std::move(error), bodyEnded ? DownloadHandler::Outcome::Completed : DownloadHandler::Outcome::Failed);
}

void WebRequest::Finish(Result result, std::string error, DownloadHandler::Outcome outcome) {
    if (Sending* s = sending()) s->system.Forget(*this);
    // Leaving the sending state releases the transfer; the handler hears the end after that.
    Done& done = state_.emplace<Done>(Done{result, std::move(error)});
    if (handler_) {
        Status closed = handler_->EndTransfer(outcome);
        if (!closed && done.result == Result::Success) done = Done{Result::DataProcessingError, closed.message()};
    }
}

void WebRequest::OnSystemGone() { Finish(Result::ConnectionError, kAborted, DownloadHandler::Outcome::Aborted); }

} // namespace engine
