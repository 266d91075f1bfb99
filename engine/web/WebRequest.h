#pragma once

#include "engine/base/Result.h"
#include "engine/routine/Wait.h"
#include "engine/web/CurlHandle.h"
#include "engine/web/DownloadHandler.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace engine {

class WebRequest;
class WebRequestSystem;

// What SendWebRequest returns: `co_await request->SendWebRequest();` resumes the step once the
// request is done (at once when it already is). The wait keeps the request alive; if the step is
// destroyed while it waits (its owner stopped or destroyed), the transfer is aborted, so nothing
// keeps downloading for an operation that is gone. Dropping the result without awaiting it
// leaves the transfer to the request's other owners (it runs while someone holds the request).
class WebRequestWait final : public Wait {
public:
    explicit WebRequestWait(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}
    ~WebRequestWait() override;

    bool Ready() override;
    bool await_ready();
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        awaited_ = true;
        Wait::await_suspend(h);
    }

    WebRequest& request() const { return *request_; }

private:
    std::shared_ptr<WebRequest> request_;
    bool awaited_ = false;
};

// One HTTP GET (or local file read) driven by the engine's WebRequestSystem. Made with Get(),
// configured, then started with SendWebRequest(); main thread only. A request is shared: its
// callers and an awaiting step hold it, and the last one to let go disposes of it, which aborts
// a running transfer. The system holds it only while it hands data on, so a receiver callback
// that drops the last reference takes effect once that pass is over.
//
// Web requests speak http and https only. A URL without a scheme ("data/config.json",
// "/abs/config.json") or a file:// URL names one of the app's own files and is read from the
// local file system, unless the request was made NetworkOnly; a missing file is a connection
// error, as it has no status. Any other scheme (ftp, gopher, dict, ...) is refused before a
// transfer starts: the request ends at once as a connection error whose text names the scheme
// (never the URL, whose query may hold a secret), and its handler is never started, so nothing
// is written. Redirects are followed (at most ten) to http and https only. Peers of https are
// always verified, certificate and host name, against the system's store and the bundle set with
// curl::SetCaBundle. Time-outs count real time, as the transfer does, whatever clock the frame
// loop runs on.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
    struct PrivateTag {};

public:
    enum class Result { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };

    // A streaming receiver's bytes wait for the next frame in a backlog; when it is full the
    // transfer pauses until that frame has handed them on, so a fast link cannot pile a large
    // body up in memory. The limit follows the link: it starts at the minimum, doubles whenever
    // a frame finds the transfer paused on it, and halves when a frame uses little of it, so it
    // holds about one frame's worth of data and the frame rate does not cap the throughput.
    static constexpr size_t kReceiverBacklogMin = 8u << 20;
    static constexpr size_t kReceiverBacklogMax = 64u << 20;

    // What a request may read. The app's code names its own files by path or file:// URL; a URL
    // that came from outside (a downloaded configuration, a server's list) is fetched
    // NetworkOnly, so it cannot make the app read a file of the device.
    enum class Reach { NetworkOrLocalFile, NetworkOnly };

    // A GET with an in-memory body (DownloadHandlerBuffer) until another handler is set.
    static std::shared_ptr<WebRequest> Get(std::string url, Reach reach = Reach::NetworkOrLocalFile);

    // The scheme of a URL in lower case ("https" for "HTTPS://host/"); empty for a path, which
    // names a local file.
    static std::string SchemeOf(const std::string& url);
    // Whether a request of this reach may fetch `url`; the error is the one it would end with.
    static Status CheckUrl(const std::string& url, Reach reach);

    // For Get() only (the tag is private); a request must be owned by a shared_ptr.
    WebRequest(PrivateTag, std::string url, Reach reach);
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    ~WebRequest();

    const std::string& url() const { return url_; }
    Reach reach() const { return reach_; }

    // Configuration, before SendWebRequest only. An empty value is sent as an empty header
    // ("Accept-Encoding:"), not dropped; setting a name again replaces its value.
    void SetRequestHeader(const std::string& name, const std::string& value);
    // Whole-transfer limit in seconds; 0 = none.
    void SetTimeout(double seconds);
    double timeout() const { return timeout_; }
    // Fails the transfer when no byte arrives for this many seconds; 0 = none.
    void SetStallTimeout(double seconds);
    double stallTimeout() const { return stallTimeout_; }
    void SetDownloadHandler(std::unique_ptr<DownloadHandler> handler);
    // The handler, or null once disposed. A pointer is valid during the current call only.
    DownloadHandler* downloadHandler() const { return handler_.get(); }
    template <class T>
    T* GetDownloadHandler() const {
        return dynamic_cast<T*>(handler_.get());
    }

    // Starts the transfer. Sending twice, or after Abort or Dispose, logs an error and starts
    // nothing; the returned wait is then ready at once.
    WebRequestWait SendWebRequest();
    // Ends a running transfer: the result becomes ConnectionError with error "Request aborted",
    // undelivered data is dropped and no receiver callback follows. A request never sent ends
    // the same way; one already done is left as it is.
    void Abort();
    // Aborts if running, then releases the transfer and the handler. Idempotent; the results
    // stay readable.
    void Dispose();

    bool isDone() const { return outcome() != nullptr; }
    // InProgress until done.
    Result result() const;
    // The final response's HTTP status; 0 while none has arrived and for local files.
    long responseCode() const { return responseCode_; }
    // Why the request failed; empty while it runs and when it succeeded.
    const std::string& error() const;
    uint64_t downloadedBytes() const { return downloaded_; }
    // 0..1 against the announced length; without one, 0 until done and then 1.
    float downloadProgress() const;
    // The announced body length, -1 when unknown.
    int64_t contentLength() const { return contentLength_; }
    // A header of the final response by case-insensitive name; empty when absent.
    std::string GetResponseHeader(const std::string& name) const;

