/*
 * Registers this queue component and sets its items' log prefix; DownloadQueue holds the
 * behaviour.
 */
#include "hub/net/DownloadSingleFiles.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(DownloadSingleFiles, "DownloadSingleFiles");

namespace CustomDownloader {

Item::Item() : DownloadItem("DownloadSingleFiles>> ") {}

} // namespace CustomDownloader
} // namespace hub
