#include "engine/web/WebRequest.h"

#include "engine/core/Engine.h"
#include "engine/platform/Log.h"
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

static_assert(CURL_ERROR_SIZE <= 256, "the error buffer must hold a libcurl message");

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

// "http://...", "file://..."; a path (even one holding "://" further on) has no scheme.
bool HasScheme(const std::string& url) {
    size_t mark = url.find("://");
    if (mark == std::string::npos || mark == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(mark), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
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

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    auto request = std::make_shared<WebRequest>(PrivateTag{}, std::move(url));
    request->handler_ = std::make_unique<DownloadHandlerBuffer>();
    return request;
}

WebRequest::WebRequest(PrivateTag, std::string url) : url_(std::move(url)) {}

WebRequest::~WebRequest() { Dispose(); }

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
    if (state_ != State::Created) {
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
    if (state_ != State::Created) {
        Log::Error("WebRequest: the timeout was set after the request was sent: " + url_);
        return;
    }
    timeout_ = std::max(0.0, seconds);
}

void WebRequest::SetStallTimeout(double seconds) {
    if (state_ != State::Created) {
        Log::Error("WebRequest: the stall timeout was set after the request was sent: " + url_);
        return;
    }
    stallTimeout_ = std::max(0.0, seconds);
}

void WebRequest::SetDownloadHandler(std::unique_ptr<DownloadHandler> handler) {
    if (state_ != State::Created) {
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
    if (state_ != State::Created) {
        Log::Error("WebRequest: the request was already sent, aborted or disposed: " + url_);
        return WebRequestWait(std::move(self));
    }
    state_ = State::Running;
    receiver_ = dynamic_cast<DownloadHandlerScript*>(handler_.get());
    std::string error;
    if (handler_ && !handler_->BeginTransfer(error)) {
        Finish(Result::DataProcessingError, std::move(error), DownloadHandler::Outcome::Failed);
        return WebRequestWait(std::move(self));
    }
    // The system first: it initialises libcurl before the first transfer is made.
    WebRequestSystem& system = Engine::Instance().System<WebRequestSystem>();
    if (!CreateTransfer() || !system.Add(*this)) {
        Finish(Result::ConnectionError, "Cannot start the transfer of " + url_, DownloadHandler::Outcome::Failed);
        return WebRequestWait(std::move(self));
    }
    lastActivity_ = std::chrono::steady_clock::now();
    return WebRequestWait(std::move(self));
}

bool WebRequest::CreateTransfer() {
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    easy_ = easy;
    std::string target = HasScheme(url_) ? url_ : FileUrl(url_);
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // A server must not redirect a download onto the local file system.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kTransferBufferSize);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WebRequest::OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WebRequest::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    if (timeout_ > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(timeout_ * 1000.0)));
    for (auto& [name, value] : requestHeaders_) {
        // libcurl drops "Name:" (it means "remove this header"); "Name;" sends it empty.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headerList_ = curl_slist_append(headerList_, line.c_str());
    }
    if (headerList_) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_);
    return true;
}

void WebRequest::Abort() {
    assert(!(system_ && system_->insideTransfer()) && "user code never runs inside libcurl");
    if (state_ == State::Done) return;
    if (state_ == State::Created) {
        state_ = State::Done;
        result_ = Result::ConnectionError;
        error_ = kAborted;
        return;
    }
    backlog_.clear();
    Finish(Result::ConnectionError, kAborted, DownloadHandler::Outcome::Aborted);
}

void WebRequest::Dispose() {
    if (state_ != State::Done) Abort();
    if (disposed_) return;
    if (delivering_ > 0) {
        releaseDeferred_ = true;
        return;
    }
    Release();
}

void WebRequest::Release() {
    disposed_ = true;
    releaseDeferred_ = false;
    receiver_ = nullptr;
    handler_.reset();
    if (easy_) curl_easy_cleanup(Easy(easy_));
    easy_ = nullptr;
    if (headerList_) curl_slist_free_all(headerList_);
    headerList_ = nullptr;
    backlog_ = {};
}

size_t WebRequest::OnBody(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<WebRequest*>(user);
    size_t length = size * count;
    // libcurl keeps a refused piece and offers it again once the transfer is resumed.
    if (self.receiver_ && self.backlog_.size() >= self.backlogLimit_) {
        self.paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!self.finalResponseSeen_) self.TakeFinalResponseInfo();
    self.lastActivity_ = std::chrono::steady_clock::now();
    self.downloaded_ += length;
    if (self.system_) self.system_->CountReceived(length);
    auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (self.receiver_) {
        self.backlog_.insert(self.backlog_.end(), bytes, bytes + length);
        return length;
    }
    if (self.handler_ && !self.handler_->Write(bytes, length, self.handlerError_)) {
        self.handlerFailed_ = true;
        return 0;  // a short count stops the transfer
    }
    return length;
}

size_t WebRequest::OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& self = *static_cast<WebRequest*>(user);
    size_t length = size * count;
    self.lastActivity_ = std::chrono::steady_clock::now();
    self.OnHeaderLine(std::string(data, length));
    return length;
}

