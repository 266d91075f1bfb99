#pragma once

#include <memory>
#include <string>

namespace engine {
class WebRequest;
}

namespace hub {

// A GET of the ads layer (its configuration, icons, house-ad files): the body kept in memory,
// and the transfer given up when no byte arrives for the operator's stall limit, so a server
// that holds a connection open cannot hold the queue with it.
std::shared_ptr<engine::WebRequest> AdsGet(const std::string& url);

} // namespace hub
