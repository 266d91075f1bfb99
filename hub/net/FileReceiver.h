#pragma once

#include "engine/web/DownloadHandler.h"
#include "hub/net/DownloadFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hub {

// The streaming body receiver that writes a download into its target file. The HTTP layer calls
// it on the main thread, chunk by chunk, in the frame's network phase; each chunk is handed to the
// writer threads for `_start`, which then advances, so the frame loop does not wait on the
// disk and the body sits in memory only up to the writer's queue. It is owned by its request and
// shares the file with it. A write the disk refused fails the receiver at its next chunk. Once
// the first chunk has passed the response check, the rest of the body skips the chunks and goes
// from the transfer straight to the writer (a direct sink), with the same checks.
//
// Two extents:
// - Block: one byte range of a ranged download. It must deliver exactly `_total` bytes: an
//   announced length does not change that, a body that runs past the block or ends before it
//   fails, so no block lands on bytes that are not its own.
// - Body: a whole response body. An announced length replaces the caller's size hint, and the end
//   of the body completes it (the transfer itself checks the body against its announced length).
//
// Before the first byte is written, the response check (when set) inspects the response the
// bytes belong to; a refused response writes nothing. A receiver that failed answers false to
// every chunk, which stops its transfer, and says why in failure().
class FileReceiver : public engine::DownloadHandlerScript, private engine::DownloadDirectSink {
public:
    enum class Extent { Block, Body };
    // Empty when the response is acceptable, otherwise why it is not.
    using ResponseCheck = std::function<std::string()>;

    FileReceiver(Extent extent, std::shared_ptr<DownloadFile> fs, int64_t start, int64_t total, size_t bufferSize);

    void SetResponseCheck(ResponseCheck check) { check_ = std::move(check); }
    // A body (Extent::Body) that would run past `bytes` fails at the chunk that passes it, which
    // stops the transfer; negative: no limit. An announced length past it fails at once.
    void SetMaxSize(int64_t bytes) { maxSize_ = bytes; }

    // 0 while the expected size is unknown (0), received ÷ expected while short of it, then 1.
    float Progress() const;
    bool IsComplete() const { return _total > 0 && _receivedLen >= _total && failure_.empty(); }
    bool failed() const { return !failure_.empty(); }
    const std::string& failure() const { return failure_; }
    int64_t total() const { return _total; }
    int64_t receivedLen() const { return _receivedLen; }

    float GetProgress() override { return Progress(); }

protected:
    bool ReceiveData(const uint8_t* data, size_t length) override;
    // Once the response is checked, the rest of the body goes from the transfer to the file's
    // writer, with the same checks.
    engine::DownloadDirectSink* DirectSink() override;
    void ReceiveContentLength(uint64_t contentLength) override;
    void CompleteContent() override;

private:
    bool Fail(std::string why);
    engine::Status Put(const uint8_t* data, size_t length) override;

    Extent extent_;
    std::shared_ptr<DownloadFile> _fs;  // closed by the request that created it
    int64_t _total;
    int64_t _receivedLen = 0;
    int64_t _start;
    ResponseCheck check_;
    bool checked_ = false;
    std::string failure_;
    int64_t maxSize_ = -1;
};

} // namespace hub
