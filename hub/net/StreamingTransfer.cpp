#include "hub/net/StreamingTransfer.h"

#include "engine/base/Log.h"
#include "engine/web/WebRequest.h"
#include "hub/core/OperatorSettings.h"

namespace hub {

StreamingTransfer::StreamingTransfer(const StreamingLayer& layer, std::string webUrl, std::string localFile,
                                     int64_t totalSize, int64_t maxSize, DownloadDigests digests)
    : layer_(layer), url_(std::move(webUrl)) {
    auto created = DownloadFile::Create(localFile, digests);
    if (!created) startError_ = created.message();
    _fs = created ? std::move(created).value() : nullptr;
    if (!_fs) return;  // the first poll reports it

    _request = engine::WebRequest::Get(url_);
    // An empty Accept-Encoding asks for the bytes as stored, so the file is the server's file.
    _request->SetRequestHeader("Accept-Encoding", "");
    _request->SetStallTimeout(OperatorSettings::Get().downloadStallSeconds);
    auto receiver = layer_.makeReceiver(_fs, totalSize);
    receiver->SetMaxSize(maxSize);
    // An error page is not the file: a response other than a 200 writes nothing. A local file
    // read has no status.
    std::weak_ptr<engine::WebRequest> weak = _request;
    receiver->SetResponseCheck([weak]() -> std::string {
        auto request = weak.lock();
        long code = request ? request->responseCode() : 0;
        if (code == 0 || code == 200) return {};
        return "the server answered " + std::to_string(code);
    });
    _request->SetDownloadHandler(std::move(receiver));
    _request->SendWebRequest();
}

StreamingTransfer::~StreamingTransfer() {
    bool ignored = false;
    Dispose(ignored);
}

FileReceiver* StreamingTransfer::receiver() const {
    return _request ? _request->GetDownloadHandler<FileReceiver>() : nullptr;
}

float StreamingTransfer::Progress() const {
    FileReceiver* body = receiver();
    return body ? body->Progress() : lastProgress_;
}

bool StreamingTransfer::Finish(bool& isError, State state, const std::string& why) {
    state_ = state;
    if (state == State::Failed) {
        isError = true;
        long code = _request ? _request->responseCode() : 0;
        engine::Log::Error(layer_.errorLine(url_, code));
        if (!why.empty()) engine::Log::Warning(std::string(layer_.className) + " " + url_ + ": " + why);
    }
    return false;
}

bool StreamingTransfer::Poll(bool& isError) {
    if (state_ != State::Running) return false;
    if (!_fs) return Finish(isError, State::Failed, startError_);
    if (!_request) return false;  // disposed

    long code = _request->responseCode();
    FileReceiver* body = receiver();
    if (!_request->isDone()) {
        // An error status fails at once; its body is not waited for.
        if (code >= 1 && code != 200) return Finish(isError, State::Failed, "the server answered " + std::to_string(code));
        if (body && body->failed()) return Finish(isError, State::Failed, body->failure());
        return true;
    }
    if (_request->result() == engine::WebRequest::Result::Success && (code == 0 || code == 200)) {
        // The body has arrived whole; it is the download once the writer has put it on disk.
        if (engine::Status written = _fs->Flush(); !written) return Finish(isError, State::Failed, written.message());
        return Finish(isError, State::Succeeded, {});
    }
    std::string why = body && body->failed() ? body->failure() : _request->error();
    if (why.empty()) why = "the server answered " + std::to_string(code);
    return Finish(isError, State::Failed, why);
}

void StreamingTransfer::Dispose(bool& isError) {
    // A download that ended unpolled still gets its verdict; one still running is cancelled, and
    // whatever is in its file is not the download.
    if (state_ == State::Running) Poll(isError);
    if (state_ == State::Running) {
        state_ = State::Failed;
        isError = true;
    }
    if (_fs) {
        if (state_ == State::Succeeded) {
            // The caller reads IsError after Dispose, so a file that did not reach the disk is
            // still reported.
            engine::Status closed = _fs->Close();
            if (!closed) {
                engine::Log::Warning(std::string(layer_.className) + " " + url_ + ": " + closed.message());
                isError = true;
            }
        } else {
            // Whatever is still queued is not the download; nothing reaches the file after this.
            _fs->Discard();
        }
        _fs.reset();
    }
    if (_request) {
        lastProgress_ = Progress();
        _request->Dispose();
        _request.reset();
    }
}

} // namespace hub
