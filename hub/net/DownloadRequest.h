#pragma once

#include <functional>

namespace hub {

// The download-request contract that step operations wait on: `co_await
// engine::KeepWaiting(request)` asks keepWaiting() once per frame and resumes the step when it
// answers false. Every poll first reports Progress() through OnProgress, the poll that ends the
// wait included, so a progress bar always sees the final value.
//
// After the wait the caller calls Dispose() (which closes the target file and releases the
// transfers), then reads IsError(), then uses the file. Dispose() while the download still runs
// cancels it: IsError() is then true and a later poll ends the wait at once.
//
// Main thread only, like the frame loop that polls it.
class DownloadRequest {
public:
    DownloadRequest() = default;
    DownloadRequest(const DownloadRequest&) = delete;
    DownloadRequest& operator=(const DownloadRequest&) = delete;
    virtual ~DownloadRequest() = default;

    // Set by the caller after construction; called with Progress() at every poll.
    std::function<void(float)> OnProgress;

    // True while the download runs.
    bool keepWaiting();
    // 0..1.
    virtual float Progress() const = 0;
    // True when the download failed; final once the wait has ended and Dispose() has run.
    bool IsError() const { return _isError; }
    virtual void Dispose() = 0;

protected:
    // The request's own part of a poll: false once the wait is over, with _isError set on failure.
    virtual bool Poll() = 0;

    bool _isError = false;
};

} // namespace hub
