/*
 * Registers the queue component and gives its items their log prefix.
 */
#include "hub/net/DownloadOneFile.h"

#include "engine/core/ComponentRegistry.h"

namespace hub {

HUBKIT_REGISTER_COMPONENT(DownloadOneFile, "DownloadOneFile");

Item::Item() : DownloadItem("DownloadOneFile>> ") {}

} // namespace hub
