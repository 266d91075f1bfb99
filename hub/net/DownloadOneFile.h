#pragma once

#include "hub/net/DownloadQueue.h"
#include "hub/net/SimpleDownload.h"

#include <memory>
#include <string>

namespace hub {

// One running download of DownloadOneFile, over the SDK layer's in-memory download.
class Item final : public DownloadItem {
public:
    Item();
    // The running download, or null before the start and after a stop.
    std::shared_ptr<SimpleDownload> currentDownload() const { return std::static_pointer_cast<SimpleDownload>(_downloader); }

protected:
    std::shared_ptr<InMemoryDownload> MakeDownload(const std::string& url) override;
};

// The SDK layer's download queue; it behaves as DownloadSingleFiles and logs as "DownloadOneFile>> ".
class DownloadOneFile final : public DownloadQueue<DownloadOneFile> {
public:
    static constexpr const char* ObjectName = "[DownloadManager]";
    using ItemType = Item;
};

extern template class DownloadQueue<DownloadOneFile>;

} // namespace hub
