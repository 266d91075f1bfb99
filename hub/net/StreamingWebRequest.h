#pragma once

#include "hub/net/BaseWebRequest.h"
#include "hub/net/FileReceiver.h"
#include "hub/net/StreamingTransfer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hub {

// The SDK layer's streaming body receiver: as the framework layer's, with a 256 KiB receive
// buffer. Its target file, expected length and received count are the shared receiver's
// `_fs`, `_total` and `_receivedLen`.
class StreamingDownloader final : public FileReceiver {
public:
    static constexpr size_t kBufferSize = 262144;
    StreamingDownloader(std::shared_ptr<DownloadFile> fileStream, int64_t totalLen, size_t bufferSize = kBufferSize)
        : FileReceiver(Extent::Body, std::move(fileStream), 0, totalLen, bufferSize) {}
};

// The SDK layer's streaming file download: the same single GET into a file created empty as
// SingleStreamingWebRequest, with the same failures. A failure logs
// "SingleStreamingWebRequest:" + the response code (0 when no response arrived).
class StreamingWebRequest final : public BaseWebRequest {
public:
    StreamingWebRequest(std::string webUrl, std::string localFile, int64_t totalSize = 0);

    float Progress() const override { return transfer_.Progress(); }
    void Dispose() override { transfer_.Dispose(_isError); }

    // The transfer, null once disposed. Valid during the current call only.
    engine::WebRequest* request() const { return transfer_.request(); }

protected:
    bool Poll() override { return transfer_.Poll(_isError); }

private:
    StreamingTransfer transfer_;
};

} // namespace hub
