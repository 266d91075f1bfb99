#pragma once

#include "hub/net/DownloadRequest.h"

namespace hub {

// The framework layer's download-request base: the ranged and streaming downloads that the
// updater and the download queue use derive from it.
class BaseCustomWebRequest : public DownloadRequest {};

} // namespace hub
