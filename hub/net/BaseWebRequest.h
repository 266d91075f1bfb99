#pragma once

#include "hub/net/DownloadRequest.h"

namespace hub {

// The SDK layer's download-request base, with the same members as the framework layer's.
class BaseWebRequest : public DownloadRequest {};

} // namespace hub
