#include "engine/web/WebRequestSystem.h"

#include "engine/base/Log.h"
#include "engine/web/WebRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace engine {
namespace {

// Performing again while it still takes bytes drains what the sockets hold; the network phase
// of a frame does so for a few milliseconds at most, and the wait between frames until its end.
constexpr int kMaxPerformRounds = 64;
constexpr std::chrono::milliseconds kNetworkPhaseBudget{4};

using SteadyClock = std::chrono::steady_clock;

// Idle connections the multi handle keeps open for later transfers: enough for the widest pace an
// operator sets for the download queue, so a queue running many files at once does not close
// and reopen connections between them.
constexpr long kCachedConnections = 128;

// Connections open at once to one server; transfers past it wait in libcurl for one of them to
// come free. Servers limit the connections one client holds (the hub's own `hubkit serve` to 64
// by default) and close the ones past it at once, which would fail those transfers: a queue
// running more files at once than this shares the connections instead.
constexpr long kConnectionsPerServer = 64;

CURLM* Multi(void* handle) { return static_cast<CURLM*>(handle); }
CURL* Easy(void* handle) { return static_cast<CURL*>(handle); }

void InitLibrary() {
    // Once per process, thread-safe as a static; never cleaned up, since other code of the
    // process may use libcurl too.
    static const bool initialized = [] {
        CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) Log::Error(std::string("libcurl failed to initialise: ") + curl_easy_strerror(code));
        return code == CURLE_OK;
    }();
    (void)initialized;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

} // namespace

// Marks the spans in which libcurl runs (and may call the requests' transfer callbacks).
struct WebRequestSystem::InsideTransfer {
    explicit InsideTransfer(WebRequestSystem& system) : system_(system) { ++system_.insideTransfer_; }
    ~InsideTransfer() { --system_.insideTransfer_; }
    InsideTransfer(const InsideTransfer&) = delete;
    InsideTransfer& operator=(const InsideTransfer&) = delete;
    WebRequestSystem& system_;
};

WebRequestSystem::WebRequestSystem() {
    InitLibrary();
    multi_.reset(curl_multi_init());
    if (!multi_) {
        Log::Error("WebRequestSystem: libcurl could not make a multi handle");
        return;
    }
    // Every transfer runs on this one handle, whose connection cache keeps a finished transfer's
    // connection open for the next one to the same server (HTTP keep-alive), and transfers to a
    // server that offers HTTP/2 share one connection as streams of it. Stated, not left to
    // libcurl's defaults, which differ between its versions.
    curl_multi_setopt(Multi(multi_.get()), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(Multi(multi_.get()), CURLMOPT_MAXCONNECTS, kCachedConnections);
    curl_multi_setopt(Multi(multi_.get()), CURLMOPT_MAX_HOST_CONNECTIONS, kConnectionsPerServer);
}

WebRequestSystem::~WebRequestSystem() {
    // Requests may outlive the system (their owners hold them): each running one ends as aborted,
    // which takes its transfer off the multi handle and out of the list, before the handle goes.
    std::vector<WebRequest*> transfers = transfers_;
    for (WebRequest* request : transfers) request->OnSystemGone();
}

Status WebRequestSystem::Add(WebRequest& request, void* easy) {
    if (!multi_) return Fail("libcurl has no multi handle", ErrorKind::Other);
    if (CURLMcode code = curl_multi_add_handle(Multi(multi_.get()), Easy(easy)); code != CURLM_OK)
        return Fail(std::string("libcurl refused the transfer: ") + curl_multi_strerror(code), ErrorKind::Other);
    transfers_.push_back(&request);
    return {};
}

void WebRequestSystem::Forget(WebRequest& request) {
    if (request.onMulti()) {
        InsideTransfer inside(*this);
        curl_multi_remove_handle(Multi(multi_.get()), Easy(request.sending()->transfer.easy.get()));
    }
    transfers_.erase(std::remove(transfers_.begin(), transfers_.end(), &request), transfers_.end());
}

void WebRequestSystem::Resume(WebRequest& request) {
    if (!request.onMulti()) return;
    // Resuming may hand libcurl's held piece to the transfer callback right away.
    InsideTransfer inside(*this);
    curl_easy_pause(Easy(request.sending()->transfer.easy.get()), CURLPAUSE_CONT);
}

void WebRequestSystem::OnPhase(FramePhase phase) {
    if (phase != FramePhase::Network || transfers_.empty()) return;
    Perform(SteadyClock::now() + kNetworkPhaseBudget);
    CollectFinished();
    CheckStalls();
    DeliverAll();
}

bool WebRequestSystem::HasPendingIo() const {
    return std::any_of(transfers_.begin(), transfers_.end(), [](const WebRequest* request) { return request->receiving(); });
}

void WebRequestSystem::WaitForIo(double seconds) {
    auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, seconds)));
    while (HasPendingIo()) {
        auto now = SteadyClock::now();
        if (now >= deadline) return;
        double left = std::chrono::duration<double, std::milli>(deadline - now).count();
        int ms = NextStallMs(static_cast<int>(std::ceil(left)));
        {
            InsideTransfer inside(*this);
            curl_multi_poll(Multi(multi_.get()), nullptr, 0, ms, nullptr);
        }
        Perform(deadline);
        // A request that ended is completed by the next frame; no point waiting longer.
        if (CollectFinished() + CheckStalls() > 0) return;
    }
}

