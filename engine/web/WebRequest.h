#pragma once

#include "engine/routine/Wait.h"
#include "engine/web/DownloadHandler.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct curl_slist;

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
// A URL without a scheme ("data/config.json", "/abs/config.json") or a file:// URL is read from
// the local file system; a missing file is a connection error, as it has no status.
// Redirects are followed (at most ten). Time-outs count real time, as the transfer does, whatever
// clock the frame loop runs on.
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

    // A GET with an in-memory body (DownloadHandlerBuffer) until another handler is set.
    static std::shared_ptr<WebRequest> Get(std::string url);

    // For Get() only (the tag is private); a request must be owned by a shared_ptr.
    WebRequest(PrivateTag, std::string url);
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    ~WebRequest();

    const std::string& url() const { return url_; }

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

    bool isDone() const { return state_ == State::Done; }
    Result result() const { return result_; }
    // The final response's HTTP status; 0 while none has arrived and for local files.
    long responseCode() const { return responseCode_; }
    const std::string& error() const { return error_; }
    uint64_t downloadedBytes() const { return downloaded_; }
    // 0..1 against the announced length; without one, 0 until done and then 1.
    float downloadProgress() const;
    // The announced body length, -1 when unknown.
    int64_t contentLength() const { return contentLength_; }
    // A header of the final response by case-insensitive name; empty when absent.
    std::string GetResponseHeader(const std::string& name) const;

private:
    friend class WebRequestSystem;
    enum class State { Created, Running, Done };
    using Header = std::pair<std::string, std::string>;
    using SteadyTime = std::chrono::steady_clock::time_point;

    static size_t OnBody(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    void OnHeaderLine(std::string line);
    void TakeFinalResponseInfo();
    bool CreateTransfer();

    // Called by the system, on the main thread, outside any library call.
    void OnTransferEnded(int code, std::string message);
    void Deliver();
    void OnSystemGone();

    void Complete();
    void Finish(Result result, std::string error, DownloadHandler::Outcome outcome);
    void Release();

    std::string url_;
    std::vector<Header> requestHeaders_;
    double timeout_ = 0;
    double stallTimeout_ = 0;
    std::unique_ptr<DownloadHandler> handler_;
    DownloadHandlerScript* receiver_ = nullptr;  // handler_ when it is a streaming receiver

    State state_ = State::Created;
    bool disposed_ = false;
    void* easy_ = nullptr;  // the libcurl transfer, owned
    curl_slist* headerList_ = nullptr;
    char errorBuffer_[256] = {};
    // Set while the system holds this request; the system clears it before it goes away.
    WebRequestSystem* system_ = nullptr;
    bool inMulti_ = false;

    Result result_ = Result::InProgress;
    long responseCode_ = 0;
    std::string statusLine_;
    std::string error_;
    uint64_t downloaded_ = 0;
    int64_t contentLength_ = -1;
    std::vector<Header> responseHeaders_;
    // The response whose headers are arriving; it becomes the final one unless it redirects.
    long incomingStatus_ = 0;
    std::string incomingStatusLine_;
    std::vector<Header> incomingHeaders_;
    bool finalResponseSeen_ = false;

    // Bytes taken from the transfer for a streaming receiver and not yet handed on.
    std::vector<uint8_t> backlog_;
    size_t backlogLimit_ = kReceiverBacklogMin;
    bool paused_ = false;
    bool lengthAnnounced_ = false;
    SteadyTime lastActivity_{};

    bool handlerFailed_ = false;
    std::string handlerError_;
    bool transferEnded_ = false;
    int transferCode_ = 0;
    std::string transferError_;

    // Receiver callbacks may abort or dispose of this request; releasing the handler then waits
    // until the callback has returned.
    int delivering_ = 0;
    bool releaseDeferred_ = false;
};

} // namespace engine
