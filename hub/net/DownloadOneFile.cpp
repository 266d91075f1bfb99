#include "hub/net/DownloadOneFile.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(DownloadOneFile, "DownloadOneFile");

Item::Item() : DownloadItem("DownloadOneFile>> ") {}

std::shared_ptr<InMemoryDownload> Item::MakeDownload(const std::string& url) {
    return std::make_shared<SimpleDownload>(url);
}

} // namespace hub
