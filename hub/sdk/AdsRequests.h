#pragma once

#include "engine/web/WebRequest.h"

#include <memory>
#include <string>

namespace hub {

// A GET of the ads layer (its configuration, icons, house-ad files): the body kept in memory,
// and the transfer given up when no byte arrives for the operator's stall limit, so a server
// that holds a connection open cannot hold the queue with it. The configuration is where the
// operator's setting says, which may be a local file; the files it names are fetched
// NetworkOnly, so a configuration cannot copy a file of the device into the ads folder.
std::shared_ptr<engine::WebRequest> AdsGet(const std::string& url, engine::WebRequest::Reach reach);

} // namespace hub
