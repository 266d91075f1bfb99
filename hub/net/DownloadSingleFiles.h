#pragma once

#include "hub/net/DownloadQueue.h"

#include <memory>
#include <string>

namespace hub {
namespace CustomDownloader {

// One running download of DownloadSingleFiles.
class Item final : public DownloadItem {
public:
    Item();
    // The running download, or null before the start and after a stop.
    const std::shared_ptr<FileFetch>& downloader() const { return _downloader; }
};

} // namespace CustomDownloader

// The framework layer's download queue: the resource update fetches the changed files of the main
// app through it, each to a temporary name that it renames once the group is written.
class DownloadSingleFiles final : public DownloadQueue<DownloadSingleFiles> {
public:
    static constexpr const char* ObjectName = "[DownloadManager]";
    using ItemType = CustomDownloader::Item;
};

extern template class DownloadQueue<DownloadSingleFiles>;

} // namespace hub
