#pragma once

#include "hub/net/BaseCustomWebRequest.h"
#include "hub/net/DownloadFile.h"
#include "hub/net/FileReceiver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {
class WebRequest;
}

namespace hub {

// The body receiver of one block of a ranged download: writes the block's bytes at their
// offsets in the shared target file from a 64 KiB receive buffer. It must receive exactly its
// `total` bytes; owned by its request.
class MultiCustomDownloader final : public FileReceiver {
public:
    static constexpr size_t kBufferSize = 65536;
    MultiCustomDownloader(std::shared_ptr<DownloadFile> fs, int64_t start, int64_t total,
                          size_t bufferSize = kBufferSize);
};

// Downloads one file of known size from one URL as `blockCount` byte ranges fetched at once,
// each with its own GET and Range header, into one local file created empty first. A download
// request: poll it with engine::KeepWaiting, then Dispose, then read IsError.
//
// Block size b = ceil(totalSize ÷ blockCount) (in single precision); block i covers bytes
// i·b .. i·b + b − 1, the last one the rest of the file. `totalSize` must be the exact size of
// the remote file.
//
// Each block must come back as a 206 with its own range and exactly its bytes; only a download
// of one block, which is the whole file, may be answered with a 200. Anything else (an error
// status, a 200 for a part, a block cut short or overlong, a connection error, a stall) fails
// the download with "MultiWebRequest:" + the status, and nothing from the wrong answer reaches
// the file. The poll looks at the blocks in order and stops at the first one still running, so
// a failure is seen once every block before it has all its bytes; failing blocks run on until
// Dispose. Main thread only.
class MultiWebrequest final : public BaseCustomWebRequest {
public:
    MultiWebrequest(std::string webUrl, std::string localFile, int64_t totalSize, int32_t blockCount = 4);
    ~MultiWebrequest() override;

    // The mean of the blocks' progress.
    float Progress() const override;
    // Closes the file, then releases every block's request, which stops those still running.
    void Dispose() override;

    int32_t blockCount() const { return _blockCount; }
    // Block i's transfer, null once disposed. Valid during the current call only.
    engine::WebRequest* request(size_t i) const { return i < _requests.size() ? _requests[i].get() : nullptr; }

protected:
    bool Poll() override;

private:
    enum class State { Running, Succeeded, Failed };
    struct Block {
        int64_t start;
        int64_t length;
    };

    FileReceiver* receiver(size_t i) const;
    std::string BlockFailure(size_t i) const;
    bool Finish(State state, long responseCode, const std::string& why);

    std::string url_;
    int64_t totalSize_;
    std::shared_ptr<DownloadFile> _fs;
    std::vector<std::shared_ptr<engine::WebRequest>> _requests;
    std::vector<Block> blocks_;
    int32_t _blockCount;
    State state_ = State::Running;
    std::string startError_;
    float lastProgress_ = 0.0f;
};

// The framework layer's download classes are also known by their layer's name.
namespace CustomDownloader {
using hub::MultiWebrequest;
using hub::MultiCustomDownloader;
} // namespace CustomDownloader

} // namespace hub
