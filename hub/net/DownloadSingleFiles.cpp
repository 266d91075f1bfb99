#include "hub/net/DownloadSingleFiles.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(DownloadSingleFiles, "DownloadSingleFiles");

namespace CustomDownloader {

Item::Item() : DownloadItem("DownloadSingleFiles>> ") {}

std::shared_ptr<InMemoryDownload> Item::MakeDownload(const std::string& url) {
    return std::make_shared<SimpleDownload>(url);
}

} // namespace CustomDownloader
} // namespace hub
