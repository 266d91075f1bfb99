#include "hub/net/SimpleDownload.h"

#include "engine/web/DownloadHandler.h"
#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"

namespace hub {

InMemoryDownload::InMemoryDownload(std::string url, std::function<void(float)> onProgress) : url_(std::move(url)) {
    (void)onProgress;
    _isLoading = true;
    _request = engine::WebRequest::Get(url_);
    _request->SetDownloadHandler(std::make_unique<engine::DownloadHandlerBuffer>());
    // The body must arrive as stored, so its bytes are the file's.
    _request->SetRequestHeader("Accept-Encoding", "");
    _request->SetStallTimeout(OperatorSettings::Get().downloadStallSeconds);
    // Nobody awaits the send itself: this object holds the request, and keepWaiting polls it.
    (void)_request->SendWebRequest();
}

InMemoryDownload::~InMemoryDownload() { Dispose(); }

bool InMemoryDownload::keepWaiting() {
    if (!_request) {
        _isLoading = false;
        return false;
    }
    if (!_request->isDone()) return _isLoading;
    _isLoading = false;
    long status = _request->responseCode();
    // Local files have no status; an HTTP answer counts only with a 2xx status.
    bool statusOk = status == 0 || (status >= 200 && status < 300);
    if (_request->result() != engine::WebRequest::Result::Success || !statusOk) _isError = true;
    return false;
}

const std::vector<uint8_t>& InMemoryDownload::Data() const {
    static const std::vector<uint8_t> none;
    if (!_request) return none;
    auto* buffer = _request->GetDownloadHandler<engine::DownloadHandlerBuffer>();
    return buffer ? buffer->data() : none;
}

void InMemoryDownload::Dispose() {
    if (!_request) return;
    // A download released before its end did not succeed, whoever asks later.
    if (!_request->isDone()) _isError = true;
    _isLoading = false;
    _request->Dispose();
    _request.reset();
}

} // namespace hub
