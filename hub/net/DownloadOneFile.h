#pragma once

#include "hub/net/DownloadQueue.h"

#include <memory>
#include <string>

namespace hub {

// One running download of DownloadOneFile.
class Item final : public DownloadItem {
public:
    Item();
    // The running download, or null before the start and after a stop.
    const std::shared_ptr<FileFetch>& currentDownload() const { return _downloader; }
};

// The SDK layer's download queue; it behaves as DownloadSingleFiles and logs as "DownloadOneFile>> ".
class DownloadOneFile final : public DownloadQueue<DownloadOneFile> {
public:
    static constexpr const char* ObjectName = "[DownloadManager]";
    using ItemType = Item;
};

extern template class DownloadQueue<DownloadOneFile>;

} // namespace hub
