#pragma once

#include "engine/web/DownloadHandler.h"
#include "engine/web/WebRequest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hub {

// Keeps an ads download's body in memory, up to a limit: an answer that announces more, or that
// passes the limit as it arrives, stops the transfer there (a data-processing error naming the
// limit), so an oversized answer costs no more than the limit in memory and transfer.
class AdsBodyBuffer final : public engine::DownloadHandler {
public:
    // 0: no limit.
    explicit AdsBodyBuffer(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    const std::vector<std::uint8_t>& data() const { return data_; }
    std::string text() const { return std::string(data_.begin(), data_.end()); }

private:
    void AnnounceLength(std::uint64_t length) override;
    engine::Status Write(const std::uint8_t* data, std::size_t length) override;

    std::size_t maxBytes_;
    // The length the answer announced, once it did.
    std::uint64_t announced_ = 0;
    std::vector<std::uint8_t> data_;
};

// A GET of the ads layer (its configuration, icons, house-ad files): the body kept in memory up
// to `maxBytes` (0: no limit), and the transfer given up when no byte arrives for the operator's
// stall limit, so a server that holds a connection open cannot hold the queue with it. The
// configuration is where the operator's setting says, which may be a local file; the files it
// names are fetched NetworkOnly, so a configuration cannot copy a file of the device into the
// ads folder.
std::shared_ptr<engine::WebRequest> AdsGet(const std::string& url, engine::WebRequest::Reach reach,
                                           std::size_t maxBytes = 0);

// The body an AdsGet request received.
const std::vector<std::uint8_t>& AdsBody(const engine::WebRequest& request);

} // namespace hub
