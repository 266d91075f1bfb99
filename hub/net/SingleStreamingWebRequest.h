#pragma once

#include "hub/net/BaseCustomWebRequest.h"
#include "hub/net/FileReceiver.h"
#include "hub/net/StreamingTransfer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace hub {

// The framework layer's streaming body receiver: writes each chunk of the body to the target
// file from a 64 KiB receive buffer. Owned by its request.
class SingleStreamingDownloader final : public FileReceiver {
public:
    static constexpr size_t kBufferSize = 65536;
    SingleStreamingDownloader(std::shared_ptr<DownloadFile> fs, int64_t total, size_t bufferSize = kBufferSize)
        : FileReceiver(Extent::Body, std::move(fs), 0, total, bufferSize) {}
};

// Downloads one URL with a single HTTP GET straight into `localFile`, which is created empty
// first. The updater's package and file downloads go through it:
//
//     auto request = std::make_shared<SingleStreamingWebRequest>(url, path + "_", size);
//     request->OnProgress = onProgress;
//     co_await engine::KeepWaiting(request);
//     request->Dispose();
//     if (request->IsError()) { /* delete the file, report */ }
//
// `totalSize` is a hint for Progress() until the response announces its length (0 = unknown).
// A failure logs "SingleStreamingWebRequest fail:" + the URL.
class SingleStreamingWebRequest final : public BaseCustomWebRequest {
public:
    // `maxSize` (when 0 or more): a body that runs past it fails there (a signed size).
    // `digests`: taken as the body is written, for the check that follows (DownloadFile::Create).
    SingleStreamingWebRequest(std::string webUrl, std::string localFile, int64_t totalSize = 0, int64_t maxSize = -1,
                              DownloadDigests digests = DownloadDigests::None);

    float Progress() const override { return transfer_.Progress(); }
    void Dispose() override { transfer_.Dispose(_isError); }

    // The transfer, null once disposed. Valid during the current call only.
    engine::WebRequest* request() const { return transfer_.request(); }

protected:
    bool Poll() override { return transfer_.Poll(_isError); }

private:
    StreamingTransfer transfer_;
};

// The framework layer's download classes are also known by their layer's name.
namespace CustomDownloader {
using hub::SingleStreamingWebRequest;
using hub::SingleStreamingDownloader;
} // namespace CustomDownloader

} // namespace hub