// Header lines of every response pass here, redirects and interim answers included; only the
// response that carries the body becomes the request's response.
void WebRequest::OnHeaderLine(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        incomingStatusLine_ = line;
        incomingHeaders_.clear();
        size_t space = line.find(' ');
        incomingStatus_ = space == std::string::npos ? 0 : std::strtol(line.c_str() + space + 1, nullptr, 10);
        return;
    }
    if (line.empty()) {
        if (finalResponseSeen_) return;  // the end of trailers
        bool interim = incomingStatus_ >= 100 && incomingStatus_ < 200;
        bool redirect = incomingStatus_ >= 300 && incomingStatus_ < 400 && incomingStatus_ != 304 &&
                        FindHeader(incomingHeaders_, "Location");
        if (!interim && !redirect) TakeFinalResponseInfo();
        return;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    incomingHeaders_.emplace_back(Trim(std::string_view(line).substr(0, colon)),
                                  Trim(std::string_view(line).substr(colon + 1)));
}

void WebRequest::TakeFinalResponseInfo() {
    finalResponseSeen_ = true;
    long code = 0;
    curl_easy_getinfo(Easy(easy_), CURLINFO_RESPONSE_CODE, &code);
    responseCode_ = code > 0 ? code : incomingStatus_;
    statusLine_ = incomingStatusLine_;
    responseHeaders_ = incomingHeaders_;
    curl_off_t length = -1;
    curl_easy_getinfo(Easy(easy_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::string* header = FindHeader(responseHeaders_, "Content-Length");
    if (length < 0 && header) length = std::strtoll(header->c_str(), nullptr, 10);
    if (length >= 0) contentLength_ = length;
    // The engine's own sinks hear the length at once; receivers hear it after the poll.
    if (!receiver_ && handler_ && contentLength_ >= 0) handler_->AnnounceLength(static_cast<uint64_t>(contentLength_));
}

void WebRequest::OnTransferEnded(int code, std::string message) {
    transferEnded_ = true;
    transferCode_ = code;
    if (!finalResponseSeen_) TakeFinalResponseInfo();
    long status = 0;
    curl_easy_getinfo(Easy(easy_), CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) responseCode_ = status;
    if (code != CURLE_OK) {
        if (!message.empty())
            transferError_ = std::move(message);
        else if (errorBuffer_[0] != '\0')
            transferError_ = errorBuffer_;
        else
            transferError_ = curl_easy_strerror(static_cast<CURLcode>(code));
    }
}

void WebRequest::Deliver() {
    if (state_ != State::Running) return;
    ++delivering_;
    if (receiver_) {
        if (!lengthAnnounced_ && contentLength_ >= 0) {
            lengthAnnounced_ = true;
            receiver_->ReceiveContentLength(static_cast<uint64_t>(contentLength_));
        }
        // A callback may abort this request; the loop then stops at once.
        for (size_t offset = 0; state_ == State::Running && offset < backlog_.size();) {
            size_t length = std::min(receiver_->bufferSize(), backlog_.size() - offset);
            if (!receiver_->ReceiveData(backlog_.data() + offset, length)) {
                handlerFailed_ = true;
                handlerError_ = "The download handler refused the data";
                break;
            }
            offset += length;
        }
        // A transfer that paused on a full backlog outran the frame rate: give it room for more
        // of a frame's worth; one that used little of it gives room back.
        if (paused_) {
            backlogLimit_ = std::min(backlogLimit_ * 2, kReceiverBacklogMax);
            // Room for the whole limit and the piece that crosses it, so the store does not move
            // while the transfer fills it.
            backlog_.reserve(backlogLimit_ + static_cast<size_t>(kTransferBufferSize));
        } else if (backlog_.size() < backlogLimit_ / 4)
            backlogLimit_ = std::max(backlogLimit_ / 2, kReceiverBacklogMin);
        backlog_.clear();
        if (handlerFailed_ && state_ == State::Running)
            Finish(Result::DataProcessingError, handlerError_, DownloadHandler::Outcome::Failed);
    }
    if (state_ == State::Running && transferEnded_) {
        Complete();
    } else if (state_ == State::Running && paused_ && system_) {
        paused_ = false;
        lastActivity_ = std::chrono::steady_clock::now();
        system_->Resume(*this);
    }
    --delivering_;
    if (releaseDeferred_ && delivering_ == 0) Release();
}

void WebRequest::Complete() {
    Result result = Result::Success;
    std::string error;
    if (handlerFailed_) {
        result = Result::DataProcessingError;
        error = handlerError_;
    } else if (transferCode_ != CURLE_OK) {
        result = Result::ConnectionError;
        error = transferError_;
    } else if (responseCode_ >= 400) {
        result = Result::ProtocolError;
        error = statusLine_.empty() ? "HTTP " + std::to_string(responseCode_) : statusLine_;
    }
    bool bodyEnded = result == Result::Success || result == Result::ProtocolError;
    if (receiver_ && bodyEnded) {
        receiver_->CompleteContent();
        if (state_ != State::Running) return;  // aborted from inside the callback
    }
    Finish(result, std::move(error), bodyEnded ? DownloadHandler::Outcome::Completed : DownloadHandler::Outcome::Failed);
}

void WebRequest::Finish(Result result, std::string error, DownloadHandler::Outcome outcome) {
    if (system_) system_->Forget(*this);
    state_ = State::Done;
    paused_ = false;
    if (handler_) {
        std::string closeError;
        if (!handler_->EndTransfer(outcome, closeError) && result == Result::Success) {
            result = Result::DataProcessingError;
            error = std::move(closeError);
        }
    }
    result_ = result;
    error_ = std::move(error);
}

void WebRequest::OnSystemGone() {
    system_ = nullptr;
    inMulti_ = false;
    backlog_.clear();
    Finish(Result::ConnectionError, kAborted, DownloadHandler::Outcome::Aborted);
}

} // namespace engine
