#include "hub/net/SingleStreamingWebRequest.h"

namespace hub {
namespace {

// The transfer keeps only a reference to this table, so it needs static lifetime.
const StreamingLayer kFrameworkLayer{
    "SingleStreamingWebRequest",
    [](const std::string& url, long) { return "SingleStreamingWebRequest fail:" + url; },
    [](std::shared_ptr<DownloadFile> file, int64_t total) -> std::unique_ptr<FileReceiver> {
        return std::make_unique<SingleStreamingDownloader>(std::move(file), total);
    },
};

} // namespace

SingleStreamingWebRequest::SingleStreamingWebRequest(std::string webUrl, std::string localFile, int64_t totalSize,
                                                     int64_t maxSize, DownloadDigests digests)
    : transfer_(kFrameworkLayer, std::move(webUrl), std::move(localFile), totalSize, maxSize, digests) {}

} // namespace hub
