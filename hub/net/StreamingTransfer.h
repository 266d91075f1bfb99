#pragma once

#include "hub/net/DownloadFile.h"
#include "hub/net/FileReceiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace engine {
class WebRequest;
}

namespace hub {

// What tells the streaming downloads of the two layers apart.
struct StreamingLayer {
    // Names the request in the warning line that gives a failure's cause.
    const char* className;
    // The error line of a failed download.
    std::string (*errorLine)(const std::string& url, long responseCode);
    // The layer's receiver over the target file, expecting `total` bytes (0 = unknown).
    std::unique_ptr<FileReceiver> (*makeReceiver)(std::shared_ptr<DownloadFile> file, int64_t total);
};

// One HTTP GET whose body streams into a local file: the mechanism behind
// SingleStreamingWebRequest and StreamingWebRequest, which own one each and hand it their
// error flag. Main thread only.
//
// The download succeeds only when the response is a 200 (or a local file was read) and the body
// arrived in full and was written: an error status, a connection error with or without a
// response, a transfer that receives nothing for the operator's stall time and a file that
// cannot be created or written all fail.
class StreamingTransfer {
public:
    // A body longer than `maxSize` bytes (when 0 or more) fails as soon as it passes that size,
    // and the transfer stops there. `digests`: taken as the body is written (DownloadFile).
    StreamingTransfer(const StreamingLayer& layer, std::string webUrl, std::string localFile, int64_t totalSize,
                      int64_t maxSize = -1, DownloadDigests digests = DownloadDigests::None);
    StreamingTransfer(const StreamingTransfer&) = delete;
    StreamingTransfer& operator=(const StreamingTransfer&) = delete;
    ~StreamingTransfer();

    // One poll of the download-request contract, after OnProgress: false once the wait is over.
    bool Poll(bool& isError);
    float Progress() const;
    // Closes the file, then releases the request. A download still running is cancelled and
    // counts as failed; one whose file cannot be closed cleanly fails too.
    void Dispose(bool& isError);

    // The transfer, null once disposed or when it never started. Valid during the current call.
    engine::WebRequest* request() const { return _request.get(); }

private:
    enum class State { Running, Succeeded, Failed };

    FileReceiver* receiver() const;
    bool Finish(bool& isError, State state, const std::string& why);

    const StreamingLayer& layer_;
    std::string url_;
    std::shared_ptr<DownloadFile> _fs;
    std::shared_ptr<engine::WebRequest> _request;
    State state_ = State::Running;
    std::string startError_;
    float lastProgress_ = 0.0f;
};

} // namespace hub
