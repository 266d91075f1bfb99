/*
 * Fits the shared StreamingTransfer with the SDK layer's error line and its receiver with the
 * larger buffer.
 */
#include "hub/net/StreamingWebRequest.h"

namespace hub {
namespace {

// The error line carries the status and not the URL: a 404 gives "SingleStreamingWebRequest:404".
const StreamingLayer kSdkLayer{
    "StreamingWebRequest",
    [](const std::string&, long responseCode) { return "SingleStreamingWebRequest:" + std::to_string(responseCode); },
    [](std::shared_ptr<DownloadFile> file, int64_t total) -> std::unique_ptr<FileReceiver> {
        return std::make_unique<StreamingDownloader>(std::move(file), total);
    },
};

} // namespace

StreamingWebRequest::StreamingWebRequest(std::string webUrl, std::string localFile, int64_t totalSize)
    : transfer_(kSdkLayer, std::move(webUrl), std::move(localFile), totalSize) {}

} // namespace hub
