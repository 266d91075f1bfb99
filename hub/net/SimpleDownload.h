#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class WebRequest;
}

namespace hub {

// The failure flag that every in-memory download carries.
class BaseDownloader {
public:
    BaseDownloader() = default;
    BaseDownloader(const BaseDownloader&) = delete;
    BaseDownloader& operator=(const BaseDownloader&) = delete;
    virtual ~BaseDownloader() = default;

    // Read once the wait has ended.
    bool isError() const { return _isError; }

protected:
    bool _isError = false;
};

// One HTTP GET whose body is kept in memory, polled by a step operation through keepWaiting()
// (co_await engine::KeepWaiting(download)). It starts as it is made. The wait ends when the
// request is done; it failed when it did not bring a whole successful response: a connection
// error, a transfer that received nothing for OperatorSettings' stall time, or an HTTP status
// outside 2xx (a 404 page is not the file). Main thread only.
//
// Both layers' downloads are this class; SimpleDownload and CustomDownloader::SimpleDownload
// only name it for their layer.
class InMemoryDownload : public BaseDownloader {
public:
    // `onProgress` is accepted for the callers' sake and never called.
    InMemoryDownload(std::string url, std::function<void(float)> onProgress);
    ~InMemoryDownload() override;

    // True while the request runs.
    bool keepWaiting();
    // The body received so far; empty once disposed.
    const std::vector<uint8_t>& Data() const;
    // Releases the request. One still running is aborted and counts as failed; a finished one
    // keeps its outcome.
    void Dispose();

    const std::string& url() const { return url_; }

private:
    std::string url_;
    std::shared_ptr<engine::WebRequest> _request;
    bool _isLoading = false;
};

// The SDK layer's in-memory download.
class SimpleDownload final : public InMemoryDownload {
public:
    SimpleDownload(std::string url, std::function<void(float)> onProgress = nullptr)
        : InMemoryDownload(std::move(url), std::move(onProgress)) {}
};

namespace CustomDownloader {

// The framework layer's in-memory download, the one the resource update's queue uses.
class SimpleDownload final : public InMemoryDownload {
public:
    SimpleDownload(std::string url, std::function<void(float)> onProgress = nullptr)
        : InMemoryDownload(std::move(url), std::move(onProgress)) {}
};

} // namespace CustomDownloader
} // namespace hub
