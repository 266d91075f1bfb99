#include "hub/sdk/AdsRequests.h"

#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"

namespace hub {

std::shared_ptr<engine::WebRequest> AdsGet(const std::string& url, engine::WebRequest::Reach reach) {
    auto request = engine::WebRequest::Get(url, reach);
    request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerBuffer>());
    request->SetStallTimeout(OperatorSettings::Get().downloadStallSeconds);
    return request;
}

} // namespace hub