void WebRequestSystem::Perform(SteadyClock::time_point deadline) {
    if (transfers_.empty()) return;
    InsideTransfer inside(*this);
    for (int round = 0; round < kMaxPerformRounds; ++round) {
        uint64_t before = received_;
        int running = 0;
        curl_multi_perform(Multi(multi_.get()), &running);
        if (received_ == before || SteadyClock::now() >= deadline) break;
    }
}

size_t WebRequestSystem::CollectFinished() {
    // libcurl's messages die with their handle's removal, so all are copied out first.
    struct Ended {
        CURL* easy;
        CURLcode code;
    };
    std::vector<Ended> ended;
    {
        InsideTransfer inside(*this);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(Multi(multi_.get()), &left))
            if (message->msg == CURLMSG_DONE) ended.push_back({message->easy_handle, message->data.result});
    }
    size_t count = 0;
    for (const Ended& e : ended) {
        char* owner = nullptr;
        curl_easy_getinfo(e.easy, CURLINFO_PRIVATE, &owner);
        auto* request = reinterpret_cast<WebRequest*>(owner);
        if (!request || !request->onMulti()) continue;
        {
            InsideTransfer inside(*this);
            curl_multi_remove_handle(Multi(multi_.get()), e.easy);
        }
        request->OnTransferEnded(e.code, {});
        ++count;
    }
    return count;
}

size_t WebRequestSystem::CheckStalls() {
    auto now = SteadyClock::now();
    size_t count = 0;
    for (WebRequest* request : transfers_) {
        // A transfer paused by a full backlog waits on us, not on the server.
        if (!request->receiving() || request->stallTimeout_ <= 0) continue;
        const WebRequest::Sending& sending = *request->sending();
        if (now - sending.lastActivity < std::chrono::duration<double>(request->stallTimeout_)) continue;
        {
            InsideTransfer inside(*this);
            curl_multi_remove_handle(Multi(multi_.get()), Easy(sending.transfer.easy.get()));
        }
        request->OnTransferEnded(CURLE_OPERATION_TIMEDOUT,
                                 "No data received for " + Seconds(request->stallTimeout_) + " seconds");
        ++count;
    }
    return count;
}

int WebRequestSystem::NextStallMs(int limit) const {
    auto now = SteadyClock::now();
    int ms = std::max(0, limit);
    for (const WebRequest* request : transfers_) {
        if (!request->receiving() || request->stallTimeout_ <= 0) continue;
        double left = request->stallTimeout_ - std::chrono::duration<double>(now - request->sending()->lastActivity).count();
        ms = std::min(ms, std::max(0, static_cast<int>(std::ceil(left * 1000.0))));
    }
    return ms;
}

void WebRequestSystem::DeliverAll() {
    // Receivers may release any request, this one included: hold each for the length of the
    // pass, and skip those that left the system meanwhile.
    std::vector<std::shared_ptr<WebRequest>> requests;
    requests.reserve(transfers_.size());
    for (WebRequest* request : transfers_)
        if (auto held = request->weak_from_this().lock()) requests.push_back(std::move(held));
    for (auto& request : requests)
        if (const WebRequest::Sending* sending = request->sending(); sending && &sending->system == this) request->Deliver();
}

} // namespace engine
