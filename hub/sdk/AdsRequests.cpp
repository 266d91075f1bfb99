#include "hub/sdk/AdsRequests.h"

#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"

namespace hub {
namespace {

// Memory set aside up front for an announced length without a limit of its own: a length is
// outside input, and the rest grows as bytes arrive.
constexpr std::uint64_t kMaxReserve = 64ull << 20;

} // namespace

void AdsBodyBuffer::AnnounceLength(std::uint64_t length) {
    announced_ = length;
    if (length <= (maxBytes_ != 0 ? maxBytes_ : kMaxReserve)) data_.reserve(static_cast<std::size_t>(length));
}

engine::Status AdsBodyBuffer::Write(const std::uint8_t* data, std::size_t length) {
    // The announced length is only heard here, with the first piece of the body: the transfer
    // stops on that piece, before any more is taken.
    if (maxBytes_ != 0 && announced_ > maxBytes_)
        return engine::Fail("the answer announces " + std::to_string(announced_) + " bytes, over the limit of " +
                                std::to_string(maxBytes_),
                            engine::ErrorKind::Refused);
    if (maxBytes_ != 0 && length > maxBytes_ - data_.size())
        return engine::Fail("the answer runs past the limit of " + std::to_string(maxBytes_) + " bytes",
                            engine::ErrorKind::Refused);
    data_.insert(data_.end(), data, data + length);
    return {};
}

std::shared_ptr<engine::WebRequest> AdsGet(const std::string& url, engine::WebRequest::Reach reach,
                                           std::size_t maxBytes) {
    auto request = engine::WebRequest::Get(url, reach);
    request->SetDownloadHandler(std::make_unique<AdsBodyBuffer>(maxBytes));
    request->SetStallTimeout(OperatorSettings::Get().downloadStallSeconds);
    return request;
}

const std::vector<std::uint8_t>& AdsBody(const engine::WebRequest& request) {
    static const std::vector<std::uint8_t> kNone;
    const auto* body = request.GetDownloadHandler<AdsBodyBuffer>();
    return body ? body->data() : kNone;
}

} // namespace hub