private:
    friend class WebRequestSystem;
    using Header = std::pair<std::string, std::string>;
    using SteadyTime = std::chrono::steady_clock::time_point;

    // One libcurl transfer: its handle and what the handle points at, which must outlive it.
    struct Transfer {
        std::unique_ptr<char[]> errorBuffer;
        curl::HeaderList headers;
        curl::EasyHandle easy;  // declared last, so it goes first
    };

    // A request's life: Created (configurable) -> Sending -> Done -> Disposed, where Created may
    // also end in Done at once (aborted, or unable to start). Each state holds only what it uses.
    struct Created {};
    // Where a sent request's transfer is.
    struct Receiving {};  // on the system's multi handle, taking bytes
    struct Paused {};     // on the multi handle, held until a frame has handed the backlog on
    struct Ended {        // off the multi handle; the next network phase hands on what is left
        Status transfer;  // how the transfer itself went
    };
    struct Sending {
        Sending(WebRequestSystem& owner, DownloadHandlerScript* streamingReceiver, Transfer started)
            : system(owner), receiver(streamingReceiver), transfer(std::move(started)) {}

        WebRequestSystem& system;
        DownloadHandlerScript* receiver;  // the handler, when it is a streaming receiver
        Transfer transfer;
        std::variant<Receiving, Paused, Ended> link = Receiving{};
        // The first failure of an engine sink; a short write ends the transfer right after it.
        Status sinkStatus;
        // The response whose headers are arriving; it becomes the final one unless it redirects.
        long incomingStatus = 0;
        std::string incomingStatusLine;
        std::vector<Header> incomingHeaders;
        bool finalResponseSeen = false;
        // Bytes taken from the transfer for a streaming receiver and not yet handed on.
        std::vector<uint8_t> backlog;
        // Where the receiver has the rest of its body go, once it has named a sink.
        DownloadDirectSink* direct = nullptr;
        size_t backlogLimit = kReceiverBacklogMin;
        bool lengthAnnounced = false;
        SteadyTime lastActivity = std::chrono::steady_clock::now();
    };
    struct Done {
        Result result;  // never InProgress
        std::string error;
    };
    // Done, with the handler released; the results stay readable.
    struct Disposed {
        Done outcome;
    };

    const Done* outcome() const;
    Sending* sending() { return std::get_if<Sending>(&state_); }
    const Sending* sending() const { return std::get_if<Sending>(&state_); }
    // On the system's multi handle, where libcurl may call into this request.
    bool onMulti() const;
    // On the multi handle and not held back: waiting on the network helps it.
    bool receiving() const;

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    void OnHeaderLine(Sending& sending, std::string line);
    void TakeFinalResponseInfo(Sending& sending);
    // What the URL leads to: a network transfer, a local read, or why it may not be sent.
    enum class Target { Network, LocalFile };
    static engine::Result<Target> TargetOf(const std::string& url, Reach reach);
    engine::Result<Transfer> CreateTransfer(Target target);

    // Called by the system, on the main thread, outside any library call.
    void OnTransferEnded(int code, std::string message);
    void Deliver();
    void DeliverToReceiver(Sending& sending);
    void OnSystemGone();

    void Complete(Sending& sending);
    void Finish(Result result, std::string error, DownloadHandler::Outcome outcome);

    std::string url_;
    Reach reach_;
    std::vector<Header> requestHeaders_;
    double timeout_ = 0;
    double stallTimeout_ = 0;
    // Present from Get() until disposed (or set to none); it outlives a disposal made from inside
    // one of its own callbacks until that callback has returned.
    std::unique_ptr<DownloadHandler> handler_;

    std::variant<Created, Sending, Done, Disposed> state_;

    // What arrived of the final response, readable while sending and after.
    long responseCode_ = 0;
    std::string statusLine_;
    uint64_t downloaded_ = 0;
    int64_t contentLength_ = -1;
    std::vector<Header> responseHeaders_;

    // How deep receiver callbacks of this request are nested; the handler is released at 0.
    int delivering_ = 0;
};

} // namespace engine
